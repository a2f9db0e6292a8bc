// rastertokelvra: the CUPS filter of the plate printer. It reads CUPS raster pages (8-bit RGB,
// sRGB or grey at 300 dpi, with the settings of options.h in each page header) and writes the
// printer's byte stream to standard output through the job layer and the render module, the way
// `kelvra print` prints the same pixels.
//
// CUPS runs it as `rastertokelvra JOB USER TITLE COPIES OPTIONS [FILE]` (the raster on standard
// input when FILE is missing) as its unprivileged user, who has no home: the spooler store lives in
// a folder of its own under the job's TMPDIR, made for the job (the printer and the built-in
// plates come with the first use) and removed when the filter ends. A page size that is no
// built-in plate becomes a custom plate of that store, added as the printer sheet adds one.
//
// Every page header is checked before any pixel memory is taken (page_header.h), every page is
// read before the first byte is written, and each raster page is placed one pixel per dot at the
// top-left of the page the render module made for the plate (the rest stays white); all pages go
// out as one job. Messages go to standard error as CUPS reads them: "INFO:" as a page is read and
// printed, "ATTR: job-media-progress=N" while a long page arrives, "PAGE: N COPIES" after each
// page, and on any failure one "ERROR:" line with the reason and exit status 1.
#include <cups/raster.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cups/filter_messages.h"
#include "cups/page_header.h"
#include "cups/temporary_folder.h"
#include "job/choices.h"
#include "job/plates.h"
#include "job/raster_page.h"
#include "job/run.h"
#include "job/session.h"
#include "job/words.h"
#include "platform/kernel.h"

namespace kelvra::cups {
namespace {

namespace fs = std::filesystem;

// Pages of this many rows or more report how far they have arrived, in tenths.
constexpr unsigned kLongPage = 2400;
constexpr const char* kCustomPlateName = "Custom";

class FilterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

void Say(const char* kind, const std::string& text) {
  std::fprintf(stderr, "%s: %s\n", kind, text.c_str());
  std::fflush(stderr);
}

// The driver's modules lie beside the platform's libraries, wherever those were loaded from (the
// build's lib folder, or the installed one).
std::string ModuleFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&LoadLibraryW), &info) == 0 || info.dli_fname == nullptr) {
    throw FilterError("cannot find the folder of the driver's modules");
  }
  return fs::path(info.dli_fname).parent_path().string();
}

// What CUPS's raster reader said of the last failure, as " (...)" on one line, or "".
std::string RasterReason() {
  const char* said = cupsRasterErrorString();
  std::string why = said != nullptr ? said : "";
  while (!why.empty() && std::isspace(static_cast<unsigned char>(why.back()))) why.pop_back();
  for (char& c : why) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return why.empty() ? "" : " (" + why + ")";
}

struct Raster {
  cups_raster_t* raster = nullptr;
  int fd = 0;
  ~Raster() {
    if (raster != nullptr) cupsRasterClose(raster);
    if (fd > 0) close(fd);
  }
};

// One page's pixels as the print host takes them: opaque RGB rows, 4-byte aligned.
std::shared_ptr<engine::Image> ReadPixels(cups_raster_t* raster, const PageSettings& page,
                                          int number) {
  std::shared_ptr<engine::Image> image =
      job::NewRasterPicture(static_cast<int>(page.width), static_cast<int>(page.height));
  std::vector<unsigned char> line(page.bytesPerLine);
  int reported = 0;
  for (unsigned y = 0; y < page.height; ++y) {
    if (cupsRasterReadPixels(raster, line.data(), page.bytesPerLine) != page.bytesPerLine) {
      throw FilterError("page " + std::to_string(number) + ": the raster ends in row " +
                        std::to_string(y + 1) + " of " + std::to_string(page.height));
    }
    job::PutRasterLine(image.get(), static_cast<int>(y), line.data(),
                       static_cast<int>(page.bytesPerPixel));
    const int tenths = static_cast<int>(10 * (y + 1) / page.height);
    if (page.height >= kLongPage && tenths > reported) {
      reported = tenths;
      Say("ATTR", "job-media-progress=" + std::to_string(10 * tenths));
    }
  }
  return image;
}

// Every page of the raster, checked against the first page's settings.
std::vector<engine::Page> ReadPages(cups_raster_t* raster, const std::vector<PlateSize>& plates,
                                    PageSettings* first) {
  std::vector<engine::Page> pages;
  cups_page_header2_t header;
  while (cupsRasterReadHeader2(raster, &header) != 0) {
    const int number = static_cast<int>(pages.size()) + 1;
    PageSettings page;
    std::string why;
    if (!CheckPageHeader(header, plates, &page, &why)) {
      throw FilterError("page " + std::to_string(number) + ": " + why);
    }
    if (number == 1) {
      *first = page;
    } else if (const std::string d = DescribeDifference(*first, page); !d.empty()) {
      throw FilterError("page " + std::to_string(number) + ": " + d +
                        "; a job prints on one plate with one set of settings");
    }
    Say("INFO", "Reading page " + std::to_string(number) + " (" + std::to_string(page.width) +
                    " x " + std::to_string(page.height) + " dots)");
    pages.push_back(job::RasterPage(ReadPixels(raster, page, number)));
  }
  // The stream ends where no header follows; CUPS's reader says why when that was not the end.
  const std::string reason = RasterReason();
  if (pages.empty()) throw FilterError("the input is not a CUPS raster with a page" + reason);
  if (!reason.empty()) {
    throw FilterError("page " + std::to_string(pages.size() + 1) + ": the raster breaks off" +
                      reason);
  }
  return pages;
}

int RunFilter(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    throw FilterError("usage: rastertokelvra JOB USER TITLE COPIES OPTIONS [FILE]");
  }
  Raster in;
  if (argc == 7) {
    in.fd = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
      throw FilterError(std::string(argv[6]) + ": cannot be opened: " + std::strerror(errno));
    }
  }
  in.raster = cupsRasterOpen(in.fd, CUPS_RASTER_READ);
  if (in.raster == nullptr) throw FilterError("the input is not a CUPS raster" + RasterReason());

  TemporaryFolder folder("kelvra-filter");
  folder.RemoveOnSignals();  // CUPS cancels a job with SIGTERM
  job::Session session(job::Environment{folder.File("spooler.db"), ModuleFolder()});
  // The built-in plates, which the page sizes are matched with (a new store gets them first).
  std::vector<PlateSize> plates;
  for (const job::Plate& p : job::ListPlates(session, "")) {
    if (p.builtin) plates.push_back(PlateSize{p.name, p.size.cx, p.size.cy});
  }

  PageSettings first;
  const std::vector<engine::Page> pages = ReadPages(in.raster, plates, &first);

  job::Choices choices;
  choices.plate = first.plateName;
  if (first.customPlate) {
    choices.plate =
        job::AddCustomPlate(session, "", kCustomPlateName, std::to_string(first.plateWidth / 1000),
                            std::to_string(first.plateLength / 1000));
  }
  choices.copies = first.copies;
  choices.color = first.color;
  choices.halftone = first.halftone;
  choices.density = first.density;
  choices.mirror = first.mirror;
  choices.plateType = first.plateType;
  choices.feed = first.feed;
  const job::Prepared prepared = job::Prepare(session, choices);

  job::RunOptions options;
  options.document = job::Widen(argv[3]);  // the job's title
  const std::string copies = std::to_string(first.copies);
  options.onPage = [&copies](int page, int pages) {
    if (page > 1) Say("PAGE", std::to_string(page - 1) + " " + copies);
    Say("INFO", "Printing page " + std::to_string(page) + " of " + std::to_string(pages));
  };
  const job::Outcome outcome =
      job::Run(session, prepared, pages, job::Destination::StandardOutput(), options);
  Say("PAGE", std::to_string(outcome.pages) + " " + copies);
  Say("INFO", "Printed " + std::to_string(outcome.pages) + " page" +
                  (outcome.pages == 1 ? "" : "s") + " on " + prepared.plate.name);
  return 0;
}

}  // namespace
}  // namespace kelvra::cups

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("rastertokelvra %s\n", KELVRA_VERSION);
    return 0;
  }
  // An output closed under the filter fails the write, and the job ends as any failed job does
  // (its temporary folder removed, one ERROR: line), rather than being killed by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  try {
    return kelvra::cups::RunFilter(argc, argv);
  } catch (const std::exception& e) {
    kelvra::cups::Say("ERROR", kelvra::cups::FailureMessage(e));
    return 1;
  }
}
