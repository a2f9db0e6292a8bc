// The pre-flight check: composing a page as the job draws it, then one pass over its pixels.
#include "job/preflight.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>

#include "job/error.h"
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

// A pixel at least this far below white in some channel is a colour a reader can see.
constexpr int kVisibleBelow = 224;
// Distinct colours counted for "most #RRGGBB"; a photograph has more, and the first ones do.
constexpr size_t kMaxCountedColours = 4096;

constexpr const char* kInkNames[] = {"black", "red", "green", "blue", "yellow", "white"};

// The ink a colour looks like: the nearest of the five inks and white (the first among equals).
// Of the squared distances |p - c|^2 = |p|^2 - 2 p.c + |c|^2 only the part that depends on the
// ink is compared, divided by 255 (the inks' components are 0 or 255): 0 for black, 255 - 2r for
// red, 255 - 2g for green, 255 - 2b for blue, 510 - 2(r + g) for yellow, 765 - 2(r + g + b) for
// white. The order of the distances is the same, ties included.
int LooksLike(int r, int g, int b) {
  const int near[6] = {0,           255 - 2 * r,       255 - 2 * g,
                       255 - 2 * b, 510 - 2 * (r + g), 765 - 2 * (r + g + b)};
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (near[i] < near[best]) best = i;
  }
  return best;
}

std::string Mm(LONG dots) {
  return MillimetresText(DotsToMillimetres(dots));
}

std::string MmOf(LONG micrometres) {
  return MillimetresText(micrometres / 1000.0);
}

std::string Where(const RECTL& r) {
  return Mm(r.left) + "-" + Mm(r.right) + " x " + Mm(r.top) + "-" + Mm(r.bottom) + " mm";
}

std::string Colour(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof(text), "#%06X", rgb & 0xFFFFFF);
  return text;
}

std::string Inks(const InkDots& inks) {
  std::string text;
  for (int i = 0; i < PLANE_INKS; ++i) {
    if (inks[i] == 0) continue;
    text += (text.empty() ? "" : ", ") + std::string(kInkNames[i]) + " " + std::to_string(inks[i]);
  }
  return text.empty() ? "none" : text + " dots";
}

// How often each colour occurs, for at most kMaxCountedColours distinct colours (those met
// first; later new ones are not counted). An open-addressing table of twice that many slots, as a
// photograph asks for a look-up per pixel.
class ColourCounts {
 public:
  ColourCounts() : keys_(kSlots, kEmpty), counts_(kSlots, 0) {}

  void Add(uint32_t rgb) {
    // Runs of one colour are the usual case; they skip the look-up.
    if (rgb == lastColour_ && last_ != nullptr) {
      ++*last_;
      return;
    }
    size_t slot = (rgb * 2654435761u) >> (32 - kSlotBits);
    while (keys_[slot] != rgb) {
      if (keys_[slot] == kEmpty) {
        if (size_ >= kMaxCountedColours) return;
        keys_[slot] = rgb;
        ++size_;
        break;
      }
      slot = (slot + 1) & (kSlots - 1);
    }
    last_ = &counts_[slot];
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
  static constexpr int kSlotBits = 13;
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
// frequent colour.
struct Tally {
  int64_t count = 0;
  RECTL box{0, 0, 0, 0};
  std::unique_ptr<ColourCounts> colours;  // made with the first colour

  void Add(LONG x, LONG y, const uint8_t* p = nullptr) {
    if (count++ == 0) {
      box = RECTL{x, y, x + 1, y + 1};
    } else {
      box.left = std::min(box.left, x);
      box.top = std::min(box.top, y);
      box.right = std::max(box.right, x + 1);
      box.bottom = std::max(box.bottom, y + 1);
    }
    if (p == nullptr) return;
    if (colours == nullptr) colours = std::make_unique<ColourCounts>();
    colours->Add(uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]);
  }
  std::string Most() const { return Colour(colours != nullptr ? colours->Most() : 0); }
};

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
  f.message = "page " + std::to_string(page) + ": " + message + "; hint: " + f.hint;
  return f;
}

// Where the head stops, in words, for the beyond-head finding.
std::string HeadLimit(const Geometry& g) {
  const std::string width = Mm(kHeadWidthDots) + " mm";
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

void ClassifyPixels(const uint8_t* rgb, LONG width, uint8_t* planes) {
  static const RowKernels& kernels = ChooseRowKernels();
  // The kernels classify up to a raster row's columns at a time into one bit string per ink:
  // with a mirrored layout of whole bytes, column x in bit x mod 8 of byte x / 8.
  constexpr LONG kBytes = kHeadDots / 8;
  alignas(64) BYTE bits[PLANE_INKS][kBytes + kRowSlack];
  BYTE* const rows[PLANE_INKS] = {bits[0], bits[1], bits[2], bits[3], bits[4]};
  for (LONG x0 = 0; x0 < width; x0 += kHeadDots) {
    const LONG n = std::min(kHeadDots, width - x0);
    RasterLayout layout{};
    layout.bytes = (n + 7) / 8;
    layout.width = 8 * layout.bytes;
    layout.left = (kRasterRowBytes - layout.bytes) / 2;
    layout.columns = n;
    layout.mirror = true;
    ClassifyColourRow(kernels, rgb + 3 * static_cast<size_t>(x0), nullptr, layout, rows);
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
  }
  return "?";
}

PageItem TextItem(const engine::TextOp& op) {
  std::u16string text;
  engine::Utf8ToUtf16(op.text, &text);
  RECTL box{op.origin.x, op.origin.y, op.origin.x, op.origin.y};
  engine::MeasureText(op.face, op.height, text.data(), static_cast<ULONG>(text.size()), op.origin,
                      0, &box);
  return PageItem{"the text " + Quoted(op.text), box, true};
}

bool ComposeCanvas(const engine::Page& page, const Geometry& geometry,
                   const CheckSettings& settings, Canvas* canvas, std::string* error) {
  canvas->width = geometry.canvas.right;
  canvas->height = geometry.canvas.bottom;
  const size_t stride = 3 * static_cast<size_t>(canvas->width);
  canvas->page.assign(stride * static_cast<size_t>(canvas->height), 0xFF);
  canvas->text.clear();
  auto target = [&](std::vector<uint8_t>& bits) {
    return engine::Target{bits.data(), static_cast<long>(stride), canvas->width, canvas->height};
  };
  for (const engine::DrawOp& op : page.ops) {
    if (const auto* image = std::get_if<engine::ImageOp>(&op)) {
      // Placed on the page as the print host places it; the canvas shows what lies past it.
      const RECTL dest = engine::ImageDestination(*image, geometry.page.cx, geometry.page.cy);
      if (!engine::DrawImage(target(canvas->page), *image->image, dest, error)) return false;
    } else if (const auto* rect = std::get_if<engine::RectOp>(&op)) {
      if (!engine::FillRect(target(canvas->page), rect->rect, rect->color, error)) return false;
    } else {
      const auto& text = std::get<engine::TextOp>(op);
      // As the render module's DrvTextOut: in colour an ink's text goes to the text layer; in
      // monochrome text that is not white is black.
      engine::TextOp drawn = text;
      std::vector<uint8_t>* bits = &canvas->page;
      const bool ink = getIndexPlane(text.color.r, text.color.g, text.color.b) != PLANE_WHITE;
      if (settings.color && ink) {
        if (canvas->text.empty()) canvas->text.assign(canvas->page.size(), 0xFF);
        bits = &canvas->text;
      } else if (!settings.color && ink) {
        drawn.color = engine::Rgb{0, 0, 0};
      }
      engine::TextCall call(drawn, RECTL{0, 0, canvas->width, canvas->height},
                            SIZEL{kDotsPerInch, kDotsPerInch});
      SURFOBJ surface{};
      surface.sizlBitmap = SIZEL{canvas->width, canvas->height};
      surface.pvBits = surface.pvScan0 = bits->data();
      surface.cjBits = static_cast<ULONG>(bits->size());
      surface.lDelta = static_cast<LONG>(stride);
      surface.iBitmapFormat = BMF_24BPP;
      POINTL brushOrigin{0, 0};
      if (!EngTextOut(&surface, &call.str, &call.font, &call.clip, nullptr, nullptr, &call.fore,
                      nullptr, &brushOrigin, R2_COPYPEN | (R2_COPYPEN << 8))) {
        *error = "the text " + Quoted(text.text) + " cannot be drawn (error " +
                 std::to_string(EngGetLastError()) + ")";
        return false;
      }
    }
  }
  return true;
}

std::vector<Finding> CheckPage(int pageNumber, const Canvas& canvas,
                               const std::vector<PageItem>& items, const Geometry& g,
                               const CheckSettings& settings) {
  std::vector<Finding> findings;
  const RECTL plate{0, 0, g.plate.cx, g.plate.cy};
  const RECTL page{0, 0, g.page.cx, g.page.cy};
  const RECTL scan = Intersect(page, g.head);  // what the render module looks at

  // ---- Pictures and text larger than the plate, or partly off it. Past the canvas the item's
  // extent tells what is cut; within it, what prints of it (a white margin is no loss).
  const RECTL all{0, 0, canvas.width, canvas.height};
  const size_t stride = 3 * static_cast<size_t>(canvas.width);
  auto inkAt = [&](LONG x, LONG y) {
    const size_t at = stride * static_cast<size_t>(y) + 3 * static_cast<size_t>(x);
    const uint8_t* p = canvas.page.data() + at;
    if (getIndexPlane(p[0], p[1], p[2]) != PLANE_WHITE) return true;
    if (canvas.text.empty()) return false;
    const uint8_t* t = canvas.text.data() + at;
    return getIndexPlane(t[0], t[1], t[2]) != PLANE_WHITE;
  };
  for (const PageItem& item : items) {
    const RECTL& e = item.extent;
    if (IsEmpty(e)) continue;
    RECTL cutBox = e;
    const bool onCanvas =
        e.left >= 0 && e.top >= 0 && e.right <= all.right && e.bottom <= all.bottom;
    if (onCanvas) {
      // The parts of the item past the plate's right edge and below its end.
      Tally cut;
      const RECTL strips[2] = {
          {std::max(e.left, plate.right), e.top, e.right, e.bottom},
          {e.left, std::max(e.top, plate.bottom), std::min(e.right, plate.right), e.bottom}};
      for (const RECTL& strip : strips)
        for (LONG y = strip.top; y < strip.bottom; ++y)
          for (LONG x = strip.left; x < strip.right; ++x) {
            if (inkAt(x, y)) cut.Add(x, y);
          }
      if (cut.count == 0) continue;
      cutBox = cut.box;
    }
    const LONG cut[4] = {
        std::max<LONG>(0, plate.left - cutBox.left), std::max<LONG>(0, cutBox.right - plate.right),
        std::max<LONG>(0, plate.top - cutBox.top), std::max<LONG>(0, cutBox.bottom - plate.bottom)};
    static const char* const kSides[] = {"left", "right", "top", "bottom"};
    std::string amount;
    for (int i = 0; i < 4; ++i) {
      if (cut[i] == 0) continue;
      amount += (amount.empty() ? "" : ", ") + Mm(std::min<LONG>(cut[i], e.right - e.left)) +
                (onCanvas ? " mm of its ink cut at the " : " mm cut at the ") + kSides[i];
    }
    if (amount.empty()) continue;
    const bool larger = e.right - e.left > plate.right || e.bottom - e.top > plate.bottom;
    const std::string plateSize = MmOf(g.plateSize.cx) + " x " + MmOf(g.plateSize.cy) + " mm plate";
    findings.push_back(Make(FindingKind::kOutsidePlate, pageNumber, item.what, e, 0, amount,
                            item.text ? "move it with --at or make it smaller with --size"
                                      : "give --fit to scale it onto the plate",
                            item.what + " (" + Where(e) + ") " +
                                (IsEmpty(Intersect(e, plate)) ? "lies wholly off the "
                                 : larger                     ? "is larger than the "
                                                              : "lies partly outside the ") +
                                plateSize + ": " + amount));
  }

  // ---- One pass over the canvas, a row at a time: the plane of every pixel of the row's scan
  // and plate columns from the render module's row kernels, then every pixel that is not white on
  // its own.
  bool colourInScan = false;
  InkDots inks{};
  Tally beyondHead, noInk, otherInk, colourMono;
  int64_t anyInk = 0, lighter = 0;   // pixels of ink; pixels darker than white
  int64_t lookedPrinted[6][5] = {};  // [looks like][prints as]
  std::vector<uint8_t> planes(static_cast<size_t>(canvas.width));
  std::vector<uint8_t> textPlanes(canvas.text.empty() ? 0 : static_cast<size_t>(canvas.width));
  const bool scanCols = scan.left < scan.right, plateCols = plate.left < plate.right;
  for (LONG y = 0; y < canvas.height; ++y) {
    const bool rowInScan = scanCols && y >= scan.top && y < scan.bottom;
    const bool rowInPlate = plateCols && y >= plate.top && y < plate.bottom;
    if (!rowInScan && !rowInPlate) continue;
    // The columns that lie in the scan or on the plate, and the row's pixels there.
    const LONG from = std::max<LONG>(
        0, std::min(rowInScan ? scan.left : plate.left, rowInPlate ? plate.left : scan.left));
    const LONG to = std::min(canvas.width, std::max(rowInScan ? scan.right : plate.right,
                                                    rowInPlate ? plate.right : scan.right));
    if (from >= to) continue;
    const uint8_t* row = canvas.page.data() + stride * y;
    const uint8_t* textRow = canvas.text.empty() ? nullptr : canvas.text.data() + stride * y;
    ClassifyPixels(row + 3 * from, to - from, planes.data() + from);
    if (textRow != nullptr) ClassifyPixels(textRow + 3 * from, to - from, textPlanes.data() + from);
    for (LONG x = from; x < to; ++x) {
      const bool inScan = rowInScan && x >= scan.left && x < scan.right;
      const bool inPlate = rowInPlate && x >= plate.left && x < plate.right;
      if (!inScan && !inPlate) continue;
      const uint8_t* p = row + 3 * x;
      const uint8_t* t = textRow != nullptr ? textRow + 3 * x : nullptr;
      // Most of a page is white, which needs nothing counted.
      if ((p[0] & p[1] & p[2]) == 0xFF && (t == nullptr || (t[0] & t[1] & t[2]) == 0xFF)) continue;
      const int cls = planes[x];
      const int textCls = t != nullptr ? textPlanes[x] : PLANE_WHITE;
      if (inScan && cls != PLANE_WHITE && cls != PLANE_BLACK) colourInScan = true;
      const bool ink = cls != PLANE_WHITE || textCls != PLANE_WHITE;
      if (!inScan) {
        if (ink) beyondHead.Add(x, y);
        continue;
      }
      if (!inPlate) continue;
      if (ink) ++anyInk;
      if (luminance(p[0], p[1], p[2]) < 255) ++lighter;
      if (settings.color) {
        if (cls != PLANE_WHITE) ++inks[cls];
        if (textCls != PLANE_WHITE && textCls != cls) ++inks[textCls];
      } else if (ink) {
        ++inks[PLANE_BLACK];
      }
      if (cls == PLANE_WHITE) {
        if (textCls == PLANE_WHITE && std::min({p[0], p[1], p[2]}) < kVisibleBelow) {
          noInk.Add(x, y, p);
        }
      } else if (!settings.color) {
        if (cls != PLANE_BLACK) colourMono.Add(x, y, p);
      } else {
        const int look = LooksLike(p[0], p[1], p[2]);
        if (look != PLANE_WHITE && look != cls) {
          otherInk.Add(x, y, p);
          ++lookedPrinted[look][cls];
        }
      }
      if (settings.color && t != nullptr && textCls != PLANE_WHITE) {
        const int look = LooksLike(t[0], t[1], t[2]);
        if (look != PLANE_WHITE && look != textCls) {
          otherInk.Add(x, y, t);
          ++lookedPrinted[look][textCls];
        }
      }
    }
  }
  // Halftoning as the render module decides it for the page.
  const bool halftoned = !settings.color && settings.halftone != 0 && colourInScan;

  if (beyondHead.count > 0) {
    const std::string amount = std::to_string(beyondHead.count) + " dots are lost";
    findings.push_back(Make(FindingKind::kBeyondHead, pageNumber, "ink", beyondHead.box,
                            beyondHead.count, amount, "keep the ink " + HeadLimit(g),
                            "ink at " + Where(beyondHead.box) + " lies beyond the " +
                                std::to_string(kHeadWidthDots) + "-dot print head: " + amount));
  }
  if (noInk.count > 0 && !halftoned) {
    const std::string amount = std::to_string(noInk.count) + " dots, most " + noInk.Most();
    Finding f =
        Make(FindingKind::kNoInk, pageNumber, "light colours", noInk.box, noInk.count, amount,
             "colours print only when darker than mid grey or strongly coloured: use "
             "darker colours",
             "light colours at " + Where(noInk.box) + " print no ink: " + amount +
                 "; inks: " + Inks(inks));
    f.inks = inks;
    findings.push_back(std::move(f));
  }
  if (otherInk.count > 0) {
    std::string amount;
    for (int look = 0; look < PLANE_INKS; ++look)
      for (int cls = 0; cls < PLANE_INKS; ++cls) {
        if (lookedPrinted[look][cls] == 0) continue;
        amount += (amount.empty() ? "" : ", ") + std::to_string(lookedPrinted[look][cls]) +
                  " dots that look " + kInkNames[look] + " print " + kInkNames[cls];
      }
    amount += ", most " + otherInk.Most();
    Finding f =
        Make(FindingKind::kOtherInk, pageNumber, "colours", otherInk.box, otherInk.count, amount,
             "use the inks' own colours: black, red, green, blue, yellow",
             "colours at " + Where(otherInk.box) +
                 " print in another ink than they look: " + amount + "; inks: " + Inks(inks));
    f.inks = inks;
    findings.push_back(std::move(f));
  }
  if (colourMono.count > 0 && !halftoned) {
    const std::string amount = std::to_string(colourMono.count) + " dots of colour";
    findings.push_back(Make(FindingKind::kColourInMonochrome, pageNumber, "colour", colourMono.box,
                            colourMono.count, amount,
                            "give --dither (fine, coarse, line-art or error-diffusion) to "
                            "halftone it, or --color",
                            "colour at " + Where(colourMono.box) +
                                " prints as solid black in this monochrome job without "
                                "halftoning: " +
                                amount));
  }
  const bool empty = halftoned ? lighter == 0 : anyInk == 0;
  if (empty) {
    findings.push_back(Make(FindingKind::kEmptyPage, pageNumber, "the page", plate, 0, "no dots",
                            "leave the page out with --pages, or check what it holds",
                            "nothing will be printed on this " + MmOf(g.plateSize.cx) + " x " +
                                MmOf(g.plateSize.cy) + " mm plate: no dots"));
  }
  return findings;
}

std::vector<Finding> Preflight(const std::vector<CheckedPage>& pages, const Geometry& geometry,
                               const CheckSettings& settings,
                               const std::function<void(int page, int pages)>& onPage) {
  std::vector<Finding> findings;
  Canvas canvas;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (onPage) onPage(static_cast<int>(i + 1), static_cast<int>(pages.size()));
    std::string error;
    if (!ComposeCanvas(pages[i].page, geometry, settings, &canvas, &error)) {
      throw Error("page " + std::to_string(i + 1) + " cannot be checked: " + error);
    }
    const int number = pages[i].number > 0 ? pages[i].number : static_cast<int>(i + 1);
    std::vector<Finding> page = CheckPage(number, canvas, pages[i].items, geometry, settings);
    if (!pages[i].source.empty()) {
      const std::string plain = "page " + std::to_string(number) + ": ";
      for (Finding& f : page) {
        f.message = "page " + std::to_string(number) + " (" + pages[i].source +
                    "): " + f.message.substr(plain.size());
      }
    }
    findings.insert(findings.end(), std::make_move_iterator(page.begin()),
                    std::make_move_iterator(page.end()));
  }
  return findings;
}

}  // namespace kelvra::job
