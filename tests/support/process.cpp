/*
 * Runs child processes in two ways. RunProcess spawns a child, drains its two pipes with poll and
 * then reaps it, one deadline covering both phases. StartDaemon forks and returns without waiting;
 * the id it gives back goes to StopDaemon, which signals, waits and reaps. Either kind of child
 * leads a process group of its own, so killing the negative id reaches its descendants too.
 * Deadlines use the steady clock, which a change of the system time does not move.
 */
#include "process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

extern char** environ;

namespace kelvra::test {
namespace {

using Clock = std::chrono::steady_clock;

// An entry without '=' comes back whole, since find then gives npos; "A=b=c" gives "A".
std::string NameOf(const std::string& entry) {
  return entry.substr(0, entry.find('='));
}

// Inherited entries are dropped by name before those of options.env are appended, so PATH=/bin
// with env {"PATH=/x"} leaves the child only PATH=/x. A name in both unset and env is still set.
std::vector<std::string> ChildEnvironment(const ProcessOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string name = NameOf(*e);
    bool keep = true;
    for (const std::string& u : options.unset) keep = keep && name != u;
    for (const std::string& a : options.env) keep = keep && name != NameOf(a);
    if (keep) env.emplace_back(*e);
  }
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

// Cut to whole milliseconds, so 0.9 ms left counts as 0. A passed deadline must not come out
// negative, because poll would take that as no time limit.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Waits for the child until the deadline; false when it is still running then.
bool WaitUntil(pid_t pid, Clock::time_point deadline, int* status) {
  for (;;) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) return true;
    // Tested after waitpid, so a child that has already exited is reaped even when the deadline
    // has passed.
    if (RemainingMs(deadline) == 0) return false;
    const timespec pause{0, 2'000'000};  // the child closed its output; it is about to exit
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  ProcessResult result;
  if (argv.empty()) return result;
  std::vector<std::string> env = ChildEnvironment(options);
  // The spawn call wants writable char pointers. They point into args and env, so neither may
  // change until the child is started.
  std::vector<std::string> args = argv;
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2], err[2];
  // O_CLOEXEC keeps these ends out of children that other threads start meanwhile; a write end
  // held there would delay end of file here. The dup2 actions below give the child copies without
  // the flag.
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  if (pipe2(err, O_CLOEXEC) != 0) {
    close(out[0]);
    close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string in = options.stdinPath.empty() ? "/dev/null" : options.stdinPath;
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // A process group of its own, so a timeout ends the child's children as well.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 means the child's own id becomes the group's id, which kill(-pid) below relies on.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write ends, or the reads would never see end of file and the loop
  // would last until the deadline.
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(out[0]);
    close(err[0]);
    // posix_spawnp returns the error number itself, so errno is not consulted; status stays -1.
    result.err = argv[0] + ": cannot be started: " + std::strerror(spawned);
    return result;
  }

  // Both pipes are read as they fill, so a talkative child never blocks on a full pipe.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.timeoutMs);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0) {
    const int ready = poll(fds, 2, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;  // the time is up
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a closed write end may show as POLLHUP alone,
      // and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips a negative descriptor, so the array keeps its shape and index i still matches
        // its sink.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (pollfd& f : fds) {
    if (f.fd >= 0) close(f.fd);
  }
  int status = 0;
  // A child may close its output and run on, so the end of both streams does not prove that it
  // exited.
  if (!WaitUntil(pid, deadline, &status)) {
    kill(-pid, SIGKILL);
    waitpid(pid, &status, 0);
    result.timedOut = true;
  }
  // An exit with 3 gives 3; an end by SIGKILL (9) gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// The pointer arrays are built before fork, as the child of a threaded process should not allocate
// memory. A failed exec is not seen by the caller, who already has the id; the child then exits
// with 127.
pid_t StartDaemon(const std::vector<std::string>& argv, const std::vector<std::string>* env,
                  const std::string& outPath) {
  if (argv.empty()) return -1;
  std::vector<std::string> args = argv,
                           entries = env != nullptr ? *env : std::vector<std::string>{};
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid < 0 ? -1 : pid;
  // Should the test process die, the server goes with it.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // A parent that died before prctl took effect would send no signal; a changed parent id reveals
  // that case.
  if (getppid() != parent) _exit(127);
  setpgid(0, 0);
  const int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  const int null = open("/dev/null", O_RDONLY);
  if (fd < 0 || null < 0) _exit(127);
  dup2(null, 0);
  dup2(fd, 1);
  dup2(fd, 2);
  // Neither call searches PATH, so argv[0] has to be a path.
  if (env != nullptr) {
    execve(argp[0], argp.data(), envp.data());
  } else {
    execv(argp[0], argp.data());
  }
  _exit(127);
}

void StopDaemon(pid_t pid, int timeoutMs) {
  // kill would take 0 or -1 as a whole set of processes, and -1 is what a failed StartDaemon
  // returns.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  pid_t r = 0;
  while ((r = waitpid(pid, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
    const timespec pause{0, 5'000'000};
    nanosleep(&pause, nullptr);
  }
  // Only a child still running has r == 0. Once it is reaped its id may be reused, so it must not
  // be signalled again.
  if (r == 0) {
    kill(-pid, SIGKILL);
    // The child makes its group itself after the fork, so the group may not exist yet; this
    // reaches the child regardless.
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
}

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. Closing the
// socket frees the port for the server.
int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(s);
  return port;
}

std::string Describe(const std::vector<std::string>& argv, const ProcessResult& result) {
  std::string line;
  for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
  if (result.timedOut) return line + " did not finish in time; stderr: " + result.err;
  return line + " exited with " + std::to_string(result.status) + "; stderr: " + result.err;
}

}  // namespace kelvra::test
