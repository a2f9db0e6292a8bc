// kelvra-app's configuration file (see config.h).
#include "app/config.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace kelvra::app {
namespace {

// The longest file read: a configuration or a password file is a few lines.
constexpr size_t kFileLimit = 64 * 1024;

// Drops '\r' as well, so a file with CRLF line ends reads the same. Text of blanks alone gives an
// empty string.
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

// Points into the constexpr table, so the result stays valid. ParseConfig refuses names that give
// nullptr, which is why ApplyConfig may dereference the result unchecked.
const ConfigSetting* FindSetting(const std::string& name) {
  for (const ConfigSetting& s : kConfigSettings) {
    if (name == s.name) return &s;
  }
  return nullptr;
}

// The whole of a regular file; false when it does not exist, throws on any other failure.
bool ReadSmallFile(const std::string& path, std::string* text) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    // Only a missing file is reported as false; one that exists but may not be opened throws, so
    // its settings are not silently dropped.
    if (errno == ENOENT) return false;
    throw std::runtime_error(path + ": cannot be read: " + std::strerror(errno));
  }
  struct stat st {};
  // Asked of the open descriptor, not of the path, so the check is about the very file that is
  // read.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    throw std::runtime_error(path + ": not a regular file");
  }
  text->clear();
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    text->append(buffer, static_cast<size_t>(n));
    if (text->size() > kFileLimit) {
      close(fd);
      throw std::runtime_error(path + ": larger than " + std::to_string(kFileLimit) + " bytes");
    }
  }
  // Saved before close, which may change errno.
  const int error = n < 0 ? errno : 0;
  close(fd);
  if (error != 0) throw std::runtime_error(path + ": cannot be read: " + std::strerror(error));
  return true;
}

// True when the server's arguments already give -o NAME=... (as "-o NAME=V" or "-oNAME=V", with
// several options in one value separated by spaces, as PAPPL parses them).
bool GivenOnCommandLine(const std::vector<std::string>& args, const std::string& name) {
  for (size_t i = 1; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "-o" && i + 1 < args.size()) {
      value = args[i + 1];
    } else if (args[i].rfind("-o", 0) == 0 && args[i].size() > 2) {
      value = args[i].substr(2);
    } else {
      continue;
    }
    // "-o" followed by "server-port=8000 log-level=debug" gives the words server-port=8000 and
    // log-level=debug; "-oserver-port=8000" gives one word. The '=' is part of the comparison, so
    // a longer name with the same beginning does not match.
    size_t at = 0;
    while (at < value.size()) {
      const size_t end = value.find(' ', at);
      const std::string word = value.substr(at, end == std::string::npos ? end : end - at);
      if (word.rfind(name + "=", 0) == 0) return true;
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  return false;
}

// A variable set to nothing counts as unset, so callers pass 1 to setenv to overwrite the empty
// value.
bool VariableSet(const char* name) {
  const char* value = getenv(name);
  return value != nullptr && value[0] != 0;
}

// The first line of a password file, without its line end.
std::string ReadPassword(const std::string& path, bool mustExist) {
  std::string text;
  if (!ReadSmallFile(path, &text)) {
    if (mustExist)
      throw std::runtime_error(path + ": the administrator's password file is missing");
    return "";
  }
  // Blanks are kept, since they may belong to the password. A file that starts with a line end
  // gives an empty one, and ApplyConfig then leaves the variable as it is.
  const size_t end = text.find_first_of("\r\n");
  return end == std::string::npos ? text : text.substr(0, end);
}

// Letters, digits, '-', '_' and '.': a printer's name is also its web and IPP path.
bool IsPrinterName(const std::string& name) {
  if (name.empty() || name.size() > 127) return false;
  // No blank or line end gets through, which the "NAME URI" lines rely on: ApplyConfig joins them
  // and PrinterList splits them again.
  for (const char c : name) {
    const bool letterOrDigit =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!letterOrDigit && c != '-' && c != '_' && c != '.') return false;
  }
  return true;
}

// "scheme://..." with a scheme of a letter, then letters, digits, '+', '-', '.'.
bool IsDeviceUri(const std::string& uri) {
  const size_t colon = uri.find("://");
  if (colon == std::string::npos || colon == 0 || colon + 3 >= uri.size()) return false;
  for (size_t i = 0; i < colon; ++i) {
    const char c = uri[i];
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))) {
      return false;
    }
  }
  return true;
}

// A printer beside the ones before it: its name and device each used once, and the printer of
// printer-uri not named again. Throws saying which.
void CheckNewPrinter(const PrinterLine& printer, const std::vector<PrinterLine>& before,
                     const std::string& printerUri) {
  for (const PrinterLine& p : before) {
    if (p.name == printer.name)
      throw std::runtime_error("the printer " + p.name + " is given twice");
    if (p.uri == printer.uri) {
      throw std::runtime_error("the device " + p.uri + " is given to " + p.name + " already");
    }
  }
  // PrinterList passes an empty printerUri, which switches off this check and the next.
  if (!printerUri.empty() && printer.name == kPrinterUriName) {
    throw std::runtime_error(std::string("the printer ") + kPrinterUriName +
                             " is made by printer-uri already");
  }
  if (!printerUri.empty() && printer.uri == printerUri) {
    throw std::runtime_error("the device " + printer.uri + " is given to printer-uri already");
  }
}

}  // namespace

PrinterLine ParsePrinter(const std::string& value) {
  // Splits at the first blank; further ones before the URI go with Trim. A leading blank would
  // leave the name empty and be refused, so the value has to come trimmed.
  const size_t space = value.find_first_of(" \t");
  const std::string name = value.substr(0, space);
  const std::string uri = space == std::string::npos ? "" : Trim(value.substr(space + 1));
  if (!IsPrinterName(name)) {
    throw std::runtime_error("printer name \"" + name +
                             "\" is not 1 to 127 letters, digits, '-', '_' or '.'");
  }
  if (uri.empty())
    throw std::runtime_error("printer " + name + " has no device URI (write NAME URI)");
  if (!IsDeviceUri(uri) || uri.find_first_of(" \t") != std::string::npos) {
    throw std::runtime_error(
        "printer " + name + ": \"" + uri +
        "\" is not a device URI (usb://..., socket://host:9100, file:///path)");
  }
  return PrinterLine{name, uri};
}

std::vector<PrinterLine> PrinterList(const std::string& text) {
  std::vector<PrinterLine> printers;
  size_t at = 0;
  int number = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line =
        Trim(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? text.size() : end + 1;
    // Blank lines are counted too, so that the number in the message is the line's place in the
    // text.
    ++number;
    if (line.empty()) continue;
    try {
      const PrinterLine printer = ParsePrinter(line);
      CheckNewPrinter(printer, printers, "");
      printers.push_back(printer);
    } catch (const std::runtime_error& e) {
      throw std::runtime_error("line " + std::to_string(number) + ": " + e.what());
    }
  }
  return printers;
}

std::vector<ConfigLine> ParseConfig(const std::string& text, const std::string& file) {
  std::vector<ConfigLine> lines;
  std::vector<PrinterLine> printers;
  std::string printerUri;  // its value, once the line is read
  size_t at = 0;
  int number = 0;
  while (at <= text.size()) {
    const size_t end = text.find('\n', at);
    const std::string raw =
        text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    ++number;
    // One past the size ends the loop; the size itself would run it again, as the condition is
    // '<='. Text ending in a line end therefore gives one more, empty line, which is skipped.
    at = end == std::string::npos ? text.size() + 1 : end + 1;
    const std::string line = Trim(raw);
    // '#' starts a comment only at the start of a line; after a value it is part of the value.
    if (line.empty() || line[0] == '#') continue;
    const std::string where = file + ":" + std::to_string(number) + ": ";
    // Split at the first '=', so a value may hold more of them, as a URI's query can.
    const size_t equals = line.find('=');
    if (equals == std::string::npos) {
      throw std::runtime_error(where + "\"" + line + "\" is not a setting (write name = value)");
    }
    const std::string name = Trim(line.substr(0, equals));
    const std::string value = Trim(line.substr(equals + 1));
    if (FindSetting(name) == nullptr) {
      std::string known;
      for (const ConfigSetting& s : kConfigSettings)
        known += std::string(known.empty() ? "" : ", ") + s.name;
      throw std::runtime_error(where + "unknown setting \"" + name + "\" (known: " + known + ")");
    }
    if (value.empty()) throw std::runtime_error(where + name + " has no value");
    const ConfigSetting& setting = *FindSetting(name);
    if (setting.kind == SettingKind::kPrinterList) {
      try {
        const PrinterLine printer = ParsePrinter(value);
        CheckNewPrinter(printer, printers, printerUri);
        printers.push_back(printer);
      } catch (const std::runtime_error& e) {
        throw std::runtime_error(where + e.what());
      }
    } else {
      for (const ConfigLine& earlier : lines) {
        if (earlier.name == name) throw std::runtime_error(where + name + " is set twice");
      }
      // The lines may come in either order: CheckNewPrinter covers a printer line after
      // printer-uri, and this covers printer-uri after printer lines. The std::string makes the
      // comparison one of text, not of pointers.
      if (setting.target == std::string("KELVRA_APP_PRINTER_URI")) {
        for (const PrinterLine& p : printers) {
          if (p.name == kPrinterUriName) {
            throw std::runtime_error(where + "printer-uri makes the printer " + kPrinterUriName +
                                     ", which a printer line gives already");
          }
          if (p.uri == value) {
            throw std::runtime_error(where + "the device " + value + " is given to " + p.name +
                                     " already");
          }
        }
        printerUri = value;
      }
    }
    // A printer's line is kept as its text, once checked; ApplyConfig parses it again.
    lines.push_back(ConfigLine{name, value});
  }
  return lines;
}

std::vector<std::string> ApplyConfig(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] != "server") return args;

  // The file: $KELVRA_APP_CONFIG (empty: none), else the default one if it exists.
  const char* named = getenv(kConfigVariable);
  // A variable that is set but empty gives an empty file name, and so no file, whereas an unset
  // one gives the default. VariableSet could not tell the two apart.
  const std::string file = named != nullptr ? named : kDefaultConfigFile;
  std::vector<ConfigLine> lines;
  if (!file.empty()) {
    std::string text;
    if (ReadSmallFile(file, &text)) {
      lines = ParseConfig(text, file);
    } else if (named != nullptr) {
      throw std::runtime_error(file + ": the configuration file is missing");
    }
  }

  std::vector<std::string> out = args;
  bool passwordFileSet = false;
  std::string printers;  // the printer lines' values, one a line
  for (const ConfigLine& line : lines) {
    const ConfigSetting& s = *FindSetting(line.name);
    switch (s.kind) {
      case SettingKind::kServerOption:
        // Looks at the given arguments, not at out, and leaves the file's value out rather than
        // passing both.
        if (!GivenOnCommandLine(args, s.name)) {
          out.push_back("-o");
          out.push_back(line.name + "=" + line.value);
        }
        break;
      case SettingKind::kVariable:
        if (!VariableSet(s.target)) setenv(s.target, line.value.c_str(), 1);
        break;
      case SettingKind::kPrinterList: {
        const PrinterLine printer = ParsePrinter(line.value);
        // Written anew with one space, whatever blanks the file had between name and URI, in the
        // form that PrinterList reads.
        printers += printer.name + " " + printer.uri + "\n";
      } break;
      case SettingKind::kPasswordFile:
        // Set even when the file turns out empty, so that the credential below does not supply a
        // password where the named file sets none.
        passwordFileSet = true;
        if (!VariableSet(s.target)) {
          const std::string password = ReadPassword(line.value, true);
          if (!password.empty()) setenv(s.target, password.c_str(), 1);
        }
        break;
    }
  }

  // The variable replaces the file's printers as a whole; the two lists are not merged.
  if (!printers.empty() && !VariableSet(kPrintersVariable)) {
    setenv(kPrintersVariable, printers.c_str(), 1);
  }

  // What systemd hands a service: its state folder and its credentials.
  if (!VariableSet("KELVRA_APP_STATE") && VariableSet("STATE_DIRECTORY")) {
    // StateDirectory= may name several folders, separated by ':'; ours is the first.
    std::string dir = getenv("STATE_DIRECTORY");
    // "/var/lib/a:/var/lib/b" gives "/var/lib/a"; without a ':' find gives npos and the whole
    // value stays. The loop above has run by now, so state-directory in the file goes before
    // systemd's folder.
    dir = dir.substr(0, dir.find(':'));
    setenv("KELVRA_APP_STATE", dir.c_str(), 1);
  }
  if (!passwordFileSet && !VariableSet("KELVRA_APP_ADMIN_PASSWORD") &&
      VariableSet("CREDENTIALS_DIRECTORY")) {
    // Passed false because a unit may have other credentials and not this one; then no password is
    // set here.
    const std::string password = ReadPassword(
        std::string(getenv("CREDENTIALS_DIRECTORY")) + "/" + kPasswordCredential, false);
    if (!password.empty()) setenv("KELVRA_APP_ADMIN_PASSWORD", password.c_str(), 1);
  }
  return out;
}

std::string DefaultConfigText() {
  std::string text =
      "# kelvra-app's configuration (see kelvra-app(8)), read by `kelvra-app server`.\n"
      "# One setting a line, \"name = value\". An option on the command line (-o name=value)\n"
      "# or the setting's environment variable wins over this file.\n";
  for (const ConfigSetting& s : kConfigSettings) {
    text += "\n";
    // The sentence wrapped at 78 columns behind "# ".
    std::string line = "#";
    std::string words = s.text;
    size_t at = 0;
    while (at < words.size()) {
      size_t end = words.find(' ', at);
      if (end == std::string::npos) end = words.size();
      const std::string word = words.substr(at, end - at);
      // The 1 is the space before the word. A line of 70 takes a word of 7, making 78; a word of 8
      // would make 79 and starts the next line.
      if (line.size() + 1 + word.size() > 78) {
        text += line + "\n";
        line = "#";
      }
      line += " " + word;
      at = end + 1;
    }
    text += line + "\n";
    // No space after '#', unlike the sentence's lines, so deleting that one character turns the
    // example into a setting.
    text += "#" + std::string(s.name) + " = " + s.example + "\n";
  }
  return text;
}

}  // namespace kelvra::app
