// PRINTERPROPERTIES, the printer-wide properties record, and the printer-data operations that
// read and write it.
//
// The record is 40 bytes, stored as the REG_BINARY printer-data value "PrinterData" with its
// size in the REG_DWORD value "PrinterDataSize":
//   version 0 (2, 0x0114), size 2 (2, 40), reserved 4 (4, stored as 0), monoColor 8 (4),
//   darkness 12 (4), dither 16 (4), copies 20 (4), reserved 24 (16, zero);
// little-endian, unsigned. No reader checks version or size. The four settings are also stored
// as single REG_DWORD values "MonoColor", "Darkness", "Dither" and "Copies".
//
// Records returned here come from MyAllocMem (host.h) and are freed by the caller with
// MyFreeMem (EngFreeMem / GlobalFree). The render build only reads; the write operations exist
// in the interface build only.
#pragma once

#include <cstddef>

#include "platform/types.h"
#include "settings/devmode_record.h"

inline constexpr WORD kPropertiesVersion = 0x0114;
inline constexpr WORD kPropertiesSize = 40;

#pragma pack(push, 2)
typedef struct _PRINTERPROPERTIES {
  WORD version;
  WORD size;
  DWORD reserved0;
  DWORD monoColor;  // 0 monochrome, 1 colour
  DWORD darkness;   // 1-5
  DWORD dither;     // 0-4
  DWORD copies;     // 1-999
  BYTE reserved[16];
} PRINTERPROPERTIES, *PPRINTERPROPERTIES;
#pragma pack(pop)

static_assert(sizeof(PRINTERPROPERTIES) == kPropertiesSize);
static_assert(offsetof(PRINTERPROPERTIES, size) == 2);
static_assert(offsetof(PRINTERPROPERTIES, reserved0) == 4);
static_assert(offsetof(PRINTERPROPERTIES, monoColor) == 8);
static_assert(offsetof(PRINTERPROPERTIES, darkness) == 12);
static_assert(offsetof(PRINTERPROPERTIES, dither) == 16);
static_assert(offsetof(PRINTERPROPERTIES, copies) == 20);
static_assert(offsetof(PRINTERPROPERTIES, reserved) == 24);

// Rows of printerRegInfo: each names a size value and a data value. Only row 2 is used.
struct PRINTERREGINFO {
  const WCHAR* sizeValue;
  const WCHAR* dataValue;
};
inline constexpr int kRegInfoTrueTypeTable = 0;
inline constexpr int kRegInfoTrayForms = 1;
inline constexpr int kRegInfoPrinterData = 2;
extern const PRINTERREGINFO printerRegInfo[3];

// The printer's properties record, or null when no memory is available. The stored
// "PrinterData" when there is one (shorter records completed with zeros, so 40 bytes are always
// readable), else DefaultPrinterProperties.
PRINTERPROPERTIES* GetPrinterProperties(HANDLE printer);

// A record made from the defaults (monochrome, density 3, dither 0, copies 1) and the single
// values "MonoColor", "Darkness", "Copies" and "Dither" where they can be read. Null: no memory.
PRINTERPROPERTIES* DefaultPrinterProperties(HANDLE printer);

// Reads the data value of printerRegInfo[row] into a new buffer (zero-filled, of the byte count
// that the size value gives) and stores that count through size (may be null). Null when the
// size value is missing, 0 or unreadable, or the data value cannot be read. A data value larger
// than the count is not taken, unless the size value changed meanwhile (another process saved a
// larger record between the two reads): then both are read again, at most
// kPrinterDataReadAttempts times.
// REQUIRES: 0 <= row < 3.
inline constexpr int kPrinterDataReadAttempts = 8;
void* GetPrinterDataFromRegistry(HANDLE printer, DWORD* size, int row);

// The document's own settings, those its device mode marks in appliedItems (ITEM_DARKNESS,
// ITEM_MONOCOLOR, ITEM_DITHER), replace the printer's in `properties`: what a device instance
// prints with. The job layer asks the same of a job before it runs.
void ApplyDocumentProperties(PRINTERPROPERTIES* properties, const PLATEDEVMODE* devMode);

// Interface build only. Writes the size value (REG_DWORD) and then the data value (REG_BINARY);
// TRUE when both succeeded. A refused size write leaves the data value unwritten.
BOOL SavePrinterDataToRegistry(HANDLE printer, const void* data, DWORD size, int row);

// Interface build only. Clears the reserved field at offset 4, writes "MonoColor", "Darkness",
// "Dither" and "Copies", then the record (row 2), and returns the result of writing the record.
// REQUIRES: record holds `size` bytes, size >= 24.
BOOL SavePrinterProperties(HANDLE printer, PRINTERPROPERTIES* record, DWORD size);
