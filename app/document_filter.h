// Documents the application reads itself: PDF, PNG and JPEG jobs are read by the job layer's
// readers and printed as `kelvra print` prints the same file, so every mode of a picture (colour
// and monochrome alike) gives the job `kelvra print` gives, and the render module halftones or
// classifies the colour pixels itself. PAPPL's own PNG and JPEG decoding would hand it grey lines
// for monochrome jobs; our filters are found first because they convert to the driver's own
// format (kDeviceFormat), which PAPPL looks for before its raster filters.
//
//   PDF      each page at 300 dpi; a page of the plate's size 1:1, one of the plate's turned
//            size in landscape (unless orientation-requested says portrait), any other size
//            scaled onto the plate keeping its aspect unless print-scaling is "none" (then
//            refused, naming both sizes); the pages of page-ranges only (print_job.h)
//   PNG/JPEG one pixel per dot at the page's top-left; scaled onto the plate keeping its aspect
//            when print-scaling is "fit" or "fill", or "auto"/"auto-fit" and the picture is
//            larger than the plate's printable part; "none" prints it 1:1 and cuts it
//
// Every page is placed before any is decoded. The job's settings are its IPP choices as for
// raster jobs (print_job.h).
//
// A job already in the printer's own byte stream (kDeviceFormat, e.g. a file `kelvra print -o`
// wrote) is read whole (at most kMaxDeviceJobBytes), checked by the decoder and sent as it is;
// a stream the decoder refuses is refused with its reason, nothing sent.
#pragma once

#include <pappl/pappl.h>

#include <cstddef>
#include <string>

namespace kelvra::app {

inline constexpr const char* kPdfFormat = "application/pdf";
inline constexpr const char* kPngFormat = "image/png";
inline constexpr const char* kJpegFormat = "image/jpeg";
// A document its sender did not type and PAPPL could not type by its first bytes.
inline constexpr const char* kUntypedFormat = "application/octet-stream";
// The printer's own byte stream, the driver's format.
inline constexpr const char* kDeviceFormat = "application/vnd.kelvra-plate";
inline constexpr size_t kMaxDeviceJobBytes = size_t{256} << 20;

// The spool: PAPPL refuses a document larger than job::kMaxDocumentBytes as it streams in
// (the upper bound of job-k-octets-supported), and one that would take the spool beyond
// `quotaMb` (`kelvra-app server -o spool-quota=MB`, 1 to 1048576, default 1024; the documents of
// all pending jobs), both with client-error-request-entity-too-large, before more than the limit is
// written. Needs the PAPPL of scripts/pappl (papplSystemSetMaxDocumentSize); without it the
// document is refused only when it is read (ReadDocument). Throws job::UsageError naming a
// quota that is not such a number.
void SetSpoolLimits(pappl_system_t* system, const std::string& quotaMb);

// The MIME filter callback (papplSystemAddMIMEFilter, each of the three formats and
// kUntypedFormat to kDeviceFormat). An untyped document is read by its content as the others are.
bool DocumentFilter(pappl_job_t* job, pappl_device_t* device, void* data);

// The driver's print-file callback: a job in kDeviceFormat.
bool PrintDeviceFile(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device);

}  // namespace kelvra::app
