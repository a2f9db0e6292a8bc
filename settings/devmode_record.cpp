// Defaults, merge and version conversion of the device-mode record.
#include "settings/devmode_record.h"

#include <cstddef>
#include <cstring>

#include "settings/host.h"
#include "settings/strings.h"

BOOL SetDefaultDevMode(PLATEDEVMODE* record, LPCWSTR deviceName) {
  std::memset(record, 0, sizeof(*record));
  DEVMODEW& pub = record->dmPublic;
  if (deviceName != nullptr) CopyStringW(pub.dmDeviceName, deviceName, CCHDEVICENAME);

  pub.dmSpecVersion = kDevmodeSpecVersion;
  pub.dmDriverVersion = kDriverVersion;
  pub.dmSize = kPublicSize;
  pub.dmDriverExtra = kPrivateSize;
  pub.dmFields = kDefaultFields;
  pub.dmOrientation = DMORIENT_PORTRAIT;
  pub.dmScale = 100;
  pub.dmCopies = 1;
  pub.dmDefaultSource = DMBIN_FORMSOURCE;
  pub.dmPrintQuality = 300;
  pub.dmColor = DMCOLOR_COLOR;
  pub.dmDuplex = DMDUP_SIMPLEX;  // set although dmFields does not carry DM_DUPLEX
  pub.dmTTOption = DMTT_BITMAP;
  pub.dmCollate = DMCOLLATE_FALSE;
  if constexpr (kRenderBuild) CopyStringW(pub.dmFormName, kRenderDefaultFormName, CCHFORMNAME);

  PLATEPRIVATE& priv = record->dmPrivate;
  priv.signature = kPrivateSignature;
  priv.darkness = 3;
  priv.copies = 1;
  priv.sheetMark = kSheetMarkDefault;
  return TRUE;
}

WORD CheckDevmodeVersion(const DEVMODEW* record) {
  // A public part too small to hold the header itself is no device mode: its private part would
  // begin among the sizes that say where it lies, and a conversion into it would overwrite them.
  if (record == nullptr || record->dmSize < offsetof(DEVMODEW, dmFields)) return 0;
  switch (record->dmSize) {
    case 188:
      return 0x0320;
    case 212:
      return 0x0400;
    case 220:
      return 0x0401;
    default:
      return record->dmSpecVersion;
  }
}

LONG ConvertDevmode(const DEVMODEW* source, DEVMODEW* destination) {
  const WORD sourceVersion = CheckDevmodeVersion(source);
  const WORD destinationVersion = CheckDevmodeVersion(destination);
  if (sourceVersion == 0 || destinationVersion == 0) return -1;

  // The destination keeps its own header; everything else of the common public part, and of the
  // common private part, comes from the source. Both copies stay inside each record's own
  // declared bytes. memmove: a caller may convert a record onto itself.
  const WORD driverVersion = destination->dmDriverVersion;
  const WORD size = destination->dmSize;
  const WORD driverExtra = destination->dmDriverExtra;

  const size_t publicBytes = source->dmSize < size ? source->dmSize : size;
  std::memmove(destination, source, publicBytes);
  destination->dmSpecVersion = destinationVersion;
  destination->dmDriverVersion = driverVersion;
  destination->dmSize = size;
  destination->dmDriverExtra = driverExtra;

  const size_t privateBytes =
      source->dmDriverExtra < driverExtra ? source->dmDriverExtra : driverExtra;
  std::memmove(PrivatePart(destination), PrivatePart(source), privateBytes);
  return static_cast<LONG>(publicBytes + privateBytes);
}

namespace {

// The interface module's merge: a field is taken only when the caller's dmFields has its bit,
// and taking it marks it in the record.
void MergeInterfaceFields(DEVMODEW& record, const DEVMODEW& caller) {
  const DWORD fields = caller.dmFields;
  if (fields & DM_DEFAULTSOURCE) {
    record.dmDefaultSource = caller.dmDefaultSource;
    record.dmFields |= DM_DEFAULTSOURCE;
  }
  if (fields & DM_ORIENTATION) {
    const SHORT o = caller.dmOrientation;
    record.dmOrientation = (o == DMORIENT_PORTRAIT || o == DMORIENT_LANDSCAPE) ? o : 1;
    record.dmFields |= DM_ORIENTATION;
  }
  // The paper is named either by number or by form name, never both; its size always comes
  // along as given.
  record.dmPaperLength = caller.dmPaperLength;
  record.dmPaperWidth = caller.dmPaperWidth;
  record.dmFields &= ~static_cast<DWORD>(DM_PAPERSIZE | DM_FORMNAME);
  record.dmFields |= DM_PAPERLENGTH | DM_PAPERWIDTH;
  if (fields & DM_PAPERSIZE) {
    record.dmPaperSize = caller.dmPaperSize;
    record.dmFields |= DM_PAPERSIZE;
  } else if (fields & DM_FORMNAME) {
    CopyStringW(record.dmFormName, caller.dmFormName, CCHFORMNAME);
    record.dmFields |= DM_FORMNAME;
  }
  if (fields & DM_SCALE) {
    const SHORT s = caller.dmScale;
    record.dmScale = (s >= 1 && s <= 1000) ? s : 100;
    record.dmFields |= DM_SCALE;
  }
  if (fields & DM_COPIES) {
    const SHORT c = caller.dmCopies;
    record.dmCopies = (c >= 1 && c <= 999) ? c : 1;
    record.dmFields |= DM_COPIES;
  }
  if (fields & DM_PRINTQUALITY) {
    record.dmPrintQuality = caller.dmPrintQuality > 0 ? caller.dmPrintQuality : 300;
    record.dmFields |= DM_PRINTQUALITY;
  }
  if (fields & DM_COLOR) {
    record.dmColor = caller.dmColor == DMCOLOR_COLOR ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    record.dmFields |= DM_COLOR;
  }
}

// The render module's merge: most fields are taken whatever the caller's dmFields says.
void MergeRenderFields(DEVMODEW& record, const DEVMODEW& caller) {
  record.dmDefaultSource = caller.dmDefaultSource;
  record.dmOrientation = caller.dmOrientation;
  record.dmPaperLength = caller.dmPaperLength;
  record.dmPaperWidth = caller.dmPaperWidth;
  if (caller.dmFields & DM_FORMNAME) {
    CopyStringW(record.dmFormName, caller.dmFormName, CCHFORMNAME);
    record.dmFields =
        (caller.dmFields & ~static_cast<DWORD>(DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH)) |
        DM_FORMNAME;
  }
  // The device instance divides by the scale.
  record.dmScale = (caller.dmScale >= 1 && caller.dmScale <= 1000) ? caller.dmScale : 100;
  record.dmCopies = caller.dmCopies;
  // A resolution code (draft, low, medium, high are negative) is no size in dots, and below 100
  // dots per inch the page would be (resolution / 100 =) 0 dots in size: 300 then.
  record.dmPrintQuality = caller.dmPrintQuality >= 100 ? caller.dmPrintQuality : 300;
  record.dmColor = caller.dmColor;
}

}  // namespace

BOOL ValidateSetDevMode(PLATEDEVMODE* record, const DEVMODEW* callerRecord) {
  if (callerRecord == nullptr) return TRUE;

  // The caller's record is converted onto a copy of ours first: the copy then holds the
  // caller's fields as far as both records reach and our own beyond, so the merge below never
  // reads past the caller's declared size.
  auto* temporary = static_cast<PLATEDEVMODE*>(MyAllocMem(sizeof(PLATEDEVMODE)));
  if (temporary == nullptr) return FALSE;
  std::memcpy(temporary, record, sizeof(PLATEDEVMODE));
  if (ConvertDevmode(callerRecord, &temporary->dmPublic) <= 0) {
    MyFreeMem(temporary);
    return FALSE;
  }

  if constexpr (kRenderBuild) {
    MergeRenderFields(record->dmPublic, temporary->dmPublic);
  } else {
    MergeInterfaceFields(record->dmPublic, temporary->dmPublic);
  }
  // Only a private part of this driver ("PRIV") replaces ours.
  if (temporary->dmPrivate.signature == kPrivateSignature) {
    std::memcpy(&record->dmPrivate, &temporary->dmPrivate, sizeof(PLATEPRIVATE));
  }
  MyFreeMem(temporary);
  return TRUE;
}
