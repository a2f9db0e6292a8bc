// The spooler substitute's process-wide state: the open store, the printer handles handed out,
// their jobs, and the injected faults. One lock guards all of it; every exported operation takes
// it for its whole run, so the store is used by one thread at a time.
//
// Who uses what: state.cpp owns the state and the lookups below; spooler.cpp (printers, forms,
// printer data), jobs.cpp (jobs and ports) and control.cpp (the control interface) build on it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/kernel/output_file.h"
#include "platform/spooler/store-private.h"
#include "platform/spooler_control.h"

namespace kelvra::spooler {

// A job open on a handle. A file job writes through an OutputFile (an exclusive temporary beside
// the target, renamed over it at the job's end); a job to the printer's port also holds the
// port's lock (portLock, an flock on a lock file beside the port) from start to end.
struct Job {
  DWORD id = 0;
  bool toStdout = false;
  std::unique_ptr<kelvra::kernel::OutputFile> file;
  int portLock = -1;
  std::string lockPath;
  dev_t lockDevice = 0;  // the lock file's identity, to tell one port from another
  ino_t lockInode = 0;
  std::thread::id owner;  // the thread that started the job
  bool failed = false;    // a write failed; the temporary is already gone
  DWORD pages = 0;
  bool inPage = false;
};

struct Handle {
  int64_t printerId = 0;
  bool admin = false;
  uint64_t generation = 0;  // the store it was opened on
  bool starting = false;    // StartDocPrinterW is waiting for the port, without the lock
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
  std::optional<std::string> memoryFolder;  // KvSpoolerUseMemoryStore: a store in memory
  std::unique_ptr<Store> store;
  std::string storeError;
  uint64_t generation = 1;
  std::map<uintptr_t, Handle> handles;
  uintptr_t nextHandle = 0x4B560010;  // never 0, never a small integer
  DWORD nextJob = 1;
  DataFault readFault;
  DataFault writeFault;
  DWORD formsState = 0;
  KV_READ_HOOK readHook = nullptr;  // see KvSpoolerSetReadHook
  void* readHookContext = nullptr;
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

// REQUIRES: state.mutex held. Ends the job of `handle` without keeping its output: the temporary
// is removed and the port's lock given back.
void DropJob(State& state, Handle& handle);

// Counts the open jobs of one printer (all printers when printerId is 0).
DWORD CountJobs(const State& state, int64_t printerId);

// REQUIRES: state.mutex not held. Runs the read hook, if one is set, keeping the last error.
void RunReadHook(State& state, const char* call, LPCWSTR valueName);

// The text of a zero-ended wide string; empty for null.
std::u16string WideOrEmpty(LPCWSTR s);

// Back to a clean security context: the calling thread in the client's context, no tokens out,
// no failure pending.
void ResetSecurityContext();

}  // namespace kelvra::spooler
