// The spooler substitute's process-wide state: the open store, the printer handles handed out,
// their jobs, and the injected faults. One lock guards all of it; every exported operation takes
// it for its whole run, so the store is used by one thread at a time.
//
// Who uses what: state.cpp owns the state and the lookups below; spooler.cpp (printers, forms,
// printer data), jobs.cpp (jobs and ports) and control.cpp (the control interface) build on it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "store.h"

namespace kelvra::spooler {

// A job open on a handle. A file job writes to partPath and is renamed to finalPath at its end.
struct Job {
  DWORD id = 0;
  bool toStdout = false;
  std::string finalPath;
  std::string partPath;
  int fd = -1;
  bool failed = false;  // a write failed; the partial file is already gone
  DWORD pages = 0;
  bool inPage = false;
};

struct Handle {
  int64_t printerId = 0;
  bool admin = false;
  uint64_t generation = 0;  // the store it was opened on
  std::unique_ptr<Job> job;
};

// A printer-data fault rule: refuse `remaining` calls (negative: every call) for `valueName`
// (empty with `anyValue`: every value).
struct DataFault {
  bool anyValue = true;
  std::u16string valueName;
  long remaining = 0;
  DWORD error = 0;
};

struct State {
  std::mutex mutex;
  std::optional<std::string> pathOverride;
  std::unique_ptr<Store> store;
  std::string storeError;
  uint64_t generation = 1;
  std::map<uintptr_t, Handle> handles;
  uintptr_t nextHandle = 0x4B560010;  // never 0, never a small integer
  DWORD nextJob = 1;
  DataFault readFault;
  DataFault writeFault;
  DWORD formsState = 0;
};

State& GetState();

// The store's path as chosen now (override, environment, default).
std::string ResolveStorePath(const State& state);

// REQUIRES: state.mutex held. Opens the store when it is not open; null (and last error
// ERROR_BADDB) when it cannot be.
Store* EnsureStore(State& state);

// REQUIRES: state.mutex held. The handle's record, or null with last error
// ERROR_INVALID_HANDLE for a value we did not hand out, one closed, or one of an earlier store.
Handle* FindHandle(State& state, HANDLE h);

// REQUIRES: state.mutex held. The printer a handle stands for; a printer removed since the
// handle was opened makes the handle invalid (ERROR_INVALID_HANDLE). False with the last error set.
bool PrinterOfHandle(State& state, const Handle& handle, PrinterRow& row);

// REQUIRES: state.mutex held. Ends the job of `handle` without keeping its output: the partial
// file is removed.
void DropJob(State& state, Handle& handle);

// Counts the open jobs of one printer (all printers when printerId is 0).
DWORD CountJobs(const State& state, int64_t printerId);

// The text of a zero-ended wide string; empty for null.
std::u16string WideOrEmpty(LPCWSTR s);

// Back to a clean security context: the calling thread in the client's context, no tokens out,
// no failure pending.
void ResetSecurityContext();

}  // namespace kelvra::spooler
