// One plate from a template (see template_plate.h).
#include "job/template_plate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <variant>

#include "job/documents.h"
#include "job/error.h"
#include "job/picture_scale-private.h"
#include "job/words.h"

namespace kelvra::job {
namespace {

// Makes one printable plate out of a template and a row: it plans the codes, reads the filled
// drawing as pixels, lays codes and their text over it, and reports what is cut off or crowds a
// code. LayOutTemplate comes first, then PlanCodes, and MakePlate only with a plan free of
// refusals; MakeCheckedPlate runs the last two and the pre-flight check. Until the end of
// MakePlate positions are dots from the plate's top-left, while the drawing as read is shifted by
// kMarginDots. The layout and the placed codes point into the Template, which must outlive them.
LONG Dots(double mm) {
  return static_cast<LONG>(std::lround(mm * kDotsPerInch / 25.4));
}

std::string Mm(double dots) {
  return MillimetresText(DotsToMillimetres(dots));
}

// The tolerance is in millimetres and inclusive: 69 against 70 is near, 68.9 is not.
bool Near(double a, double b) {
  return std::fabs(a - b) <= 1.0;
}

Finding MakeFinding(FindingKind kind, int number, const std::string& source, std::string what,
                    const RECTL& where, int64_t dots, std::string amount, std::string message,
                    std::string hint) {
  Finding f;
  f.kind = kind;
  f.page = number;
  f.what = std::move(what);
  f.where = where;
  f.dots = dots;
  f.amount = std::move(amount);
  f.hint = std::move(hint);
  // Reads f.hint, not hint, which has been moved from by now. With number 3 and source "row 2" the
  // text starts "page 3 (row 2): "; an empty source leaves out the brackets.
  f.message = "page " + std::to_string(number) + (source.empty() ? "" : " (" + source + ")") +
              ": " + message + "; hint: " + f.hint;
  return f;
}

// Pixels are three bytes each. Only pure white is no ink, so the faintest grey at a smoothed edge
// counts as a dot.
bool White(const uint8_t* p) {
  return p[0] == 255 && p[1] == 255 && p[2] == 255;
}

// The ink of `image` outside `inner`: the dots and their bounding box.
struct Spill {
  int64_t dots = 0;
  RECTL box{0, 0, 0, 0};
};
Spill InkOutside(const engine::Image& image, const RECTL& inner) {
  Spill s;
  // Starts inside out, so the first dot found sets all four sides. With no dots it stays that way,
  // so callers must look at dots before using box.
  s.box = RECTL{image.width, image.height, 0, 0};
  for (int y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.stride;
    const bool insideRow = y >= inner.top && y < inner.bottom;
    for (int x = 0; x < image.width; ++x) {
      if (insideRow && x >= inner.left && x < inner.right) {
        // Jumps over the inner part of the row: with inner from 60 to 887, x becomes 886 and the
        // loop's ++x goes on at 887. The test x < inner.right ensures that this never steps back.
        x = static_cast<int>(inner.right) - 1;
        continue;
      }
      if (White(row + 3 * x)) continue;
      ++s.dots;
      s.box.left = std::min<LONG>(s.box.left, x);
      s.box.top = std::min<LONG>(s.box.top, y);
      // Right and bottom are exclusive: a single dot at x = 900 gives left 900 and right 901.
      s.box.right = std::max<LONG>(s.box.right, x + 1);
      s.box.bottom = std::max<LONG>(s.box.bottom, y + 1);
    }
  }
  return s;
}

// "2.3 mm at the right, 1 mm at the bottom" of a box that reaches past `plate`.
std::string CutSides(const RECTL& box, const RECTL& plate) {
  std::string s;
  auto add = [&](LONG dots, const char* side) {
    // Zero or less means the box does not pass this side. A box within the plate therefore gives
    // an empty string, which the quiet-zone check in MakePlate takes as "on the plate".
    if (dots <= 0) return;
    if (!s.empty()) s += ", ";
    s += Mm(dots) + " mm at the " + side;
  };
  add(plate.left - box.left, "left");
  add(box.right - plate.right, "right");
  add(plate.top - box.top, "top");
  add(box.bottom - plate.bottom, "bottom");
  return s;
}

// Dots of `image` (at the page's 0,0) that are not white inside `r`.
int64_t InkIn(const engine::Image& image, const RECTL& r) {
  int64_t n = 0;
  // Clipped to the image, because a rectangle may reach past its edges and the loops below read
  // pixels without a further check. A rectangle wholly outside gives an empty range and a count of
  // 0.
  const LONG top = std::max<LONG>(r.top, 0), bottom = std::min<LONG>(r.bottom, image.height);
  const LONG left = std::max<LONG>(r.left, 0), right = std::min<LONG>(r.right, image.width);
  for (LONG y = top; y < bottom; ++y) {
    const uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.stride;
    for (LONG x = left; x < right; ++x) n += White(row + 3 * x) ? 0 : 1;
  }
  return n;
}

int64_t Area(const RECTL& r) {
  // The test for empty matters: sides of -5 and -4 would multiply to a false area of 20. The
  // product is taken in 64 bits.
  return IsEmpty(r) ? 0 : int64_t{r.right - r.left} * (r.bottom - r.top);
}

// The drawing of a row read at 300 dpi with the margin around it.
engine::Image ReadDrawing(const TemplateLayout& layout, const std::string& svg) {
  DocumentReader reader(
      DocumentFromBytes(layout.tmpl->name(), std::vector<uint8_t>(svg.begin(), svg.end())));
  Placement p;
  // Must match the margins that Template::Fill puts around the plate, so that the plate's top-left
  // lands on pixel (60, 60). A template of 827 x 472 dots is read as 947 x 592.
  p.width = layout.widthDots + 2 * kMarginDots;
  p.height = layout.heightDots + 2 * kMarginDots;
  p.keep = RECTL{0, 0, p.width, p.height};
  p.extent = p.keep;
  PagePicture picture = reader.Read(0, p);
  // Returns a copy of the pixels, so the result does not depend on the reader, which ends here.
  return *picture.image;
}

}  // namespace

bool TemplateLiesDown(const Template& tmpl, SIZEL plateSize) {
  const double w = plateSize.cx / 1000.0, h = plateSize.cy / 1000.0;
  // A template that also fits upright does not count as lying down. On a 40 x 41 mm plate a 41 x
  // 40 mm template is within 1 mm both ways, so the answer is false.
  return Near(tmpl.widthMm(), h) && Near(tmpl.heightMm(), w) &&
         !(Near(tmpl.widthMm(), w) && Near(tmpl.heightMm(), h));
}

TemplateLayout LayOutTemplate(const Template& tmpl, const Geometry& geometry) {
  const double w = geometry.plateSize.cx / 1000.0, h = geometry.plateSize.cy / 1000.0;
  // Compares without turning anything: for a landscape job, geometry.plateSize has to be the
  // turned size already.
  if (!Near(tmpl.widthMm(), w) || !Near(tmpl.heightMm(), h)) {
    throw UsageError("template " + tmpl.name() + " is " + MillimetresText(tmpl.widthMm()) + " x " +
                     MillimetresText(tmpl.heightMm()) + " mm, the plate " + MillimetresText(w) +
                     " x " + MillimetresText(h) + " mm" +
                     (geometry.landscape ? " in landscape" : "") +
                     "; draw the template at the plate's size (or choose that plate)");
  }
  TemplateLayout layout;
  layout.tmpl = &tmpl;
  layout.geometry = geometry;
  // Taken from the template's own size, not the plate's, and the two may differ by up to 1 mm,
  // about 12 dots. At least 1 dot, so the picture never has an empty side.
  layout.widthDots = static_cast<int>(std::max<LONG>(1, Dots(tmpl.widthMm())));
  layout.heightDots = static_cast<int>(std::max<LONG>(1, Dots(tmpl.heightMm())));
  return layout;
}

CodePlan PlanCodes(const TemplateLayout& layout, const FieldValues& values, int number,
                   const std::string& source) {
  CodePlan plan;
  const Template& t = *layout.tmpl;
  const std::string rowName = source.empty() ? "the row" : source;
  for (const std::string& field : t.Missing(values)) {
    plan.refusals.push_back(MakeFinding(
        FindingKind::kMissingField, number, source, "the field " + Quoted(field), RECTL{}, 0, "",
        "the template uses the field " + Quoted(field) + ", which " + rowName + " lacks",
        "give the field a value in every row, or take it out of the template"));
  }
  // Filling a code's value requires every field to be present, so a row with gaps stops here,
  // after all its missing fields have been listed.
  if (!plan.refusals.empty()) return plan;
  for (const TemplateCode& code : t.codes()) {
    PlacedCode placed;
    placed.code = &code;
    // Not escaped: the encoder needs the plain value, so an & stays one character instead of
    // becoming an XML entity.
    placed.value = code.value.Fill(values, false);
    // Both edges are rounded from the template's origin, so rectangles that touch in the template
    // share an edge in dots. From 2 mm, 2 mm wide: the edges are 24 and 47, a width of 23, where
    // rounding the width alone would give 24 and overlap a neighbour at 47.
    placed.box = RECTL{Dots(code.xMm), Dots(code.yMm), Dots(code.xMm + code.widthMm),
                       Dots(code.yMm + code.heightMm)};
    std::string error;
    if (!EncodeCode(code.kind, placed.value, &placed.symbol, &error)) {
      plan.refusals.push_back(MakeFinding(FindingKind::kCodeValue, number, source, code.what,
                                          placed.box, 0, "", code.what + ": " + error,
                                          "give the code a value it can hold"));
      // Goes on with the next code, so one pass reports each code that cannot be made.
      continue;
    }
    const LONG boxW = placed.box.right - placed.box.left, boxH = placed.box.bottom - placed.box.top;
    const auto laid = LayOutCode(placed.symbol, placed.box, code.showText);
    if (!laid) {
      plan.refusals.push_back(MakeFinding(
          FindingKind::kCodeFit, number, source, code.what, placed.box, 0,
          std::to_string(placed.symbol.width) + " x " + std::to_string(placed.symbol.height) +
              " modules",
          code.what + " needs " + std::to_string(placed.symbol.width) +
              (IsLinear(code.kind) ? " modules across"
                                   : " x " + std::to_string(placed.symbol.height) + " modules") +
              ", more than its rectangle of " + std::to_string(boxW) + " x " +
              std::to_string(boxH) + " dots holds at 1 dot per module",
          "make the rectangle larger or the value shorter"));
      continue;
    }
    placed.layout = *laid;
    // Only a warning: the code is still placed and printed. One dot at 300 dpi is about 0.08 mm.
    if (laid->module < 2) {
      plan.warnings.push_back(
          MakeFinding(FindingKind::kCodeModule, number, source, code.what, laid->symbol,
                      laid->module, std::to_string(laid->module) + " dot per module",
                      code.what + " has modules of 1 dot (" + Mm(1) +
                          " mm), below the 2 dots (0.17 mm) common scanners read",
                      "make its rectangle larger or the value shorter"));
    }
    // Raised whether or not the job prints in colour, since the settings are not known here.
    // TemplatePages::Next and MakeCheckedPlate drop it for a monochrome job.
    if (code.ink == "red" || code.ink == "yellow") {
      plan.warnings.push_back(MakeFinding(
          FindingKind::kCodeInk, number, source, code.what, laid->symbol, 0, code.ink + " ink",
          code.what + " prints in " + code.ink + " ink, " +
              (code.ink == "red" ? "which red-light scanners see as white"
                                 : "which has too little contrast for scanners"),
          "print codes in black, blue or green (data-kelvra-ink)"));
    }
    plan.codes.push_back(std::move(placed));
  }
  return plan;
}

TemplatePlate MakePlate(const TemplateLayout& layout, const CodePlan& plan,
                        const FieldValues& values, int number, const std::string& source) {
  TemplatePlate out;
  const Template& t = *layout.tmpl;
  const Geometry& g = layout.geometry;
  const RECTL plate{0, 0, g.plate.cx, g.plate.cy};

  // The drawing, and what of it lands beyond the plate.
  engine::Image drawn = ReadDrawing(layout, t.Fill(values));
  // The plate's place within the picture read, which includes the margin. It uses the plate's
  // size, so what a slightly larger template draws past the plate counts as cut.
  const RECTL inner{kMarginDots, kMarginDots, kMarginDots + g.plate.cx, kMarginDots + g.plate.cy};
  const Spill spill = InkOutside(drawn, inner);
  if (spill.dots > 0) {
    // The drawing is read a second time only when something spilled, to tell text from other ink.
    // If any text is cut, the finding gives the text's dots and box alone, even when other parts
    // of the drawing spill too.
    const engine::Image textOnly = ReadDrawing(layout, t.TextOnly(values));
    const Spill text = InkOutside(textOnly, inner);
    const Spill& cut = text.dots > 0 ? text : spill;
    // From picture to plate coordinates, so a spill to the left or top turns negative: a box
    // starting at pixel 33 becomes -27, which CutSides reports as 27 dots, about 2.3 mm. Ink
    // beyond the picture's edge is not seen, so a longer overrun is measured only that far.
    const RECTL where{cut.box.left - kMarginDots, cut.box.top - kMarginDots,
                      cut.box.right - kMarginDots, cut.box.bottom - kMarginDots};
    const std::string sides = CutSides(where, plate);
    if (text.dots > 0) {
      out.findings.push_back(
          MakeFinding(FindingKind::kTextCut, number, source, "text", where, text.dots,
                      sides + " cut", "text runs off the plate: " + sides + " cut",
                      "shorten the value, make the text smaller, or leave it more room"));
    } else {
      out.findings.push_back(MakeFinding(
          FindingKind::kOutsidePlate, number, source, "the drawing of template " + t.name(), where,
          spill.dots, sides + " cut", "the drawing runs off the plate: " + sides + " cut",
          "keep the drawing within the plate"));
    }
  }

  // The plate's part of it, one pixel per dot from the plate's top-left.
  const int w =
      static_cast<int>(std::max<LONG>(1, std::min<LONG>(g.plate.cx, drawn.width - kMarginDots)));
  // Both sizes are held to what the picture has past its top-left margin, so the row copies below
  // do not read beyond it when the template is a little smaller than the plate.
  const int h =
      static_cast<int>(std::max<LONG>(1, std::min<LONG>(g.plate.cy, drawn.height - kMarginDots)));
  engine::Image picture = WhiteImage(w, h);
  // Copies row by row because the two images differ in stride. Each source row starts kMarginDots
  // down and 3 * kMarginDots bytes in, which skips the top and left margins.
  for (int y = 0; y < h; ++y) {
    std::memcpy(
        picture.pixels.data() + static_cast<size_t>(y) * picture.stride,
        drawn.pixels.data() + static_cast<size_t>(y + kMarginDots) * drawn.stride + 3 * kMarginDots,
        3 * static_cast<size_t>(w));
  }
  drawn = engine::Image();
  // Shared by the page's draw operation and the quiet-zone count below, which needs the drawing's
  // pixels without the codes on them.
  auto shared = std::make_shared<const engine::Image>(std::move(picture));
  // Has to be the first operation: the codes are laid over the drawing, and their white covers
  // what is under them.
  out.page.ops.push_back(engine::ImageOp{shared, engine::ImageFit::kActualSize, POINTL{0, 0}});
  out.items.push_back(PageItem{"the template " + t.name(), RECTL{0, 0, w, h}, false});

  // The codes, each over white, and their human-readable lines.
  std::vector<RECTL> textBoxes(plan.codes.size(), RECTL{0, 0, 0, 0});
  for (size_t i = 0; i < plan.codes.size(); ++i) {
    const PlacedCode& c = plan.codes[i];
    const CodeLayout& l = c.layout;
    out.page.ops.push_back(engine::ImageOp{
        std::make_shared<const engine::Image>(DrawCode(c.symbol, l, c.code->inkColour)),
        engine::ImageFit::kActualSize, POINTL{l.symbol.left, l.symbol.top}});
    out.items.push_back(PageItem{c.code->what, l.symbol, false});
    // Without a text line the entry in textBoxes stays an empty rectangle, which the quiet-zone
    // loop tests for.
    if (l.textHeight > 0 && !c.symbol.text.empty()) {
      engine::TextOp op;
      op.text = c.symbol.text;
      op.height = l.textHeight;
      op.color = c.code->inkColour;
      const RECTL ext = TextItem(op).extent;  // at origin 0,0
      // Centres the measured text in its box and puts its top on the box's top. With a box from
      // 100 to 300 and an extent from 2 to 82, the origin is 200 - 42 = 158, and the text covers
      // 160 to 240.
      op.origin = POINTL{(l.text.left + l.text.right) / 2 - (ext.left + ext.right) / 2,
                         l.text.top - ext.top};
      // Measured again now that the origin is set, and before op is moved into the page, so the
      // item and textBoxes hold the final place.
      PageItem item = TextItem(op);
      textBoxes[i] = item.extent;
      out.items.push_back(std::move(item));
      out.page.ops.push_back(std::move(op));
    }
  }

  // Quiet zones: on the plate, and clear of every other ink.
  for (size_t i = 0; i < plan.codes.size(); ++i) {
    const PlacedCode& c = plan.codes[i];
    const CodeLayout& l = c.layout;
    const QuietZone q = QuietZoneOf(c.symbol.kind);
    const std::string zone = "quiet zone (" +
                             std::to_string(IsLinear(c.symbol.kind) ? q.left : q.top) +
                             " modules, " + Mm(LONG{q.left} * l.module) + " mm)";
    const std::string off = CutSides(l.quiet, plate);
    if (!off.empty()) {
      out.findings.push_back(MakeFinding(
          FindingKind::kQuietZone, number, source, c.code->what, l.quiet, 0, off + " off the plate",
          c.code->what + "'s " + zone + " runs off the plate: " + off,
          "move the code away from the plate's edge"));
      // One finding per code is enough: a zone that leaves the plate is not searched for ink as
      // well.
      continue;
    }
    // The drawing under the zone (the code's own rectangle and text are its own), and the other
    // codes reaching into it.
    int64_t other = InkIn(*shared, l.quiet) - InkIn(*shared, l.symbol);
    // Only the part of the text box within the zone is taken off, since ink outside the zone was
    // never counted.
    if (!IsEmpty(textBoxes[i])) other -= InkIn(*shared, Intersect(textBoxes[i], l.quiet));
    for (size_t j = 0; j < plan.codes.size(); ++j) {
      if (j == i) continue;
      // Other codes are not in the drawing's pixels, so they count by the area of the overlap,
      // light modules included: an overlap of 10 x 20 dots adds 200.
      other += Area(Intersect(plan.codes[j].layout.symbol, l.quiet));
      if (!IsEmpty(textBoxes[j])) other += Area(Intersect(textBoxes[j], l.quiet));
    }
    if (other > 0) {
      out.findings.push_back(MakeFinding(
          FindingKind::kQuietZone, number, source, c.code->what, l.quiet, other,
          std::to_string(other) + " dots of other ink",
          c.code->what + "'s " + zone + " holds " + std::to_string(other) + " dots of other ink",
          "keep the space around the code clear"));
    }
  }

  // Laid out from the plate's top-left; on the page, the plate lies at plateAt.
  const POINTL at = g.plateAt;
  // Comes last because everything above compares positions with a plate at 0,0. Operations and
  // items must move by the same offset, or the pre-flight check would measure places other than
  // those printed.
  for (engine::DrawOp& op : out.page.ops) {
    if (auto* image = std::get_if<engine::ImageOp>(&op)) {
      image->at = POINTL{image->at.x + at.x, image->at.y + at.y};
    } else if (auto* text = std::get_if<engine::TextOp>(&op)) {
      text->origin = POINTL{text->origin.x + at.x, text->origin.y + at.y};
    } else if (auto* rect = std::get_if<engine::RectOp>(&op)) {
      rect->rect = Moved(rect->rect, at.x, at.y);
    }
  }
  for (PageItem& item : out.items) item.extent = Moved(item.extent, at.x, at.y);
  return out;
}

CheckedPlate MakeCheckedPlate(const TemplateLayout& layout, const FieldValues& values, int number,
                              const std::string& source, const CheckSettings& settings) {
  CheckedPlate out;
  CodePlan codes = PlanCodes(layout, values, number, source);
  // Returns with made still false and an empty page; MakePlate must not be given a plan with
  // refusals.
  if (!codes.refusals.empty()) {
    out.findings = std::move(codes.refusals);
    return out;
  }
  TemplatePlate plate = MakePlate(layout, codes, values, number, source);
  // Preflight takes a list of pages, so the one plate goes in as a list of one.
  std::vector<CheckedPage> checked(1);
  // A copy, since plate.page is still needed for the result below. The items are not used again
  // and can be moved.
  checked[0].page = plate.page;
  checked[0].items = std::move(plate.items);
  checked[0].number = number;
  checked[0].source = source;
  std::vector<Finding> preflight = Preflight(checked, layout.geometry, settings);
  for (Finding& f : codes.warnings) {
    if (settings.color || f.kind != FindingKind::kCodeInk) out.findings.push_back(std::move(f));
  }
  // Findings come in a fixed order: warnings from the codes, then those of the drawing and quiet
  // zones, then those of the pre-flight check.
  out.findings.insert(out.findings.end(), plate.findings.begin(), plate.findings.end());
  out.findings.insert(out.findings.end(), preflight.begin(), preflight.end());
  out.page = std::move(plate.page);
  out.made = true;
  return out;
}

}  // namespace kelvra::job
