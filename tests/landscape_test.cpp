// Tests of the landscape page: the quarter turn with and without mirroring, turned widths that
// are not a multiple of 8 or wider than the head, the working block from the instance's pool,
// and every failure exit.
//
// Expected turned places and dots are worked out by hand from the turn's mapping, or by a
// straightforward model of the whole page written below (turn, classify, band, place).
#include "render/landscape.h"

#include <gtest/gtest.h>

#include <random>

#include "pages_fixture.h"
#include "render/classify.h"
#include "render/halftone.h"
#include "render/portrait.h"
#include "render/raster_row.h"

namespace {

using namespace kelvra::test::pages;
using kelvra::decoder::Job;
using kelvra::decoder::Plane;

// ---- Pixels and the turn ---------------------------------------------------------------------

TEST(RgbPixelTest, AddressesThreeBytesPerPixelRowByRow) {
  BYTE image[3 * 4 * 2] = {};
  const BYTE pixel[3] = {1, 2, 3};
  putRGBPixel(3, 1, image, 4, pixel);
  // Offset 3 × (1 × 4 + 3) = 21.
  EXPECT_EQ(image[21], 1);
  EXPECT_EQ(image[22], 2);
  EXPECT_EQ(image[23], 3);
  BYTE back[3] = {};
  getRGBPixel(3, 1, image, 4, back);
  EXPECT_EQ(memcmp(back, pixel, 3), 0);
  int set = 0;
  for (BYTE b : image) set += b != 0;
  EXPECT_EQ(set, 3);
}

// A page of 3 × 2 pixels A B C / D E F, each pixel's red the letter.
TEST(TurnPageTest, TurnsAQuarterClockwiseAndMirrorsInTheTurn) {
  const BYTE page[] = {'A', 0, 0, 'B', 0, 0, 'C', 0, 0, 'D', 0, 0, 'E', 0, 0, 'F', 0, 0};
  struct Case {
    bool mirror;
    const char* turned;  // rows of the 2 × 3 turned image, red only
  };
  // Without mirroring the page's left column A D becomes the first turned row D A: the top-left
  // pixel is its last pixel, the bottom-left its first. Mirrored, each turned row is reversed.
  const Case cases[] = {{false, "DAEBFC"}, {true, "ADBECF"}};
  for (const Case& c : cases) {
    BYTE turned[18];
    memset(turned, 0x55, sizeof(turned));
    TurnPage(page, 3, 2, c.mirror, turned);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(turned[3 * i], static_cast<BYTE>(c.turned[i])) << c.mirror << " pixel " << i;
      EXPECT_EQ(turned[3 * i + 1], 0);
    }
  }
}

TEST(TurnPageTest, MatchesTheMappingAcrossTiles) {
  const LONG w = 70, h = 45;
  std::vector<BYTE> page(3 * w * h);
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 7 + i / 3);
  for (bool mirror : {false, true}) {
    std::vector<BYTE> turned(page.size());
    TurnPage(page.data(), w, h, mirror, turned.data());
    for (LONG yt = 0; yt < w; ++yt) {
      for (LONG xt = 0; xt < h; ++xt) {
        const LONG row = mirror ? xt : h - 1 - xt;
        for (int k = 0; k < 3; ++k) {
          ASSERT_EQ(turned[3 * (yt * h + xt) + k], page[3 * (row * w + yt) + k])
              << mirror << " " << xt << "," << yt;
        }
      }
    }
  }
}

// ---- Whole landscape pages -------------------------------------------------------------------

class LandscapeTest : public PageTest {
 protected:
  void Start(bool color, LONG width, LONG height, bool mirror = false) {
    Enable(color, u"Plate(40mmX150mm)", true);
    ASSERT_EQ(pdev_->formInfo.landscape, 1u);
    pdev_->mirror = mirror ? 1 : 0;
    MakePage(width, height, color);
    StartJob();
    ASSERT_TRUE(DrvStartDoc(page_.locked, nullptr, 1));
    dpshCalls0_ = KvEngAllocCalls(kDpsh);
    dpshLive0_ = KvEngLiveBlocks(kDpsh);
  }
  BOOL SendPage() { return LandscapeColorPage(page_.locked); }
  // The page's working block (where the rotation buffer was) was taken once per call and is back
  // in the engine.
  void ExpectBufferReturned(ULONG calls) {
    EXPECT_EQ(KvEngAllocCalls(kDpsh) - dpshCalls0_, calls);
    EXPECT_EQ(KvEngLiveBlocks(kDpsh), dpshLive0_);
  }
  ULONG dpshCalls0_ = 0;
  ULONG dpshLive0_ = 0;
};

TEST_F(LandscapeTest, TopLeftPixelOnATurnedWidthOf472) {
  struct Case {
    bool mirror;
    int dot;  // by hand: bit 0 of byte 14 is dot 591, bit 7 of byte 72 is dot 120
  };
  for (const Case& c : {Case{false, 591}, Case{true, 120}}) {
    SCOPED_TRACE(c.mirror);
    Start(false, 16, 472, c.mirror);
    page_.set(0, 0, kBlack);
    ASSERT_TRUE(SendPage());
    const Job job = EndAndDecode();
    ASSERT_EQ(job.pages.size(), 1u);
    const Plane& plane = job.pages[0].planes[0];
    // Turned: 472 wide, 16 high; the pixel is in turned row 0, bottom (15 - 0) down to 8.
    EXPECT_EQ(plane.header.top, 0);
    EXPECT_EQ(plane.header.rows, 8);
    EXPECT_EQ(plane.inkDots(), 1);
    EXPECT_TRUE(plane.dot(0, c.dot));
    // The header carries the plate as the forms database holds it: 472 across, 1771 long.
    EXPECT_EQ(plane.header.width, 472);
    EXPECT_EQ(plane.header.plateLength(), 1771);
    ExpectBufferReturned(1);
    ReleasePage();
    DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev_));
    pdev_ = nullptr;
    KvEngDeleteDevice(hdev_);
    hdev_ = nullptr;
  }
}

TEST_F(LandscapeTest, TurnedWidthOf705LosesTheColumnBeyondTheHead) {
  // Page 8 × 705: the turned rows are 705 wide, and only turned columns 0-703 are placed.
  struct Case {
    bool mirror;
    LONG row;  // the page row that holds the only ink
    bool printed;
  };
  const Case cases[] = {
      {false, 0, false},  // the top row turns into column 704
      {false, 704, true},
      {true, 0, true},
      {true, 704, false},  // mirrored, the bottom row turns into column 704
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mirror << " row " << c.row);
    Start(false, 8, 705, c.mirror);
    page_.set(3, c.row, kBlack);
    ASSERT_TRUE(SendPage());
    std::vector<uint8_t> raw;
    const Job job = EndAndDecode(&raw);
    if (c.printed) {
      ASSERT_EQ(job.pages.size(), 1u);
      const Plane& plane = job.pages[0].planes[0];
      EXPECT_EQ(plane.header.top, 3);
      EXPECT_EQ(plane.inkDots(), 1);
      EXPECT_TRUE(plane.dot(0, 0));  // turned column 0 of a full-width row: bit 7 of byte 87
    } else {
      EXPECT_TRUE(raw.empty());
    }
    ReleasePage();
    DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev_));
    pdev_ = nullptr;
    KvEngDeleteDevice(hdev_);
    hdev_ = nullptr;
  }
}

TEST_F(LandscapeTest, TextLayerIsTurnedUnderThePage) {
  Start(true, 16, 24);
  text_.set(2, 0, kRed);    // turned to (23, 2)
  page_.set(5, 3, kBlack);  // turned to (20, 5)
  ASSERT_TRUE(SendPage());
  EXPECT_TRUE(page_.allWhite());
  EXPECT_TRUE(text_.allWhite());
  EXPECT_EQ(pdev_->pagesSent, 1u);
  const Job job = EndAndDecode();
  ASSERT_EQ(job.pages.size(), 1u);
  const auto& planes = job.pages[0].planes;
  ASSERT_EQ(planes.size(), 2u);
  EXPECT_EQ(planes[0].header.plane, 'k');
  EXPECT_EQ(planes[0].header.top, 5);
  EXPECT_TRUE(planes[0].dot(0, UnmirroredDot(24, 20)));
  EXPECT_EQ(planes[1].header.plane, 'r');
  EXPECT_EQ(planes[1].header.top, 2);
  EXPECT_TRUE(planes[1].dot(0, UnmirroredDot(24, 23)));
  EXPECT_EQ(planes[0].inkDots() + planes[1].inkDots(), 2);
}

// The whole page worked out plainly: turn by the mapping, then for each plane the matching
// rows, the band, and each row's dots at the unmirrored places.
struct ExpectedPlane {
  char letter;
  int top, rows;
  std::vector<std::vector<int>> dots;  // per sent row, the decoder's dots
};

std::vector<ExpectedPlane> ModelLandscape(const std::vector<BYTE>& page,
                                          const std::vector<BYTE>* text, LONG w, LONG h,
                                          bool mirror, bool color, DWORD dither) {
  const LONG tw = h, th = w;  // turned size
  auto turned = [&](const std::vector<BYTE>& img, LONG x, LONG y) {
    const LONG row = mirror ? x : h - 1 - x;
    return &img[3 * (row * w + y)];
  };
  const LONG columns = std::min<LONG>(tw, 704);
  auto classOf = [](const BYTE* p) { return getIndexPlane(p[0], p[1], p[2]); };
  std::vector<ExpectedPlane> planes;
  bool halftone = false;
  if (!color && dither != 0) {
    for (LONG y = 0; y < th; ++y)
      for (LONG x = 0; x < columns; ++x) {
        const int c = classOf(turned(page, x, y));
        if (c >= 1 && c <= 4) halftone = true;
      }
  }
  std::vector<int32_t> errors((th + 1) * tw + 1, 0);
  for (int p = 0; p < (color ? 5 : 1); ++p) {
    auto match = [&](LONG x, LONG y) {
      if (!color) return classOf(turned(page, x, y)) != 5;
      return classOf(turned(page, x, y)) == p ||
             (text != nullptr && classOf(turned(*text, x, y)) == p);
    };
    int first = -1, last = -1;
    for (LONG y = 0; y < th; ++y)
      for (LONG x = 0; x < columns; ++x)
        if (match(x, y)) {
          if (first < 0) first = y;
          last = y;
          break;
        }
    if (first < 0) continue;
    const int bottom = (th - 1 - last) / 8 * 8;
    ExpectedPlane plane{"krgby"[p], first, static_cast<int>(th) - first - bottom, {}};
    const Halftone method = chooseHalftone(dither);
    for (LONG y = first; y < th - bottom; ++y) {
      std::vector<int> dots;
      for (LONG x = 0; x < columns; ++x) {
        const BYTE* px = turned(page, x, y);
        bool dot;
        if (halftone) {
          dot = method.kind == HalftoneKind::kErrorDiffusion
                    ? errdifConv(px[0], px[1], px[2], x, y, tw, errors.data()) == 0
                    : dithConv(px[0], px[1], px[2], x, y, method.matrix) == 0;
        } else if (color) {
          dot = classOf(px) == p || (text != nullptr && classOf(turned(*text, x, y)) == p);
        } else {
          dot = classOf(px) != 5;
        }
        if (dot) dots.push_back(UnmirroredDot(tw, x));
      }
      std::sort(dots.begin(), dots.end());
      plane.dots.push_back(dots);
    }
    planes.push_back(plane);
  }
  return planes;
}

TEST_F(LandscapeTest, MatchesThePlainModelOnRandomPages) {
  struct Case {
    bool color, mirror;
    DWORD dither;
    LONG width, height;
  };
  const Case cases[] = {{true, false, 0, 16, 45},  {true, true, 0, 16, 45},
                        {false, false, 4, 24, 37}, {false, true, 3, 24, 37},
                        {false, false, 0, 8, 710}, {true, true, 0, 8, 710}};
  std::mt19937 random(11);
  const BYTE palette[][3] = {{0, 0, 0},   {255, 0, 0},   {0, 255, 0},
                             {0, 0, 255}, {255, 255, 0}, {100, 100, 100}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "color " << c.color << " mirror " << c.mirror << " dither "
                                    << c.dither << " height " << c.height);
    Start(c.color, c.width, c.height, c.mirror);
    pdev_->printerProps->dither = c.dither;
    // Sparse ink in a white page so that bands and empty planes both occur.
    std::vector<BYTE> page(3 * c.width * c.height, 0xFF), text(page.size(), 0xFF);
    for (std::vector<BYTE>* image : {&page, &text}) {
      for (int n = 0; n < 12; ++n) {
        const LONG x = random() % c.width, y = random() % c.height;
        const auto& colour = palette[random() % 6];
        for (int k = 0; k < 3; ++k) (*image)[3 * (y * c.width + x) + k] = colour[k];
      }
    }
    for (LONG y = 0; y < c.height; ++y) {
      memcpy(page_.pixel(0, y), &page[3 * c.width * y], 3 * c.width);
      if (c.color) memcpy(text_.pixel(0, y), &text[3 * c.width * y], 3 * c.width);
    }
    const auto expected = ModelLandscape(page, c.color ? &text : nullptr, c.width, c.height,
                                         c.mirror, c.color, c.dither);
    ASSERT_TRUE(SendPage());
    const Job job = EndAndDecode();
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(job.pages.size(), 1u);
    const auto& planes = job.pages[0].planes;
    ASSERT_EQ(planes.size(), expected.size());
    for (size_t i = 0; i < planes.size(); ++i) {
      EXPECT_EQ(planes[i].header.plane, expected[i].letter);
      EXPECT_EQ(planes[i].header.top, expected[i].top);
      ASSERT_EQ(planes[i].header.rows, expected[i].rows);
      for (int r = 0; r < expected[i].rows; ++r) {
        std::vector<int> dots;
        for (int d = 0; d < 704; ++d)
          if (planes[i].dot(r, d)) dots.push_back(d);
        EXPECT_EQ(dots, expected[i].dots[r]) << expected[i].letter << " row " << r;
      }
    }
    ReleasePage();
    DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev_));
    pdev_ = nullptr;
    KvEngDeleteDevice(hdev_);
    hdev_ = nullptr;
  }
}

// ---- The working block and the failure exits -------------------------------------------------

TEST_F(LandscapeTest, NothingToPrintReturnsTheBuffer) {
  Start(true, 16, 24);
  ASSERT_TRUE(SendPage());
  EXPECT_EQ(KvEngBytesWritten(), 0u);
  EXPECT_EQ(pdev_->pagesSent, 0u);
  ExpectBufferReturned(1);
  EXPECT_TRUE(EndJob().empty());
}

TEST_F(LandscapeTest, RefusedWorkingBlockFailsOnlyThisPage) {
  Start(true, 16, 24);
  page_.set(1, 1, kBlack);
  text_.set(2, 2, kRed);
  KvEngFailAlloc(1, kDpsh);
  EXPECT_FALSE(SendPage());
  EXPECT_FALSE(errorFlag());
  EXPECT_EQ(KvEngBytesWritten(), 0u);
  // Nothing was turned or wiped.
  EXPECT_EQ(page_.get(1, 1), kBlack);
  EXPECT_EQ(text_.get(2, 2), kRed);
  ExpectBufferReturned(1);
  // Later pages and commands go on.
  EXPECT_TRUE(DrvStartPage(page_.locked));
  ASSERT_TRUE(SendPage());
  const Job job = EndAndDecode();
  ASSERT_EQ(job.pages.size(), 1u);
  EXPECT_EQ(job.pages[0].planes.size(), 2u);
}

TEST_F(LandscapeTest, RefusedErrorBufferFailsWithTheFlagAndReturnsTheBuffer) {
  Start(false, 16, 24);
  pdev_->printerProps->dither = 1;
  page_.set(1, 1, kRed);
  const ULONG locks = KvEngLiveLocks();
  KvEngFailAlloc(1, kDtid);
  EXPECT_FALSE(SendPage());
  EXPECT_TRUE(errorFlag());
  EXPECT_EQ(KvEngBytesWritten(), 0u);
  EXPECT_EQ(KvEngLiveLocks(), locks);
  ExpectBufferReturned(1);
  AbortJob();
}

TEST_F(LandscapeTest, FailedRowWriteReturnsBothBuffers) {
  for (DWORD dither : {0u, 4u}) {
    SCOPED_TRACE(dither);
    Start(true, 16, 24);
    pdev_->printerProps->monoColor = dither == 0 ? 1 : 0;
    pdev_->printerProps->dither = dither;
    page_.fill(0, 0, 16, 24, kRed);
    text_.set(3, 3, kBlue);
    const ULONG locks = KvEngLiveLocks();
    KvEngLimitWriteBytes(26 + 88 + 10);
    EXPECT_FALSE(SendPage());
    EXPECT_TRUE(errorFlag());
    EXPECT_EQ(KvEngLiveLocks(), locks);
    EXPECT_EQ(KvEngLiveBlocks(kDtid), 0u);
    EXPECT_EQ(pdev_->pagesSent, 0u);
    ExpectBufferReturned(1);
    KvEngResetFaults();
    AbortJob();
    ReleasePage();
    DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev_));
    pdev_ = nullptr;
    KvEngDeleteDevice(hdev_);
    hdev_ = nullptr;
  }
}

TEST_F(LandscapeTest, RefusesASurfaceThatIsNotA24BitPage) {
  Start(true, 16, 24);
  SURFOBJ wrong = *page_.locked;
  wrong.iBitmapFormat = BMF_32BPP;
  EXPECT_FALSE(LandscapeColorPage(&wrong));
  EXPECT_TRUE(errorFlag());
  ExpectBufferReturned(0);
  AbortJob();
}

TEST_F(LandscapeTest, PageWithoutPixelMemoryWipesTheTextLayer) {
  Start(true, 16, 24);
  text_.set(1, 1, kRed);
  SURFOBJ bare = *page_.locked;
  bare.pvBits = nullptr;
  bare.pvScan0 = nullptr;
  EXPECT_TRUE(LandscapeColorPage(&bare));
  EXPECT_TRUE(text_.allWhite());
  EXPECT_EQ(KvEngBytesWritten(), 0u);
  ExpectBufferReturned(1);
  EXPECT_TRUE(EndJob().empty());
}

}  // namespace
