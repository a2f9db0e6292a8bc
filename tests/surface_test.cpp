// Tests of the surface, document and page functions: the page bitmap's size for each plate and
// orientation, the text layer, where text is drawn, the start and end of documents, the error
// flag's hold, invalid device instances, and the failures the engine can cause.
//
// The engine's text output is replaced in this test program by a stand-in that fills the
// string's background rectangle in the brush colour on the surface it is given, so the tests see
// exactly which bitmap a text went to and in which colour.
#include <gtest/gtest.h>

#include <set>

#include "pages_fixture.h"
#include "render/classify.h"

namespace {

// What the stand-in received last.
struct TextCall {
  int calls = 0;
  SURFOBJ* target = nullptr;
  ULONG color = 0;
};
TextCall gText;

}  // namespace

// Stands in for the engine's text output: paints rclBkGround, clipped to the surface.
extern "C" BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* /*pfo*/, CLIPOBJ* /*pco*/,
                           RECTL* /*prclExtra*/, RECTL* /*prclOpaque*/, BRUSHOBJ* pboFore,
                           BRUSHOBJ* /*pboOpaque*/, POINTL* /*pptlOrg*/, MIX /*mix*/) {
  gText.calls += 1;
  gText.target = pso;
  gText.color = pboFore->iSolidColor;
  const RECTL& r = pstro->rclBkGround;
  for (LONG y = std::max<LONG>(r.top, 0); y < std::min(r.bottom, pso->sizlBitmap.cy); ++y) {
    for (LONG x = std::max<LONG>(r.left, 0); x < std::min(r.right, pso->sizlBitmap.cx); ++x) {
      BYTE* p = static_cast<BYTE*>(pso->pvScan0) + static_cast<size_t>(y) * pso->lDelta + 3 * x;
      p[0] = pboFore->iSolidColor & 0xFF;
      p[1] = (pboFore->iSolidColor >> 8) & 0xFF;
      p[2] = (pboFore->iSolidColor >> 16) & 0xFF;
    }
  }
  return TRUE;
}

namespace {

using namespace kelvra::test::pages;
using kelvra::decoder::Framing;
using kelvra::decoder::Job;

class SurfaceTest : public PageTest {
 protected:
  void TearDown() override {
    UnlockAll();
    if (pdev_ != nullptr) DrvDisableSurface(reinterpret_cast<DHPDEV>(pdev_));
    PageTest::TearDown();
  }

  // The instance, its surfaces, and the page surface locked as the engine hands it over.
  void Open(bool color, const std::u16string& form = u"Plate(40mmX150mm)", bool landscape = false) {
    Enable(color, form, landscape);
    ASSERT_NE(DrvEnableSurface(reinterpret_cast<DHPDEV>(pdev_)), nullptr);
    LockAll();
    // The engine starts a document before anything is drawn; the bitmaps are white from then.
    ASSERT_TRUE(DrvStartDoc(pso_, nullptr, 1));
  }
  void LockAll() {
    pso_ = EngLockSurface(pdev_->pageSurface);
    ASSERT_NE(pso_, nullptr);
    page_.handle = nullptr;  // owned by the instance, not by the fixture
    view(pso_, &pageView_);
    if (pdev_->textSurface != nullptr) {
      textLock_ = EngLockSurface(pdev_->textSurface);
      ASSERT_NE(textLock_, nullptr);
      view(textLock_, &textView_);
    }
  }
  void UnlockAll() {
    if (pso_ != nullptr) EngUnlockSurface(pso_);
    if (textLock_ != nullptr) EngUnlockSurface(textLock_);
    pso_ = textLock_ = nullptr;
  }
  static void view(SURFOBJ* so, Bitmap* b) {
    b->locked = so;
    b->width = so->sizlBitmap.cx;
    b->height = so->sizlBitmap.cy;
  }

  // Calls DrvTextOut as the engine does for a string whose background is the rectangle.
  BOOL Text(ULONG color, RECTL box, SURFOBJ* target = nullptr) {
    static char16_t chars[] = u"Hi";
    STROBJ str{};
    str.cGlyphs = 2;
    str.rclBkGround = box;
    str.pwszOrg = chars;
    FONTOBJ font{};
    font.kvHeight = 20;
    brush_ = BRUSHOBJ{color, nullptr, 0};
    return DrvTextOut(target ? target : pso_, &str, &font, nullptr, nullptr, nullptr, &brush_,
                      nullptr, nullptr, R2_COPYPEN);
  }

  SURFOBJ* pso_ = nullptr;
  SURFOBJ* textLock_ = nullptr;
  Bitmap pageView_;
  Bitmap textView_;
  BRUSHOBJ brush_{};
};

// ---- Page bitmaps ----------------------------------------------------------------------------

TEST_F(SurfaceTest, PageSizeFollowsThePlateAndTheOrientation) {
  struct Case {
    const char16_t* form;
    bool landscape;
    LONG width, height;
  };
  const Case cases[] = {
      // 40 mm: 472 dots; 150 mm: 1771 dots, up to 1776.
      {u"Plate(40mmX150mm)", false, 472, 1776},
      // Landscape: 1771 up to 1776 wide; 472 high, as the portrait page is wide.
      {u"Plate(40mmX150mm)", true, 1776, 472},
      // 80 mm is cut to the head's 59.5 mm: 702 dots, up to 704; 500 mm: 5905, up to 5912.
      {u"Plate(80mmX500mm)", false, 704, 5912},
      // Landscape: 702 up to 704, the head's width.
      {u"Plate(80mmX500mm)", true, 5912, 704},
  };
  for (const Case& c : cases) {
    for (bool color : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " color " << color);
      Open(color, c.form, c.landscape);
      EXPECT_EQ(pso_->sizlBitmap.cx, c.width);
      EXPECT_EQ(pso_->sizlBitmap.cy, c.height);
      EXPECT_EQ(pso_->iBitmapFormat, static_cast<ULONG>(BMF_24BPP));
      EXPECT_EQ(pso_->lDelta, 3 * c.width);
      EXPECT_EQ(pso_->dhpdev, reinterpret_cast<DHPDEV>(pdev_));  // associated with the device
      if (color) {
        ASSERT_NE(textLock_, nullptr);
        EXPECT_EQ(textLock_->sizlBitmap.cx, c.width);
        EXPECT_EQ(textLock_->sizlBitmap.cy, c.height);
      } else {
        EXPECT_EQ(pdev_->textSurface, nullptr);
      }
      EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_ + (color ? 2 : 1));
      UnlockAll();
      DrvDisableSurface(reinterpret_cast<DHPDEV>(pdev_));
      EXPECT_EQ(pdev_->pageSurface, nullptr);
      EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_);
      DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev_));
      pdev_ = nullptr;
      KvEngDeleteDevice(hdev_);
      hdev_ = nullptr;
    }
  }
}

TEST_F(SurfaceTest, RefusedPageBitmapLeavesNothing) {
  Enable(true);
  KvEngFailCreateBitmap(1);
  EXPECT_EQ(DrvEnableSurface(reinterpret_cast<DHPDEV>(pdev_)), nullptr);
  EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_);
}

TEST_F(SurfaceTest, RefusedTextLayerDrawsColourTextIntoThePage) {
  Enable(true);
  KvEngFailCreateBitmap(2);
  ASSERT_NE(DrvEnableSurface(reinterpret_cast<DHPDEV>(pdev_)), nullptr);
  EXPECT_EQ(pdev_->textSurface, nullptr);
  LockAll();
  ASSERT_TRUE(DrvStartDoc(pso_, nullptr, 1));
  EXPECT_TRUE(Text(0x0000FF, RECTL{10, 10, 20, 20}));  // red
  EXPECT_EQ(gText.target, pso_);
  EXPECT_EQ(pageView_.get(10, 10), kRed);
}

// ---- Text ------------------------------------------------------------------------------------

TEST_F(SurfaceTest, TextGoesWhereItsColourSays) {
  enum Where { kPage, kLayer };
  struct Case {
    bool color;
    ULONG brush;  // red in the lowest byte
    Where where;
    Rgb drawn;  // the colour the pixels get
  };
  const Case cases[] = {
      {false, 0x0000FF, kPage, kBlack},                // monochrome: red text is drawn black
      {false, 0x00FF00, kPage, kBlack},                // green too
      {false, 0xFFFFFF, kPage, kWhite},                // white stays white
      {true, 0x0000FF, kLayer, kRed},                  // colour: into the text layer only
      {true, 0x000000, kLayer, kBlack},                // black text is text too
      {true, 0xFFFFFF, kPage, kWhite},                 // white text on the page
      {true, 0xF0F0F0, kPage, Rgb{0xF0, 0xF0, 0xF0}},  // light grey classifies as white
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "color " << c.color << " brush " << std::hex << c.brush);
    Open(c.color);
    // White text must visibly land: give the page a black background under it.
    pageView_.fill(0, 0, 40, 40, kBlack);
    const ULONG locks = KvEngLiveLocks();
    gText = TextCall{};
    EXPECT_TRUE(Text(c.brush, RECTL{5, 6, 25, 16}));
    EXPECT_EQ(gText.calls, 1);
    EXPECT_EQ(KvEngLiveLocks(), locks);
    EXPECT_EQ(pdev_->lockedText, nullptr);
    if (c.where == kPage) {
      EXPECT_EQ(gText.target, pso_);
      EXPECT_EQ(pageView_.get(5, 6), c.drawn);
      EXPECT_EQ(pageView_.get(24, 15), c.drawn);
      if (c.color) EXPECT_TRUE(textView_.allWhite());
    } else {
      EXPECT_NE(gText.target, pso_);
      EXPECT_EQ(textView_.get(5, 6), c.drawn);
      EXPECT_EQ(pageView_.get(5, 6), kBlack);  // the page is untouched
      EXPECT_EQ(pageView_.get(30, 30), kBlack);
      EXPECT_EQ(pageView_.get(45, 45), kWhite);
    }
    UnlockAll();
    DrvDisableSurface(reinterpret_cast<DHPDEV>(pdev_));
    DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev_));
    pdev_ = nullptr;
    KvEngDeleteDevice(hdev_);
    hdev_ = nullptr;
  }
}

TEST_F(SurfaceTest, TextLayerThatCannotBeLockedSendsTextToThePage) {
  Open(true);
  KvEngFailLockSurface(1);
  EXPECT_TRUE(Text(0x0000FF, RECTL{1, 1, 3, 3}));
  EXPECT_EQ(gText.target, pso_);
  EXPECT_EQ(pageView_.get(1, 1), kRed);
  EXPECT_TRUE(textView_.allWhite());
  EXPECT_EQ(pdev_->lockedText, nullptr);
}

TEST_F(SurfaceTest, TextOutRefusesMissingArgumentsAndAFailedInstance) {
  Open(true);
  STROBJ str{};
  FONTOBJ font{};
  BRUSHOBJ brush{0, nullptr, 0};
  SURFOBJ foreign = *pso_;
  foreign.dhpdev = reinterpret_cast<DHPDEV>(&str);  // not a device instance
  struct Case {
    SURFOBJ* pso;
    STROBJ* str;
    FONTOBJ* font;
    BRUSHOBJ* brush;
  };
  const Case cases[] = {{nullptr, &str, &font, &brush},
                        {pso_, nullptr, &font, &brush},
                        {pso_, &str, nullptr, &brush},
                        {pso_, &str, &font, nullptr},
                        {&foreign, &str, &font, &brush}};
  gText = TextCall{};
  for (const Case& c : cases) {
    EngSetLastError(0);
    EXPECT_FALSE(DrvTextOut(c.pso, c.str, c.font, nullptr, nullptr, nullptr, c.brush, nullptr,
                            nullptr, R2_COPYPEN));
    EXPECT_EQ(EngGetLastError(), 87u);
  }
  // Once a write failed, text is refused without an error code.
  pdev_->state |= PDEV_STATE_ERROR;
  EngSetLastError(0);
  EXPECT_FALSE(Text(0x0000FF, RECTL{1, 1, 3, 3}));
  EXPECT_EQ(EngGetLastError(), 0u);
  EXPECT_EQ(gText.calls, 0);
}

// ---- Documents and pages ---------------------------------------------------------------------

TEST_F(SurfaceTest, StartDocWipesBothBitmapsAndResetsTheCounts) {
  Open(true);
  pageView_.set(3, 3, kBlue);
  textView_.set(4, 4, kRed);
  pdev_->pagesSent = 5;
  pdev_->dataSent = 1;
  EXPECT_TRUE(DrvStartDoc(pso_, const_cast<LPWSTR>(u"doc"), 7));
  EXPECT_TRUE(pageView_.allWhite());
  EXPECT_TRUE(textView_.allWhite());
  EXPECT_EQ(pdev_->pagesSent, 0u);
  EXPECT_EQ(pdev_->dataSent, 0u);

  // A text layer that cannot be locked cannot be wiped: it would print what it holds on the
  // first page (the engine's new bitmap is black), so the document fails with the error flag.
  textView_.set(4, 4, kRed);
  KvEngFailLockSurface(1);
  EXPECT_FALSE(DrvStartDoc(pso_, nullptr, 8));
  EXPECT_EQ(textView_.get(4, 4), kRed);
  EXPECT_NE(pdev_->state & PDEV_STATE_ERROR, 0u);
}

TEST_F(SurfaceTest, EmptyDocumentSendsNothing) {
  Open(true);
  StartJob();
  ASSERT_TRUE(DrvStartDoc(pso_, nullptr, 1));
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(DrvStartPage(pso_));
    ASSERT_TRUE(DrvSendPage(pso_));
  }
  EXPECT_TRUE(DrvEndDoc(pso_, 0));
  EXPECT_TRUE(EndJob().empty());
}

TEST_F(SurfaceTest, JobOfTwoPagesEndsWithTheEndCommand) {
  Open(true);
  StartJob();
  ASSERT_TRUE(DrvStartDoc(pso_, nullptr, 1));
  ASSERT_TRUE(DrvStartPage(pso_));
  ASSERT_TRUE(Text(0x000000, RECTL{0, 0, 8, 4}));  // black text
  pageView_.fill(8, 2, 16, 6, kRed);
  ASSERT_TRUE(DrvSendPage(pso_));
  ASSERT_TRUE(DrvStartPage(pso_));
  ASSERT_TRUE(DrvSendPage(pso_));  // an empty page between
  ASSERT_TRUE(DrvStartPage(pso_));
  pageView_.set(0, 0, kBlue);
  ASSERT_TRUE(DrvSendPage(pso_));
  // An aborted document that sent pages is ended all the same.
  EXPECT_TRUE(DrvEndDoc(pso_, ED_ABORTDOC));
  const std::vector<uint8_t> raw = EndJob();
  Job job;
  kelvra::decoder::DecodeError error;
  ASSERT_TRUE(kelvra::decoder::DecodeJob(raw, &job, &error)) << error.what();
  ASSERT_EQ(job.pages.size(), 2u);
  ASSERT_EQ(job.pages[0].planes.size(), 2u);
  EXPECT_EQ(job.pages[0].planes[0].header.plane, 'k');
  EXPECT_EQ(job.pages[0].planes[1].header.plane, 'r');
  EXPECT_EQ(job.pages[1].planes[0].header.plane, 'b');
  EXPECT_EQ(job.pages[1].planes[0].framing, Framing::kNextPage);
  EXPECT_TRUE(job.ended);
  ASSERT_GE(raw.size(), 2u);
  EXPECT_EQ(raw[raw.size() - 2], 0x1B);
  EXPECT_EQ(raw[raw.size() - 1], 'E');
  EXPECT_EQ(pdev_->pagesSent, 2u);  // kept until the next document
}

TEST_F(SurfaceTest, LandscapeInstanceSendsTheTurnedPage) {
  Open(false, u"Plate(40mmX150mm)", true);
  StartJob();
  ASSERT_TRUE(DrvStartDoc(pso_, nullptr, 1));
  pageView_.set(0, 0, kBlack);
  ASSERT_TRUE(DrvSendPage(pso_));
  ASSERT_TRUE(DrvEndDoc(pso_, 0));
  const std::vector<uint8_t> raw = EndJob();
  Job job;
  kelvra::decoder::DecodeError error;
  ASSERT_TRUE(kelvra::decoder::DecodeJob(raw, &job, &error)) << error.what();
  ASSERT_EQ(job.pages.size(), 1u);
  const auto& plane = job.pages[0].planes[0];
  // Turned 472 wide: B = 59, L = 14; the top-left pixel is turned column 471 of row 0.
  EXPECT_EQ(plane.header.top, 0);
  EXPECT_EQ(plane.inkDots(), 1);
  EXPECT_TRUE(plane.dot(0, 8 * (88 - 14 - 59) + 471));
  EXPECT_EQ(plane.header.width, 472);
  EXPECT_EQ(plane.header.plateLength(), 1771);
}

// A one-dot line along each long edge of the plate (portrait: its first and last columns;
// landscape: its first and last rows), sent and decoded: the head dots it lands on, worked out by
// hand from the raster row's layout. A page P dots across the head has B = ceil(P / 8) image
// bytes and L = (88 - B) / 2 empty bytes on the side of dot 703, so its first column is dot
// D = 8 * (88 - L - B). Portrait column c prints on D + c (mirrored D + P - 1 - c); landscape
// page row r is turned onto column P - 1 - r (mirrored r).
struct PlateEdgeCase {
  const char16_t* form;
  LONG widthUm;  // 0: a built-in plate
  bool landscape, mirror;
  int plateDots;
  std::set<int> dots;
  const char* why;
};

void PrintTo(const PlateEdgeCase& c, std::ostream* os) {
  *os << c.why;
}

class PlateEdgeTest : public SurfaceTest, public testing::WithParamInterface<PlateEdgeCase> {};

TEST_P(PlateEdgeTest, LandsOnTheHeadDotsOfThePlatesEdges) {
  const PlateEdgeCase& c = GetParam();
  SCOPED_TRACE(c.why);
  if (c.widthUm != 0) AddPlate(c.form, c.widthUm, 150000);
  Open(false, c.form, c.landscape);
  pdev_->mirror = c.mirror ? 1 : 0;
  StartJob();
  ASSERT_TRUE(DrvStartDoc(pso_, nullptr, 1));
  for (int edge : {0, c.plateDots - 1}) {
    // Along the plate's 1771 dots of length.
    if (c.landscape) {
      pageView_.fill(0, edge, 1771, edge + 1, kBlack);
    } else {
      pageView_.fill(edge, 0, edge + 1, 1771, kBlack);
    }
  }
  ASSERT_TRUE(DrvSendPage(pso_));
  ASSERT_TRUE(DrvEndDoc(pso_, 0));
  Job job;
  kelvra::decoder::DecodeError error;
  ASSERT_TRUE(kelvra::decoder::DecodeJob(EndJob(), &job, &error)) << error.what();
  ASSERT_EQ(job.pages.size(), 1u);
  const auto& plane = job.pages[0].planes[0];
  EXPECT_EQ(plane.header.width, c.plateDots);
  std::set<int> dots;
  for (int i = 0; i < plane.header.rows; ++i) {
    for (int d = 0; d < 704; ++d) {
      if (plane.dot(i, d)) dots.insert(d);
    }
  }
  EXPECT_EQ(dots, c.dots);
  // Both lines on every plate row.
  EXPECT_EQ(plane.header.top, 0);
  EXPECT_EQ(plane.inkDots(), 2 * 1771);
}

INSTANTIATE_TEST_SUITE_P(
    PortraitAndLandscape, PlateEdgeTest,
    testing::Values(
        // 40 mm: 472 dots; P = 472 either way: B 59, L 14, D 120.
        PlateEdgeCase{u"Plate(40mmX150mm)", 0, false, false, 472, {120, 591}, "40 mm upright"},
        PlateEdgeCase{u"Plate(40mmX150mm)",
                      0,
                      true,
                      false,
                      472,
                      {120, 591},
                      "40 mm lying: rows 0 and 471 on 591 and 120, as upright"},
        PlateEdgeCase{
            u"Plate(40mmX150mm)", 0, false, true, 472, {120, 591}, "40 mm upright mirrored"},
        PlateEdgeCase{u"Plate(40mmX150mm)", 0, true, true, 472, {120, 591}, "40 mm lying mirrored"},
        // 25 mm: 295 dots, P = 296: B 37, L 25, D 208. The page's spare 296th dot lies past the
        // plate's last column upright but before its first row lying, so the two orientations
        // put the plate one dot apart.
        PlateEdgeCase{u"Plate(25mmX150mm)",
                      25000,
                      false,
                      false,
                      295,
                      {208, 502},
                      "25 mm upright: columns 0 and 294"},
        PlateEdgeCase{u"Plate(25mmX150mm)",
                      25000,
                      true,
                      false,
                      295,
                      {209, 503},
                      "25 mm lying: rows 0 and 294 on 503 and 209"},
        PlateEdgeCase{u"Plate(25mmX150mm)",
                      25000,
                      false,
                      true,
                      295,
                      {209, 503},
                      "25 mm upright mirrored: columns 0 and 294 on 503 and 209"},
        PlateEdgeCase{u"Plate(25mmX150mm)",
                      25000,
                      true,
                      true,
                      295,
                      {208, 502},
                      "25 mm lying mirrored: rows 0 and 294 on 208 and 502"}));

TEST_F(SurfaceTest, ErrorFlagOutlivesANewDocument) {
  Open(true);
  StartJob();
  ASSERT_TRUE(DrvStartDoc(pso_, nullptr, 1));
  pageView_.set(0, 0, kBlack);
  ASSERT_TRUE(DrvSendPage(pso_));
  KvEngFailWrite(1);
  pageView_.set(0, 0, kBlack);
  EXPECT_FALSE(DrvSendPage(pso_));  // the framing command fails; the rows are not sent
  EngSetLastError(0);
  EXPECT_FALSE(DrvStartPage(pso_));
  EXPECT_EQ(EngGetLastError(), 0u);
  const ULONGLONG bytes = KvEngBytesWritten();
  EXPECT_FALSE(DrvEndDoc(pso_, 0));  // the job lost bytes: not ended as a whole one
  EXPECT_EQ(KvEngBytesWritten(), bytes);

  EXPECT_TRUE(DrvStartDoc(pso_, nullptr, 2));
  EXPECT_FALSE(DrvStartPage(pso_));
  EXPECT_FALSE(Text(0x000000, RECTL{0, 0, 2, 2}));
  AbortJob();
}

TEST_F(SurfaceTest, InvalidInstanceIsRefusedEverywhere) {
  Open(true);
  SURFOBJ foreign = *pso_;
  BYTE junk[sizeof(PDEV)] = {};
  foreign.dhpdev = reinterpret_cast<DHPDEV>(junk);
  for (SURFOBJ* so : {static_cast<SURFOBJ*>(nullptr), &foreign}) {
    EngSetLastError(0);
    EXPECT_FALSE(DrvStartDoc(so, nullptr, 1));
    EXPECT_EQ(EngGetLastError(), 87u);
    EngSetLastError(0);
    EXPECT_FALSE(DrvStartPage(so));
    EXPECT_EQ(EngGetLastError(), 87u);
    EngSetLastError(0);
    EXPECT_FALSE(DrvSendPage(so));
    EXPECT_EQ(EngGetLastError(), 87u);
    EngSetLastError(0);
    EXPECT_FALSE(DrvEndDoc(so, 0));
    EXPECT_EQ(EngGetLastError(), 87u);
  }
  EngSetLastError(0);
  EXPECT_EQ(DrvEnableSurface(reinterpret_cast<DHPDEV>(junk)), nullptr);
  EXPECT_EQ(EngGetLastError(), 87u);
  DrvDisableSurface(reinterpret_cast<DHPDEV>(junk));
  EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_ + 2);
}

}  // namespace
