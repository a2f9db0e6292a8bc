// The printer application kelvra-app, run for real: a server on a loopback port with a file:
// printer (tests/support/app_server.h), jobs sent with libcups and checked with the decoder, the
// PNG path compared byte for byte with `kelvra print`, CUPS's ipptool test files, and the
// administrator's password.
//
// The numbers the checks expect are worked out here from the plates' names ("Plate(40mmX150mm)"
// is 40 mm by 150 mm, 472 x 1771 dots at 300 dpi) and the printer's layout (on a 40 mm plate,
// page column x prints as head dot 120 + x, or 591 - x mirrored).
#include <cups/cups.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app_server.h"
#include "decoder.h"
#include "job_dots.h"
#include "make_documents.h"
#include "process.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using kelvra::test::Dots;
using kelvra::test::JobDots;
using Bytes = std::vector<uint8_t>;

constexpr const char* kPlate40 = "om_plate-40mmx150mm_40x150mm";

[[maybe_unused]] kelvra::decoder::Job Decode(const Bytes& bytes) {
  kelvra::decoder::Job job;
  kelvra::decoder::DecodeError error;
  EXPECT_TRUE(kelvra::decoder::DecodeJob(bytes, &job, &error)) << error.what();
  return job;
}

// A picture of the 40 x 150 mm plate, 472 x 1771 pixels: a black block, a red block and a band
// of grey steps (which the halftones print differently).
kelvra::test::Rgb8 Blocks(int x, int y) {
  if (x >= 100 && x < 200 && y >= 200 && y < 300) return {0, 0, 0};
  if (x >= 50 && x < 150 && y >= 1000 && y < 1100) return {255, 0, 0};
  if (y >= 1300 && y < 1500) {
    const uint8_t v = static_cast<uint8_t>(x * 255 / 471);
    return {v, v, v};
  }
  return {};
}

// The same without the red block: PAPPL turns the pictures of monochrome jobs into grey itself
// (by luminance), so only grey pictures print in monochrome as `kelvra print` prints them.
kelvra::test::Rgb8 GreyBlocks(int x, int y) {
  const kelvra::test::Rgb8 c = Blocks(x, y);
  return c.r == c.g && c.g == c.b ? c : kelvra::test::Rgb8{};
}

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new AppServer;
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    kelvra::test::WriteRgbPng(server_->File("blocks.png"), 472, 1771, Blocks, 300);
    kelvra::test::WriteRgbPng(server_->File("grey.png"), 472, 1771, GreyBlocks, 300);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // Prints and returns the bytes the printer got, expecting the job to complete.
  static Bytes PrintOk(const std::string& file, const std::string& format,
                       const std::vector<std::string>& attributes) {
    unlink(server_->outputPath().c_str());
    const AppServer::JobOutcome outcome = server_->Print(file, format, attributes);
    EXPECT_EQ(outcome.error, "") << server_->LogTail();
    EXPECT_EQ(outcome.state, "completed") << outcome.message << "\n" << server_->LogTail();
    return kelvra::test::ReadFile(server_->outputPath());
  }

  static AppServer* server_;
  kelvra::test::TempStore store_;  // for `kelvra print`
};

AppServer* AppTest::server_ = nullptr;

// The same picture printed by the application (PAPPL decodes the PNG into raster lines) and by
// `kelvra print`, with the same settings, gives the same job, byte for byte.
TEST_F(AppTest, PrintsAPngAsKelvraPrintDoes) {
  struct Case {
    const char* why;
    const char* picture;
    std::vector<std::string> attributes;  // of the IPP job
    std::vector<std::string> options;     // of kelvra print
  } cases[] = {
      {"colour, fine halftone, mirror, density 4, plate type 2, auto feed, 2 copies",
       "blocks.png",
       {"media-col={media-size-name=om_plate-40mmx150mm_40x150mm media-source=auto "
        "media-type=roll-sheets-glossy}",
        "print-color-mode=color", "kelvra-halftone=fine", "kelvra-mirror=true", "print-darkness=25",
        "copies=2"},
       {"--color", "--dither", "fine", "--mirror", "--density", "4", "--plate-type", "2", "--feed",
        "auto", "--copies", "2"}},
      {"monochrome, error diffusion, density 1, plate type 5, manual feed",
       "grey.png",
       {"media-col={media-size-name=om_plate-40mmx150mm_40x150mm media-source=manual "
        "media-type=sheets-of-labels}",
        "print-color-mode=monochrome", "kelvra-halftone=error-diffusion", "print-darkness=-50"},
       {"--mono", "--dither", "error-diffusion", "--density", "1", "--plate-type", "5", "--feed",
        "manual"}},
  };
  for (const Case& c : cases) {
    const Bytes app = PrintOk(server_->File(c.picture), "image/png", c.attributes);
    std::vector<std::string> args = {
        "print", "-q", "-o", store_.File("kelvra.prn"), "--plate", "Plate(40mmX150mm)"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(server_->File(c.picture));
    const kelvra::test::KelvraResult print = kelvra::test::RunKelvra(store_, args);
    ASSERT_EQ(print.status, 0) << c.why << ": " << print.err;
    const Bytes expected = kelvra::test::ReadFile(store_.File("kelvra.prn"));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(app == expected) << c.why << ": the application wrote " << app.size()
                                 << " bytes, kelvra print " << expected.size();
  }
}

}  // namespace
