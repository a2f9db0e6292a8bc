// The spooler's platform operations on printers, printer handles, printer data and the forms
// database, over the store. Jobs are in jobs.cpp, the control interface in control.cpp.
#include "platform/spooler.h"

#include <cstring>
#include <vector>

#include "platform/kernel.h"
#include "platform/spooler/state-private.h"
#include "platform/spooler_control.h"

namespace kelvra::spooler {
namespace {

// Lays out a record followed by the data its pointers refer to, all in the caller's one buffer:
// the fixed part at offset 0, then each piece at the next offset aligned for it.
class Packer {
 public:
  // end_ is the first free byte of the layout. It starts just past the fixed part, so no piece can
  // land on the record whose pointers refer to it.
  explicit Packer(size_t fixed) : end_(fixed) {}
  size_t Bytes(const void* data, size_t size, size_t align) {
    // Rounds end_ up to the next multiple of align: with end_ at 13 and align 8, (13 + 7) / 8 * 8
    // gives 16, and bytes 13 to 15 stay unused. An end_ that is already a multiple is kept.
    size_t offset = (end_ + align - 1) / align * align;
    // The bytes are copied here, not referred to, because String passes a buffer that is gone once
    // it returns, long before WritePieces runs.
    pieces_.push_back({offset, std::vector<uint8_t>(static_cast<const uint8_t*>(data),
                                                    static_cast<const uint8_t*>(data) + size)});
    end_ = offset + size;
    return offset;
  }
  // The ending zero is stored as part of the piece, so an empty string still takes two bytes and
  // its field points at an empty string instead of being null.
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
    // The size has been reported by now, so a first call with a null buffer learns it through this
    // failure. pcbNeeded is written without a check; callers must refuse a null one beforehand.
    if (!buffer || cbBuf < size()) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return false;
    }
    return true;
  }
  // REQUIRES: base holds size() bytes.
  void WritePieces(uint8_t* base) const {
    // Writes the pieces and leaves the fixed part alone, which the caller copies to offset 0
    // itself. Call it after Fits has returned true, since nothing here checks the buffer's size.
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

// Turns an offset from Packer into a pointer inside the caller's buffer. The pointers are
// absolute, so a record copied elsewhere still points into the first buffer.
LPWSTR At(LPBYTE base, size_t offset) {
  return reinterpret_cast<LPWSTR>(base + offset);
}

// Smallest device mode we accept: the header up to and including dmFields.
constexpr size_t kMinDevmode = offsetof(DEVMODEW, dmFields) + sizeof(DWORD);

// A stored or given device mode is whole when its dmSize + dmDriverExtra bytes are exactly there.
bool DevmodeSize(const uint8_t* bytes, size_t available, size_t& size) {
  // Both size fields lie within the first kMinDevmode bytes, so this check has to come before they
  // are read.
  if (available < kMinDevmode) return false;
  WORD dmSize, dmDriverExtra;
  std::memcpy(&dmSize, bytes + offsetof(DEVMODEW, dmSize), sizeof(WORD));
  std::memcpy(&dmDriverExtra, bytes + offsetof(DEVMODEW, dmDriverExtra), sizeof(WORD));
  // Widened before the addition, so the sum cannot wrap in 16 bits: 65535 + 65535 gives 131070.
  size = size_t(dmSize) + dmDriverExtra;
  // size is set even when the answer is false, so the result must be tested first. Spare bytes at
  // the end are accepted here; GetPrinterW demands an exact match on its own.
  return dmSize >= kMinDevmode && size <= available;
}

// Decides whether an injected fault refuses this call and uses up one of its refusals. With
// remaining at 2 the next two matching calls fail and the third goes through; a negative count is
// not lowered and so keeps firing. A call for another value name uses up nothing. The caller must
// hold the state's lock, because the rule is changed here.
bool FaultFires(DataFault& fault, LPCWSTR valueName) {
  if (fault.remaining == 0) return false;
  if (!fault.anyValue && FoldKey(WideOrEmpty(valueName)) != FoldKey(fault.valueName)) return false;
  if (fault.remaining > 0) --fault.remaining;
  return true;
}

}  // namespace
}  // namespace kelvra::spooler

using namespace kelvra::spooler;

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
  // A null name and an empty one both ask for the default printer.
  DWORD rc = name.empty() ? store->DefaultPrinter(row) : store->FindPrinter(name, row);
  if (rc != ERROR_SUCCESS) {
    SetLastError(rc);
    return FALSE;
  }
  Handle handle;
  handle.printerId = row.id;
  handle.admin = pDefault && (pDefault->DesiredAccess & PRINTER_ACCESS_ADMINISTER);
  // Checked before a handle value is used up or anything enters the map, so a refused open leaves
  // no handle behind.
  if (handle.admin && store->readOnly()) {
    // Administration writes; a store that may only be read grants none.
    SetLastError(store->RefuseWrite());
    return FALSE;
  }
  // Ties the handle to the store open now. FindHandle refuses it as soon as state.generation has
  // another value.
  handle.generation = state.generation;
  // The value handed out is a key into state.handles, not an address. From the starting value
  // 0x4B560010 the next one is 0x4B560020, so closing a handle does not make the following open
  // reuse its value.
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
  // A job still open on the handle is dropped and its output discarded. This must come before the
  // erase, which destroys the Handle that owns the job.
  DropJob(state, *handle);
  state.handles.erase(reinterpret_cast<uintptr_t>(hPrinter));
  return TRUE;
}

KV_API BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf,
                        LPDWORD pcbNeeded) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  // The pointer leads into state.handles, so it may be used only while the lock is held and the
  // entry is not erased.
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
  // The row is read from the store on each call, so a printer removed after the handle was opened
  // is noticed here.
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
  // Offset 0 stands for no device mode. It would point at the record itself, so the pDevMode
  // assignment below tests hasDevmode again before using it.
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
  // Every piece has to be added before this call, since the size reported is the total. Until it
  // succeeds, the caller's buffer is not touched.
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
  // Rights are checked before the level and the record, so a handle without them gets
  // ERROR_ACCESS_DENIED whatever else is wrong with the call.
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
  // pDevMode is the one field taken from the record; the others are not read.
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
  // state.store needs no null check here, because FindHandle fails when no store is open.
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
  // The match is exact, including case. Any other driver still gets a record, with empty strings
  // for its driver and config files.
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

namespace {

// Takes the lock itself, so the caller must not hold it. Returning releases it, which lets
// EnumFormsW run the read hook afterwards; RunReadHook locks the same mutex.
BOOL EnumFormsLocked(State& state, HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf,
                     LPDWORD pcbNeeded, LPDWORD pcReturned) {
  std::lock_guard<std::mutex> lock(state.mutex);
  // Cleared before any check, so each failure below leaves a count of 0. The null test is needed
  // because pcReturned is not validated until later.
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
  // The fixed part is an array with one record for each form, and the names follow it. For three
  // forms, the first name starts at 3 * sizeof(FORM_INFO_1W).
  Packer pack(forms.size() * sizeof(FORM_INFO_1W));
  std::vector<size_t> names;
  for (const FormRow& f : forms) names.push_back(pack.String(f.name));
  if (!pack.Fits(pForm, cbBuf, pcbNeeded)) return FALSE;
  // Placed after Fits so that the size query behaves as usual and the fault shows only on the call
  // that would fill the buffer.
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

}  // namespace

KV_API BOOL EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned) {
  State& state = GetState();
  const BOOL ok = EnumFormsLocked(state, hPrinter, Level, pForm, cbBuf, pcbNeeded, pcReturned);
  RunReadHook(state, "EnumFormsW", nullptr);
  return ok;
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
  // Any state but readable refuses the change, so KV_FORMS_FAIL_FILL blocks adding as well, though
  // it lets EnumFormsW report a size.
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
  // The area may touch the edges of the form: with cx at 210000 a right edge of 210000 passes and
  // 210001 fails. Equal left and right, or top and bottom, are accepted too. right and bottom need
  // no test against 0, as they are not less than left and top.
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

namespace {

// Takes the lock itself and gives the result as its return value, as printer data calls do, where
// the form and printer calls use the last error.
DWORD GetPrinterDataLocked(State& state, HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pType,
                           LPBYTE pData, DWORD nSize, LPDWORD pcbNeeded) {
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return ERROR_INVALID_HANDLE;
  // A null pData is allowed when nSize is 0, which is how a caller asks for the size alone.
  if (!pValueName || (nSize > 0 && !pData)) return ERROR_INVALID_PARAMETER;
  // Tested after the handle and arguments, so an invalid call does not use up a counted fault.
  if (FaultFires(state.readFault, pValueName)) return state.readFault.error;
  DataRow row;
  DWORD rc = state.store->GetData(handle->printerId, WideOrEmpty(pValueName), row);
  if (rc != ERROR_SUCCESS) return rc;
  // Type and size are given before the length check, so a caller whose buffer is too small learns
  // both. For a 12-byte value and nSize 8, *pcbNeeded becomes 12, nothing is copied and the result
  // is ERROR_MORE_DATA.
  if (pType) *pType = row.type;
  if (pcbNeeded) *pcbNeeded = static_cast<DWORD>(row.data.size());
  if (row.data.size() > nSize) return ERROR_MORE_DATA;
  // An empty value can be read with a null pData, which must not be passed to memcpy.
  if (!row.data.empty()) std::memcpy(pData, row.data.data(), row.data.size());
  return ERROR_SUCCESS;
}

}  // namespace

KV_API DWORD GetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
                             DWORD nSize, LPDWORD pcbNeeded) {
  State& state = GetState();
  const DWORD rc =
      GetPrinterDataLocked(state, hPrinter, pValueName, pType, pData, nSize, pcbNeeded);
  // Runs after failed reads too, and without the lock, so the hook may call the spooler again. rc
  // is already fixed, so a change the hook makes shows in later reads.
  RunReadHook(state, "GetPrinterDataW", pValueName);
  return rc;
}

KV_API DWORD SetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, DWORD Type, LPBYTE pData,
                             DWORD cbData) {
  State& state = GetState();
  std::lock_guard<std::mutex> lock(state.mutex);
  Handle* handle = FindHandle(state, hPrinter);
  if (!handle) return ERROR_INVALID_HANDLE;
  if (!handle->admin) return ERROR_ACCESS_DENIED;
  if (!pValueName || (cbData > 0 && !pData)) return ERROR_INVALID_PARAMETER;
  // A call refused here does not reach the store, so the value keeps what it held before.
  if (FaultFires(state.writeFault, pValueName)) return state.writeFault.error;
  return state.store->SetData(handle->printerId, WideOrEmpty(pValueName), Type, pData, cbData);
}
