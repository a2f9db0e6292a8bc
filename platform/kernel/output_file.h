// OutputFile: the one way every part of Kelvra writes a file whole or not at all.
//
// Open checks the target and creates a new temporary file beside it, in the same folder, so the
// final rename stays on one file system. The temporary is made exclusively (O_CREAT | O_EXCL |
// O_NOFOLLOW) under a random name that carries the owner's process id,
//
//   .<target's name>.kelvra-<pid>-<12 hex digits>
//
// with mode 0600 while it is incomplete, so nothing planted in a shared folder is ever opened or
// followed. Commit flushes it to the disk, gives it the permissions an ordinary new file would
// have (0666 less the umask), checks the target once more and renames the temporary over it.
// Anything else (a failed write, Abort, destruction before Commit) removes the temporary; the
// target is untouched until Commit succeeds.
//
// The target must be missing or a regular file. A symbolic link (even a dangling one), a folder,
// a pipe, a device or a socket is refused naming the path ("x.prn: cannot be written: it is a
// symbolic link; name the file itself"): the rename would replace it, not write through it.
//
// Open also removes the temporaries that processes which no longer exist left in that folder
// (after a kill -9): only files of this pattern, owned by this user, whose process id is gone.
//
// Errors are one line naming the target, "PATH: cannot be written: REASON"; error() holds the
// last one and errnoValue() its errno (0 for a refused target), for callers that map errors to
// codes of their own. One OutputFile belongs to one thread; different objects may be used at once.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "platform/types.h"

namespace kelvra::kernel {

class KV_EXPORT OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();  // Abort, when not committed
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks `target` and creates its temporary. False with error() on a refused target or when
  // the folder takes no file. REQUIRES: not open.
  bool Open(const std::string& target);

  // Appends bytes. False with error() when the write fails; the temporary is then removed and
  // every later call fails. REQUIRES: open.
  bool Write(const void* data, size_t size);

  // Makes the temporary the target (see above). False with error() when any step fails; the
  // temporary is then gone and the target untouched. REQUIRES: open.
  bool Commit();

  // Removes the temporary. Safe to call at any time, also more than once.
  void Abort();

  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& target() const { return target_; }
  const std::string& temporaryPath() const { return temporary_; }
  const std::string& error() const { return error_; }
  int errnoValue() const { return errno_; }

 private:
  bool Fail(const std::string& why, int err);

  std::string target_;
  std::string temporary_;
  std::string error_;
  int errno_ = 0;
  int fd_ = -1;
};

// Refuses a target that is a symbolic link, a folder or anything but a regular file; a missing
// target is fine. False with *error in the form above; *err is the lstat errno when the target
// could not be looked at, else 0.
KV_EXPORT bool CheckOutputTarget(const std::string& target, std::string* error, int* err);

// Writes data to target whole or not at all through an OutputFile. False with *error.
KV_EXPORT bool WriteWholeFile(const std::string& target, const void* data, size_t size,
                              std::string* error);

// Removes, in `folder`, the temporaries of OutputFiles whose process no longer exists (see
// above). Open calls it; it is here for tests and for callers that clean up on start.
KV_EXPORT void RemoveStaleTemporaries(const std::string& folder);

// The process's file mode creation mask, read without changing it.
KV_EXPORT mode_t CurrentUmask();

}  // namespace kelvra::kernel
