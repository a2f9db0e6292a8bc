// kelvra-app's configuration file and the table of its settings.
//
// The file (/etc/kelvra-app.conf, or the one $KELVRA_APP_CONFIG names; an empty value reads
// none) holds one setting a line, "name = value"; '#' starts a comment line, blank lines are
// ignored. A missing default file is no error (then nothing is configured); a missing file that
// $KELVRA_APP_CONFIG names is. An unknown name, a name given twice, an empty value or a line
// without '=' is refused, naming the file, the line and what is wrong, and nothing starts.
//
// `printer` is the one setting given once per printer: "printer = NAME DEVICE-URI" (a name of
// letters, digits, '-', '_' and '.', then the device URI, "scheme://..."). Each printer has its
// own device and queue; a name or a device URI given twice, or the name Plate_Printer beside
// `printer-uri` (which makes that printer), is refused naming the line. The printers reach the
// server as the variable KELVRA_APP_PRINTERS, one "NAME URI" a line (PrinterList).
//
// Every setting has the same effect as the option or variable the table names for it, and those
// win over the file: an option on the command line (-o NAME=VALUE) over the file, a variable set
// in the environment over the file. Only `kelvra-app server` reads the file. Under systemd, the
// state folder defaults to $STATE_DIRECTORY (StateDirectory=) and the administrator's password
// to the credential "admin-password" in $CREDENTIALS_DIRECTORY (LoadCredential=), so the unit
// names neither. The password is read from its file into the variable that the system hashes
// and clears at start (system.cpp); it is never written anywhere else.
//
// The table is also what kelvra-app(8) and the installed configuration file are written from.
// Plain functions; ApplyConfig sets environment variables, so call it before any thread starts.
#pragma once

#include <string>
#include <vector>

namespace kelvra::app {

inline constexpr const char* kDefaultConfigFile = "/etc/kelvra-app.conf";
inline constexpr const char* kConfigVariable = "KELVRA_APP_CONFIG";
// The name of systemd's credential with the administrator's password.
inline constexpr const char* kPasswordCredential = "admin-password";

enum class SettingKind {
  kServerOption,  // becomes `-o NAME=VALUE` of `kelvra-app server`
  kVariable,      // becomes the environment variable `target`
  kPasswordFile,  // the file is read into the environment variable `target`
  kPrinterList,   // given once per printer; the lines' values, one a line, become `target`
};

struct ConfigSetting {
  const char* name;   // in the file, and for a server option also after -o
  const char* value;  // what the value is, for the manual: "PORT"
  SettingKind kind;
  const char* target;   // the variable (kVariable, kPasswordFile)
  const char* example;  // a value, for the installed file's commented-out line
  const char* text;     // what it does
};

inline constexpr ConfigSetting kConfigSettings[] = {
    {"listen-hostname", "HOST", SettingKind::kServerOption, "", "127.0.0.1",
     "The address to listen on: 127.0.0.1 (the default: this machine only), an address or "
     "host name of this machine, or * for every address. Printer URIs name it. Beyond "
     "loopback the settings pages move to https://."},
    {"server-port", "PORT", SettingKind::kServerOption, "", "8000",
     "The port to listen on (default 8000)."},
    {"log-file", "PATH", SettingKind::kServerOption, "", "-",
     "PAPPL's log (default kelvra-app.log in the state folder; - for standard error, which "
     "systemd keeps in the journal)."},
    {"log-level", "LEVEL", SettingKind::kServerOption, "", "info",
     "fatal, error, warn, info (the default) or debug."},
    {"state-directory", "PATH", SettingKind::kVariable, "KELVRA_APP_STATE", "/var/lib/kelvra-app",
     "The state folder: PAPPL's state file, the spool, the spooler store with the plates, the "
     "last jobs' pictures, the log and the password's hash (default $STATE_DIRECTORY under "
     "systemd, else $XDG_STATE_HOME/kelvra-app, else ~/.local/state/kelvra-app)."},
    {"printer-uri", "URI", SettingKind::kVariable, "KELVRA_APP_PRINTER_URI",
     "socket://192.0.2.10:9100",
     "The device URI of the printer Plate_Printer (usb://..., socket://host:9100, "
     "file:///path), made at start when the state holds no printer; kelvra-app devices lists "
     "the printers it finds."},
    {"printer", "NAME URI", SettingKind::kPrinterList, "KELVRA_APP_PRINTERS",
     "Shop_Floor socket://192.0.2.11:9100",
     "A printer of its own name and device, made at start when the state holds no printer of "
     "that name; one line for each printer. Its jobs go to ipp://HOST:PORT/ipp/print/NAME."},
    {"admin-password-file", "PATH", SettingKind::kPasswordFile, "KELVRA_APP_ADMIN_PASSWORD",
     "/etc/kelvra-app/admin-password",
     "A file whose first line is the administrator's password for the settings pages (default "
     "the credential admin-password that systemd passes in $CREDENTIALS_DIRECTORY). Only its "
     "hash is kept; an empty file sets none."},
};

// An environment variable kelvra-app reads, for the manual.
struct ConfigVariable {
  const char* name;
  const char* text;
};

inline constexpr ConfigVariable kConfigVariables[] = {
    {"KELVRA_APP_CONFIG", "The configuration file (default /etc/kelvra-app.conf); empty for none."},
    {"KELVRA_APP_STATE", "As state-directory."},
    {"KELVRA_APP_PRINTER_URI", "As printer-uri."},
    {"KELVRA_APP_PRINTERS", "As the printer lines: one NAME URI a line."},
    {"KELVRA_APP_ADMIN_PASSWORD",
     "The administrator's password itself; hashed at start and removed from the environment. "
     "For the other sub-commands, the password they give when a change asks for it (without "
     "it, they ask on the terminal)."},
    {"STATE_DIRECTORY", "Set by systemd from StateDirectory=: the default state folder."},
    {"CREDENTIALS_DIRECTORY",
     "Set by systemd from LoadCredential=: where the credential admin-password is read from."},
};

struct ConfigLine {
  std::string name;
  std::string value;
};

inline constexpr const char* kPrintersVariable = "KELVRA_APP_PRINTERS";
// The printer that printer-uri makes.
inline constexpr const char* kPrinterUriName = "Plate_Printer";

struct PrinterLine {
  std::string name;
  std::string uri;
};

// One printer's "NAME URI"; throws std::runtime_error saying what is wrong with it.
PrinterLine ParsePrinter(const std::string& value);
// The printers of KELVRA_APP_PRINTERS's text, one "NAME URI" a line (blank lines ignored); throws
// std::runtime_error "line N: ..." for a wrong one or a name or URI given twice.
std::vector<PrinterLine> PrinterList(const std::string& text);

// The settings of a configuration file's text; throws std::runtime_error
// "FILE:LINE: what is wrong" (`file` names it in the message).
std::vector<ConfigLine> ParseConfig(const std::string& text, const std::string& file);

// For `kelvra-app server`: reads the configuration file and returns the arguments to run with
// (the given ones, then -o NAME=VALUE for each server option that the file sets and the command
// line does not), and sets the variables of the file that the environment does not hold. Other
// sub-commands get their arguments back unchanged. Throws std::runtime_error naming the file.
std::vector<std::string> ApplyConfig(const std::vector<std::string>& args);

// The installed configuration file: every setting, commented out, with what it does.
std::string DefaultConfigText();

}  // namespace kelvra::app
