/*
 * Runs a kelvra-app server process on a loopback port for tests and talks to it over IPP through
 * CUPS. Start makes a temporary folder for state, logs and output, picks a port and has Launch
 * spawn the process and poll it until the printer answers. Print submits a file and then polls the
 * job until it ends. The folder, port and process id are shared state: addresses are built from
 * the port, and file paths lie in the folder. Restart keeps the folder and so needs an earlier
 * successful Start, while Stop ends the process and deletes the folder.
 */
#include "app_server.h"

#include <cups/cups.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "process.h"
#include "test_support.h"

#ifndef KELVRA_APP
#error "KELVRA_APP must name the built kelvra-app"
#endif

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file that cannot be opened reads as an empty string, so logs can be asked for before the
// server has written them.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The argument must stay below 1'000'000'000, since nanosleep rejects a larger nanosecond field. A
// signal can cut the sleep short, which is harmless to callers that loop on a clock.
void Pause(long nanoseconds) {
  const timespec pause{0, nanoseconds};
  nanosleep(&pause, nullptr);
}

// Steps back over count + 1 newlines, the first of them being the one that ends the text. With
// "a\nb\nc\n" and count 1 it finds index 5, then 3, and returns "\nc\n", so a shortened result
// starts with a newline. Text with too few newlines comes back whole.
std::string Tail(const std::string& text, size_t count) {
  size_t at = text.size();
  for (size_t n = 0; n <= count && at > 0; ++n) {
    at = text.rfind('\n', at - 1);
    if (at == std::string::npos) return text;
  }
  return text.substr(at);
}

}  // namespace

AppServer::~AppServer() {
  Stop();
}

std::string AppServer::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string AppServer::printerUri() const {
  return "ipp://" + hostPort() + "/ipp/print/" + kPrinter;
}

std::string AppServer::webUrl(const std::string& path) const {
  return "http://" + hostPort() + path;
}

std::string AppServer::Log() const {
  return ReadText(File("state/kelvra-app.log"));
}

// Joins the end of the server's own log with up to 80 lines of app.out, the file handed to
// StartDaemon, which can explain a failure that came before the log was opened.
std::string AppServer::LogTail(size_t lines) const {
  return Tail(Log(), lines) + Tail(ReadText(File("app.out")), 80);
}

bool AppServer::Start(std::string* error, const std::vector<std::string>& env,
                      const std::vector<std::string>& options) {
  // Ends any earlier server and drops its folder, so a second Start begins from an empty state.
  Stop();
  dir_ = MakeTempFolder("kelvra-app");
  if (dir_.empty()) {
    *error = "cannot make a temporary folder for kelvra-app";
    return false;
  }
  // Lets other users enter and read the folder, whatever mode it was created with.
  chmod(dir_.c_str(), 0755);
  std::error_code ec;
  fs::create_directories(stateDir(), ec);
  if (ec) {
    *error = stateDir() + ": " + ec.message();
    Stop();
    return false;
  }
  // A port found free may be taken before the server binds it; then another one is tried.
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Must be set before Launch, which passes port_ to the server and polls that same port.
    port_ = FreeLoopbackPort();
    if (port_ == 0) {
      *error = "no free loopback port";
      break;
    }
    if (Launch(env, options, error)) return true;
  }
  Stop();
  return false;
}

bool AppServer::Launch(const std::vector<std::string>& env, const std::vector<std::string>& options,
                       std::string* error) {
  std::vector<std::string> args = {
      KELVRA_APP, "server", "-o", "server-port=" + std::to_string(port_), "-o", "log-level=debug"};
  for (const std::string& o : options) {
    args.push_back("-o");
    args.push_back(o);
  }
  std::vector<std::string> environment;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    // Drops inherited variables that start with KELVRA_, so settings in the developer's shell
    // cannot change a test's result.
    if (entry.rfind("KELVRA_", 0) != 0) environment.push_back(entry);
  }
  environment.push_back("KELVRA_APP_STATE=" + stateDir());
  // The printer's device is out.prn, and the machine's /etc/kelvra-app.conf stays out of the
  // tests, unless a test names others.
  bool device = false, configNamed = false;
  for (const std::string& e : env) {
    device = device || e.rfind("KELVRA_APP_PRINTER_URI=", 0) == 0;
    configNamed = configNamed || e.rfind("KELVRA_APP_CONFIG=", 0) == 0;
  }
  if (!device) environment.push_back("KELVRA_APP_PRINTER_URI=file://" + outputPath());
  if (!configNamed) environment.push_back("KELVRA_APP_CONFIG=");
  // The caller's entries go in after the filter above, so their KELVRA_ variables are kept.
  environment.insert(environment.end(), env.begin(), env.end());
  const pid_t pid = StartDaemon(args, &environment, File("app.out"));
  if (pid < 0) {
    *error = "cannot start kelvra-app: fork failed";
    return false;
  }
  pid_ = pid;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
  while (Clock::now() < deadline) {
    // printer-up-time is at least 1 on a working printer, while PrinterInteger gives 0 for a
    // failed connection or request, so a positive value means the server is ready.
    if (PrinterInteger("printer-up-time") > 0) return true;
    int status = 0;
    // Notices a server that exits early instead of waiting out the deadline. This call also reaps
    // it, so pid_ is cleared. The status is the raw wait status: exit code 1 shows as 256. The log
    // tail has to be copied into the message now, because Start deletes the folder after the last
    // failed attempt.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "kelvra-app ended at start (status " + std::to_string(status) + "): " + LogTail(10);
      return false;
    }
    Pause(20'000'000);
  }
  *error = "kelvra-app did not answer on " + hostPort() + " within " +
           std::to_string(kStartMs / 1000) + " s: " + LogTail(10);
  // The negative id signals the whole process group, so helpers the server started in that group
  // end too. The waitpid then reaps the server itself, leaving no zombie.
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return false;
}

// Returns a response the caller must free with ippDelete, or null when the connection or the
// request fails. cupsDoRequest frees the request itself. Status codes up to
// IPP_STATUS_OK_EVENTS_COMPLETE are the successful ones.
ipp_t* AppServer::PrinterAttribute(const std::string& name) const {
  http_t* http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                              1000, nullptr);
  if (http == nullptr) return nullptr;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printerUri().c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               name.c_str());
  ipp_t* response = cupsDoRequest(http, request, ("/ipp/print/" + std::string(kPrinter)).c_str());
  httpClose(http);
  if (response != nullptr && ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    ippDelete(response);
    return nullptr;
  }
  return response;
}

// Gives the first value, or 0 when there is no answer or no such attribute: the CUPS getters and
// ippDelete accept null. A real 0 cannot be told from a failure.
int AppServer::PrinterInteger(const std::string& name) const {
  ipp_t* response = PrinterAttribute(name);
  const int value = ippGetInteger(ippFindAttribute(response, name.c_str(), IPP_TAG_ZERO), 0);
  ippDelete(response);
  return value;
}

std::vector<std::string> AppServer::PrinterStrings(const std::string& name) const {
  ipp_t* response = PrinterAttribute(name);
  std::vector<std::string> values;
  ipp_attribute_t* attr = ippFindAttribute(response, name.c_str(), IPP_TAG_ZERO);
  for (int i = 0; i < ippGetCount(attr); ++i) {
    // The pointer belongs to the response, so the text is copied into the vector before ippDelete.
    const char* v = ippGetString(attr, i, nullptr);
    if (v != nullptr) values.push_back(v);
  }
  ippDelete(response);
  return values;
}

// The size in bytes of the encoded answer to a request for all attributes, or 0 on failure.
size_t AppServer::PrinterAttributesSize() const {
  ipp_t* response = PrinterAttribute("all");
  const size_t size = response != nullptr ? ippLength(response) : 0;
  ippDelete(response);
  return size;
}

// On failure it returns null with the error already in the outcome; otherwise the caller must
// close the connection.
http_t* AppServer::Connect(JobOutcome* outcome) const {
  http_t* http = httpConnect2("127.0.0.1", port_, nullptr, AF_INET, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                              5000, nullptr);
  if (http == nullptr) outcome->error = "cannot connect to " + hostPort();
  return http;
}

// Waits only when Submit obtained a job id; otherwise Submit's outcome, with its error, is
// returned as it is.
AppServer::JobOutcome AppServer::Print(const std::string& file, const std::string& format,
                                       const std::vector<std::string>& attributes,
                                       int timeoutMs) const {
  JobOutcome outcome = Submit(kPrinter, file, format, attributes);
  return outcome.id > 0 ? WaitForJob(kPrinter, outcome.id, timeoutMs) : outcome;
}

AppServer::JobOutcome AppServer::Submit(const std::string& printer, const std::string& file,
                                        const std::string& format,
                                        const std::vector<std::string>& attributes) const {
  JobOutcome outcome;
  const std::string resource = "/ipp/print/" + printer;
  const std::string uri = "ipp://" + hostPort() + resource;
  http_t* http = Connect(&outcome);
  if (http == nullptr) return outcome;
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               format.c_str());
  cups_option_t* options = nullptr;
  int count = 0;
  // Whole numbers and true/false are given their own syntax (CUPS's encoder would send a
  // negative number as a name); the rest as CUPS encodes options.
  for (const std::string& a : attributes) {
    // Entries have the form name=value and split at the first '=', so a value may itself contain
    // '='.
    const size_t eq = a.find('=');
    const std::string name = a.substr(0, eq), value = a.substr(eq + 1);
    // Skips a leading minus sign before the digit check: "-5" counts as a number, while "-" alone
    // and "1.5" do not. Numbers must fit an int, or std::stoi throws.
    const size_t digits = !value.empty() && value[0] == '-' ? 1 : 0;
    const bool number =
        value.size() > digits && value.find_first_not_of("0123456789", digits) == std::string::npos;
    // Tested before the number case, so a job named "123" is still sent as a name, and in the
    // operation group where IPP expects it.
    if (name == "job-name") {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, value.c_str());
    } else if (number) {
      // IPP's enums go as enums ("orientation-requested=4"), other numbers as integers.
      const bool isEnum = name == "orientation-requested" || name == "print-quality";
      ippAddInteger(request, IPP_TAG_JOB, isEnum ? IPP_TAG_ENUM : IPP_TAG_INTEGER, name.c_str(),
                    std::stoi(value));
    } else if (value == "true" || value == "false") {
      ippAddBoolean(request, IPP_TAG_JOB, name.c_str(), value == "true" ? 1 : 0);
    } else {
      count = cupsAddOption(name.c_str(), value.c_str(), count, &options);
    }
  }
  cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
  cupsFreeOptions(count, options);
  // Sends the file as the document data and frees the request, which must not be used afterwards.
  ipp_t* response = cupsDoFileRequest(http, request, resource.c_str(), file.c_str());
  if (response == nullptr || ippGetStatusCode(response) > IPP_STATUS_OK_EVENTS_COMPLETE) {
    outcome.error = std::string("Print-Job refused: ") + cupsLastErrorString();
  } else {
    outcome.id = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
  }
  ippDelete(response);
  httpClose(http);
  return outcome;
}

// Polls over one connection until the job ends or time runs out. The id is set first, so the
// outcome names the job even when connecting fails.
AppServer::JobOutcome AppServer::WaitForJob(const std::string& printer, int id,
                                            int timeoutMs) const {
  JobOutcome outcome;
  outcome.id = id;
  const std::string resource = "/ipp/print/" + printer;
  const std::string uri = "ipp://" + hostPort() + resource;
  http_t* http = Connect(&outcome);
  if (http == nullptr) return outcome;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (outcome.id > 0 && Clock::now() < deadline) {
    ipp_t* get = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
    ippAddString(get, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddInteger(get, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", outcome.id);
    ippAddString(get, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
    ipp_t* answer = cupsDoRequest(http, get, resource.c_str());
    // A failed request reads as state 0 and is simply tried again until the deadline.
    const int state = ippGetInteger(ippFindAttribute(answer, "job-state", IPP_TAG_ENUM), 0);
    // The final states are the highest: canceled 7, aborted 8 and completed 9. So finished does
    // not mean printed; callers must look at the state.
    if (state >= IPP_JSTATE_CANCELED) {
      outcome.finished = true;
      outcome.state = ippEnumString("job-state", state);
      const char* message =
          ippGetString(ippFindAttribute(answer, "job-state-message", IPP_TAG_TEXT), 0, nullptr);
      outcome.message = message != nullptr ? message : "";
      ipp_attribute_t* reasons = ippFindAttribute(answer, "job-state-reasons", IPP_TAG_KEYWORD);
      for (int i = 0; i < ippGetCount(reasons); ++i) {
        outcome.reasons.push_back(ippGetString(reasons, i, nullptr));
      }
    }
    ippDelete(answer);
    if (outcome.finished) break;
    Pause(50'000'000);
  }
  if (outcome.id > 0 && !outcome.finished) {
    outcome.error = "job " + std::to_string(outcome.id) + " did not finish within " +
                    std::to_string(timeoutMs / 1000) + " s";
  }
  httpClose(http);
  return outcome;
}

bool AppServer::Restart(std::string* error, const std::vector<std::string>& env,
                        const std::vector<std::string>& options) {
  // Ends the process but keeps dir_, so the new server finds the state the old one left. Unlike
  // Start, a failed Restart leaves the folder and its logs in place.
  Terminate();
  // The same port first, as a server restarted on a machine keeps it (PAPPL makes the printer's
  // UUID from it); another one when it is taken.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) port_ = FreeLoopbackPort();
    if (port_ != 0 && Launch(env, options, error)) return true;
  }
  return false;
}

// Not const, because waitpid reaps an ended server. That works once per process: a later wait on
// the same id would return -1 and look like a running server, so pid_ is cleared at once.
bool AppServer::Alive() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

// Also returns true when no server was running. The process is checked before the clock, so a
// timeout of 0 still makes one check.
bool AppServer::WaitForEnd(int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Alive()) {
    if (Clock::now() >= deadline) return false;
    Pause(10'000'000);
  }
  return true;
}

// Can be called repeatedly. The process is ended before its folder is removed, so it is not left
// writing into a deleted folder.
void AppServer::Stop() {
  Terminate();
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
  port_ = 0;
}

void AppServer::Terminate() {
  StopDaemon(pid_, kStopMs);
  pid_ = -1;
}

}  // namespace kelvra::test
