// A job's own page, "/NAME/job?id=N": what became of the job and its pre-flight findings (see
// job_findings.h). Shown under the rule of PAPPL's Jobs page: to those who may change things
// (app/web_auth.h).
#include <pappl/pappl.h>

#include <cstdlib>
#include <string>

#include "app/job_findings.h"
#include "app/web_auth.h"
#include "app/web_parts.h"

namespace kelvra::app {

void FindingsList(pappl_client_t* client, const std::vector<std::string>& lines) {
  papplClientHTMLPuts(client, "<ul class=\"findings\">\n");
  for (const std::string& line : lines) {
    papplClientHTMLPuts(client, "<li>");
    // Findings can quote text from a job, so each line is escaped; a length of 0 means up to the
    // closing NUL.
    papplClientHTMLEscape(client, line.c_str(), 0);
    papplClientHTMLPuts(client, "</li>\n");
  }
  papplClientHTMLPuts(client, "</ul>\n");
}

bool JobPage(pappl_client_t* client, void* data) {
  pappl_printer_t* printer = PagePrinter(client, data);
  // The order matters: after a 404 from PagePrinter there must be no second answer, and a refused
  // client must not learn whether a job exists.
  if (printer == nullptr || !AuthorizeChange(client)) return true;
  const Form form(client);
  const std::string idText = form.Get("id");
  char* end = nullptr;
  const long id = std::strtol(idText.c_str(), &end, 10);
  // The whole text has to be a number in a range that fits an int: "12" is looked up, while "12x"
  // stops at the x, an empty text and "0" fail, and a number too big for a long is clamped by
  // strtol to a value above the limit.
  pappl_job_t* job = !idText.empty() && *end == '\0' && id > 0 && id < 1000000000
                         ? papplPrinterFindJob(printer, static_cast<int>(id))
                         : nullptr;
  papplClientHTMLPrinterHeader(client, printer, "Job", 0, nullptr, nullptr);
  if (job == nullptr) {
    papplClientHTMLPuts(client, "<p>The printer has no job ");
    // This text is shown as it came in the address, hence the escaping.
    papplClientHTMLEscape(client, idText.c_str(), 0);
    papplClientHTMLPuts(client, ".</p>\n");
    papplClientHTMLPrinterFooter(client);
    return true;
  }
  const ipp_jstate_t state = papplJobGetState(job);
  const char* message = papplJobGetMessage(job);
  papplClientHTMLPrintf(client, "<h2>Job %d: ", papplJobGetID(job));
  papplClientHTMLEscape(client, papplJobGetName(job) != nullptr ? papplJobGetName(job) : "", 0);
  papplClientHTMLPrintf(client, "</h2>\n<p>%s", ippEnumString("job-state", state));
  if (message != nullptr && *message != '\0') {
    papplClientHTMLPuts(client, ": ");
    papplClientHTMLEscape(client, message, 0);
  }
  papplClientHTMLPrintf(client, "</p>\n<p>Pages printed: %d.</p>\n",
                        papplJobGetImpressionsCompleted(job));
  papplClientHTMLPuts(client, "<h3>Pre-flight findings</h3>\n");
  const std::optional<JobFindings> findings = FindingsOfJob(printer, papplJobGetID(job));
  // An empty list and no record at all mean different things: the first says the job was checked
  // without findings, the second that nothing is recorded for it.
  if (findings && !findings->lines.empty()) {
    FindingsList(client, findings->lines);
  } else if (findings) {
    papplClientHTMLPuts(client, "<p>None: the job printed as it was sent.</p>\n");
  } else if (state < IPP_JSTATE_CANCELED) {
    papplClientHTMLPuts(client, "<p>The job is not printed yet.</p>\n");
  } else {
    papplClientHTMLPuts(client,
                        "<p>None are known: the job did not print, or printed before the "
                        "application last started.</p>\n");
  }
  papplClientHTMLPrinterFooter(client);
  return true;
}

}  // namespace kelvra::app
