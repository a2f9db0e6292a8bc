// What the application's web pages share (web.h): their paths, the printer a page is for, a
// submitted form, the pages' callbacks, and the strings of the web interface.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

namespace kelvra::app {

// Below the printer's path ("" is the printer's home page, "/NAME/").
inline constexpr const char* kHomePath = "";
inline constexpr const char* kPlatesPath = "plates";
inline constexpr const char* kLastJobPath = "last-job";
inline constexpr const char* kLastJobPicturePath = "last-job.png";
// A job's own page: "job?id=N".
inline constexpr const char* kJobPath = "job";
// The system's Security page (web_security.cpp), where the administrator's password is set.
inline constexpr const char* kSecurityPath = "/security";

// "/NAME/SUBPATH".
std::string PrinterPath(pappl_printer_t* printer, const char* subpath);

// The printer a page is for, found by the request's path (data: the page's subpath), not kept
// with the page: a printer deleted while the system runs leaves its pages behind, and they must
// not reach it, while a printer made anew under the same name gets them back. Null when there
// is none (then the page has answered "404 Not Found").
pappl_printer_t* PagePrinter(pappl_client_t* client, void* data);

// The variables of a request's form (of the URI for GET, of the body for POST), read once, and
// whether its session value (the CSRF token PAPPL's forms carry) is the current one.
class Form {
 public:
  explicit Form(pappl_client_t* client);
  ~Form();
  Form(const Form&) = delete;
  Form& operator=(const Form&) = delete;

  bool valid() const { return valid_; }
  // Whether the form has the variable (with any value, empty too).
  bool Has(const char* name) const;
  // The value of the variable, or "" when the form has none.
  std::string Get(const char* name) const;

 private:
  int count_ = 0;
  cups_option_t* options_ = nullptr;
  bool valid_ = false;
};

// The resource callbacks.
bool HomePage(pappl_client_t* client, void* data);
bool PlatesPage(pappl_client_t* client, void* data);
bool LastJobPage(pappl_client_t* client, void* data);
bool LastJobPicture(pappl_client_t* client, void* data);
bool JobPage(pappl_client_t* client, void* data);
// A list of findings, escaped (web_job.cpp).
void FindingsList(pappl_client_t* client, const std::vector<std::string>& lines);
bool SecurityPage(pappl_client_t* client, void* data);  // the system's /security

// The strings file (NeXTStep "text/strings") that names the driver's attributes and their values
// in people's words for the printing-defaults page. Pure.
std::string WebStrings();

}  // namespace kelvra::app
