// What the filter tells the user when a job fails (see filter_messages.h).
#include "cups/filter_messages.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/statvfs.h>

#include <new>
#include <string>

namespace kelvra::cups {

namespace {

// Whether the output's reader has gone: a pipe or socket whose other end is closed.
bool OutputClosed(int fd) {
  // The zero timeout makes poll return at once, and POLLERR and POLLHUP are reported without being
  // asked for in events.
  pollfd p{fd, POLLOUT, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

std::string TemporaryFolderName() {
  // An empty TMPDIR counts as unset.
  const char* base = std::getenv("TMPDIR");
  return base != nullptr && *base != 0 ? base : "/tmp";
}

bool LowOnSpace(const std::string& folder) {
  struct statvfs fs {};
  // A folder that cannot be queried counts as having room, so FailureMessage falls back to the
  // failure's own words.
  if (statvfs(folder.c_str(), &fs) != 0) return false;
  // Widened before multiplying; 1000 free blocks of 4096 bytes give 4096000, below the limit of
  // 4194304, while 1024 blocks just pass.
  const uint64_t free = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
  // Some file systems report zero total file entries, so zero free ones means full only when
  // f_files is positive.
  return free < kLowSpaceBytes || (fs.f_files > 0 && fs.f_favail == 0);
}

std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

std::string FailureMessage(const std::exception& failure, int outputFd) {
  // Tested first because the exception's type settles the cause, whatever state the output or
  // folder is in.
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
    return "the job needs more memory than the filter is allowed: print fewer or smaller pages, "
           "or allow the filter more memory";
  }
  if (OutputClosed(outputFd)) {
    return "the printer's output was closed before the job was sent whole (the printer or its "
           "connection went away): print the job again";
  }
  const std::string folder = TemporaryFolderName();
  if (LowOnSpace(folder)) {
    return "there is not enough free space in " + folder +
           " for the job's working files: free space there and print the job again";
  }
  return OneLine(failure.what());
}

}  // namespace kelvra::cups
