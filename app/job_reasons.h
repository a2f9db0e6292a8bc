// Why a job did not print, said to the person who sent it: its job-state-message and
// job-state-reasons.
//
// The message is the job layer's own line for the failure, the words `kelvra print` writes on
// stderr for the same file, with two changes an IPP client needs: the spooled file's path is
// replaced by the job's name (the document's name as the client sent it), and the command line's
// option names by the IPP attributes that choose the same ("--fit" is "print-scaling=fit",
// "--pages" is "page-ranges", "--portrait" is "orientation-requested=portrait"; the others come
// from the settings table, job/settings_table.h). The reason is
//
//   document-format-error       the document cannot be read: a format the printer does not
//                               take, a damaged or empty file, a raster header it refuses
//   document-unprintable-error  the document is read but cannot be printed as asked: too large,
//                               a page that does not fit the plate, pages or limits exceeded
//   none of these               anything else (the device, a cancel); PAPPL's aborted-by-system
//                               stays the only reason
//
// DescribeFailure is pure; ReportFailure sets both on the job and logs the line. Any thread.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace kelvra::app {

struct JobFailure {
  std::string message;
  pappl_jreason_t reason = PAPPL_JREASON_NONE;
};

// The message and reason for the job layer's line `what`, in a job whose document is spooled at
// `spoolFile` and named `documentName` by its sender. The reason is the one given, or with
// PAPPL_JREASON_NONE the one the line's words say (the list above).
JobFailure DescribeFailure(const std::string& what, const std::string& spoolFile,
                           const std::string& documentName,
                           pappl_jreason_t reason = PAPPL_JREASON_NONE);

// The command line's option names of `text` replaced by the IPP attributes (see above).
std::string WithIppNames(const std::string& text);

// Sets the job's message and reasons for the failure `what` and logs it (reason as for
// DescribeFailure).
void ReportFailure(pappl_job_t* job, const std::string& what,
                   pappl_jreason_t reason = PAPPL_JREASON_NONE);

}  // namespace kelvra::app
