#include "cups/temporary_folder.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace kelvra::cups {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// The folder the handler removes: its descriptor and path, set before the handler is installed.
volatile sig_atomic_t gFolderFd = -1;
char gFolderPath[PATH_MAX];

// A record of getdents64: inode, offset, record length, type, then the name.
struct DirentRecord {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// Unlinks every entry of the folder (files only: nothing here makes folders in it), then the
// folder. Async-signal-safe.
void RemoveFolder(int fd) {
  alignas(8) char buffer[4096];
  for (int pass = 0; pass < 2; ++pass) {
    lseek(fd, 0, SEEK_SET);
    for (;;) {
      const long n = syscall(SYS_getdents64, fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* entry = reinterpret_cast<const DirentRecord*>(buffer + at);
        const char* name = buffer + at + offsetof(DirentRecord, name);
        if (!(name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))) {
          unlinkat(fd, name, 0);
        }
        at += entry->reclen;
      }
    }
  }
  rmdir(gFolderPath);
}

void OnSignal(int signal) {
  const int fd = gFolderFd;
  if (fd >= 0) {
    gFolderFd = -1;
    RemoveFolder(fd);
  }
  // As the signal would have ended the process without this handler.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);
}

// Blocks the handled signals while the folder is being given to or taken from the handler.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &before_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

}  // namespace

TemporaryFolder::TemporaryFolder(const std::string& prefix, Removal removal) {
  const char* base = std::getenv("TMPDIR");
  const std::string folder = base != nullptr && *base != 0 ? base : "/tmp";
  std::string pattern = folder + "/" + prefix + "-XXXXXX";
  // A signal between making the folder and handing it to the handler would leave it.
  std::optional<SignalsHeld> held;
  if (removal == kAlsoOnSignals) held.emplace();
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder in " + folder + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
  if (removal == kWhenDestroyed) return;
  if (path_.size() >= sizeof gFolderPath) {
    rmdir(path_.c_str());
    throw std::runtime_error("the temporary folder's name " + path_ + " is too long");
  }
  const int fd = open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int why = errno;
    rmdir(path_.c_str());
    throw std::runtime_error("the temporary folder " + path_ +
                             " cannot be opened: " + std::strerror(why));
  }
  std::memcpy(gFolderPath, path_.c_str(), path_.size() + 1);
  gFolderFd = fd;
  onSignals_ = true;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) sigaction(s, &action, nullptr);
}

TemporaryFolder::~TemporaryFolder() {
  // The folder is removed whole before a signal may end the process (a signal that comes
  // meanwhile does so once it is gone).
  std::optional<SignalsHeld> held;
  if (onSignals_) held.emplace();
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  if (onSignals_) {
    const int fd = gFolderFd;
    gFolderFd = -1;
    if (fd >= 0) close(fd);
  }
}

}  // namespace kelvra::cups
