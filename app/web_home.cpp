// The printer's home page (see web.h): its status for everyone, its actions for those who may
// change things (app/web_auth.h).
#include <pappl/pappl.h>

#include <string>

#include "app/document_filter.h"
#include "app/test_page.h"
#include "app/web_auth.h"
#include "app/web_parts.h"

namespace kelvra::app {

namespace {

// The printer's state reasons in people's words.
struct Reason {
  // One bit of the printer's reason mask; StateText tests each entry on its own, so several can
  // show at once.
  pappl_preason_t bit;
  const char* words;
};
// The order here is the order of the sentences on the page. A reason without an entry is not shown
// at all.
constexpr Reason kReasons[] = {
    {PAPPL_PREASON_OTHER, "Other problem"},
    {PAPPL_PREASON_COVER_OPEN, "Cover open"},
    {PAPPL_PREASON_INPUT_TRAY_MISSING, "Input tray missing"},
    {PAPPL_PREASON_MARKER_SUPPLY_EMPTY, "Out of ink"},
    {PAPPL_PREASON_MARKER_SUPPLY_LOW, "Low on ink"},
    {PAPPL_PREASON_MARKER_WASTE_ALMOST_FULL, "Waste bin almost full"},
    {PAPPL_PREASON_MARKER_WASTE_FULL, "Waste bin full"},
    {PAPPL_PREASON_MEDIA_EMPTY, "Out of plates"},
    {PAPPL_PREASON_MEDIA_JAM, "Plate jam"},
    {PAPPL_PREASON_MEDIA_LOW, "Low on plates"},
    {PAPPL_PREASON_MEDIA_NEEDED, "Plates needed"},
    {PAPPL_PREASON_OFFLINE, "Offline"},
    {PAPPL_PREASON_SPOOL_AREA_FULL, "Spool area full"},
    {PAPPL_PREASON_DOOR_OPEN, "Door open"},
    {PAPPL_PREASON_IDENTIFY_PRINTER_REQUESTED, "Identifying"},
};

// The form's type of a test page file, by its name's ending; null when it is none of the types
// the printer takes. PAPPL keeps the job's format as the pointer it is given: these are
// constants.
const char* TestPageFormat(const std::string& file) {
  // The size test comes first because the subtraction would wrap around for a name shorter than
  // the suffix. The comparison is case-sensitive, so "page.PDF" does not count as a PDF.
  auto ends = [&](const char* suffix) {
    const std::string s(suffix);
    return file.size() >= s.size() && file.compare(file.size() - s.size(), s.size(), s) == 0;
  };
  if (ends(".pdf")) return kPdfFormat;
  if (ends(".png")) return kPngFormat;
  if (ends(".jpg") || ends(".jpeg")) return kJpegFormat;
  if (ends(kTestPageSuffix)) return kDeviceFormat;
  return nullptr;
}

// Does what the form asks. What happened, for the line above the status.
// REQUIRES: the form's session value was checked and the request may change things.
std::string ApplyAction(pappl_client_t* client, pappl_printer_t* printer,
                        const std::string& action) {
  // The names tested here must match those HomePage gives to ActionButton; a button with any other
  // name ends in "Unknown action.".
  if (action == "identify-printer") {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    // The button is hidden when the driver has no such callback, but a form can be posted without
    // the button, so the pointer is tested again before the call.
    if (data.identify_cb == nullptr) return "The printer cannot be identified.";
    pappl_device_t* device = papplPrinterOpenDevice(printer);
    // Nothing was opened in this case, so there is nothing to close. Past this point the device
    // must be closed before returning, or it would stay taken.
    if (device == nullptr) return "The printer is busy; try again when it is idle.";
    data.identify_cb(printer, data.identify_default, "Hello.");
    papplPrinterCloseDevice(printer);
    return "Printer identified.";
  }
  if (action == "print-test-page") {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    // The driver's callback may build the file name in this buffer and return a pointer into it,
    // so the buffer has to live until the job is created below.
    char buffer[1024] = "";
    const char* file =
        data.testpage_cb != nullptr ? data.testpage_cb(printer, buffer, sizeof buffer) : nullptr;
    const char* format = file != nullptr ? TestPageFormat(file) : nullptr;
    // One test covers three cases: no callback, no file from the callback, and a file of a type
    // that TestPageFormat does not know.
    if (format == nullptr) return "The printer has no test page.";
    // MayChange sets a user name only when it has checked a password. Without a password the name
    // may be missing, and the job then goes to "admin".
    const char* user = papplClientGetUsername(client);
    pappl_job_t* job =
        papplJobCreateWithFile(printer, user != nullptr && user[0] != 0 ? user : "admin", format,
                               kTestPageName, 0, nullptr, file);
    return job != nullptr ? "Test page printing." : "The test page cannot be printed.";
  }
  if (action == "pause-printer") {
    papplPrinterPause(printer);
    return "Printer paused.";
  }
  if (action == "resume-printer") {
    papplPrinterResume(printer);
    return "Printer resuming.";
  }
  if (action == "hold-new-jobs") {
    papplPrinterHoldNewJobs(printer);
    return "Holding new jobs.";
  }
  if (action == "release-held-new-jobs") {
    const char* user = papplClientGetUsername(client);
    papplPrinterReleaseHeldNewJobs(printer, user != nullptr && user[0] != 0 ? user : "admin");
    return "Released held new jobs.";
  }
  // A form without the variable lands here too, since Form::Get gives "" for it.
  return "Unknown action.";
}

void ActionButton(pappl_client_t* client, const std::string& path, const char* action,
                  const char* label) {
  // Each button is a form of its own. PAPPL's form start also writes the hidden session value that
  // Form checks when the form comes back, so a form tag written by hand would be refused as
  // invalid.
  papplClientHTMLStartForm(client, path.c_str(), false);
  papplClientHTMLPrintf(client,
                        "<input type=\"hidden\" name=\"action\" value=\"%s\">"
                        "<input type=\"submit\" value=\"%s\"></form>\n",
                        action, label);
}

// Builds one sentence for the state and one for each reason. A stopped printer with 2 active jobs
// and no plates gives "Stopped, 2 jobs. Out of plates.", and an idle default printer with one job
// gives "Idle, 1 job, default printer.".
std::string StateText(pappl_printer_t* printer) {
  std::string text;
  switch (papplPrinterGetState(printer)) {
    case IPP_PSTATE_PROCESSING:
      text = "Printing";
      break;
    case IPP_PSTATE_STOPPED:
      text = "Stopped";
      break;
    // The remaining state is idle; an unexpected value would read as idle as well.
    default:
      text = "Idle";
      break;
  }
  const int jobs = papplPrinterGetNumberOfActiveJobs(printer);
  text += ", " + std::to_string(jobs) + (jobs == 1 ? " job" : " jobs");
  if (papplPrinterIsHoldingNewJobs(printer)) text += ", holding new jobs";
  if (papplSystemGetDefaultPrinterID(papplPrinterGetSystem(printer)) ==
      papplPrinterGetID(printer)) {
    text += ", default printer";
  }
  text += ".";
  const pappl_preason_t reasons = papplPrinterGetReasons(printer);
  for (const Reason& r : kReasons) {
    // Each reason brings its own leading space and full stop, so the text stays well formed with
    // none, one or several.
    if ((reasons & r.bit) != 0) text += std::string(" ") + r.words + ".";
  }
  return text;
}

}  // namespace

bool HomePage(pappl_client_t* client, void* data) {
  pappl_printer_t* printer = PagePrinter(client, data);
  // PagePrinter has already sent the 404, so the request counts as handled.
  if (printer == nullptr) return true;
  const std::string path = PrinterPath(printer, kHomePath);  // the forms post here

  // Every action needs the rule's consent first; without it nothing is done and nothing of the
  // forms (their session value) is shown. "?login=1" asks for the password on purpose.
  std::string outcome;
  {
    // The braces end the form's life before the page is written; only the outcome text is carried
    // on.
    const Form form(client);
    if (papplClientGetMethod(client) == HTTP_STATE_POST) {
      // Permission is asked before the session value is looked at, so a refused client gets 401 or
      // 403 and learns nothing about its form.
      if (!AuthorizeChange(client)) return true;
      outcome = form.valid() ? ApplyAction(client, printer, form.Get("action"))
                             : "Invalid form submission.";
    } else if (form.Has("login") && !AuthorizeChange(client)) {
      return true;
    }
  }
  // Asked again without answering, because an ordinary GET must still show the status to clients
  // that may not change anything. It decides only which buttons appear.
  const bool mayChange = MayChange(client) == HTTP_STATUS_CONTINUE;

  // Output starts only here, after the last AuthorizeChange, because a refusal has to be the sole
  // response to the request. The action has run by now, so the page shows the state after it.
  papplClientHTMLPrinterHeader(client, printer, nullptr, 0, nullptr, nullptr);
  if (!outcome.empty()) {
    papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", outcome.c_str());
  }
  papplClientHTMLPuts(client,
                      "<div class=\"row\"><div class=\"col-6\">\n"
                      "<h1 class=\"title\">Status</h1>\n");
  papplClientHTMLPrintf(client, "<p><img class=\"%s\" src=\"%s\">%s<br>",
                        papplPrinterGetState(printer) == IPP_PSTATE_STOPPED ? "stopped" : "idle",
                        PrinterPath(printer, "icon-md.png").c_str(), StateText(printer).c_str());
  pappl_pr_driver_data_t driver;
  papplPrinterGetDriverData(printer, &driver);
  papplClientHTMLEscape(client, driver.make_and_model, 0);
  papplClientHTMLPuts(client, "</p>\n<div class=\"btn\">");
  for (const auto& [subpath, label] :
       {std::pair{"media", "Media"}, std::pair{"printing", "Printing Defaults"},
        std::pair{"supplies", "Supplies"}}) {
    papplClientHTMLPrintf(client, "<a class=\"btn\" href=\"%s\">%s</a>\n",
                          PrinterPath(printer, subpath).c_str(), label);
  }
  // Without the right to change things the page holds no form, and so no session value.
  if (mayChange) {
    // Each pair of opposite actions shows just the one that fits the current state, read afresh
    // after any action.
    if (papplPrinterIsHoldingNewJobs(printer)) {
      ActionButton(client, path, "release-held-new-jobs", "Release Held New Jobs");
    } else {
      ActionButton(client, path, "hold-new-jobs", "Hold New Jobs");
    }
    // This and the test page button depend on the same callbacks that ApplyAction tests.
    if (driver.identify_cb != nullptr) {
      ActionButton(client, path, "identify-printer", "Identify Printer");
    }
    if (driver.testpage_cb != nullptr) {
      ActionButton(client, path, "print-test-page", "Print Test Page");
    }
    if (papplPrinterGetState(printer) == IPP_PSTATE_STOPPED) {
      ActionButton(client, path, "resume-printer", "Resume Printing");
    } else {
      ActionButton(client, path, "pause-printer", "Pause Printing");
    }
    papplClientHTMLPrintf(client, "<a class=\"btn\" href=\"%s\">Delete Printer</a>",
                          PrinterPath(printer, "delete").c_str());
  } else {
    // The link comes back to this page with the login variable, which makes AuthorizeChange answer
    // 401 and the browser ask for the password. After that the same address shows the buttons.
    papplClientHTMLPrintf(client, "<a class=\"btn\" href=\"%s?login=1\">Log In to Change</a>",
                          path.c_str());
  }
  papplClientHTMLPuts(client, "<br clear=\"all\"></div>\n");

  // These start out empty, so a value the printer does not have shows as "Not set" in the table
  // below.
  char location[256] = "", organization[256] = "";
  papplPrinterGetLocation(printer, location, sizeof location);
  papplPrinterGetOrganization(printer, organization, sizeof organization);
  pappl_contact_t contact{};
  papplPrinterGetContact(printer, &contact);
  papplClientHTMLPrintf(client,
                        "<h1 class=\"title\">Configuration <a class=\"btn\" href=\"%s\">Change</a>"
                        "</h1>\n<a class=\"btn\" href=\"%s\">Plates</a>\n"
                        "<table class=\"form\"><tbody>\n",
                        PrinterPath(printer, "config").c_str(),
                        PrinterPath(printer, kPlatesPath).c_str());
  // The rows only point at the buffers and the contact above, which must therefore outlive the
  // loop.
  const struct {
    const char* label;
    const char* value;
  } rows[] = {{"Name", papplPrinterGetName(printer)},
              {"Location", location},
              {"Organization", organization},
              {"Contact", contact.name}};
  for (const auto& row : rows) {
    papplClientHTMLPrintf(client, "<tr><th>%s:</th><td>", row.label);
    if (row.value[0] == 0) {
      papplClientHTMLPuts(client, "Not set");
    } else {
      // Names and places are free text, so they are escaped; a "<" in a location must not become
      // markup.
      papplClientHTMLEscape(client, row.value, 0);
    }
    papplClientHTMLPuts(client, "</td></tr>\n");
  }
  papplClientHTMLPuts(client, "</tbody></table>\n</div>\n<div class=\"col-6\">\n");
  papplClientHTMLPrintf(
      client,
      "<h1 class=\"title\"><a href=\"%s\">Jobs</a></h1>\n"
      "<a class=\"btn\" href=\"%s\">Last Job</a>\n"
      "<p>%d active, %d completed.</p>\n</div></div>\n",
      PrinterPath(printer, "jobs").c_str(), PrinterPath(printer, kLastJobPath).c_str(),
      papplPrinterGetNumberOfActiveJobs(printer), papplPrinterGetNumberOfCompletedJobs(printer));
  papplClientHTMLPrinterFooter(client);
  return true;
}

}  // namespace kelvra::app
