// Single printer-data values as the core reads them.
#pragma once

#include "platform/types.h"

// Reads a value as a 4-byte number into *value. FALSE, *value unchanged, when the value is
// missing, unreadable or stored with more than 4 bytes.
BOOL ReadPrinterDword(HANDLE printer, LPCWSTR valueName, DWORD* value);

// Interface build only. Writes a REG_DWORD value; returns the spooler's result code.
DWORD WritePrinterDword(HANDLE printer, LPCWSTR valueName, DWORD value);
