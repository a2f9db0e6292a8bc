// PAPPL's raster path (see raster_job.h).
#include "app/raster_job.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/print_job.h"
#include "job/documents.h"
#include "job/error.h"
#include "job/geometry.h"
#include "job/raster_page.h"

namespace kelvra::app {
namespace {

constexpr unsigned kMaxSide = 6000;
constexpr double kSlackDots = 300 / 25.4;  // 1 mm

struct RasterJob {
  explicit RasterJob(pappl_job_t* job) : turn(papplJobGetPrinter(job)) {}
  DeviceTurn turn;
  JobSettings settings;
  std::vector<engine::Page> pages;
  std::shared_ptr<engine::Image> picture;  // the page being read
  int bytesPerPixel = 3;
  uint64_t heldBytes = 0;
};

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
  const cups_page_header2_t& h = options->header;
  const SIZEL plate = state->settings.plate.size;
  std::string why = CheckRasterHeader(h, plate.cx, plate.cy);
  const uint64_t bytes = uint64_t{h.cupsWidth} * 3 * h.cupsHeight;
  if (why.empty() && state->heldBytes + bytes > job::kMaxJobPictureBytes) {
    why = "the pages up to this one take " + std::to_string(state->heldBytes + bytes) +
          " bytes, more than the " + std::to_string(job::kMaxJobPictureBytes) + " a job may hold";
  }
  if (!why.empty()) {
    FailJob(job, "page " + std::to_string(page) + ": " + why);
    state->turn.Leave(true);
    return false;
  }
  state->heldBytes += bytes;
  state->bytesPerPixel = h.cupsBitsPerPixel == 8 ? 1 : 3;
  state->picture =
      job::NewRasterPicture(static_cast<int>(h.cupsWidth), static_cast<int>(h.cupsHeight));
  return true;
}

bool WriteLine(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* /*device*/,
               unsigned y, const unsigned char* line) {
  RasterJob* state = JobOf(job);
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
  if (state == nullptr || state->picture == nullptr) return false;
  state->pages.push_back(job::RasterPage(std::move(state->picture)));
  state->picture.reset();
  return true;
}

bool EndJob(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device) {
  std::unique_ptr<RasterJob> state = TakeJob(job);
  if (state == nullptr) return false;
  if (state->pages.empty() || papplJobIsCanceled(job)) return !state->pages.empty();
  bool printed = false;
  try {
    PrintPages(job, device, state->settings,
               [&state](const job::Prepared&) { return std::move(state->pages); });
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

std::string CheckRasterHeader(const cups_page_header2_t& h, long plateWidth, long plateLength) {
  auto u = [](unsigned v) { return std::to_string(v); };
  if (h.cupsBitsPerColor != 8) return "cupsBitsPerColor " + u(h.cupsBitsPerColor) + " is not 8";
  int bytesPerPixel = 0;
  switch (h.cupsColorSpace) {
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
      bytesPerPixel = 3;
      break;
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      bytesPerPixel = 1;
      break;
    default:
      return "cupsColorSpace " + u(h.cupsColorSpace) + " is not RGB (1), sRGB (19) or grey (0, 18)";
  }
  if (h.cupsColorOrder != CUPS_ORDER_CHUNKED) {
    return "cupsColorOrder " + u(h.cupsColorOrder) + " is not chunked (0)";
  }
  if (h.cupsBitsPerPixel != 8u * bytesPerPixel) {
    return "cupsBitsPerPixel " + u(h.cupsBitsPerPixel) + " is not " + u(8u * bytesPerPixel);
  }
  if (h.HWResolution[0] != 300 || h.HWResolution[1] != 300) {
    return "HWResolution " + u(h.HWResolution[0]) + " x " + u(h.HWResolution[1]) +
           " is not 300 x 300";
  }
  if (h.cupsWidth < 1 || h.cupsWidth > kMaxSide) {
    return "cupsWidth " + u(h.cupsWidth) + " is outside 1 to " + u(kMaxSide);
  }
  if (h.cupsHeight < 1 || h.cupsHeight > kMaxSide) {
    return "cupsHeight " + u(h.cupsHeight) + " is outside 1 to " + u(kMaxSide);
  }
  if (h.cupsBytesPerLine != h.cupsWidth * bytesPerPixel) {
    return "cupsBytesPerLine " + u(h.cupsBytesPerLine) + " is not cupsWidth " + u(h.cupsWidth) +
           " x " + u(bytesPerPixel);
  }
  const double plateW = job::MicrometresToDots(plateWidth);
  const double plateL = job::MicrometresToDots(plateLength);
  if (h.cupsWidth > plateW + kSlackDots || h.cupsHeight > plateL + kSlackDots) {
    return "the raster of " + u(h.cupsWidth) + " x " + u(h.cupsHeight) + " dots (" +
           job::MillimetresText(job::DotsToMillimetres(h.cupsWidth)) + " x " +
           job::MillimetresText(job::DotsToMillimetres(h.cupsHeight)) +
           " mm) is more than 1 mm larger than the plate (" +
           job::MillimetresText(plateWidth / 1000.0) + " x " +
           job::MillimetresText(plateLength / 1000.0) + " mm)";
  }
  return "";
}

}  // namespace kelvra::app
