// Runs a program as a child process for the tests, with a bound on how long it may take.
//
// The child gets this process's environment less the variables named in `unset`, plus the
// entries of `env` ("NAME=value", replacing a variable of the same name). Its standard input is
// the file `stdinPath` (or /dev/null); its standard output and standard error are read back whole
// through pipes. A child that is still running when `timeoutMs` has passed is killed (with its
// process group) and reported as timed out. argv[0] is looked up on PATH when it holds no '/'.
//
// Any thread may call RunProcess; it keeps no state between calls.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kelvra::test {

struct ProcessResult {
  int status = -1;  // the exit status; 128 + the signal when one ended it; -1 when it did not start
  bool timedOut = false;
  std::string out, err;
};

struct ProcessOptions {
  std::vector<std::string> env;    // "NAME=value" entries set for the child
  std::vector<std::string> unset;  // names of variables the child does not get
  std::string stdinPath;           // empty: /dev/null
  int timeoutMs = 60000;
};

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A server for a test: started in a process group of its own with standard input from
// /dev/null and standard output and error appended to outPath, and ended by the kernel should
// the test process die first. env: the whole environment ("NAME=value"), or null to inherit
// this one's. The child's process id, or -1 when it could not be started.
pid_t StartDaemon(const std::vector<std::string>& argv, const std::vector<std::string>* env,
                  const std::string& outPath);
// SIGTERM, a wait of at most timeoutMs, then SIGKILL to its process group; reaps it.
void StopDaemon(pid_t pid, int timeoutMs);

// A loopback TCP port nobody listens on at this moment (0 when none is found); a server started
// on it may still find it taken and must try another.
int FreeLoopbackPort();

// "lpadmin -p Q ... exited with 1: <stderr>" for failure messages.
std::string Describe(const std::vector<std::string>& argv, const ProcessResult& result);

}  // namespace kelvra::test
