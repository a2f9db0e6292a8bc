// rastertokelvra: the CUPS filter of the plate printer. It reads CUPS raster pages (8-bit RGB,
// sRGB or grey at 300 dpi, with the settings of the job layer's table in each page header) and
// writes the printer's byte stream to standard output through job::Print and the render module,
// the way `kelvra print` prints the same pixels.
//
// CUPS runs it as `rastertokelvra JOB USER TITLE COPIES OPTIONS [FILE]` (the raster on standard
// input when FILE is missing) as its unprivileged user, who has no home: the spooler store is one
// held in memory for the job (the printer and the built-in plates come with the first use; no
// file is made or synced for it), and what the job's bytes do not fit in memory waits in a folder
// of its own under the job's TMPDIR, removed when the filter ends. A page size that is no plate
// is resolved by job::ResolvePlate: a custom plate of that size for this job only (job::JobPlate).
//
// The job streams: every page header is checked (job/raster_header.h) before its pixels are
// read, each page is printed as it arrives and let go, so the filter holds one page at a time;
// the pages of a job together stay within the bound `kelvra print` has (kMaxJobPictureBytes).
// The printer's bytes are held (JobBytes) and copied to standard output once the job is whole, so a
// job refused on its fifth page sends nothing. Each raster page is placed one pixel per dot at the
// top-left of the page the render module made for the plate. Messages go to standard error as CUPS
// reads them: "INFO:" as a page is read and printed, "ATTR: job-media-progress=N" while a long page
// arrives, "PAGE: N COPIES" after each page, and on any failure one "ERROR:" line with the reason
// and exit status 1.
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
#include "cups/raster_stream.h"
#include "cups/temporary_folder.h"
#include "job/choices.h"
#include "job/plates.h"
#include "job/print.h"
#include "job/raster_header.h"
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

// What the raster reader said of the last failure, as " (...)", or "".
std::string RasterReason(const RasterStream& raster) {
  return raster.error().empty() ? "" : " (" + raster.error() + ")";
}

// The raster's file, when one is named (else standard input).
struct Input {
  int fd = 0;
  ~Input() {
    if (fd > 0) close(fd);
  }
};

// One page's pixels as the print host takes them: opaque RGB rows, 4-byte aligned.
std::shared_ptr<engine::Image> ReadPixels(RasterStream& raster, const job::RasterFormat& page,
                                          int number) {
  std::shared_ptr<engine::Image> image =
      job::NewRasterPicture(static_cast<int>(page.width), static_cast<int>(page.height));
  std::vector<unsigned char> line(page.bytesPerLine);
  int reported = 0;
  for (unsigned y = 0; y < page.height; ++y) {
    if (!raster.ReadRow(line.data())) {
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

// The raster's pages one by one: each header checked against the driver, the job's bound and
// the first page's settings before its pixels are read.
class PageStream {
 public:
  PageStream(RasterStream& raster, const std::vector<job::Plate>& plates)
      : raster_(raster), plates_(plates) {}

  // Reads the next header; false at the end of the stream.
  bool NextHeader() {
    cups_page_header2_t header;
    if (!raster_.ReadHeader(&header)) {
      // The stream ends where no header follows; the reader says why when that was not the end.
      const std::string reason = RasterReason(raster_);
      if (number_ == 0) throw FilterError("the input is not a CUPS raster with a page" + reason);
      if (!reason.empty()) {
        throw FilterError("page " + std::to_string(number_ + 1) + ": the raster breaks off" +
                          reason);
      }
      return false;
    }
    ++number_;
    std::string why;
    if (!job::CheckPageHeader(header, plates_, &page_, &why)) {
      throw FilterError("page " + std::to_string(number_) + ": " + why);
    }
    if (number_ == 1) {
      first_ = page_;
    } else if (const std::string d = job::DescribeDifference(first_, page_); !d.empty()) {
      throw FilterError("page " + std::to_string(number_) + ": " + d +
                        "; a job prints on one plate with one set of settings");
    }
    if (const std::string bound = job::CheckJobRaster(&heldBytes_, page_.format); !bound.empty()) {
      throw FilterError("page " + std::to_string(number_) + ": " + bound);
    }
    return true;
  }

  // The page whose header was read last.
  engine::Page ReadPage() {
    Say("INFO", "Reading page " + std::to_string(number_) + " (" +
                    std::to_string(page_.format.width) + " x " +
                    std::to_string(page_.format.height) + " dots)");
    return job::RasterPage(ReadPixels(raster_, page_.format, number_));
  }

  const job::PageSettings& first() const { return first_; }

 private:
  RasterStream& raster_;
  const std::vector<job::Plate>& plates_;
  job::PageSettings first_, page_;
  int number_ = 0;
  uint64_t heldBytes_ = 0;
};

// The raster's pages for job::Print, one at a time; the first page's header is read already.
class RasterPages : public job::PageSource {
 public:
  explicit RasterPages(PageStream& stream) : stream_(stream) {}
  bool Next(job::SourcePage* page) override {
    if (!pending_ && !stream_.NextHeader()) return false;
    pending_ = false;
    page->checked.page = stream_.ReadPage();
    return true;
  }

 private:
  PageStream& stream_;
  bool pending_ = true;  // the first header is read, its page not yet
};

// The job's bytes as they are made, held until the job is whole and then copied to standard
// output: the first kHeldInMemory bytes in memory (a label job never needs more), the rest in a
// file of the private folder, so a long job stays in flat memory. The file is the filter's own
// scratch (the folder goes with the job), so it is neither synced nor renamed.
class JobBytes {
 public:
  static constexpr size_t kHeldInMemory = 4 << 20;

  explicit JobBytes(std::string path) : path_(std::move(path)) {}
  ~JobBytes() {
    if (fd_ >= 0) close(fd_);
  }
  JobBytes(const JobBytes&) = delete;
  JobBytes& operator=(const JobBytes&) = delete;

  // Appends bytes; throws when the file does not take them (the job then fails).
  bool Write(const uint8_t* data, size_t size) {
    if (fd_ < 0 && held_.size() + size <= kHeldInMemory) {
      held_.insert(held_.end(), data, data + size);
      return true;
    }
    if (fd_ < 0) {
      fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ < 0) {
        throw FilterError("the job file " + path_ + " cannot be made: " + std::strerror(errno));
      }
      WriteAll(fd_, held_.data(), held_.size(), "the job file cannot be written");
      held_.clear();
      held_.shrink_to_fit();
    }
    WriteAll(fd_, data, size, "the job file cannot be written");
    return true;
  }

  // Copies the whole job to standard output.
  void CopyToStandardOutput() {
    if (fd_ < 0) {
      WriteAll(STDOUT_FILENO, held_.data(), held_.size(), "standard output does not take the job");
      return;
    }
    if (lseek(fd_, 0, SEEK_SET) != 0) throw FilterError("the job file cannot be read back");
    std::vector<uint8_t> buffer(1 << 16);
    for (;;) {
      const ssize_t n = read(fd_, buffer.data(), buffer.size());
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        throw FilterError("the job file cannot be read back");
      }
      WriteAll(STDOUT_FILENO, buffer.data(), static_cast<size_t>(n),
               "standard output does not take the job");
    }
  }

 private:
  static void WriteAll(int fd, const uint8_t* data, size_t size, const char* failure) {
    for (size_t done = 0; done < size;) {
      const ssize_t w = write(fd, data + done, size - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        throw FilterError(std::string(failure) + ": " + std::strerror(w < 0 ? errno : ENOSPC));
      }
      done += static_cast<size_t>(w);
    }
  }

  std::string path_;
  std::vector<uint8_t> held_;
  int fd_ = -1;
};

int RunFilter(int argc, char** argv) {
  if (argc < 6 || argc > 7) {
    throw FilterError("usage: rastertokelvra JOB USER TITLE COPIES OPTIONS [FILE]");
  }
  Input in;
  if (argc == 7) {
    in.fd = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (in.fd < 0) {
      throw FilterError(std::string(argv[6]) + ": cannot be opened: " + std::strerror(errno));
    }
  }
  RasterStream raster(in.fd);
  if (!raster.Open()) throw FilterError("the input is not a CUPS raster" + RasterReason(raster));

  // CUPS cancels a job with SIGTERM.
  TemporaryFolder folder("kelvra-filter", TemporaryFolder::kAlsoOnSignals);
  job::Session session(job::Environment{"", ModuleFolder(), folder.path()});
  // The printer's plates, which the page sizes are matched with (a new store gets them first).
  const std::vector<job::Plate> plates = job::ListPlates(session, "");
  PageStream stream(raster, plates);
  stream.NextHeader();
  const job::PageSettings& first = stream.first();

  // The job's choices are the first page's; a size of no plate prints on a plate of its own.
  job::Request request;
  request.choices = first.choices;
  if (first.customPlate) {
    job::Plate plate;
    plate.size = SIZEL{first.plateWidth, first.plateLength};
    plate.index = -1;
    request.plate = job::ResolvedPlate{plate, true};
  } else {
    request.choices.plate = first.plateName;
  }
  // The pages are CUPS's rasters as the print system made them: printed as they come.
  request.check = job::CheckPolicy::kNone;
  JobBytes jobBytes(folder.File("job.prn"));
  request.destination = job::Destination::Sink(
      [&jobBytes](const uint8_t* data, size_t size) { return jobBytes.Write(data, size); });
  request.document = job::Widen(argv[3]);  // the job's title
  const std::string copies = std::to_string(first.choices.copies.value_or(1));
  request.progress = [&copies](const char* phase, int page, int) {
    if (std::strcmp(phase, "printing") != 0) return;
    if (page > 1) Say("PAGE", std::to_string(page - 1) + " " + copies);
    Say("INFO", "Printing page " + std::to_string(page));
  };
  RasterPages pages(stream);
  const job::PrintOutcome printed = job::Print(session, request, pages);
  const job::Outcome& outcome = printed.run;
  jobBytes.CopyToStandardOutput();
  Say("PAGE", std::to_string(outcome.pages) + " " + copies);
  Say("INFO", "Printed " + std::to_string(outcome.pages) + " page" +
                  (outcome.pages == 1 ? "" : "s") + " on " + printed.job.plate.name);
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
