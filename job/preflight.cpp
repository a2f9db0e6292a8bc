// The pre-flight check: composing a page as the job draws it, then one pass over its pixels.
#include "job/preflight.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "job/choices.h"
#include "job/error.h"
#include "job/nearest_ink-private.h"
#include "job/pixel_marks-private.h"
#include "job/text_findings-private.h"
#include "job/words.h"
#include "platform/engine.h"
#include "platform/engine/image.h"
#include "platform/engine/textout.h"
#include "render/classify.h"
#include "render/halftone.h"
#include "render/raster_row.h"
#include "render/row_kernels.h"

namespace kelvra::job {
namespace {

// Distinct colours counted for "most #RRGGBB"; a photograph has more, and the first ones do.
constexpr size_t kMaxCountedColours = 4096;

constexpr const char* kInkNames[] = {"black", "red", "green", "blue", "yellow", "white"};

// Takes dots; MmOf below takes micrometres. Both arguments are LONG, so the compiler will not
// notice if the two are swapped.
std::string Mm(LONG dots) {
  return MillimetresText(DotsToMillimetres(dots));
}

std::string MmOf(LONG micrometres) {
  // The divisor is floating point so that fractions survive: 62500 micrometres is 62.5 mm, not 62.
  return MillimetresText(micrometres / 1000.0);
}

// The right and bottom edges are exclusive, so the box of a single dot spans one dot's width here,
// not zero.
std::string Where(const RECTL& r) {
  return Mm(r.left) + "-" + Mm(r.right) + " x " + Mm(r.top) + "-" + Mm(r.bottom) + " mm";
}

std::string Colour(uint32_t rgb) {
  // Eight characters are exactly '#', six hex digits and the terminator; the mask below keeps the
  // value to six digits.
  char text[8];
  std::snprintf(text, sizeof(text), "#%06X", rgb & 0xFFFFFF);
  return text;
}

std::string Inks(const InkDots& inks) {
  std::string text;
  for (int i = 0; i < PLANE_INKS; ++i) {
    // Inks without dots are left out, giving for instance "black 120, red 30 dots", or "none" when
    // every count is zero.
    if (inks[i] == 0) continue;
    text += (text.empty() ? "" : ", ") + std::string(kInkNames[i]) + " " + std::to_string(inks[i]);
  }
  return text.empty() ? "none" : text + " dots";
}

// How often each colour occurs, for at most kMaxCountedColours distinct colours (those met
// first; later new ones are not counted). An open-addressing table of eight times that many slots,
// as a photograph asks for a look-up per pixel, and most of them fail.
class ColourCounts {
 public:
  ColourCounts() : keys_(kSlots, kEmpty), counts_(kSlots, 0) {}

  void Add(uint32_t rgb) {
    // Runs of one colour are the usual case; they skip the look-up.
    if (rgb == lastColour_ && last_ != nullptr) {
      ++*last_;
      return;
    }
    // Most colours of a photograph are not among those counted: a look-up that fails reads the
    // keys only, 4 bytes a slot.
    size_t at = (rgb * 2654435761u) >> (32 - kSlotBits);
    while (keys_[at] != rgb) {
      if (keys_[at] == kEmpty) {
        if (size_ >= kMaxCountedColours) return;
        keys_[at] = rgb;
        ++size_;
        break;
      }
      at = (at + 1) & (kSlots - 1);
    }
    last_ = &counts_[at];
    lastColour_ = rgb;
    ++*last_;
  }

  // The most frequent colour, the smallest among equals; 0 when none was counted.
  uint32_t Most() const {
    uint32_t best = 0;
    int64_t n = -1;
    for (size_t i = 0; i < kSlots; ++i) {
      if (keys_[i] == kEmpty) continue;
      if (counts_[i] > n || (counts_[i] == n && keys_[i] < best)) {
        best = keys_[i];
        n = counts_[i];
      }
    }
    return best;
  }

 private:
  static constexpr int kSlotBits = 15;
  static constexpr size_t kSlots = size_t{1} << kSlotBits;
  static_assert(kSlots >= 2 * kMaxCountedColours);
  static constexpr uint32_t kEmpty = 0xFFFFFFFFu;  // no colour: colours have 24 bits

  std::vector<uint32_t> keys_;
  std::vector<int64_t> counts_;
  size_t size_ = 0;
  int64_t* last_ = nullptr;
  uint32_t lastColour_ = 0;
};

// Pixels of one kind: how many, their bounding box and (when given their colours) their most
// frequent colour. Pixels are put a row at a time (Put, then EndRow), so the box grows once a row.
struct Tally {
  int64_t count = 0;
  RECTL box{0, 0, 0, 0};
  std::unique_ptr<ColourCounts> colours;  // made with the first colour

  void Add(LONG x, LONG y, const uint8_t* p = nullptr) {
    Put(x, p);
    EndRow(y);
  }
  void Put(LONG x, const uint8_t* p = nullptr) {
    if (rowCount_++ == 0) {
      rowLeft_ = x;
      rowRight_ = x + 1;
    } else {
      rowLeft_ = std::min(rowLeft_, x);
      rowRight_ = std::max(rowRight_, x + 1);
    }
    if (p == nullptr) return;
    if (colours == nullptr) colours = std::make_unique<ColourCounts>();
    colours->Add(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
  }
  void EndRow(LONG y) {
    if (rowCount_ == 0) return;
    if (count == 0) {
      box = RECTL{rowLeft_, y, rowRight_, y + 1};
    } else {
      box.left = std::min(box.left, rowLeft_);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, rowRight_);
      box.bottom = std::max(box.bottom, y + 1);
    }
    count += rowCount_;
    rowCount_ = 0;
  }
  uint32_t MostRgb() const { return colours != nullptr ? colours->Most() : 0; }
  std::string Most() const { return Colour(MostRgb()); }

 private:
  int64_t rowCount_ = 0;
  LONG rowLeft_ = 0, rowRight_ = 0;
};

// Builds the one-line message as "page N: ", the text and the hint. Preflight cuts that prefix off
// by its length to insert a document name, so the two must change together.
Finding Make(FindingKind kind, int page, std::string what, const RECTL& where, int64_t dots,
             std::string amount, std::string hint, std::string message) {
  Finding f;
  f.kind = kind;
  f.page = page;
  f.what = std::move(what);
  f.where = where;
  f.dots = dots;
  f.amount = std::move(amount);
  f.hint = std::move(hint);
  // Reads the hint from f.hint because the parameter has already been moved from.
  f.message = "page " + std::to_string(page) + ": " + message + "; hint: " + f.hint;
  return f;
}

// Where the head stops, in words, for the beyond-head finding.
std::string HeadLimit(const Geometry& g) {
  const std::string width = Mm(kHeadWidthDots) + " mm";
  // In portrait the head's reach is counted across the plate from its left edge. In landscape it
  // is a band along the page's top or bottom, and a head rectangle that starts below zero rows
  // down (top > 0) means the bottom band.
  if (!g.landscape) return "within " + width + " of the plate's left edge";
  return g.head.top > 0 ? "within the bottom " + width + " of the page"
                        : "within the top " + width + " of the page";
}

// Each bit of a byte spread to a whole byte: bit k set gives 0xFF in byte k (the lowest first).
constexpr std::array<uint64_t, 256> kSpreadBits = [] {
  std::array<uint64_t, 256> table{};
  for (int b = 0; b < 256; ++b) {
    for (int k = 0; k < 8; ++k) {
      if ((b >> k) & 1) table[b] |= uint64_t{0xFF} << (8 * k);
    }
  }
  return table;
}();
static_assert(kSpreadBits[0x81] == 0xFF000000000000FFull);
static_assert(std::endian::native == std::endian::little, "byte k of a word is pixel k");

}  // namespace

bool ClassifyPixels(const uint8_t* rgb, LONG width, uint8_t* planes) {
  static const RowKernels& kernels = ChooseRowKernels();
  // The kernels classify up to a raster row's columns at a time into one bit string per ink:
  // with a mirrored layout of whole bytes, column x in bit x mod 8 of byte x / 8.
  constexpr LONG kBytes = kHeadDots / 8;
  alignas(64) BYTE bits[PLANE_INKS][kBytes + kRowSlack];
  BYTE* const rows[PLANE_INKS] = {bits[0], bits[1], bits[2], bits[3], bits[4]};
  bool coloured = false;
  for (LONG x0 = 0; x0 < width; x0 += kHeadDots) {
    const LONG n = std::min(kHeadDots, width - x0);
    RasterLayout layout{};
    layout.bytes = (n + 7) / 8;
    layout.width = 8 * layout.bytes;
    layout.left = (kRasterRowBytes - layout.bytes) / 2;
    layout.columns = n;
    layout.mirror = true;
    const RowFindings found =
        ClassifyColourRow(kernels, rgb + 3 * static_cast<size_t>(x0), nullptr, layout, rows);
    coloured = coloured || found.inked != 0;
    if (found.inks == 0) {
      std::memset(planes + x0, PLANE_WHITE, static_cast<size_t>(n));
      continue;
    }
    // Eight pixels at a time: white, then each ink's dots laid over it (a pixel has one plane).
    for (LONG i = 0; i < layout.bytes; ++i) {
      uint64_t eight = 0x0101010101010101ull * PLANE_WHITE;
      for (int p = 0; p < PLANE_INKS; ++p) {
        const uint64_t mask = kSpreadBits[rows[p][i]];
        eight = (eight & ~mask) | (mask & (0x0101010101010101ull * static_cast<uint64_t>(p)));
      }
      std::memcpy(planes + x0 + 8 * i, &eight, static_cast<size_t>(std::min<LONG>(8, n - 8 * i)));
    }
  }
  return coloured;
}

const char* FindingKindName(FindingKind kind) {
  switch (kind) {
    case FindingKind::kOutsidePlate:
      return "outside-plate";
    case FindingKind::kBeyondHead:
      return "beyond-head";
    case FindingKind::kNoInk:
      return "no-ink";
    case FindingKind::kOtherInk:
      return "other-ink";
    case FindingKind::kColourInMonochrome:
      return "colour-in-monochrome";
    case FindingKind::kEmptyPage:
      return "empty-page";
    case FindingKind::kHalftoneInColour:
      return "halftone-in-colour";
    case FindingKind::kMissingCharacter:
      return "missing-character";
    case FindingKind::kMissingField:
      return "missing-field";
    case FindingKind::kTextCut:
      return "text-cut";
    case FindingKind::kCodeValue:
      return "code-value";
    case FindingKind::kCodeFit:
      return "code-fit";
    case FindingKind::kCodeModule:
      return "code-module";
    case FindingKind::kQuietZone:
      return "quiet-zone";
    case FindingKind::kCodeInk:
      return "code-ink";
  }
  return "?";
}

PageItem TextItem(const engine::TextOp& op) {
  std::u16string text;
  engine::Utf8ToUtf16(op.text, &text);
  // Starts as an empty rectangle at the text's origin. CheckPage passes over items whose extent is
  // empty, so text that measures to nothing gives no outside-plate finding.
  RECTL box{op.origin.x, op.origin.y, op.origin.x, op.origin.y};
  engine::MeasureText(op.face, op.height, text.data(), static_cast<ULONG>(text.size()), op.origin,
                      0, &box);
  return PageItem{"the text " + Quoted(op.text), box, true};
}

namespace {

// What one text, picture or rectangle operation of a page touches, for drawing the page a band
// of rows at a time: its rows, and for text the drawing objects and the layer it goes to.
struct PlacedOp {
  const engine::DrawOp* op;
  LONG top, bottom;  // the canvas rows it can change
  std::unique_ptr<engine::TextCall> text;
  bool textLayer = false;
};

// A page's operations, drawn band by band exactly as ComposeCanvas would draw the whole canvas:
// every operation in order onto each band it reaches (the first band gets them all, so a refusal
// is met as it would be), text moved up by the band's first row.
class Composer {
 public:
  Composer(const engine::Page& page, const Geometry& geometry, const CheckSettings& settings)
      : width_(geometry.canvas.right), height_(geometry.canvas.bottom) {
    for (const engine::DrawOp& op : page.ops) {
      PlacedOp placed{&op, 0, 0, nullptr, false};
      if (const auto* image = std::get_if<engine::ImageOp>(&op)) {
        // Placed on the page as the print host places it; the canvas shows what lies past it.
        dests_.push_back(engine::ImageDestination(*image, geometry.page.cx, geometry.page.cy));
        placed.top = dests_.back().top;
        placed.bottom = dests_.back().bottom;
      } else if (const auto* rect = std::get_if<engine::RectOp>(&op)) {
        placed.top = rect->rect.top;
        placed.bottom = rect->rect.bottom;
      } else {
        const auto& text = std::get<engine::TextOp>(op);
        // As the render module's DrvTextOut: in colour an ink's text goes to the text layer; in
        // monochrome text that is not white is black.
        engine::TextOp drawn = text;
        const bool ink = getIndexPlane(text.color.r, text.color.g, text.color.b) != PLANE_WHITE;
        if (settings.color && ink) {
          placed.textLayer = true;
          hasTextLayer_ = true;
        } else if (!settings.color && ink) {
          drawn.color = engine::Rgb{0, 0, 0};
        }
        // The text's glyphs lie within its measured box.
        placed.text = std::make_unique<engine::TextCall>(drawn, RECTL{0, 0, width_, height_},
                                                         SIZEL{kDotsPerInch, kDotsPerInch});
        placed.top = placed.text->str.rclBkGround.top;
        placed.bottom = placed.text->str.rclBkGround.bottom;
      }
      ops_.push_back(std::move(placed));
    }
  }

  bool hasTextLayer() const { return hasTextLayer_; }

  // Draws rows y0 .. y0 + rows - 1 onto page (and text, when the page has a text layer), white
  // buffers of rows x 3 x width bytes. False with *error when the engine refuses an operation.
  bool Draw(LONG y0, LONG rows, uint8_t* page, uint8_t* text, std::string* error) const {
    const size_t stride = 3 * static_cast<size_t>(width_);
    auto target = [&](uint8_t* bits) {
      return engine::Target{bits, static_cast<long>(stride), width_, static_cast<int>(rows)};
    };
    size_t image = 0;
    for (const PlacedOp& placed : ops_) {
      const engine::DrawOp& op = *placed.op;
      const bool reaches = y0 == 0 || (placed.top < y0 + rows && placed.bottom > y0);
      if (const auto* picture = std::get_if<engine::ImageOp>(&op)) {
        RECTL dest = dests_[image++];
        if (!reaches) continue;
        dest.top -= y0;
        dest.bottom -= y0;
        if (!engine::DrawImage(target(page), *picture->image, dest, error)) return false;
      } else if (const auto* rect = std::get_if<engine::RectOp>(&op)) {
        if (!reaches) continue;
        RECTL r = rect->rect;
        r.top -= y0;
        r.bottom -= y0;
        if (!engine::FillRect(target(page), r, rect->color, error)) return false;
      } else {
        if (!reaches) continue;
        const engine::TextCall& call = *placed.text;
        STROBJ str = call.str;
        str.kvOrigin.y -= y0;
        CLIPOBJ clip = call.clip;
        clip.rclBounds.top -= y0;
        clip.rclBounds.bottom -= y0;
        FONTOBJ font = call.font;
        BRUSHOBJ fore = call.fore;
        uint8_t* bits = placed.textLayer ? text : page;
        SURFOBJ surface{};
        surface.sizlBitmap = SIZEL{width_, rows};
        surface.pvBits = surface.pvScan0 = bits;
        surface.cjBits = static_cast<ULONG>(stride * static_cast<size_t>(rows));
        surface.lDelta = static_cast<LONG>(stride);
        surface.iBitmapFormat = BMF_24BPP;
        POINTL brushOrigin{0, 0};
        if (!EngTextOut(&surface, &str, &font, &clip, nullptr, nullptr, &fore, nullptr,
                        &brushOrigin, R2_COPYPEN | (R2_COPYPEN << 8))) {
          *error = "the text " + Quoted(std::get<engine::TextOp>(op).text) +
                   " cannot be drawn (error " + std::to_string(EngGetLastError()) + ")";
          return false;
        }
      }
    }
    return true;
  }

 private:
  LONG width_, height_;
  std::vector<PlacedOp> ops_;
  std::vector<RECTL> dests_;  // of the images, in order
  bool hasTextLayer_ = false;
};

// The check of one page, fed the canvas a band of rows at a time, top to bottom.
class PageCheck {
 public:
  PageCheck(const std::vector<PageItem>& items, const Geometry& g, const CheckSettings& settings)
      : g_(g),
        settings_(settings),
        width_(g.canvas.right),
        height_(g.canvas.bottom),
        plate_(PlateRect(g)),
        scan_(Intersect(RECTL{0, 0, g.page.cx, g.page.cy}, g.head)),
        scanCols_(scan_.left < scan_.right),
        plateCols_(plate_.left < plate_.right),
        mayHalftone_(!settings.color && settings.halftone != 0),
        planes_(width_),
        textPlanes_(width_),
        white_(width_, PLANE_WHITE),
        looks_(width_),
        marks_(width_) {
    // Pictures and text larger than the plate, or partly off it. Past the canvas the item's
    // extent tells what is cut; within it, what prints of it (a white margin is no loss).
    for (const PageItem& item : items) {
      const RECTL& e = item.extent;
      if (IsEmpty(e)) continue;
      Cut cut;
      cut.item = &item;
      cut.onCanvas = e.left >= 0 && e.top >= 0 && e.right <= width_ && e.bottom <= height_;
      // The parts of the item past the plate's right edge, below its end and above its top (a
      // landscape page's rows before the plate's).
      cut.strips[0] = RECTL{std::max(e.left, plate_.right), e.top, e.right, e.bottom};
      cut.strips[1] =
          RECTL{e.left, std::max(e.top, plate_.bottom), std::min(e.right, plate_.right), e.bottom};
      cut.strips[2] =
          RECTL{e.left, e.top, std::min(e.right, plate_.right), std::min(e.bottom, plate_.top)};
      cuts_.push_back(std::move(cut));
    }
  }

  // Rows y0 .. y0 + rows - 1 of the canvas: the page's and the text layer's (or null), 3 x
  // width bytes a row.
  void AddRows(LONG y0, LONG rows, const uint8_t* page, const uint8_t* text) {
    const size_t stride = 3 * static_cast<size_t>(width_);
    auto inkAt = [&](LONG x, LONG y) {
      const size_t at = stride * static_cast<size_t>(y - y0) + 3 * static_cast<size_t>(x);
      const uint8_t* p = page + at;
      if (getIndexPlane(p[0], p[1], p[2]) != PLANE_WHITE) return true;
      if (text == nullptr) return false;
      const uint8_t* t = text + at;
      return getIndexPlane(t[0], t[1], t[2]) != PLANE_WHITE;
    };
    for (Cut& cut : cuts_) {
      if (!cut.onCanvas) continue;
      for (const RECTL& strip : cut.strips) {
        for (LONG y = std::max(strip.top, y0), end = std::min(strip.bottom, y0 + rows); y < end;
             ++y) {
          for (LONG x = strip.left; x < strip.right; ++x) {
            if (inkAt(x, y)) cut.ink.Add(x, y);
          }
        }
      }
    }

    // One pass over the rows: the plane of every pixel of a row's scan and plate columns from
    // the render module's row kernels, then the row's parts: the scan (its colour decides
    // halftoning), the plate beyond the head (ink lost) and the printable part, where every pixel
    // is counted.
    for (LONG i = 0; i < rows; ++i) {
      const LONG y = y0 + i;
      const bool rowInScan = scanCols_ && y >= scan_.top && y < scan_.bottom;
      const bool rowInPlate = plateCols_ && y >= plate_.top && y < plate_.bottom;
      if (!rowInScan && !rowInPlate) continue;
      // The columns that lie in the scan or on the plate, and the planes of the row's pixels there.
      const LONG from = std::max<LONG>(
          0, std::min(rowInScan ? scan_.left : plate_.left, rowInPlate ? plate_.left : scan_.left));
      const LONG to = std::min(width_, std::max(rowInScan ? scan_.right : plate_.right,
                                                rowInPlate ? plate_.right : scan_.right));
      if (from >= to) continue;
      const uint8_t* row = page + stride * i;
      const uint8_t* textRow = text != nullptr ? text + stride * i : nullptr;
      const bool pageInked = ClassifyPixels(row + 3 * from, to - from, planes_.data() + from);
      const bool textInked = textRow != nullptr && ClassifyPixels(textRow + 3 * from, to - from,
                                                                  textPlanes_.data() + from);
      // A row of nothing but white has nothing to count.
      if (!pageInked && !textInked) continue;
      const uint8_t* pl = planes_.data();
      const uint8_t* tp = textRow != nullptr ? textPlanes_.data() : nullptr;

      if (rowInScan && !colourInScan_) {
        for (LONG x = std::max(from, scan_.left), end = std::min(to, scan_.right); x < end; ++x) {
          if (pl[x] != PLANE_WHITE && pl[x] != PLANE_BLACK) {
            colourInScan_ = true;
            break;
          }
        }
      }
      if (!rowInPlate) continue;
      const LONG plateFrom = std::max(from, plate_.left), plateTo = std::min(to, plate_.right);
      // Ink on the plate where the head does not reach: left and right of the scan's columns.
      auto lost = [&](LONG a, LONG b) {
        for (LONG x = a; x < b; ++x) {
          if (pl[x] != PLANE_WHITE || (tp != nullptr && tp[x] != PLANE_WHITE)) beyondHead_.Put(x);
        }
      };
      if (rowInScan) {
        lost(plateFrom, std::min(plateTo, scan_.left));
        lost(std::max(plateFrom, scan_.right), plateTo);
      } else {
        lost(plateFrom, plateTo);
      }
      beyondHead_.EndRow(y);
      if (!rowInScan) continue;

      // The printable part in two steps: every pixel marked without a branch, then the marked
      // ones in column order (the colours are counted in the order met, the page's pixel before
      // the text layer's).
      const LONG begin = std::max(plateFrom, scan_.left), end = std::min(plateTo, scan_.right);
      if (begin >= end) continue;
      const LONG n = end - begin;
      const uint8_t* tc = tp != nullptr ? tp : white_.data();
      MarkPixels(row + 3 * begin, pl + begin, tc + begin, n, settings_.color, looks_.data() + begin,
                 marks_.data() + begin);
      if (mayHalftone_) {
        for (LONG x = begin; x < end; ++x) {
          const uint8_t* p = row + 3 * x;
          lighter_ += luminance(p[0], p[1], p[2]) < 255;
        }
      }
      // Page pixels per plane, counted in four tallies so that neighbours of one plane do not
      // wait for each other.
      int64_t counted[4][6] = {};
      LONG x = begin;
      for (; x + 4 <= end; x += 4) {
        ++counted[0][pl[x]];
        ++counted[1][pl[x + 1]];
        ++counted[2][pl[x + 2]];
        ++counted[3][pl[x + 3]];
      }
      for (; x < end; ++x) ++counted[0][pl[x]];
      int64_t hits[6];
      for (int p = 0; p < 6; ++p)
        hits[p] = counted[0][p] + counted[1][p] + counted[2][p] + counted[3][p];
      int64_t inked = n - hits[PLANE_WHITE];  // grows by the text's ink on white page pixels
      // The marked pixels, eight marks at a time, one kind of mark per pass: each tally then
      // meets its pixels in column order and keeps its own table warm.
      const uint8_t* marks = marks_.data();
      auto each = [&](uint8_t kinds, auto visit) {
        const uint64_t wanted = 0x0101010101010101ull * kinds;
        constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full, kHigh = 0x8080808080808080ull;
        LONG x = begin;
        for (; x + 8 <= end; x += 8) {
          uint64_t eight;
          std::memcpy(&eight, marks + x, 8);
          eight &= wanted;
          // Bit 7 of each byte of `any` tells a byte with one of the marks.
          uint64_t any = (((eight & kLow7) + kLow7) | eight) & kHigh;
          for (; any != 0; any &= any - 1) visit(x + std::countr_zero(any) / 8);
        }
        for (; x < end; ++x) {
          if ((marks[x] & kinds) != 0) visit(x);
        }
      };
      each(kLightColour, [&](LONG x) { noInk_.Put(x, row + 3 * x); });
      if (!settings_.color) {
        each(kMonoColour, [&](LONG x) { colourMono_.Put(x, row + 3 * x); });
      }
      // The page's pixel before the text layer's at the same column.
      each(kLooksOther | kTextInk, [&](LONG x) {
        const uint8_t m = marks[x];
        if (m & kLooksOther) {
          otherInk_.Put(x, row + 3 * x);
          ++lookedPrinted_[looks_[x]][pl[x]];
        }
        if ((m & kTextInk) == 0) return;
        const int textCls = tc[x];
        if (pl[x] == PLANE_WHITE) ++inked;
        if (!settings_.color) return;
        if (textCls != pl[x]) ++hits[textCls];
        const uint8_t* t = textRow + 3 * x;
        const int look = LooksLike(t[0], t[1], t[2]);
        if (look != PLANE_WHITE && look != textCls) {
          otherInk_.Put(x, t);
          ++lookedPrinted_[look][textCls];
        }
      });
      anyInk_ += inked;
      if (settings_.color) {
        for (int i = 0; i < PLANE_INKS; ++i) inks_[i] += hits[i];
      } else {
        inks_[PLANE_BLACK] += inked;
      }
      noInk_.EndRow(y);
      otherInk_.EndRow(y);
      colourMono_.EndRow(y);
    }
  }

  std::vector<Finding> Findings(int pageNumber) const {
    std::vector<Finding> findings;
    // Findings say where from the plate's top-left.
    auto onPlate = [this](const RECTL& r) { return Moved(r, -g_.plateAt.x, -g_.plateAt.y); };
    for (const Cut& part : cuts_) {
      const PageItem& item = *part.item;
      const RECTL& e = item.extent;
      if (part.onCanvas && part.ink.count == 0) continue;
      const RECTL cutBox = part.onCanvas ? part.ink.box : e;
      const LONG cut[4] = {std::max<LONG>(0, plate_.left - cutBox.left),
                           std::max<LONG>(0, cutBox.right - plate_.right),
                           std::max<LONG>(0, plate_.top - cutBox.top),
                           std::max<LONG>(0, cutBox.bottom - plate_.bottom)};
      static const char* const kSides[] = {"left", "right", "top", "bottom"};
      std::string amount;
      for (int i = 0; i < 4; ++i) {
        if (cut[i] == 0) continue;
        amount += (amount.empty() ? "" : ", ") + Mm(std::min<LONG>(cut[i], e.right - e.left)) +
                  (part.onCanvas ? " mm of its ink cut at the " : " mm cut at the ") + kSides[i];
      }
      if (amount.empty()) continue;
      const bool larger = e.right - e.left > g_.plate.cx || e.bottom - e.top > g_.plate.cy;
      const std::string plateSize =
          MmOf(g_.plateSize.cx) + " x " + MmOf(g_.plateSize.cy) + " mm plate";
      findings.push_back(Make(FindingKind::kOutsidePlate, pageNumber, item.what, onPlate(e), 0,
                              amount,
                              item.text ? "move it with --at or make it smaller with --size"
                                        : "give --fit to scale it onto the plate",
                              item.what + " (" + Where(onPlate(e)) + ") " +
                                  (IsEmpty(Intersect(e, plate_)) ? "lies wholly off the "
                                   : larger                      ? "is larger than the "
                                                                 : "lies partly outside the ") +
                                  plateSize + ": " + amount));
    }

    // Halftoning as the render module decides it for the page.
    const bool halftoned = !settings_.color && settings_.halftone != 0 && colourInScan_;

    if (beyondHead_.count > 0) {
      const std::string amount = std::to_string(beyondHead_.count) + " dots are lost";
      findings.push_back(Make(FindingKind::kBeyondHead, pageNumber, "ink", onPlate(beyondHead_.box),
                              beyondHead_.count, amount, "keep the ink " + HeadLimit(g_),
                              "ink at " + Where(onPlate(beyondHead_.box)) + " lies beyond the " +
                                  std::to_string(kHeadWidthDots) + "-dot print head: " + amount));
    }
    if (noInk_.count > 0 && !halftoned) {
      const std::string amount = std::to_string(noInk_.count) + " dots, most " + noInk_.Most();
      Finding f = Make(FindingKind::kNoInk, pageNumber, "light colours", onPlate(noInk_.box),
                       noInk_.count, amount,
                       "colours print only when darker than mid grey or strongly coloured: " +
                           NearestInkHint(noInk_.MostRgb(), settings_.color),
                       "light colours at " + Where(onPlate(noInk_.box)) +
                           " print no ink: " + amount + "; inks: " + Inks(inks_));
      f.inks = inks_;
      findings.push_back(std::move(f));
    }
    if (otherInk_.count > 0) {
      std::string amount;
      for (int look = 0; look < PLANE_INKS; ++look)
        for (int cls = 0; cls < PLANE_INKS; ++cls) {
          if (lookedPrinted_[look][cls] == 0) continue;
          amount += (amount.empty() ? "" : ", ") + std::to_string(lookedPrinted_[look][cls]) +
                    " dots that look " + kInkNames[look] + " print " + kInkNames[cls];
        }
      amount += ", most " + otherInk_.Most();
      Finding f = Make(
          FindingKind::kOtherInk, pageNumber, "colours", onPlate(otherInk_.box), otherInk_.count,
          amount, "use the inks' own colours: black, red, green, blue, yellow",
          "colours at " + Where(onPlate(otherInk_.box)) +
              " print in another ink than they look: " + amount + "; inks: " + Inks(inks_));
      f.inks = inks_;
      findings.push_back(std::move(f));
    }
    if (colourMono_.count > 0 && !halftoned) {
      const std::string amount = std::to_string(colourMono_.count) + " dots of colour";
      findings.push_back(Make(FindingKind::kColourInMonochrome, pageNumber, "colour",
                              onPlate(colourMono_.box), colourMono_.count, amount,
                              "give --dither (fine, coarse, line-art or error-diffusion) to "
                              "halftone it, or --color",
                              "colour at " + Where(onPlate(colourMono_.box)) +
                                  " prints as solid black in this monochrome job without "
                                  "halftoning: " +
                                  amount));
    }
    const bool empty = halftoned ? lighter_ == 0 : anyInk_ == 0;
    if (empty) {
      findings.push_back(Make(FindingKind::kEmptyPage, pageNumber, "the page", onPlate(plate_), 0,
                              "no dots", "leave the page out with --pages, or check what it holds",
                              "nothing will be printed on this " + MmOf(g_.plateSize.cx) + " x " +
                                  MmOf(g_.plateSize.cy) + " mm plate: no dots"));
    }
    return findings;
  }

 private:
  // An item's ink past the plate (see the constructor).
  struct Cut {
    const PageItem* item = nullptr;
    bool onCanvas = false;
    RECTL strips[3];
    Tally ink;
  };

  const Geometry& g_;
  const CheckSettings settings_;
  const LONG width_, height_;
  const RECTL plate_, scan_;  // the scan: what the render module looks at
  const bool scanCols_, plateCols_;
  // Halftoning needs a monochrome job with a halftone; only then do lighter pixels matter.
  const bool mayHalftone_;
  std::vector<Cut> cuts_;
  bool colourInScan_ = false;
  InkDots inks_{};
  Tally beyondHead_, noInk_, otherInk_, colourMono_;
  int64_t anyInk_ = 0, lighter_ = 0;  // pixels of ink; pixels darker than white
  int64_t lookedPrinted_[6][5] = {};  // [looks like][prints as]
  // Per row: the planes of its pixels (white ones for a missing text layer), the looks of the
  // page's pixels and their marks (pixel_marks-private.h).
  std::vector<uint8_t> planes_, textPlanes_, white_, looks_, marks_;
};

// Rows drawn and checked at a time: a band stays in the processor's caches.
constexpr LONG kBandRows = 64;

}  // namespace

bool ComposeCanvas(const engine::Page& page, const Geometry& geometry,
                   const CheckSettings& settings, Canvas* canvas, std::string* error) {
  canvas->width = geometry.canvas.right;
  canvas->height = geometry.canvas.bottom;
  const size_t bytes = 3 * static_cast<size_t>(canvas->width) * static_cast<size_t>(canvas->height);
  canvas->page.assign(bytes, 0xFF);
  canvas->text.clear();
  const Composer composer(page, geometry, settings);
  if (composer.hasTextLayer()) canvas->text.assign(bytes, 0xFF);
  return composer.Draw(0, canvas->height, canvas->page.data(),
                       canvas->text.empty() ? nullptr : canvas->text.data(), error);
}

std::vector<Finding> CheckPage(int pageNumber, const Canvas& canvas,
                               const std::vector<PageItem>& items, const Geometry& g,
                               const CheckSettings& settings) {
  PageCheck check(items, g, settings);
  check.AddRows(0, canvas.height, canvas.page.data(),
                canvas.text.empty() ? nullptr : canvas.text.data());
  return check.Findings(pageNumber);
}

std::vector<Finding> Preflight(const std::vector<CheckedPage>& pages, const Geometry& geometry,
                               const CheckSettings& settings,
                               const std::function<void(int page, int pages)>& onPage) {
  std::vector<Finding> findings;
  // The render module halftones monochrome pages only: in colour every pixel prints solid in the
  // ink its colour is classified to, or not at all.
  if (settings.color && settings.halftone != 0) {
    Finding f;
    f.kind = FindingKind::kHalftoneInColour;
    f.what = "halftoning";
    f.hint = "print in monochrome to halftone the job in black";
    const int h = settings.halftone;
    const std::string name = h > 0 && h < static_cast<int>(std::size(kHalftoneNames))
                                 ? std::string(" (") + kHalftoneNames[h] + ")"
                                 : std::string();
    f.message = "the job: halftoning" + name +
                " does nothing in a colour job: every colour prints solid in its ink or not at "
                "all; hint: " +
                f.hint;
    findings.push_back(std::move(f));
  }
  for (Finding& f : TextFindings(pages)) findings.push_back(std::move(f));
  // A page is drawn and checked a band of rows at a time, never held whole.
  const LONG width = geometry.canvas.right, height = geometry.canvas.bottom;
  const size_t bandBytes = 3 * static_cast<size_t>(width) * kBandRows;
  std::vector<uint8_t> page(bandBytes), text;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (onPage) onPage(static_cast<int>(i + 1), static_cast<int>(pages.size()));
    const int number = pages[i].number > 0 ? pages[i].number : static_cast<int>(i + 1);
    const Composer composer(pages[i].page, geometry, settings);
    if (composer.hasTextLayer()) text.resize(bandBytes);
    PageCheck check(pages[i].items, geometry, settings);
    for (LONG y0 = 0; y0 < height; y0 += kBandRows) {
      const LONG rows = std::min(kBandRows, height - y0);
      const size_t used = 3 * static_cast<size_t>(width) * static_cast<size_t>(rows);
      std::fill_n(page.begin(), used, uint8_t{0xFF});
      uint8_t* textBand = composer.hasTextLayer() ? text.data() : nullptr;
      if (textBand != nullptr) std::fill_n(text.begin(), used, uint8_t{0xFF});
      std::string error;
      if (!composer.Draw(y0, rows, page.data(), textBand, &error)) {
        throw Error("page " + std::to_string(i + 1) + " cannot be checked: " + error);
      }
      check.AddRows(y0, rows, page.data(), textBand);
    }
    std::vector<Finding> found = check.Findings(number);
    if (!pages[i].source.empty()) {
      const std::string plain = "page " + std::to_string(number) + ": ";
      for (Finding& f : found) {
        f.message = "page " + std::to_string(number) + " (" + pages[i].source +
                    "): " + f.message.substr(plain.size());
      }
    }
    findings.insert(findings.end(), std::make_move_iterator(found.begin()),
                    std::make_move_iterator(found.end()));
  }
  return findings;
}

}  // namespace kelvra::job
