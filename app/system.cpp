// The printer application's system (see system.h and main.cpp).
#include "app/system.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/document_filter.h"
#include "app/document_format.h"
#include "app/driver.h"
#include "app/job_check.h"
#include "app/raster_job.h"
#include "app/state.h"
#include "app/web.h"

namespace kelvra::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSystemName = "Kelvra Plate Printer";
constexpr int kDefaultPort = 8000;
constexpr const char* kPasswordHashFile = "admin-password.hash";
constexpr const char* kSocketName = "kelvra-app.sock";

class SetupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Option(int count, cups_option_t* options, const char* name, const char* otherwise) {
  const char* value = cupsGetOption(name, count, options);
  return value != nullptr ? value : otherwise;
}

std::string Environment(const char* name) {
  const char* value = getenv(name);
  return value != nullptr ? value : "";
}

// The state folder named (see StateDirName), made (mode 0700) when missing.
std::string ChooseStateDir() {
  const std::string dir = StateDirName();
  if (dir.empty()) {
    throw SetupError("no state folder: set KELVRA_APP_STATE (or XDG_STATE_HOME or HOME)");
  }
  std::error_code ec;
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) throw SetupError("the state folder " + dir + " cannot be made: " + ec.message());
    chmod(dir.c_str(), 0700);
  }
  if (!fs::is_directory(dir, ec)) throw SetupError("the state folder " + dir + " is not a folder");
  return dir;
}

void MakeFolder(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec || !fs::is_directory(dir, ec)) {
    throw SetupError(dir + " cannot be made: " + (ec ? ec.message() : "not a folder"));
  }
}

pappl_loglevel_t LogLevel(const std::string& word) {
  struct Level {
    const char* word;
    pappl_loglevel_t level;
  };
  static constexpr Level kLevels[] = {{"fatal", PAPPL_LOGLEVEL_FATAL},
                                      {"error", PAPPL_LOGLEVEL_ERROR},
                                      {"warn", PAPPL_LOGLEVEL_WARN},
                                      {"info", PAPPL_LOGLEVEL_INFO},
                                      {"debug", PAPPL_LOGLEVEL_DEBUG}};
  for (const Level& l : kLevels) {
    if (word == l.word) return l.level;
  }
  throw SetupError("log-level \"" + word + "\" is not one of fatal, error, warn, info, debug");
}

int Port(const std::string& text) {
  char* end = nullptr;
  const long port = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != 0 || port < 1 || port > 65535) {
    throw SetupError("server-port \"" + text + "\" is not a port number (1 to 65535)");
  }
  return static_cast<int>(port);
}

// log-max-size: bytes, 0 for a log that is never rotated.
size_t LogSize(const std::string& text) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long size = std::strtoull(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != 0 || errno != 0) {
    throw SetupError("log-max-size \"" + text + "\" is not a size in bytes (0: never rotated)");
  }
  return static_cast<size_t>(size);
}

bool passwordFromEnvironment = false;

}  // namespace

void StorePasswordHash(const std::string& hash) {
  const std::string path = StateDir() + "/" + kPasswordHashFile;
  const std::string part = path + ".part";
  const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  if (ok) {
    const std::string line = hash + "\n";
    ok = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    ok = close(fd) == 0 && ok;
  }
  if (!ok || rename(part.c_str(), path.c_str()) != 0) {
    unlink(part.c_str());
    throw SetupError(path + ": the password's hash cannot be stored");
  }
}

bool PasswordFromEnvironment() {
  return passwordFromEnvironment;
}

namespace {

// The administrator's password (see main.cpp): KELVRA_APP_ADMIN_PASSWORD, hashed at once and the
// hash stored; else the stored hash.
void SetPassword(pappl_system_t* system) {
  const char* given = getenv("KELVRA_APP_ADMIN_PASSWORD");
  if (given != nullptr && given[0] != 0) {
    char hash[256];
    if (papplSystemHashPassword(system, nullptr, given, hash, sizeof hash) == nullptr) {
      throw SetupError("the administrator's password cannot be hashed");
    }
    unsetenv("KELVRA_APP_ADMIN_PASSWORD");  // no child process sees it
    papplSystemSetPassword(system, hash);
    StorePasswordHash(hash);
    passwordFromEnvironment = true;
    return;
  }
  std::ifstream in(StateDir() + "/" + kPasswordHashFile);
  std::string hash;
  if (in && std::getline(in, hash) && !hash.empty()) papplSystemSetPassword(system, hash.c_str());
}

// PAPPL writes its state file in place, so a crash in the middle leaves it cut off or empty (a
// new printer UUID and no queued jobs at the next start). It is written beside it instead,
// synced, and renamed over it only when whole: a crash at any moment leaves the old state or the
// new one.
bool SaveState(pappl_system_t* system, void* /*data*/) {
  static std::mutex saving;  // PAPPL's loop and a shutdown may save at once
  std::lock_guard<std::mutex> lock(saving);
  const std::string path = StateFile();
  const std::string part = path + ".part";
  bool ok = papplSystemSaveState(system, part.c_str());
  // PAPPL does not say whether its last writes reached the file: a whole one is not empty and
  // ends with a line's end.
  const int fd = open(part.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (ok && fd >= 0) {
    char last = 0;
    const off_t size = lseek(fd, 0, SEEK_END);
    ok = size > 0 && pread(fd, &last, 1, size - 1) == 1 && last == '\n' && fsync(fd) == 0;
  } else {
    ok = false;
  }
  if (fd >= 0) close(fd);
  if (!ok || rename(part.c_str(), path.c_str()) != 0) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "The state could not be saved to %s: %s", path.c_str(),
             std::strerror(errno));
    unlink(part.c_str());
    return false;
  }
  const int dir = open(StateDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

// PAPPL saves its state from its main loop, which may sleep for up to 30 s while no request
// arrives; a timer every second wakes it, so that a job's end is saved within a second (a crash
// later prints a completed job again only if it fell in that second).
bool WakeToSave(pappl_system_t* /*system*/, void* /*data*/) {
  return true;
}

// Spool files of jobs the state does not hold (a crash between a job's arrival and the next
// save) are removed at start. PAPPL names them p<printer id, 5 digits>j<job id, 9 digits>-...;
// other files are left alone.
void RemoveOrphanedSpoolFiles(pappl_system_t* system) {
  std::set<std::pair<int, int>> active;  // (printer id, job id)
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        struct Walk {
          std::set<std::pair<int, int>>* active;
          int printer;
        } walk{static_cast<std::set<std::pair<int, int>>*>(data), papplPrinterGetID(printer)};
        papplPrinterIterateActiveJobs(
            printer,
            [](pappl_job_t* job, void* data) {
              auto* w = static_cast<Walk*>(data);
              w->active->insert({w->printer, papplJobGetID(job)});
            },
            &walk, 1, 0);
      },
      &active);
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(SpoolDir(), ec)) {
    const std::string name = entry.path().filename().string();
    int printer = 0, job = 0, used = 0;
    if (std::sscanf(name.c_str(), "p%5dj%9d-%n", &printer, &job, &used) != 2 || used != 17 ||
        !entry.is_regular_file(ec) || active.count({printer, job}) > 0) {
      continue;
    }
    if (unlink(entry.path().c_str()) == 0) {
      papplLog(system, PAPPL_LOGLEVEL_INFO, "Removed %s: the state holds no job of it.",
               name.c_str());
    }
  }
}

void PrinterCreated(pappl_printer_t* printer, void* /*data*/) {
  SetSupplies(printer);
  AddPrinterWebPages(printer);
}

// PAPPL's events reach us on its threads, with its locks held: only our own state is touched.
void OnEvent(pappl_system_t* /*system*/, pappl_printer_t* /*printer*/, pappl_job_t* job,
             pappl_event_t event, void* /*data*/) {
  if (job != nullptr && (event & PAPPL_EVENT_JOB_COMPLETED) != 0) RasterJobEnded(job);
}

// The printer of that name, or null.
pappl_printer_t* FindPrinter(pappl_system_t* system, const std::string& name) {
  std::pair<const std::string*, pappl_printer_t*> search{&name, nullptr};
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* each, void* data) {
        auto* found = static_cast<std::pair<const std::string*, pappl_printer_t*>*>(data);
        if (*found->first == papplPrinterGetName(each)) found->second = each;
      },
      &search);
  return search.second;
}

void CountPrinter(pappl_printer_t* /*printer*/, void* data) {
  ++*static_cast<int*>(data);
}

// The printer of KELVRA_APP_PRINTER_URI, when the state holds none.
void AddTestPrinter(pappl_system_t* system) {
  const std::string uri = Environment("KELVRA_APP_PRINTER_URI");
  if (uri.empty()) return;
  int printers = 0;
  papplSystemIteratePrinters(system, CountPrinter, &printers);
  if (printers > 0) return;
  pappl_printer_t* printer =
      papplPrinterCreate(system, 0, kPrinterUriName, kDriverName, kDeviceId, uri.c_str());
  if (printer == nullptr) {
    throw SetupError("the printer " + std::string(kPrinterUriName) + " cannot be made for " + uri +
                     ": " + std::strerror(errno));
  }
  papplSystemSetDefaultPrinterID(system, papplPrinterGetID(printer));
}

// The printers of KELVRA_APP_PRINTERS (the configuration's printer lines) that the state does
// not hold by name, each on its own device; the first becomes the default printer when there
// is none.
void AddConfiguredPrinters(pappl_system_t* system) {
  const std::string text = Environment(kPrintersVariable);
  if (text.empty()) return;
  std::vector<PrinterLine> printers;
  try {
    printers = PrinterList(text);
  } catch (const std::runtime_error& e) {
    throw SetupError(std::string(kPrintersVariable) + ", " + e.what());
  }
  for (const PrinterLine& p : printers) {
    if (pappl_printer_t* kept = FindPrinter(system, p.name)) {
      // PAPPL cannot move a printer to another device: the state's printer stays as it is, with
      // its defaults and jobs, and the start says so.
      const char* uri = papplPrinterGetDeviceURI(kept);
      if (uri != nullptr && p.uri != uri) {
        const std::string line = "warning: the printer " + p.name + " stays on " + uri +
                                 ", as the state holds it, not on " + p.uri +
                                 " as the configuration says; delete the printer on its page "
                                 "to make it anew there.";
        papplLog(system, PAPPL_LOGLEVEL_WARN, "%s", line.c_str());
        std::fprintf(stderr, "kelvra-app: %s\n", line.c_str());
      }
      continue;
    }
    pappl_printer_t* printer =
        papplPrinterCreate(system, 0, p.name.c_str(), kDriverName, kDeviceId, p.uri.c_str());
    if (printer == nullptr) {
      throw SetupError("the printer " + p.name + " cannot be made for " + p.uri + ": " +
                       std::strerror(errno));
    }
    if (papplSystemGetDefaultPrinterID(system) == 0) {
      papplSystemSetDefaultPrinterID(system, papplPrinterGetID(printer));
    }
  }
}

// The line at start that says where the server listens and which printers it serves, on
// standard error (unless the log goes there already) and in the log; a warning when it serves
// none.
void Announce(pappl_system_t* system, const std::string& listen, int port, bool logToStderr) {
  const std::string host = listen == "*"                           ? "*"
                           : listen.find(':') != std::string::npos ? "[" + listen + "]"
                                                                   : listen;
  const std::string where = "http://" + host + ":" + std::to_string(port) + "/";
  std::string served;
  papplSystemIteratePrinters(
      system,
      [](pappl_printer_t* printer, void* data) {
        auto* text = static_cast<std::string*>(data);
        const char* uri = papplPrinterGetDeviceURI(printer);
        *text += std::string(text->empty() ? "" : ", ") + papplPrinterGetName(printer) + " on " +
                 (uri != nullptr ? uri : "no device");
      },
      &served);
  std::string line;
  if (served.empty()) {
    line = "Listening on " + where +
           "; serving no printer: add one on the web page or with a "
           "printer line in the configuration file (printer = NAME URI).";
    papplLog(system, PAPPL_LOGLEVEL_WARN, "%s", line.c_str());
    line = "warning: " + line;
  } else {
    line = "Listening on " + where + "; serving " + served + ".";
    papplLog(system, PAPPL_LOGLEVEL_INFO, "%s", line.c_str());
  }
  if (!logToStderr) std::fprintf(stderr, "kelvra-app: %s\n", line.c_str());
}

pappl_system_t* MakeSystem(int count, cups_option_t* options) {
  SetStateDir(ChooseStateDir());
  MakeFolder(SpoolDir());
  MakeFolder(PreviewDir());
  const std::string logFile =
      Option(count, options, "log-file", (StateDir() + "/kelvra-app.log").c_str());
  const pappl_loglevel_t level = LogLevel(Option(count, options, "log-level", "info"));
  const std::string maxLogText = Option(count, options, "log-max-size", "");
  const std::string portText = Option(count, options, "server-port", "");
  const int port = portText.empty() ? kDefaultPort : Port(portText);
  const std::string listen = Option(count, options, "listen-hostname", "127.0.0.1");

  // On loopback nothing leaves the machine: no TLS (PAPPL would offer "tls" security without an
  // ipps URI for it). Listening beyond it, PAPPL's TLS protects the web interface's login.
  const bool loopback = listen == "127.0.0.1" || listen == "localhost" || listen == "::1";
  pappl_soptions_t soptions =
      PAPPL_SOPTIONS_MULTI_QUEUE | PAPPL_SOPTIONS_WEB_INTERFACE | PAPPL_SOPTIONS_WEB_LOG;
  if (loopback) soptions |= PAPPL_SOPTIONS_NO_TLS;
  pappl_system_t* system =
      papplSystemCreate(soptions, kSystemName, port, "_print,_universal", SpoolDir().c_str(),
                        logFile.c_str(), level, nullptr, false);
  if (system == nullptr) throw SetupError("the printer application cannot be made");
  try {
    if (!maxLogText.empty()) papplSystemSetMaxLogSize(system, LogSize(maxLogText));
    if (!papplSystemAddListeners(system, listen == "*" ? nullptr : listen.c_str())) {
      throw SetupError("cannot listen on " + listen + " port " + std::to_string(port));
    }
    if (listen != "*") papplSystemSetHostName(system, listen.c_str());
    papplSystemSetPrinterDrivers(system, kDriverCount, Drivers(), nullptr, PrinterCreated,
                                 DriverCallback, nullptr);
    // To the driver's own format: PAPPL looks for such a filter before its own PNG and JPEG
    // decoding (document_filter.h).
    // A document PAPPL could not type by its first bytes stays application/octet-stream: the
    // job layer reads it by content too, and refuses what it cannot read in its own words.
    for (const char* format : {kPdfFormat, kPngFormat, kJpegFormat, kUntypedFormat}) {
      papplSystemAddMIMEFilter(system, format, kDeviceFormat, DocumentFilter, nullptr);
    }
    SetJobCheck(system);
    RecogniseFormatsByContent(system);
    AddWebPages(system);
    SetSpoolLimits(system, Option(count, options, "spool-quota", "1024"));
    papplSystemLoadState(system, StateFile().c_str());
    SetPassword(system);
    char hash[256] = "";
    const char* set = papplSystemGetPassword(system, hash, sizeof hash);
    if (!loopback && (set == nullptr || set[0] == 0)) {
      papplLog(system, PAPPL_LOGLEVEL_WARN,
               "Listening on %s without an administrator's password: anyone who reaches the port "
               "may change the settings (set KELVRA_APP_ADMIN_PASSWORD).",
               listen.c_str());
    }
    RemoveOrphanedSpoolFiles(system);
    papplSystemSetSaveCallback(system, SaveState, nullptr);
    papplSystemAddTimerCallback(system, 0, 1, WakeToSave, nullptr);
    papplSystemSetEventCallback(system, OnEvent, nullptr);
    AddTestPrinter(system);
    AddConfiguredPrinters(system);
    // PAPPL saves only after a change once it runs: the printers as the start left them are
    // saved now, so a crash before the first job keeps them (their UUIDs and settings).
    SaveState(system, nullptr);
    Announce(system, listen, port, logFile == "-");
    return system;
  } catch (...) {
    papplSystemDelete(system);
    throw;
  }
}

}  // namespace

std::string StateDirName() {
  std::string dir = Environment("KELVRA_APP_STATE");
  if (dir.empty()) {
    const std::string xdg = Environment("XDG_STATE_HOME");
    const std::string home = Environment("HOME");
    if (!xdg.empty()) {
      dir = xdg + "/kelvra-app";
    } else if (!home.empty()) {
      dir = home + "/.local/state/kelvra-app";
    } else {
      return "";
    }
  }
  std::error_code ec;
  const fs::path absolute = fs::absolute(dir, ec);
  return ec ? dir : absolute.lexically_normal().string();
}

std::string ControlSocketPath(const std::string& stateDir) {
  std::string path = stateDir + "/" + kSocketName;
  // sockaddr_un holds 108 bytes with the final zero; a longer path is named from the folder's
  // hash in the temporary folder, one per user and state folder.
  if (path.size() < 100) return path;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (const unsigned char c : stateDir) hash = (hash ^ c) * 1099511628211ull;
  char name[64];
  std::snprintf(name, sizeof name, "/kelvra-app-%u-%016llx.sock", static_cast<unsigned>(getuid()),
                static_cast<unsigned long long>(hash));
  const char* tmp = getenv("TMPDIR");
  path = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + name;
  return path.size() < 100 ? path : std::string("/tmp") + name;
}

pappl_system_t* SystemCallback(int numOptions, cups_option_t* options, void* /*data*/) {
  try {
    return MakeSystem(numOptions, options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvra-app: %s\n", e.what());
    return nullptr;
  }
}

}  // namespace kelvra::app
