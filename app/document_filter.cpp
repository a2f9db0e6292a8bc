// The document filter and the device-format jobs (see document_filter.h).
#include "app/document_filter.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "app/job_findings.h"
#include "app/print_job.h"
#include "app/state.h"
#include "decoder/decoder.h"
#include "job/document_pages.h"
#include "job/documents.h"
#include "job/error.h"
#include "job/geometry.h"
#include "job/reader_child.h"

// Our PAPPL's limits on the spool (scripts/pappl); weak, so a PAPPL without them still links.
extern "C" void papplSystemSetMaxDocumentSize(pappl_system_t* system, size_t maxDocument,
                                              size_t maxSpool);
#pragma weak papplSystemSetMaxDocumentSize

namespace kelvra::app {
namespace {

// Whether a picture is scaled onto the plate for the job's print-scaling (see the header).
bool FitPicture(pappl_scaling_t scaling, const job::PageShape& shape, const RECTL& printable) {
  switch (scaling) {
    case PAPPL_SCALING_FIT:
    case PAPPL_SCALING_FILL:
      return true;
    case PAPPL_SCALING_AUTO:
    case PAPPL_SCALING_AUTO_FIT:
      return shape.pixelWidth > printable.right - printable.left ||
             shape.pixelHeight > printable.bottom - printable.top;
    default:
      return false;
  }
}

}  // namespace

void SetSpoolLimits(pappl_system_t* system, const std::string& quotaMb) {
  char* end = nullptr;
  const long quota = std::strtol(quotaMb.c_str(), &end, 10);
  if (quotaMb.empty() || *end != 0 || quota < 1 || quota > 1048576) {
    throw job::UsageError("spool-quota \"" + quotaMb +
                          "\" is not a number of MB from 1 to 1048576");
  }
  if (papplSystemSetMaxDocumentSize != nullptr) {
    papplSystemSetMaxDocumentSize(system, job::kMaxDocumentBytes, static_cast<size_t>(quota) << 20);
  }
}

bool DocumentFilter(pappl_job_t* job, pappl_device_t* device, void* /*data*/) {
  pappl_pr_options_t* options = nullptr;
  DeviceTurn turn(papplJobGetPrinter(job));
  // Cancel-Job ends the drawing of a PDF at once (its child is killed).
  const job::StopDrawingWhen stop([job] { return papplJobIsCanceled(job); });
  try {
    job::DocumentReader reader(job::ReadDocument(papplJobGetFilename(job)));
    const job::DocumentKind kind = reader.document().kind;
    if (kind != job::DocumentKind::kPdf && kind != job::DocumentKind::kPng &&
        kind != job::DocumentKind::kJpeg) {
      throw job::Error(std::string("the document is ") + job::DocumentKindName(kind) +
                       ", not PDF, PNG or JPEG");
    }
    const int pageCount = reader.pageCount();
    options = papplJobCreatePrintOptions(job, static_cast<unsigned>(pageCount), true);
    if (options == nullptr) throw job::Error("the job's options cannot be read");
    const JobSettings settings = SettingsFromOptions(job, *options);
    const pappl_scaling_t scaling = options->print_scaling;
    job::LayoutOptions layout;
    layout.portrait = settings.choices.orientation == job::kOrientationPortrait;
    papplJobDeletePrintOptions(options);
    options = nullptr;

    std::vector<job::DocumentReader> readers;
    readers.push_back(std::move(reader));
    // The pages of page-ranges only (print_job.h).
    job::DocumentPages pages(std::move(readers), layout, JobPageList(job, pageCount));
    const int count = pages.Count();
    papplJobSetImpressions(job, count);
    pages.SetFitRule(
        [scaling](const job::DocumentReader& r, int page, const job::Geometry& geometry) {
          return r.sized() ? scaling != PAPPL_SCALING_NONE
                           : FitPicture(scaling, r.shape(page), geometry.printable);
        });
    // Drawn whole while the session is free for others (PrintPages), then printed.
    pages.SetReadAhead(true);
    PrintPages(job, device, settings, pages);
    papplJobSetImpressionsCompleted(job, count);
    turn.Leave(true);
    return true;
  } catch (const std::exception& e) {
    if (options != nullptr) papplJobDeletePrintOptions(options);
    if (!papplJobIsCanceled(job)) FailJob(job, e.what());
    turn.Leave(true);
    return false;
  }
}

bool PrintDeviceFile(pappl_job_t* job, pappl_pr_options_t* /*options*/, pappl_device_t* device) {
  DeviceTurn turn(papplJobGetPrinter(job));
  try {
    const std::vector<uint8_t> bytes =
        job::ReadRegularFile(papplJobGetFilename(job), kMaxDeviceJobBytes, "a printer's job");
    decoder::Job decoded;
    decoder::DecodeError error;
    if (!decoder::DecodeJob(bytes, &decoded, &error)) {
      throw job::Error("the job is not the printer's byte stream: " + error.what());
    }
    const int pages = static_cast<int>(decoded.pages.size());
    papplJobSetImpressions(job, pages);
    {
      SessionLock lock;  // one job's bytes after the other, as PrintPages sends them
      SendJob(job, device, bytes);
    }
    RecordFindings(job, {});  // sent as it is: nothing was checked
    papplJobSetImpressionsCompleted(job, pages);
    turn.Leave(true);
    return true;
  } catch (const std::exception& e) {
    if (!papplJobIsCanceled(job)) FailJob(job, e.what());
    turn.Leave(true);
    return false;
  }
}

}  // namespace kelvra::app
