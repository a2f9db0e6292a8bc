// Jobs and ports. A job is written whole or not at all: a file job goes to PATH.part, which a
// successful EndDocPrinter renames to PATH; every other end removes it. Standard output gets the
// bytes as they come. A port or output file name is only ever used as a path.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "platform/utf.h"
#include "state.h"

#ifndef ERROR_SPL_NO_STARTDOC
#define ERROR_SPL_NO_STARTDOC 3003L
#endif

namespace kelvra::spooler {

void DropJob(State& state, Handle& handle) {
  (void)state;
  if (!handle.job) return;
  Job& job = *handle.job;
  if (job.fd >= 0) {
    close(job.fd);
    job.fd = -1;
  }
  if (!job.toStdout && !job.failed) unlink(job.partPath.c_str());
  handle.job.reset();
}

namespace {

DWORD ErrnoToError(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_FILE_NOT_FOUND;  // the port's folder is missing
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_WRITE_FAULT;
  }
}

// A write failed: the partial file is removed at once, and the job fails from here on.
void FailJob(Job& job) {
  if (job.fd >= 0 && !job.toStdout) {
    close(job.fd);
    job.fd = -1;
    unlink(job.partPath.c_str());
  }
  job.failed = true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size, int& err) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    data += n;
    size -= size_t(n);
  }
  return true;
}

Job* FindJob(Handle* handle) {
  if (!handle) return nullptr;
  if (!handle->job) {
    SetLastError(ERROR_SPL_NO_STARTDOC);
    return nullptr;
  }
  return handle->job.get();
}

}  // namespace
}  // namespace kelvra::spooler

using namespace kelvra::spooler;

KV_API DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return 0;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return 0;
  }
  if (!pDocInfo || handle->job) {
    SetLastError(ERROR_INVALID_PARAMETER);  // no document, or one is already open here
    return 0;
  }
  const auto* doc = reinterpret_cast<const DOC_INFO_1W*>(pDocInfo);
  std::string target;
  if (doc->pOutputFile && doc->pOutputFile[0]) {
    target = kelvra::platform::ToUtf8(doc->pOutputFile);
  } else {
    PrinterRow row;
    if (!PrinterOfHandle(state, *handle, row)) return 0;
    target = kelvra::platform::ToUtf8(row.port);
  }
  if (target.empty()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }

  auto job = std::make_unique<Job>();
  job->toStdout = target == "-" || target == "stdout";
  if (job->toStdout) {
    job->fd = -1;
  } else {
    job->finalPath = target;
    job->partPath = target + ".part";
    // Two jobs of this process must not share one partial file.
    for (const auto& [value, other] : state.handles) {
      if (other.job && !other.job->toStdout && other.job->partPath == job->partPath) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return 0;
      }
    }
    job->fd = open(job->partPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (job->fd < 0) {
      SetLastError(ErrnoToError(errno));
      return 0;
    }
  }
  job->id = state.nextJob++;
  DWORD id = job->id;
  handle->job = std::move(job);
  return id;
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
  int err = 0;
  bool ok;
  if (job->toStdout) {
    ok = std::fwrite(pBuf, 1, cbBuf, stdout) == cbBuf && std::fflush(stdout) == 0;
    err = ok ? 0 : EIO;
  } else {
    ok = WriteAll(job->fd, static_cast<const uint8_t*>(pBuf), cbBuf, err);
  }
  if (!ok) {
    FailJob(*job);
    SetLastError(ErrnoToError(err));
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
  if (ok && !job->toStdout) {
    // The bytes reach the disk before the file takes its final name.
    if (fsync(job->fd) != 0) {
      error = ErrnoToError(errno);
      ok = false;
    }
    if (close(job->fd) != 0 && ok) {
      error = ErrnoToError(errno);
      ok = false;
    }
    job->fd = -1;
    if (ok && rename(job->partPath.c_str(), job->finalPath.c_str()) != 0) {
      error = ErrnoToError(errno);
      ok = false;
    }
    if (!ok) unlink(job->partPath.c_str());
  }
  handle->job.reset();  // its partial file is renamed or gone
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
