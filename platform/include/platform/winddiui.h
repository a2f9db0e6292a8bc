// What a printer interface module offers its callers: the device-mode conversion modes and
// results, and the types of the exports that the spooler and tools find with GetProcAddress.
#pragma once

#include "platform/devmode.h"
#include "platform/types.h"

// Requested modes of DrvConvertDevMode.
#define CDM_CONVERT 0x01
#define CDM_CONVERT351 0x02
#define CDM_DRIVER_DEFAULT 0x04

// Results of a driver's common conversion step.
#define CDM_RESULT_FALSE 0
#define CDM_RESULT_TRUE 1
#define CDM_RESULT_NOT_HANDLED 2

typedef BOOL (*PFN_DrvConvertDevMode)(LPWSTR pPrinterName, PDEVMODEW pdmIn, PDEVMODEW pdmOut,
                                      LONG* pcbNeeded, DWORD fMode);
typedef LONG (*PFN_DrvDeviceCapabilities)(HANDLE hPrinter, LPWSTR pDeviceName, WORD iDevCap,
                                          void* pOutput, DEVMODEW* pDevMode);
