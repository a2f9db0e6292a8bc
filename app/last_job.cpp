// The last job of each printer and its picture drawn on demand (see last_job.h).
#include "app/last_job.h"

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

#include "app/state.h"
#include "decoder/decoder.h"
#include "job/words.h"

namespace kelvra::app {
namespace {

struct KeptJob {
  std::vector<uint8_t> bytes;
  std::optional<decoder::PlateFrame> frame;  // none: the stream's own
  timespec when{};
};

// The jobs kept and not drawn yet, by printer ID. The lock is held while a job is drawn, so
// two pages asked for at once draw it once.
std::mutex& KeptMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<int, KeptJob>& Kept() {
  static std::map<int, KeptJob> kept;
  return kept;
}

}  // namespace

void KeepLastJob(pappl_printer_t* printer, const std::vector<uint8_t>& bytes,
                 const decoder::PlateFrame* frame) {
  KeptJob job;
  job.bytes = bytes;
  if (frame != nullptr) job.frame = *frame;
  clock_gettime(CLOCK_REALTIME, &job.when);
  std::lock_guard<std::mutex> lock(KeptMutex());
  Kept()[papplPrinterGetID(printer)] = std::move(job);
  ::unlink(PreviewPath(printer).c_str());
}

void DrawLastJob(pappl_printer_t* printer) {
  std::lock_guard<std::mutex> lock(KeptMutex());
  const auto it = Kept().find(papplPrinterGetID(printer));
  if (it == Kept().end()) return;
  const KeptJob job = std::move(it->second);
  Kept().erase(it);

  std::error_code ec;
  std::filesystem::create_directories(PreviewDir(), ec);
  const std::string path = PreviewPath(printer);
  decoder::Job decoded;
  decoder::DecodeError decodeError;
  std::string error;
  if (!decoder::DecodeJob(job.bytes, &decoded, &decodeError)) {
    error = "the job cannot be read back: " + decodeError.what();
  } else if (decoder::WritePreviewPng(
                 decoded, job.frame ? *job.frame : decoder::FrameOfStream(decoded), path, &error)) {
    // The page says when the job was printed: the picture's time.
    const timespec times[2] = {job.when, job.when};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  if (!error.empty()) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "No preview of the last job: %s",
                    job::OneLine(error).c_str());
  }
}

}  // namespace kelvra::app
