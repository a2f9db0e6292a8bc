// Device-mode conversion of the interface module: the exported DrvConvertDevMode and what it
// rests on.
//
// The spooler asks the driver to turn one of its records into another version: the current one
// (220 public + 176 private bytes), the older one that the 351 fields of DRIVER_VERSION_INFO
// describe (188 + 32), or a fresh record with the driver's defaults. Results follow the
// platform: TRUE / FALSE with the thread's last error (ERROR_INVALID_PARAMETER,
// ERROR_INSUFFICIENT_BUFFER), and the size the output needs or has through pcbNeeded.
// Every record is read and written only within its own dmSize + dmDriverExtra bytes.
#pragma once

#include "platform/devmode.h"
#include "platform/spooler.h"
#include "platform/types.h"
#include "platform/winddiui.h"

// The driver's two record versions: current version and private size, and those of the older
// form.
typedef struct _DRIVER_VERSION_INFO {
  WORD dmDriverVersion;
  WORD dmDriverExtra;
  WORD dmDriverVersion351;
  WORD dmDriverExtra351;
} DRIVER_VERSION_INFO, *PDRIVER_VERSION_INFO;

extern const DRIVER_VERSION_INFO psDriverVersions;

// The export; its type, as callers find it, is PFN_DrvConvertDevMode.
KV_API BOOL DrvConvertDevMode(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut,
                              LONG* pcbNeeded, DWORD fMode);

// Decides by fMode and checks the output size; CDM_DRIVER_DEFAULT with a big enough buffer is
// left to the caller (CDM_RESULT_NOT_HANDLED). printerName is not used.
// REQUIRES: for CDM_CONVERT the output buffer holds *size bytes and its header is set.
LONG CommonDrvConvertDevmode(LPCWSTR printerName, const DEVMODEW* input, DEVMODEW* output,
                             LONG* size, DWORD fMode, const DRIVER_VERSION_INFO* versions);

// The printer's driver information at `level` (GetPrinterDriverW, default environment) in a
// GlobalAlloc (GMEM_FIXED) block that the caller frees with GlobalFree; null on failure.
BYTE* MyGetPrinterDriver(HANDLE printer, DWORD level);

// Hands record out at the size callerRecord uses (or whole, when callerRecord is null): the
// output's header takes the smaller public part and the smaller private part of the two, so
// the output never gets more bytes than the caller passed. TRUE on success; FALSE, with the
// output untouched, when the size it would take is no readable record (see CheckDevmodeVersion).
// REQUIRES: output holds the bytes its resulting header declares.
BOOL ConvertDevmodeOut(const DEVMODEW* record, const DEVMODEW* callerRecord, DEVMODEW* output);
