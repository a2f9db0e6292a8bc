// The plate printer's CUPS queue: the page header check on its own, the generated PPD read back
// with CUPS's own parser and cupstestppd, and printing through a real CUPS: a private cupsd on a
// loopback port (tests/support/cupsd.h), queues added with lpadmin, jobs submitted with lp and
// awaited with ipptool, and what each job sent to its file: device decoded with the decoder.
//
// The numbers the checks expect are worked out here from the plates' names ("Plate(40mmX150mm)"
// is 40 mm by 150 mm: 113.39 x 425.20 points) and the printer's layout (a 40 mm plate's page is
// 472 dots wide and page column x prints as head dot 120 + x, or 591 - x mirrored).
#include <cups/ppd.h>
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cups/filter_access.h"
#include "cups/temporary_folder.h"
#include "cupsd.h"
#include "decoder.h"
#include "job/raster_header.h"
#include "job_dots.h"
#include "make_documents.h"
#include "raster_writer.h"
#include "run_kelvra.h"
#include "staged_filter.h"
#include "test_support.h"

// CUPS marks its PPD reader as deprecated; it is the parser the scheduler itself uses on the PPD.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using kelvra::test::Cupsd;
using kelvra::test::ProcessResult;

const std::string kPpd = KELVRA_PPD;
const std::string kFilter = KELVRA_FILTER;
const std::string kKelvra = KELVRA_BIN;

// ---- The page header check ---------------------------------------------------------------------

const std::vector<kelvra::job::Plate> kPlates = {{"Plate(20mmX 80mm)", 0, {20000, 80000}, true},
                                                 {"Plate(40mmX150mm)", 1, {40000, 150000}, true}};

// mm to points, as PPDs and CUPS's rasterisers give page sizes.
float Points(double mm) {
  return static_cast<float>(mm * 72.0 / 25.4);
}

// A header as CUPS's rasterisers make it from the queue's PPD: 8-bit RGB, 300 dpi, the 40 x 150 mm
// plate as 472 x 1771 pixels, colour, fine halftone, density 4, mirror, plate type 2, auto feed,
// two copies.
cups_page_header2_t GoodHeader() {
  cups_page_header2_t h = kelvra::test::RasterHeader(40, 150, 472, 1771);
  h.cupsColorSpace = CUPS_CSPACE_RGB;
  h.NumCopies = 2;
  const unsigned settings[] = {1, 1, 4, 1, 2, 1};
  std::copy(std::begin(settings), std::end(settings), h.cupsInteger);
  return h;
}

TEST(PageHeader, TakesWhatTheQueueAsksFor) {
  kelvra::job::PageSettings page;
  std::string error;
  ASSERT_TRUE(kelvra::job::CheckPageHeader(GoodHeader(), kPlates, &page, &error)) << error;
  EXPECT_EQ(page.plateName, "Plate(40mmX150mm)");
  EXPECT_FALSE(page.customPlate);
  EXPECT_EQ(page.format.width, 472u);
  EXPECT_EQ(page.format.height, 1771u);
  EXPECT_EQ(page.format.bytesPerPixel, 3u);
  EXPECT_EQ(page.choices.copies, 2);
  EXPECT_EQ(page.choices.color, true);
  EXPECT_EQ(page.choices.halftone, 1);
  EXPECT_EQ(page.choices.density, 4);
  EXPECT_EQ(page.choices.mirror, true);
  EXPECT_EQ(page.choices.plateType, 2);
  EXPECT_EQ(page.choices.feed, 1);
}

// Variations that are accepted, each with what it comes to.
TEST(PageHeader, AcceptsGreyOlderSizesCustomSizesAndRastersNearThePlate) {
  struct Case {
    const char* why;
    void (*change)(cups_page_header2_t&);
    const char* plate;   // "" for a custom plate
    long width, length;  // the plate, micrometres
  } cases[] = {
      {"8-bit grey, one byte a pixel",
       [](cups_page_header2_t& h) {
         h.cupsColorSpace = CUPS_CSPACE_SW;
         h.cupsBitsPerPixel = 8;
         h.cupsBytesPerLine = 472;
       },
       "Plate(40mmX150mm)", 40000, 150000},
      {"no floating page size: the integer points, within 0.5 mm of the plate",
       [](cups_page_header2_t& h) { h.cupsPageSize[0] = h.cupsPageSize[1] = 0; },
       "Plate(40mmX150mm)", 40000, 150000},
      {"a size of no plate: custom, rounded to whole millimetres",
       [](cups_page_header2_t& h) { kelvra::test::SetRasterSize(&h, 45.3, 119.6, 535, 1413); }, "",
       45000, 120000},
      {"the smallest custom plate, 10 x 45 mm",
       [](cups_page_header2_t& h) { kelvra::test::SetRasterSize(&h, 10, 45, 118, 531); }, "", 10000,
       45000},
      {"a raster 484 dots (40.98 mm) wide: within 1 mm of the plate",
       [](cups_page_header2_t& h) {
         h.cupsWidth = 484;
         h.cupsBytesPerLine = 3 * 484;
       },
       "Plate(40mmX150mm)", 40000, 150000},
      {"NumCopies 0 counts as one copy", [](cups_page_header2_t& h) { h.NumCopies = 0; },
       "Plate(40mmX150mm)", 40000, 150000},
  };
  for (const Case& c : cases) {
    cups_page_header2_t h = GoodHeader();
    c.change(h);
    kelvra::job::PageSettings page;
    std::string error;
    ASSERT_TRUE(kelvra::job::CheckPageHeader(h, kPlates, &page, &error)) << c.why << ": " << error;
    EXPECT_EQ(page.plateName, c.plate) << c.why;
    EXPECT_EQ(page.customPlate, std::string(c.plate).empty()) << c.why;
    EXPECT_EQ(page.plateWidth, c.width) << c.why;
    EXPECT_EQ(page.plateLength, c.length) << c.why;
    EXPECT_GE(page.choices.copies.value_or(0), 1) << c.why;
  }
}

TEST(PageHeader, RefusesWithOneLineNamingTheFieldAndValue) {
  struct Case {
    void (*change)(cups_page_header2_t&);
    const char* message;
  } cases[] = {
      {[](cups_page_header2_t& h) { h.cupsBitsPerColor = 16; }, "cupsBitsPerColor 16 is not 8"},
      {[](cups_page_header2_t& h) { h.cupsColorSpace = CUPS_CSPACE_CMYK; },
       "cupsColorSpace 6 is not RGB (1), sRGB (19) or grey (0, 18)"},
      {[](cups_page_header2_t& h) { h.cupsColorOrder = CUPS_ORDER_PLANAR; },
       "cupsColorOrder 2 is not chunked (0)"},
      {[](cups_page_header2_t& h) { h.cupsBitsPerPixel = 32; }, "cupsBitsPerPixel 32 is not 24"},
      {[](cups_page_header2_t& h) { h.HWResolution[1] = 600; },
       "HWResolution 300 x 600 is not 300 x 300"},
      {[](cups_page_header2_t& h) { h.cupsWidth = 0; }, "cupsWidth 0 is outside 1 to 6000"},
      {[](cups_page_header2_t& h) { h.cupsHeight = 4000000000u; },
       "cupsHeight 4000000000 is outside 1 to 6000"},
      {[](cups_page_header2_t& h) { h.cupsBytesPerLine = 472; },
       "cupsBytesPerLine 472 is not cupsWidth 472 x 3"},
      {[](cups_page_header2_t& h) {
         h.cupsPageSize[0] = Points(100);
         h.cupsPageSize[1] = Points(200);
       },
       "PageSize 100.0 x 200.0 mm is neither a plate of the printer nor a custom size of 10 to 80 "
       "mm by 45 to 500 mm"},
      {[](cups_page_header2_t& h) {
         h.cupsPageSize[0] = h.cupsPageSize[1] = 0;
         h.PageSize[0] = h.PageSize[1] = 0;
       },
       "PageSize 0 x 0 points is not the size of a plate"},
      {[](cups_page_header2_t& h) { h.cupsPageSize[0] = INFINITY; },
       "PageSize inf x 425.197 points is not the size of a plate"},
      {[](cups_page_header2_t& h) {
         h.cupsWidth = 485;  // 41.06 mm on a 40 mm plate
         h.cupsBytesPerLine = 3 * 485;
       },
       "the raster of 485 x 1771 dots (41.1 x 149.9 mm) is more than 1 mm larger than the plate "
       "\"Plate(40mmX150mm)\" (40.0 x 150.0 mm)"},
      {[](cups_page_header2_t& h) { h.cupsHeight = 1900; },
       "the raster of 472 x 1900 dots (40.0 x 160.9 mm) is more than 1 mm larger than the plate "
       "\"Plate(40mmX150mm)\" (40.0 x 150.0 mm)"},
      {[](cups_page_header2_t& h) { h.NumCopies = 1000; }, "NumCopies 1000 is outside 1 to 999"},
      {[](cups_page_header2_t& h) { h.cupsInteger[0] = 2; },
       "cupsInteger0 (ColorModel) 2 is outside 0 to 1"},
      {[](cups_page_header2_t& h) { h.cupsInteger[1] = 5; },
       "cupsInteger1 (KelvraHalftone) 5 is outside 0 to 4"},
      {[](cups_page_header2_t& h) { h.cupsInteger[2] = 0; },
       "cupsInteger2 (KelvraDensity) 0 is outside 1 to 5"},
      {[](cups_page_header2_t& h) { h.cupsInteger[4] = 4294967295u; },
       "cupsInteger4 (MediaType) 4294967295 is outside 0 to 5"},
      {[](cups_page_header2_t& h) { h.cupsInteger[5] = 2; },
       "cupsInteger5 (InputSlot) 2 is outside 0 to 1"},
  };
  for (const Case& c : cases) {
    cups_page_header2_t h = GoodHeader();
    c.change(h);
    kelvra::job::PageSettings page;
    std::string error;
    EXPECT_FALSE(kelvra::job::CheckPageHeader(h, kPlates, &page, &error)) << c.message;
    EXPECT_EQ(error, c.message);
  }
}

TEST(PageHeader, AJobKeepsThePlateAndSettingsOfItsFirstPage) {
  kelvra::job::PageSettings first, other;
  std::string error;
  ASSERT_TRUE(kelvra::job::CheckPageHeader(GoodHeader(), kPlates, &first, &error));
  cups_page_header2_t h = GoodHeader();
  h.cupsHeight = 1772;  // the raster's size may change from page to page
  ASSERT_TRUE(kelvra::job::CheckPageHeader(h, kPlates, &other, &error));
  EXPECT_EQ(kelvra::job::DescribeDifference(first, other), "");
  h.cupsInteger[1] = 4;
  ASSERT_TRUE(kelvra::job::CheckPageHeader(h, kPlates, &other, &error));
  EXPECT_EQ(kelvra::job::DescribeDifference(first, other),
            "cupsInteger1 (KelvraHalftone) 4 differs from the first page's 1");
  h = GoodHeader();
  h.cupsPageSize[0] = Points(20);
  h.cupsPageSize[1] = Points(80);
  h.cupsWidth = 236;
  h.cupsHeight = 944;
  h.cupsBytesPerLine = 3 * 236;
  ASSERT_TRUE(kelvra::job::CheckPageHeader(h, kPlates, &other, &error)) << error;
  EXPECT_EQ(kelvra::job::DescribeDifference(first, other),
            "PageSize 20.0 x 80.0 mm differs from the first page's 40.0 x 150.0 mm");
}

// The pages of a streamed job together stay within the bound every front end has (512 MiB of
// pictures, 3 bytes a pixel): the 80 x 500 mm page of 944 x 5905 dots takes 16722960 bytes, so
// 32 of them are taken and the 33rd is refused, whatever the bytes a pixel of the raster.
TEST(PageHeader, AJobsPagesTogetherStayWithinTheBound) {
  const kelvra::job::RasterFormat page{944, 5905, 1, 944};
  uint64_t held = 0;
  for (int n = 1; n <= 32; ++n) {
    ASSERT_EQ(kelvra::job::CheckJobRaster(&held, page), "") << "page " << n;
  }
  EXPECT_EQ(held, 32u * 16722960u);
  EXPECT_EQ(kelvra::job::CheckJobRaster(&held, page),
            "the pages up to this one take 551857680 bytes, more than the 536870912 a job may "
            "hold");
  EXPECT_EQ(held, 32u * 16722960u);  // the refused page is not counted
}

// ---- The PPD -----------------------------------------------------------------------------------

// Width and length in millimetres from a built-in plate's name, "Plate(20mmX 80mm)".
bool SizeFromName(const std::string& name, int* width, int* length) {
  return std::sscanf(name.c_str(), "Plate(%dmmX%dmm)", width, length) == 2;
}

TEST(Ppd, PassesCupstestppd) {
  // cupstestppd looks for the filter under the root it is given.
  kelvra::test::TempStore folder;
  const std::string filters = folder.File("root/usr/lib/cups/filter");
  std::filesystem::create_directories(filters);
  kelvra::test::WriteFile(filters + "/rastertokelvra", "#!/bin/sh\n", 10);
  chmod((filters + "/rastertokelvra").c_str(), 0755);
  const ProcessResult r =
      kelvra::test::RunProcess({"cupstestppd", "-R", folder.File("root"), kPpd});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAIL"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PASS"), std::string::npos) << r.out;
}

TEST(Ppd, OffersTheDriversPlatesAndSettingsInItsOwnWords) {
  ppd_file_t* ppd = ppdOpenFile(kPpd.c_str());
  ASSERT_NE(ppd, nullptr) << kPpd;
  // Every built-in plate, at its exact size, without margins, then the custom size; the driver's
  // first plate is the printer's default.
  ASSERT_EQ(ppd->num_sizes, 21);
  EXPECT_STREQ(ppd->sizes[20].name, "Custom");
  for (int i = 0; i < 20; ++i) {
    const ppd_size_t& size = ppd->sizes[i];
    ppd_choice_t* choice = ppdFindChoice(ppdFindOption(ppd, "PageSize"), size.name);
    ASSERT_NE(choice, nullptr) << size.name;
    int w = 0, l = 0;
    ASSERT_TRUE(SizeFromName(choice->text, &w, &l)) << choice->text;
    EXPECT_EQ(std::string(size.name), std::to_string(w) + "x" + std::to_string(l) + "mm.Fullbleed");
    EXPECT_NEAR(size.width, w * 72.0 / 25.4, 0.006) << size.name;
    EXPECT_NEAR(size.length, l * 72.0 / 25.4, 0.006) << size.name;
    EXPECT_EQ(size.left, 0);
    EXPECT_EQ(size.bottom, 0);
    EXPECT_NEAR(size.right, size.width, 0.006);
    EXPECT_NEAR(size.top, size.length, 0.006);
  }
  EXPECT_STREQ(ppdFindOption(ppd, "PageSize")->defchoice, "20x80mm.Fullbleed");
  EXPECT_STREQ(ppd->sizes[6].name, "40x150mm.Fullbleed");
  // Custom plates: 10 to 80 mm by 45 to 500 mm.
  EXPECT_EQ(ppd->variable_sizes, 1);
  EXPECT_NEAR(ppd->custom_min[0], 10 * 72.0 / 25.4, 0.01);
  EXPECT_NEAR(ppd->custom_max[0], 80 * 72.0 / 25.4, 0.01);
  EXPECT_NEAR(ppd->custom_min[1], 45 * 72.0 / 25.4, 0.01);
  EXPECT_NEAR(ppd->custom_max[1], 500 * 72.0 / 25.4, 0.01);
  EXPECT_EQ(ppd->manual_copies, 0);
  EXPECT_EQ(ppd->color_device, 1);
  // The driver turns a landscape page a quarter clockwise (its left edge to the plate's top).
  EXPECT_EQ(ppd->landscape, -90);

  struct Expected {
    const char* option;
    const char* text;
    const char* defaultChoice;
    std::vector<std::pair<std::string, std::string>> choices;
  } expected[] = {
      {"ColorModel", "Color", "Gray", {{"Gray", "Monochrome"}, {"RGB", "Color"}}},
      {"KelvraHalftone",
       "Dithering",
       "none",
       {{"none", "None"},
        {"fine", "Fine"},
        {"coarse", "Coarse"},
        {"line-art", "Line Art"},
        {"error-diffusion", "ErrorDiff"}}},
      {"KelvraDensity",
       "Density",
       "3",
       {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"5", "5"}}},
      {"KelvraMirror", "Mirror Image Printing", "False", {{"False", "No"}, {"True", "Yes"}}},
      {"MediaType",
       "Plate type",
       "rigid-plastic-polyacrylate",
       {{"rigid-plastic-polyacrylate", "Rigid plastic(Polyacrylate)"},
        {"rigid-plastic-pvc", "Rigid plastic(PVC)"},
        {"roll-sheets-glossy", "Roll sheets(Glossy)"},
        {"roll-sheets-dull", "Roll sheets(Dull)"},
        {"soft-plastic-pvc", "Soft plastic(PVC)"},
        {"sheets-of-labels", "Sheets of labels"}}},
      {"InputSlot", "Feeding", "manual", {{"manual", "Manual"}, {"auto", "Auto"}}},
      {"Resolution", "Resolution", "300dpi", {{"300dpi", "300 DPI"}}},
  };
  for (const Expected& e : expected) {
    ppd_option_t* option = ppdFindOption(ppd, e.option);
    ASSERT_NE(option, nullptr) << e.option;
    EXPECT_STREQ(option->text, e.text);
    EXPECT_STREQ(option->defchoice, e.defaultChoice);
    ASSERT_EQ(option->num_choices, static_cast<int>(e.choices.size())) << e.option;
    for (int i = 0; i < option->num_choices; ++i) {
      EXPECT_EQ(option->choices[i].choice, e.choices[size_t(i)].first);
      EXPECT_EQ(option->choices[i].text, e.choices[size_t(i)].second);
    }
  }
  // CUPS's own mirror option stays unset; ours sets the header integer.
  EXPECT_EQ(ppdFindOption(ppd, "MirrorPrint"), nullptr);
  EXPECT_STREQ(ppdFindChoice(ppdFindOption(ppd, "KelvraMirror"), "True")->code,
               "<</cupsInteger3 1>>setpagedevice");
  ppdClose(ppd);
}

// A queue of CUPS's own parts only: plain text through texttotext, so the fixture can be shown to
// work without any filter of ours.
constexpr const char* kTextPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TEXT.PPD"
*Manufacturer: "Test"
*Product: "(Text)"
*ModelName: "Text"
*ShortNickName: "Text"
*NickName: "Text"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "text/plain application/vnd.cups-raw 0 texttotext"
*OpenUI *PageSize/Media Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
)ppd";

TEST(CupsdFixture, RunsAQueueAndStopsTheDaemon) {
  Cupsd cupsd;
  std::string error;
  ASSERT_TRUE(cupsd.Start({}, &error)) << error;
  const std::string dir = cupsd.dir();
  EXPECT_NE(cupsd.port(), 0);

  kelvra::test::WriteFile(cupsd.File("text.ppd"), kTextPpd, std::string(kTextPpd).size());
  const std::string text = "two lines\nof text\n";
  kelvra::test::WriteFile(cupsd.File("in.txt"), text.data(), text.size());
  const std::string out = cupsd.File("text.out");
  ASSERT_TRUE(cupsd.AddQueue("Text", cupsd.File("text.ppd"), Cupsd::FileDeviceUri(out), &error))
      << error;
  const int job = cupsd.Submit("Text", cupsd.File("in.txt"), {}, &error);
  ASSERT_GT(job, 0) << error;
  const Cupsd::JobOutcome outcome = cupsd.WaitForJob("Text", job);
  ASSERT_TRUE(outcome.finished) << outcome.error;
  EXPECT_EQ(outcome.state, "completed") << cupsd.JobLog(job);
  const std::vector<uint8_t> printed = kelvra::test::ReadFile(out);
  EXPECT_EQ(std::string(printed.begin(), printed.end()).find("two lines"), 0u);

  // A client reaches the private daemon only.
  const kelvra::test::ProcessResult status = cupsd.Client({"lpstat", "-p"});
  EXPECT_NE(status.out.find("printer Text"), std::string::npos) << status.err;

  cupsd.Stop();
  EXPECT_FALSE(cupsd.running());
  EXPECT_FALSE(kelvra::test::FileExists(dir));
}

}  // namespace

namespace {

// ---- Pictures, rasters and documents the tests write -------------------------------------------

using Bytes = std::vector<uint8_t>;

// An RGB picture (3 bytes a pixel, rows top to bottom), or grey (1 byte a pixel).
struct Picture {
  int width = 0, height = 0, channels = 3;
  Bytes pixels;
  Picture(int w, int h, int c = 3)
      : width(w), height(h), channels(c), pixels(size_t(w) * h * c, 255) {}
  void Fill(int x0, int y0, int x1, int y1, std::initializer_list<uint8_t> value) {
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        std::copy(value.begin(), value.end(), pixels.begin() + (size_t(y) * width + x) * channels);
      }
    }
  }
  const uint8_t* at(int x, int y) const { return &pixels[(size_t(y) * width + x) * channels]; }
};

// The picture as a PNG file: 8-bit RGB, or 8-bit grey.
void WritePicture(const std::string& path, const Picture& pic) {
  if (pic.channels == 3) {
    kelvra::test::WriteRgbPng(path, pic.width, pic.height, [&pic](int x, int y) {
      const uint8_t* c = pic.at(x, y);
      return kelvra::test::Rgb8{c[0], c[1], c[2]};
    });
    return;
  }
  kelvra::test::PngSpec grey{pic.width, pic.height, 8, 0 /* grey */, false, {}};
  for (int y = 0; y < pic.height; ++y) {
    grey.rows.emplace_back(pic.at(0, y), pic.at(0, y) + pic.width);
  }
  kelvra::test::WritePng(path, grey);
}

// The settings of a raster page as the queue's PPD puts them in the header.
struct RasterSettings {
  double widthMm = 40, lengthMm = 150;
  unsigned copies = 1;
  unsigned color = 0, halftone = 0, density = 3, mirror = 0, plateType = 0, feed = 0;
};

cups_page_header2_t HeaderFor(const Picture& pic, const RasterSettings& s) {
  cups_page_header2_t h = kelvra::test::RasterHeader(s.widthMm, s.lengthMm, unsigned(pic.width),
                                                     unsigned(pic.height), unsigned(pic.channels));
  h.NumCopies = s.copies;
  const unsigned values[] = {s.color, s.halftone, s.density, s.mirror, s.plateType, s.feed};
  std::copy(std::begin(values), std::end(values), h.cupsInteger);
  return h;
}

// A raster stream written with CUPS's own writer. `rows` cuts each page's pixels short.
void WriteRaster(const std::string& path, const std::vector<cups_page_header2_t>& headers,
                 const std::vector<const Picture*>& pics, unsigned rows = ~0u) {
  kelvra::test::RasterWriter raster(path);
  for (size_t i = 0; i < headers.size(); ++i) raster.Page(headers[i], pics[i]->pixels.data(), rows);
}

// The filter as CUPS runs it: JOB USER TITLE COPIES OPTIONS FILE, its store under TMPDIR.
ProcessResult RunFilter(const std::string& raster, const std::string& tmpdir) {
  kelvra::test::ProcessOptions options;
  options.env = {"TMPDIR=" + tmpdir};
  options.unset = {"KELVRA_STORE", "KELVRA_LIB_DIR"};
  return kelvra::test::RunProcess({kFilter, "7", "user", "title", "1", "", raster}, options);
}

std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? end : end - at);
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

kelvra::decoder::Job Decode(const Bytes& bytes) {
  kelvra::decoder::Job job;
  kelvra::decoder::DecodeError error;
  EXPECT_TRUE(kelvra::decoder::DecodeJob(bytes, &job, &error)) << error.what();
  return job;
}

using kelvra::test::Dot;
using kelvra::test::Dots;
using kelvra::test::JobDots;

// The dots of a picture of pure inks on the 40 mm plate, drawn at the page's top-left: column x
// prints as head dot 120 + x (591 - x mirrored); in monochrome every ink is black.
Dots PictureDots(const Picture& pic, int page, bool color, bool mirror) {
  Dots dots;
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < std::min(pic.width, 472); ++x) {
      const uint8_t* c = pic.at(x, y);
      if (c[0] == 255 && c[1] == 255 && c[2] == 255) continue;
      char plane = 'k';
      if (color && c[0] == 255 && c[1] == 0 && c[2] == 0) plane = 'r';
      dots.insert({page, plane, y, mirror ? 591 - x : 120 + x});
    }
  }
  return dots;
}

// A picture of the 40 x 150 mm plate, 472 x 1771: a black block and a red one.
Picture Blocks() {
  Picture pic(472, 1771);
  pic.Fill(100, 200, 200, 300, {0, 0, 0});
  pic.Fill(50, 1000, 150, 1100, {255, 0, 0});
  return pic;
}

double MmToDots(double mm) {
  return mm * 300 / 25.4;
}

// A PDF of the 40 x 150 mm plate, in dots: one 94-dot black square per page 118 rows from the
// top, 142 dots further right on each page (24, 166, 308), and a red bar lower down.
constexpr int kSquareTop = 118, kSquareSide = 94;
int SquareLeft(int page) {
  return 24 + 142 * page;
}
kelvra::test::PdfPage SquaresPage(int page) {
  return {40,
          150,
          {{SquareLeft(page), kSquareTop, kSquareSide, kSquareSide},
           {59, 1181, 236, 118, {255, 0, 0}}}};
}
void WriteSquaresPdf(const std::string& path, int pages) {
  std::vector<kelvra::test::PdfPage> doc;
  for (int p = 0; p < pages; ++p) doc.push_back(SquaresPage(p));
  kelvra::test::WritePdf(path, doc);
}

// ---- The filter alone --------------------------------------------------------------------------

class FilterTest : public ::testing::Test {
 protected:
  kelvra::test::TempStore dir_;
  std::string File(const std::string& name) const { return dir_.File(name); }
  // TMPDIR of the filter: nothing of the job may stay behind in it.
  std::string Tmp() {
    std::filesystem::create_directories(File("tmp"));
    return File("tmp");
  }
  bool TmpIsEmpty() { return std::filesystem::is_empty(File("tmp")); }
};

// The same pixels as raster pages through the filter and as PNG pictures through `kelvra print`,
// with the same settings, give the same job, byte for byte.
TEST_F(FilterTest, PrintsTheBytesKelvraPrintPrintsForTheSamePixels) {
  struct Case {
    const char* why;
    std::vector<Picture> pages;
    RasterSettings settings;
    std::vector<std::string> options;  // of kelvra print
  };
  Picture gradient(484, 1780);  // 1 mm larger than the plate either way: cut at the page
  for (int y = 0; y < gradient.height; ++y) {
    for (int x = 0; x < gradient.width; ++x) {
      const uint8_t v = uint8_t((x + y) % 256);
      gradient.Fill(x, y, x + 1, y + 1, {v, uint8_t(255 - v), uint8_t(v / 2)});
    }
  }
  Picture grey(236, 944, 1);
  for (int y = 0; y < grey.height; ++y) {
    grey.Fill(0, y, 236, y + 1, {uint8_t(y * 255 / 943)});
  }
  const Case cases[] = {
      {"two colour pages, fine halftone, mirror, density 4, plate type 2, auto feed, 2 copies",
       {Blocks(), gradient},
       {40, 150, 2, 1, 1, 4, 1, 2, 1},
       {"--plate", "Plate(40mmX150mm)", "--color", "--dither", "fine", "--density", "4", "--mirror",
        "--plate-type", "2", "--feed", "auto", "--copies", "2"}},
      {"a grey page, monochrome, error diffusion, density 2, plate type 5, manual feed",
       {grey},
       {20, 80, 1, 0, 4, 2, 0, 5, 0},
       {"--plate", "Plate(20mmX 80mm)", "--mono", "--dither", "error-diffusion", "--density", "2",
        "--plate-type", "5", "--feed", "manual", "--copies", "1"}},
  };
  for (const Case& c : cases) {
    std::vector<cups_page_header2_t> headers;
    std::vector<const Picture*> pics;
    std::vector<std::string> args = {"print", "-q", "-o", File("kelvra.prn")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    for (size_t i = 0; i < c.pages.size(); ++i) {
      headers.push_back(HeaderFor(c.pages[i], c.settings));
      pics.push_back(&c.pages[i]);
      const std::string png = File("page" + std::to_string(i) + ".png");
      WritePicture(png, c.pages[i]);
      args.push_back(png);
    }
    WriteRaster(File("job.ras"), headers, pics);

    const ProcessResult filter = RunFilter(File("job.ras"), Tmp());
    ASSERT_EQ(filter.status, 0) << c.why << ": " << filter.err;
    EXPECT_TRUE(TmpIsEmpty()) << c.why;
    const kelvra::test::KelvraResult print = kelvra::test::RunKelvra(dir_, args);
    ASSERT_EQ(print.status, 0) << c.why << ": " << print.err;
    const Bytes expected = kelvra::test::ReadFile(File("kelvra.prn"));
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(Bytes(filter.out.begin(), filter.out.end()) == expected)
        << c.why << ": the filter wrote " << filter.out.size() << " bytes, kelvra print "
        << expected.size();

    // What CUPS reads of it: each page started and counted with its copies.
    const std::string copies = std::to_string(c.settings.copies);
    std::vector<std::string> pageLines;
    for (size_t i = 1; i <= c.pages.size(); ++i) {
      pageLines.push_back("PAGE: " + std::to_string(i) + " " + copies);
    }
    EXPECT_EQ(Lines(filter.err, "PAGE:"), pageLines) << filter.err;
    EXPECT_EQ(Lines(filter.err, "INFO: Printing page").size(), c.pages.size());
    EXPECT_TRUE(Lines(filter.err, "ERROR:").empty()) << filter.err;
  }
}

TEST_F(FilterTest, ReportsTheProgressOfALongPage) {
  // The longest plate, 80 x 500 mm: 944 x 5905 dots.
  Picture pic(944, 5905);
  pic.Fill(0, 5800, 944, 5905, {0, 0, 0});
  WriteRaster(File("long.ras"), {HeaderFor(pic, {80, 500})}, {&pic});
  const ProcessResult r = RunFilter(File("long.ras"), Tmp());
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> progress;
  for (int p = 10; p <= 100; p += 10)
    progress.push_back("ATTR: job-media-progress=" + std::to_string(p));
  EXPECT_EQ(Lines(r.err, "ATTR:"), progress) << r.err;
  EXPECT_EQ(Lines(r.err, "PAGE:"), std::vector<std::string>{"PAGE: 1 1"});
  const kelvra::decoder::Job job = Decode(Bytes(r.out.begin(), r.out.end()));
  ASSERT_EQ(job.pages.size(), 1u);
  EXPECT_EQ(job.pages[0].plateLength(), int(MmToDots(500)));
}

// A raster the filter cannot print is refused with one ERROR: line and exit status 1, before a
// byte reaches the printer, and leaves nothing in TMPDIR.
TEST_F(FilterTest, RefusesAMalformedRasterOrASizeWithOneErrorLine) {
  const Picture pic = Blocks();
  Picture big(1181, 2362);  // 100 x 200 mm
  cups_page_header2_t deep = HeaderFor(pic, {});
  deep.cupsBitsPerColor = 16;
  deep.cupsBitsPerPixel = 48;
  deep.cupsBytesPerLine = 6 * 472;
  RasterSettings other;
  other.halftone = 2;
  struct Case {
    const char* why;
    std::function<void(const std::string&)> write;
    const char* error;
  } cases[] = {
      {"not a raster",
       [](const std::string& path) { kelvra::test::WriteFile(path, "%!PS-Adobe-3.0\n", 15); },
       "ERROR: the input is not a CUPS raster"},
      {"rows missing",
       [&](const std::string& path) { WriteRaster(path, {HeaderFor(pic, {})}, {&pic}, 900); },
       "ERROR: page 1: the raster ends in row 901 of 1771"},
      {"a plate of no size the printer takes",
       [&](const std::string& path) {
         WriteRaster(path, {HeaderFor(big, {100, 200})}, {&big});
       },
       "ERROR: page 1: PageSize 100.0 x 200.0 mm is neither a plate of the printer nor a custom "
       "size of 10 to 80 mm by 45 to 500 mm"},
      {"16-bit colour", [&](const std::string& path) { WriteRaster(path, {deep}, {&pic}, 0); },
       "ERROR: page 1: cupsBitsPerColor 16 is not 8"},
      {"a second page with other settings",
       [&](const std::string& path) {
         WriteRaster(path, {HeaderFor(pic, {}), HeaderFor(pic, other)}, {&pic, &pic});
       },
       "ERROR: page 2: cupsInteger1 (KelvraHalftone) 2 differs from the first page's 0; a job "
       "prints on one plate with one set of settings"},
  };
  for (const Case& c : cases) {
    c.write(File("bad.ras"));
    const ProcessResult r = RunFilter(File("bad.ras"), Tmp());
    EXPECT_EQ(r.status, 1) << c.why;
    const std::vector<std::string> errors = Lines(r.err, "ERROR:");
    ASSERT_EQ(errors.size(), 1u) << c.why << ": " << r.err;
    EXPECT_EQ(errors[0].substr(0, std::strlen(c.error)), c.error) << c.why;
    EXPECT_EQ(r.out.size(), 0u) << c.why;
    EXPECT_TRUE(TmpIsEmpty()) << c.why;
  }
}

// ---- Through a real CUPS -----------------------------------------------------------------------

// A private cupsd with the filter linked into its ServerBin and a queue "Plate" of the generated
// PPD that prints to a file.
class CupsQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Said plainly before the daemon would only refuse the filter in its log.
    ASSERT_EQ(kelvra::cups::CheckFilterAccess(filter_.path(), filter_.folder(), {}), "");
    std::string error;
    ASSERT_TRUE(cupsd_.Start({{"rastertokelvra", filter_.path()}}, &error)) << error;
    out_ = cupsd_.File("plate.prn");
    ASSERT_TRUE(cupsd_.AddQueue("Plate", kPpd, Cupsd::FileDeviceUri(out_), &error)) << error;
  }

  // Prints a file with lp and the options, waits for the job and decodes what it sent.
  kelvra::decoder::Job Print(const std::string& file, const std::vector<std::string>& options) {
    std::string error;
    const int id = cupsd_.Submit("Plate", file, options, &error);
    EXPECT_GT(id, 0) << error;
    const Cupsd::JobOutcome outcome = cupsd_.WaitForJob("Plate", id);
    EXPECT_TRUE(outcome.finished) << outcome.error;
    EXPECT_EQ(outcome.state, "completed") << cupsd_.JobLog(id);
    log_ = cupsd_.JobLog(id);
    return Decode(kelvra::test::ReadFile(out_));
  }

  kelvra::test::StagedFilter filter_{kFilter};
  Cupsd cupsd_;
  std::string out_;
  std::string log_;  // the last job's lines of the error log
};

TEST_F(CupsQueueTest, PrintsAPictureWithEachSpreadOfOptions) {
  const Picture pic = Blocks();
  WritePicture(cupsd_.File("blocks.png"), pic);
  struct Case {
    std::vector<std::string> options;
    bool color, mirror;
    char feed, plateType, density;
    int copies;
  } cases[] = {
      {{"PageSize=40x150mm.Fullbleed", "ColorModel=RGB", "KelvraDensity=5",
        "MediaType=roll-sheets-glossy", "InputSlot=auto", "copies=3"},
       true,
       false,
       'U',
       'g',
       '5',
       3},
      {{"PageSize=40x150mm.Fullbleed", "ColorModel=Gray", "KelvraMirror=True", "KelvraDensity=1",
        "MediaType=sheets-of-labels", "InputSlot=manual"},
       false,
       true,
       'K',
       'l',
       '1',
       1},
  };
  for (const Case& c : cases) {
    const kelvra::decoder::Job job = Print(cupsd_.File("blocks.png"), c.options);
    ASSERT_EQ(job.pages.size(), 1u) << log_;
    for (const auto& plane : job.pages[0].planes) {
      EXPECT_EQ(plane.header.feed, c.feed);
      EXPECT_EQ(plane.header.plateType, c.plateType);
      EXPECT_EQ(plane.header.darkness, c.density);
      EXPECT_EQ(plane.header.copies, c.copies);
      EXPECT_EQ(plane.header.width, 472);
      EXPECT_EQ(plane.header.plateLength(), 1771);
    }
    const Dots dots = JobDots(job), expected = PictureDots(pic, 0, c.color, c.mirror);
    EXPECT_TRUE(dots == expected) << dots.size() << " dots printed, " << expected.size()
                                  << " expected";
    EXPECT_NE(log_.find("PAGE: 1 " + std::to_string(c.copies)), std::string::npos) << log_;
  }

  // The halftones: the black block is black through each of them.
  for (const char* halftone : {"fine", "error-diffusion"}) {
    const kelvra::decoder::Job job =
        Print(cupsd_.File("blocks.png"),
              {"PageSize=40x150mm.Fullbleed", std::string("KelvraHalftone=") + halftone});
    ASSERT_EQ(job.pages.size(), 1u) << halftone;
    const Dots dots = JobDots(job);
    for (int y = 200; y < 300; y += 9) {
      for (int x = 100; x < 200; x += 9) {
        EXPECT_EQ(dots.count({0, 'k', y, 120 + x}), 1u) << halftone << " " << x << "," << y;
      }
    }
  }
}

// What IPP clients and print dialogs send reaches the driver as they mean it: print-color-mode at
// every print-quality (the printer has one quality, so the quality changes nothing), a choice of
// the PPD given by name still wins, and media by the names and sizes CUPS offers (media-supported
// lists "custom_40x150mm_40x150mm"; media-col gives the size alone).
TEST_F(CupsQueueTest, IppColourModeQualityAndMediaReachTheFilter) {
  const Picture pic = Blocks();
  WritePicture(cupsd_.File("blocks.png"), pic);
  const std::string plate = "media=40x150mm";
  struct Case {
    std::vector<std::string> options;
    bool color;
    int width, length;  // the plate in dots
  } cases[] = {
      {{plate}, false, 472, 1771},
      {{plate, "print-color-mode=color"}, true, 472, 1771},
      {{plate, "print-color-mode=monochrome"}, false, 472, 1771},
      {{plate, "print-color-mode=color", "print-quality=3"}, true, 472, 1771},
      {{plate, "print-color-mode=color", "print-quality=4"}, true, 472, 1771},
      {{plate, "print-color-mode=color", "print-quality=5"}, true, 472, 1771},
      {{plate, "print-quality=5"}, false, 472, 1771},
      {{plate, "print-color-mode=monochrome", "ColorModel=RGB"}, true, 472, 1771},
      {{"media=custom_40x150mm_40x150mm", "print-color-mode=color"}, true, 472, 1771},
      {{"media-col={media-size={x-dimension=4000 y-dimension=15000}}"}, false, 472, 1771},
  };
  for (const Case& c : cases) {
    std::string what;
    for (const std::string& o : c.options) what += " " + o;
    const kelvra::decoder::Job job = Print(cupsd_.File("blocks.png"), c.options);
    ASSERT_EQ(job.pages.size(), 1u) << what << "\n" << log_;
    for (const auto& plane : job.pages[0].planes) {
      EXPECT_EQ(plane.header.width, c.width) << what;
      EXPECT_EQ(plane.header.plateLength(), c.length) << what;
    }
    const Dots dots = JobDots(job), expected = PictureDots(pic, 0, c.color, false);
    EXPECT_TRUE(dots == expected) << what << ": " << dots.size() << " dots printed, "
                                  << expected.size() << " expected";
  }

  // A size of no plate by its PWG name (CUPS makes it 127 x 340 points, 44.8 x 119.9 mm): a plate
  // of 45 x 120 mm for this job. (A PDF: CUPS's own picture filter makes custom sizes narrower.)
  WriteSquaresPdf(cupsd_.File("doc.pdf"), 1);
  const kelvra::decoder::Job job =
      Print(cupsd_.File("doc.pdf"), {"media=custom_45x120mm_45x120mm"});
  ASSERT_EQ(job.pages.size(), 1u) << log_;
  for (const auto& plane : job.pages[0].planes) {
    EXPECT_EQ(plane.header.width, int(MmToDots(45)));
    EXPECT_EQ(plane.header.plateLength(), int(MmToDots(120)));
  }
  EXPECT_NE(log_.find("Custom(45mmX120mm)"), std::string::npos) << log_;
}

TEST_F(CupsQueueTest, PrintsPdfsOfOneAndThreePages) {
  for (int pages : {1, 3}) {
    const std::string pdf = cupsd_.File("doc" + std::to_string(pages) + ".pdf");
    WriteSquaresPdf(pdf, pages);
    const kelvra::decoder::Job job = Print(pdf, {"PageSize=40x150mm.Fullbleed"});
    ASSERT_EQ(int(job.pages.size()), pages) << log_;
    const Dots dots = JobDots(job);
    // Each page's boxes and nothing else, black (in monochrome the red bar prints black too).
    // Where the box's edges fall between two dots depends on how the rasteriser rounds (a PDF page
    // of 1771.65 dots comes as 1772 rows), so the dots inside the box less one dot along each edge
    // must all be there, and none may lie outside the box grown by one dot.
    Dots inner, outer;
    for (int p = 0; p < pages; ++p) {
      for (const kelvra::test::Box& b : SquaresPage(p).boxes) {
        for (int y = b.y - 1; y <= b.y + b.height; ++y) {
          for (int x = b.x - 1; x <= b.x + b.width; ++x) {
            const bool edge =
                y < b.y + 1 || y >= b.y + b.height - 1 || x < b.x + 1 || x >= b.x + b.width - 1;
            outer.insert({p, 'k', y, 120 + x});
            if (!edge) inner.insert({p, 'k', y, 120 + x});
          }
        }
      }
    }
    EXPECT_TRUE(std::includes(dots.begin(), dots.end(), inner.begin(), inner.end()));
    EXPECT_TRUE(std::includes(outer.begin(), outer.end(), dots.begin(), dots.end()));
  }
}

TEST_F(CupsQueueTest, PrintsPlainText) {
  const std::string text = "Plate printer\nsecond line of text\n";
  kelvra::test::WriteFile(cupsd_.File("note.txt"), text.data(), text.size());
  const kelvra::decoder::Job job = Print(cupsd_.File("note.txt"), {"PageSize=40x150mm.Fullbleed"});
  ASSERT_GE(job.pages.size(), 1u) << log_;
  const Dots dots = JobDots(job);
  ASSERT_FALSE(dots.empty());
  // Text at the top of the plate, in black.
  for (const Dot& d : dots) {
    EXPECT_EQ(std::get<1>(d), 'k');
    EXPECT_LT(std::get<2>(d), int(MmToDots(20)));
  }
}

TEST_F(CupsQueueTest, ACustomSizeBecomesACustomPlate) {
  WriteSquaresPdf(cupsd_.File("doc.pdf"), 1);
  const kelvra::decoder::Job job = Print(cupsd_.File("doc.pdf"), {"PageSize=Custom.45x120mm"});
  ASSERT_EQ(job.pages.size(), 1u) << log_;
  for (const auto& plane : job.pages[0].planes) {
    EXPECT_EQ(plane.header.plateLength(), int(MmToDots(120)));
  }
  EXPECT_NE(log_.find("Custom(45mmX120mm)"), std::string::npos) << log_;
}

TEST_F(CupsQueueTest, ARefusedRasterAbortsTheJobWithTheFiltersReason) {
  Picture big(1181, 2362);  // 100 x 200 mm
  WriteRaster(cupsd_.File("big.ras"), {HeaderFor(big, {100, 200})}, {&big});
  std::string error;
  const int id = cupsd_.Submit("Plate", cupsd_.File("big.ras"), {}, &error);
  ASSERT_GT(id, 0) << error;
  const Cupsd::JobOutcome outcome = cupsd_.WaitForJob("Plate", id);
  ASSERT_TRUE(outcome.finished) << outcome.error;
  EXPECT_NE(outcome.state, "completed");
  EXPECT_NE(cupsd_.JobLog(id).find("PageSize 100.0 x 200.0 mm is neither"), std::string::npos)
      << cupsd_.JobLog(id);
}

// ---- Installing -------------------------------------------------------------------------------

TEST(FilterAccess, NamesTheRuleAFilterBreaks) {
  if (geteuid() != 0) GTEST_SKIP() << "CUPS applies these rules when it runs as root";
  kelvra::test::TempStore dir;  // made 0700, as mkdtemp makes folders
  const std::string bin = dir.File("bin"), filter = dir.File("bin/filter");
  const std::string module = dir.File("bin/module.so");
  std::filesystem::create_directories(bin);
  std::filesystem::copy_file("/bin/true", filter);
  kelvra::test::WriteFile(module, "x", 1);
  ASSERT_EQ(chmod(bin.c_str(), 0755) | chmod(filter.c_str(), 0755) | chmod(module.c_str(), 0644),
            0);
  using kelvra::cups::CheckFilterAccess;
  EXPECT_EQ(CheckFilterAccess(filter, bin, {module}),
            "user lp cannot execute " + filter + " (" + dir.dir() +
                " cannot be searched by that user); CUPS runs filters as that user");
  ASSERT_EQ(chmod(dir.dir().c_str(), 0755), 0);
  EXPECT_EQ(CheckFilterAccess(filter, bin, {module}), "");

  struct Case {
    const char* path;
    mode_t mode;
    uid_t owner;
    std::string message;
  } cases[] = {
      {"bin/filter", 0775, 0,
       filter + " is writable by group or others (mode 0775); CUPS runs no such filter"},
      {"bin/filter", 0755, 7,
       filter + " is owned by user 7, not root; CUPS runs no filter that root does not own"},
      {"bin", 0757, 0,
       bin + " is writable by group or others (mode 0757); CUPS runs no such filter"},
      {"bin/filter", 0744, 0,
       "user lp cannot execute " + filter + "; CUPS runs filters as that user"},
      {"bin/module.so", 0640, 0,
       "user lp cannot read " + module + "; CUPS runs filters as that user"},
  };
  for (const Case& c : cases) {
    const std::string path = dir.File(c.path);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode) | chown(path.c_str(), c.owner, 0), 0);
    EXPECT_EQ(CheckFilterAccess(filter, bin, {module}), c.message);
    // Back as it was.
    ASSERT_EQ(chmod(path.c_str(), before.st_mode & 07777) | chown(path.c_str(), 0, 0), 0);
  }
  // MakeFilterRunnable gives a filter of someone else's, writable by all, to root with 0755.
  ASSERT_EQ(chmod(filter.c_str(), 0777) | chown(filter.c_str(), 7, 7), 0);
  EXPECT_EQ(kelvra::cups::MakeFilterRunnable(filter), "");
  EXPECT_EQ(CheckFilterAccess(filter, bin, {module}), "");
}

// Every file and folder under `dir`, with its type, mode and owner, one a line (what install and
// remove must leave as they found it).
std::string Listing(const std::string& dir) {
  std::set<std::string> lines;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    lstat(it->path().c_str(), &st);
    std::string line =
        it->path().string() + " " + std::to_string(st.st_mode) + " " + std::to_string(st.st_uid);
    if (S_ISLNK(st.st_mode)) line += " -> " + std::filesystem::read_symlink(it->path()).string();
    lines.insert(line);
  }
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// The queue's device as the scheduler holds it ("device for Q: URI").
std::string DeviceOf(const Cupsd& cupsd, const std::string& queue) {
  return cupsd.Client({"lpstat", "-v", queue}).out;
}

TEST(CupsInstall, CopiesTheBuildPrintsAndRemovesExactlyWhatItMade) {
  Cupsd cupsd;
  std::string error;
  ASSERT_TRUE(cupsd.Start({}, &error)) << error;
  const std::string serverbin = cupsd.File("serverbin"), filters = serverbin + "/filter";
  const std::string models = cupsd.File("model");
  std::filesystem::create_directories(models);
  const std::string before = Listing(serverbin) + Listing(models);
  const std::string out = cupsd.File("installed.prn");
  const std::vector<std::string> install = {kKelvra,
                                            "cups",
                                            "install",
                                            "--queue",
                                            "Installed",
                                            "--device-uri",
                                            Cupsd::FileDeviceUri(out),
                                            "--filter-dir",
                                            filters,
                                            "--model-dir",
                                            models};
  const ProcessResult r = cupsd.Client(install);
  if (r.status != 0 && r.err.find("cannot be searched by that user") != std::string::npos) {
    // A build out of the reach of CUPS's user: install says so and leaves nothing behind.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Listing(serverbin) + Listing(models), before);
    GTEST_SKIP() << "the build tree is out of reach of CUPS's user: " << r.err;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  // A copy, not a link: a regular file with the build's bytes, root's when we are root.
  struct stat st {};
  ASSERT_EQ(lstat((filters + "/rastertokelvra").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_uid, geteuid());
  EXPECT_TRUE(kelvra::test::ReadFile(filters + "/rastertokelvra") ==
              kelvra::test::ReadFile(kFilter));
  EXPECT_TRUE(kelvra::test::ReadFile(models + "/kelvra/kelvra-plate.ppd") ==
              kelvra::test::ReadFile(kPpd));
  EXPECT_NE(r.out.find("queue Installed prints to " + Cupsd::FileDeviceUri(out)), std::string::npos)
      << r.out;

  // The copy prints (its libraries found beside it, nothing of the build tree's lib folder).
  WritePicture(cupsd.File("blocks.png"), Blocks());
  const int id =
      cupsd.Submit("Installed", cupsd.File("blocks.png"), {"PageSize=40x150mm.Fullbleed"}, &error);
  ASSERT_GT(id, 0) << error;
  const Cupsd::JobOutcome outcome = cupsd.WaitForJob("Installed", id);
  EXPECT_EQ(outcome.state, "completed") << outcome.error << cupsd.JobLog(id);
  EXPECT_EQ(Decode(kelvra::test::ReadFile(out)).pages.size(), 1u);

  // Installed again on its own queue: the queue is given the device and the PPD again (here
  // after someone gave it another PPD).
  const std::vector<uint8_t> ppdBytes = kelvra::test::ReadFile(kPpd);
  std::string other(ppdBytes.begin(), ppdBytes.end());
  const std::string nick = "*NickName: \"";
  other.replace(other.find(nick) + nick.size(), 6, "Other ");
  kelvra::test::WriteFile(cupsd.File("other.ppd"), other.data(), other.size());
  ASSERT_EQ(cupsd.Client({"lpadmin", "-p", "Installed", "-P", cupsd.File("other.ppd")}).status, 0);
  ASSERT_EQ(cupsd.Client(install).status, 0);
  EXPECT_TRUE(kelvra::test::ReadFile(cupsd.File("conf/ppd/Installed.ppd")) ==
              kelvra::test::ReadFile(kPpd));

  // A second queue shares the files; removing the first leaves them for it.
  std::vector<std::string> second = install;
  second[4] = "Second";
  ASSERT_EQ(cupsd.Client(second).status, 0);
  const std::vector<std::string> remove = {kKelvra,        "cups",  "remove",
                                           "--filter-dir", filters, "--queue"};
  auto removeQueue = [&](const std::string& queue) {
    std::vector<std::string> argv = remove;
    argv.push_back(queue);
    return cupsd.Client(argv);
  };
  const ProcessResult first = removeQueue("Installed");
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_NE(cupsd.Client({"lpstat", "-p", "Installed"}).status, 0);
  EXPECT_TRUE(kelvra::test::FileExists(filters + "/rastertokelvra"));
  const ProcessResult last = removeQueue("Second");
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_NE(cupsd.Client({"lpstat", "-p", "Second"}).status, 0);
  EXPECT_EQ(Listing(serverbin) + Listing(models), before);
}

// The page sizes of a PPD file: choice name and text, in order.
std::vector<std::pair<std::string, std::string>> PageSizes(const std::string& path) {
  std::vector<std::pair<std::string, std::string>> sizes;
  ppd_file_t* ppd = ppdOpenFile(path.c_str());
  if (ppd == nullptr) return sizes;
  if (ppd_option_t* option = ppdFindOption(ppd, "PageSize")) {
    for (int i = 0; i < option->num_choices; ++i) {
      sizes.emplace_back(option->choices[i].choice, option->choices[i].text);
    }
  }
  ppdClose(ppd);
  return sizes;
}

// The queue's PPD lists the custom plates of the store kelvra was given, as they were when it was
// written; installing again over the queue brings the plates added since. The PPD the package
// installs (--driver-plates-only) keeps the driver's plates alone.
TEST(CupsInstall, TheQueuesPpdListsTheStoresCustomPlatesAndIsWrittenAgain) {
  Cupsd cupsd;
  std::string error;
  ASSERT_TRUE(cupsd.Start({}, &error)) << error;
  const std::string filters = cupsd.File("serverbin/filter"), models = cupsd.File("model");
  std::filesystem::create_directories(models);
  const std::string store = cupsd.File("home/store.db"), out = cupsd.File("custom.prn");
  auto kelvra = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {kKelvra, "--store", store});
    return cupsd.Client(args);
  };
  const std::vector<std::string> install = {
      "cups",         "install", "--queue",     "Custom", "--device-uri", Cupsd::FileDeviceUri(out),
      "--filter-dir", filters,   "--model-dir", models};
  ASSERT_EQ(kelvra({"forms", "add", "Tag", "--width", "45", "--length", "120"}).status, 0);
  const ProcessResult r = kelvra(install);
  if (r.status != 0 && r.err.find("cannot be searched by that user") != std::string::npos) {
    GTEST_SKIP() << "the build tree is out of reach of CUPS's user: " << r.err;
  }
  ASSERT_EQ(r.status, 0) << r.err;

  // The driver's 20 plates, the custom plates, then CUPS's own choice for custom sizes.
  const std::vector<std::pair<std::string, std::string>> driver = PageSizes(kPpd);
  ASSERT_EQ(driver.size(), 21u);
  ASSERT_EQ(driver.back().first, "Custom");
  auto plates = driver;
  plates.pop_back();
  auto with = [&](std::vector<std::pair<std::string, std::string>> added) {
    auto sizes = plates;
    sizes.insert(sizes.end(), added.begin(), added.end());
    sizes.push_back(driver.back());
    return sizes;
  };
  std::vector<std::pair<std::string, std::string>> custom = {
      {"45x120mm.Fullbleed", "Tag(45mmX120mm)"}};
  EXPECT_EQ(PageSizes(cupsd.File("conf/ppd/Custom.ppd")), with(custom));
  // The model folder's PPD is the package's, the driver's plates alone.
  EXPECT_TRUE(kelvra::test::ReadFile(models + "/kelvra/kelvra-plate.ppd") ==
              kelvra::test::ReadFile(kPpd));

  // The custom plate prints by its page size.
  WriteSquaresPdf(cupsd.File("doc.pdf"), 1);
  const int id =
      cupsd.Submit("Custom", cupsd.File("doc.pdf"), {"PageSize=45x120mm.Fullbleed"}, &error);
  ASSERT_GT(id, 0) << error;
  EXPECT_EQ(cupsd.WaitForJob("Custom", id).state, "completed") << cupsd.JobLog(id);
  const kelvra::decoder::Job job = Decode(kelvra::test::ReadFile(out));
  ASSERT_EQ(job.pages.size(), 1u) << cupsd.JobLog(id);
  EXPECT_EQ(job.pages[0].planes[0].header.width, int(MmToDots(45)));
  EXPECT_EQ(job.pages[0].planes[0].header.plateLength(), int(MmToDots(120)));

  // Plates added since: installed again over its own queue, the queue's PPD lists them. A plate
  // of a built-in plate's size is that page size already; a name a PPD cannot carry shows the
  // plate's size.
  ASSERT_EQ(kelvra({"forms", "add", "Boîte", "--width", "30", "--length", "60"}).status, 0);
  ASSERT_EQ(kelvra({"forms", "add", "Same", "--width", "40", "--length", "150"}).status, 0);
  const ProcessResult again = kelvra(install);
  ASSERT_EQ(again.status, 0) << again.err;
  custom.emplace_back("30x60mm.Fullbleed", "30 x 60 mm");
  EXPECT_EQ(PageSizes(cupsd.File("conf/ppd/Custom.ppd")), with(custom));

  // `cups ppd` writes the same for the store, or the driver's alone.
  ASSERT_EQ(kelvra({"cups", "ppd", "-o", cupsd.File("store.ppd")}).status, 0);
  EXPECT_EQ(PageSizes(cupsd.File("store.ppd")), with(custom));
  ASSERT_EQ(kelvra({"cups", "ppd", "--driver-plates-only", "-o", cupsd.File("driver.ppd")}).status,
            0);
  EXPECT_TRUE(kelvra::test::ReadFile(cupsd.File("driver.ppd")) == kelvra::test::ReadFile(kPpd));

  EXPECT_EQ(kelvra({"cups", "remove", "--queue", "Custom", "--filter-dir", filters}).status, 0);
}

TEST(CupsInstall, LeavesQueuesAndFiltersItDidNotMakeAsTheyAre) {
  Cupsd cupsd;
  std::string error;
  ASSERT_TRUE(cupsd.Start({}, &error)) << error;
  const std::string serverbin = cupsd.File("serverbin"), filters = serverbin + "/filter";
  const std::string models = cupsd.File("model");
  std::filesystem::create_directories(models);
  const std::string out = cupsd.File("x.prn");
  auto install = [&](const std::string& queue, bool replace) {
    std::vector<std::string> argv = {kKelvra,
                                     "cups",
                                     "install",
                                     "--queue",
                                     queue,
                                     "--device-uri",
                                     Cupsd::FileDeviceUri(out),
                                     "--filter-dir",
                                     filters,
                                     "--model-dir",
                                     models};
    if (replace) argv.push_back("--replace");
    return cupsd.Client(argv);
  };

  // A raw queue of someone else's: neither install nor remove touches it.
  ASSERT_EQ(cupsd.Client({"lpadmin", "-p", "Office", "-E", "-v", "file:///dev/null"}).status, 0);
  const std::string device = DeviceOf(cupsd, "Office");
  const std::string before = Listing(serverbin) + Listing(models);
  const ProcessResult taken = install("Office", false);
  EXPECT_EQ(taken.status, 1);
  EXPECT_NE(taken.err.find("the queue Office exists and was not made by kelvra cups install"),
            std::string::npos)
      << taken.err;
  const ProcessResult removed =
      cupsd.Client({kKelvra, "cups", "remove", "--queue", "Office", "--filter-dir", filters});
  EXPECT_EQ(removed.status, 1);
  EXPECT_NE(removed.err.find("the queue Office was not made by kelvra cups install"),
            std::string::npos)
      << removed.err;
  EXPECT_EQ(DeviceOf(cupsd, "Office"), device);
  EXPECT_EQ(Listing(serverbin) + Listing(models), before);

  // Told --replace, it takes the queue over, and then may remove it.
  const ProcessResult replaced = install("Office", true);
  if (replaced.err.find("cannot be searched by that user") == std::string::npos) {
    EXPECT_EQ(replaced.status, 0) << replaced.err;
    EXPECT_NE(DeviceOf(cupsd, "Office"), device);
    EXPECT_EQ(
        cupsd.Client({kKelvra, "cups", "remove", "--queue", "Office", "--filter-dir", filters})
            .status,
        0);
    EXPECT_NE(cupsd.Client({"lpstat", "-p", "Office"}).status, 0);
    EXPECT_EQ(Listing(serverbin) + Listing(models), before);
  }

  // A filter in the filter folder that CUPS should not run is refused and left as it is: a
  // symbolic link (whatever it points to), a file root does not own.
  const std::string placed = filters + "/rastertokelvra";
  ASSERT_EQ(symlink(kFilter.c_str(), placed.c_str()), 0);
  const std::string linked = Listing(serverbin) + Listing(models);
  const ProcessResult link = install("Plate_Printer", false);
  EXPECT_EQ(link.status, 1);
  EXPECT_NE(link.err.find(placed + " is a symbolic link"), std::string::npos) << link.err;
  EXPECT_EQ(Listing(serverbin) + Listing(models), linked);
  ASSERT_EQ(unlink(placed.c_str()), 0);
  if (geteuid() == 0) {
    std::filesystem::copy_file(kFilter, placed);
    ASSERT_EQ(chown(placed.c_str(), 7, 7) | chmod(placed.c_str(), 0755), 0);
    const std::string foreign = Listing(serverbin) + Listing(models);
    const ProcessResult owned = install("Plate_Printer", false);
    EXPECT_EQ(owned.status, 1);
    EXPECT_NE(owned.err.find(placed + " is owned by user 7, not root"), std::string::npos)
        << owned.err;
    EXPECT_EQ(Listing(serverbin) + Listing(models), foreign);  // still user 7's, mode 0755
    ASSERT_EQ(unlink(placed.c_str()), 0);
  }
  EXPECT_NE(cupsd.Client({"lpstat", "-p", "Plate_Printer"}).status, 0);

  // What install refuses before it looks at anything.
  for (const auto& [option, value] : std::vector<std::pair<std::string, std::string>>{
           {"--queue", "two words"}, {"--device-uri", "no uri"}}) {
    const ProcessResult r = cupsd.Client({kKelvra, "cups", "install", option, value, "--filter-dir",
                                          filters, "--model-dir", models});
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_NE(r.err.find(option + " \"" + value + "\" is not"), std::string::npos) << r.err;
  }
}

TEST(CupsInstall, UsesAnInstalledFilterAndPpdAndLeavesThemOnRemove) {
  Cupsd cupsd;
  std::string error;
  ASSERT_TRUE(cupsd.Start({}, &error)) << error;
  const std::string serverbin = cupsd.File("serverbin"), filters = serverbin + "/filter";
  const std::string models = cupsd.File("model");
  // As the package leaves them: a regular filter of root's (ours, when not root), the PPD.
  std::filesystem::create_directories(models + "/kelvra");
  std::filesystem::copy_file(kFilter, filters + "/rastertokelvra");
  std::filesystem::copy_file(kPpd, models + "/kelvra/kelvra-plate.ppd");
  ASSERT_EQ(chmod((filters + "/rastertokelvra").c_str(), 0755), 0);
  const std::string before = Listing(serverbin) + Listing(models);
  const ProcessResult r =
      cupsd.Client({kKelvra, "cups", "install", "--queue", "Packaged", "--device-uri",
                    "file:///dev/null", "--filter-dir", filters, "--model-dir", models});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("copied"), std::string::npos) << r.out;
  // Nothing copied: beside the filter folder only the record of the queue.
  std::vector<std::string> own;
  for (const auto& e : std::filesystem::directory_iterator(serverbin + "/kelvra")) {
    own.push_back(e.path().filename().string());
  }
  EXPECT_EQ(own, std::vector<std::string>{"installed"});
  EXPECT_EQ(cupsd.Client({"lpstat", "-p", "Packaged"}).status, 0);
  const ProcessResult removed =
      cupsd.Client({kKelvra, "cups", "remove", "--queue", "Packaged", "--filter-dir", filters});
  EXPECT_EQ(removed.status, 0) << removed.err;
  EXPECT_NE(cupsd.Client({"lpstat", "-p", "Packaged"}).status, 0);
  EXPECT_EQ(Listing(serverbin) + Listing(models), before);
}

TEST(CupsInstall, NamesASchedulerThatDoesNotAnswer) {
  Cupsd cupsd;
  std::string error;
  ASSERT_TRUE(cupsd.Start({}, &error)) << error;
  const std::string serverbin = cupsd.File("serverbin"), filters = serverbin + "/filter";
  const std::string server = cupsd.server();
  cupsd.Stop();  // the port no longer answers
  kelvra::test::TempStore dir;
  const std::string before = Listing(dir.dir());
  kelvra::test::ProcessOptions options;
  options.env = {"CUPS_SERVER=" + server};
  const std::vector<std::vector<std::string>> commands = {
      {kKelvra, "cups", "install", "--device-uri", "file:///dev/null", "--filter-dir",
       dir.File("filter"), "--model-dir", dir.File("model")},
      {kKelvra, "cups", "remove", "--filter-dir", dir.File("filter")}};
  for (const std::vector<std::string>& argv : commands) {
    const ProcessResult r = kelvra::test::RunProcess(argv, options);
    EXPECT_EQ(r.status, 1) << argv[2];
    EXPECT_NE(r.err.find("the CUPS scheduler at " + server + " (CUPS_SERVER) does not answer"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Bad file descriptor"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Listing(dir.dir()), before);
}

TEST(CmakeInstall, PutsTheFilterAndThePpdWhereCupsLooks) {
  kelvra::test::TempStore dir;
  const std::string root = dir.File("root");
  kelvra::test::ProcessOptions staged;
  staged.env = {"DESTDIR=" + root};
  const ProcessResult install =
      kelvra::test::RunProcess({KELVRA_CMAKE, "--install", KELVRA_BUILD_DIR}, staged);
  ASSERT_EQ(install.status, 0) << install.err;
  const std::string filter = root + KELVRA_CUPS_SERVERBIN + "/filter/rastertokelvra";
  const std::string libs = root + KELVRA_INSTALL_LIBDIR;
  struct stat st {};
  ASSERT_EQ(stat(filter.c_str(), &st), 0) << filter;
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(
      kelvra::test::ReadFile(root + KELVRA_CUPS_DATADIR + "/model/kelvra/kelvra-plate.ppd") ==
      kelvra::test::ReadFile(kPpd));
  EXPECT_TRUE(kelvra::test::FileExists(libs + "/libkelvraprops.so"));
  EXPECT_TRUE(kelvra::test::FileExists(libs + "/libkelvrarender.so"));

  // The installed filter finds its libraries through its RPATH, relative to itself (so here,
  // staged, too) and its modules beside them.
  const Picture pic = Blocks();
  WriteRaster(dir.File("job.ras"), {HeaderFor(pic, {})}, {&pic});
  std::filesystem::create_directories(dir.File("tmp"));
  kelvra::test::ProcessOptions run;
  run.env = {"TMPDIR=" + dir.File("tmp")};
  const ProcessResult r =
      kelvra::test::RunProcess({filter, "1", "user", "title", "1", "", dir.File("job.ras")}, run);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(JobDots(Decode(Bytes(r.out.begin(), r.out.end()))), PictureDots(pic, 0, false, false));
}

}  // namespace
