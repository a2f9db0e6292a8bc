// Reading the printer properties record and single printer-data values.
#include "settings/printer_properties.h"

#include <cstring>

#include "settings/host.h"
#include "settings/printer_data.h"

const PRINTERREGINFO printerRegInfo[3] = {
    {u"TTFontSubTableSize", u"TTFontSubTable"},
    {u"TrayFormSize", u"TrayFormTable"},
    {u"PrinterDataSize", u"PrinterData"},
};

BOOL ReadPrinterDword(HANDLE printer, LPCWSTR valueName, DWORD* value) {
  // A 4-byte buffer: a value stored with more bytes does not fit and is not taken. One stored
  // with fewer reads as zero-extended.
  DWORD read = 0;
  DWORD needed = 0;
  if (MyGetPrinterData(printer, valueName, nullptr, reinterpret_cast<BYTE*>(&read), sizeof(read),
                       &needed) != ERROR_SUCCESS) {
    return FALSE;
  }
  *value = read;
  return TRUE;
}

void* GetPrinterDataFromRegistry(HANDLE printer, DWORD* size, int row) {
  const PRINTERREGINFO& info = printerRegInfo[row];
  DWORD bytes = 0;
  if (!ReadPrinterDword(printer, info.sizeValue, &bytes) || bytes == 0) return nullptr;
  for (int attempt = 1;; ++attempt) {
    auto* buffer = static_cast<BYTE*>(MyAllocMem(bytes));
    if (buffer == nullptr) return nullptr;
    // Zeroed: a stored value shorter than its size value says leaves no unread bytes behind.
    std::memset(buffer, 0, bytes);
    DWORD needed = 0;
    const DWORD rc = MyGetPrinterData(printer, info.dataValue, nullptr, buffer, bytes, &needed);
    if (rc == ERROR_SUCCESS) {
      if (size != nullptr) *size = bytes;
      return buffer;
    }
    MyFreeMem(buffer);
    // A writer stores the size value first, then the data: data larger than the size we read
    // may have come with a new size value. Only then is it read again.
    DWORD now = 0;
    if (rc != ERROR_MORE_DATA || attempt == kPrinterDataReadAttempts ||
        !ReadPrinterDword(printer, info.sizeValue, &now) || now == bytes || now == 0) {
      return nullptr;
    }
    bytes = now;
  }
}

PRINTERPROPERTIES* DefaultPrinterProperties(HANDLE printer) {
  auto* record = static_cast<PRINTERPROPERTIES*>(MyAllocMem(sizeof(PRINTERPROPERTIES)));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, sizeof(*record));
  record->version = kPropertiesVersion;
  record->size = kPropertiesSize;
  record->monoColor = 0;
  record->darkness = 3;
  record->dither = 0;
  record->copies = 1;
  ReadPrinterDword(printer, u"MonoColor", &record->monoColor);
  ReadPrinterDword(printer, u"Darkness", &record->darkness);
  ReadPrinterDword(printer, u"Copies", &record->copies);
  ReadPrinterDword(printer, u"Dither", &record->dither);
  return record;
}

PRINTERPROPERTIES* GetPrinterProperties(HANDLE printer) {
  DWORD bytes = 0;
  void* stored = GetPrinterDataFromRegistry(printer, &bytes, kRegInfoPrinterData);
  if (stored == nullptr) return DefaultPrinterProperties(printer);
  if (bytes >= sizeof(PRINTERPROPERTIES)) return static_cast<PRINTERPROPERTIES*>(stored);

  // A shorter stored record is used as far as it reaches; the rest reads as zero, so every
  // record handed out has its 40 bytes.
  auto* record = static_cast<PRINTERPROPERTIES*>(MyAllocMem(sizeof(PRINTERPROPERTIES)));
  if (record != nullptr) {
    std::memset(record, 0, sizeof(*record));
    std::memcpy(record, stored, bytes);
  }
  MyFreeMem(stored);
  return record;
}

void ApplyDocumentProperties(PRINTERPROPERTIES* properties, const PLATEDEVMODE* devMode) {
  const PLATEPRIVATE& doc = devMode->dmPrivate;
  if (doc.appliedItems & ITEM_DARKNESS) properties->darkness = doc.darkness;
  if (doc.appliedItems & ITEM_MONOCOLOR) properties->monoColor = doc.monoColor;
  if (doc.appliedItems & ITEM_DITHER) properties->dither = doc.dither;
}
