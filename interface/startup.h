// Start-up of the interface module and its two small exports: the print query and the printer
// events.
//
// DllInitialize is the module's entry point (the kernel's loader calls it on the first load and
// the last release) and is also exported under that name. At process attach it records the module
// handle in ghInstance (resources.h) and loads the module once more by its own path; that load is
// never released, so the module stays in the process once attached. The module keeps no other
// state.
#pragma once

#include "platform/devmode.h"
#include "platform/types.h"

// What the spooler passes to DevQueryPrintEx.
typedef struct _DEVQUERYPRINT_INFO {
  WORD cbSize;
  WORD Level;
  HANDLE hPrinter;
  DEVMODEW* pDevMode;
  LPWSTR pszErrorStr;  // room for an error text of cchErrorStr characters
  DWORD cchErrorStr;
  DWORD cchNeeded;
} DEVQUERYPRINT_INFO, *PDEVQUERYPRINT_INFO;

// Printer events (DrvPrinterEvent's DriverEvent).
#define PRINTER_EVENT_CONFIGURATION_CHANGE 0
#define PRINTER_EVENT_ADD_CONNECTION 1
#define PRINTER_EVENT_DELETE_CONNECTION 2
#define PRINTER_EVENT_INITIALIZE 3
#define PRINTER_EVENT_DELETE 4
#define PRINTER_EVENT_CACHE_REFRESH 5
#define PRINTER_EVENT_CACHE_DELETE 6

// DllInitialize reasons beside DLL_PROCESS_ATTACH / DLL_PROCESS_DETACH (platform/kernel.h).
#ifndef DLL_THREAD_ATTACH
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3
#endif

// Returns TRUE for every reason, also when the module's own path or the extra load fails.
KV_API BOOL DllInitialize(HANDLE hModule, DWORD reason, LPVOID reserved);

// Every job is accepted: TRUE. The record is not read and no error text is written into it.
KV_API BOOL DevQueryPrintEx(PDEVQUERYPRINT_INFO info);

// PRINTER_EVENT_CACHE_REFRESH: loads "spoolss.dll", reverts the calling thread to the spooler's
// own context and at once restores the client's; TRUE when the client's context was restored,
// FALSE when the module or one of its two entry points is missing or the restore failed. Any other
// event: nothing, TRUE.
KV_API BOOL DrvPrinterEvent(LPWSTR printerName, int driverEvent, DWORD flags, LPARAM lParam);
