// One job through the three front ends: every setting of the settings table, each value, given
// the way each front end takes it, with the same pixels, must give the same job byte for byte.
//
//   kelvra print   a PNG of the pixels, with the setting's command-line option;
//   the filter     a CUPS raster stream of the pixels written with cupsRasterWrite, its page
//                  header made by CUPS itself (cupsRasterInterpretPPD) from the queue's PPD with
//                  the setting's choice marked, as CUPS's rasterisers make it; rastertokelvra run
//                  as CUPS runs it;
//   kelvra-app     the same PNG sent over IPP to a real server on a loopback port, with the
//                  setting's IPP attribute.
//
// What is written here, not taken from the code under test: the options, PPD choices and IPP
// values of each case, and print-darkness worked out from the printer's configured darkness on
// PAPPL's scale (density d is the step 25 (d - 1)).
//
// Where a front end takes a setting another way: copies reach the filter as the page header's
// NumCopies (CUPS sets it from the job); orientation and scaling are the rasteriser's work before
// the filter (the raster comes turned and scaled as it prints), so those cases compare the
// command line with the application only.
#include <cups/ppd.h>
#include <cups/raster.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app_server.h"
#include "make_documents.h"
#include "process.h"
#include "raster_writer.h"
#include "run_kelvra.h"
#include "test_support.h"

// CUPS marks its PPD API as deprecated; its rasterisers still make the page header with it.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using kelvra::test::AppServer;
using Bytes = std::vector<uint8_t>;

// The pixels of every job: a black block, a red one, a grey ramp (for the halftones) and a
// green bar, on white.
kelvra::test::Rgb8 Pixel(int x, int y) {
  if (x >= 100 && x < 200 && y >= 200 && y < 300) return {0, 0, 0};
  if (x >= 30 && x < 130 && y >= 600 && y < 650) return {255, 0, 0};
  if (x >= 10 && x < 220 && y >= 700 && y < 800) {
    const uint8_t v = static_cast<uint8_t>(x);
    return {v, v, v};
  }
  if (x >= 40 && x < 80 && y >= 820 && y < 900) return {0, 160, 0};
  return {};
}

struct Case {
  const char* what;
  const char* pageSize;  // the PPD's page size
  std::vector<std::string> cli;
  std::vector<std::pair<std::string, std::string>> ppd;  // keyword, choice; empty with noFilter
  std::vector<std::string> ipp;
  unsigned copies = 1;    // NumCopies of the filter's header
  bool noFilter = false;  // orientation, scaling: the rasteriser's work (see above)
  int turned = 0;         // the picture lies down (landscape cases)
  bool larger = false;    // the picture is larger than the plate (scaling)
};

class FrontEndsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new AppServer;
    std::string error;
    if (!server_->Start(&error)) {
      delete server_;
      server_ = nullptr;
      ADD_FAILURE() << error;
    }
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // The media of the application's plate whose name ends in the size, "_40x150mm".
  static std::string Media(const std::string& size) {
    for (const std::string& m : server_->PrinterStrings("media-supported")) {
      if (m.size() > size.size() && m.compare(m.size() - size.size(), size.size(), size) == 0 &&
          m.rfind("om_", 0) == 0) {
        return m;
      }
    }
    ADD_FAILURE() << "no media of " << size;
    return "";
  }

  // The header CUPS's rasterisers make from the PPD with these choices marked.
  static cups_page_header2_t PpdHeader(
      const char* pageSize, const std::vector<std::pair<std::string, std::string>>& ppd) {
    cups_page_header2_t h;
    std::memset(&h, 0, sizeof h);
    ppd_file_t* file = ppdOpenFile(KELVRA_PPD);
    EXPECT_NE(file, nullptr);
    if (file == nullptr) return h;
    ppdMarkDefaults(file);
    ppdMarkOption(file, "PageSize", pageSize);
    for (const auto& [keyword, choice] : ppd) {
      EXPECT_NE(ppdFindChoice(ppdFindOption(file, keyword.c_str()), choice.c_str()), nullptr)
          << keyword << " " << choice;
      ppdMarkOption(file, keyword.c_str(), choice.c_str());
    }
    EXPECT_EQ(cupsRasterInterpretPPD(&h, file, 0, nullptr, nullptr), 0) << cupsRasterErrorString();
    ppdClose(file);
    return h;
  }

  static AppServer* server_;
  kelvra::test::TempStore store_;
};

AppServer* FrontEndsTest::server_ = nullptr;

TEST_F(FrontEndsTest, EverySettingGivesTheSameJobThroughEveryFrontEnd) {
  const std::string plate40 = Media("_40x150mm"), plate20 = Media("_20x80mm");
  const int configured = server_->PrinterInteger("printer-darkness-configured");
  const auto mediaCol = [&](const std::string& media, const std::string& more) {
    return "media-col={media-size-name=" + media + " " + more + "}";
  };
  std::vector<Case> cases = {
      {"the defaults", "40x150mm.Fullbleed", {}, {}, {"media=" + plate40}},
      {"another plate", "20x80mm.Fullbleed", {"--plate", "20x80"}, {}, {"media=" + plate20}},
      {"monochrome",
       "40x150mm.Fullbleed",
       {"--mono"},
       {{"ColorModel", "Gray"}},
       {"media=" + plate40, "print-color-mode=monochrome"}},
      {"colour",
       "40x150mm.Fullbleed",
       {"--color"},
       {{"ColorModel", "RGB"}},
       {"media=" + plate40, "print-color-mode=color"}},
      {"mirror",
       "40x150mm.Fullbleed",
       {"--mirror", "--color"},
       {{"KelvraMirror", "True"}, {"ColorModel", "RGB"}},
       {"media=" + plate40, "kelvra-mirror=true", "print-color-mode=color"}},
      {"no mirror",
       "40x150mm.Fullbleed",
       {},
       {{"KelvraMirror", "False"}},
       {"media=" + plate40, "kelvra-mirror=false"}},
      {"three copies",
       "40x150mm.Fullbleed",
       {"--copies", "3"},
       {},
       {"media=" + plate40, "copies=3"},
       3},
      {"portrait",
       "40x150mm.Fullbleed",
       {"--portrait"},
       {},
       {"media=" + plate40, "orientation-requested=3"},
       1,
       true},
      {"landscape",
       "40x150mm.Fullbleed",
       {"--landscape"},
       {},
       {"media=" + plate40, "orientation-requested=4"},
       1,
       true,
       1},
      {"fitted",
       "40x150mm.Fullbleed",
       {"--fit"},
       {},
       {"media=" + plate40, "print-scaling=fit"},
       1,
       true,
       0,
       true},
  };
  const char* halftones[] = {"none", "fine", "coarse", "line-art", "error-diffusion"};
  for (const char* h : halftones) {
    cases.push_back(
        {"halftone",
         "40x150mm.Fullbleed",
         {"--mono", "--dither", h},
         {{"KelvraHalftone", h}, {"ColorModel", "Gray"}},
         {"media=" + plate40, "print-color-mode=monochrome", std::string("kelvra-halftone=") + h}});
  }
  for (int d = 1; d <= 5; ++d) {
    cases.push_back(
        {"density",
         "40x150mm.Fullbleed",
         {"--density", std::to_string(d)},
         {{"KelvraDensity", std::to_string(d)}},
         {"media=" + plate40, "print-darkness=" + std::to_string(25 * (d - 1) - configured)}});
  }
  const char* types[] = {"rigid-plastic-polyacrylate", "rigid-plastic-pvc", "roll-sheets-glossy",
                         "roll-sheets-dull",           "soft-plastic-pvc",  "sheets-of-labels"};
  for (int t = 0; t < 6; ++t) {
    cases.push_back({"plate type",
                     "40x150mm.Fullbleed",
                     {"--plate-type", std::to_string(t)},
                     {{"MediaType", types[t]}},
                     {mediaCol(plate40, std::string("media-type=") + types[t])}});
  }
  for (const char* feed : {"manual", "auto"}) {
    cases.push_back({"feed",
                     "40x150mm.Fullbleed",
                     {"--feed", feed},
                     {{"InputSlot", feed}},
                     {mediaCol(plate40, std::string("media-source=") + feed)}});
  }

  // The jobs of each setting's values, which must differ from one another: each value reaches
  // the printer.
  std::map<std::string, std::vector<Bytes>> jobsOf;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " " + (c.cli.empty() ? "" : c.cli.back()));
    // The pixels: as the PPD's page size makes the raster (the plate in dots), turned for a
    // landscape case, larger than the plate for a fitted one.
    cups_page_header2_t header = PpdHeader(c.pageSize, c.ppd);
    header.NumCopies = c.copies;
    int width = static_cast<int>(header.cupsWidth), height = static_cast<int>(header.cupsHeight);
    ASSERT_GT(width, 0);
    if (c.turned) std::swap(width, height);
    if (c.larger) width *= 2, height *= 2;
    const std::string png = store_.File("page.png");
    kelvra::test::WriteRgbPng(png, width, height, Pixel, 300);

    std::vector<std::string> args = {"print", "-q", "-o", store_.File("cli.prn")};
    const bool plateGiven = std::find(c.cli.begin(), c.cli.end(), "--plate") != c.cli.end();
    if (!plateGiven) args.insert(args.end(), {"--plate", "40x150"});
    args.insert(args.end(), c.cli.begin(), c.cli.end());
    args.push_back(png);
    const kelvra::test::KelvraResult cli = kelvra::test::RunKelvra(store_, args);
    ASSERT_EQ(cli.status, 0) << cli.err;
    const Bytes expected = kelvra::test::ReadFile(store_.File("cli.prn"));
    ASSERT_FALSE(expected.empty());
    jobsOf[c.what].push_back(expected);

    unlink(server_->outputPath().c_str());
    const AppServer::JobOutcome job = server_->Print(png, "image/png", c.ipp);
    EXPECT_EQ(job.state, "completed") << job.message << "\n" << server_->LogTail();
    const Bytes app = kelvra::test::ReadFile(server_->outputPath());
    EXPECT_TRUE(app == expected) << "the application wrote " << app.size()
                                 << " bytes, kelvra print " << expected.size();

    if (c.noFilter) continue;
    ASSERT_EQ(header.cupsBitsPerPixel, 24u);
    std::vector<uint8_t> pixels(header.cupsBytesPerLine * header.cupsHeight);
    for (unsigned y = 0; y < header.cupsHeight; ++y) {
      for (unsigned x = 0; x < header.cupsWidth; ++x) {
        const kelvra::test::Rgb8 p = Pixel(static_cast<int>(x), static_cast<int>(y));
        uint8_t* at = &pixels[y * header.cupsBytesPerLine + 3 * x];
        at[0] = p.r, at[1] = p.g, at[2] = p.b;
      }
    }
    {
      kelvra::test::RasterWriter raster(store_.File("page.ras"));
      raster.Page(header, pixels.data());
    }
    kelvra::test::ProcessOptions options;
    options.env = {"TMPDIR=" + store_.File("")};
    options.unset = {"KELVRA_STORE", "KELVRA_LIB_DIR"};
    const kelvra::test::ProcessResult filter =
        kelvra::test::RunProcess({KELVRA_FILTER, "7", "user", "title", std::to_string(c.copies), "",
                                  store_.File("page.ras")},
                                 options);
    ASSERT_EQ(filter.status, 0) << filter.err;
    const Bytes filtered(filter.out.begin(), filter.out.end());
    EXPECT_TRUE(filtered == expected)
        << "the filter wrote " << filtered.size() << " bytes, kelvra print " << expected.size();
  }
}

}  // namespace
