// The printer's "Last Job" page and its picture (see web.h).
#include <pappl/pappl.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "app/job_findings.h"
#include "app/last_job.h"
#include "app/state.h"
#include "app/web_auth.h"
#include "app/web_parts.h"
#include "preview.h"

namespace kelvra::app {

namespace {

// The printer's five inks by their plane letters, with their names.
struct Ink {
  // The key that InkColor takes to give the colour for the legend.
  char plane;
  const char* name;
};
// The legend on the page follows this order.
constexpr Ink kInks[] = {
    {'k', "Black"}, {'r', "Red"}, {'g', "Green"}, {'b', "Blue"}, {'y', "Yellow"}};

// The file's bytes; false when it cannot be read.
bool ReadWhole(const std::string& path, std::vector<char>* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Replaces whatever the vector held. An empty file still counts as read, so LastJobPicture tests
  // for empty bytes itself.
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

// The last job is shown under the rule of PAPPL's Jobs page: to those who may change things
// (app/web_auth.h).
bool LastJobPage(pappl_client_t* client, void* data) {
  pappl_printer_t* printer = PagePrinter(client, data);
  // After a 404 or a refusal the response is complete, so nothing is drawn for a client that may
  // not see the job.
  if (printer == nullptr || !AuthorizeChange(client)) return true;
  // Has to come before the path is asked for and the file examined, so that both concern the
  // current last job.
  DrawLastJob(printer);
  const std::string picture = LastPreviewPng(printer);
  struct stat info {};
  // The stat call does two things: it shows that the picture exists, and it gives the time used
  // below for both the text and the picture's address. When it fails, the page says that no job
  // was printed.
  const bool shown = !picture.empty() && ::stat(picture.c_str(), &info) == 0;

  papplClientHTMLPrinterHeader(client, printer, "Last Job", 0, nullptr, nullptr);
  if (!shown) {
    papplClientHTMLPuts(client, "<p>No job has been printed yet.</p>\n");
  } else {
    char when[64];
    tm local{};
    // The variant with a caller's buffer is needed because pages run on several client threads,
    // and localtime would share one result among them.
    localtime_r(&info.st_mtime, &local);
    // The format gives 19 characters, as in "2024-01-31 09:05:00", well within the 64 of the
    // buffer.
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    papplClientHTMLPrintf(client,
                          "<p>The plates of the job printed at %s, as the printer receives them: "
                          "every dot in the colour of its ink, the plate white, outlined in "
                          "magenta, the part the head cannot reach grey, the head's width "
                          "above it in blue.</p>\n<p>",
                          when);
    for (const Ink& ink : kInks) {
      // Taking the colour from the preview code keeps the legend the same as the picture's dots.
      // Each part becomes two hex digits, so 255, 0, 16 would be written as #ff0010.
      const decoder::Rgb c = decoder::InkColor(ink.plane);
      papplClientHTMLPrintf(client,
                            "<span style=\"display:inline-block;width:1em;height:1em;"
                            "border:1px solid #888;vertical-align:middle;"
                            "background:#%02x%02x%02x\"></span> %s &nbsp; ",
                            c[0], c[1], c[2], ink.name);
    }
    // The modification time in the picture's address, so a browser never shows an older job's.
    papplClientHTMLPrintf(client,
                          "</p>\n<p><img src=\"%s?%ld\" alt=\"The last job's plates\" "
                          "style=\"max-width:100%%;max-height:65vh;border:1px solid #888\"></p>\n",
                          PrinterPath(printer, kLastJobPicturePath).c_str(),
                          static_cast<long>(info.st_mtime));
    // The findings of the job the picture shows (job_findings.h).
    if (const std::optional<JobFindings> findings = LastJobFindings(printer)) {
      // Links to JobPage, which reads the number back from "id". When no findings are recorded for
      // the last job, this whole section is left out.
      papplClientHTMLPrintf(client, "<h3>Pre-flight findings of <a href=\"%s?id=%d\">job %d</a> (",
                            PrinterPath(printer, kJobPath).c_str(), findings->jobId,
                            findings->jobId);
      // The job's name comes from whoever sent it, so it is escaped apart from the formatted text.
      papplClientHTMLEscape(client, findings->jobName.c_str(), 0);
      papplClientHTMLPuts(client, ")</h3>\n");
      if (findings->lines.empty()) {
        papplClientHTMLPuts(client, "<p>None: the job printed as it was sent.</p>\n");
      } else {
        FindingsList(client, findings->lines);
      }
    }
  }
  papplClientHTMLPrinterFooter(client);
  return true;
}

bool LastJobPicture(pappl_client_t* client, void* data) {
  pappl_printer_t* printer = PagePrinter(client, data);
  // The picture has its own address and can be asked for without the page, so it checks the same
  // rule itself.
  if (printer == nullptr || !AuthorizeChange(client)) return true;
  // Drawn here too, since a request for the picture need not follow one for the page.
  DrawLastJob(printer);
  const std::string picture = LastPreviewPng(printer);
  std::vector<char> bytes;
  // No path, an unreadable file and an empty file all become 404, decided before any header is
  // sent.
  if (picture.empty() || !ReadWhole(picture, &bytes) || bytes.empty()) {
    papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    return true;
  }
  // The header announces the exact length, so the file was read whole beforehand.
  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, bytes.size())) {
    return false;
  }
  // A short write means the client did not get the announced length, and is reported as a failure.
  return httpWrite2(papplClientGetHTTP(client), bytes.data(), bytes.size()) ==
         static_cast<ssize_t>(bytes.size());
}

}  // namespace kelvra::app
