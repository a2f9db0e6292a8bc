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
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"
#include "browser.h"
#include "decoder.h"
#include "job_dots.h"
#include "make_documents.h"
#include "process.h"
#include "raster_writer.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using kelvra::test::Dots;
using kelvra::test::JobDots;
using Bytes = std::vector<uint8_t>;

constexpr const char* kPlate40 = "om_plate-40mmx150mm_40x150mm";

kelvra::decoder::Job Decode(const Bytes& bytes) {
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

// A page of a PWG raster: 8-bit sRGB (3 bytes a pixel) or sGray (1), at 300 dpi.
struct RasterPage {
  int width, height, bytesPerPixel;
  std::function<kelvra::test::Rgb8(int x, int y)> pixel;
  unsigned colorSpace = ~0u;  // the header's cupsColorSpace as a number; ~0u: as the pixels are
};

// Writes the pages with libcups's PWG raster writer (or its Apple raster writer), each page
// header saying the plate's size.
void WritePwgRaster(const std::string& path, const std::vector<RasterPage>& pages, double widthMm,
                    double lengthMm, cups_mode_t mode = CUPS_RASTER_WRITE_PWG) {
  kelvra::test::RasterWriter raster(path, mode);
  for (const RasterPage& p : pages) {
    cups_page_header2_t h = kelvra::test::RasterHeader(
        widthMm, lengthMm, unsigned(p.width), unsigned(p.height), unsigned(p.bytesPerPixel));
    std::snprintf(h.MediaClass, sizeof h.MediaClass, "PwgRaster");
    // PWG's page size is whole points, as writers fill it.
    h.PageSize[0] = static_cast<unsigned>(widthMm * 72 / 25.4 + 0.5);
    h.PageSize[1] = static_cast<unsigned>(lengthMm * 72 / 25.4 + 0.5);
    std::memset(h.cupsPageSize, 0, sizeof h.cupsPageSize);
    if (p.colorSpace != ~0u) std::memcpy(&h.cupsColorSpace, &p.colorSpace, sizeof p.colorSpace);
    h.cupsNumColors = static_cast<unsigned>(p.bytesPerPixel);
    h.cupsInteger[0] = 1;  // PWG's total page count, as writers fill it
    std::vector<uint8_t> line(h.cupsBytesPerLine);
    raster.Page(h, [&](unsigned y) {
      for (int x = 0; x < p.width; ++x) {
        const kelvra::test::Rgb8 c = p.pixel(x, static_cast<int>(y));
        if (p.bytesPerPixel == 3) {
          line[3 * x] = c.r;
          line[3 * x + 1] = c.g;
          line[3 * x + 2] = c.b;
        } else {
          line[x] = c.r;
        }
      }
      return line.data();
    });
  }
}

// The dots of pure black and red on a 40 mm plate from the page's top-left: column x prints as
// head dot 120 + x; in monochrome every ink is black.
Dots PictureDots(const RasterPage& p, int page, bool color) {
  Dots dots;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < std::min(p.width, 472); ++x) {
      const kelvra::test::Rgb8 c = p.pixel(x, y);
      if (c == kelvra::test::Rgb8{}) continue;
      const bool red = c == kelvra::test::Rgb8{255, 0, 0};
      dots.insert({page, color && red ? 'r' : 'k', y, 120 + x});
    }
  }
  return dots;
}

// Pure black and red blocks, without the grey band.
kelvra::test::Rgb8 InkBlocks(int x, int y) {
  return y >= 1300 && y < 1500 ? kelvra::test::Rgb8{} : Blocks(x, y);
}
kelvra::test::Rgb8 Bar(int x, int y) {
  return x >= 10 && x < 400 && y >= 40 && y < 80 ? kelvra::test::Rgb8{0, 0, 0}
                                                 : kelvra::test::Rgb8{};
}

class AppTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new AppServer;
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    kelvra::test::WriteRgbPng(server_->File("blocks.png"), 472, 1771, Blocks, 300);
    kelvra::test::WriteJpeg(server_->File("blocks.jpg"), {472, 1771, Blocks, 1, 300, 300});
    kelvra::test::JpegSpec bare{472, 1771, Blocks};
    bare.jfif = false;
    kelvra::test::WriteJpeg(server_->File("blocks-bare.jpg"), bare);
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

// The same picture printed by the application (read by the job layer's readers, as `kelvra print`
// reads it) and by `kelvra print`, with the same settings, gives the same job, byte for byte: in
// monochrome too, where the module halftones the picture's colours itself.
TEST_F(AppTest, PrintsPicturesAsKelvraPrintDoes) {
  struct Case {
    const char* why;
    const char* picture;
    const char* format;
    std::vector<std::string> attributes;  // of the IPP job
    std::vector<std::string> options;     // of kelvra print
  } cases[] = {
      {"colour, fine halftone, mirror, density 4, plate type 2, auto feed, 2 copies",
       "blocks.png",
       "image/png",
       {"media-col={media-size-name=om_plate-40mmx150mm_40x150mm media-source=auto "
        "media-type=roll-sheets-glossy}",
        "print-color-mode=color", "kelvra-halftone=fine", "kelvra-mirror=true", "print-darkness=25",
        "copies=2"},
       {"--color", "--dither", "fine", "--mirror", "--density", "4", "--plate-type", "2", "--feed",
        "auto", "--copies", "2"}},
      {"a colour picture in monochrome, error diffusion, density 1, plate type 5, manual feed",
       "blocks.png",
       "image/png",
       {"media-col={media-size-name=om_plate-40mmx150mm_40x150mm media-source=manual "
        "media-type=sheets-of-labels}",
        "print-color-mode=monochrome", "kelvra-halftone=error-diffusion", "print-darkness=-50"},
       {"--mono", "--dither", "error-diffusion", "--density", "1", "--plate-type", "5", "--feed",
        "manual"}},
      {"a JPEG in colour, coarse halftone, the printer's defaults otherwise",
       "blocks.jpg",
       "image/jpeg",
       {std::string("media=") + kPlate40, "print-color-mode=color", "kelvra-halftone=coarse"},
       {"--color", "--dither", "coarse"}},
      // Told only that it is a document: the application recognises it by its content as
      // kelvra print does (PAPPL alone takes a JPEG only with an APPn marker after FF D8).
      {"a JPEG without an APPn marker, as application/octet-stream",
       "blocks-bare.jpg",
       "application/octet-stream",
       {std::string("media=") + kPlate40, "print-color-mode=color"},
       {"--color"}},
      {"a PNG as application/octet-stream",
       "blocks.png",
       "application/octet-stream",
       {std::string("media=") + kPlate40, "print-color-mode=monochrome"},
       {"--mono"}},
  };
  // The bare JPEG begins with its start-of-image marker and then a quantisation table.
  const Bytes bare = kelvra::test::ReadFile(server_->File("blocks-bare.jpg"));
  ASSERT_GE(bare.size(), 4u);
  EXPECT_EQ((Bytes{bare[0], bare[1], bare[2], bare[3]}), (Bytes{0xFF, 0xD8, 0xFF, 0xDB}));
  for (const Case& c : cases) {
    const Bytes app = PrintOk(server_->File(c.picture), c.format, c.attributes);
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

// A job in the printer's own byte stream (here one `kelvra print` wrote) reaches the device as it
// is; a stream the decoder refuses is refused with the decoder's reason and sends nothing.
TEST_F(AppTest, SendsAJobInThePrintersOwnStreamAsItIs) {
  const kelvra::test::KelvraResult print = kelvra::test::RunKelvra(
      store_, {"print", "-q", "-o", store_.File("own.prn"), "--plate", "Plate(40mmX150mm)",
               "--color", server_->File("blocks.png")});
  ASSERT_EQ(print.status, 0) << print.err;
  const Bytes own = kelvra::test::ReadFile(store_.File("own.prn"));
  EXPECT_TRUE(PrintOk(store_.File("own.prn"), "application/vnd.kelvra-plate", {}) == own);

  Bytes cut(own.begin(), own.end() - 1);  // the end command's last byte lost
  kelvra::test::WriteFile(store_.File("cut.prn"), cut.data(), cut.size());
  unlink(server_->outputPath().c_str());
  const AppServer::JobOutcome refused =
      server_->Print(store_.File("cut.prn"), "application/vnd.kelvra-plate", {});
  EXPECT_EQ(refused.state, "aborted") << refused.message;
  EXPECT_NE(refused.message.find("not the printer's byte stream"), std::string::npos)
      << refused.message;
  EXPECT_TRUE(kelvra::test::ReadFile(server_->outputPath()).empty());
}

// PWG and Apple raster pages are placed one pixel per dot at the page's top-left, sRGB and grey
// alike, each page of the stream a page of the job.
TEST_F(AppTest, PrintsRasterPagesOnePixelPerDot) {
  struct Case {
    const char* why;
    std::vector<RasterPage> pages;
    const char* colorMode;
    bool color;
    bool apple = false;  // Apple raster (image/urf) instead of PWG raster
  } cases[] = {
      {"two sRGB pages in colour", {{472, 1771, 3, InkBlocks}, {400, 100, 3, Bar}}, "color", true},
      {"an sRGB page in monochrome", {{472, 1771, 3, InkBlocks}}, "monochrome", false},
      {"a grey page", {{472, 1771, 1, Bar}}, "monochrome", false},
      {"an Apple raster page in colour", {{472, 1771, 3, InkBlocks}}, "color", true, true},
  };
  for (const Case& c : cases) {
    WritePwgRaster(server_->File("job.pwg"), c.pages, 40, 150,
                   c.apple ? CUPS_RASTER_WRITE_APPLE : CUPS_RASTER_WRITE_PWG);
    const Bytes bytes =
        PrintOk(server_->File("job.pwg"), c.apple ? "image/urf" : "image/pwg-raster",
                {std::string("media=") + kPlate40, std::string("print-color-mode=") + c.colorMode});
    const kelvra::decoder::Job job = Decode(bytes);
    ASSERT_EQ(job.pages.size(), c.pages.size()) << c.why;
    Dots expected;
    for (size_t p = 0; p < c.pages.size(); ++p) {
      const Dots page = PictureDots(c.pages[p], static_cast<int>(p), c.color);
      expected.insert(page.begin(), page.end());
      for (const auto& plane : job.pages[p].planes) {
        EXPECT_EQ(plane.header.width, 472) << c.why;
        EXPECT_EQ(plane.header.plateLength(), 1771) << c.why;
      }
    }
    const Dots dots = JobDots(job);
    EXPECT_TRUE(dots == expected) << c.why << ": " << dots.size() << " dots printed, "
                                  << expected.size() << " expected";
  }
}

// A PWG page whose colour space is a number no colour space has (1000) is refused by the one raster
// check the CUPS filter shares, read as a number (as an enum it was undefined behaviour, which
// ends the sanitizer build); the server goes on to print the next job.
TEST_F(AppTest, RefusesARasterOfColourSpace1000AndKeepsServing) {
  WritePwgRaster(server_->File("odd.pwg"), {{472, 100, 3, Bar, 1000}}, 40, 150);
  const AppServer::JobOutcome refused = server_->Print(server_->File("odd.pwg"), "image/pwg-raster",
                                                       {std::string("media=") + kPlate40});
  EXPECT_EQ(refused.state, "aborted") << server_->LogTail();
  EXPECT_NE(server_->Log().find("cupsColorSpace 1000 is not RGB (1), sRGB (19) or grey (0, 18)"),
            std::string::npos)
      << server_->LogTail();
  WritePwgRaster(server_->File("bar.pwg"), {{472, 100, 3, Bar}}, 40, 150);
  const kelvra::decoder::Job job = Decode(
      PrintOk(server_->File("bar.pwg"), "image/pwg-raster", {std::string("media=") + kPlate40}));
  EXPECT_EQ(job.pages.size(), 1u);
}

// A PDF of the 40 x 150 mm plate prints 1:1 through the application's PDF filter: each page's
// boxes and nothing else (the red bar in red, in colour). Where a box's edges fall between two
// dots depends on the rasteriser's rounding, so every dot inside the box less one dot along each
// edge must be there, and none may lie outside the box grown by one dot.
TEST_F(AppTest, PrintsAPdfPageByPage) {
  auto page = [](int p) {
    return kelvra::test::PdfPage{
        40, 150, {{24 + 142 * p, 118, 94, 94}, {59, 1181, 236, 118, {255, 0, 0}}}};
  };
  kelvra::test::WritePdf(server_->File("doc.pdf"), {page(0), page(1), page(2)});
  const kelvra::decoder::Job job =
      Decode(PrintOk(server_->File("doc.pdf"), "application/pdf",
                     {std::string("media=") + kPlate40, "print-color-mode=color"}));
  ASSERT_EQ(job.pages.size(), 3u) << server_->LogTail();
  Dots inner, outer;
  for (int p = 0; p < 3; ++p) {
    for (const kelvra::test::Box& b : page(p).boxes) {
      const char plane = b.color == kelvra::test::Rgb8{0, 0, 0} ? 'k' : 'r';
      for (int y = b.y - 1; y <= b.y + b.height; ++y) {
        for (int x = b.x - 1; x <= b.x + b.width; ++x) {
          const bool edge =
              y < b.y + 1 || y >= b.y + b.height - 1 || x < b.x + 1 || x >= b.x + b.width - 1;
          outer.insert({p, plane, y, 120 + x});
          if (!edge) inner.insert({p, plane, y, 120 + x});
        }
      }
    }
  }
  const Dots dots = JobDots(job);
  EXPECT_TRUE(std::includes(dots.begin(), dots.end(), inner.begin(), inner.end()));
  EXPECT_TRUE(std::includes(outer.begin(), outer.end(), dots.begin(), dots.end()));
}

// print-darkness is relative to printer-darkness-configured, which shows the driver's default
// density 3 as 50 on PAPPL's 0-100 scale; their sum, clamped to 0-100, picks the nearest of the
// five densities (steps of 25).
TEST_F(AppTest, PrintDarknessChoosesTheDensity) {
  EXPECT_EQ(server_->PrinterInteger("printer-darkness-configured"), 50);
  EXPECT_EQ(server_->PrinterInteger("printer-darkness-supported"), 5);
  const struct {
    int darkness;
    char density;
  } cases[] = {{-100, '1'}, {-50, '1'}, {-38, '1'}, {-37, '2'}, {-25, '2'}, {0, '3'},
               {12, '3'},   {13, '4'},  {25, '4'},  {38, '5'},  {50, '5'},  {100, '5'}};
  WritePwgRaster(server_->File("bar.pwg"), {{400, 100, 3, Bar}}, 40, 150);
  for (const auto& c : cases) {
    const kelvra::decoder::Job job = Decode(PrintOk(
        server_->File("bar.pwg"), "image/pwg-raster",
        {std::string("media=") + kPlate40, "print-darkness=" + std::to_string(c.darkness)}));
    ASSERT_EQ(job.pages.size(), 1u);
    for (const auto& plane : job.pages[0].planes) {
      EXPECT_EQ(plane.header.darkness, c.density) << "print-darkness " << c.darkness;
    }
  }
}

// A media size that is no plate prints on a custom plate of whole millimetres for that job only:
// the media list (the store's plates) stays as it was. A raster larger than the plate is refused
// with the reason.
TEST_F(AppTest, ACustomSizePrintsForTheJobOnlyAndAnOversizedRasterIsRefused) {
  const std::vector<std::string> before = server_->PrinterStrings("media-supported");
  WritePwgRaster(server_->File("custom.pwg"), {{531, 1417, 3, Bar}}, 45, 120);
  const kelvra::decoder::Job job =
      Decode(PrintOk(server_->File("custom.pwg"), "image/pwg-raster",
                     {"media-col={media-size={x-dimension=4500 y-dimension=12000}}"}));
  ASSERT_EQ(job.pages.size(), 1u);
  for (const auto& plane : job.pages[0].planes) {
    EXPECT_EQ(plane.header.width, 531);           // 45 mm, 531.5 dots
    EXPECT_EQ(plane.header.plateLength(), 1417);  // 120 mm
  }
  EXPECT_EQ(server_->PrinterStrings("media-supported"), before);

  WritePwgRaster(server_->File("wide.pwg"), {{600, 200, 3, Bar}}, 40, 150);
  const AppServer::JobOutcome refused = server_->Print(
      server_->File("wide.pwg"), "image/pwg-raster", {std::string("media=") + kPlate40});
  EXPECT_EQ(refused.state, "aborted") << server_->LogTail();
  EXPECT_NE(server_->Log().find("page 1: the raster of 600 x 200 dots (50.8 x 16.9 mm) is more "
                                "than 1 mm larger than the plate"),
            std::string::npos)
      << server_->LogTail();
}

// What ipptool found wrong, test by test: each failed test's name with the problems it lists
// ("EXPECTED: ..." and "Duplicate ..." lines), one entry per problem: "NAME / PROBLEM".
std::vector<std::string> Problems(const std::string& out) {
  std::vector<std::string> problems;
  std::stringstream lines(out);
  std::string line, name;
  bool inFailure = false;
  while (std::getline(lines, line)) {
    const size_t mark = line.find("[FAIL]");
    if (mark != std::string::npos) {
      name = line.substr(0, mark);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      problems.push_back(name);  // replaced by its problems below, when it lists any
      inFailure = true;
    } else if (line.rfind("    ", 0) == 0 && line.rfind("        ", 0) != 0) {
      inFailure = false;  // the next test
    } else if (inFailure && (line.find("EXPECTED: ") != std::string::npos ||
                             line.find("Duplicate ") != std::string::npos)) {
      std::string problem = line.substr(line.find_first_not_of(' '));
      if (problems.back() == name) problems.pop_back();
      problems.push_back(name + " / " + problem);
    }
  }
  return problems;
}

std::string ReadText(const std::string& path) {
  const Bytes bytes = kelvra::test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// CUPS's IPP conformance tests, run by ipptool against the printer: ipp-1.1.test, ipp-2.0.test
// and ipp-everywhere.test (each includes the one before). They run from a copy beside the
// documents they print, made here for the printer's default plate (20 x 80 mm, 236 x 944 dots):
// PDF, JPEG and PNG documents and the 300 dpi sRGB and sGray PWG raster samples. ipptool wants
// every sample a test file names to exist, even for tests it skips: the samples of kinds the
// printer does not take (black_1, cmyk_8, srgb_16, other resolutions) are empty files, and the
// tests that would send them are skipped by the test files themselves.
//
// Every problem ipptool reports fails the test; ipptool is run with -I so that every test after
// a failure runs too. The files run against a fresh server, and again after a few hundred
// Get-Printer-Attributes from several clients at once (each asking for
// printer-strings-languages-supported among all the attributes), every one answered, the last
// answer as large as the first.
TEST_F(AppTest, PassesCupsIppConformanceTests) {
  ASSERT_EQ(server_->PrinterStrings("media-default"),
            std::vector<std::string>{"om_plate-20mmx-80mm_20x80mm"});
  // The feeds, each once (PAPPL adds an "auto" of its own, which is the auto feed here).
  EXPECT_EQ(server_->PrinterStrings("media-source-supported"),
            (std::vector<std::string>{"manual", "auto"}));
  namespace fs = std::filesystem;
  const std::string dir = server_->File("ipptool");
  fs::create_directories(dir);
  for (const char* test : {"ipp-1.1.test", "ipp-2.0.test", "ipp-everywhere.test"}) {
    fs::copy_file(std::string(KELVRA_IPPTOOL_DIR) + "/" + test, dir + "/" + test);
  }
  auto ink = [](int x, int y) {
    return x >= 20 && x < 200 && y >= 30 && y < 900 ? kelvra::test::Rgb8{200, 0, 0}
                                                    : kelvra::test::Rgb8{};
  };
  for (const char* pdf : {"document-a4.pdf", "document-letter.pdf"}) {
    kelvra::test::WritePdf(dir + "/" + pdf, {{20, 80, {{20, 30, 180, 870}}}});
  }
  for (const char* ps : {"document-a4.ps", "document-letter.ps"}) {
    kelvra::test::WriteText(dir + "/" + ps, "%!PS-Adobe-3.0\nshowpage\n");
  }
  for (const char* jpeg : {"color.jpg", "gray.jpg"}) {
    kelvra::test::WriteJpeg(dir + "/" + jpeg, {236, 944, ink});
  }
  kelvra::test::WriteRgbPng(dir + "/page.png", 236, 944, ink, 300);
  for (const char* dpi : {"150", "180", "300", "360", "600", "720"}) {
    for (const char* type : {"black-1", "cmyk-8", "sgray-8", "srgb-8", "srgb-16"}) {
      const std::string folder = dir + "/pwg-raster-samples-" + dpi + "dpi/" + type;
      fs::create_directories(folder);
      const bool printed = std::string(dpi) == "300" &&
                           (std::string(type) == "srgb-8" || std::string(type) == "sgray-8");
      for (const char* name : {"color.jpg-4x6", "gray.jpg-4x6", "document-a4", "document-letter",
                               "onepage-a4", "onepage-letter"}) {
        const std::string file = folder + "/" + name + "-" + type + "-" + dpi + "dpi.pwg";
        if (printed) {
          WritePwgRaster(file, {{236, 944, std::string(type) == "srgb-8" ? 3 : 1, ink}}, 20, 80);
        } else {
          kelvra::test::WriteText(file, "");
        }
      }
    }
  }
  const struct {
    const char* test;
    const char* version;
    const char* last;  // the name of the file's last test
  } runs[] = {
      {"ipp-1.1.test", "1.1", "Release-Job"},
      {"ipp-2.0.test", "2.0", "PWG 5100.12 section 6.2 - Required Printer Description Attributes"},
      {"ipp-everywhere.test", "2.0", "Print onepage-letter @ 720dpi, srgb-8, gzip"}};
  AppServer fresh;
  std::string error;
  ASSERT_TRUE(fresh.Start(&error)) << error;
  auto runAll = [&](const char* when) {
    for (const auto& run : runs) {
      kelvra::test::ProcessOptions options;
      options.timeoutMs = 120000;
      options.env = {"HOME=" + dir};
      const std::vector<std::string> argv = {"ipptool",
                                             "-I",
                                             "-V",
                                             run.version,
                                             "-t",
                                             "-f",
                                             dir + "/page.png",
                                             fresh.printerUri(),
                                             dir + "/" + run.test};
      const kelvra::test::ProcessResult r = kelvra::test::RunProcess(argv, options);
      EXPECT_FALSE(r.timedOut) << kelvra::test::Describe(argv, r);
      const std::string said = r.out + r.err;  // ipptool's exit status says little with -I
      EXPECT_NE(said.find(run.last), std::string::npos)
          << when << ": " << run.test << " did not run to its end:\n"
          << said << fresh.LogTail();
      for (const std::string& problem : Problems(said)) {
        ADD_FAILURE() << when << ": " << run.test << ": " << problem << "\n" << said;
      }
    }
    ASSERT_TRUE(fresh.Alive()) << when << ":\n" << fresh.LogTail();
  };
  runAll("fresh");
  const size_t first = fresh.PrinterAttributesSize();
  ASSERT_GT(first, 0u);
  // Get-Printer-Attributes from several clients at once (PAPPL's answers once shared the printer's
  // collections and lost their use counts; the server crashed while writing an answer). 8 clients
  // × 40 requests here; scripts/app_attributes_load.sh runs this test with 16 × 10,000 through
  //   KELVRA_TEST_ATTRIBUTE_CLIENTS=16 KELVRA_TEST_ATTRIBUTE_REQUESTS=10000
  auto count = [](const char* name, int fallback) {
    const char* text = std::getenv(name);
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : fallback;
  };
  const int clientCount = count("KELVRA_TEST_ATTRIBUTE_CLIENTS", 8);
  const int requests = count("KELVRA_TEST_ATTRIBUTE_REQUESTS", 320);
  std::atomic<int> empty{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < clientCount; ++c) {
    const int mine = requests / clientCount + (c < requests % clientCount ? 1 : 0);
    clients.emplace_back([&fresh, &empty, mine] {
      for (int i = 0; i < mine; ++i) {
        if (fresh.PrinterAttributesSize() == 0) ++empty;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(empty.load(), 0) << fresh.LogTail();
  ASSERT_TRUE(fresh.Alive()) << fresh.LogTail();
  EXPECT_EQ(fresh.PrinterAttributesSize(), first);
  runAll(("after " + std::to_string(requests) + " Get-Printer-Attributes").c_str());
}

// Get-Printer-Attributes from several clients while another changes the printer's defaults
// (Set-Printer-Attributes makes the driver's attributes again): every answer comes whole with one
// of the values set, and the server lives on. PAPPL's answers once pointed into the attributes a
// change frees, and were written after the printer's lock was released.
TEST(AppConcurrency, AnswersStayWholeWhileTheDefaultsChange) {
  AppServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  auto connect = [&server] {
    return httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                        10000, nullptr);
  };
  const std::string resource = "/ipp/print/" + std::string(AppServer::kPrinter);
  static const char* const kModes[] = {"color", "monochrome"};
  static const char* const kHalftones[] = {"fine", "coarse", "line-art", "none"};
  std::atomic<bool> done{false};
  std::atomic<int> refused{0}, sets{0};
  std::thread setter([&] {
    http_t* http = connect();
    for (int i = 0; http != nullptr && !done; ++i) {
      ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                   server.printerUri().c_str());
      ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-color-mode-default", nullptr,
                   kModes[i % 2]);
      ippAddString(request, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "kelvra-halftone-default", nullptr,
                   kHalftones[i % 4]);
      ippDelete(cupsDoRequest(http, request, resource.c_str()));
      if (cupsLastError() != IPP_STATUS_OK) ++refused;
      ++sets;
    }
    if (http != nullptr) httpClose(http);
  });
  std::atomic<int> bad{0};
  std::mutex mutex;
  std::string firstBad;
  std::vector<std::thread> readers;
  for (int c = 0; c < 16; ++c) {
    readers.emplace_back([&] {
      http_t* http = connect();
      for (int i = 0; i < 100; ++i) {
        ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                     server.printerUri().c_str());
        ipp_t* answer = http != nullptr ? cupsDoRequest(http, request, resource.c_str()) : nullptr;
        if (http == nullptr) ippDelete(request);
        const char* mode = ippGetString(
            ippFindAttribute(answer, "print-color-mode-default", IPP_TAG_KEYWORD), 0, nullptr);
        const char* halftone = ippGetString(
            ippFindAttribute(answer, "kelvra-halftone-default", IPP_TAG_KEYWORD), 0, nullptr);
        auto among = [](const char* value, auto& list) {
          return value != nullptr &&
                 std::any_of(std::begin(list), std::end(list),
                             [value](const char* v) { return std::strcmp(v, value) == 0; });
        };
        if (!among(mode, kModes) || !among(halftone, kHalftones)) {
          std::lock_guard<std::mutex> lock(mutex);
          if (bad++ == 0) {
            firstBad = std::string("print-color-mode-default=") + (mode ? mode : "(none)") +
                       " kelvra-halftone-default=" + (halftone ? halftone : "(none)");
          }
        }
        ippDelete(answer);
      }
      if (http != nullptr) httpClose(http);
    });
  }
  for (std::thread& reader : readers) reader.join();
  done = true;
  setter.join();
  EXPECT_EQ(bad.load(), 0) << firstBad << "\n" << server.LogTail();
  EXPECT_GT(sets.load(), 0);
  EXPECT_EQ(refused.load(), 0);
  ASSERT_TRUE(server.Alive()) << server.LogTail();
  const std::vector<std::string> mode = server.PrinterStrings("print-color-mode-default");
  ASSERT_EQ(mode.size(), 1u);
  EXPECT_EQ(mode[0], kModes[(sets.load() - 1) % 2]);
}

// The administrator's password, given in the environment, is kept only as PAPPL's hash: in a
// file only its owner may read, while neither that file, PAPPL's state file nor the log holds
// the password. A settings page refuses a request without it and takes one with it, and a start
// without the variable keeps asking for it (from the stored hash).
TEST(AppAdmin, ThePasswordIsKeptHashedAndChangingSettingsNeedsIt) {
  constexpr const char* kPassword = "Plates-Admin-7431";
  AppServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error, {std::string("KELVRA_APP_ADMIN_PASSWORD=") + kPassword}))
      << error;
  const std::string hashFile = server.stateDir() + "/admin-password.hash";
  struct stat info {};
  ASSERT_EQ(stat(hashFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  const std::string hash = ReadText(hashFile);
  EXPECT_NE(hash.find('~'), std::string::npos) << hash;  // SALT~HEX, as PAPPL writes it
  // A settings change: the system's location and organisation through PAPPL's own page.
  const std::string change = "location=Elsewhere&organization=Nobody";
  auto changeSettings = [&](const std::vector<std::string>& headers) {
    return kelvra::test::HttpRequest(server.port(), "POST", "/config", headers, change).status;
  };
  EXPECT_EQ(changeSettings({}), 401);
  EXPECT_EQ(changeSettings({"Authorization: " +
                            kelvra::test::BasicAuthorization("admin", "not-the-password")}),
            401);
  const std::string login =
      "Authorization: " + kelvra::test::BasicAuthorization("admin", kPassword);
  EXPECT_NE(changeSettings({login}), 401);

  ASSERT_TRUE(server.Restart(&error)) << error;
  EXPECT_EQ(changeSettings({}), 401);
  EXPECT_NE(changeSettings({login}), 401);
  for (const std::string& file : {hashFile, server.stateDir() + "/kelvra-app.state",
                                  server.stateDir() + "/kelvra-app.log", server.File("app.out")}) {
    EXPECT_EQ(ReadText(file).find(kPassword), std::string::npos) << file << " holds the password";
  }
}

}  // namespace

// Many jobs from several clients at once, each sent without waiting for the one before: every
// job is printed once and whole, on a device folder where each job becomes a file of its own
// name. A job's picture says which job it is (a bar at a row of its own), so a file that holds
// another job's bytes, or a cut-off job, is found by decoding it; the log says how often each
// job was started. Colour and monochrome PNG and PWG raster jobs take turns. The counts are
// small here; scripts/app_load.sh runs the same test with the counts of a long run
// (KELVRA_APP_LOAD_CLIENTS clients x KELVRA_APP_LOAD_JOBS jobs each).
namespace load {

int Count(const char* variable, int otherwise) {
  const char* value = getenv(variable);
  return value != nullptr && atoi(value) > 0 ? atoi(value) : otherwise;
}

struct LoadJob {
  std::string name;
  bool color = false;
  bool raster = false;
  int barRow = 0;  // the bar's first row
};

constexpr int kBarRows = 3, kWidth = 200, kHeight = 640;

kelvra::test::Rgb8 LoadPixel(const LoadJob& job, int x, int y) {
  if (y >= job.barRow && y < job.barRow + kBarRows && x >= 10 && x < 190) return {0, 0, 0};
  if (x >= 20 && x < 60 && y < 10) return {255, 0, 0};  // red: black in monochrome
  return {};
}

// Print-Job without waiting for the job; PAPPL answers server-error-busy to a PWG raster job
// while it prints another one (it streams such jobs), and the client asks again. The job's id,
// or 0 with the reason in *error.
int Submit(const AppServer& server, const std::string& file, const LoadJob& job,
           std::string* error) {
  for (int attempt = 0; attempt < 2000; ++attempt) {
    http_t* http = httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (http == nullptr) {
      *error = "cannot connect";
      return 0;
    }
    ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 server.printerUri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "load");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, job.name.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 job.raster ? "image/pwg-raster" : "image/png");
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "media", nullptr, kPlate40);
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "print-color-mode", nullptr,
                 job.color ? "color" : "monochrome");
    ipp_t* response = cupsDoFileRequest(http, request, "/ipp/print/Plate_Printer", file.c_str());
    httpClose(http);
    const ipp_status_t status = response != nullptr ? ippGetStatusCode(response) : cupsLastError();
    const int id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
    ippDelete(response);
    if (status <= IPP_STATUS_OK_EVENTS_COMPLETE && id > 0) return id;
    if (status != IPP_STATUS_ERROR_BUSY) {
      *error = std::string("Print-Job: ") + ippErrorString(status);
      return 0;
    }
    usleep(5000);
  }
  *error = "the printer stayed busy";
  return 0;
}

// The job-state of each job (by id) once no job is left that is not done, within timeoutMs.
std::map<int, int> FinalStates(const AppServer& server, int timeoutMs) {
  std::map<int, int> states;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    http_t* http = httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (http == nullptr) break;
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 server.printerUri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", 100000);
    static const char* const kWanted[] = {"job-id", "job-state"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                  kWanted);
    ipp_t* response = cupsDoRequest(http, request, "/ipp/print/Plate_Printer");
    httpClose(http);
    states.clear();
    bool busy = false;
    int id = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
         a = ippNextAttribute(response)) {
      const char* name = ippGetName(a);
      if (name == nullptr) continue;
      if (std::strcmp(name, "job-id") == 0) id = ippGetInteger(a, 0);
      if (std::strcmp(name, "job-state") == 0) {
        states[id] = ippGetInteger(a, 0);
        busy = busy || ippGetInteger(a, 0) < IPP_JSTATE_CANCELED;
      }
    }
    ippDelete(response);
    if (!busy) return states;
    usleep(100000);
  }
  return states;
}

// How often the log says each job was started.
std::map<int, int> Starts(const std::string& log) {
  std::map<int, int> starts;
  std::stringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("[Job ");
    if (at == std::string::npos || line.find("] Starting print job.", at) == std::string::npos) {
      continue;
    }
    ++starts[std::atoi(line.c_str() + at + 5)];
  }
  return starts;
}

// What a job's dots are, for a message: per plane letter the number of dots, the pages, rows and
// head dots they lie on (another job's picture has its bar on other rows; a colour job printed in
// monochrome has no 'r'; another plate places the picture at other head dots).
std::string Summary(const Dots& dots) {
  struct Extent {
    int count = 0, firstPage = 0, lastPage = 0, firstRow = 0, lastRow = 0, firstDot = 0,
        lastDot = 0;
  };
  std::map<char, Extent> planes;
  for (const auto& [page, plane, row, dot] : dots) {
    auto [it, fresh] = planes.try_emplace(plane, Extent{0, page, page, row, row, dot, dot});
    Extent& e = it->second;
    ++e.count;
    e.firstPage = std::min(e.firstPage, page), e.lastPage = std::max(e.lastPage, page);
    e.firstRow = std::min(e.firstRow, row), e.lastRow = std::max(e.lastRow, row);
    e.firstDot = std::min(e.firstDot, dot), e.lastDot = std::max(e.lastDot, dot);
  }
  std::string text;
  for (const auto& [plane, e] : planes) {
    text += std::string(text.empty() ? "" : ", ") + plane + ": " + std::to_string(e.count) +
            " dots, pages " + std::to_string(e.firstPage) + "-" + std::to_string(e.lastPage) +
            ", rows " + std::to_string(e.firstRow) + "-" + std::to_string(e.lastRow) +
            ", head dots " + std::to_string(e.firstDot) + "-" + std::to_string(e.lastDot);
  }
  return text.empty() ? "no dots" : text;
}

void RunLoad(int clients, int jobsEach) {
  namespace fs = std::filesystem;
  AppServer server;
  std::string error;
  const std::string deviceDir = kelvra::test::MakeTempFolder("kelvra-load");
  ASSERT_FALSE(deviceDir.empty());
  ASSERT_TRUE(server.Start(&error, {"KELVRA_APP_PRINTER_URI=file://" + deviceDir},
                           {"log-level=info", "log-max-size=0"}))
      << error;
  std::vector<std::vector<LoadJob>> work(clients);
  std::map<std::string, LoadJob> byName;
  for (int c = 0; c < clients; ++c) {
    for (int j = 0; j < jobsEach; ++j) {
      LoadJob job;
      job.name = "load-c" + std::to_string(c) + "-j" + std::to_string(j);
      job.color = (c + j) % 2 == 0;
      job.raster = j % 4 >= 2;
      job.barRow = 20 + 3 * ((c * jobsEach + j) % 200);
      const std::string file = server.File(job.name + (job.raster ? ".pwg" : ".png"));
      auto pixel = [job](int x, int y) { return LoadPixel(job, x, y); };
      if (job.raster) {
        WritePwgRaster(file, {{kWidth, kHeight, job.color ? 3 : 1, pixel}}, 40, 150);
      } else {
        kelvra::test::WriteRgbPng(file, kWidth, kHeight, pixel, 300);
      }
      work[c].push_back(job);
      byName[job.name] = job;
    }
  }
  std::mutex mutex;
  std::vector<std::string> failures;
  std::map<int, std::string> names;  // job id -> name
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (const LoadJob& job : work[c]) {
        std::string why;
        const int id =
            Submit(server, server.File(job.name + (job.raster ? ".pwg" : ".png")), job, &why);
        std::lock_guard<std::mutex> lock(mutex);
        if (id == 0) {
          failures.push_back(job.name + ": " + why);
        } else {
          names[id] = job.name;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(failures.empty()) << failures.front() << "\n" << server.LogTail();
  const std::map<int, int> states = FinalStates(server, 30000 + 500 * clients * jobsEach);
  ASSERT_TRUE(server.Alive()) << server.LogTail();
  const std::map<int, int> starts = Starts(server.Log());
  for (const auto& [id, name] : names) {
    const auto state = states.find(id);
    EXPECT_TRUE(state != states.end() && state->second == IPP_JSTATE_COMPLETED)
        << name << " (job " << id << ") ended in state "
        << (state != states.end() ? state->second : 0);
    const auto started = starts.find(id);
    EXPECT_EQ(started != starts.end() ? started->second : 0, 1)
        << name << " (job " << id << ") was not started exactly once";
  }
  // Exactly one file per job, each the whole job of its own picture.
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(deviceDir)) {
    ++files;
    const std::string stem = entry.path().stem().string();
    const auto job = byName.find(stem);
    ASSERT_NE(job, byName.end()) << entry.path();
    kelvra::decoder::Job decoded;
    kelvra::decoder::DecodeError decodeError;
    const Bytes bytes = kelvra::test::ReadFile(entry.path().string());
    ASSERT_TRUE(kelvra::decoder::DecodeJob(bytes, &decoded, &decodeError))
        << stem << ": " << decodeError.what();
    Dots expected;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const kelvra::test::Rgb8 c = LoadPixel(job->second, x, y);
        if (c == kelvra::test::Rgb8{}) continue;
        const bool red = c == kelvra::test::Rgb8{255, 0, 0};
        // A grey raster page carries the red's first sample, 255: white.
        if (red && job->second.raster && !job->second.color) continue;
        expected.insert({0, job->second.color && red ? 'r' : 'k', y, 120 + x});
      }
    }
    const Dots printed = JobDots(decoded);
    EXPECT_TRUE(printed == expected) << stem << " is not its own whole job: expected "
                                     << Summary(expected) << ", printed " << Summary(printed);
  }
  EXPECT_EQ(files, names.size());
  server.Stop();
  fs::remove_all(deviceDir);
}

}  // namespace load

TEST(AppLoad, EveryJobOfSeveralClientsPrintsOnceAndWhole) {
  load::RunLoad(load::Count("KELVRA_APP_LOAD_CLIENTS", 4), load::Count("KELVRA_APP_LOAD_JOBS", 8));
}

TEST(AppLoad, EveryJobOfOneClientSentBackToBackPrintsOnceAndWhole) {
  load::RunLoad(1, load::Count("KELVRA_APP_LOAD_BURST", 24));
}

// Without avahi-daemon (here: no D-Bus system bus to reach it on) the Add Printer page says that
// network discovery is off and why, `devices` and `drivers` answer, and the server lives on.
TEST(AppWithoutAvahi, AddPrinterDevicesAndDriversWork) {
  AppServer server;
  std::string error;
  const std::string noBus = "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/kelvra-no-bus";
  ASSERT_TRUE(server.Start(&error, {noBus})) << error;
  const kelvra::test::HttpResponse page =
      kelvra::test::HttpRequest(server.port(), "GET", "/addprinter");
  EXPECT_EQ(page.status, 200) << page.error << server.LogTail();
  EXPECT_NE(page.body.find("Network discovery is off: avahi-daemon is not running"),
            std::string::npos)
      << page.body;
  EXPECT_NE(page.body.find("kelvra_plate"), std::string::npos);  // the driver is offered
  EXPECT_TRUE(server.Alive()) << server.LogTail();
  kelvra::test::ProcessOptions options;
  options.env = {noBus, "KELVRA_APP_STATE=" + server.stateDir()};
  options.timeoutMs = 60000;
  const kelvra::test::ProcessResult devices =
      kelvra::test::RunProcess({KELVRA_APP_BIN, "devices"}, options);
  EXPECT_FALSE(devices.timedOut);
  EXPECT_EQ(devices.status, 0) << devices.out << devices.err;
  EXPECT_NE(devices.out.find("Network discovery (DNS-SD) is off"), std::string::npos)
      << devices.out << devices.err;
  const kelvra::test::ProcessResult drivers =
      kelvra::test::RunProcess({KELVRA_APP_BIN, "drivers", "-o",
                                "server-port=" + std::to_string(kelvra::test::FreeLoopbackPort())},
                               options);  // `drivers` makes the system, which listens
  EXPECT_EQ(drivers.status, 0) << drivers.err;
  EXPECT_NE(drivers.out.find("kelvra_plate"), std::string::npos) << drivers.out;
  EXPECT_TRUE(server.Alive()) << server.LogTail();
}

// Two servers side by side, each with its own state folder: the control socket lives in the
// state folder, and `submit` and `jobs` of each state folder reach its own server only.
TEST(AppTwoServers, EachStateFolderReachesItsOwnServer) {
  AppServer first, second;
  std::string error;
  ASSERT_TRUE(first.Start(&error)) << error;
  ASSERT_TRUE(second.Start(&error)) << error;
  struct stat info {};
  for (const AppServer* server : {&first, &second}) {
    const std::string socket = server->stateDir() + "/kelvra-app.sock";
    EXPECT_EQ(stat(socket.c_str(), &info), 0) << socket;
    EXPECT_TRUE(S_ISSOCK(info.st_mode)) << socket;
  }
  kelvra::test::WriteRgbPng(first.File("bar.png"), 472, 200, Bar, 300);
  auto run = [](const AppServer& server, const std::vector<std::string>& args) {
    kelvra::test::ProcessOptions options;
    options.env = {"KELVRA_APP_STATE=" + server.stateDir(), "KELVRA_APP_CONFIG="};
    options.timeoutMs = 30000;
    std::vector<std::string> argv = {KELVRA_APP_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return kelvra::test::RunProcess(argv, options);
  };
  const struct {
    const AppServer* to;
    const AppServer* other;
    const char* name;
  } jobs[] = {{&first, &second, "job-of-the-first"}, {&second, &first, "job-of-the-second"}};
  for (const auto& job : jobs) {
    const kelvra::test::ProcessResult submit = run(
        *job.to, {"submit", "-d", AppServer::kPrinter, "-o", std::string("job-name=") + job.name,
                  "-o", "document-format=image/png", first.File("bar.png")});
    EXPECT_EQ(submit.status, 0) << submit.out << submit.err;
  }
  for (const auto& job : jobs) {
    const kelvra::test::ProcessResult own = run(*job.to, {"jobs", "-d", AppServer::kPrinter});
    EXPECT_EQ(own.status, 0) << own.err;
    EXPECT_NE(own.out.find(job.name), std::string::npos) << own.out;
    const kelvra::test::ProcessResult other = run(*job.other, {"jobs", "-d", AppServer::kPrinter});
    EXPECT_EQ(other.out.find(job.name), std::string::npos) << other.out;
  }
  EXPECT_TRUE(first.Alive() && second.Alive());
}

// kill -9 at moments of a busy run (jobs queued and printing), then a restart on the same state
// folder with no new job: the state file is whole (PAPPL's own reader takes it: the printer
// keeps its UUID and default media), every job of the state that was not done prints without a
// new job arriving, each whole and none started again once the state said it was done, and no
// spool file is left. KELVRA_APP_KILLS sets the number of kills (scripts/app_load.sh: 20).
std::string LinesWith(const std::string& text, const std::string& word) {
  std::stringstream lines(text);
  std::string line, found;
  while (std::getline(lines, line)) {
    if (line.find(word) != std::string::npos) found += line + "\n";
  }
  return found;
}

TEST(AppCrash, AfterKillNineTheQueuedJobsPrintOnceAndNothingIsOrphaned) {
  namespace fs = std::filesystem;
  const int kills = load::Count("KELVRA_APP_KILLS", 3);
  const std::string deviceDir = kelvra::test::MakeTempFolder("kelvra-crash");
  ASSERT_FALSE(deviceDir.empty());
  const std::vector<std::string> env = {"KELVRA_APP_PRINTER_URI=file://" + deviceDir};
  const std::vector<std::string> options = {"log-level=info", "log-max-size=0"};
  AppServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error, env, options)) << error;
  const std::string stateFile = server.stateDir() + "/kelvra-app.state";
  const std::vector<std::string> uuid = server.PrinterStrings("printer-uuid");
  const std::vector<std::string> media = server.PrinterStrings("media-default");
  ASSERT_EQ(uuid.size(), 1u);
  // The printer is saved within a second (a timer wakes PAPPL's loop to save).
  const auto saveBy =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(AppServer::kStartMs);
  while (ReadText(stateFile).find("<Printer") == std::string::npos &&
         std::chrono::steady_clock::now() < saveBy) {
    usleep(100000);
  }
  ASSERT_NE(ReadText(stateFile).find("<Printer"), std::string::npos) << "the printer was not saved";
  srand(static_cast<unsigned>(time(nullptr)));
  std::map<std::string, load::LoadJob> byName;
  int made = 0;
  for (int round = 0; round < kills; ++round) {
    // A batch of jobs, sent without waiting, and a kill while they print.
    for (int j = 0; j < 10; ++j, ++made) {
      load::LoadJob job;
      job.name = "crash-" + std::to_string(made);
      job.color = made % 2 == 0;
      job.barRow = 20 + 3 * (made % 200);
      const std::string file = server.File(job.name + ".png");
      kelvra::test::WriteRgbPng(
          file, load::kWidth, load::kHeight,
          [job](int x, int y) { return load::LoadPixel(job, x, y); }, 300);
      byName[job.name] = job;
      std::string why;
      EXPECT_GT(load::Submit(server, file, job, &why), 0) << why;
    }
    usleep(static_cast<useconds_t>(50000 + rand() % 400000));
    ASSERT_EQ(kill(server.pid(), SIGKILL), 0);
    ASSERT_TRUE(server.WaitForEnd(AppServer::kStopMs)) << "the server outlived SIGKILL";
    // The state file as the crash left it: whole, with the jobs it knew.
    const std::string state = ReadText(stateFile);
    ASSERT_FALSE(state.empty()) << "round " << round;
    EXPECT_EQ(state.back(), '\n') << "round " << round;
    std::set<int> doneAtKill;
    std::stringstream lines(state);
    std::string line;
    while (std::getline(lines, line)) {
      int id = 0, jobState = 0;
      const size_t at = line.find("Job id=");
      const size_t st = line.find(" state=");
      if (at == std::string::npos || st == std::string::npos) continue;
      id = std::atoi(line.c_str() + at + 7);
      jobState = std::atoi(line.c_str() + st + 7);
      if (jobState >= IPP_JSTATE_CANCELED) doneAtKill.insert(id);
    }
    const std::string logBefore = server.Log();
    const std::map<int, int> startsBefore = load::Starts(logBefore);
    ASSERT_TRUE(server.Restart(&error, env, options)) << error;
    EXPECT_EQ(server.PrinterStrings("printer-uuid"), uuid) << "round " << round;
    EXPECT_EQ(server.PrinterStrings("media-default"), media) << "round " << round;
    const std::map<int, int> states = load::FinalStates(server, 60000);
    const std::map<int, int> starts = load::Starts(server.Log());
    for (const auto& [id, jobState] : states) {
      // A job that ended after the last save before the kill has no document any more; the
      // restart aborts it, saying so, and it is not printed again. Any other job completes.
      const bool endedBeforeKill =
          logBefore.find("[Job " + std::to_string(id) + "] Completed") != std::string::npos;
      EXPECT_TRUE(jobState == IPP_JSTATE_COMPLETED ||
                  (jobState == IPP_JSTATE_ABORTED && endedBeforeKill))
          << "round " << round << ": job " << id << " in state " << jobState << "\n"
          << LinesWith(server.Log(), "Job " + std::to_string(id) + " ")
          << LinesWith(server.Log(), "[Job " + std::to_string(id) + "]");
      const auto before = startsBefore.find(id);
      const auto after = starts.find(id);
      const int added = (after != starts.end() ? after->second : 0) -
                        (before != startsBefore.end() ? before->second : 0);
      if (doneAtKill.count(id) > 0) {
        EXPECT_EQ(added, 0) << "round " << round << ": job " << id << " was done, started again";
      } else {
        EXPECT_LE(added, 1) << "round " << round << ": job " << id;
      }
    }
    ASSERT_TRUE(server.Alive()) << server.LogTail();
    // Nothing left in the spool folder: every job there is done.
    for (const auto& entry : fs::directory_iterator(server.stateDir() + "/spool")) {
      ADD_FAILURE() << "round " << round << ": left in the spool folder: " << entry.path();
    }
  }
  // Every file the device got is a whole job of its own picture.
  for (const auto& entry : fs::directory_iterator(deviceDir)) {
    const auto job = byName.find(entry.path().stem().string());
    ASSERT_NE(job, byName.end()) << entry.path();
    kelvra::decoder::Job decoded;
    kelvra::decoder::DecodeError decodeError;
    EXPECT_TRUE(kelvra::decoder::DecodeJob(kelvra::test::ReadFile(entry.path().string()), &decoded,
                                           &decodeError))
        << entry.path() << ": " << decodeError.what();
  }
  server.Stop();
  fs::remove_all(deviceDir);
}
