// Printers, printer handles, printer data and the forms database over the store.
#include "platform/spooler.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kernel.h"
#include "platform/spooler_control.h"
#include "platform/utf.h"
#include "state.h"

namespace kelvra::spooler {

State& GetState() {
  static State* state = new State;  // lives as long as the process; never destroyed under a job
  return *state;
}

std::string ResolveStorePath(const State& state) {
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

Store* EnsureStore(State& state) {
  if (!state.store) {
    std::string error;
    state.store = Store::Open(ResolveStorePath(state), error);
    state.storeError = error;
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

namespace {

// Lays out a record followed by the data its pointers refer to, all in the caller's one buffer:
// the fixed part at offset 0, then each piece at the next offset aligned for it.
class Packer {
 public:
  explicit Packer(size_t fixed) : end_(fixed) {}
  size_t Bytes(const void* data, size_t size, size_t align) {
    size_t offset = (end_ + align - 1) / align * align;
    pieces_.push_back({offset, std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                                    static_cast<const uint8_t*>(data) + size)});
    end_ = offset + size;
    return offset;
  }
  size_t String(const std::u16string& s) {
    std::u16string z = s;
    z.push_back(0);
    return Bytes(z.data(), z.size() * sizeof(char16_t), alignof(char16_t));
  }
  size_t size() const { return end_; }
  // The two-call protocol of the Get and Enum operations: the caller learns the size it needs in
  // *pcbNeeded and gets the record only when its buffer holds that many bytes; else false, with
  // ERROR_INSUFFICIENT_BUFFER.
  bool Fits(LPBYTE buffer, DWORD cbBuf, LPDWORD pcbNeeded) const {
    *pcbNeeded = static_cast<DWORD>(size());
    if (!buffer || cbBuf < size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    return true;
  }
  // REQUIRES: base holds size() bytes.
  void WritePieces(uint8_t* base) const {
    for (const auto& p : pieces_) std::memcpy(base + p.offset, p.bytes.data(), p.bytes.size());
  }

 private:
  struct Piece {
    size_t offset;
    std::vector<uint8_t> bytes;
  };
  size_t end_;
  std::vector<Piece> pieces_;
};

LPWSTR At(LPBYTE base, size_t offset) {
  return reinterpret_cast<LPWSTR>(base + offset);
}

std::u16string WideOrEmpty(LPCWSTR s) {
  if (!s) return u"";
  size_t n = 0;
  while (s[n]) ++n;
  return std::u16string(s, n);
}

// Smallest device mode we accept: the header up to and including dmFields.
constexpr size_t kMinDevmode = offsetof(DEVMODEW, dmFields) + sizeof(DWORD);

// A stored or given device mode is whole when its dmSize + dmDriverExtra bytes are exactly there.
bool DevmodeSize(const uint8_t* bytes, size_t available, size_t& size) {
  if (available < kMinDevmode) return false;
  WORD dmSize, dmDriverExtra;
  std::memcpy(&dmSize, bytes + offsetof(DEVMODEW, dmSize), sizeof(WORD));
  std::memcpy(&dmDriverExtra, bytes + offsetof(DEVMODEW, dmDriverExtra), sizeof(WORD));
  size = size_t(dmSize) + dmDriverExtra;
  return dmSize >= kMinDevmode && size <= available;
}

bool FaultFires(DataFault& fault, LPCWSTR valueName) {
  if (fault.remaining == 0) return false;
  if (!fault.anyValue && FoldKey(WideOrEmpty(valueName)) != FoldKey(fault.valueName)) return false;
  if (fault.remaining > 0) --fault.remaining;
  return true;
}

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

// A printer name must be something a person can type and a file can be named after.
bool ValidPrinterName(const std::string& name) {
  if (name.empty() || name.size() > 220) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ',') return false;
  }
  return true;
}

}  // namespace
}  // namespace kelvra::spooler

using namespace kelvra::spooler;
using kelvra::platform::ToUtf16;
using kelvra::platform::ToUtf8;

// --- Printers -------------------------------------------------------------------------------

KV_API BOOL OpenPrinterW(LPCWSTR pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSW* pDefault) {
  if (!phPrinter) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phPrinter = nullptr;
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Store* store = EnsureStore(state);
  if (!store) return FALSE;
  PrinterRow row;
  std::u16string name = WideOrEmpty(pPrinterName);
  DWORD rc = name.empty() ? store->DefaultPrinter(row) : store->FindPrinter(name, row);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  Handle handle;
  handle.printerId = row.id;
  handle.admin = pDefault && (pDefault->DesiredAccess & PRINTER_ACCESS_ADMINISTER);
  handle.generation = state.generation;
  uintptr_t value = state.nextHandle;
  state.nextHandle += 0x10;
  state.handles.emplace(value, std::move(handle));
  *phPrinter = reinterpret_cast<HANDLE>(value);
  return TRUE;
}

KV_API BOOL ClosePrinter(HANDLE hPrinter) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return FALSE;
  DropJob(state, *handle);
  state.handles.erase(reinterpret_cast<uintptr_t>(hPrinter));
  return TRUE;
}

KV_API BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf,
                        LPDWORD pcbNeeded) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return FALSE;
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PrinterRow row;
  if (!PrinterOfHandle(state, *handle, row)) return FALSE;
  size_t devmodeSize = 0;
  if (row.hasDevmode && (!DevmodeSize(row.devmode.data(), row.devmode.size(), devmodeSize) ||
                         devmodeSize != row.devmode.size())) {
    // The stored record does not hold the bytes its header claims: refuse it rather than hand
    // out a record that readers would overrun.
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }

  Packer pack(sizeof(PRINTER_INFO_2W));
  size_t devmode = row.hasDevmode ? pack.Bytes(row.devmode.data(), row.devmode.size(), 8) : 0;
  size_t name = pack.String(row.name);
  size_t share = pack.String(u"");
  size_t port = pack.String(row.port);
  size_t driver = pack.String(row.driver);
  size_t comment = pack.String(u"");
  size_t location = pack.String(u"");
  size_t sepFile = pack.String(u"");
  size_t processor = pack.String(u"winprint");
  size_t datatype = pack.String(u"RAW");
  size_t parameters = pack.String(u"");
  if (!pack.Fits(pPrinter, cbBuf, pcbNeeded)) return FALSE;
  PRINTER_INFO_2W info{};
  info.pServerName = nullptr;
  info.pPrinterName = At(pPrinter, name);
  info.pShareName = At(pPrinter, share);
  info.pPortName = At(pPrinter, port);
  info.pDriverName = At(pPrinter, driver);
  info.pComment = At(pPrinter, comment);
  info.pLocation = At(pPrinter, location);
  info.pDevMode = row.hasDevmode ? reinterpret_cast<LPDEVMODEW>(pPrinter + devmode) : nullptr;
  info.pSepFile = At(pPrinter, sepFile);
  info.pPrintProcessor = At(pPrinter, processor);
  info.pDatatype = At(pPrinter, datatype);
  info.pParameters = At(pPrinter, parameters);
  info.pSecurityDescriptor = nullptr;
  info.Attributes = PRINTER_ATTRIBUTE_LOCAL | (row.isDefault ? PRINTER_ATTRIBUTE_DEFAULT : 0);
  info.Priority = 1;
  info.cJobs = CountJobs(state, row.id);
  std::memcpy(pPrinter, &info, sizeof(info));
  pack.WritePieces(pPrinter);
  return TRUE;
}

KV_API BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return FALSE;
  if (!handle->admin) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!pPrinter || Command != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(pPrinter);
  if (!info->pDevMode) return TRUE;  // nothing to change
  const auto* bytes = reinterpret_cast<const uint8_t*>(info->pDevMode);
  // The caller's record is read only within its own dmSize + dmDriverExtra bytes.
  WORD dmSize = info->pDevMode->dmSize;
  size_t size = size_t(dmSize) + info->pDevMode->dmDriverExtra;
  if (dmSize < kMinDevmode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD rc = state.store->SetDevmode(handle->printerId, bytes, size);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  return TRUE;
}

KV_API BOOL GetPrinterDriverW(HANDLE hPrinter, LPCWSTR pEnvironment, DWORD Level,
                              LPBYTE pDriverInfo, DWORD cbBuf, LPDWORD pcbNeeded) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return FALSE;
  if (Level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!pcbNeeded) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PrinterRow row;
  if (!PrinterOfHandle(state, *handle, row)) return FALSE;
  std::u16string environment = WideOrEmpty(pEnvironment);
  if (environment.empty()) environment = u"Linux x86-64";
  bool ours = row.driver == u"Kelvra Plate Printer";
  Packer pack(sizeof(DRIVER_INFO_2W));
  size_t name = pack.String(row.driver);
  size_t env = pack.String(environment);
  size_t path = pack.String(ours ? u"libkelvrarender.so" : u"");
  size_t data = pack.String(u"");
  size_t config = pack.String(ours ? u"libkelvraprops.so" : u"");
  if (!pack.Fits(pDriverInfo, cbBuf, pcbNeeded)) return FALSE;
  DRIVER_INFO_2W info{};
  info.cVersion = 2;
  info.pName = At(pDriverInfo, name);
  info.pEnvironment = At(pDriverInfo, env);
  info.pDriverPath = At(pDriverInfo, path);
  info.pDataFile = At(pDriverInfo, data);
  info.pConfigFile = At(pDriverInfo, config);
  std::memcpy(pDriverInfo, &info, sizeof(info));
  pack.WritePieces(pDriverInfo);
  return TRUE;
}

// --- Forms ----------------------------------------------------------------------------------

KV_API BOOL EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  if (pcReturned) *pcReturned = 0;
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return FALSE;
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!pcbNeeded || !pcReturned) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (state.formsState == KV_FORMS_UNREADABLE) {
    SetLastError(ERROR_BADDB);
    return FALSE;
  }
  std::vector<FormRow> forms;
  DWORD rc = state.store->ListForms(forms);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  Packer pack(forms.size() * sizeof(FORM_INFO_1W));
  std::vector<size_t> names;
  for (const FormRow& f : forms) names.push_back(pack.String(f.name));
  if (!pack.Fits(pForm, cbBuf, pcbNeeded)) return FALSE;
  if (state.formsState == KV_FORMS_FAIL_FILL) {
    SetLastError(ERROR_BADDB);
    return FALSE;
  }
  for (size_t i = 0; i < forms.size(); ++i) {
    FORM_INFO_1W info{};
    info.Flags = forms[i].flags;
    info.pName = At(pForm, names[i]);
    info.Size = forms[i].size;
    info.ImageableArea = forms[i].area;
    std::memcpy(pForm + i * sizeof(FORM_INFO_1W), &info, sizeof(info));
  }
  pack.WritePieces(pForm);
  *pcReturned = static_cast<DWORD>(forms.size());
  return TRUE;
}

KV_API BOOL AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return FALSE;
  if (!handle->admin) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (Level != 1) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  if (!pForm) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (state.formsState != KV_FORMS_READABLE) {
    SetLastError(ERROR_BADDB);
    return FALSE;
  }
  const auto* info = reinterpret_cast<const FORM_INFO_1W*>(pForm);
  FormRow form;
  form.name = WideOrEmpty(info->pName);
  form.flags = info->Flags;
  form.size = info->Size;
  form.area = info->ImageableArea;
  if (form.name.empty() || form.name.size() > 255) {
    SetLastError(ERROR_INVALID_FORM_NAME);
    return FALSE;
  }
  const RECTL& a = form.area;
  if (form.size.cx <= 0 || form.size.cy <= 0 || a.left < 0 || a.top < 0 || a.left > a.right ||
      a.top > a.bottom || a.right > form.size.cx || a.bottom > form.size.cy) {
    SetLastError(ERROR_INVALID_FORM_SIZE);
    return FALSE;
  }
  DWORD rc = state.store->AddForm(form);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  return TRUE;
}

KV_API BOOL DeleteFormW(HANDLE hPrinter, LPCWSTR pFormName) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return FALSE;
  if (!handle->admin) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!pFormName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (state.formsState != KV_FORMS_READABLE) {
    SetLastError(ERROR_BADDB);
    return FALSE;
  }
  DWORD flags = 0;
  DWORD rc = state.store->DeleteForm(WideOrEmpty(pFormName), flags);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  return TRUE;
}

// --- Printer data ---------------------------------------------------------------------------

KV_API DWORD GetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
                             DWORD nSize, LPDWORD pcbNeeded) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (!pValueName || (nSize > 0 && !pData)) return ERROR_INVALID_PARAMETER;
  if (FaultFires(state.readFault, pValueName)) return state.readFault.error;
  DataRow row;
  DWORD rc = state.store->GetData(handle->printerId, WideOrEmpty(pValueName), row);
  if (rc != ERROR_SUCCESS) return rc;
  if (pType) *pType = row.type;
  if (pcbNeeded) *pcbNeeded = static_cast<DWORD>(row.data.size());
  if (row.data.size() > nSize) return ERROR_MORE_DATA;
  if (!row.data.empty()) std::memcpy(pData, row.data.data(), row.data.size());
  return ERROR_SUCCESS;
}

KV_API DWORD SetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, DWORD Type, LPBYTE pData,
                             DWORD cbData) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (!handle->admin) return ERROR_ACCESS_DENIED;
  if (!pValueName || (cbData > 0 && !pData)) return ERROR_INVALID_PARAMETER;
  if (FaultFires(state.writeFault, pValueName)) return state.writeFault.error;
  return state.store->SetData(handle->printerId, WideOrEmpty(pValueName), Type, pData, cbData);
}

// --- Control: the store ---------------------------------------------------------------------

KV_API void KvSpoolerSetStorePath(const char* path) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  for (auto& [value, handle] : state.handles) DropJob(state, handle);
  state.handles.clear();
  state.store.reset();
  state.storeError.clear();
  ++state.generation;
  if (path) {
    state.pathOverride = std::string(path);
  } else {
    state.pathOverride.reset();
  }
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
  std::string d = driver && driver[0] ? driver : "Kelvra Plate Printer";
  std::string p = port && port[0] ? port : store->Folder() + "/" + n + ".prn";
  DWORD rc = store->AddPrinter(ToUtf16(n), ToUtf16(d), ToUtf16(p));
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
  if (!name) {
    SetLastError(ERROR_INVALID_PRINTER_NAME);
    return FALSE;
  }
  PrinterRow row;
  DWORD rc = store->FindPrinter(ToUtf16(name), row);
  if (rc == ERROR_SUCCESS) rc = store->RemovePrinter(ToUtf16(name));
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
  DWORD rc = name ? store->SetDefaultPrinter(ToUtf16(name)) : ERROR_INVALID_PRINTER_NAME;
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
    DWORD rc = printer ? store->FindPrinter(ToUtf16(printer), row) : ERROR_INVALID_PRINTER_NAME;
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

KV_API void KvSpoolerResetFaults(void) {
  {
    State& state = GetState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.readFault = DataFault{};
    state.writeFault = DataFault{};
    state.formsState = KV_FORMS_READABLE;
  }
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
