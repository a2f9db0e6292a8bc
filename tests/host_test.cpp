// The print host: fit scaling and drawing onto 24-bit pages, the call sequence and
// failure handling against a small logging module, and whole jobs through the render module
// read back with the byte-stream decoder.
#include "platform/engine/host.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder.h"
#include "platform/engine.h"
#include "platform/engine/image.h"
#include "platform/engine_control.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "record_bytes.h"
#include "test_support.h"

namespace {

using kelvra::engine::DrawOp;
using kelvra::engine::Image;
using kelvra::engine::ImageFit;
using kelvra::engine::ImageOp;
using kelvra::engine::JobSettings;
using kelvra::engine::Page;
using kelvra::engine::RectOp;
using kelvra::engine::Rgb;
using kelvra::engine::Step;
using kelvra::engine::TextOp;

constexpr Rgb kWhite{255, 255, 255};

// The euro sign is three bytes and becomes one unit. The last character, F0 9F 98 80, is U+1F600,
// beyond 16 bits, so it must become a surrogate pair: 0x1F600 - 0x10000 = 0xF600, whose upper ten
// bits (0x3D) give D83D and lower ten (0x200) give DE00.
TEST(Utf8Test, ConvertsAndRefusesMalformedText) {
  std::u16string out;
  ASSERT_TRUE(kelvra::engine::Utf8ToUtf16("A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", &out));
  EXPECT_EQ(out, (std::u16string{u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
  ASSERT_TRUE(kelvra::engine::Utf8ToUtf16("", &out));
  EXPECT_TRUE(out.empty());
  // In order: two sequences cut short, an overlong form of '/', an encoded surrogate (U+D800), a
  // value above U+10FFFF, a lone continuation byte, a byte that UTF-8 does not use, and a lead
  // byte followed by a non-continuation. The split literal keeps the 'b' from being read as part
  // of the hex escape.
  for (const char* bad :
       {"\xC3", "\xE2\x82", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80",
        "a\xFF"
        "b",
        "\xE2\x28\xA1"}) {
    EXPECT_FALSE(kelvra::engine::Utf8ToUtf16(bad, &out)) << bad;
  }
}

// ---- Placing and drawing ---------------------------------------------------------------------

Image Solid(int width, int height, std::vector<Rgb> colors) {
  Image image;
  image.width = width;
  image.height = height;
  // Rows are padded to a multiple of four bytes: width 1 takes 4 bytes, width 4 takes 12, width
  // 101 takes 304 for its 303 bytes of colour.
  image.stride = (3 * width + 3) & ~3;
  image.pixels.assign(size_t(image.stride) * height, 0);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The colour index runs on from row to row instead of restarting. With two colours an even
      // width therefore gives vertical stripes, and an odd width shifts each row by one and gives
      // a checkerboard, which the reduction test relies on. The colour list must not be empty,
      // since its size is the divisor.
      const Rgb c = colors[(y * width + x) % colors.size()];
      uint8_t* p = image.pixels.data() + size_t(y) * image.stride + 3 * x;
      p[0] = c.r, p[1] = c.g, p[2] = c.b;
    }
  return image;
}

// A page in memory that starts as 0xFF throughout, so an undrawn pixel reads as white and a write
// into the row padding shows. The stride must be at least three times the width. target() hands
// out a pointer into the vector, so the page has to outlive the drawing call.
struct Page24 {
  int width, height;
  long stride;
  std::vector<uint8_t> bytes;
  Page24(int w, int h, long s) : width(w), height(h), stride(s), bytes(size_t(s) * h, 0xFF) {}
  kelvra::engine::Target target() { return {bytes.data(), stride, width, height}; }
  Rgb at(int x, int y) const {
    const uint8_t* p = bytes.data() + y * stride + 3 * x;
    return Rgb{p[0], p[1], p[2]};
  }
};

TEST(DrawTest, BytesLandRedFirstOnAlignedAndUnalignedRows) {
  // One pixel red 1, green 2, blue 3 lands as the bytes 1, 2, 3; rows of 15 bytes (5 pixels)
  // cannot be handed to pixman as they are and go through a copy, with the same result.
  for (long stride : {16L, 15L}) {
    // Five pixels take 15 bytes, so stride 16 leaves one padding byte a row and stride 15 leaves
    // none, which makes the padding loop at the end empty for the second pass.
    Page24 page(5, 3, stride);
    std::string error;
    ASSERT_TRUE(kelvra::engine::DrawImage(page.target(), Solid(1, 1, {{1, 2, 3}}),
                                          RECTL{2, 1, 3, 2}, &error));
    ASSERT_TRUE(
        kelvra::engine::FillRect(page.target(), RECTL{0, 2, 2, 3}, Rgb{10, 20, 30}, &error));
    // Pixel (2, 1): one whole row plus two pixels of three bytes. The raw bytes are compared here,
    // not at(), so that the order in memory is what is tested.
    const uint8_t* p = page.bytes.data() + stride + 6;
    EXPECT_EQ(p[0], 1);
    EXPECT_EQ(p[1], 2);
    EXPECT_EQ(p[2], 3);
    EXPECT_EQ(page.at(0, 2), (Rgb{10, 20, 30}));
    EXPECT_EQ(page.at(1, 2), (Rgb{10, 20, 30}));
    EXPECT_EQ(page.at(2, 2), kWhite);
    for (int x = 0; x < 5; ++x) EXPECT_EQ(page.at(x, 0), kWhite);
    // Padding bytes beyond each row's pixels are untouched.
    for (int y = 0; y < 3; ++y)
      for (long i = 15; i < stride; ++i) EXPECT_EQ(page.bytes[y * stride + i], 0xFF);
  }
}

// The target rectangle has the picture's own size, so nothing is scaled and each page pixel must
// equal one picture pixel. At (-2, -1) the picture's columns 2 to 3 and rows 1 to 2 land in the
// top left corner; at (6, 4) its columns 0 to 1 and rows 0 to 1 land in the bottom right one.
TEST(DrawTest, ActualSizeIsCutAtThePageEdges) {
  const Image image = Solid(4, 3, {{0, 0, 0}, {255, 0, 0}});
  for (POINTL at : {POINTL{-2, -1}, POINTL{6, 4}}) {
    Page24 page(8, 6, 24);
    std::string error;
    ASSERT_TRUE(kelvra::engine::DrawImage(page.target(), image,
                                          RECTL{at.x, at.y, at.x + 4, at.y + 3}, &error));
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) {
        const int ix = x - at.x, iy = y - at.y;
        const bool on = ix >= 0 && ix < 4 && iy >= 0 && iy < 3;
        EXPECT_EQ(page.at(x, y), on ? image.at(ix, iy) : kWhite) << x << "," << y;
      }
  }
}

// The side that runs out first sets the scale. For 100 x 50 on 472 x 1776 that is the width: the
// height is 472 * 50 / 100 = 236 and the centred top (1776 - 236) / 2 = 770. For 50 x 100 on 200 x
// 100 it is the height, leaving (200 - 50) / 2 = 75 at the left. An odd remainder is rounded down:
// (1776 - 1) / 2 gives 887.
TEST(DrawTest, FitRectKeepsTheAspect) {
  struct Case {
    int iw, ih, pw, ph;
    bool centred;
    RECTL expected;
  } cases[] = {
      {100, 50, 472, 1776, true, {0, 770, 472, 1006}},  // 236 high
      {100, 50, 472, 1776, false, {0, 0, 472, 236}},
      {50, 100, 200, 100, true, {75, 0, 125, 100}},
      {3, 1, 10, 10, false, {0, 0, 10, 3}},            // 3.33 rounds to 3
      {3, 2, 10, 10, false, {0, 0, 10, 7}},            // 6.67 rounds to 7
      {1000, 1, 704, 1776, true, {0, 887, 704, 888}},  // never thinner than 1
      {472, 1776, 472, 1776, true, {0, 0, 472, 1776}},
  };
  for (const Case& c : cases) {
    const RECTL r = kelvra::engine::FitRect(c.iw, c.ih, c.pw, c.ph, c.centred);
    EXPECT_EQ(r.left, c.expected.left) << c.iw << "x" << c.ih;
    EXPECT_EQ(r.top, c.expected.top) << c.iw << "x" << c.ih;
    EXPECT_EQ(r.right, c.expected.right) << c.iw << "x" << c.ih;
    EXPECT_EQ(r.bottom, c.expected.bottom) << c.iw << "x" << c.ih;
  }
}

TEST(DrawTest, ScalingEnlargesAndAverages) {
  // Two pixels, red and blue, drawn 40 x 20: the left half is red, the right half blue.
  Page24 big(40, 20, 120);
  std::string error;
  ASSERT_TRUE(kelvra::engine::DrawImage(big.target(), Solid(2, 1, {{255, 0, 0}, {0, 0, 255}}),
                                        RECTL{0, 0, 40, 20}, &error));
  // The samples lie far from the seam at x = 20, where a smoothing filter may mix the two colours.
  EXPECT_EQ(big.at(3, 10), (Rgb{255, 0, 0}));
  EXPECT_EQ(big.at(36, 10), (Rgb{0, 0, 255}));
  // A fine black and white checkerboard reduced ten times is mid grey, not aliased stripes.
  Page24 small(10, 10, 32);
  ASSERT_TRUE(kelvra::engine::DrawImage(
      small.target(), Solid(101, 100, {{0, 0, 0}, {255, 255, 255}}), RECTL{0, 0, 10, 10}, &error));
  // Each small pixel covers about 10 x 10 source pixels, half of them black, so the mean is near
  // 127.5. The outermost pixels are left out because a filter there can reach past the picture's
  // edge.
  for (int y = 1; y < 9; ++y)
    for (int x = 1; x < 9; ++x) EXPECT_NEAR(small.at(x, y).r, 128, 12) << x << "," << y;
}

// ---- The call sequence, against the logging module --------------------------------------------

using FakeReset = void (*)(const char*, BOOL);
using FakeLog = const char* (*)();
using FakeLive = int (*)();

// Runs jobs against a module that logs its calls and can be told to refuse one. The fixture keeps
// its own handle on the same library file the host loads, so both share one set of globals: reset_
// steers the job's copy, and the log is still there to read after the job has let go of the
// module.
class HostTest : public kelvra::test::StoreTest {
 protected:
  void SetUp() override {
    KvEngResetFaults();
    module_ = kelvra::test::LibPath("libkelvra_fake_driver.so");
    self_ = dlopen(module_.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(self_, nullptr) << dlerror();
    reset_ = reinterpret_cast<FakeReset>(dlsym(self_, "FakeReset"));
    log_ = reinterpret_cast<FakeLog>(dlsym(self_, "FakeLog"));
    live_ = reinterpret_cast<FakeLive>(dlsym(self_, "FakeLiveInstances"));
    ASSERT_TRUE(reset_ && log_ && live_);
    reset_("", TRUE);
    // The counts are taken once the module is loaded, so TearDown compares against what existed
    // before the job and not against zero. Locks, spooler handles and spooler jobs are expected to
    // be zero outright.
    blocks0_ = KvEngLiveBlocks(0);
    bitmaps0_ = KvEngLiveBitmaps();
    devices0_ = KvEngLiveDevices();
    output_ = store_.File("out.prn");
    settings_.printer = u"Plate Printer";
    settings_.outputFile = output_;
  }
  void TearDown() override {
    // Faults are cleared at both ends, so one that was armed but not used up cannot hit the next
    // test.
    KvEngResetFaults();
    EXPECT_EQ(KvEngLiveBlocks(0), blocks0_);
    EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_);
    EXPECT_EQ(KvEngLiveLocks(), 0u);
    EXPECT_EQ(KvEngLiveDevices(), devices0_);
    EXPECT_EQ(KvSpoolerOpenHandles(), 0u);
    EXPECT_EQ(KvSpoolerOpenJobs(), 0u);
    // TearDown also runs when SetUp stopped at a failed ASSERT, so both pointers may still be
    // null. The live count has to be asked before dlclose, as the function lies inside the
    // library.
    if (live_ != nullptr) {
      EXPECT_EQ(live_(), 0);
    }
    if (self_ != nullptr) dlclose(self_);
  }

  std::string Log() const { return log_(); }
  // The pages the module sent: each 64 x 40 pixels.
  std::vector<std::vector<uint8_t>> SentPages() const {
    std::vector<std::vector<uint8_t>> pages;
    const auto bytes = kelvra::test::ReadFile(output_);
    // One page record is 8 bytes of header and 64 * 40 * 3 = 7680 of pixels. The header is the
    // letters PAGE and then the width 0x40 and height 0x28 as 16-bit little-endian numbers. The
    // loop takes whole records only; a cut-off tail is caught by the remainder check after it.
    const size_t size = 8 + 64 * 40 * 3;
    for (size_t at = 0; at + size <= bytes.size(); at += size) {
      EXPECT_EQ(std::memcmp(bytes.data() + at, "PAGE\x40\x00\x28\x00", 8), 0);
      pages.emplace_back(bytes.begin() + at + 8, bytes.begin() + at + size);
    }
    EXPECT_EQ(bytes.size() % size, 0u);
    return pages;
  }
  static Rgb Pixel(const std::vector<uint8_t>& page, int x, int y) {
    // Rows of the sent page are 192 bytes with no padding. The position is not checked, so callers
    // must stay within 64 x 40.
    const uint8_t* p = page.data() + (y * 64 + x) * 3;
    return Rgb{p[0], p[1], p[2]};
  }

  std::string module_;
  void* self_ = nullptr;
  FakeReset reset_ = nullptr;
  FakeLog log_ = nullptr;
  FakeLive live_ = nullptr;
  std::string output_;
  JobSettings settings_;
  ULONG blocks0_ = 0, bitmaps0_ = 0, devices0_ = 0;
};

TEST_F(HostTest, RunsTheJobAsTheEngineDoes) {
  const std::vector<Page> pages{Page{{RectOp{{0, 0, 4, 4}, {1, 2, 3}}}}, Page{}};
  const auto result = kelvra::engine::RunJob(module_, settings_, pages);
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.pages, 2);
  EXPECT_EQ(result.pageSize.cx, 64);
  EXPECT_EQ(result.pageSize.cy, 40);
  EXPECT_GT(result.jobId, 0u);
  EXPECT_EQ(Log(),
            "DrvEnableDriver(131072)\nDrvEnablePDEV\nDrvCompletePDEV\nDrvEnableSurface\n"
            "DrvStartDoc\nDrvStartPage\nDrvSendPage\nDrvStartPage\nDrvSendPage\nDrvEndDoc(0)\n"
            "DrvDisableSurface\nDrvDisablePDEV\n");
  const auto sent = SentPages();
  ASSERT_EQ(sent.size(), 2u);
  // Right and bottom edges are exclusive: the rectangle 0 to 4 covers pixel 3 and leaves pixel 4
  // white. The empty second page still gets its start and send calls, and it must be white where
  // the first page was painted.
  EXPECT_EQ(Pixel(sent[0], 3, 3), (Rgb{1, 2, 3}));
  EXPECT_EQ(Pixel(sent[0], 4, 3), kWhite);
  EXPECT_EQ(Pixel(sent[1], 0, 0), kWhite);
}

TEST_F(HostTest, DrawsPicturesAtSizeAndFitted) {
  auto picture = std::make_shared<Image>(Solid(8, 4, {{200, 10, 10}}));
  const std::vector<Page> pages{
      Page{{ImageOp{picture, ImageFit::kActualSize, {60, 38}}}},  // cut to 4 x 2
      Page{{ImageOp{picture, ImageFit::kFitCentred, {}}}},        // 64 x 32 at y 4
      Page{{ImageOp{picture, ImageFit::kFitTopLeft, {}}}},        // 64 x 32 at y 0
  };
  const auto result = kelvra::engine::RunJob(module_, settings_, pages);
  ASSERT_TRUE(result.ok) << result.error;
  const auto sent = SentPages();
  ASSERT_EQ(sent.size(), 3u);
  const Rgb red{200, 10, 10};
  EXPECT_EQ(Pixel(sent[0], 60, 38), red);
  EXPECT_EQ(Pixel(sent[0], 63, 39), red);
  EXPECT_EQ(Pixel(sent[0], 59, 38), kWhite);
  EXPECT_EQ(Pixel(sent[0], 60, 37), kWhite);
  // The fitted picture fills the whole width, so one column tells its rows: column 0 for the
  // centred page and column 63 for the top-left one, which also proves that the right edge is
  // reached.
  for (int y = 0; y < 40; ++y) {
    EXPECT_EQ(Pixel(sent[1], 0, y), (y >= 4 && y < 36) ? red : kWhite) << y;
    EXPECT_EQ(Pixel(sent[2], 63, y), y < 32 ? red : kWhite) << y;
  }
}

TEST_F(HostTest, TextGoesThroughDrvTextOutOnlyWhenHooked) {
  const TextOp text{"Hi", "", 20, {0, 0, 255}, {4, 30}};
  for (BOOL hooked : {TRUE, FALSE}) {
    SCOPED_TRACE(hooked);
    // The reset also empties the log. Without it the second pass, with the hook off, would still
    // find the DrvTextOut of the first.
    reset_("", hooked);
    const auto result = kelvra::engine::RunJob(module_, settings_, {Page{{text}}});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(Log().find("DrvTextOut") != std::string::npos, hooked == TRUE);
    // Either way the glyphs are on the page, in the brush colour only.
    const auto sent = SentPages();
    ASSERT_EQ(sent.size(), 1u);
    int ink = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 64; ++x) {
        const Rgb c = Pixel(sent[0], x, y);
        if (c == kWhite) continue;
        // An exact match, so glyph edges must not be blended with the paper.
        EXPECT_EQ(c, (Rgb{0, 0, 255}));
        ++ink;
      }
    EXPECT_GT(ink, 30);
  }
}

// Each call of the sequence is refused in turn. The abort call is due only while a document is
// open: a refused DrvStartDoc has opened none, and after a refused DrvEndDoc(0) the host does not
// call it again with 1. The module is reset with text hooked, or the DrvTextOut case would never
// be reached.
TEST_F(HostTest, AFailedStepIsNamedAndLeavesNothing) {
  struct Case {
    const char* refuse;
    Step step;
    bool endDocAborted;  // DrvEndDoc(ED_ABORTDOC) ends the document on the way out
  } cases[] = {
      {"DrvEnablePDEV", Step::kEnablePDEV, false},
      {"DrvEnableSurface", Step::kEnableSurface, false},
      {"DrvStartDoc", Step::kStartDoc, false},
      {"DrvStartPage", Step::kStartPage, true},
      {"DrvTextOut", Step::kTextOut, true},
      {"DrvSendPage", Step::kSendPage, true},
      {"DrvEndDoc", Step::kEndDoc, false},
  };
  const std::vector<Page> pages{Page{{TextOp{"x", "", 12, {0, 0, 0}, {2, 20}}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    reset_(c.refuse, TRUE);
    const auto result = kelvra::engine::RunJob(module_, settings_, pages);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.failedStep, c.step);
    // rfind with position 0 is a prefix test: the message must begin with the refused function's
    // name and a colon.
    EXPECT_EQ(result.error.rfind(std::string(c.refuse) + ": ", 0), 0u) << result.error;
    EXPECT_FALSE(kelvra::test::FileExists(output_));
    EXPECT_FALSE(kelvra::test::FileExists(output_ + ".part"));
    EXPECT_EQ(Log().find("DrvEndDoc(1)") != std::string::npos, c.endDocAborted) << Log();
    EXPECT_EQ(live_(), 0);
  }
}

TEST_F(HostTest, EngineFaultsArmedBeforeAStep) {
  // The lock of the page fails; the surface is still disabled, the instance too.
  settings_.beforeStep = [](Step step) {
    // The callback runs just before each step, so arming the fault here makes it hit this step's
    // own call and not an earlier one of the same kind.
    if (step == Step::kLockSurface) KvEngFailLockSurface(1);
  };
  auto result = kelvra::engine::RunJob(module_, settings_, {Page{}});
  EXPECT_EQ(result.failedStep, Step::kLockSurface);
  EXPECT_NE(Log().find("DrvDisableSurface\nDrvDisablePDEV\n"), std::string::npos) << Log();
  // A write that fails while the page is sent.
  settings_.beforeStep = [](Step step) {
    if (step == Step::kSendPage) KvEngFailWrite(1);
  };
  result = kelvra::engine::RunJob(module_, settings_, {Page{}});
  EXPECT_EQ(result.failedStep, Step::kSendPage);
  EXPECT_FALSE(kelvra::test::FileExists(output_));
}

TEST_F(HostTest, RefusesBadModulesDeviceModesAndPages) {
  kelvra::engine::Driver driver;
  std::string error;
  EXPECT_FALSE(driver.Load(store_.File("nothing.so"), &error));
  EXPECT_NE(error.find("nothing.so: cannot be loaded"), std::string::npos) << error;
  EXPECT_FALSE(driver.Load(kelvra::test::LibPath("libkelvra_kernel.so"), &error));
  EXPECT_NE(error.find("exports no DrvEnableDriver"), std::string::npos) << error;
  // The refusal is kept in the module, not in the Driver object, so it has to be lifted again
  // below or the jobs that follow would fail at loading.
  reset_("DrvEnableDriver", TRUE);
  EXPECT_FALSE(driver.Load(module_, &error));
  EXPECT_NE(error.find("DrvEnableDriver failed"), std::string::npos) << error;
  reset_("", TRUE);

  // An unknown printer, and an output file in a folder that does not exist.
  settings_.printer = u"No Such Printer";
  auto missing = kelvra::engine::RunJob(module_, settings_, {Page{}});
  EXPECT_EQ(missing.failedStep, Step::kOpenPrinter);
  EXPECT_NE(missing.error.find("No Such Printer"), std::string::npos) << missing.error;
  settings_.printer = u"Plate Printer";
  settings_.outputFile = store_.File("no/such/folder/out.prn");
  missing = kelvra::engine::RunJob(module_, settings_, {Page{}});
  EXPECT_FALSE(missing.ok);
  EXPECT_FALSE(kelvra::test::FileExists(settings_.outputFile));
  settings_.outputFile = output_;

  // A device mode whose header claims more bytes than it has.
  settings_.devmode.assign(100, 0);
  // Offset 68 is the low byte of dmSize in a DEVMODEW. With dmDriverExtra left at zero the header
  // declares 220 bytes while only 100 are there.
  settings_.devmode[68] = 220;
  auto result = kelvra::engine::RunJob(module_, settings_, {Page{}});
  EXPECT_EQ(result.failedStep, Step::kEnablePDEV);
  EXPECT_NE(result.error.find("dmSize + dmDriverExtra is 220"), std::string::npos) << result.error;
  // An empty device mode is accepted, as the other tests here show. Left in place, the bad one
  // could fail the jobs below for the wrong reason.
  settings_.devmode.clear();

  // Pages are checked before anything is started.
  const std::vector<std::pair<DrawOp, const char*>> bad{
      {TextOp{"\xC3\x28", "", 10, {}, {}}, "not valid UTF-8"},
      {TextOp{"a", "An Extremely Long Face Name Of Forty Chars", 10, {}, {}}, "longer than 31"},
      {TextOp{"a", "", 0, {}, {}}, "height 0 dots is out of range"},
      {ImageOp{nullptr, ImageFit::kActualSize, {}}, "no picture"},
  };
  for (const auto& [op, message] : bad) {
    reset_("", TRUE);
    // The faulty operation is the second one on the second page, behind a blank page and a valid
    // rectangle. The log must still be empty, so all pages are checked before the module gets its
    // first call. The message counts operations from 1.
    result = kelvra::engine::RunJob(module_, settings_, {Page{}, Page{{RectOp{}, op}}});
    EXPECT_EQ(result.failedStep, Step::kDraw);
    EXPECT_NE(result.error.find("page operation 2"), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(message), std::string::npos) << result.error;
    EXPECT_EQ(Log(), "");
    EXPECT_FALSE(kelvra::test::FileExists(output_));
  }
}

TEST_F(HostTest, StepByStepWithThePageSize) {
  kelvra::engine::Driver driver;
  std::string error;
  ASSERT_TRUE(driver.Load(module_, &error)) << error;
  {
    // The inner block ends the job while the driver is still loaded, and lets the log be read
    // after the job's destructor has made its closing calls.
    kelvra::engine::Job job(driver);
    ASSERT_TRUE(job.Start(settings_)) << job.error();
    EXPECT_EQ(job.pageSize().cx, 64);
    EXPECT_EQ(job.surface()->dhpdev, job.instance());
    ASSERT_TRUE(job.PrintPage(Page{}));
    // Dropped without Finish: aborted, nothing under the output name.
  }
  EXPECT_NE(Log().find("DrvEndDoc(1)\nDrvDisableSurface\nDrvDisablePDEV\n"), std::string::npos);
  EXPECT_FALSE(kelvra::test::FileExists(output_));
  EXPECT_FALSE(kelvra::test::FileExists(output_ + ".part"));
}

// ---- Whole jobs through the render module -----------------------------------------------------

class RenderJobTest : public kelvra::test::StoreTest {
 protected:
  void SetUp() override {
    KvEngResetFaults();
    kelvra::test::Printer admin(true, u"Plate Printer");
    ASSERT_TRUE(admin.ok());
    // Form sizes are in thousandths of a millimetre, so 40000 x 150000 is 40 mm x 150 mm. The
    // device mode names the form by this same string, so the two must stay equal. The string is
    // not const because the form record takes a writable pointer.
    std::u16string name = u"Plate(40mmX150mm)";
    FORM_INFO_1W form{FORM_PRINTER, name.data(), {40000, 150000}, {0, 0, 40000, 150000}};
    ASSERT_TRUE(AddFormW(admin.get(), 1, reinterpret_cast<LPBYTE>(&form)));
    blocks0_ = KvEngLiveBlocks(0);
    settings_.printer = u"Plate Printer";
    settings_.devmode = Devmode(name);
  }
  void TearDown() override {
    KvEngResetFaults();
    EXPECT_EQ(KvEngLiveBlocks(0), blocks0_);
    EXPECT_EQ(KvEngLiveBitmaps(), 0u);
    EXPECT_EQ(KvEngLiveDevices(), 0u);
    EXPECT_EQ(KvSpoolerOpenJobs(), 0u);
  }

  // A document's device mode: 220 public bytes with the form name, 176 private ones.
  static std::vector<uint8_t> Devmode(const std::u16string& form) {
    return kelvra::test::DevmodeBuilder::Application(form).bytes();
  }

  // Stores the setting in the printer's data, so it must be called before the job runs: with 1 red
  // text gets a plane of its own, with 0 it is printed in the black one. A failed ASSERT leaves
  // only this helper, and the test goes on.
  void SetColour(DWORD monoColor) {
    kelvra::test::Printer admin(true, u"Plate Printer");
    ASSERT_EQ(SetPrinterDataW(admin.get(), u"MonoColor", REG_DWORD,
                              reinterpret_cast<LPBYTE>(&monoColor), 4),
              DWORD(ERROR_SUCCESS));
  }

  kelvra::decoder::Job Decode(const std::string& path) {
    const auto bytes = kelvra::test::ReadFile(path);
    kelvra::decoder::Job job;
    kelvra::decoder::DecodeError error;
    // EXPECT, because ASSERT cannot be used in a function that returns a value. After a decoding
    // error the job may be incomplete, so callers assert the number of pages before they index
    // them.
    EXPECT_TRUE(kelvra::decoder::DecodeJob(bytes, &job, &error)) << error.what();
    return job;
  }

  JobSettings settings_;
  ULONG blocks0_ = 0;
};

TEST_F(RenderJobTest, ColourPageIntoThePrintersPort) {
  SetColour(1);
  // A black bar over the full width and red text further down.
  const Page page{{RectOp{{0, 0, 472, 100}, {0, 0, 0}},
                   TextOp{"Kelvra", "DejaVu Sans", 60, {255, 0, 0}, {20, 400}}}};
  const auto result =
      kelvra::engine::RunJob(kelvra::test::LibPath("libkelvrarender.so"), settings_, {page});
  ASSERT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.pageSize.cx, 472);
  EXPECT_EQ(result.pageSize.cy, 1776);
  // No output file is set in this test, so the job goes to the printer's port. The .part file
  // beside it must be gone once the job has succeeded.
  EXPECT_FALSE(kelvra::test::FileExists(store_.DefaultPort() + ".part"));
  const auto job = Decode(store_.DefaultPort());
  ASSERT_TRUE(job.ended);
  ASSERT_EQ(job.pages.size(), 1u);
  const auto& planes = job.pages[0].planes;
  ASSERT_EQ(planes.size(), 2u);
  EXPECT_EQ(planes[0].header.plane, 'k');
  EXPECT_EQ(planes[0].header.width, 472);
  // Exactly the bar's area, 47200 dots: the red text must add nothing to the black plane.
  EXPECT_EQ(planes[0].inkDots(), 472 * 100);
  EXPECT_EQ(planes[1].header.plane, 'r');
  EXPECT_EQ(planes[1].framing, kelvra::decoder::Framing::kSamePage);
  EXPECT_GT(planes[1].inkDots(), 300);
  // The text's rows: from its top (about 0.73 x 60 above the baseline at 400) to the baseline.
  EXPECT_GE(planes[1].header.top, 340);
  // The word has no descenders, so its rows should end near the baseline at 400. The limits allow
  // 16 rows of slack below it and about as many above the expected top, 400 - 44 = 356.
  EXPECT_LE(planes[1].header.top + planes[1].header.rows, 416);
}

TEST_F(RenderJobTest, MonochromeTextIsBlackAndAFailedWriteLeavesNoJob) {
  SetColour(0);
  settings_.outputFile = store_.File("mono.prn");
  const Page page{{TextOp{"Kelvra", "", 60, {255, 0, 0}, {20, 400}}}};
  auto result =
      kelvra::engine::RunJob(kelvra::test::LibPath("libkelvrarender.so"), settings_, {page, page});
  ASSERT_TRUE(result.ok) << result.error;
  const auto job = Decode(settings_.outputFile);
  ASSERT_EQ(job.pages.size(), 2u);
  for (const auto& p : job.pages) {
    ASSERT_EQ(p.planes.size(), 1u);
    EXPECT_EQ(p.planes[0].header.plane, 'k');
    EXPECT_GT(p.planes[0].inkDots(), 300);
  }

  // The second page's write fails: the host reports DrvSendPage, the job file is gone.
  settings_.outputFile = store_.File("failed.prn");
  // Counts the send steps so that only the second page's write fails. By then the first page has
  // been sent, so the test shows that a partly written job is removed as a whole. The callback
  // holds a reference to this local, so no job may run with it after the test body ends.
  int sendPages = 0;
  settings_.beforeStep = [&](Step step) {
    if (step == Step::kSendPage && ++sendPages == 2) KvEngFailWrite(1);
  };
  result =
      kelvra::engine::RunJob(kelvra::test::LibPath("libkelvrarender.so"), settings_, {page, page});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failedStep, Step::kSendPage) << result.error;
  EXPECT_FALSE(kelvra::test::FileExists(settings_.outputFile));
  EXPECT_FALSE(kelvra::test::FileExists(settings_.outputFile + ".part"));
}

TEST_F(RenderJobTest, RefusedPageBitmapFailsEnableSurface) {
  settings_.beforeStep = [](Step step) {
    if (step == Step::kEnableSurface) KvEngFailCreateBitmap(1);
  };
  const auto result =
      kelvra::engine::RunJob(kelvra::test::LibPath("libkelvrarender.so"), settings_, {Page{}});
  // The engine's refusal has to come back as a failure of the module's own step. TearDown then
  // checks that no block, bitmap or device of the half-made job remains.
  EXPECT_EQ(result.failedStep, Step::kEnableSurface);
  EXPECT_FALSE(kelvra::test::FileExists(store_.DefaultPort()));
}

}  // namespace
