// A print job of the application through the job layer (see print_job.h).
#include "app/print_job.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "app/driver.h"
#include "app/state.h"
#include "decoder/decoder.h"
#include "decoder/preview.h"
#include "job/error.h"
#include "job/geometry.h"
#include "job/plate_size.h"
#include "job/render_settings.h"
#include "job/session.h"
#include "job/words.h"
#include "platform/kernel/output_file.h"

namespace kelvra::app {
namespace {

constexpr const char* kCustomPlateName = "Custom";
constexpr long kSizeTolerance = 500;  // micrometres

// The plate of the job's media (see print_job.h); may add a custom plate.
job::Plate ResolvePlate(pappl_job_t* job, const pappl_media_col_t& media, bool* added) {
  SessionLock lock;
  job::Session& session = lock.session();
  const std::vector<job::Plate> plates = job::ListPlates(session, "");
  for (const job::Plate& p : plates) {
    if (MediaName(p) == media.size_name) return p;
  }
  const long width = 10L * media.size_width, length = 10L * media.size_length;
  for (const job::Plate& p : plates) {
    if (std::labs(p.size.cx - width) <= kSizeTolerance &&
        std::labs(p.size.cy - length) <= kSizeTolerance) {
      return p;
    }
  }
  const long w = (width + 500) / 1000, l = (length + 500) / 1000;
  if (w * 1000 < kCustomMinWidth || w * 1000 > kCustomMaxWidth || l * 1000 < kCustomMinLength ||
      l * 1000 > kCustomMaxLength) {
    throw job::UsageError("media " + job::Quoted(media.size_name) + " of " +
                          job::MillimetresText(width / 1000.0) + " x " +
                          job::MillimetresText(length / 1000.0) +
                          " mm is neither a plate of the printer nor a custom size of 10 to 80 mm "
                          "by 45 to 500 mm");
  }
  const std::string name =
      job::AddCustomPlate(session, "", kCustomPlateName, std::to_string(w), std::to_string(l));
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Added the custom plate %s.", name.c_str());
  *added = true;
  for (const job::Plate& p : job::ListPlates(session, "")) {
    if (p.name == name) return p;
  }
  throw job::Error("the custom plate " + name + " is not among the printer's plates");
}

// The index of a keyword among names, or -1.
int IndexOf(const char* word, const char* const* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (std::strcmp(word, names[i]) == 0) return static_cast<int>(i);
  }
  return -1;
}

void WritePreview(pappl_job_t* job, const std::vector<uint8_t>& bytes,
                  const decoder::PlateFrame* frame) {
  pappl_printer_t* printer = papplJobGetPrinter(job);
  std::error_code ec;
  std::filesystem::create_directories(PreviewDir(), ec);
  decoder::Job decoded;
  decoder::DecodeError decodeError;
  std::string error;
  if (!decoder::DecodeJob(bytes, &decoded, &decodeError)) {
    error = "the job cannot be read back: " + decodeError.what();
  } else {
    decoder::WritePreviewPng(decoded, frame != nullptr ? *frame : decoder::FrameOfStream(decoded),
                             PreviewPath(printer), &error);
  }
  if (!error.empty()) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "No preview: %s", job::OneLine(error).c_str());
  }
}

std::mutex& TurnMutex() {
  static std::mutex mutex;
  return mutex;
}
std::condition_variable& TurnChanged() {
  static std::condition_variable changed;
  return changed;
}
// The jobs of each printer at work.
std::map<pappl_printer_t*, int>& AtWork() {
  static std::map<pappl_printer_t*, int> count;
  return count;
}

}  // namespace

DeviceTurn::DeviceTurn(pappl_printer_t* printer) : printer_(printer) {
  std::lock_guard<std::mutex> lock(TurnMutex());
  ++AtWork()[printer_];
}

void DeviceTurn::Leave(bool wait) {
  if (left_) return;
  left_ = true;
  std::unique_lock<std::mutex> lock(TurnMutex());
  --AtWork()[printer_];
  TurnChanged().notify_all();
  if (!wait) return;
  if (AtWork()[printer_] > 0) {
    papplLogPrinter(printer_, PAPPL_LOGLEVEL_DEBUG,
                    "Waiting for the printer's other job before the device is closed.");
  }
  TurnChanged().wait_for(lock, std::chrono::milliseconds(kDeviceWaitMs),
                         [this] { return AtWork()[printer_] == 0; });
}

JobSettings SettingsFromOptions(pappl_job_t* job, const pappl_pr_options_t& options) {
  JobSettings settings;
  job::Choices& c = settings.choices;
  bool added = false;
  settings.plate = ResolvePlate(job, options.media, &added);
  if (added) PlatesChanged(papplJobGetPrinter(job));
  c.plate = settings.plate.name;
  c.copies = std::clamp(options.copies, 1, 999);
  if (options.print_color_mode == PAPPL_COLOR_MODE_COLOR) {
    c.color = true;
  } else if (options.print_color_mode != PAPPL_COLOR_MODE_AUTO) {
    c.color = false;
  }
  c.density = DensityFromDarkness(options.darkness_configured + options.print_darkness);
  const std::vector<std::string>& types = PlateTypeKeywords();
  for (size_t t = 0; t < types.size(); ++t) {
    if (types[t] == options.media.type) c.plateType = static_cast<int>(t);
  }
  if (const int feed = IndexOf(options.media.source, job::kFeedNames, std::size(job::kFeedNames));
      feed >= 0) {
    c.feed = feed;
  }
  if (const char* halftone =
          cupsGetOption(kHalftoneAttribute, options.num_vendor, options.vendor)) {
    const int h = IndexOf(halftone, job::kHalftoneNames, std::size(job::kHalftoneNames));
    if (h < 0)
      throw job::UsageError(std::string(kHalftoneAttribute) + " " + job::Quoted(halftone) +
                            " is not one of none, fine, coarse, line-art, error-diffusion");
    c.halftone = h;
  }
  if (const char* mirror = cupsGetOption(kMirrorAttribute, options.num_vendor, options.vendor)) {
    c.mirror = std::strcmp(mirror, "true") == 0;
  }
  c.landscape = options.orientation_requested == IPP_ORIENT_LANDSCAPE ||
                options.orientation_requested == IPP_ORIENT_REVERSE_LANDSCAPE;
  return settings;
}

size_t PrintPages(pappl_job_t* job, pappl_device_t* device, const JobSettings& settings,
                  const MakePages& makePages) {
  SessionLock lock;
  job::Session& session = lock.session();
  const job::Prepared prepared = job::Prepare(session, settings.choices);
  // The pages are made without the lock, so the web pages and other jobs go on meanwhile; what
  // makePages needs of the store it takes the lock for itself.
  std::vector<engine::Page> pages;
  {
    lock.Release();
    struct Retake {
      SessionLock& lock;
      ~Retake() { lock.Retake(); }
    } retake{lock};
    pages = makePages(prepared);
  }
  job::RunOptions options;
  options.keepBytes = true;  // sent whole, and drawn for the preview
  try {
    options.document = job::Widen(papplJobGetName(job) != nullptr ? papplJobGetName(job) : "");
  } catch (const job::Error&) {
    options.document = u"kelvra-app";  // a job name that is not UTF-8
  }
  // The job is made whole first and sent in one piece: PAPPL 1.3 can lose track of the job it
  // processes (one started as the one before ends) and close the device meanwhile, so the
  // device is used for as short a time as can be.
  const job::Outcome outcome =
      job::Run(session, prepared, pages,
               job::Destination::Sink([](const uint8_t*, size_t) { return true; }), options);
  const job::Plate& plate = prepared.plate;
  const decoder::PlateFrame frame = decoder::MakePlateFrame(
      plate.name, job::PlateSizeText(plate.size), plate.size.cx, plate.size.cy,
      prepared.landscape ? prepared.pageSize.cy : prepared.pageSize.cx, prepared.landscape,
      job::ReadRenderSettings(prepared.handle.get(), prepared.devmode).mirror);
  SendJob(job, device, outcome.bytes, &frame);
  // PAPPL's log formats know no size_t: the count goes as text.
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printed %d page%s on %s, %s bytes.", outcome.pages,
              outcome.pages == 1 ? "" : "s", prepared.plate.name.c_str(),
              std::to_string(outcome.byteCount).c_str());
  return outcome.byteCount;
}

void SendJob(pappl_job_t* job, pappl_device_t* device, const std::vector<uint8_t>& bytes,
             const decoder::PlateFrame* frame) {
  if (papplJobIsCanceled(job)) throw job::Error("the job was canceled");
  if (papplDeviceWrite(device, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw job::Error("the printer's device took not all of the job's " +
                     std::to_string(bytes.size()) + " bytes");
  }
  papplDeviceFlush(device);
  WritePreview(job, bytes, frame);
}

void FailJob(pappl_job_t* job, const std::string& why) {
  const std::string line = job::OneLine(why);
  papplJobSetMessage(job, "%s", line.c_str());
  papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", line.c_str());
}

}  // namespace kelvra::app
