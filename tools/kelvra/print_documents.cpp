// What `kelvra print` hands to job::Print (see print_documents.h).
#include "tools/kelvra/print_documents.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include "decoder/decoder.h"
#include "decoder/preview.h"
#include "job/devmode.h"
#include "job/error.h"
#include "job/plate_size.h"
#include "job/session.h"
#include "job/words.h"
#include "platform/kernel/output_file.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/exit_status.h"

namespace kelvra::cli {
namespace {

// Inclusive bounds are not assumed here: both values go to ParseWholeNumber as the limits for a
// numeric --dpi, and the word "file" never reaches them.
constexpr int kMinDpi = 10, kMaxDpi = 9600;

// Removes a regular file this run put under `path`.
void TakeAway(const std::string& path) {
  struct stat placed {};
  if (::lstat(path.c_str(), &placed) == 0 && S_ISREG(placed.st_mode)) ::unlink(path.c_str());
}

void Open(kernel::OutputFile* file, const std::string& path) {
  if (!file->Open(path)) throw CliError(job::OneLine(file->error()));
}

// --preview and --save-devmode (see print_documents.h).
class JobFiles {
 public:
  // contactSheet: the preview draws every plate in a grid (templates), else the job as it runs.
  JobFiles(const std::string& preview, const std::string& saveDevmode, bool contactSheet);
  bool wantsBytes() const { return preview_.isOpen(); }
  // Writes the files from the job (Request::beforeCommit).
  void Write(const job::JobInfo& job, const job::Outcome& sofar);
  // Puts them in place once the job is in place (its file, when it went to one).
  void Commit(const job::Destination& destination);

 private:
  std::string previewPath_, devmodePath_;
  bool contactSheet_;
  kernel::OutputFile preview_, devmode_;
};

job::Request MakeRequest(Cli& cli, job::Choices choices, const PrintWords& words,
                         Progress& progress) {
  job::Request request;
  if (!words.devmode.empty()) {
    choices.devmode = job::ReadDevmodeFile(words.devmode);
    choices.devmodeOrigin = words.devmode;
  }
  job::ResolvePlateChoice(cli.session(), &choices, words.printerOption);
  request.choices = std::move(choices);
  request.check = words.check    ? job::CheckPolicy::kOnly
                  : words.strict ? job::CheckPolicy::kStrict
                                 : job::CheckPolicy::kWarn;
  request.destination = words.output.empty()  ? job::Destination::PrinterPort()
                        : words.output == "-" ? job::Destination::StandardOutput()
                                              : job::Destination::File(words.output);
  request.document = u"kelvra print";
  request.progress = [&progress](const char* phase, int page, int pages) {
    progress.Step(phase, page, pages);
  };
  return request;
}

JobFiles::JobFiles(const std::string& preview, const std::string& saveDevmode, bool contactSheet)
    : previewPath_(preview), devmodePath_(saveDevmode), contactSheet_(contactSheet) {
  if (!preview.empty()) Open(&preview_, preview);
  if (!saveDevmode.empty()) Open(&devmode_, saveDevmode);
}

void JobFiles::Write(const job::JobInfo& job, const job::Outcome& sofar) {
  if (preview_.isOpen()) {
    decoder::Job decoded;
    decoder::DecodeError decodeError;
    if (!decoder::DecodeJob(sofar.bytes, &decoded, &decodeError)) {
      throw CliError("the job cannot be read back for its preview: " + decodeError.what());
    }
    std::string error;
    const decoder::PlateFrame frame = job::PreviewFrame(job);
    bool written = false;
    if (contactSheet_) {
      const int columns = decoder::ContactSheetColumns(decoded, frame);
      written =
          decoder::WriteContactSheetPng(std::move(decoded), frame, columns, &preview_, &error);
    } else {
      written = decoder::WritePreviewPng(decoded, frame, &preview_, &error);
    }
    if (!written) throw CliError(job::OneLine(error));
  }
  if (devmode_.isOpen() && !devmode_.Write(job.devmode.data(), job.devmode.size())) {
    throw CliError(job::OneLine(devmode_.error()));
  }
}

void JobFiles::Commit(const job::Destination& destination) {
  const bool toFile = destination.kind == job::Destination::Kind::kFile;
  bool previewPlaced = false;
  if (preview_.isOpen()) {
    if (!preview_.Commit()) {
      if (toFile) TakeAway(destination.path);
      throw CliError(job::OneLine(preview_.error()));
    }
    previewPlaced = true;
  }
  if (devmode_.isOpen() && !devmode_.Commit()) {
    if (toFile) TakeAway(destination.path);
    if (previewPlaced) TakeAway(previewPath_);
    throw CliError(job::OneLine(devmode_.error()));
  }
}

}  // namespace

job::DocumentPages OpenDocuments(const DocumentWords& words, std::vector<engine::TextOp> text) {
  job::LayoutOptions layout;
  if (words.dpi == "file") {
    layout.resolution = job::Resolution::kFromFile;
  } else if (!words.dpi.empty()) {
    layout.resolution = job::Resolution::kGiven;
    layout.dpi = job::ParseWholeNumber("--dpi", words.dpi, kMinDpi, kMaxDpi);
  }
  layout.fit = words.fit;
  layout.portrait = words.portrait;
  std::vector<job::DocumentReader> readers;
  for (const std::string& file : words.files) readers.emplace_back(job::ReadDocument(file));
  job::DocumentPages pages(std::move(readers), layout, words.pages, std::move(text));
  // Every page is read and checked before any is printed, so a damaged picture or a finding
  // under --strict on the last page refuses the job before the first page is sent; the pages
  // of a job together stay within kMaxJobPictureBytes.
  pages.SetReadAhead(true);
  return pages;
}

// It is standard error that is tested, so redirecting standard output leaves the updating line in
// place.
Progress::Progress(bool quiet) : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1) {}

void Progress::Step(const char* phase, int page, int pages) {
  if (quiet_) return;
  if (terminal_) {
    // The carriage return and erase code wipe the previous text, so a shorter line leaves no tail
    // behind.
    std::fprintf(stderr, "\r\x1b[Kkelvra: %s page %d of %d", phase, page, pages);
    std::fflush(stderr);
    // Only "printing" is logged here, so the earlier phases do not repeat the same page numbers in
    // a log.
    shown_ = true;
  } else if (pages > 1 && std::string(phase) == "printing") {
    std::fprintf(stderr, "page %d/%d\n", page, pages);
  }
}

void Progress::Warn(const std::string& line) {
  if (quiet_) return;
  Clear();
  std::fprintf(stderr, "kelvra: warning: %s\n", job::OneLine(line).c_str());
}

// Only the terminal branch of Step sets shown_, so no escape codes reach a redirected stream, and
// repeated calls, including the destructor's, do nothing.
void Progress::Clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\x1b[K");
  std::fflush(stderr);
  shown_ = false;
}

job::PrintOutcome PrintJob(Cli& cli, job::Choices choices, const PrintWords& words,
                           job::PageSource& pages, bool templatePlates, Progress& progress) {
  job::Request request = MakeRequest(cli, std::move(choices), words, progress);
  std::optional<JobFiles> files;
  if (!words.check) {
    files.emplace(words.preview, words.saveDevmode, templatePlates);
    request.keepBytes = files->wantsBytes();
    // The preview and the device mode are written while the job is still to be completed, so a
    // failure there leaves no job behind either.
    request.beforeCommit = [&files](const job::JobInfo& job, const job::Outcome& sofar) {
      files->Write(job, sofar);
    };
  }
  job::PrintOutcome printed;
  try {
    printed = job::Print(cli.session(), request, pages);
  } catch (const job::Refused& refused) {
    progress.Clear();
    const std::vector<job::Finding>& found = refused.findings();
    for (const job::Finding& f : found) progress.Warn(f.message);
    if (refused.why() == job::Refused::Why::kStrict) {
      const std::string where =
          templatePlates ? " on page " + std::to_string(refused.page()) : std::string();
      throw CliError(job::CountOf(found.size(), "pre-flight finding") + where +
                         "; nothing was printed (--strict)",
                     kExitStrict);
    }
    if (found.size() == 1) throw CliError(job::OneLine(found[0].message), kExitRefused);
    throw CliError(
        job::CountOf(found.size(), "plate finding") + " refuse the job; nothing was printed",
        kExitRefused);
  }
  progress.Clear();
  // The job is in place: the other files take their names.
  if (files) files->Commit(request.destination);
  return printed;
}

}  // namespace kelvra::cli
