// The pre-flight findings of the printer's jobs, kept for the people who sent them: on the job's
// own page ("/NAME/job?id=N", web_job.cpp) and on the Last Job page.
//
// A job printed with findings says so in its job-state-message ("Printed with 2 pre-flight
// findings: page 1: ...", the first finding in the words `kelvra print --check` uses, with IPP
// attributes for the command line's options, job_reasons.h) and carries warnings-detected and
// job-completed-with-warnings (PAPPL's end of a job adds neither). The findings of the last 200
// jobs of the application are kept in memory for their pages (a job page after a restart shows
// none); those of each printer's last printed job are also written whole beside its preview
// (<state>/previews/printer-ID.findings: the job's id, its name, then one finding a line), so
// the Last Job page shows them with the picture they belong to.
//
// Any thread.
#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <string>
#include <vector>

#include "job/preflight.h"

namespace kelvra::app {

struct JobFindings {
  int jobId = 0;
  std::string jobName;
  std::vector<std::string> lines;  // each finding's message, as job_reasons.h words it
};

// Keeps the findings of a job that was just sent to the device (none: it printed clean) and
// says them in its message and reasons; logs each.
void RecordFindings(pappl_job_t* job, const std::vector<job::Finding>& findings);

// The findings kept for the printer's job `jobId`, or nothing when none are kept.
std::optional<JobFindings> FindingsOfJob(pappl_printer_t* printer, int jobId);

// The findings of the printer's last printed job, from its file, or nothing when there is none.
std::optional<JobFindings> LastJobFindings(pappl_printer_t* printer);

}  // namespace kelvra::app
