// The printer application for the tests: a real `kelvra-app server` on a loopback port, in a
// temporary state folder of its own, never the machine's print system.
//
// Start makes a folder (mode 0755) with
//   state/     KELVRA_APP_STATE: PAPPL's state file, the spool folder, the spooler store, the
//              previews and the log (state/kelvra-app.log, debug level)
//   out.prn    the file: device of the printer "Plate_Printer", made at start through
//              KELVRA_APP_PRINTER_URI
//   app.out    the application's standard output and error
// and runs `kelvra-app server -o server-port=PORT -o log-level=debug` on a free loopback port,
// with the extra environment entries and options given (KELVRA_APP_ADMIN_PASSWORD=..., or
// KELVRA_APP_PRINTER_URI=... for another device than out.prn). Start
// returns once the printer answers Get-Printer-Attributes with printer-up-time above 0 over
// ipp://127.0.0.1:PORT (within kStartMs), or false with the end of the log.
//
// Stop (also run by the destructor, and by the kernel should the test process die) sends
// SIGTERM, waits a bounded time, then kills, and removes the folder. The server's control socket
// is state/kelvra-app.sock: `kelvra-app status` and the like reach it with KELVRA_APP_STATE set
// to stateDir().
//
// One AppServer per test or test suite; it belongs to the thread that started it.
#pragma once

#include <cups/ipp.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvra::test {

class AppServer {
 public:
  static constexpr int kStartMs = 20000;
  static constexpr int kStopMs = 10000;
  static constexpr const char* kPrinter = "Plate_Printer";

  AppServer() = default;
  ~AppServer();
  AppServer(const AppServer&) = delete;
  AppServer& operator=(const AppServer&) = delete;

  // env: "NAME=value" entries for the server; options: "-o" values ("name=value").
  bool Start(std::string* error, const std::vector<std::string>& env = {},
             const std::vector<std::string>& options = {});
  void Stop();
  // Stops the server and starts it again on the same folder (state, store, spool), on the same
  // port (another free one when it is taken), with the environment entries and options given.
  bool Restart(std::string* error, const std::vector<std::string>& env = {},
               const std::vector<std::string>& options = {});
  bool running() const { return pid_ > 0; }
  // Whether the server process still runs (false once it has ended, which it is then reaped).
  bool Alive();
  // Waits until the server process has ended (a kill sent to it), at most timeoutMs; false when
  // it still runs then. An ended process is reaped.
  bool WaitForEnd(int timeoutMs);
  pid_t pid() const { return pid_; }

  int port() const { return port_; }
  std::string hostPort() const;    // "127.0.0.1:PORT"
  std::string printerUri() const;  // ipp://127.0.0.1:PORT/ipp/print/Plate_Printer
  std::string webUrl(const std::string& path) const;  // http://127.0.0.1:PORT + path
  const std::string& dir() const { return dir_; }
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  std::string stateDir() const { return File("state"); }
  std::string outputPath() const { return File("out.prn"); }
  struct JobOutcome {
    int id = 0;             // 0: the job was not created (error says why)
    bool finished = false;  // job-state reached 7 (canceled) or more within the time allowed
    std::string state;      // "completed", "aborted", "canceled", ...
    std::string message;    // job-state-message
    std::vector<std::string> reasons;  // job-state-reasons
    std::string error;
  };
  // Print-Job of a file to the printer with the job attributes given as CUPS options
  // ("copies=2", "print-color-mode=color", "kelvra-mirror=true", encoded by cupsEncodeOptions2;
  // "job-name=N" goes as the operation attribute it is),
  // then Get-Job-Attributes every 50 ms until the job is done or timeoutMs has passed.
  JobOutcome Print(const std::string& file, const std::string& format,
                   const std::vector<std::string>& attributes, int timeoutMs = 30000) const;
  // The two halves of Print, for any printer of the server: Print-Job without waiting (id 0
  // and error when refused), and the wait for a job of the printer to be done.
  JobOutcome Submit(const std::string& printer, const std::string& file, const std::string& format,
                    const std::vector<std::string>& attributes) const;
  JobOutcome WaitForJob(const std::string& printer, int id, int timeoutMs = 30000) const;

  // A printer attribute's first integer (0 when there is none) and all its strings, through
  // Get-Printer-Attributes.
  int PrinterInteger(const std::string& name) const;
  std::vector<std::string> PrinterStrings(const std::string& name) const;
  // The size of the answer to Get-Printer-Attributes for "all" (0 when there is none).
  size_t PrinterAttributesSize() const;

  // The application's log (state/kelvra-app.log) and its last lines.
  std::string Log() const;
  std::string LogTail(size_t lines = 40) const;

 private:
  void Terminate();  // the process only
  bool Launch(const std::vector<std::string>& env, const std::vector<std::string>& options,
              std::string* error);
  // A connection to the server (5 s to connect), or null with outcome->error saying so.
  http_t* Connect(JobOutcome* outcome) const;
  // The printer's attribute of that name, copied, or null (the caller deletes it).
  ipp_t* PrinterAttribute(const std::string& name) const;

  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kelvra::test
