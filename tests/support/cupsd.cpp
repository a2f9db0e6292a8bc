/*
 * Runs a private cupsd in a temporary folder and drives it with the command-line CUPS clients.
 * Start builds the folder tree once, then pairs a fresh port with a Launch until the daemon
 * accepts connections. Client points a command at that daemon, and the queue, submit and wait
 * methods judge the command by its exit status and, where needed, its printed text. dir_, port_
 * and pid_ are the shared state: Start and Launch set them and Stop resets them, so addresses,
 * paths and logs mean something only between Start and Stop.
 */
#include "cupsd.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "test_support.h"

#ifndef KELVRA_CUPSD
#error "KELVRA_CUPSD must name the cupsd program"
#endif
#ifndef KELVRA_CUPS_SERVERBIN
#error "KELVRA_CUPS_SERVERBIN must name the system's CUPS ServerBin folder"
#endif

namespace kelvra::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kStartMs = 10000;
constexpr int kStopMs = 10000;
// These folders are linked whole. "filter" is missing from the list because MakeTree makes it a
// real folder and links its entries one by one; through a whole-folder link, an extra filter would
// land in the system's own folder.
constexpr const char* kSystemFolders[] = {"backend", "cgi-bin", "daemon",
                                          "driver",  "monitor", "notifier"};

// Get-Job-Attributes repeated every 0.1 s until job-state is above 5 (processing); the process
// bound of the caller ends it sooner than the repeat limit.
constexpr const char* kWaitTest = R"({
  NAME "Wait for the job to finish"
  OPERATION Get-Job-Attributes
  GROUP operation-attributes-tag
  ATTR charset attributes-charset utf-8
  ATTR naturalLanguage attributes-natural-language en
  ATTR uri printer-uri $uri
  ATTR integer job-id $job_id
  ATTR name requesting-user-name $user
  ATTR keyword requested-attributes job-state,job-state-reasons
  STATUS successful-ok
  EXPECT job-state WITH-VALUE >5 REPEAT-NO-MATCH REPEAT-LIMIT 100000
  DELAY "0,0.1"
  DISPLAY job-state
  DISPLAY job-state-reasons
}
)";

// A file that cannot be opened reads as an empty string, so error messages can be put together
// before cupsd has written a log.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
}

// Tells whether something listens on the loopback port: the connection is closed at once, with
// nothing sent.
bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

// The argument must stay below 1'000'000'000: the seconds field is fixed at 0, and nanosleep
// rejects a larger nanosecond part without waiting.
void Pause(long nanoseconds) {
  const timespec pause{0, nanoseconds};
  nanosleep(&pause, nullptr);
}

// The program's path: as given when it holds a '/', else the first match on PATH or in the
// system folders, where lpadmin and lpinfo live.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = getenv("PATH");
  // With PATH=/opt/bin, "lp" is tried as /opt/bin/lp, /usr/sbin/lp, /usr/bin/lp and so on. An
  // unset PATH leaves an empty first entry, which the loop skips.
  std::string folders = std::string(path != nullptr ? path : "") + ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::stringstream list(folders);
  std::string folder;
  while (std::getline(list, folder, ':')) {
    if (folder.empty()) continue;
    const std::string candidate = folder + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  // Nothing matched: the bare name goes back, and running it is left to report the failure.
  return name;
}

// Only the port varies, so Start can rewrite this file alone for another attempt. MaxLogSize 0
// turns log rotation off, which keeps all lines in the one error_log that Log and JobLog read. The
// Limit All block names no Deny and no authentication, so any operation from the loopback address
// is accepted.
std::string CupsdConf(int port) {
  return "Listen 127.0.0.1:" + std::to_string(port) +
         "\n"
         "LogLevel debug\n"
         "MaxLogSize 0\n"
         "Browsing No\n"
         "BrowseLocalProtocols none\n"
         "DefaultAuthType None\n"
         "WebInterface No\n"
         "ErrorPolicy abort-job\n"
         "<Location />\n"
         "  Order allow,deny\n"
         "  Allow from 127.0.0.1\n"
         "</Location>\n"
         "<Policy default>\n"
         "  <Limit All>\n"
         "    Order deny,allow\n"
         "  </Limit>\n"
         "</Policy>\n";
}

// The paths must agree with the folders MakeTree creates and with the log/error_log that Log
// reads. All lie under dir, so removing that folder clears them away.
std::string CupsFilesConf(const std::string& dir) {
  return "ServerRoot " + dir + "/conf\n" +                                                    //
         "RequestRoot " + dir + "/spool\n" +                                                  //
         "TempDir " + dir + "/spool/tmp\n" +                                                  //
         "CacheDir " + dir + "/cache\n" +                                                     //
         "StateDir " + dir + "/state\n" +                                                     //
         "ServerBin " + dir + "/serverbin\n" +                                                //
         "ServerKeychain " + dir + "/ssl\n" +                                                 //
         "AccessLog " + dir + "/log/access_log\n" + "ErrorLog " + dir + "/log/error_log\n" +  //
         "PageLog " + dir + "/log/page_log\n" +                                               //
         "Printcap " + dir + "/printcap\n" +                                                  //
         "FileDevice Yes\n";
}

// The folder tree, ServerBin's links and the configuration but for the port.
bool MakeTree(const std::string& dir, const std::vector<Cupsd::Filter>& extra, std::string* error) {
  // One error code serves all the steps below; each later loop stops as soon as it is set, so the
  // first failure is the one reported.
  std::error_code ec;
  for (const char* sub :
       {"conf", "spool/tmp", "cache", "state", "log", "home", "serverbin/filter"}) {
    fs::create_directories(dir + "/" + sub, ec);
    if (ec) {
      *error = dir + "/" + sub + ": " + ec.message();
      return false;
    }
  }
  const std::string system = KELVRA_CUPS_SERVERBIN;
  for (const char* folder : kSystemFolders) {
    fs::create_directory_symlink(system + "/" + folder, dir + "/serverbin/" + folder, ec);
    if (ec) {
      *error = "cannot link " + system + "/" + folder + ": " + ec.message();
      return false;
    }
  }
  // If the system's filter folder cannot be opened, the range is empty and ec is set; the loop
  // over the extra filters then stops at once and the check after it reports the error.
  for (const fs::directory_entry& entry : fs::directory_iterator(system + "/filter", ec)) {
    fs::create_symlink(entry.path(), dir + "/serverbin/filter/" + entry.path().filename().string(),
                       ec);
    if (ec) break;
  }
  for (const Cupsd::Filter& f : extra) {
    if (ec) break;
    const std::string link = dir + "/serverbin/filter/" + f.name;
    // An extra filter may bear the name of a system filter: the link is removed first, not its
    // target, since create_symlink fails on an existing name. Removing a missing name is no error.
    // Of two extras with the same name, the later one wins.
    fs::remove(link, ec);
    fs::create_symlink(f.path, link, ec);
  }
  if (ec) {
    *error = "cannot fill " + dir + "/serverbin/filter: " + ec.message();
    return false;
  }
  if (!WriteText(dir + "/conf/cups-files.conf", CupsFilesConf(dir)) ||
      !WriteText(dir + "/wait-job.test", kWaitTest)) {
    *error = "cannot write the configuration under " + dir;
    return false;
  }
  return true;
}

}  // namespace

Cupsd::~Cupsd() {
  Stop();
}

std::string Cupsd::server() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string Cupsd::PrinterUri(const std::string& queue) const {
  return "ipp://" + server() + "/printers/" + queue;
}

bool Cupsd::Start(const std::vector<Filter>& extraFilters, std::string* error) {
  // An earlier daemon and its folder go first, so a second Start begins with nothing left over.
  Stop();
  dir_ = MakeTempFolder("kelvra-cupsd");
  if (dir_.empty()) {
    *error = "cannot make a temporary folder for kelvra-cupsd";
    return false;
  }
  chmod(dir_.c_str(), 0755);
  // A port found free may be taken before cupsd binds it; then another one is tried.
  if (MakeTree(dir_, extraFilters, error)) {
    // Any failure of Launch leads to another try, not just a taken port, so a daemon that never
    // answers can cost three waits of 10 s. The message of the last attempt is the one left in
    // *error.
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreeLoopbackPort();
      if (port_ == 0) {
        *error = "no free loopback port";
        break;
      }
      if (!WriteText(File("conf/cupsd.conf"), CupsdConf(port_))) {
        *error = "cannot write " + File("conf/cupsd.conf");
        break;
      }
      if (Launch(error)) return true;
    }
  }
  // This deletes the folder with its logs, which is why Launch copies the log's tail into *error
  // beforehand.
  Stop();
  return false;
}

bool Cupsd::Launch(std::string* error) {
  const std::string out = File("log/cupsd.out");
  const std::string conf = File("conf/cupsd.conf"), files = File("conf/cups-files.conf");
  // Truncated first: the daemon's output of this start only.
  WriteText(out, "");
  // With -f cupsd stays in the foreground, so pid is the daemon itself. Without it, cupsd would
  // fork and the waitpid below would see the parent end and take that for a failed start.
  const pid_t pid = StartDaemon({KELVRA_CUPSD, "-f", "-c", conf, "-s", files}, nullptr, out);
  if (pid < 0) {
    *error = "cannot start cupsd: fork failed";
    return false;
  }
  pid_ = pid;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStartMs);
  while (Clock::now() < deadline) {
    if (Accepts(port_)) return true;
    int status = 0;
    // WNOHANG only looks: a daemon that died, say over a bad configuration, is noticed at once
    // instead of after the full wait. A match also reaps the process, so pid_ must be reset before
    // Stop could signal a number that the system may have reused. The status is the raw wait
    // value: exit code 1 shows as 256.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      *error = "cupsd ended at start (status " + std::to_string(status) + "): " + ReadText(out) +
               LogTail(10);
      return false;
    }
    // 10 ms between tries, so about 1000 tries at most within kStartMs.
    Pause(10'000'000);
  }
  *error = "cupsd did not accept connections on " + server() + " within " +
           std::to_string(kStartMs / 1000) + " s: " + LogTail(10);
  // SIGKILL cannot be caught or ignored, so the blocking waitpid after it returns and leaves no
  // zombie.
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return false;
}

void Cupsd::Stop() {
  // The daemon must end before its folder is removed, as it writes logs and spool files there.
  StopDaemon(pid_, kStopMs);
  pid_ = -1;
  if (!dir_.empty()) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    dir_.clear();
  }
  port_ = 0;
}

ProcessResult Cupsd::Client(std::vector<std::string> argv, int timeoutMs) const {
  ProcessOptions options;
  options.env = {"CUPS_SERVER=" + server(), "CUPS_SERVERROOT=" + File("conf"),
                 "HOME=" + File("home")};
  // Settings of the user who runs the tests would otherwise change the user name, the encryption
  // or the default queue of the clients.
  options.unset = {"CUPS_USER", "CUPS_ENCRYPTION", "PRINTER", "LPDEST"};
  options.timeoutMs = timeoutMs;
  // argv is a copy, so the caller's list keeps the short program name for its error message.
  if (!argv.empty()) argv[0] = FindProgram(argv[0]);
  return RunProcess(argv, options);
}

bool Cupsd::AddQueue(const std::string& queue, const std::string& ppd, const std::string& deviceUri,
                     std::string* error) const {
  // -E has to follow -p: there it enables the queue and makes it accept jobs, while ahead of it
  // lpadmin takes it as a request for encryption.
  const std::vector<std::string> argv = {"lpadmin", "-p", queue, "-E", "-v", deviceUri, "-P", ppd};
  const ProcessResult r = Client(argv);
  if (r.status == 0) return true;
  *error = Describe(argv, r);
  return false;
}

bool Cupsd::AddEverywhereQueue(const std::string& queue, const std::string& ippUri,
                               std::string* error) const {
  const std::vector<std::string> argv = {"lpadmin", "-p",   queue, "-E",
                                         "-v",      ippUri, "-m",  "everywhere"};
  const ProcessResult r = Client(argv, 60000);
  if (r.status != 0) {
    *error = Describe(argv, r);
    return false;
  }
  // The daemon makes the queue's PPD from the printer's attributes after lpadmin has returned,
  // and a job that comes before the queue has it is refused ("Unable to convert file"): wait
  // until the queue is the driverless one.
  const std::vector<std::string> show = {"lpoptions", "-p", queue};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    const ProcessResult o = Client(show);
    if (o.status == 0 && o.out.find("IPP Everywhere") != std::string::npos) return true;
    // The deadline is looked at only after a query, so the queue is checked at least once, and the
    // last query may run past the 30 s by its own time bound.
    if (std::chrono::steady_clock::now() > deadline) {
      *error = "the queue " + queue + " did not get its driverless PPD in time: " + o.out;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

int Cupsd::Submit(const std::string& queue, const std::string& file,
                  const std::vector<std::string>& options, std::string* error) const {
  std::vector<std::string> argv = {"lp", "-d", queue};
  for (const std::string& o : options) {
    argv.push_back("-o");
    argv.push_back(o);
  }
  argv.push_back(file);
  const ProcessResult r = Client(argv);
  // "request id is QUEUE-12 (1 file(s))"
  const std::string marker = "request id is " + queue + "-";
  const size_t at = r.out.find(marker);
  if (r.status != 0 || at == std::string::npos) {
    *error = Describe(argv, r);
    return 0;
  }
  return std::atoi(r.out.c_str() + at + marker.size());
}

Cupsd::JobOutcome Cupsd::WaitForJob(const std::string& queue, int jobId, int timeoutMs) const {
  JobOutcome outcome;
  const std::vector<std::string> argv = {"ipptool",
                                         "-c",
                                         "-T",
                                         "5",
                                         "-d",
                                         "job_id=" + std::to_string(jobId),
                                         PrinterUri(queue),
                                         File("wait-job.test")};
  const ProcessResult r = Client(argv, timeoutMs);
  // -c prints a line of attribute names, then one of values: "completed,job-completed-..."
  const size_t line = r.out.find('\n');
  if (r.status != 0 || line == std::string::npos) {
    outcome.error = Describe(argv, r) + r.out;
    return outcome;
  }
  std::string values = r.out.substr(line + 1);
  while (!values.empty() && (values.back() == '\n' || values.back() == '\r')) values.pop_back();
  // The first comma parts the two columns. "completed,job-completed-successfully" gives the state
  // "completed" and the rest as reasons; several reasons come as one quoted value with commas
  // inside, whose quotes are cut off below.
  const size_t comma = values.find(',');
  outcome.state = values.substr(0, comma);
  outcome.reasons = comma == std::string::npos ? "" : values.substr(comma + 1);
  if (outcome.reasons.size() >= 2 && outcome.reasons.front() == '"') {
    outcome.reasons = outcome.reasons.substr(1, outcome.reasons.size() - 2);
  }
  // Finished means only that the state was read and is above 5; an aborted or canceled job gets
  // here too, so callers must look at state.
  outcome.finished = true;
  return outcome;
}

std::string Cupsd::Log() const {
  return ReadText(File("log/error_log"));
}

std::string Cupsd::JobLog(int jobId) const {
  // The closing bracket matters: "[Job 1]" does not match the lines of "[Job 12]".
  const std::string tag = "[Job " + std::to_string(jobId) + "]";
  std::stringstream log(Log());
  std::string line, lines;
  while (std::getline(log, line)) {
    if (line.find(tag) != std::string::npos) lines += line + "\n";
  }
  return lines;
}

std::string Cupsd::LogTail(size_t count) const {
  const std::string log = Log();
  size_t at = log.size();
  // Steps back over count + 1 newlines, the first being the one that ends the log. For "a\nb\nc\n"
  // and a count of 1 it stops at the newline after b and returns "\nc\n"; the leading newline sets
  // the tail off from the message before it. A shorter log is returned whole.
  for (size_t n = 0; n <= count && at > 0; ++n) {
    at = log.rfind('\n', at - 1);
    if (at == std::string::npos) {
      at = 0;
      break;
    }
  }
  return log.substr(at);
}

}  // namespace kelvra::test
