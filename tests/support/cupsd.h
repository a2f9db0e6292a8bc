// A private CUPS scheduler for the tests: a real cupsd on a loopback port, in a temporary folder
// of its own, never the machine's print system.
//
// Start makes a folder (mode 0755, so CUPS's unprivileged user can reach what lies inside) with
//   conf/     ServerRoot: cupsd.conf, cups-files.conf (the daemon adds ppd/ and the rest)
//   spool/    RequestRoot, with tmp/ the TempDir (the TMPDIR of every filter)
//   cache/ state/ log/      CacheDir, StateDir, and the error, access and page logs
//   serverbin/              ServerBin: filter/ holds symbolic links to each of the system's
//                           filters plus the extra filters given; backend/, cgi-bin/, daemon/,
//                           driver/, monitor/ and notifier/ link to the system's folders
//   home/     HOME of the clients, so no user's ~/.cups settings reach them
// and runs `cupsd -f -c conf/cupsd.conf -s conf/cups-files.conf` with `Listen 127.0.0.1:PORT` on a
// free port, `FileDevice Yes` (queues may print to file: URIs), the default unprivileged User, no
// authentication for anything (only 127.0.0.1 may connect), debug logging, and the error policy
// abort-job (a failed job does not stop its queue). Start returns once the port accepts
// connections, within a few seconds.
//
// Clients (lpadmin, lp, lpstat, lpinfo, ipptool) run through Client(), which sets CUPS_SERVER to
// 127.0.0.1:PORT, CUPS_SERVERROOT to conf/ and HOME to home/, and bounds each run. Stop (also run
// by the destructor, so the daemon ends however a test ends, and by the kernel should the test
// process die) sends SIGTERM, waits a bounded time, then kills, and removes the folder.
//
// As root, cupsd runs filters as its unprivileged user (lp): an extra filter must be owned by
// root, not writable by group or others, and executable by that user along its whole path, and
// what it reads (the modules beside it, TMPDIR) must be readable by that user.
//
// One Cupsd per test or per test suite; it belongs to the thread that started it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "process.h"

namespace kelvra::test {

class Cupsd {
 public:
  struct Filter {
    std::string name;  // the file name under serverbin/filter
    std::string path;  // what it links to
  };

  struct JobOutcome {
    bool finished = false;  // job-state reached 6 or more within the time allowed
    std::string state;    // "completed", "aborted", "canceled", "stopped", ... as ipptool names it
    std::string reasons;  // job-state-reasons
    std::string error;    // why the state could not be read, when it could not
  };

  Cupsd() = default;
  ~Cupsd();
  Cupsd(const Cupsd&) = delete;
  Cupsd& operator=(const Cupsd&) = delete;

  // False with *error naming what failed (with the end of the daemon's log).
  bool Start(const std::vector<Filter>& extraFilters, std::string* error);
  void Stop();
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  std::string server() const;  // "127.0.0.1:PORT", the value of CUPS_SERVER
  const std::string& dir() const { return dir_; }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  // ipp://127.0.0.1:PORT/printers/QUEUE
  std::string PrinterUri(const std::string& queue) const;
  static std::string FileDeviceUri(const std::string& path) { return "file://" + path; }

  // Runs a CUPS client against this daemon.
  ProcessResult Client(std::vector<std::string> argv, int timeoutMs = 30000) const;

  // Adds an enabled queue that accepts jobs: with a PPD file (lpadmin -P), or driverless
  // (lpadmin -m everywhere, the device an IPP printer; it returns once the daemon has made the
  // queue's PPD from the printer, within 30 s). False with *error.
  bool AddQueue(const std::string& queue, const std::string& ppd, const std::string& deviceUri,
                std::string* error) const;
  bool AddEverywhereQueue(const std::string& queue, const std::string& ippUri,
                          std::string* error) const;

  // lp -d QUEUE -o each option FILE ("copies=3", "PageSize=..."). The job id, or 0 with *error.
  int Submit(const std::string& queue, const std::string& file,
             const std::vector<std::string>& options, std::string* error) const;

  // Polls the job with ipptool (Get-Job-Attributes every 0.1 s) until its state is 6 or more.
  JobOutcome WaitForJob(const std::string& queue, int jobId, int timeoutMs = 30000) const;

  // The error log's lines about one job ("[Job N]"), the whole error log, or its last lines.
  std::string JobLog(int jobId) const;
  std::string Log() const;
  std::string LogTail(size_t lines = 40) const;

 private:
  bool Launch(std::string* error);

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kelvra::test
