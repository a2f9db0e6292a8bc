// DrvConvertDevMode and the conversions it rests on.
#include "interface/convert.h"

#include <cstring>

#include "platform/kernel.h"
#include "platform/spooler.h"
#include "settings/devmode_record.h"

// Initialised by position: the current version and private size, then the 3.51 pair.
// CommonDrvConvertDevmode derives its sizes and the 3.51 header from these.
const DRIVER_VERSION_INFO psDriverVersions = {kDriverVersion, kPrivateSize, kDriverVersion351,
                                              kPrivateSize351};

// Size is read as the buffer's capacity and, in the handled modes, written back as the size used
// or needed. NOT_HANDLED has two meanings: an unknown mode, or a default request whose buffer is
// large enough but still unfilled.
LONG CommonDrvConvertDevmode(LPCWSTR /*printerName*/, const DEVMODEW* input, DEVMODEW* output,
                             LONG* size, DWORD fMode, const DRIVER_VERSION_INFO* versions) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return CDM_RESULT_FALSE;
  }
  switch (fMode) {
    case CDM_CONVERT: {
      // The caller set the output's header; the buffer must hold what that header declares.
      if (output == nullptr || *size < static_cast<LONG>(DeclaredSize(output)) ||
          ConvertDevmode(input, output) <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return CDM_RESULT_FALSE;
      }
      *size = static_cast<LONG>(DeclaredSize(output));
      return CDM_RESULT_TRUE;
    }
    case CDM_CONVERT351: {
      const LONG needed = kPublicSize351 + versions->dmDriverExtra351;
      // Reporting the needed size along with the error lets the caller allocate that much and call
      // again.
      if (output == nullptr || *size < needed) {
        *size = needed;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return CDM_RESULT_FALSE;
      }
      // ConvertDevmode shapes its result by the header found in output, so the 3.51 versions and
      // sizes have to be written before the call.
      output->dmSpecVersion = kSpecVersion351;
      output->dmSize = kPublicSize351;
      output->dmDriverVersion = versions->dmDriverVersion351;
      output->dmDriverExtra = versions->dmDriverExtra351;
      if (ConvertDevmode(input, output) <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return CDM_RESULT_FALSE;
      }
      *size = needed;
      return CDM_RESULT_TRUE;
    }
    case CDM_DRIVER_DEFAULT: {
      const LONG needed = kPublicSize + versions->dmDriverExtra;
      // Tested before size is overwritten; afterwards the comparison would be needed against
      // itself and a short buffer would pass.
      const bool fits = output != nullptr && *size >= needed;
      *size = needed;
      if (!fits) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return CDM_RESULT_FALSE;
      }
      return CDM_RESULT_NOT_HANDLED;
    }
    default:
      return CDM_RESULT_NOT_HANDLED;
  }
}

BYTE* MyGetPrinterDriver(HANDLE printer, DWORD level) {
  DWORD needed = 0;
  // The first call has no buffer and is expected to fail, giving the size; any other outcome
  // counts as failure.
  if (GetPrinterDriverW(printer, nullptr, level, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return nullptr;
  }
  auto* info = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, needed));
  if (info == nullptr) return nullptr;
  if (!GetPrinterDriverW(printer, nullptr, level, info, needed, &needed)) {
    GlobalFree(info);
    return nullptr;
  }
  // The caller owns this block and releases it with GlobalFree. Strings such as pName lie inside
  // it and end with it.
  return info;
}

// Writes the record's settings in a layout no larger than the caller's; the caller's record
// contributes only sizes and versions. Each part is chosen separately: a caller with sizes 188 and
// 100 against a record with 220 and 60 gives an output of 188 and 60. On equal sizes the record's
// version is used.
BOOL ConvertDevmodeOut(const DEVMODEW* record, const DEVMODEW* callerRecord, DEVMODEW* output) {
  if (callerRecord == nullptr) {
    std::memcpy(output, record, DeclaredSize(record));
    return TRUE;
  }
  const DEVMODEW* publicFrom = callerRecord->dmSize < record->dmSize ? callerRecord : record;
  const DEVMODEW* privateFrom =
      callerRecord->dmDriverExtra < record->dmDriverExtra ? callerRecord : record;
  // The output takes publicFrom's size and version; when that is no readable record the
  // conversion would fail after the header was written, so nothing is written at all.
  if (CheckDevmodeVersion(publicFrom) == 0 || CheckDevmodeVersion(record) == 0) return FALSE;
  // Read before writing: output may be the caller's own buffer.
  const WORD specVersion = publicFrom->dmSpecVersion;
  const WORD publicSize = publicFrom->dmSize;
  const WORD driverVersion = privateFrom->dmDriverVersion;
  const WORD driverExtra = privateFrom->dmDriverExtra;
  output->dmSpecVersion = specVersion;
  output->dmSize = publicSize;
  output->dmDriverVersion = driverVersion;
  output->dmDriverExtra = driverExtra;
  return ConvertDevmode(record, output) > 0 ? TRUE : FALSE;
}

KV_API BOOL DrvConvertDevMode(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut,
                              LONG* pcbNeeded, DWORD fMode) {
  LONG result =
      CommonDrvConvertDevmode(pPrinterName, pdmIn, pdmOut, pcbNeeded, fMode, &psDriverVersions);
  // The mode is tested too because unknown modes also return NOT_HANDLED and must end as FALSE.
  // For the default mode, pdmOut is already known to be non-null and large enough.
  if (result == CDM_RESULT_NOT_HANDLED && fMode == CDM_DRIVER_DEFAULT) {
    // The default record carries the driver's name, which only the printer knows.
    HANDLE printer = nullptr;
    if (OpenPrinterW(pPrinterName, &printer, nullptr)) {
      if (BYTE* info = MyGetPrinterDriver(printer, 2)) {
        // The name points into info, so the record is filled before that block is freed.
        SetDefaultDevMode(reinterpret_cast<PLATEDEVMODE*>(pdmOut),
                          reinterpret_cast<DRIVER_INFO_2W*>(info)->pName);
        GlobalFree(info);
        result = CDM_RESULT_TRUE;
      }
      ClosePrinter(printer);
    }
  }
  // If the printer or its driver information is unavailable, result is still NOT_HANDLED and
  // becomes FALSE, though pcbNeeded already holds the needed size.
  return result == CDM_RESULT_TRUE ? TRUE : FALSE;
}
