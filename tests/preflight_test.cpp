// The pre-flight check: each finding triggered once by a canvas painted here, with its whole
// message worked out by hand (dots to mm at 300 dpi: 1 mm is 11.81 dots), a clean page giving
// none, and the composition of pages as the job draws them (text into the text layer in colour,
// black in monochrome).
#include "job/preflight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "job/geometry.h"
#include "job/pixel_marks-private.h"
#include "render/classify.h"
#include "render/row_kernels.h"

namespace {

using kelvra::job::Canvas;
using kelvra::job::CheckSettings;
using kelvra::job::Finding;
using kelvra::job::FindingKind;
using kelvra::job::Geometry;
using kelvra::job::PageItem;

struct Colour {
  uint8_t r, g, b;
};
constexpr Colour kBlack{0, 0, 0};

// 40 x 150 mm in portrait: page 472 x 1776, plate 472 x 1771.
Geometry Plate40x150() {
  return kelvra::job::MakeGeometry(SIZEL{40000, 150000}, false, false, SIZEL{472, 1776});
}
// 80 x 150 mm: the page is cut to the head's 59.5 mm (702 dots, 704 rounded up) while the plate
// is 944 dots wide.
Geometry Plate80x150() {
  return kelvra::job::MakeGeometry(SIZEL{80000, 150000}, false, false, SIZEL{704, 1776});
}

// 30 x 150 mm lying: page 1776 x 360 (354 rounded up to whole bytes), the plate 1771 x 354 on
// the page's last rows, 6 to 359.
Geometry Plate30x150Lying() {
  return kelvra::job::MakeGeometry(SIZEL{30000, 150000}, true, false, SIZEL{1776, 360});
}

Canvas White(const Geometry& g) {
  Canvas c;
  c.width = g.canvas.right;
  c.height = g.canvas.bottom;
  c.page.assign(3 * size_t(c.width) * c.height, 0xFF);
  return c;
}

void Paint(std::vector<uint8_t>& bits, int width, RECTL r, Colour colour) {
  for (LONG y = r.top; y < r.bottom; ++y)
    for (LONG x = r.left; x < r.right; ++x) {
      uint8_t* p = bits.data() + 3 * (size_t(y) * width + x);
      p[0] = colour.r, p[1] = colour.g, p[2] = colour.b;
    }
}

std::vector<Finding> Check(const Canvas& c, const Geometry& g, CheckSettings s = {},
                           std::vector<PageItem> items = {}) {
  return kelvra::job::CheckPage(1, c, items, g, s);
}

std::string Messages(const std::vector<Finding>& findings) {
  std::string all;
  for (const Finding& f : findings) all += f.message + "\n";
  return all;
}

TEST(PreflightTest, ACleanPageHasNoFinding) {
  const Geometry g = Plate40x150();
  Canvas c = White(g);
  Paint(c.page, c.width, {10, 10, 20, 20}, kBlack);
  Paint(c.page, c.width, {30, 10, 40, 20}, Colour{255, 0, 0});
  // A picture that fills the plate exactly lies on it; one that reaches into the page's rows past
  // the plate with nothing but white there loses nothing.
  EXPECT_EQ(Messages(Check(c, g, {}, {{"the picture a.png", {0, 0, 472, 1771}}})), "");
  EXPECT_EQ(Messages(Check(c, g, {}, {{"the picture a.png", {0, 0, 472, 1776}}})), "");
  EXPECT_EQ(
      Messages(Check(c, g, {false, 0}, {})),
      "page 1: colour at 2.5-3.4 x 0.8-1.7 mm prints "
      "as solid black in this monochrome job without halftoning: 100 dots of colour; hint: "
      "give --dither (fine, coarse, line-art or error-diffusion) to halftone it, or --color\n");
}

TEST(PreflightTest, EachFindingOnceWithItsMessage) {
  struct Case {
    const char* name;
    Geometry geometry;
    CheckSettings settings;
    std::vector<PageItem> items;
    std::vector<std::pair<RECTL, Colour>> paint;
    FindingKind kind;
    int64_t dots;
    std::string message;
  };
  const Colour grey{200, 200, 200}, brown{150, 75, 0};
  const Case cases[] = {
      // 500 dots on a 472-dot plate: 28 dots (2.37 mm) cut at the right.
      {"outside-plate",
       Plate40x150(),
       {},
       {{"the picture wide.png", {0, 0, 500, 100}}},
       {{{0, 0, 100, 100}, kBlack}},
       FindingKind::kOutsidePlate,
       0,
       "page 1: the picture wide.png (0-42.3 x 0-8.5 mm) is larger than the 40 x 150 mm plate: "
       "2.4 mm cut at the right; hint: give --fit to scale it onto the plate"},
      // Within the canvas what prints is measured: ink in the page's rows 1771 to 1773, past the
      // plate's end, is 3 rows (0.25 mm) of it cut.
      {"ink past the plate's end",
       Plate40x150(),
       {},
       {{"the picture tall.png", {0, 0, 472, 1776}}},
       {{{0, 1000, 10, 1774}, kBlack}},
       FindingKind::kOutsidePlate,
       0,
       "page 1: the picture tall.png (0-40 x 0-150.4 mm) is larger than the 40 x 150 mm plate: "
       "0.3 mm of its ink cut at the bottom; hint: give --fit to scale it onto the plate"},
      {"text off the top",
       Plate40x150(),
       {},
       {{"the text \"Hi\"", {10, -20, 60, 30}, true}},
       {{{10, 0, 60, 30}, kBlack}},
       FindingKind::kOutsidePlate,
       0,
       "page 1: the text \"Hi\" (0.8-5.1 x -1.7-2.5 mm) lies partly outside the 40 x 150 mm "
       "plate: 1.7 mm cut at the top; hint: move it with --at or make it smaller with --size"},
      // Columns 800 to 809 of the 944-dot plate lie beyond the head's 704: 10 x 10 dots lost.
      {"beyond-head",
       Plate80x150(),
       {},
       {},
       {{{0, 0, 10, 10}, kBlack}, {{800, 0, 810, 10}, kBlack}},
       FindingKind::kBeyondHead,
       100,
       "page 1: ink at 67.7-68.6 x 0-0.8 mm lies beyond the 704-dot print head: 100 dots are "
       "lost; hint: keep the ink within 59.6 mm of the plate's left edge"},
      // Grey 200 has lightness 200, above 193: no ink. The nearest colours that print are those
      // a search of every colour finds (messages_test).
      {"no-ink",
       Plate40x150(),
       {},
       {},
       {{{0, 0, 4, 4}, kBlack}, {{100, 100, 104, 104}, grey}},
       FindingKind::kNoInk,
       16,
       "page 1: light colours at 8.5-8.8 x 8.5-8.8 mm print no ink: 16 dots, most #C8C8C8; inks: "
       "black 16 dots; hint: colours print only when darker than mid grey or strongly coloured: "
       "#C8C8C8 prints no ink; the nearest colour that prints is #A3C8E0 (blue), the nearest grey "
       "#7E7E7E (black)"},
      // Brown (150, 75, 0) has hue 30, yellow's first; it is nearest to red on a screen.
      {"other-ink",
       Plate40x150(),
       {},
       {},
       {{{0, 0, 8, 8}, brown}},
       FindingKind::kOtherInk,
       64,
       "page 1: colours at 0-0.7 x 0-0.7 mm print in another ink than they look: 64 dots that look "
       "red print yellow, most #964B00; inks: yellow 64 dots; hint: use the inks' own colours: "
       "black, red, green, blue, yellow"},
      {"colour-in-monochrome",
       Plate40x150(),
       {false, 0},
       {},
       {{{0, 0, 8, 8}, Colour{0, 0, 255}}},
       FindingKind::kColourInMonochrome,
       64,
       "page 1: colour at 0-0.7 x 0-0.7 mm prints as solid black in this monochrome job without "
       "halftoning: 64 dots of colour; hint: give --dither (fine, coarse, line-art or "
       "error-diffusion) to halftone it, or --color"},
      // Lying on 30 mm the page's first 6 rows lie beyond the plate's top: 0.5 mm of the ink is
      // cut there, said from the plate's top-left.
      {"ink above a lying plate",
       Plate30x150Lying(),
       {},
       {{"the picture a.png", {0, 0, 100, 100}}},
       {{{0, 0, 100, 100}, kBlack}},
       FindingKind::kOutsidePlate,
       0,
       "page 1: the picture a.png (0-8.5 x -0.5-8 mm) lies partly outside the 150 x 30 mm plate: "
       "0.5 mm of its ink cut at the top; hint: give --fit to scale it onto the plate"},
      {"ink only above a lying plate",
       Plate30x150Lying(),
       {},
       {},
       {{{0, 0, 10, 6}, kBlack}},
       FindingKind::kEmptyPage,
       0,
       "page 1: nothing will be printed on this 150 x 30 mm plate: no dots; hint: leave the page "
       "out with --pages, or check what it holds"},
      // Ink only in the page's rows past the plate's 1771 prints on nothing.
      {"empty-page",
       Plate40x150(),
       {},
       {},
       {{{0, 1771, 10, 1776}, kBlack}},
       FindingKind::kEmptyPage,
       0,
       "page 1: nothing will be printed on this 40 x 150 mm plate: no dots; hint: leave the page "
       "out with --pages, or check what it holds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Canvas canvas = White(c.geometry);
    for (const auto& [r, colour] : c.paint) Paint(canvas.page, canvas.width, r, colour);
    const std::vector<Finding> findings = Check(canvas, c.geometry, c.settings, c.items);
    ASSERT_EQ(findings.size(), 1u) << Messages(findings);
    EXPECT_EQ(findings[0].kind, c.kind);
    EXPECT_EQ(findings[0].page, 1);
    EXPECT_EQ(findings[0].dots, c.dots);
    EXPECT_EQ(findings[0].message, c.message);
  }
}

TEST(PreflightTest, HalftonedPagesPrintLightColours) {
  // Monochrome with a halftone and colour on the page: the render module halftones it, so light
  // grey gets dots and colour is not solid black. Without colour the page is not halftoned and
  // the grey prints nothing.
  const Geometry g = Plate40x150();
  Canvas c = White(g);
  Paint(c.page, c.width, {0, 0, 8, 8}, Colour{200, 200, 200});
  EXPECT_EQ(Check(c, g, {false, 1}).size(), 2u);  // no ink, and so an empty plate
  Paint(c.page, c.width, {20, 0, 28, 8}, Colour{255, 0, 0});
  EXPECT_EQ(Messages(Check(c, g, {false, 1})), "");
}

TEST(PreflightTest, LandscapeLosesTheRowsTheHeadCannotReach) {
  // A landscape page of 80 x 150 mm with 705 rows, one more than the head (the render module's
  // own page is 704 rows, the plate's width cut to the head): without mirroring the top row is
  // the one lost.
  const Geometry g = kelvra::job::MakeGeometry(SIZEL{80000, 150000}, true, false, SIZEL{1776, 705});
  EXPECT_EQ(g.head.top, 1);
  EXPECT_EQ(g.plate.cy, 944);
  Canvas c = White(g);
  Paint(c.page, c.width, {0, 0, 10, 1}, kBlack);
  Paint(c.page, c.width, {0, 100, 10, 110}, kBlack);
  const std::vector<Finding> findings = Check(c, g);
  ASSERT_EQ(findings.size(), 1u) << Messages(findings);
  EXPECT_EQ(findings[0].dots, 10);
  EXPECT_NE(findings[0].message.find("within the bottom 59.6 mm of the page"), std::string::npos);
  const Geometry mirrored =
      kelvra::job::MakeGeometry(SIZEL{80000, 150000}, true, true, SIZEL{1776, 705});
  EXPECT_EQ(mirrored.head.top, 0);
  EXPECT_EQ(mirrored.head.bottom, 704);
  EXPECT_EQ(Messages(Check(c, mirrored)), "");
  // The render module's own page of this plate, 704 rows, reaches the head with every row.
  const Geometry own =
      kelvra::job::MakeGeometry(SIZEL{80000, 150000}, true, false, SIZEL{1776, 704});
  EXPECT_EQ(own.head.top, 0);
  EXPECT_EQ(own.head.bottom, 704);
}

// Lying, unmirrored, the plate is on the page's last rows, so that the module's turn (page row y
// onto column H - 1 - y) puts it on the columns of a portrait page; mirrored (row y onto column
// y) and where the page is as high as the plate is wide it is on the first.
TEST(PreflightTest, ALyingPlateNarrowerThanThePageIsOnItsLastRows) {
  const Geometry g = Plate30x150Lying();
  EXPECT_EQ(g.plateAt.x, 0);
  EXPECT_EQ(g.plateAt.y, 6);
  EXPECT_EQ(g.plate.cx, 1771);
  EXPECT_EQ(g.plate.cy, 354);
  const RECTL printable{0, 6, 1771, 360}, canvas{0, 0, 1776, 360};
  EXPECT_EQ(std::tie(g.printable.left, g.printable.top, g.printable.right, g.printable.bottom),
            std::tie(printable.left, printable.top, printable.right, printable.bottom));
  EXPECT_EQ(std::tie(g.canvas.left, g.canvas.top, g.canvas.right, g.canvas.bottom),
            std::tie(canvas.left, canvas.top, canvas.right, canvas.bottom));
  const Geometry mirrored =
      kelvra::job::MakeGeometry(SIZEL{30000, 150000}, true, true, SIZEL{1776, 360});
  EXPECT_EQ(mirrored.plateAt.y, 0);
  EXPECT_EQ(mirrored.printable.top, 0);
  EXPECT_EQ(mirrored.printable.bottom, 354);
  const Geometry whole =
      kelvra::job::MakeGeometry(SIZEL{40000, 150000}, true, false, SIZEL{1776, 472});
  EXPECT_EQ(whole.plateAt.y, 0);
  EXPECT_EQ(whole.printable.bottom, 472);
  const Geometry upright =
      kelvra::job::MakeGeometry(SIZEL{30000, 150000}, false, false, SIZEL{360, 1776});
  EXPECT_EQ(upright.plateAt.x, 0);
  EXPECT_EQ(upright.plateAt.y, 0);
}

TEST(PreflightTest, PagesAreComposedAsTheJobDrawsThem) {
  const Geometry g = Plate40x150();
  auto picture = std::make_shared<kelvra::engine::Image>();
  picture->width = 2;
  picture->height = 1;
  picture->stride = 8;
  picture->pixels = {150, 75, 0, 150, 75, 0, 0, 0};  // brown
  kelvra::engine::ImageOp image;
  image.image = picture;
  image.at = POINTL{100, 200};
  kelvra::engine::TextOp text;
  text.text = "Hi";
  text.height = 60;
  text.color = kelvra::engine::Rgb{255, 0, 0};
  text.origin = POINTL{50, 100};
  const kelvra::engine::Page page{{image, text}};

  // Colour: the red text goes to the text layer, the picture onto the page.
  Canvas colour;
  std::string error;
  ASSERT_TRUE(kelvra::job::ComposeCanvas(page, g, {true, 0}, &colour, &error)) << error;
  ASSERT_FALSE(colour.text.empty());
  auto at = [](const std::vector<uint8_t>& bits, int width, int x, int y) {
    const uint8_t* p = bits.data() + 3 * (size_t(y) * width + x);
    return std::tuple<int, int, int>(p[0], p[1], p[2]);
  };
  EXPECT_EQ(at(colour.page, colour.width, 100, 200), std::make_tuple(150, 75, 0));
  EXPECT_EQ(at(colour.page, colour.width, 102, 200), std::make_tuple(255, 255, 255));
  int red = 0, pageInk = 0;
  for (int y = 0; y < colour.height; ++y)
    for (int x = 0; x < colour.width; ++x) {
      if (at(colour.text, colour.width, x, y) == std::make_tuple(255, 0, 0)) ++red;
      if (at(colour.page, colour.width, x, y) != std::make_tuple(255, 255, 255)) ++pageInk;
    }
  EXPECT_GT(red, 100);
  EXPECT_EQ(pageInk, 2);
  // Its ink lies within the box the text item gives.
  const PageItem item = kelvra::job::TextItem(text);
  EXPECT_EQ(item.what, "the text \"Hi\"");
  EXPECT_LT(item.extent.bottom, 100 + 5);
  EXPECT_GT(item.extent.top, 100 - 60);
  const std::vector<Finding> findings = kelvra::job::Preflight({{page, {item}}}, g, {true, 0});
  ASSERT_EQ(findings.size(), 1u) << Messages(findings);
  EXPECT_EQ(findings[0].kind, FindingKind::kOtherInk);  // the brown picture, not the red text
  EXPECT_EQ(findings[0].dots, 2);
  EXPECT_EQ(findings[0].inks[1], red);
  EXPECT_EQ(findings[0].inks[4], 2);

  // Monochrome: the text is drawn black onto the page.
  Canvas mono;
  ASSERT_TRUE(kelvra::job::ComposeCanvas(page, g, {false, 0}, &mono, &error)) << error;
  EXPECT_TRUE(mono.text.empty());
  int black = 0;
  for (int y = 0; y < mono.height; ++y)
    for (int x = 0; x < mono.width; ++x)
      black += at(mono.page, mono.width, x, y) == std::make_tuple(0, 0, 0);
  EXPECT_EQ(black, red);
}

// The check classifies rows with the render module's row kernels; every one of the 2^24 colours
// must get the plane getIndexPlane gives it, wherever it lies in a row: rows of 1000 pixels are
// classified in a raster row's 704 columns and then 296 more, and the narrow rows end inside a
// byte of the kernels' bits.
TEST(PreflightTest, RowsAreClassifiedAsPixelByPixel) {
  constexpr int kWidth = 1000;
  std::vector<uint8_t> row(3 * kWidth), planes(kWidth);
  int wrong = 0;
  for (uint32_t first = 0; first < (1u << 24); first += kWidth) {
    const int n = static_cast<int>(std::min<uint32_t>(kWidth, (1u << 24) - first));
    for (int x = 0; x < n; ++x) {
      const uint32_t c = first + x;
      row[3 * x] = uint8_t(c >> 16), row[3 * x + 1] = uint8_t(c >> 8), row[3 * x + 2] = uint8_t(c);
    }
    EXPECT_TRUE(kelvra::job::ClassifyPixels(row.data(), n, planes.data()));
    for (int x = 0; x < n && wrong < 10; ++x) {
      const int expected = getIndexPlane(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
      if (planes[x] != expected) {
        ++wrong;
        ADD_FAILURE() << "colour " << (first + x) << " at column " << x << ": plane "
                      << int(planes[x]) << ", getIndexPlane " << expected;
      }
    }
  }
  // Colours on the classification's boundaries (lightness 63/64 and 193/194, greys split at
  // 126/127, hue 29/30 and 279/280, saturation just under and at the threshold) in rows of 1, 7
  // and 9 pixels: nothing past a row's end is written.
  const std::vector<Colour> edges = {{63, 63, 63},    {64, 64, 64},    {126, 126, 126},
                                     {127, 127, 127}, {193, 193, 193}, {194, 194, 194},
                                     {255, 130, 0},   {255, 127, 0},   {170, 0, 255},
                                     {169, 0, 255},   {128, 64, 64},   {160, 96, 96}};
  for (int width : {1, 7, 9}) {
    for (size_t start = 0; start < edges.size(); ++start) {
      std::vector<uint8_t> pixels, out(width + 1, 0xAB);
      for (int x = 0; x < width; ++x) {
        const Colour& c = edges[(start + x) % edges.size()];
        pixels.insert(pixels.end(), {c.r, c.g, c.b});
      }
      kelvra::job::ClassifyPixels(pixels.data(), width, out.data());
      for (int x = 0; x < width; ++x) {
        EXPECT_EQ(out[x], getIndexPlane(pixels[3 * x], pixels[3 * x + 1], pixels[3 * x + 2]))
            << "width " << width << " column " << x;
      }
      EXPECT_EQ(out[width], 0xAB) << "width " << width;
    }
  }
  // Pure white rows say so; one pixel a step off white, past the first 704 columns, is not.
  std::vector<uint8_t> white(3 * 800, 0xFF), planes800(800, 0);
  EXPECT_FALSE(kelvra::job::ClassifyPixels(white.data(), 800, planes800.data()));
  EXPECT_EQ(planes800, std::vector<uint8_t>(800, PLANE_WHITE));
  white[3 * 799 + 2] = 0xFE;
  EXPECT_TRUE(kelvra::job::ClassifyPixels(white.data(), 800, planes800.data()));
}

// Preflight draws and checks a page a band of rows at a time; the findings must be those of the
// whole canvas composed at once, for texts, pictures and rectangles that cross the bands' edges
// (every 64 rows) or lie partly off the canvas, in colour and in monochrome.
TEST(PreflightTest, ABandedCheckFindsWhatTheWholeCanvasShows) {
  const Geometry g = Plate80x150();
  auto picture = std::make_shared<kelvra::engine::Image>();
  picture->width = 90;
  picture->height = 130;
  picture->stride = 272;
  picture->pixels.resize(size_t(picture->stride) * picture->height);
  for (int y = 0; y < picture->height; ++y)
    for (int x = 0; x < picture->width; ++x) {
      uint8_t* p = picture->pixels.data() + y * picture->stride + 3 * x;
      p[0] = uint8_t(x * 3), p[1] = uint8_t(y * 2), p[2] = uint8_t(255 - x - y);
    }
  auto text = [](const char* words, LONG height, kelvra::engine::Rgb colour, POINTL origin) {
    kelvra::engine::TextOp op;
    op.text = words;
    op.height = height;
    op.color = colour;
    op.origin = origin;
    return op;
  };
  kelvra::engine::ImageOp inside, pastTop, pastRight;
  inside.image = pastTop.image = pastRight.image = picture;
  inside.at = POINTL{30, 100};
  pastTop.at = POINTL{400, -60};
  pastRight.at = POINTL{900, 1700};
  kelvra::engine::RectOp rect;
  rect.rect = RECTL{600, 60, 800, 200};
  rect.color = kelvra::engine::Rgb{200, 200, 90};
  const kelvra::engine::Page page{{inside, pastTop, pastRight, rect,
                                   text("Bands", 100, {40, 40, 200}, POINTL{20, 160}),
                                   text("pale", 50, {200, 200, 200}, POINTL{300, 130}),
                                   text("off", 80, {0, 0, 0}, POINTL{700, 1790})}};
  std::vector<PageItem> items = {{"the picture a.png", {30, 100, 120, 230}},
                                 {"the picture b.png", {400, -60, 490, 70}},
                                 {"the picture c.png", {900, 1700, 990, 1830}}};
  for (const auto& op : page.ops) {
    if (const auto* t = std::get_if<kelvra::engine::TextOp>(&op)) {
      items.push_back(kelvra::job::TextItem(*t));
    }
  }
  for (const CheckSettings settings : {CheckSettings{true, 0}, CheckSettings{false, 0}}) {
    Canvas canvas;
    std::string error;
    ASSERT_TRUE(kelvra::job::ComposeCanvas(page, g, settings, &canvas, &error)) << error;
    const std::string whole = Messages(kelvra::job::CheckPage(1, canvas, items, g, settings));
    const std::string banded =
        Messages(kelvra::job::Preflight({{page, items, 0, ""}}, g, settings));
    EXPECT_EQ(banded, whole) << "colour " << settings.color;
    // Every kind of finding the page has shows, so the comparison covers them.
    for (const char* kind : {"lies partly outside", "beyond the 704-dot print head",
                             settings.color ? "print in another ink" : "prints as solid black"}) {
      EXPECT_NE(whole.find(kind), std::string::npos) << kind << "\n" << whole;
    }
  }
}

// The pixel marks on every instruction set this processor runs give what the one-by-one marks
// give, and those take the look of a colour as the nearest of the five inks and white by squared
// distance (the first among equals), worked out here the plain way.
TEST(PreflightTest, PixelMarksAgreeOnEveryInstructionSet) {
  auto nearest = [](int r, int g, int b) {
    static constexpr int kInks[6][3] = {{0, 0, 0},   {255, 0, 0},   {0, 255, 0},
                                        {0, 0, 255}, {255, 255, 0}, {255, 255, 255}};
    int best = 0, bestDistance = 1 << 30;
    for (int i = 0; i < 6; ++i) {
      const int dr = r - kInks[i][0], dg = g - kInks[i][1], db = b - kInks[i][2];
      if (dr * dr + dg * dg + db * db < bestDistance) {
        bestDistance = dr * dr + dg * dg + db * db;
        best = i;
      }
    }
    return best;
  };
  // Every colour on a grid of 6 steps (equal channels tie two inks: the first wins) under its own
  // plane, some with text ink, and colours at the visibility and grey boundaries.
  std::vector<uint8_t> rgb, planes, text;
  for (int r = 0; r < 256; r += 6)
    for (int g = 0; g < 256; g += 6)
      for (int b = 0; b < 256; b += 6) {
        for (int c : {r, g, b}) rgb.push_back(uint8_t(c));
        planes.push_back(uint8_t(getIndexPlane(r, g, b)));
        text.push_back(uint8_t((r + g + b) % 7 == 0 ? (r + b) % 6 : PLANE_WHITE));
      }
  for (const Colour& c : std::vector<Colour>{{127, 127, 127},
                                             {128, 128, 128},
                                             {128, 127, 0},
                                             {127, 128, 128},
                                             {223, 255, 255},
                                             {224, 224, 224}}) {
    rgb.insert(rgb.end(), {c.r, c.g, c.b});
    planes.push_back(uint8_t(getIndexPlane(c.r, c.g, c.b)));
    text.push_back(PLANE_WHITE);
  }
  const LONG n = static_cast<LONG>(planes.size());
  for (bool colour : {true, false}) {
    std::vector<uint8_t> looks(n), marks(n);
    kelvra::job::MarkPixelsOneByOne(rgb.data(), planes.data(), text.data(), n, colour, looks.data(),
                                    marks.data());
    for (LONG i = 0; i < n; ++i) {
      ASSERT_EQ(looks[i], nearest(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2])) << "pixel " << i;
    }
    const RowKernels* kernels[8];
    const int count = AvailableRowKernels(kernels, 8);
    ASSERT_GT(count, 0);
    for (int k = 0; k < count; ++k) {
      // Runs of every length up to a few vectors, so each version's last pixels are checked too.
      for (LONG length : {n, LONG{1}, LONG{15}, LONG{33}, LONG{65}}) {
        std::vector<uint8_t> vectorLooks(length + 1, 0xAB), vectorMarks(length + 1, 0xAB);
        ASSERT_TRUE(kelvra::job::MarkPixelsFor(
            kernels[k]->target, rgb.data() + 3 * (n - length), planes.data() + (n - length),
            text.data() + (n - length), length, colour, vectorLooks.data(), vectorMarks.data()))
            << kernels[k]->name;
        for (LONG i = 0; i < length; ++i) {
          ASSERT_EQ(vectorLooks[i], looks[n - length + i]) << kernels[k]->name << " " << i;
          ASSERT_EQ(vectorMarks[i], marks[n - length + i]) << kernels[k]->name << " " << i;
        }
        EXPECT_EQ(vectorMarks[length], 0xAB) << kernels[k]->name;
      }
    }
  }
}

}  // namespace
