// Whole-or-nothing output files: an exclusive temporary beside the target, renamed over it once
// complete. See output_file.h for the naming, the refusals and the clean-up of stale temporaries.
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

namespace kelvra::kernel {

namespace {

// Turns a series of writes into one visible step by filling a hidden sibling file and renaming it
// at the end. Open vets the target, sweeps out leftovers and creates the temporary; Write appends
// to it; Commit syncs, closes, vets again and renames. The descriptor and the temporary's path are
// the state they share: a set path means there is a file to unlink, and both are reset as soon as
// they are given up, so Abort can run after any step. The name built in Open and the parser used
// by the sweep must agree on the marker and the digit count.
constexpr std::string_view kMarker = ".kelvra-";
constexpr int kRandomDigits = 12;

struct SplitPath {
  std::string folder;  // "." when the target names no folder
  std::string name;
};

// "out/x.prn" gives "out" and "x.prn", "/x.prn" gives "/" and "x.prn", and a bare "x.prn" gives
// "." as its folder.
SplitPath Split(const std::string& target) {
  const size_t slash = target.rfind('/');
  if (slash == std::string::npos) return {".", target};
  return {slash == 0 ? "/" : target.substr(0, slash), target.substr(slash + 1)};
}

std::string RandomDigits() {
  unsigned char bytes[kRandomDigits / 2];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No random source: the exclusive create still keeps the file safe; the name is only
      // harder to guess with one.
      for (size_t i = got; i < sizeof bytes; ++i) {
        // Filling the remaining bytes keeps the name at its full length, so OwnerOfTemporary still
        // recognises it.
        bytes[i] = static_cast<unsigned char>(reinterpret_cast<uintptr_t>(&bytes) >> (i * 3));
      }
      break;
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    // Each byte gives two digits, high half first: 0xA7 becomes "a7". OwnerOfTemporary accepts
    // lower case only.
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

// Signal 0 delivers nothing and only tests for the process. EPERM means it exists under another
// user, so only ESRCH counts as gone.
bool ProcessExists(pid_t pid) {
  return kill(pid, 0) == 0 || errno != ESRCH;
}

// The process id in a temporary's name ".NAME.kelvra-PID-HEX", or 0 when the name is not one.
pid_t OwnerOfTemporary(std::string_view name) {
  // The 3 stands for the shortest variable parts: one character of the target's name, one digit of
  // the process id and the dash. The shortest match is thus 24 characters.
  if (name.size() < 1 + kMarker.size() + 3 + kRandomDigits || name[0] != '.') return 0;
  // Searches from the end because the target's own name may contain the marker too.
  const size_t marker = name.rfind(kMarker);
  if (marker == std::string_view::npos || marker == 0) return 0;
  std::string_view rest = name.substr(marker + kMarker.size());
  const size_t dash = rest.find('-');
  // For "4242-0123456789ab" the dash is at 4 and the size is 17, which leaves the 12 digits
  // required.
  if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != kRandomDigits) {
    return 0;
  }
  for (char c : rest.substr(dash + 1)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
  }
  long pid = 0;
  for (char c : rest.substr(0, dash)) {
    // The bound is tested before multiplying, so the result is at most 1000000009 and fits a
    // 32-bit pid_t.
    if (c < '0' || c > '9' || pid > 100000000) return 0;
    pid = pid * 10 + (c - '0');
  }
  return static_cast<pid_t>(pid);
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped. *err is set
// only on failure.
bool WriteAll(int fd, const void* data, size_t size, int* err) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

mode_t CurrentUmask() {
  // /proc tells the mask without the set-and-restore that would race with other threads.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) {
      // The mask is printed in octal, so "Umask:" followed by 0022 yields 022; strtoul skips the
      // blank in between.
      return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8) & 0777);
    }
  }
  // Reached when /proc gives no such line. umask reports the old mask only while setting a new
  // one, hence the second call to put it back.
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

bool CheckOutputTarget(const std::string& target, std::string* error, int* err) {
  *err = 0;
  const std::string prefix = target + ": cannot be written: ";
  if (target.empty() || target.back() == '/') {
    *error = prefix + "it names no file";
    return false;
  }
  struct stat st {};
  // lstat looks at the link itself; stat would follow it, and a dangling link would pass as a
  // missing file.
  if (::lstat(target.c_str(), &st) != 0) {
    // A missing folder gives ENOENT as well; it passes here and fails when Open creates the
    // temporary.
    if (errno == ENOENT) return true;
    *err = errno;
    *error = prefix + std::strerror(errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    *error = prefix + "it is a symbolic link; name the file itself";
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    *error = prefix + "it is a folder";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = prefix + "it is not a regular file";
    return false;
  }
  return true;
}

void RemoveStaleTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  const int dirFd = ::dirfd(dir);
  const uid_t me = ::geteuid();
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t owner = OwnerOfTemporary(entry->d_name);
    // Our own id is skipped because another OutputFile in this process may still be writing its
    // temporary.
    if (owner <= 0 || owner == ::getpid() || ProcessExists(owner)) continue;
    struct stat st {};
    if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
    ::unlinkat(dirFd, entry->d_name, 0);
  }
  ::closedir(dir);
}

OutputFile::~OutputFile() {
  Abort();
}

// The error number comes in as an argument because the close and unlink in Abort may change errno.
bool OutputFile::Fail(const std::string& why, int err) {
  Abort();
  errno_ = err;
  error_ = target_ + ": cannot be written: " + why;
  return false;
}

bool OutputFile::Open(const std::string& target) {
  target_ = target;
  error_.clear();
  errno_ = 0;
  if (!CheckOutputTarget(target, &error_, &errno_)) return false;
  const SplitPath parts = Split(target);
  RemoveStaleTemporaries(parts.folder);
  // For process 4242, "x.prn" gives ".x.prn.kelvra-4242-" and "out/x.prn" gives
  // "out/.x.prn.kelvra-4242-".
  const std::string stem = (parts.folder == "." && target.find('/') == std::string::npos
                                ? std::string()
                                : parts.folder + (parts.folder == "/" ? "" : "/")) +
                           "." + parts.name + std::string(kMarker) + std::to_string(::getpid()) +
                           "-";
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = stem + RandomDigits();
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      fd_ = fd;
      temporary_ = std::move(candidate);
      return true;
    }
    // Only a name clash is worth another try; a different name would not cure other errors.
    if (errno != EEXIST) return Fail(std::strerror(errno), errno);
  }
  return Fail("no free temporary name beside it", EEXIST);
}

bool OutputFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return Fail("it is not open", EBADF);
  int err = 0;
  if (!WriteAll(fd_, data, size, &err)) return Fail(std::strerror(err), err);
  return true;
}

bool OutputFile::Commit() {
  if (fd_ < 0) return Fail("it is not open", EBADF);
  // The bytes reach the disk before the file takes its final name.
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    return Fail(std::strerror(errno), errno);
  }
  // With a umask of 022 the file ends up as 0644.
  if (::fchmod(fd_, 0666 & ~CurrentUmask()) != 0) return Fail(std::strerror(errno), errno);
  const int fd = fd_;
  // Cleared before close so that Abort, reached through Fail, cannot close the number again after
  // another thread has been given it.
  fd_ = -1;
  if (::close(fd) != 0) {
    fd_ = -1;
    return Fail(std::strerror(errno), errno);
  }
  // Something may have been put under the target's name since Open; the rename would replace it.
  std::string refusal;
  int err = 0;
  if (!CheckOutputTarget(target_, &refusal, &err)) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
    error_ = refusal;
    errno_ = err;
    return false;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    // Saved first, since unlink may overwrite errno.
    const int renameErr = errno;
    ::unlink(temporary_.c_str());
    temporary_.clear();
    errno_ = renameErr;
    error_ = target_ + ": cannot be written: " + std::strerror(renameErr);
    return false;
  }
  // The path no longer belongs to us, so the destructor must find nothing to unlink.
  temporary_.clear();
  return true;
}

void OutputFile::Abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

bool WriteWholeFile(const std::string& target, const void* data, size_t size, std::string* error) {
  OutputFile file;
  // Stops at the first failing step; the message is copied out before the destructor runs.
  if (!file.Open(target) || !file.Write(data, size) || !file.Commit()) {
    *error = file.error();
    return false;
  }
  return true;
}

}  // namespace kelvra::kernel
