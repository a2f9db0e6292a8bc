// The printer's "Plates" page (see web.h).
#include <pappl/pappl.h>

#include <exception>
#include <string>
#include <vector>

#include "app/driver.h"
#include "app/state.h"
#include "app/web.h"
#include "app/web_auth.h"
#include "app/web_parts.h"
#include "job/plate_name.h"
#include "job/plate_size.h"
#include "job/plates.h"

namespace kelvra::app {

namespace {

// Every printer of the application prints on the store's default printer (app/state.h).
constexpr const char* kStorePrinter = "";

// Applies one submitted form: "add" with name, width and length, or "remove" with name. What it
// did or why it did nothing, for the line above the list.
// REQUIRES: the form's session value was checked.
std::string ApplyForm(pappl_printer_t* printer, const Form& form) {
  const std::string action = form.Get("action");
  try {
    if (action == "add") {
      std::string added;
      {
        SessionLock lock;
        added = job::AddCustomPlate(lock.session(), kStorePrinter, form.Get("name"),
                                    form.Get("width"), form.Get("length"));
      }
      PlatesChanged(printer);
      return "Added the plate \"" + added + "\".";
    }
    if (action == "remove") {
      const std::string name = form.Get("name");
      {
        SessionLock lock;
        // The page offers only custom plates for removal; a built-in plate stays whatever the
        // request says, as the printer sheet keeps it.
        const std::vector<job::Plate> plates = job::ListPlates(lock.session(), kStorePrinter);
        for (const job::Plate& p : plates) {
          if (p.name == name && p.builtin) {
            return "The plate \"" + name + "\" is built in and cannot be removed.";
          }
        }
        job::RemoveCustomPlate(lock.session(), kStorePrinter, name);
      }
      PlatesChanged(printer);
      return "Removed the plate \"" + name + "\".";
    }
    return "Unknown action \"" + action + "\".";
  } catch (const std::exception& e) {
    // job::Error with the dialog's or the store's words; nothing may reach PAPPL's thread.
    return e.what();
  }
}

// The printer's default media: the plate a job prints on when it names none.
std::string DefaultMedia(pappl_printer_t* printer) {
  pappl_pr_driver_data_t data;
  papplPrinterGetDriverData(printer, &data);
  return data.media_default.size_name;
}

void ShowPlates(pappl_client_t* client, const std::vector<job::Plate>& plates,
                const std::string& defaultMedia, const std::string& action) {
  papplClientHTMLPuts(client,
                      "<table class=\"list\">\n"
                      "<thead><tr><th>Name</th><th>Size</th><th>Kind</th><th>Default</th>"
                      "<th></th></tr></thead>\n<tbody>\n");
  for (const job::Plate& p : plates) {
    papplClientHTMLPrintf(client, "<tr><td>%s</td><td>%s</td><td>%s</td><td>%s</td><td>",
                          p.name.c_str(), job::PlateSizeText(p.size).c_str(),
                          p.builtin ? "built-in" : "custom",
                          MediaName(p) == defaultMedia ? "default" : "");
    if (!p.builtin) {
      papplClientHTMLStartForm(client, action.c_str(), false);
      papplClientHTMLPrintf(client,
                            "<input type=\"hidden\" name=\"action\" value=\"remove\">"
                            "<input type=\"hidden\" name=\"name\" value=\"%s\">"
                            "<input type=\"submit\" value=\"Remove\"></form>",
                            p.name.c_str());
    }
    papplClientHTMLPuts(client, "</td></tr>\n");
  }
  papplClientHTMLPuts(client, "</tbody></table>\n");
}

void ShowAddForm(pappl_client_t* client, const std::string& action) {
  papplClientHTMLPuts(client, "<h2 class=\"title\">Add a Custom Plate</h2>\n");
  papplClientHTMLStartForm(client, action.c_str(), false);
  papplClientHTMLPrintf(
      client,
      "<input type=\"hidden\" name=\"action\" value=\"add\">\n"
      "<table class=\"form\">\n"
      "<tr><th><label for=\"name\">Name:</label></th><td><input type=\"text\" id=\"name\" "
      "name=\"name\" maxlength=\"%d\" required> <small>%s</small></td></tr>\n"
      "<tr><th><label for=\"width\">Width:</label></th><td><input type=\"text\" id=\"width\" "
      "name=\"width\" maxlength=\"%d\" inputmode=\"numeric\" size=\"4\" required> mm "
      "<small>%d to %d</small></td></tr>\n"
      "<tr><th><label for=\"length\">Length:</label></th><td><input type=\"text\" id=\"length\" "
      "name=\"length\" maxlength=\"%d\" inputmode=\"numeric\" size=\"4\" required> mm "
      "<small>%d to %d</small></td></tr>\n"
      "<tr><th></th><td><input type=\"submit\" value=\"Add Plate\"></td></tr>\n"
      "</table></form>\n",
      static_cast<int>(job::kPlateNameMaxChars), job::PlateNameRule().c_str(),
      static_cast<int>(job::kWidthDigits), job::kCustomMinWidth, job::kCustomMaxWidth,
      static_cast<int>(job::kLengthDigits), job::kCustomMinLength, job::kCustomMaxLength);
}

}  // namespace

bool PlatesPage(pappl_client_t* client, void* data) {
  pappl_printer_t* printer = PagePrinter(client, data);
  if (printer == nullptr) return true;
  // Refused (401 until the administrator's password comes with the request, web_auth.h);
  // nothing below runs without the rule's consent.
  if (!AuthorizeChange(client)) return true;

  const std::string action = PrinterPath(printer, kPlatesPath);
  std::string outcome;
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    const Form form(client);
    outcome = form.valid() ? ApplyForm(printer, form) : "Invalid form submission.";
  }

  std::vector<job::Plate> plates;
  std::string readError;
  try {
    SessionLock lock;
    plates = job::ListPlates(lock.session(), kStorePrinter);
  } catch (const std::exception& e) {
    readError = e.what();
  }

  papplClientHTMLPrinterHeader(client, printer, "Plates", 0, nullptr, nullptr);
  if (!outcome.empty()) {
    papplClientHTMLPrintf(client, "<div class=\"banner\">%s</div>\n", outcome.c_str());
  }
  if (!readError.empty()) {
    papplClientHTMLPrintf(client, "<div class=\"banner\">The plates cannot be read: %s</div>\n",
                          readError.c_str());
  }
  ShowPlates(client, plates, DefaultMedia(printer), action);
  ShowAddForm(client, action);
  papplClientHTMLPrinterFooter(client);
  return true;
}

}  // namespace kelvra::app
