// Tests of the portrait page rasteriser and the plane pipeline: the raster row's layout, the
// planes a page sends and their bands, halftoning of monochrome pages, and every failure exit.
//
// Pages are drawn by hand into engine bitmaps; what the printer receives is read back with the
// byte-stream decoder. Expected dots are worked out from the row layout by hand or by a second,
// straightforward row builder written below from the layout's table.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <map>
#include <random>
#include <tuple>

#include "pages_fixture.h"
#include "platform/engine/host.h"
#include "render/classify.h"
#include "render/halftone.h"
#include "render/portrait.h"
#include "render/raster_row.h"
#include "settings/devmode_record.h"

namespace {

using namespace kelvra::test::pages;
using kelvra::decoder::Framing;
using kelvra::decoder::Job;
using kelvra::decoder::Plane;

// ---- putBitPix2 and the raster row ---------------------------------------------------------

TEST(PutBitPix2Test, SetsAndClearsOneBitFromTheTop) {
  for (LONG x : {0, 3, 7, 8, 13, 471}) {
    const BYTE bit = static_cast<BYTE>(0x80 >> (x % 8));
    BYTE b = 0;
    putBitPix2(x, &b, 1);
    EXPECT_EQ(b, bit) << x;
    b = 0xFF;
    putBitPix2(x, &b, 0);
    EXPECT_EQ(b, static_cast<BYTE>(~bit)) << x;
    b = 0x00;
    putBitPix2(x, &b, 2);  // only the lowest bit of the value counts
    EXPECT_EQ(b, 0) << x;
  }
}

TEST(RasterLayoutTest, CentresNarrowPagesAndCutsAtTheHead) {
  struct Case {
    LONG width, bytes, left, columns;
  };
  const Case cases[] = {
      {472, 59, 14, 472}, {704, 88, 0, 704},  {705, 88, 0, 704}, {1776, 88, 0, 704},
      {474, 60, 14, 474}, {470, 59, 14, 470}, {8, 1, 43, 8},     {1, 1, 43, 1},
  };
  for (const Case& c : cases) {
    const RasterLayout layout = MakeRasterLayout(c.width, false);
    EXPECT_EQ(layout.bytes, c.bytes) << c.width;
    EXPECT_EQ(layout.left, c.left) << c.width;
    EXPECT_EQ(layout.columns, c.columns) << c.width;
  }
}

// One black pixel in an otherwise white row lands on exactly one bit, worked out by hand.
TEST(RasterRowTest, PlacesEachColumnWhereTheLayoutSays) {
  struct Case {
    LONG width;
    bool mirror;
    LONG x;
    int byte;
    BYTE mask;
  };
  const Case cases[] = {
      {472, false, 0, 72, 0x80}, {472, false, 471, 14, 0x01}, {472, false, 8, 71, 0x80},
      {472, false, 9, 71, 0x40}, {472, true, 0, 14, 0x01},    {472, true, 471, 72, 0x80},
      {472, true, 9, 15, 0x02},  {704, false, 0, 87, 0x80},   {704, false, 703, 0, 0x01},
      {704, true, 0, 0, 0x01},   {704, true, 703, 87, 0x80},  {705, false, 703, 0, 0x01},
  };
  for (const Case& c : cases) {
    std::vector<BYTE> pixels(3 * c.width, 0xFF);
    pixels[3 * c.x] = pixels[3 * c.x + 1] = pixels[3 * c.x + 2] = 0;
    const PlaneRows rule{DotRule::kAnyInk, PLANE_BLACK, {}, nullptr};
    BYTE row[88];
    memset(row, 0xAA, sizeof(row));
    BuildRasterRow(MakeRasterLayout(c.width, c.mirror), rule, pixels.data(), nullptr, 0, row);
    for (int i = 0; i < 88; ++i) {
      EXPECT_EQ(row[i], i == c.byte ? c.mask : 0)
          << "width " << c.width << " mirror " << c.mirror << " x " << c.x << " byte " << i;
    }
  }
}

TEST(RasterRowTest, NeverPlacesAColumnBeyondTheHead) {
  // A black row 705 pixels wide fills all 704 dots and nothing more.
  std::vector<BYTE> pixels(3 * 705, 0);
  const PlaneRows rule{DotRule::kAnyInk, PLANE_BLACK, {}, nullptr};
  BYTE row[88];
  BuildRasterRow(MakeRasterLayout(705, false), rule, pixels.data(), nullptr, 0, row);
  for (int i = 0; i < 88; ++i) EXPECT_EQ(row[i], 0xFF) << i;
}

// The second row builder: the layout table applied pixel by pixel, nothing shared with the
// module's builder but the per-pixel decisions of the classification and halftoning (tested on
// their own).
std::array<BYTE, 88> OracleRow(LONG width, bool mirror, DotRule kind, int plane, DWORD dither,
                               const BYTE* pageRow, const BYTE* textRow, LONG y, int32_t* errors) {
  std::array<BYTE, 88> row{};
  const LONG b = std::min<LONG>((width + 7) / 8, 88);
  const LONG l = (88 - b) / 2;
  const LONG columns = std::min<LONG>(width, 8 * b);
  const Halftone method = chooseHalftone(dither);
  for (LONG x = 0; x < columns; ++x) {
    const BYTE* p = pageRow + 3 * x;
    bool dot = false;
    if (kind == DotRule::kPlane) {
      dot = getIndexPlane(p[0], p[1], p[2]) == plane ||
            (textRow != nullptr &&
             getIndexPlane(textRow[3 * x], textRow[3 * x + 1], textRow[3 * x + 2]) == plane);
    } else if (kind == DotRule::kAnyInk) {
      dot = getIndexPlane(p[0], p[1], p[2]) != 5;
    } else if (method.kind == HalftoneKind::kErrorDiffusion) {
      dot = errdifConv(p[0], p[1], p[2], x, y, width, errors) == 0;
    } else {
      dot = dithConv(p[0], p[1], p[2], x, y, method.matrix) == 0;
    }
    if (!dot) continue;
    const LONG byte = mirror ? l + x / 8 : l + b - 1 - x / 8;
    const int bit =
        mirror ? 7 - static_cast<int>((width - 1 - x) % 8) : 7 - static_cast<int>(x % 8);
    row[byte] |= static_cast<BYTE>(1 << bit);
  }
  return row;
}

TEST(RasterRowTest, MatchesTheStraightforwardBuilderOnRandomImages) {
  std::mt19937 random(7);
  // A few colours of each class, and random ones.
  const BYTE palette[][3] = {{255, 255, 255}, {0, 0, 0},     {255, 0, 0},     {0, 255, 0},
                             {0, 0, 255},     {255, 255, 0}, {100, 100, 100}, {150, 150, 150}};
  struct Case {
    DotRule kind;
    int plane;
    DWORD dither;
  };
  const Case cases[] = {{DotRule::kPlane, 0, 0},    {DotRule::kPlane, 1, 0},
                        {DotRule::kPlane, 4, 0},    {DotRule::kAnyInk, 0, 0},
                        {DotRule::kHalftone, 0, 1}, {DotRule::kHalftone, 0, 2},
                        {DotRule::kHalftone, 0, 3}, {DotRule::kHalftone, 0, 4}};
  for (LONG width : {472, 704, 705, 474, 16}) {
    const LONG height = 6;
    std::vector<BYTE> page(3 * width * height), text(3 * width * height);
    for (size_t i = 0; i < page.size(); i += 3) {
      for (std::vector<BYTE>* image : {&page, &text}) {
        const unsigned pick = random() % 10;
        for (int k = 0; k < 3; ++k) {
          (*image)[i + k] = pick < 8 ? palette[pick][k] : static_cast<BYTE>(random());
        }
      }
    }
    for (bool mirror : {false, true}) {
      for (const Case& c : cases) {
        std::vector<int32_t> errors((height + 1) * width + 1), oracleErrors(errors.size());
        PlaneRows rule{c.kind, c.plane, chooseHalftone(c.dither), errors.data()};
        for (LONG y = 0; y < height; ++y) {
          const BYTE* pageRow = page.data() + 3 * width * y;
          const BYTE* textRow = text.data() + 3 * width * y;
          BYTE row[88];
          BuildRasterRow(MakeRasterLayout(width, mirror), rule, pageRow, textRow, y, row);
          const auto expected = OracleRow(width, mirror, c.kind, c.plane, c.dither, pageRow,
                                          textRow, y, oracleErrors.data());
          ASSERT_EQ(0, memcmp(row, expected.data(), 88))
              << "width " << width << " mirror " << mirror << " rule " << static_cast<int>(c.kind)
              << " plane " << c.plane << " dither " << c.dither << " row " << y;
        }
        EXPECT_EQ(errors, oracleErrors);
      }
    }
  }
}

// ---- Whole pages -----------------------------------------------------------------------------

class PortraitTest : public PageTest {
 protected:
  // A colour or monochrome instance, a job, and a white page of the given size.
  void Start(bool color, LONG width = 472, LONG height = 104) {
    Enable(color);
    MakePage(width, height, color);
    StartJob();
    ASSERT_TRUE(DrvStartDoc(page_.locked, nullptr, 1));
  }
  BOOL SendPage() { return PortraitColorPage(page_.locked); }

  // Every set dot of the plane, as (row of the plate, dot) pairs.
  static std::vector<std::pair<int, int>> Dots(const Plane& plane) {
    std::vector<std::pair<int, int>> dots;
    for (int i = 0; i < plane.header.rows; ++i)
      for (int d = 0; d < 704; ++d)
        if (plane.dot(i, d)) dots.emplace_back(plane.header.top + i, d);
    return dots;
  }
};

TEST_F(PortraitTest, AllWhitePageSendsNothingAndDoesNotFrameTheNext) {
  Start(true);
  ASSERT_TRUE(SendPage());
  EXPECT_EQ(pdev_->pagesSent, 0u);
  EXPECT_EQ(pdev_->dataSent, 0u);
  EXPECT_EQ(KvEngBytesWritten(), 0u);

  page_.set(5, 20, kBlack);
  ASSERT_TRUE(SendPage());
  std::vector<uint8_t> raw;
  const Job job = EndAndDecode(&raw);
  ASSERT_EQ(job.pages.size(), 1u);
  ASSERT_EQ(job.pages[0].planes.size(), 1u);
  // The job opens with the header itself: no framing command before the first plane.
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(raw[0], 0x1B);
  EXPECT_EQ(raw[1], 'g');
  EXPECT_EQ(job.pages[0].planes[0].framing, Framing::kNone);
}

TEST_F(PortraitTest, BlackTextAndRedLogoThenANextPage) {
  Start(true);
  // Black text in the text layer (rows 10-17), a red logo on the page (rows 30-39).
  text_.fill(20, 10, 60, 18, kBlack);
  page_.fill(100, 30, 140, 40, kRed);
  ASSERT_TRUE(SendPage());
  EXPECT_EQ(pdev_->pagesSent, 1u);
  EXPECT_EQ(pdev_->dataSent, 1u);
  // The page and the layer are white again for the next page.
  EXPECT_TRUE(page_.allWhite());
  EXPECT_TRUE(text_.allWhite());

  page_.set(0, 0, kGreen);
  ASSERT_TRUE(SendPage());
  EXPECT_EQ(pdev_->pagesSent, 2u);

  std::vector<uint8_t> raw;
  const Job job = EndAndDecode(&raw);
  ASSERT_EQ(job.pages.size(), 2u);
  const auto& first = job.pages[0].planes;
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].header.plane, 'k');
  EXPECT_EQ(first[1].header.plane, 'r');
  EXPECT_EQ(first[1].framing, Framing::kSamePage);
  EXPECT_EQ(raw[first[1].offset], 0x1B);
  EXPECT_EQ(raw[first[1].offset + 1], 'c');
  // Bands: rows 10-17 give bottom (103 - 17) rounded down to 80; rows 30-39 give 64.
  EXPECT_EQ(first[0].header.top, 10);
  EXPECT_EQ(first[0].header.rows, 104 - 10 - 80);
  EXPECT_EQ(first[1].header.top, 30);
  EXPECT_EQ(first[1].header.rows, 104 - 30 - 64);
  EXPECT_EQ(first[0].inkDots(), 40 * 8);
  EXPECT_EQ(first[1].inkDots(), 40 * 10);
  EXPECT_TRUE(first[0].dot(0, UnmirroredDot(472, 20)));
  EXPECT_TRUE(first[1].dot(0, UnmirroredDot(472, 139)));
  EXPECT_FALSE(first[1].dot(0, UnmirroredDot(472, 140)));

  const auto& second = job.pages[1].planes;
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].header.plane, 'g');
  EXPECT_EQ(second[0].framing, Framing::kNextPage);
  EXPECT_EQ(raw[second[0].offset + 1], 'C');
  EXPECT_TRUE(job.ended);
  EXPECT_EQ(raw.size(), job.endOffset + 2);
}

TEST_F(PortraitTest, RedOnlyInTextUsesTheTextBand) {
  Start(true);
  page_.fill(0, 5, 8, 10, kBlack);
  text_.fill(200, 40, 210, 46, kRed);
  ASSERT_TRUE(SendPage());
  const Job job = EndAndDecode();
  ASSERT_EQ(job.pages.size(), 1u);
  ASSERT_EQ(job.pages[0].planes.size(), 2u);
  const Plane& red = job.pages[0].planes[1];
  EXPECT_EQ(red.header.plane, 'r');
  // Rows 40-45: bottom (103 - 45) = 58 rounded down to 56.
  EXPECT_EQ(red.header.top, 40);
  EXPECT_EQ(red.header.rows, 104 - 40 - 56);
  EXPECT_EQ(red.inkDots(), 10 * 6);
  EXPECT_TRUE(red.dot(0, UnmirroredDot(472, 200)));
  EXPECT_TRUE(red.dot(5, UnmirroredDot(472, 209)));
}

TEST_F(PortraitTest, ColourPlanesComeInPlaneOrderWithTheirOwnDots) {
  Start(true);
  // Drawn in reverse order; the text layer's dots join the page's in the same plane.
  page_.set(4, 50, kYellow);
  page_.set(3, 40, kBlue);
  text_.set(2, 30, kGreen);
  page_.set(1, 20, kRed);
  text_.set(0, 10, kBlack);
  page_.set(7, 10, kBlack);
  ASSERT_TRUE(SendPage());
  const Job job = EndAndDecode();
  ASSERT_EQ(job.pages.size(), 1u);
  const auto& planes = job.pages[0].planes;
  ASSERT_EQ(planes.size(), 5u);
  const char letters[] = "krgby";
  const int rows[] = {10, 20, 30, 40, 50};
  for (int p = 0; p < 5; ++p) {
    EXPECT_EQ(planes[p].header.plane, letters[p]);
    EXPECT_EQ(planes[p].header.top, rows[p]);
    std::vector<std::pair<int, int>> expected{{rows[p], UnmirroredDot(472, p)}};
    if (p == 0) expected.emplace_back(10, UnmirroredDot(472, 7));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Dots(planes[p]), expected) << letters[p];
  }
}

TEST_F(PortraitTest, MirroredPageReversesTheImageArea) {
  Start(false);
  pdev_->mirror = 1;
  page_.set(0, 3, kBlack);
  page_.set(471, 3, kBlack);
  page_.set(9, 4, kBlack);
  ASSERT_TRUE(SendPage());
  const Job job = EndAndDecode();
  ASSERT_EQ(job.pages.size(), 1u);
  // Hand-worked: column 0 is bit 0 of byte 14 (dot 591), column 471 bit 7 of byte 72 (dot 120),
  // column 9 bit 1 of byte 15 (dot 582).
  const std::vector<std::pair<int, int>> expected{{3, 120}, {3, 591}, {4, 582}};
  EXPECT_EQ(Dots(job.pages[0].planes[0]), expected);
  EXPECT_EQ(MirroredDot(472, 0), 591);
}

TEST_F(PortraitTest, FullWidthPageFillsTheHead) {
  Start(false, 704, 16);
  pdev_->mirror = 1;
  page_.set(703, 0, kBlack);
  page_.set(0, 1, kBlack);
  ASSERT_TRUE(SendPage());
  const Job job = EndAndDecode();
  const Plane& plane = job.pages[0].planes[0];
  // Mirrored, column 703 is bit 7 of byte 87 (dot 0) and column 0 bit 0 of byte 0 (dot 703).
  const std::vector<std::pair<int, int>> expected{{0, 0}, {1, 703}};
  EXPECT_EQ(Dots(plane), expected);
}

TEST_F(PortraitTest, LoneRowKeepsItsRowAndCountsAsSent) {
  // The only ink on row 56 of 104: the band must still include row 56.
  Start(false, 472, 104);
  page_.set(10, 56, kBlack);
  ASSERT_TRUE(SendPage());
  EXPECT_EQ(pdev_->pagesSent, 1u);
  // And the last row of the page is scanned and sent too.
  page_.set(11, 103, kBlack);
  ASSERT_TRUE(SendPage());
  const Job job = EndAndDecode();
  ASSERT_EQ(job.pages.size(), 2u);
  const Plane& lone = job.pages[0].planes[0];
  // (103 - 56) = 47 rounded down to 40 rows left out: rows 56-63.
  EXPECT_EQ(lone.header.top, 56);
  EXPECT_EQ(lone.header.rows, 8);
  EXPECT_EQ(lone.header.plateLength(), 1771);
  EXPECT_EQ(Dots(lone), (std::vector<std::pair<int, int>>{{56, UnmirroredDot(472, 10)}}));
  const Plane& last = job.pages[1].planes[0];
  EXPECT_EQ(last.header.top, 103);
  EXPECT_EQ(last.header.rows, 1);
  EXPECT_EQ(Dots(last), (std::vector<std::pair<int, int>>{{103, UnmirroredDot(472, 11)}}));
}

// dith1 worked out from the 4 × 4 Bayer matrix, cells two columns wide.
int Dith1(int x, int y) {
  static const int b4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  return 16 * b4[y % 4][(x / 2) % 4] + 1;
}

TEST_F(PortraitTest, MonochromeGreysAreClassifiedUntilColourAppears) {
  Start(false, 472, 40);
  pdev_->printerProps->dither = 1;
  const Rgb dark{100, 100, 100};   // lightness 100: black when classified, Y = 100
  const Rgb light{150, 150, 150};  // lightness 150: white when classified
  auto draw = [&] {
    page_.fill(0, 0, 32, 8, kBlack);
    page_.fill(32, 0, 64, 8, dark);
    page_.fill(64, 0, 96, 8, light);
  };
  draw();
  ASSERT_TRUE(SendPage());
  EXPECT_EQ(KvEngAllocCalls(kDtid), 0u);  // not halftoned: no error buffer

  draw();
  page_.set(200, 3, kRed);
  ASSERT_TRUE(SendPage());
  EXPECT_EQ(KvEngAllocCalls(kDtid), 1u);
  EXPECT_EQ(KvEngLiveBlocks(kDtid), 0u);

  const Job job = EndAndDecode();
  ASSERT_EQ(job.pages.size(), 2u);
  const Plane& classified = job.pages[0].planes[0];
  const Plane& halftoned = job.pages[1].planes[0];
  ASSERT_EQ(classified.header.top, 0);
  ASSERT_EQ(halftoned.header.top, 0);
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 472; ++x) {
      const int d = UnmirroredDot(472, x);
      EXPECT_EQ(classified.dot(y, d), x < 64) << x << "," << y;
      // Halftoned: black stays solid, white stays blank, the greys follow dith1; the red pixel
      // (Y = 76) too.
      bool dot = false;
      if (x < 32)
        dot = true;
      else if (x < 64)
        dot = 100 < Dith1(x, y);
      else if (x < 96)
        dot = 150 < Dith1(x, y);
      else if (x == 200 && y == 3)
        dot = 76 < Dith1(x, y);
      EXPECT_EQ(halftoned.dot(y, d), dot) << x << "," << y;
    }
  }
}

TEST_F(PortraitTest, ErrorDiffusionVisitsTheSentRowsInReadingOrder) {
  Start(false, 16, 24);
  pdev_->printerProps->dither = 4;
  // Rows 0-3 white (not sent), then grey rows 4-9 and one red pixel.
  page_.fill(0, 4, 16, 10, Rgb{100, 100, 100});
  page_.set(5, 6, kRed);
  ASSERT_TRUE(SendPage());
  const Job job = EndAndDecode();
  const Plane& plane = job.pages[0].planes[0];
  EXPECT_EQ(plane.header.top, 4);
  // A second, hand-written diffusion over the same rows starting from a zero buffer.
  std::vector<int32_t> errors(25 * 16 + 1, 0);
  for (int y = 4; y < 4 + plane.header.rows; ++y) {
    for (int x = 0; x < 16; ++x) {
      int lum = (y >= 4 && y < 10) ? (x == 5 && y == 6 ? 76 : 100) : 255;
      const int i = y * 16 + x;
      const int v = lum + errors[i] / 8;
      const int result = v >= 128 ? 255 : 0;
      errors[i + 1] += 3 * (v - result);
      errors[i + 16] += 3 * (v - result);
      errors[i + 17] += 2 * (v - result);
      EXPECT_EQ(plane.dot(y - 4, UnmirroredDot(16, x)), result == 0) << x << "," << y;
    }
  }
}

TEST_F(PortraitTest, DitherNoneNeverHalftones) {
  Start(false, 472, 16);
  page_.set(3, 2, kRed);
  page_.set(4, 2, Rgb{150, 150, 150});
  ASSERT_TRUE(SendPage());
  EXPECT_EQ(KvEngAllocCalls(kDtid), 0u);
  const Job job = EndAndDecode();
  EXPECT_EQ(Dots(job.pages[0].planes[0]),
            (std::vector<std::pair<int, int>>{{2, UnmirroredDot(472, 3)}}));
}

// ---- Failure exits ---------------------------------------------------------------------------

TEST_F(PortraitTest, RefusesASurfaceThatIsNotA24BitPage) {
  Start(true);
  page_.set(1, 1, kBlack);
  SURFOBJ wrong = *page_.locked;
  wrong.iBitmapFormat = BMF_8BPP;
  EXPECT_FALSE(PortraitColorPage(&wrong));
  EXPECT_TRUE(errorFlag());
  SURFOBJ strided = *page_.locked;
  strided.lDelta += 3;
  EXPECT_FALSE(PortraitColorPage(&strided));
  EXPECT_EQ(KvEngBytesWritten(), 0u);
  EXPECT_EQ(KvEngLiveLocks(), locks0_ + 2);  // the test's own two locks only
  AbortJob();
}

TEST_F(PortraitTest, PageWithoutPixelMemoryWipesTheTextLayer) {
  Start(true);
  text_.set(1, 1, kRed);
  SURFOBJ bare = *page_.locked;
  bare.pvBits = nullptr;
  bare.pvScan0 = nullptr;
  EXPECT_TRUE(PortraitColorPage(&bare));
  EXPECT_FALSE(errorFlag());
  EXPECT_EQ(KvEngBytesWritten(), 0u);
  EXPECT_TRUE(text_.allWhite());
  EXPECT_EQ(pdev_->pagesSent, 0u);
  EXPECT_EQ(KvEngLiveLocks(), locks0_ + 2);
  EXPECT_TRUE(EndJob().empty());
}

TEST_F(PortraitTest, RefusedErrorBufferFailsThePageUntouched) {
  Start(false);
  pdev_->printerProps->dither = 2;
  page_.set(1, 1, kRed);
  KvEngFailAlloc(1, kDtid);
  EXPECT_FALSE(SendPage());
  EXPECT_TRUE(errorFlag());
  EXPECT_EQ(KvEngBytesWritten(), 0u);
  EXPECT_EQ(page_.get(1, 1), kRed);  // neither wiped
  EXPECT_EQ(pdev_->pagesSent, 0u);   // nor counted
  EXPECT_EQ(KvEngLiveBlocks(kDtid), 0u);
  AbortJob();
}

// The page's working block (the plane map) comes from the instance's pool; refused, the page
// fails as a refused error buffer makes it fail, and the text layer is unlocked again.
TEST_F(PortraitTest, RefusedWorkingBlockFailsThePageUntouched) {
  Start(true);
  page_.set(1, 1, kBlack);
  text_.set(2, 2, kRed);
  const ULONG locks = KvEngLiveLocks();
  const ULONG poolBlocks = KvEngLiveBlocks(kDpsh);
  KvEngFailAlloc(1, kDpsh);
  EXPECT_FALSE(SendPage());
  EXPECT_TRUE(errorFlag());
  EXPECT_EQ(KvEngBytesWritten(), 0u);
  EXPECT_EQ(page_.get(1, 1), kBlack);
  EXPECT_EQ(text_.get(2, 2), kRed);
  EXPECT_EQ(pdev_->pagesSent, 0u);
  EXPECT_EQ(KvEngLiveLocks(), locks);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), poolBlocks);
  AbortJob();
}

TEST_F(PortraitTest, FailedOrShortRowWriteFailsThePage) {
  // The header is 26 bytes; the limit falls on a row boundary (the next row write fails) or
  // inside a row (that row comes up short).
  for (DWORD limit : {26u + 2 * 88u, 26u + 2 * 88u + 40u}) {
    SCOPED_TRACE(limit);
    Start(true);
    page_.fill(0, 0, 8, 30, kBlack);
    text_.set(5, 5, kBlue);
    const ULONG locks = KvEngLiveLocks();
    KvEngLimitWriteBytes(limit);
    EXPECT_FALSE(SendPage());
    EXPECT_TRUE(errorFlag());
    EXPECT_EQ(KvEngBytesWritten(), limit);
    EXPECT_EQ(KvEngLiveLocks(), locks);  // the text layer is unlocked again
    EXPECT_EQ(page_.get(0, 0), kBlack);
    EXPECT_EQ(pdev_->pagesSent, 0u);
    EXPECT_EQ(pdev_->dataSent, 0u);
    KvEngResetFaults();
    // Nothing more is written for this instance: the next page fails at its first row.
    EXPECT_FALSE(DrvStartPage(page_.locked));
    AbortJob();
    ReleasePage();
    DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev_));
    pdev_ = nullptr;
    KvEngDeleteDevice(hdev_);
    hdev_ = nullptr;
  }
}

TEST_F(PortraitTest, FailedRowWriteOfAHalftonedPageFreesTheErrorBuffer) {
  Start(false);
  pdev_->printerProps->dither = 4;
  page_.fill(0, 0, 8, 20, kRed);
  KvEngLimitWriteBytes(26 + 88);
  EXPECT_FALSE(SendPage());
  EXPECT_TRUE(errorFlag());
  EXPECT_EQ(KvEngAllocCalls(kDtid), 1u);
  EXPECT_EQ(KvEngLiveBlocks(kDtid), 0u);
  AbortJob();
}

TEST_F(PortraitTest, FailedCommandWriteEndsThePageBeforeItsRows) {
  // The framing command before the second plane fails: the error flag stops its header, and
  // its rows, which would reach the printer without a header, are not sent.
  Start(true);
  page_.set(0, 0, kBlack);
  page_.set(0, 1, kRed);
  KvEngLimitWriteBytes(26 + 8 * 88);  // the black plane: header and rows 0-7 (bottom 96)
  EXPECT_FALSE(SendPage());
  EXPECT_TRUE(errorFlag());
  EXPECT_EQ(KvEngBytesWritten(), 26u + 8 * 88u);
  EXPECT_EQ(page_.get(0, 1), kRed);
  EXPECT_EQ(pdev_->pagesSent, 0u);
  AbortJob();
}

TEST_F(PortraitTest, FailedHeaderWriteSendsNoRows) {
  Start(false);
  page_.fill(0, 0, 8, 8, kBlack);
  KvEngFailWrite(1);  // the header's first two bytes
  const ULONG calls = KvEngWriteCalls();
  EXPECT_FALSE(SendPage());
  EXPECT_TRUE(errorFlag());
  EXPECT_EQ(KvEngBytesWritten(), 0u);
  EXPECT_EQ(KvEngWriteCalls() - calls, 1u);  // nothing more was tried
  AbortJob();
}

}  // namespace

// ---- Whole jobs through the print host -------------------------------------------------------

namespace {

using kelvra::engine::Page;
using kelvra::engine::RectOp;
using kelvra::engine::Step;
using kelvra::engine::TextOp;
using kelvra::test::pages::kDpsh;
using kelvra::test::pages::kDtid;

// A document's device mode with the plate printer's settings marked as the document's own.
std::vector<uint8_t> JobDevmode(bool color, DWORD dither = 0, bool mirror = false,
                                bool landscape = false) {
  namespace dm = kelvra::test::dm;
  namespace item = kelvra::test::item;
  return kelvra::test::DevmodeBuilder::Application(u"Plate(40mmX150mm)")
      .Landscape(landscape)
      .Mark(item::kMonoColor, dm::kMonoColor, color ? 1 : 0)
      .Mark(item::kDither, dm::kDither, dither)
      .Mark(item::kMirror, dm::kMirror, mirror ? 1 : 0)
      .bytes();
}

Page Rect(RECTL r, kelvra::engine::Rgb c) {
  return Page{{RectOp{r, c}}};
}

class HostJobTest : public kelvra::test::pages::PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    std::string error;
    ASSERT_TRUE(driver_.Load(kelvra::test::LibPath("libkelvrarender.so"), &error)) << error;
  }

  kelvra::engine::JobSettings Settings(std::vector<uint8_t> devmode) {
    kelvra::engine::JobSettings s;
    s.printer = u"Plate Printer";
    s.devmode = std::move(devmode);
    s.outputFile = jobPath_;
    return s;
  }

  // Runs the pages as one job; on success decodes what the printer received.
  bool Run(const kelvra::engine::JobSettings& settings, const std::vector<Page>& pages, Job* job,
           std::function<void(kelvra::engine::Job&, Step)> hook = nullptr) {
    kelvra::engine::Job run(driver_);
    kelvra::engine::JobSettings s = settings;
    if (hook) s.beforeStep = [&run, hook](Step step) { hook(run, step); };
    bool ok = run.Start(s);
    for (const Page& page : pages) ok = ok && run.PrintPage(page);
    ok = ok && run.Finish();
    failedStep_ = run.failedStep();
    error_ = run.error();
    if (!ok) return false;
    const std::vector<uint8_t> bytes = kelvra::test::ReadFile(jobPath_);
    raw_ = bytes;
    kelvra::decoder::DecodeError error;
    EXPECT_TRUE(kelvra::decoder::DecodeJob(bytes, job, &error)) << error.what();
    return true;
  }

  // The non-white pixels of a locked surface, by colour.
  static std::map<std::tuple<int, int, int>, int> Inks(const SURFOBJ* so) {
    std::map<std::tuple<int, int, int>, int> inks;
    for (LONG y = 0; y < so->sizlBitmap.cy; ++y) {
      const BYTE* row = static_cast<const BYTE*>(so->pvScan0) + static_cast<size_t>(y) * so->lDelta;
      for (LONG x = 0; x < so->sizlBitmap.cx; ++x) {
        const BYTE* p = row + 3 * x;
        if (p[0] != 255 || p[1] != 255 || p[2] != 255) inks[{p[0], p[1], p[2]}] += 1;
      }
    }
    return inks;
  }

  kelvra::engine::Driver driver_;
  Step failedStep_ = Step::kNone;
  std::string error_;
  std::vector<uint8_t> raw_;
};

TEST_F(HostJobTest, ColourTextAndLogoThenAnEmptyPageThenBlue) {
  const Page first{
      {TextOp{"Kelvra", "", 40, {0, 0, 0}, {20, 60}}, RectOp{{100, 100, 200, 160}, {255, 0, 0}}}};
  std::map<std::tuple<int, int, int>, int> pageInks;
  Job job;
  ASSERT_TRUE(Run(Settings(JobDevmode(true)), {first, Page{}, Rect({0, 0, 8, 8}, {0, 0, 255})},
                  &job,
                  [&](kelvra::engine::Job& run, Step step) {
                    if (step == Step::kSendPage && pageInks.empty()) pageInks = Inks(run.surface());
                  }))
      << error_;
  // The text went to the text layer: the page bitmap holds the red logo only.
  EXPECT_EQ(pageInks, (std::map<std::tuple<int, int, int>, int>{{{255, 0, 0}, 100 * 60}}));

  ASSERT_EQ(job.pages.size(), 2u);
  const auto& planes = job.pages[0].planes;
  ASSERT_EQ(planes.size(), 2u);
  EXPECT_EQ(planes[0].header.plane, 'k');
  EXPECT_EQ(planes[0].framing, Framing::kNone);
  EXPECT_GT(planes[0].inkDots(), 100);
  EXPECT_LE(planes[0].header.top, 60);  // the glyphs stand on the baseline at row 60
  EXPECT_GE(planes[0].header.top, 60 - 40);
  EXPECT_EQ(planes[1].header.plane, 'r');
  EXPECT_EQ(planes[1].framing, Framing::kSamePage);
  // Rows 100-159 of 1776: (1775 - 159) = 1616 rows left out.
  EXPECT_EQ(planes[1].header.top, 100);
  EXPECT_EQ(planes[1].header.rows, 1776 - 100 - 1616);
  EXPECT_EQ(planes[1].inkDots(), 100 * 60);
  EXPECT_TRUE(planes[1].dot(0, kelvra::test::pages::UnmirroredDot(472, 100)));
  EXPECT_TRUE(planes[1].dot(59, kelvra::test::pages::UnmirroredDot(472, 199)));
  const auto& last = job.pages[1].planes;
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].header.plane, 'b');
  EXPECT_EQ(last[0].framing, Framing::kNextPage);
  EXPECT_EQ(last[0].inkDots(), 64);
  EXPECT_TRUE(job.ended);
  EXPECT_EQ(raw_.size(), job.endOffset + 2);
}

TEST_F(HostJobTest, MonochromeRedTextIsDrawnBlackIntoThePage) {
  std::map<std::tuple<int, int, int>, int> pageInks;
  Job job;
  ASSERT_TRUE(Run(Settings(JobDevmode(false, 1)),
                  {Page{{TextOp{"Hi", "", 50, {255, 0, 0}, {10, 80}}}}}, &job,
                  [&](kelvra::engine::Job& run, Step step) {
                    if (step == Step::kSendPage) pageInks = Inks(run.surface());
                  }))
      << error_;
  ASSERT_EQ(pageInks.size(), 1u);
  EXPECT_EQ(pageInks.begin()->first, std::make_tuple(0, 0, 0));
  ASSERT_EQ(job.pages.size(), 1u);
  ASSERT_EQ(job.pages[0].planes.size(), 1u);
  // Black only: not halftoned, one dot per black pixel.
  EXPECT_EQ(job.pages[0].planes[0].inkDots(), pageInks.begin()->second);
}

TEST_F(HostJobTest, WhiteTextInColourIsDrawnIntoThePage) {
  std::map<std::tuple<int, int, int>, int> pageInks;
  Job job;
  const Page page{
      {RectOp{{0, 0, 472, 100}, {0, 0, 0}}, TextOp{"W", "", 60, {255, 255, 255}, {10, 80}}}};
  ASSERT_TRUE(Run(Settings(JobDevmode(true)), {page}, &job,
                  [&](kelvra::engine::Job& run, Step step) {
                    if (step == Step::kSendPage) pageInks = Inks(run.surface());
                  }))
      << error_;
  // The white glyph cut holes into the black band of the page bitmap.
  ASSERT_EQ(pageInks.size(), 1u);
  const int black = pageInks.begin()->second;
  EXPECT_LT(black, 472 * 100);
  EXPECT_EQ(job.pages[0].planes[0].inkDots(), black);
}

TEST_F(HostJobTest, LandscapeTopLeftPixelWithAndWithoutMirroring) {
  // Turned 472 wide (B = 59, L = 14), as a portrait page of the plate: the page's top-left pixel
  // is turned column 471 unmirrored, column 0 mirrored, of turned row 0.
  for (bool mirror : {false, true}) {
    SCOPED_TRACE(mirror);
    Job job;
    ASSERT_TRUE(
        Run(Settings(JobDevmode(false, 0, mirror, true)), {Rect({0, 0, 1, 1}, {0, 0, 0})}, &job))
        << error_;
    ASSERT_EQ(job.pages.size(), 1u);
    const Plane& plane = job.pages[0].planes[0];
    EXPECT_EQ(plane.header.top, 0);
    EXPECT_EQ(plane.header.width, 472);
    EXPECT_EQ(plane.header.plateLength(), 1771);
    EXPECT_EQ(plane.inkDots(), 1);
    EXPECT_TRUE(plane.dot(0, 8 * (88 - 14 - 59) + (mirror ? 0 : 471)));
  }
}

TEST_F(HostJobTest, EmptyDocumentLeavesAnEmptyJob) {
  Job job;
  ASSERT_TRUE(Run(Settings(JobDevmode(true)), {Page{}, Page{}}, &job)) << error_;
  EXPECT_TRUE(kelvra::test::FileExists(jobPath_));
  EXPECT_TRUE(raw_.empty());
  EXPECT_TRUE(job.pages.empty());
}

TEST_F(HostJobTest, EveryFailureLeavesNoBlockAndNoJobFile) {
  struct Case {
    const char* what;
    Step at;
    std::function<void()> arm;
    std::vector<uint8_t> devmode;
    Page page;
  };
  const Page red = Rect({0, 0, 40, 40}, {255, 0, 0});
  const Page text{{TextOp{"Ab", "", 30, {0, 0, 255}, {5, 40}}}};
  const Case cases[] = {
      {"page bitmap refused", Step::kEnableSurface, [] { KvEngFailCreateBitmap(1); },
       JobDevmode(true), red},
      {"error buffer refused", Step::kSendPage, [] { KvEngFailAlloc(1, kDtid); },
       JobDevmode(false, 4), red},
      {"rotation buffer refused", Step::kSendPage, [] { KvEngFailAlloc(1, kDpsh); },
       JobDevmode(true, 0, false, true), red},
      {"landscape error buffer refused", Step::kSendPage, [] { KvEngFailAlloc(1, kDtid); },
       JobDevmode(false, 2, false, true), red},
      {"header write fails", Step::kSendPage, [] { KvEngFailWrite(1); }, JobDevmode(true), red},
      {"row write short", Step::kSendPage, [] { KvEngLimitWriteBytes(26 + 3 * 88 + 5); },
       JobDevmode(true), red},
      {"landscape row write fails", Step::kSendPage, [] { KvEngLimitWriteBytes(26 + 88); },
       JobDevmode(false, 0, true, true), red},
      {"end command fails", Step::kEndDoc, [] { KvEngFailWrite(1); }, JobDevmode(true), text},
      // A text layer that cannot be locked: at the document's start it cannot be wiped, at the
      // page's end its text cannot be read; either way the page would print without its text.
      {"text layer lock refused at the start", Step::kStartDoc, [] { KvEngFailLockSurface(1); },
       JobDevmode(true), text},
      {"text layer lock refused at the page's end", Step::kSendPage,
       [] { KvEngFailLockSurface(1); }, JobDevmode(true), text},
      {"landscape text layer lock refused", Step::kSendPage, [] { KvEngFailLockSurface(1); },
       JobDevmode(true, 0, false, true), text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvEngResetFaults();
    Job job;
    const Step at = c.at;
    EXPECT_FALSE(Run(Settings(c.devmode), {c.page}, &job, [&](kelvra::engine::Job&, Step step) {
      if (step == at) c.arm();
    }));
    EXPECT_EQ(failedStep_, c.at) << error_;
    EXPECT_FALSE(kelvra::test::FileExists(jobPath_));
    EXPECT_FALSE(kelvra::test::FileExists(jobPath_ + ".part"));
    EXPECT_EQ(KvEngLiveBlocks(0), blocks0_);
    EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_);
    EXPECT_EQ(KvEngLiveLocks(), locks0_);
  }
}

TEST_F(HostJobTest, TextLayerThatCannotBeLockedTakesTheTextOntoThePage) {
  std::map<std::tuple<int, int, int>, int> pageInks;
  Job job;
  const Page page{{TextOp{"Ab", "", 30, {0, 0, 255}, {5, 40}}}};
  ASSERT_TRUE(Run(Settings(JobDevmode(true)), {page}, &job,
                  [&](kelvra::engine::Job& run, Step step) {
                    if (step == Step::kTextOut) KvEngFailLockSurface(1);
                    if (step == Step::kSendPage) pageInks = Inks(run.surface());
                  }))
      << error_;
  ASSERT_EQ(pageInks.size(), 1u);
  EXPECT_EQ(pageInks.begin()->first, std::make_tuple(0, 0, 255));
  ASSERT_EQ(job.pages.size(), 1u);
  EXPECT_EQ(job.pages[0].planes[0].header.plane, 'b');
  EXPECT_EQ(job.pages[0].planes[0].inkDots(), pageInks.begin()->second);
}

}  // namespace
