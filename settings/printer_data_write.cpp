// Writing the printer properties and item settings as printer data (interface build only: the
// render module never writes printer data).
#include "platform/spooler.h"
#include "settings/host.h"
#include "settings/item_settings.h"
#include "settings/printer_data.h"
#include "settings/printer_properties.h"
#include "settings/strings.h"

// Stores settings as printer data in two shapes: single REG_DWORD values, and a binary record
// preceded by its byte count. WritePrinterDword carries the numbers, that count included;
// SavePrinterProperties writes both shapes, SaveItemProperties single values and one string.
static_assert(kInterfaceBuild, "only the interface build writes printer data");

DWORD WritePrinterDword(HANDLE printer, LPCWSTR valueName, DWORD value) {
  return MySetPrinterData(printer, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value));
}

BOOL SavePrinterDataToRegistry(HANDLE printer, const void* data, DWORD size, int row) {
  const PRINTERREGINFO& info = printerRegInfo[row];
  // GetPrinterDataFromRegistry allocates its buffer from this value, so it must match the bytes
  // written next, 40 for a full properties record.
  if (WritePrinterDword(printer, info.sizeValue, size) != ERROR_SUCCESS) return FALSE;
  return MySetPrinterData(printer, info.dataValue, REG_BINARY, static_cast<const BYTE*>(data),
                          size) == ERROR_SUCCESS;
}

BOOL SavePrinterProperties(HANDLE printer, PRINTERPROPERTIES* record, DWORD size) {
  record->reserved0 = 0;
  // DefaultPrinterProperties reads these single values when no record can be loaded; a refused
  // write here does not stop the record below.
  WritePrinterDword(printer, u"MonoColor", record->monoColor);
  WritePrinterDword(printer, u"Darkness", record->darkness);
  WritePrinterDword(printer, u"Dither", record->dither);
  WritePrinterDword(printer, u"Copies", record->copies);
  return SavePrinterDataToRegistry(printer, record, size, kRegInfoPrinterData);
}

BOOL SaveItemProperties(const ItemSettingsView* view) {
  HANDLE printer = view->printer;
  WritePrinterDword(printer, u"Mirror", *view->mirror);
  WritePrinterDword(printer, u"PlateName", *view->plateIndex);
  // A null name leaves any stored PlateNameSz untouched, although the index above is still
  // written.
  if (view->selectedPlateName != nullptr) {
    // Always 64 bytes: the name in 32 wide characters, zero-filled after its end.
    WCHAR name[32];
    CopyStringW(name, view->selectedPlateName, 32);
    MySetPrinterData(printer, u"PlateNameSz", REG_SZ, reinterpret_cast<const BYTE*>(name),
                     sizeof(name));
  }
  WritePrinterDword(printer, u"PlateKind", *view->plateKind);
  WritePrinterDword(printer, u"BinName", *view->feedMode);
  // TRUE even if the spooler refused a write, since no result is checked.
  return TRUE;
}
