// The PDF filter of the plate printer: PAPPL accepts PDF documents only through a filter of the
// application's, so PDF jobs are read by the job layer's PDF reader (poppler) and printed like
// `kelvra print` prints a PDF: each page at 300 dpi, a page of the plate's size 1:1, one of the
// plate's turned size in landscape (unless orientation-requested says portrait), any other size
// scaled onto the plate keeping its aspect unless print-scaling is "none" (then refused, naming
// both sizes). Every page is placed before any is decoded. The job's settings are its IPP
// choices as for raster jobs (print_job.h); page-ranges are not applied.
#pragma once

#include <pappl/pappl.h>

namespace kelvra::app {

inline constexpr const char* kPdfFormat = "application/pdf";

// The MIME filter callback (papplSystemAddMIMEFilter, application/pdf to image/pwg-raster).
bool PdfFilter(pappl_job_t* job, pappl_device_t* device, void* data);

}  // namespace kelvra::app
