// A print job of the application through the job layer (see print_job.h).
#include "app/print_job.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "app/driver.h"
#include "app/job_findings.h"
#include "app/job_reasons.h"
#include "app/last_job.h"
#include "app/state.h"
#include "decoder/preview.h"
#include "job/error.h"
#include "job/geometry.h"
#include "job/plate_size.h"
#include "job/render_settings.h"
#include "job/session.h"
#include "job/settings_table.h"
#include "job/words.h"
#include "platform/kernel/output_file.h"

namespace kelvra::app {
namespace {

// The plate of the job's media (see print_job.h).
job::ResolvedPlate ResolveMedia(const pappl_media_col_t& media) {
  SessionLock lock;
  job::Session& session = lock.session();
  const std::vector<job::Plate> plates = job::ListPlates(session, "");
  for (const job::Plate& p : plates) {
    if (MediaName(p) == media.size_name) return job::ResolvedPlate{p, false};
  }
  const SIZEL size{10 * media.size_width, 10 * media.size_length};
  try {
    return job::ResolvePlate(plates, size, job::UnknownSize::kForThisJob, {});
  } catch (const job::UsageError& e) {
    throw job::UsageError("media " + job::Quoted(media.size_name) + " of " + e.what());
  }
}

// The value of an IPP keyword of a setting, or nothing when the job does not give it. A keyword
// the table does not know is refused naming it, or with `orDefault` left to the default (PAPPL
// fills media-col's type and source itself, from the loaded media).
std::optional<int> KeywordValue(job::SettingId id, const char* word, bool orDefault = false) {
  if (word == nullptr || *word == '\0') return std::nullopt;
  const job::Setting& s = job::SettingOf(id);
  if (const std::optional<int> v = job::ValueOfWord(s, s.ippValues, word)) return v;
  if (orDefault) return std::nullopt;
  throw job::UsageError(std::string(s.ippAttribute) + " " + job::Quoted(word) + " is not one of " +
                        job::WordList(s.ippValues));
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

JobSettings SettingsFromOptions(pappl_job_t* /*job*/, const pappl_pr_options_t& options) {
  using job::SettingId;
  JobSettings settings;
  job::Choices& c = settings.choices;
  const job::ResolvedPlate plate = ResolveMedia(options.media);
  settings.plate = plate.plate;
  settings.plateForThisJob = plate.forThisJob;
  c.plate = settings.plate.name;
  const job::Setting& copies = job::SettingOf(SettingId::kCopies);
  c.copies = std::clamp(options.copies, copies.lo, copies.hi);
  if (options.print_color_mode == PAPPL_COLOR_MODE_COLOR) {
    c.color = true;
  } else if (options.print_color_mode != PAPPL_COLOR_MODE_AUTO) {
    c.color = false;
  }
  c.density = DensityFromDarkness(options.darkness_configured + options.print_darkness);
  c.plateType = KeywordValue(SettingId::kPlateType, options.media.type, true);
  c.feed = KeywordValue(SettingId::kFeed, options.media.source, true);
  const char* halftone = cupsGetOption(job::SettingOf(SettingId::kHalftone).ippAttribute,
                                       options.num_vendor, options.vendor);
  c.halftone = KeywordValue(SettingId::kHalftone, halftone);
  if (const char* mirror = cupsGetOption(job::SettingOf(SettingId::kMirror).ippAttribute,
                                         options.num_vendor, options.vendor)) {
    c.mirror = std::strcmp(mirror, "true") == 0;
  }
  // Portrait or landscape when the job asks for it; else as the pages lie (job::Print).
  if (options.orientation_requested == IPP_ORIENT_PORTRAIT) {
    c.orientation = job::kOrientationPortrait;
  } else if (options.orientation_requested == IPP_ORIENT_LANDSCAPE ||
             options.orientation_requested == IPP_ORIENT_REVERSE_LANDSCAPE) {
    c.orientation = job::kOrientationLandscape;
    c.landscape = true;
  }
  return settings;
}

// The page list of the job's page-ranges for a document of pageCount pages (see print_job.h).
std::string JobPageList(pappl_job_t* job, int pageCount) {
  ipp_attribute_t* ranges = papplJobGetAttribute(job, "page-ranges");
  if (ranges == nullptr || ippGetValueTag(ranges) != IPP_TAG_RANGE || ippGetCount(ranges) < 1) {
    return "";
  }
  // PAPPL takes one range (its submission check); any further range is read as well. A range
  // that runs past the last page ends there; one that begins past it stays as the job gave it,
  // so the refusal names it.
  std::string list;
  for (int i = 0; i < ippGetCount(ranges); ++i) {
    int upper = 0;
    const int lower = ippGetRange(ranges, i, &upper);
    const int last = lower <= pageCount ? std::min(upper, pageCount) : upper;
    list += (list.empty() ? "" : ",") + std::to_string(lower) + "-" + std::to_string(last);
  }
  return list;
}

job::PrintOutcome PrintPages(pappl_job_t* job, pappl_device_t* device, const JobSettings& settings,
                             job::PageSource& pages) {
  SessionLock lock;
  job::Request request;
  request.choices = settings.choices;
  request.plate = job::ResolvedPlate{settings.plate, settings.plateForThisJob};
  // The job is made whole first and sent in one piece: PAPPL 1.3 can lose track of the job it
  // processes (one started as the one before ends) and close the device meanwhile, so the
  // device is used for as short a time as can be.
  request.destination = job::Destination::Sink([](const uint8_t*, size_t) { return true; });
  request.keepBytes = true;  // sent whole, and drawn for the preview
  try {
    request.document = job::Widen(papplJobGetName(job) != nullptr ? papplJobGetName(job) : "");
  } catch (const job::Error&) {
    request.document = u"kelvra-app";  // a job name that is not UTF-8
  }
  // The pages are laid out without the lock, so the web pages and other jobs go on meanwhile.
  request.unlocked = [&lock](const std::function<void()>& work) {
    lock.Release();
    struct Retake {
      SessionLock& lock;
      ~Retake() { lock.Retake(); }
    } retake{lock};
    work();
  };
  const job::PrintOutcome printed = job::Print(lock.session(), request, pages);
  if (printed.job.plateForThisJob) {
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printed on the custom plate %s for this job.",
                printed.job.plate.name.c_str());
  }
  const decoder::PlateFrame frame = job::PreviewFrame(printed.job);
  SendJob(job, device, printed.run.bytes, &frame);
  RecordFindings(job, printed.findings);
  // PAPPL's log formats know no size_t: the count goes as text.
  papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Printed %d page%s on %s, %s bytes.", printed.run.pages,
              printed.run.pages == 1 ? "" : "s", printed.job.plate.name.c_str(),
              std::to_string(printed.run.byteCount).c_str());
  return printed;
}

void SendJob(pappl_job_t* job, pappl_device_t* device, const std::vector<uint8_t>& bytes,
             const decoder::PlateFrame* frame) {
  if (papplJobIsCanceled(job)) throw job::Error("the job was canceled");
  if (papplDeviceWrite(device, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    throw job::Error("the printer's device took not all of the job's " +
                     std::to_string(bytes.size()) + " bytes");
  }
  papplDeviceFlush(device);
  KeepLastJob(papplJobGetPrinter(job), bytes, frame);  // drawn when the Last Job page asks
}

void FailJob(pappl_job_t* job, const std::string& why, pappl_jreason_t reason) {
  ReportFailure(job, why, reason);
}

}  // namespace kelvra::app
