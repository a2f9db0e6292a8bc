// One orientation rule on every way in: the same label lying down (a 150 x 40 mm PDF page) and the
// same label drawn upright (a 472 x 1771 PNG of the 40 x 150 mm plate) through `kelvra print`,
// a CUPS queue of the generated PPD on a private cupsd, and kelvra-app on a loopback port, each
// job read back with the decoder.
//
// The label: a black block near the lying page's top-left corner and a red one near its
// bottom-right. Turned a quarter clockwise onto the plate (the page's left edge to the plate's
// top), page dot (x, y) lands on plate row x and on the plate's column 471 - y, so the upright
// PNG holds each block at column 472 - y - height, row x; a portrait column c prints as head dot
// 120 + c. Those places are worked out here from the block numbers alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "app_server.h"
#include "cupsd.h"
#include "decoder.h"
#include "job_dots.h"
#include "make_documents.h"
#include "run_kelvra.h"
#include "staged_filter.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using kelvra::test::Box;
using kelvra::test::Cupsd;
using kelvra::test::Dot;
using kelvra::test::Dots;
using Bytes = std::vector<uint8_t>;

constexpr int kWidth = 472, kLength = 1771;  // the 40 x 150 mm plate in dots
// The blocks on the lying page, in its own dots.
const Box kBlack{100, 20, 200, 80, {0, 0, 0}};
const Box kRed{1500, 350, 120, 60, {255, 0, 0}};

// A block of the lying page as the upright picture holds it.
Box Upright(const Box& b) {
  return Box{kWidth - b.y - b.height, b.x, b.height, b.width, b.color};
}

char Plane(const Box& b) {
  return b.color.r == 255 ? 'r' : 'k';
}

// The dots of upright blocks, grown (or shrunk, for a negative margin) by `margin` dots on every
// side.
Dots Expected(int margin) {
  Dots dots;
  for (const Box& lying : {kBlack, kRed}) {
    const Box b = Upright(lying);
    for (int y = b.y - margin; y < b.y + b.height + margin; ++y) {
      for (int x = b.x - margin; x < b.x + b.width + margin; ++x) {
        dots.insert({0, Plane(lying), y, 120 + x});
      }
    }
  }
  return dots;
}

kelvra::decoder::Job Decode(const Bytes& bytes) {
  kelvra::decoder::Job job;
  kelvra::decoder::DecodeError error;
  EXPECT_TRUE(kelvra::decoder::DecodeJob(bytes, &job, &error)) << error.what();
  return job;
}

class LandscapeFrontEndsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    suite_ = new Suite;
    std::string error;
    ASSERT_TRUE(suite_->app.Start(&error)) << error;
    ASSERT_TRUE(suite_->cupsd.Start({{"rastertokelvra", suite_->filter.path()}}, &error)) << error;
    suite_->queueOut = suite_->cupsd.File("plate.prn");
    ASSERT_TRUE(
        suite_->cupsd.AddQueue("Plate", KELVRA_PPD, Cupsd::FileDeviceUri(suite_->queueOut), &error))
        << error;
    // The documents, where CUPS's user may read them.
    suite_->pdf = suite_->cupsd.File("lying.pdf");
    suite_->png = suite_->cupsd.File("upright.png");
    kelvra::test::WritePdf(suite_->pdf, {{150, 40, {kBlack, kRed}}});
    const Box black = Upright(kBlack), red = Upright(kRed);
    kelvra::test::WriteRgbPng(suite_->png, kWidth, kLength, [&](int x, int y) {
      for (const Box& b : {black, red}) {
        if (x >= b.x && x < b.x + b.width && y >= b.y && y < b.y + b.height) return b.color;
      }
      return kelvra::test::Rgb8{};
    });
  }
  static void TearDownTestSuite() {
    delete suite_;
    suite_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(suite_, nullptr); }

  // Each front end with the plate and colour asked for in its own terms; the bytes it printed.
  Bytes ThroughCli(const std::string& file, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {
        "print", file, "--plate", "40x150", "--color", "-o", store_.File("job.prn")};
    args.insert(args.end(), more.begin(), more.end());
    const kelvra::test::KelvraResult r = kelvra::test::RunKelvra(store_, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return kelvra::test::ReadFile(store_.File("job.prn"));
  }
  Bytes ThroughCups(const std::string& file) {
    std::string error;
    const Cupsd& cupsd = suite_->cupsd;
    const int id =
        cupsd.Submit("Plate", file, {"media=40x150mm", "print-color-mode=color"}, &error);
    EXPECT_GT(id, 0) << error;
    const Cupsd::JobOutcome outcome = cupsd.WaitForJob("Plate", id);
    EXPECT_EQ(outcome.state, "completed") << outcome.error << cupsd.JobLog(id);
    return kelvra::test::ReadFile(suite_->queueOut);
  }
  Bytes ThroughApp(const std::string& file, const std::string& format) {
    unlink(suite_->app.outputPath().c_str());
    const AppServer::JobOutcome outcome = suite_->app.Print(
        file, format, {"media=om_plate-40mmx150mm_40x150mm", "print-color-mode=color"});
    EXPECT_EQ(outcome.state, "completed") << outcome.message << "\n" << suite_->app.LogTail();
    return kelvra::test::ReadFile(suite_->app.outputPath());
  }

  struct Suite {
    AppServer app;
    kelvra::test::StagedFilter filter{KELVRA_FILTER};
    Cupsd cupsd;
    std::string queueOut, pdf, png;
  };
  static Suite* suite_;
  kelvra::test::TempStore store_;  // kelvra print's own store
};

LandscapeFrontEndsTest::Suite* LandscapeFrontEndsTest::suite_ = nullptr;

// Pixel-exact input: the upright PNG gives the same bytes through all three, on the places worked
// out above.
TEST_F(LandscapeFrontEndsTest, AnUprightPictureGivesTheSameBytesEverywhere) {
  const Bytes cli = ThroughCli(suite_->png);
  EXPECT_EQ(kelvra::test::JobDots(Decode(cli)), Expected(0));
  EXPECT_TRUE(ThroughCups(suite_->png) == cli);
  EXPECT_TRUE(ThroughApp(suite_->png, "image/png") == cli);
}

// The lying page prints in landscape everywhere by itself (the application's default orientation
// is none: each page as it lies), turned the same way: each block on the plate rows and the side
// of the upright picture. CUPS turns the page onto a portrait raster (the PPD's Minus90) and draws
// it with its own PDF renderer, so its block edges may differ by a dot.
//
// kelvra print and kelvra-app give the same bytes. Their landscape page goes through the render
// module's quarter turn, whose turned rows are as wide as a portrait page of the plate (472 dots),
// so they land on exactly the head dots of the upright picture, where the CUPS queue's page lands
// too.
TEST_F(LandscapeFrontEndsTest, ALyingPageTurnsTheSameWayEverywhere) {
  const Dots cups = kelvra::test::JobDots(Decode(ThroughCups(suite_->pdf)));
  const Dots inner = Expected(-1), outer = Expected(1);
  EXPECT_TRUE(std::includes(cups.begin(), cups.end(), inner.begin(), inner.end()));
  EXPECT_TRUE(std::includes(outer.begin(), outer.end(), cups.begin(), cups.end()));

  const Bytes cli = ThroughCli(suite_->pdf);
  EXPECT_EQ(kelvra::test::JobDots(Decode(cli)), Expected(0));
  EXPECT_TRUE(ThroughApp(suite_->pdf, "application/pdf") == cli);
  // Asked for in landscape, the same job.
  EXPECT_TRUE(ThroughCli(suite_->pdf, {"--landscape"}) == cli);
}

// The application's default orientation is none (said with no value); a lying page asked for
// in portrait, not scaled, is refused naming IPP's attributes, not the command line's options.
TEST_F(LandscapeFrontEndsTest, AnExplicitPortraitThatDoesNotFitIsRefusedInIppTerms) {
  EXPECT_EQ(suite_->app.PrinterInteger("orientation-requested-default"), 0);
  const AppServer::JobOutcome refused = suite_->app.Print(
      suite_->pdf, "application/pdf",
      {"media=om_plate-40mmx150mm_40x150mm", "orientation-requested=3", "print-scaling=none"});
  EXPECT_EQ(refused.state, "aborted") << refused.message << refused.error;
  EXPECT_NE(refused.message.find("is 150 x 40 mm, the plate 40 x 150 mm; give print-scaling=fit to "
                                 "scale it onto the plate (or leave out "
                                 "orientation-requested=portrait to print it in landscape)"),
            std::string::npos)
      << refused.message;
  EXPECT_EQ(refused.message.find("--"), std::string::npos) << refused.message;
}

// On a plate whose width is not a whole number of bytes the page has spare dots across the head:
// upright past the plate's last column, and the lying plate is drawn on the page's last rows so
// that the module's turn (page row r onto column H - 1 - r, H the page's height) puts the spare
// rows there too. A one-dot line along each long edge of the plate, drawn upright (a PNG, its
// first and last columns) and lying (a PDF of the turned plate or a PNG printed in landscape,
// its first and last rows), lands
// on the same head dots through `kelvra print`. Worked out by hand from the raster row's layout:
// a page H dots across has B = H / 8 image bytes and L = (88 - B) / 2 empty bytes on the side of
// dot 703, so its first column is dot D = 8 * (88 - L - B), and the plate's w columns are dots
// D to D + w - 1.
struct PlateEdges {
  const char* plate;
  double widthMm, lengthMm;
  int width, length;  // the plate in dots
  int first, last;    // the head dots of its edges
};

TEST(LandscapeOnAPlateNotWholeBytesWide, LandsOnThePortraitColumns) {
  const PlateEdges cases[] = {
      // 236 dots, H 240: B 30, L 29, D 232 (lying on the page's first rows it was 236 to 471).
      {"20x100", 20, 100, 236, 1181, 232, 467},
      // 354 dots, H 360: B 45, L 21, D 176 (it was 182 to 535).
      {"30x150", 30, 150, 354, 1771, 176, 529},
      // 590 dots, H 592: B 74, L 7, D 56 (it was 58 to 647).
      {"50x150", 50, 150, 590, 1771, 56, 645},
  };
  for (const PlateEdges& c : cases) {
    SCOPED_TRACE(c.plate);
    kelvra::test::TempStore store;
    const std::string png = store.File("upright.png"), pdf = store.File("lying.pdf"),
                      lyingPng = store.File("lying.png");
    auto edge = [](bool on) { return on ? kelvra::test::Rgb8{0, 0, 0} : kelvra::test::Rgb8{}; };
    kelvra::test::WriteRgbPng(png, c.width, c.length,
                              [&](int x, int) { return edge(x == 0 || x == c.width - 1); });
    kelvra::test::WriteRgbPng(lyingPng, c.length, c.width,
                              [&](int, int y) { return edge(y == 0 || y == c.width - 1); });
    kelvra::test::WritePdf(
        pdf, {{c.lengthMm, c.widthMm, {{0, 0, c.length, 1}, {0, c.width - 1, c.length, 1}}}});
    Dots expected;
    for (int row = 0; row < c.length; ++row) {
      expected.insert({0, 'k', row, c.first});
      expected.insert({0, 'k', row, c.last});
    }
    // The PDF lies down by its size; a picture is turned when asked for (one pixel per dot).
    const std::vector<std::vector<std::string>> jobs = {{png}, {pdf}, {lyingPng, "--landscape"}};
    for (const std::vector<std::string>& job : jobs) {
      SCOPED_TRACE(job[0]);
      std::vector<std::string> args = {
          "print", job[0], "--plate", c.plate, "--color", "-o", store.File("job.prn")};
      args.insert(args.end(), job.begin() + 1, job.end());
      const kelvra::test::KelvraResult r = kelvra::test::RunKelvra(store, args);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(kelvra::test::JobDots(Decode(kelvra::test::ReadFile(store.File("job.prn")))),
                expected);
    }
  }
}

// A template lies down by its size as a document does and is laid out on the same rows: an 80 x 20
// mm drawing with a one-dot line along each long edge of the 20 mm plate (rows 0 and 235 of the
// drawing, 79 mm long: dots 0 to 932 of its length) prints them on the portrait columns' dots,
// 232 and 467 (as above).
TEST(LandscapeOnAPlateNotWholeBytesWide, ATemplateLandsOnThePortraitColumns) {
  kelvra::test::TempStore store;
  const double dotMm = 25.4 / 300;
  kelvra::test::WriteText(
      store.File("t.svg"),
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80mm\" height=\"20mm\" "
      "viewBox=\"0 0 80 20\">\n<rect x=\"0\" y=\"0\" width=\"79\" height=\"" +
          std::to_string(dotMm) + "\"/>\n<rect x=\"0\" y=\"" + std::to_string(235 * dotMm) +
          "\" width=\"79\" height=\"" + std::to_string(dotMm) + "\"/>\n</svg>\n");
  const kelvra::test::KelvraResult r =
      kelvra::test::RunKelvra(store, {"print", "--template", store.File("t.svg"), "--plate",
                                      "20x80", "-o", store.File("job.prn")});
  ASSERT_EQ(r.status, 0) << r.err;
  Dots expected;
  for (int row = 0; row < 933; ++row) {
    expected.insert({0, 'k', row, 232});
    expected.insert({0, 'k', row, 467});
  }
  EXPECT_EQ(kelvra::test::JobDots(Decode(kelvra::test::ReadFile(store.File("job.prn")))), expected);
}

}  // namespace
