// The spooler's administration and test control interface (platform/spooler_control.h): which
// store is used, the printers it holds, injected faults and counters.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler/state-private.h"
#include "platform/spooler_control.h"
#include "platform/utf.h"

namespace kelvra::spooler {
namespace {

void SetFault(DataFault& fault, const WCHAR* valueName, LONG count, DWORD error) {
  fault.anyValue = valueName == nullptr;
  fault.valueName = WideOrEmpty(valueName);
  fault.remaining = count;
  fault.error = error ? error : ERROR_ACCESS_DENIED;
}

// Copies text for the control interface: cut to fit, always terminated, full length returned.
size_t CopyOut(const std::string& text, char* buf, size_t size) {
  if (buf && size > 0) {
    size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = 0;
  }
  return text.size();
}

// Spaces of every width (the space separators of Unicode).
bool IsSpace(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// A printer name must be something a person can type and a file can be named after: well-formed
// UTF-8 of 1 to 220 bytes, not "..", not only spaces, and without control characters (C0, DEL,
// C1), '/', '\\' or ','.
bool ValidPrinterName(std::string_view name) {
  if (name.empty() || name.size() > 220 || name == ".." ||
      !kelvra::platform::IsWellFormedUtf8(name)) {
    return false;
  }
  bool onlySpaces = true;
  for (std::string_view rest = name; !rest.empty();) {
    const kelvra::platform::Sequence q = kelvra::platform::ReadSequence(rest);
    const char32_t c = q.value;
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '/' || c == '\\' || c == ',') return false;
    onlySpaces = onlySpaces && IsSpace(c);
    rest.remove_prefix(q.length);
  }
  return !onlySpaces;
}

// True when `port` names a file directly inside `folder`: the folder, one '/', then a last part
// that is neither "." nor ".." and holds no '/'.
bool InsideFolder(const std::string& port, const std::string& folder) {
  const std::string prefix = folder == "/" ? folder : folder + "/";
  if (port.size() <= prefix.size() || port.compare(0, prefix.size(), prefix) != 0) return false;
  const std::string_view last = std::string_view(port).substr(prefix.size());
  return last != "." && last != ".." && last.find('/') == std::string_view::npos;
}

// A printer name given to the control interface, in the store's wide form. False (and last
// error ERROR_INVALID_PRINTER_NAME) for a null or malformed one.
bool WideName(const char* name, std::u16string* wide) {
  if (name == nullptr || !kelvra::platform::ToUtf16(name, wide)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return false;
  }
  return true;
}

}  // namespace
}  // namespace kelvra::spooler

using namespace kelvra::spooler;
using kelvra::platform::ToUtf8;

// --- Control: the store ---------------------------------------------------------------------

namespace {

// Closes the current store: every handle and its job go. REQUIRES: state.mutex held
void CloseStore(State& state) {
  for (auto& [value, handle] : state.handles) DropJob(state, handle);
  state.handles.clear();
  state.store.reset();
  state.storeError.clear();
  ++state.generation;
}

}  // namespace

KV_API void KvSpoolerSetStorePath(const char* path) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  CloseStore(state);
  state.memoryFolder.reset();
  if (path) {
    state.pathOverride = std::string(path);
  } else {
    state.pathOverride.reset();
  }
}

KV_API void KvSpoolerUseMemoryStore(const char* folder) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  CloseStore(state);
  state.memoryFolder = std::string(folder ? folder : "");
}

KV_API BOOL KvSpoolerOpenStore(void) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return EnsureStore(state) ? TRUE : FALSE;
}

KV_API size_t KvSpoolerGetStorePath(char* buf, size_t size) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return CopyOut(state.store ? state.store->path() : ResolveStorePath(state), buf, size);
}

KV_API size_t KvSpoolerGetStoreError(char* buf, size_t size) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  std::string text = state.store ? state.store->message() : state.storeError;
  return CopyOut(text, buf, size);
}

// --- Control: printers ----------------------------------------------------------------------

KV_API BOOL KvSpoolerAddPrinter(const char* name, const char* driver, const char* port) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Store* store = EnsureStore(state);
  if (!store) return FALSE;
  std::string n = name ? name : "";
  if (!ValidPrinterName(n)) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  std::u16string wideName, wideDriver, widePort;
  kelvra::platform::ToUtf16(n, &wideName);
  if (!kelvra::platform::ToUtf16(driver && driver[0] ? driver : "Kelvra Plate Printer",
                                 &wideDriver)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (port && port[0]) {
    // A port the administrator names may be anywhere; it is only ever used as a path.
    if (!kelvra::platform::ToUtf16(port, &widePort)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  } else {
    // The port made from the name must stay in the store's folder, checked on the path as it
    // will be stored, not only on the name.
    const std::string folder = store->Folder();
    const std::string built = (folder == "/" ? folder : folder + "/") + n + ".prn";
    if (!kelvra::platform::ToUtf16(built, &widePort) || !InsideFolder(ToUtf8(widePort), folder)) {
      SetLastError(ERROR_INVALID_PRINTER_NAME);
      return FALSE;
    }
  }
  DWORD rc = store->AddPrinter(wideName, wideDriver, widePort);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  return TRUE;
}

KV_API BOOL KvSpoolerRemovePrinter(const char* name) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Store* store = EnsureStore(state);
  if (!store) return FALSE;
  std::u16string wide;
  if (!WideName(name, &wide)) return FALSE;
  PrinterRow row;
  DWORD rc = store->FindPrinter(wide, row);
  if (rc == ERROR_SUCCESS) rc = store->RemovePrinter(wide);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  // Handles on the removed printer end with it.
  for (auto it = state.handles.begin(); it != state.handles.end();) {
    if (it->second.printerId == row.id) {
      DropJob(state, it->second);
      it = state.handles.erase(it);
    } else {
      ++it;
    }
  }
  return TRUE;
}

KV_API BOOL KvSpoolerSetDefaultPrinter(const char* name) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Store* store = EnsureStore(state);
  if (!store) return FALSE;
  std::u16string wide;
  if (!WideName(name, &wide)) return FALSE;
  DWORD rc = store->SetDefaultPrinter(wide);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  return TRUE;
}

KV_API size_t KvSpoolerGetDefaultPrinter(char* buf, size_t size) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  PrinterRow row;
  Store* store = EnsureStore(state);
  DWORD rc = store ? store->DefaultPrinter(row) : ERROR_BADDB;
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return CopyOut("", buf, size);
  }
  return CopyOut(ToUtf8(row.name), buf, size);
}

KV_API BOOL KvSpoolerForEachPrinter(KV_PRINTER_VISITOR visit, void* context) {
  std::vector<PrinterRow> rows;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Store* store = EnsureStore(state);
    if (!store) return FALSE;
    DWORD rc = store->ListPrinters(rows);
    if (rc != ERROR_SUCCESS) {
      SetLastError(rc);
      return FALSE;
    }
  }
  // The visitor runs without the lock, so it may call the spooler itself.
  if (visit) {
    for (const PrinterRow& r : rows) {
      visit(context, ToUtf8(r.name).c_str(), ToUtf8(r.driver).c_str(), ToUtf8(r.port).c_str(),
            r.isDefault ? TRUE : FALSE);
    }
  }
  return TRUE;
}

KV_API BOOL KvSpoolerForEachPrinterData(const char* printer, KV_PRINTER_DATA_VISITOR visit,
                                        void* context) {
  std::vector<DataRow> rows;
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    Store* store = EnsureStore(state);
    if (!store) return FALSE;
    PrinterRow row;
    std::u16string wide;
    if (!WideName(printer, &wide)) return FALSE;
    DWORD rc = store->FindPrinter(wide, row);
    if (rc == ERROR_SUCCESS) rc = store->ListData(row.id, rows);
    if (rc != ERROR_SUCCESS) {
      SetLastError(rc);
      return FALSE;
    }
  }
  if (visit) {
    for (const DataRow& r : rows) {
      visit(context, r.name.c_str(), r.type, r.data.data(), static_cast<DWORD>(r.data.size()));
    }
  }
  return TRUE;
}

// --- Control: faults and counters -----------------------------------------------------------

KV_API void KvSpoolerFailPrinterDataRead(const WCHAR* valueName, LONG count, DWORD error) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  SetFault(state.readFault, valueName, count, error);
}

KV_API void KvSpoolerFailPrinterDataWrite(const WCHAR* valueName, LONG count, DWORD error) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  SetFault(state.writeFault, valueName, count, error);
}

KV_API void KvSpoolerSetFormsState(DWORD formsState) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.formsState = formsState;
}

KV_API void KvSpoolerSetReadHook(KV_READ_HOOK hook, void* context) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.readHook = hook;
  state.readHookContext = context;
}

KV_API void KvSpoolerFailStoreOperation(DWORD nth) {
  ArmStoreFault(nth);
}

KV_API DWORD KvSpoolerStoreOperations(void) {
  return StoreOperations();
}

KV_API void KvSpoolerResetFaults(void) {
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.readFault = DataFault{};
    state.writeFault = DataFault{};
    state.formsState = KV_FORMS_READABLE;
    state.readHook = nullptr;
    state.readHookContext = nullptr;
  }
  ResetStoreFaults();
  ResetSecurityContext();
  KvKernelResetFaults();
}

KV_API DWORD KvSpoolerOpenHandles(void) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return static_cast<DWORD>(state.handles.size());
}

KV_API DWORD KvSpoolerOpenJobs(void) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  return CountJobs(state, 0);
}
