// Jobs and ports. A job is written whole or not at all: a file job goes through an OutputFile, an
// exclusive temporary with a random name beside the target that a successful EndDocPrinter renames
// over it; every other end removes it. Jobs to the printer's port take the port's lock first, so
// jobs of every process to one port follow one another, each whole. Standard output gets the bytes
// as they come. A port or output file name is only ever used as a path.
//
// The port's lock is an flock on ".<port's name>.kelvra-lock" beside the port, held from
// StartDocPrinterW to the job's end. The holder removes the lock file when it is done, so none is
// left behind; a job that was waiting may therefore have locked a file that is no longer under
// that name, and it holds the lock only once the file it locked is the one the name shows (else
// it tries again). Waiting happens without the state's mutex, so other handles go on meanwhile.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler/state-private.h"
#include "platform/spooler_control.h"
#include "platform/utf.h"

namespace kelvra::spooler {

namespace {

// The lock file of a port: ".<name>.kelvra-lock" in the port's folder.
std::string LockPath(const std::string& port) {
  const size_t slash = port.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : port.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? port : port.substr(slash + 1);
  return folder + "." + name + ".kelvra-lock";
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

void DropJob(State& state, Handle& handle) {
  (void)state;
  if (!handle.job) return;
  Job& job = *handle.job;
  if (job.file) job.file->Abort();
  if (job.portLock >= 0) {
    // Removed while still held, so no one takes the lock of a file that is about to go.
    struct stat now {};
    if (lstat(job.lockPath.c_str(), &now) == 0 && now.st_dev == job.lockDevice &&
        now.st_ino == job.lockInode) {
      unlink(job.lockPath.c_str());
    }
    close(job.portLock);
  }
  handle.job.reset();
}

namespace {

DWORD ErrnoToError(int err) {
  switch (err) {
    case 0:  // a target OutputFile refuses: a link, a folder, a pipe, a device
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;  // the port's folder is missing
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WRITE_FAULT;
  }
}

Job* FindJob(Handle* handle) {
  if (!handle) return nullptr;
  if (!handle->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return nullptr;
  }
  return handle->job.get();
}

// Opens (making it when missing) the lock file `path`: never through a link, and only a regular
// file; readable by all, since flock needs no more and other users print to the port too. -1
// with errno set on failure.
int OpenLockFile(const std::string& path, struct stat* st) {
  const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return -1;
  const int err = fstat(fd, st) != 0 ? errno : S_ISREG(st->st_mode) ? 0 : EACCES;
  if (err != 0) {
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
}

// Locks `fd` exclusively, waiting as long as another job holds it.
bool WaitForLock(int fd) {
  while (flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// A job of this thread already holds the port's lock: waiting would never end.
bool HeldByThisThread(const State& state, const struct stat& lock) {
  for (const auto& [value, handle] : state.handles) {
    const Job* job = handle.job.get();
    if (job && job->portLock >= 0 && job->lockDevice == lock.st_dev &&
        job->lockInode == lock.st_ino && job->owner == std::this_thread::get_id()) {
      return true;
    }
  }
  return false;
}

// Takes the lock of `port` for `job`, waiting while another job holds it. REQUIRES: the state's
// mutex is not held. ERROR_SUCCESS, or the error that stops the job.
DWORD TakePortLock(State& state, const std::string& port, Job& job) {
  job.lockPath = LockPath(port);
  for (;;) {
    struct stat locked {};
    const int fd = OpenLockFile(job.lockPath, &locked);
    if (fd < 0) return ErrnoToError(errno);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      bool mine;
      {
        std::lock_guard<std::mutex> lock(state.mutex);
        mine = HeldByThisThread(state, locked);
      }
      if (mine || !WaitForLock(fd)) {
        const DWORD error = mine ? ERROR_ALREADY_EXISTS : ErrnoToError(errno);
        close(fd);
        return error;
      }
    }
    struct stat now {};
    if (lstat(job.lockPath.c_str(), &now) == 0 && SameFile(now, locked)) {
      job.portLock = fd;
      job.lockDevice = locked.st_dev;
      job.lockInode = locked.st_ino;
      return ERROR_SUCCESS;
    }
    close(fd);  // the holder before us removed it; lock the file now under that name
  }
}

}  // namespace
}  // namespace kelvra::spooler

using namespace kelvra::spooler;

KV_API DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  State& state = GetState();
  std::string target;
  bool toPort = false;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    Handle* handle = FindHandle(state, hPrinter);
    if (!handle) return 0;
    if (Level != 1) {
      SetLastError(ERROR_INVALID_LEVEL);
      return 0;
    }
    if (!pDocInfo || handle->job || handle->starting) {
      SetLastError(ERROR_INVALID_PARAMETER);  // no document, or one is already open here
      return 0;
    }
    const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
    if (doc->pOutputFile && doc->pOutputFile[0]) {
      target = kelvra::platform::ToUtf8(doc->pOutputFile);
    } else {
      PrinterRow row;
      if (!PrinterOfHandle(state, *handle, row)) return 0;
      target = kelvra::platform::ToUtf8(row.port);
      toPort = true;
    }
    if (target.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (target == "-" || target == "stdout") {
      auto job = std::make_unique<Job>();
      job->toStdout = true;
      job->owner = std::this_thread::get_id();
      job->id = state.nextJob++;
      handle->job = std::move(job);
      return handle->job->id;
    }
    handle->starting = true;
  }

  // Outside the lock: wait for the port, then make the job's temporary.
  auto job = std::make_unique<Job>();
  job->owner = std::this_thread::get_id();
  DWORD error = ERROR_SUCCESS;
  if (toPort) error = TakePortLock(state, target, *job);
  if (error == ERROR_SUCCESS) {
    job->file = std::make_unique<kelvra::kernel::OutputFile>();
    if (!job->file->Open(target)) error = ErrnoToError(job->file->errnoValue());
  }

  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);  // closed meanwhile: the job ends here
  if (handle) handle->starting = false;
  if (!handle || error != ERROR_SUCCESS) {
    Handle gone;
    gone.job = std::move(job);
    DropJob(state, gone);
    if (handle) SetLastError(error);
    return 0;
  }
  job->id = state.nextJob++;
  handle->job = std::move(job);
  return handle->job->id;
}

KV_API BOOL StartPagePrinter(HANDLE hPrinter) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Job* job = FindJob(FindHandle(state, hPrinter));
  if (!job) return FALSE;
  job->inPage = true;
  return TRUE;
}

KV_API BOOL EndPagePrinter(HANDLE hPrinter) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Job* job = FindJob(FindHandle(state, hPrinter));
  if (!job) return FALSE;
  if (job->inPage) ++job->pages;
  job->inPage = false;
  return TRUE;
}

KV_API BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten) {
  if (pcWritten) *pcWritten = 0;
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Job* job = FindJob(FindHandle(state, hPrinter));
  if (!job) return FALSE;
  if (!pcWritten || (cbBuf > 0 && !pBuf)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (job->failed) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  if (cbBuf == 0) return TRUE;
  if (job->toStdout) {
    if (std::fwrite(pBuf, 1, cbBuf, stdout) != cbBuf || std::fflush(stdout) != 0) {
      job->failed = true;
      SetLastError(ERROR_WRITE_FAULT);
      return FALSE;
    }
  } else if (!job->file->Write(pBuf, cbBuf)) {
    // The temporary is gone already; the job fails from here on.
    job->failed = true;
    SetLastError(ErrnoToError(job->file->errnoValue()));
    return FALSE;
  }
  *pcWritten = cbBuf;
  return TRUE;
}

KV_API BOOL EndDocPrinter(HANDLE hPrinter) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  Job* job = FindJob(handle);
  if (!job) return FALSE;
  bool ok = !job->failed;
  DWORD error = ERROR_WRITE_FAULT;
  if (ok && !job->toStdout && !job->file->Commit()) {
    error = ErrnoToError(job->file->errnoValue());
    ok = false;
  }
  DropJob(state, *handle);  // the temporary is renamed or gone; the port is free again
  if (!ok) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

KV_API BOOL AbortPrinter(HANDLE hPrinter) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!FindJob(handle)) return FALSE;
  DropJob(state, *handle);
  return TRUE;
}
