// kelvra-app-docs: writes kelvra-app(8) and the installed /etc/kelvra-app.conf from the
// application's table of settings (app/config.h), at build time.
//
//   kelvra-app-docs man FILE     the manual page
//   kelvra-app-docs conf FILE    the configuration file, every setting commented out
#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "app/config.h"
#include "dist/manpage.h"

#ifndef KELVRA_VERSION
#error "KELVRA_VERSION must be the project's version"
#endif

namespace {

using kelvra::app::ConfigSetting;
using kelvra::app::SettingKind;
namespace dist = kelvra::dist;

dist::Page AppPage() {
  dist::Page page;
  page.name = "kelvra-app";
  page.section = 8;
  page.version = KELVRA_VERSION;
  page.summary = "the Kelvra plate printer as an IPP Everywhere printer application";
  page.synopsis = {"kelvra-app server [-o NAME=VALUE]...", "kelvra-app SUB-COMMAND [OPTIONS]",
                   "kelvra-app --help", "kelvra-app --version"};

  dist::Section description{"Description", false, {}, {}};
  description.paragraphs = {
      "kelvra-app makes the plate printer a driverless IPP Everywhere printer: phones, "
      "tablets, other computers and CUPS's driverless queues print PDF, PNG, JPEG and PWG or "
      "Apple raster to it, and its web interface shows the printer's status, jobs, media, "
      "printing defaults, plates and the last job's picture. It is a PAPPL printer "
      "application: besides server, which runs it, it has PAPPL's sub-commands (devices, "
      "drivers, add, delete, jobs, submit, status, shutdown and others; kelvra-app --help "
      "lists them).",
      "The package runs it as the systemd service kelvra-app.service, as a system user of its "
      "own, with its state in /var/lib/kelvra-app. Enable it with systemctl enable --now "
      "kelvra-app."};
  page.sections.push_back(description);

  dist::Section options{"Options of the server", false, {}, {}};
  options.paragraphs = {"Given as -o NAME=VALUE (several may follow one another)."};
  for (const ConfigSetting& s : kelvra::app::kConfigSettings) {
    if (s.kind != SettingKind::kServerOption) continue;
    options.entries.push_back({std::string("-o ") + s.name + "=" + s.value, s.text});
  }
  page.sections.push_back(options);

  dist::Section config{"Configuration file", false, {}, {}};
  config.paragraphs = {
      std::string("kelvra-app server reads ") + kelvra::app::kDefaultConfigFile +
      " (or the file $KELVRA_APP_CONFIG names) when it exists: one setting a line, "
      "name = value, with # starting a comment line (printer once for each printer). An unknown "
      "name, a name given twice, a wrong printer line or "
      "an empty value stops the start with a message naming the line. An option on the "
      "command line or a variable of the environment wins over the file."};
  for (const ConfigSetting& s : kelvra::app::kConfigSettings) {
    std::string text = s.text;
    if (s.kind == SettingKind::kServerOption) text += " As -o " + std::string(s.name) + ".";
    if (s.kind == SettingKind::kVariable) text += " As $" + std::string(s.target) + ".";
    if (s.kind == SettingKind::kPrinterList) {
      text += " As $" + std::string(s.target) + ", one NAME URI a line.";
    }
    config.entries.push_back({std::string(s.name) + " = " + s.value, text});
  }
  page.sections.push_back(config);

  dist::Section environment{"Environment", false, {}, {}};
  for (const kelvra::app::ConfigVariable& v : kelvra::app::kConfigVariables) {
    environment.entries.push_back({v.name, v.text});
  }
  page.sections.push_back(environment);

  dist::Section files{"Files", false, {}, {}};
  files.entries = {
      {kelvra::app::kDefaultConfigFile, "the configuration file"},
      {"/etc/kelvra-app/admin-password",
       "the administrator's password, which kelvra-app.service passes as its credential "
       "admin-password (mode 0600, owned by root)"},
      {"/var/lib/kelvra-app", "the service's state folder"}};
  page.sections.push_back(files);

  dist::Section see{"See also", false, {}, {}};
  see.paragraphs = {"kelvra(1), rastertokelvra(8), systemctl(1), systemd.exec(5)"};
  page.sections.push_back(see);
  return page;
}

void Write(const std::string& path, const std::string& text) {
  const std::string part = path + ".part";
  std::ofstream out(part, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out || std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    throw std::runtime_error(path + ": cannot be written");
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string what = argc == 3 ? argv[1] : "";
    if (what == "man") {
      Write(argv[2], dist::WriteManPage(AppPage()));
    } else if (what == "conf") {
      Write(argv[2], kelvra::app::DefaultConfigText());
    } else {
      std::fprintf(stderr, "usage: kelvra-app-docs man|conf FILE\n");
      return 2;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvra-app-docs: %s\n", e.what());
    return 1;
  }
  return 0;
}
