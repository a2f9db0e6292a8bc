// PAPPL's raster path (see raster_job.h).
#include "app/raster_job.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "app/print_job.h"
#include "job/documents.h"
#include "job/error.h"
#include "job/geometry.h"
#include "job/raster_header.h"
#include "job/raster_page.h"

namespace kelvra::app {
namespace {

struct RasterJob {
  explicit RasterJob(pappl_job_t* job) : turn(papplJobGetPrinter(job)) {}
  DeviceTurn turn;
  JobSettings settings;
  std::vector<engine::Page> pages;
  std::shared_ptr<engine::Image> picture;  // the page being read
  int bytesPerPixel = 3;
  uint64_t heldBytes = 0;
  // page-ranges: the pages of the stream to print (1-based, lower and upper), none: all. A page
  // outside them is read and let go.
  std::vector<std::pair<int, int>> ranges;
  bool skipping = false;  // the page being read is let go
  int pagesRead = 0;
};

// The job's page-ranges.
std::vector<std::pair<int, int>> PageRanges(pappl_job_t* job) {
  std::vector<std::pair<int, int>> ranges;
  ipp_attribute_t* attr = papplJobGetAttribute(job, "page-ranges");
  if (attr == nullptr || ippGetValueTag(attr) != IPP_TAG_RANGE) return ranges;
  for (int i = 0; i < ippGetCount(attr); ++i) {
    int upper = 0;
    const int lower = ippGetRange(attr, i, &upper);
    ranges.emplace_back(lower, upper);
  }
  return ranges;
}

bool Chosen(const RasterJob& state, int page) {
  if (state.ranges.empty()) return true;
  for (const auto& [lower, upper] : state.ranges) {
    if (page >= lower && page <= upper) return true;
  }
  return false;
}

// The jobs between rstartjob and their end. PAPPL does not call rendjob for every job it starts
// (a job canceled while it prints ends without it): what is left is let go when PAPPL says the
// job has ended (RasterJobEnded).
std::mutex& JobsMutex() {
  static std::mutex mutex;
  return mutex;
}
std::map<pappl_job_t*, std::unique_ptr<RasterJob>>& Jobs() {
  static std::map<pappl_job_t*, std::unique_ptr<RasterJob>> jobs;
  return jobs;
}

RasterJob* JobOf(pappl_job_t* job) {
  std::lock_guard<std::mutex> lock(JobsMutex());
  const auto it = Jobs().find(job);
  return it != Jobs().end() ? it->second.get() : nullptr;
}

std::unique_ptr<RasterJob> TakeJob(pappl_job_t* job) {
  std::lock_guard<std::mutex> lock(JobsMutex());
  const auto it = Jobs().find(job);
  if (it == Jobs().end()) return nullptr;
  std::unique_ptr<RasterJob> state = std::move(it->second);
  Jobs().erase(it);
  return state;
}

bool StartJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/) {
  try {
    auto state = std::make_unique<RasterJob>(job);
    state->settings = SettingsFromOptions(job, *options);
    // Raster pages come turned as they are to print (PAPPL turns the pictures it decodes).
    state->settings.choices.landscape = false;
    state->settings.choices.orientation.reset();
    state->ranges = PageRanges(job);
    options->copies = 1;
    std::lock_guard<std::mutex> lock(JobsMutex());
    Jobs()[job] = std::move(state);
    return true;
  } catch (const std::exception& e) {
    FailJob(job, e.what());
    return false;
  }
}

bool StartPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* /*device*/,
               unsigned page) {
  RasterJob* state = JobOf(job);
  if (state == nullptr) return false;
  ++state->pagesRead;
  state->skipping = !Chosen(*state, static_cast<int>(page));
  if (state->skipping) return true;
  job::RasterFormat format;
  std::string why;
  // A header the check refuses is a raster the printer cannot read; a page larger than the plate
  // or the job's bound is one it cannot print.
  pappl_jreason_t reason = PAPPL_JREASON_DOCUMENT_FORMAT_ERROR;
  if (job::CheckRasterFormat(options->header, &format, &why)) {
    reason = PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR;
    const JobSettings& settings = state->settings;
    why = job::CheckRasterOnPlate(format, settings.plate.size,
                                  settings.plateForThisJob
                                      ? std::string("the plate of the custom size")
                                      : "the plate \"" + settings.plate.name + "\"");
  }
  if (why.empty()) why = job::CheckJobRaster(&state->heldBytes, format);
  if (!why.empty()) {
    FailJob(job, "page " + std::to_string(page) + ": " + why, reason);
    state->turn.Leave(true);
    return false;
  }
  state->bytesPerPixel = static_cast<int>(format.bytesPerPixel);
  state->picture =
      job::NewRasterPicture(static_cast<int>(format.width), static_cast<int>(format.height));
  return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
               unsigned y, const unsigned char* line) {
  RasterJob* state = JobOf(job);
  if (state != nullptr && state->skipping) return true;
  if (state == nullptr || state->picture == nullptr ||
      y >= static_cast<unsigned>(state->picture->height)) {
    return false;
  }
  job::PutRasterLine(state->picture.get(), static_cast<int>(y), line, state->bytesPerPixel);
  return true;
}

bool EndPage(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
             unsigned /*page*/) {
  RasterJob* state = JobOf(job);
  if (state != nullptr && state->skipping) return true;
  if (state == nullptr || state->picture == nullptr) return false;
  state->pages.push_back(job::RasterPage(std::move(state->picture)));
  state->picture.reset();
  return true;
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device) {
  std::unique_ptr<RasterJob> state = TakeJob(job);
  if (state == nullptr) return false;
  if (state->pages.empty() && !state->ranges.empty() && state->pagesRead > 0 &&
      !papplJobIsCanceled(job)) {
    // No page of the stream is among the ranges: refused in the page list's words.
    try {
      job::ParsePageList(JobPageList(job, state->pagesRead), state->pagesRead);
      FailJob(job, "page-ranges: none of the job's pages is among them");
    } catch (const std::exception& e) {
      FailJob(job, e.what());
    }
    state->turn.Leave(true);
    return false;
  }
  if (state->pages.empty() || papplJobIsCanceled(job)) return !state->pages.empty();
  bool printed = false;
  try {
    job::ListedPages pages(std::move(state->pages));
    PrintPages(job, device, state->settings, pages);
    printed = true;
  } catch (const std::exception& e) {
    if (!papplJobIsCanceled(job)) FailJob(job, e.what());
  }
  state->turn.Leave(true);
  return printed;
}

}  // namespace

void SetRasterCallbacks(pappl_pr_driver_data_t* data) {
  data->rstartjob_cb = StartJob;
  data->rstartpage_cb = StartPage;
  data->rwriteline_cb = WriteLine;
  data->rendpage_cb = EndPage;
  data->rendjob_cb = EndJob;
}

void RasterJobEnded(pappl_job_t* job) {
  TakeJob(job);  // what is left, if anything, is let go here
}

}  // namespace kelvra::app
