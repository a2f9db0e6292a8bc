// The web pages' registration, what they share, and the strings of the web interface (see
// web.h and web_parts.h).
#include "app/web.h"

#include <string>

#include "app/api.h"
#include "app/driver.h"
#include "app/icon/printer_icons.h"
#include "app/web_auth.h"
#include "app/web_parts.h"
#include "job/choices.h"

namespace kelvra::app {

namespace {

// People's words for the halftones, in the order of job::kHalftoneNames: the driver's own
// texts, with its "ErrorDiff" written out.
constexpr const char* kHalftoneWords[] = {"None", "Fine", "Coarse", "Line Art", "Error Diffusion"};
static_assert(std::size(kHalftoneWords) == std::size(job::kHalftoneNames));

// A strings file line: "KEY" = "TEXT"; (the texts hold no '"' or '\').
std::string StringsLine(const std::string& key, const std::string& text) {
  return "\"" + key + "\" = \"" + text + "\";\n";
}

constexpr const char* kFooter =
    "Kelvra plate printer &middot; 704-dot head, 300 dpi, up to five inks";

}  // namespace

std::string WebStrings() {
  // No comments: PAPPL 1.3 refuses them and is left with a broken localisation.
  std::string strings;
  strings += StringsLine(kHalftoneAttribute, "Dithering");
  for (size_t i = 0; i < std::size(job::kHalftoneNames); ++i) {
    strings += StringsLine(std::string(kHalftoneAttribute) + "." + job::kHalftoneNames[i],
                           kHalftoneWords[i]);
  }
  strings += StringsLine(kMirrorAttribute, "Mirror Image Printing");
  const std::vector<std::string>& types = PlateTypeKeywords();
  for (size_t i = 0; i < types.size() && i < std::size(job::kPlateTypeNames); ++i) {
    strings += StringsLine("media-type." + types[i], job::kPlateTypeNames[i]);
  }
  return strings;
}

std::string PrinterPath(pappl_printer_t* printer, const char* subpath) {
  char path[1024];
  papplPrinterGetPath(printer, subpath, path, sizeof path);
  return path;
}

pappl_printer_t* PagePrinter(pappl_client_t* client, void* data) {
  struct Search {
    std::string path;
    const char* subpath;
    pappl_printer_t* printer = nullptr;
  } search{papplClientGetURI(client), static_cast<const char*>(data)};
  papplSystemIteratePrinters(
      papplClientGetSystem(client),
      [](pappl_printer_t* printer, void* data) {
        auto* search = static_cast<Search*>(data);
        if (PrinterPath(printer, search->subpath) == search->path) search->printer = printer;
      },
      &search);
  if (search.printer == nullptr) {
    papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
  }
  return search.printer;
}

Form::Form(pappl_client_t* client) {
  count_ = papplClientGetForm(client, &options_);
  valid_ = papplClientIsValidForm(client, count_, options_);
}

Form::~Form() {
  cupsFreeOptions(count_, options_);
}

bool Form::Has(const char* name) const {
  return cupsGetOption(name, count_, options_) != nullptr;
}

std::string Form::Get(const char* name) const {
  const char* value = cupsGetOption(name, count_, options_);
  return value == nullptr ? "" : value;
}

void AddWebPages(pappl_system_t* system) {
  // PAPPL 1.3 looks the footer up in the strings on every page: a system without one makes the
  // printer pages fail.
  papplSystemSetFooterHTML(system, kFooter);
  UseCheckedLogin(system);
  AddApi(system);
  // Our printer icon in the browser's tab and the navigation bar too: PAPPL adds its own there
  // only where none is given.
  papplSystemAddResourceData(system, "/favicon.png", "image/png", icon::kPrinterIcons[1].data,
                             icon::kPrinterIcons[1].size);
  papplSystemAddResourceData(system, "/navicon.png", "image/png", icon::kPrinterIcons[0].data,
                             icon::kPrinterIcons[0].size);
  // The password is sent there, so the link asks for TLS where the system offers it.
  papplSystemAddResourceCallback(system, kSecurityPath, "text/html", SecurityPage, nullptr);
  papplSystemAddLink(
      system, "Security", kSecurityPath,
      static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_SECURITY |
                                    PAPPL_LOPTIONS_HTTPS_REQUIRED));
  // Kept for the system's whole life: PAPPL keeps the pointer, not a copy. The words are
  // English; they are given for each language PAPPL's own pages come in as well, so that no
  // page shows a raw attribute name where it has no translation of ours.
  static const std::string strings = WebStrings();
  for (const char* language : {"en", "de", "es", "fr", "it", "ja"}) {
    const std::string path = std::string("/kelvra/") + language + ".strings";
    papplSystemAddStringsData(system, path.c_str(), language, strings.c_str());
  }
}

void AddPrinterWebPages(pappl_printer_t* printer) {
  pappl_system_t* system = papplPrinterGetSystem(printer);
  const std::string plates = PrinterPath(printer, kPlatesPath);
  const std::string lastJob = PrinterPath(printer, kLastJobPath);
  auto subpath = [](const char* s) { return const_cast<char*>(s); };
  // PAPPL's own home page does its actions (pause, hold new jobs, identify, test page) for
  // anyone who sends its form: ours takes its place and asks the rule of app/web_auth.h first.
  // The page answers at "/NAME/" and, as PAPPL's does, at "/NAME".
  const std::string home = PrinterPath(printer, kHomePath);
  papplSystemRemoveResource(system, home.c_str());
  papplSystemAddResourceCallback(system, home.c_str(), "text/html", HomePage, subpath(kHomePath));
  const std::string bare = PrinterPath(printer, nullptr);
  papplSystemRemoveResource(system, bare.c_str());
  papplSystemAddResourceCallback(system, bare.c_str(), "text/html", HomePage, nullptr);
  papplSystemAddResourceCallback(system, plates.c_str(), "text/html", PlatesPage,
                                 subpath(kPlatesPath));
  papplSystemAddResourceCallback(system, lastJob.c_str(), "text/html", LastJobPage,
                                 subpath(kLastJobPath));
  papplSystemAddResourceCallback(system, PrinterPath(printer, kLastJobPicturePath).c_str(),
                                 "image/png", LastJobPicture, subpath(kLastJobPicturePath));
  papplSystemAddResourceCallback(system, PrinterPath(printer, kJobPath).c_str(), "text/html",
                                 JobPage, subpath(kJobPath));
  // As PAPPL's own settings pages: the login sends a password, so the link asks for TLS where
  // the system offers it.
  papplPrinterAddLink(
      printer, "Plates", plates.c_str(),
      static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_CONFIGURATION |
                                    PAPPL_LOPTIONS_HTTPS_REQUIRED));
  papplPrinterAddLink(
      printer, "Last Job", lastJob.c_str(),
      static_cast<pappl_loptions_t>(PAPPL_LOPTIONS_NAVIGATION | PAPPL_LOPTIONS_JOB));
}

}  // namespace kelvra::app
