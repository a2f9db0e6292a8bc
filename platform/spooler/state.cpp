// The spooler substitute's process-wide state and the lookups every operation starts with: where
// the store is, opening it on first use, and finding the handle a caller passes.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

#include "platform/kernel.h"
#include "platform/spooler/state-private.h"

namespace kelvra::spooler {

State& GetState() {
  static State* state = new State;  // lives as long as the process; never destroyed under a job
  return *state;
}

std::string ResolveStorePath(const State& state) {
  if (state.memoryFolder) return kMemoryStorePath;
  if (state.pathOverride) return *state.pathOverride;
  const char* env = std::getenv("KELVRA_STORE");
  if (env && env[0]) return env;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/kelvra/spooler.db";
  const char* home = std::getenv("HOME");
  std::string homeDir = home && home[0] ? home : "";
  if (homeDir.empty()) {
    if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) homeDir = pw->pw_dir;
  }
  if (homeDir.empty()) homeDir = ".";
  return homeDir + "/.local/share/kelvra/spooler.db";
}

namespace {

// The process that registered FoldAtExit: a child made by fork shares the parent's connection,
// which it must not use.
pid_t gFoldingProcess = 0;

// The state lives on after exit begins (other threads may still use it), so the store is not
// closed at exit; its log is folded in, so the store is left as one whole file. A thread that
// holds the lock is waited for only briefly.
void FoldAtExit() {
  if (getpid() != gFoldingProcess) return;
  State& state = GetState();
  std::unique_lock<std::mutex> lock(state.mutex, std::defer_lock);
  for (int i = 0; i < 20 && !lock.try_lock(); ++i) usleep(10'000);
  if (lock.owns_lock() && state.store) state.store->FoldLog();
}

}  // namespace

Store* EnsureStore(State& state) {
  if (!state.store) {
    std::string error;
    state.store = state.memoryFolder ? Store::OpenInMemory(*state.memoryFolder, error)
                                     : Store::Open(ResolveStorePath(state), error);
    state.storeError = error;
    if (state.store && gFoldingProcess == 0) {
      gFoldingProcess = getpid();
      std::atexit(FoldAtExit);
    }
  }
  if (!state.store) SetLastError(ERROR_BADDB);
  return state.store.get();
}

Handle* FindHandle(State& state, HANDLE h) {
  auto it = state.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == state.handles.end() || it->second.generation != state.generation || !state.store) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return &it->second;
}

bool PrinterOfHandle(State& state, const Handle& handle, PrinterRow& row) {
  DWORD rc = state.store->GetPrinter(handle.printerId, row);
  if (rc == ERROR_SUCCESS) return true;
  SetLastError(rc == ERROR_INVALID_PRINTER_NAME ? ERROR_INVALID_HANDLE : rc);
  return false;
}

DWORD CountJobs(const State& state, int64_t printerId) {
  DWORD n = 0;
  for (const auto& [value, handle] : state.handles) {
    if (handle.job && (printerId == 0 || handle.printerId == printerId)) ++n;
  }
  return n;
}

void RunReadHook(State& state, const char* call, LPCWSTR valueName) {
  KV_READ_HOOK hook;
  void* context;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    hook = state.readHook;
    context = state.readHookContext;
  }
  if (hook == nullptr) return;
  const DWORD error = GetLastError();
  hook(context, call, valueName);
  SetLastError(error);
}

std::u16string WideOrEmpty(LPCWSTR s) {
  if (!s) return u"";
  size_t n = 0;
  while (s[n]) ++n;
  return std::u16string(s, n);
}

}  // namespace kelvra::spooler
