// The property-sheet entry points and the sheet context they build.
#include "interface/sheets.h"

#include <cstring>

#include "interface/callbacks.h"
#include "interface/convert.h"
#include "interface/forms.h"
#include "interface/optitems.h"
#include "interface/resources.h"
#include "platform/kernel.h"
#include "settings/devmode_record.h"
#include "settings/host.h"
#include "settings/item_settings.h"
#include "settings/plates.h"
#include "settings/printer_properties.h"

namespace {

// The sheet context's heap: unserialised, 8192 bytes to start, growable.
constexpr SIZE_T kHeapStart = 8192;
// The private part must reach past appliedItems (offset 4, 4 bytes) for it to be cleared.
constexpr WORD kAppliedItemsEnd = 8;

size_t WideLength(const WCHAR* s) {
  size_t n = 0;
  if (s != nullptr) {
    while (s[n] != 0) ++n;
  }
  return n;
}

// A copy of `text` in the heap, or null.
WCHAR* HeapCopy(HANDLE heap, const WCHAR* text) {
  const size_t chars = WideLength(text) + 1;
  auto* copy = static_cast<WCHAR*>(HeapAlloc(heap, HEAP_NO_SERIALIZE, chars * sizeof(WCHAR)));
  if (copy == nullptr) return nullptr;
  if (chars > 1) std::memcpy(copy, text, (chars - 1) * sizeof(WCHAR));
  copy[chars - 1] = 0;
  return copy;
}

// The sheet context of a call with a PROPSHEETUI_INFO: built at INIT, else the one handed back.
UIDATA* SheetContext(PPROPSHEETUI_INFO info, HANDLE printer, const DEVMODEW* input) {
  if (info->Reason == PROPSHEETUI_REASON_INIT) return FillUiData(printer, input);
  return reinterpret_cast<UIDATA*>(info->UserData);
}

// INIT of either sheet: permission, item settings, the packed sheet and its callback, handed to
// the common UI. On failure the sheet context ends here.
LONG InitSheet(PPROPSHEETUI_INFO info, UIDATA* ui, bool permission, PDLGPAGE page,
               PFNITEMPACKER packer, _CPSUICALLBACK callback) {
  ui->permission = permission ? 1 : 0;
  const ItemSettingsView view = ItemSettingsOf(ui);
  LoadItemRegistry(&view);
  PCOMPROPSHEETUI sheet = PrepareDataForCommonUi(ui, page, packer);
  if (sheet == nullptr) {
    HeapDestroy(ui->heap);
    return -1;
  }
  sheet->pfnCallBack = callback;
  ui->comPropSheet = info->pfnComPropSheet;
  ui->comPropSheetHandle = info->hComPropSheet;
  LONG pages = 0;
  if (info->pfnComPropSheet == nullptr ||
      info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PCOMPROPSHEETUI,
                            reinterpret_cast<LPARAM>(sheet),
                            reinterpret_cast<LPARAM>(&pages)) == 0) {
    HeapDestroy(ui->heap);
    return -1;
  }
  info->Result = CPSUI_CANCEL;
  info->UserData = reinterpret_cast<ULONG_PTR>(ui);
  return 1;
}

LONG FillInfoHeader(LPARAM lParam, LPWSTR printerName) {
  auto* header = reinterpret_cast<PPROPSHEETUI_INFO_HEADER>(lParam);
  if (header == nullptr) return -1;
  header->Flags = PSUIHDRF_PROPTITLE | PSUIHDRF_NOAPPLYNOW;
  header->pTitle = printerName;
  header->hInst = ghInstance;
  header->IconID = kSheetHeaderIconId;
  return 1;
}

// The device mode goes out when the user accepted the sheet and the caller asked for it.
// False when the record could not be handed out at the caller's size.
bool WriteDevModeOut(UIDATA* ui, PDOCUMENTPROPERTYHEADER header) {
  if ((header->fMode & (DM_UPDATE | DM_COPY)) == 0 || header->pdmOut == nullptr) return true;
  return ConvertDevmodeOut(&ui->devMode.dmPublic, header->pdmIn, header->pdmOut) != FALSE;
}

}  // namespace

BYTE* MyGetPrinter(HANDLE printer, DWORD level) {
  DWORD needed = 0;
  if (GetPrinterW(printer, level, nullptr, 0, &needed) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return nullptr;
  }
  auto* info = static_cast<BYTE*>(GlobalAlloc(GMEM_FIXED, needed));
  if (info == nullptr) return nullptr;
  if (!GetPrinterW(printer, level, info, needed, &needed)) {
    GlobalFree(info);
    return nullptr;
  }
  return info;
}

UIDATA* FillUiData(HANDLE printer, const DEVMODEW* input) {
  HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, kHeapStart, 0);
  if (heap == nullptr) return nullptr;
  auto* ui = static_cast<UIDATA*>(HeapAlloc(heap, HEAP_NO_SERIALIZE, sizeof(UIDATA)));
  if (ui == nullptr) {
    HeapDestroy(heap);
    return nullptr;
  }
  std::memset(ui, 0, sizeof(*ui));
  ui->self = ui;
  ui->selfEnd = ui;
  ui->printer = printer;
  ui->heap = heap;

  BYTE* block = MyGetPrinter(printer, 2);
  if (block == nullptr) {
    HeapDestroy(heap);
    return nullptr;
  }
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(block);
  ui->driverName = HeapCopy(heap, info->pDriverName);
  if (ui->driverName == nullptr) {
    GlobalFree(block);
    HeapDestroy(heap);
    return nullptr;
  }

  // The driver's defaults, then the printer's default device mode without its marks (what a
  // document overrides is the caller's business), then the caller's own. A record that cannot
  // be read is left out; one that could not be merged for want of memory fails the context,
  // which would hand out settings the caller did not ask for.
  SetDefaultDevMode(&ui->devMode, ui->driverName);
  bool merged = true;
  if (DEVMODEW* printerDefault = info->pDevMode) {
    if (printerDefault->dmDriverExtra >= kAppliedItemsEnd) {
      auto* privatePart = reinterpret_cast<PLATEPRIVATE*>(PrivatePart(printerDefault));
      std::memset(&privatePart->appliedItems, 0, sizeof(privatePart->appliedItems));
    }
    merged = ValidateSetDevMode(&ui->devMode, printerDefault) ||
             !MergeFailedForWantOfMemory(printerDefault);
  }
  merged =
      merged && (ValidateSetDevMode(&ui->devMode, input) || !MergeFailedForWantOfMemory(input));
  GlobalFree(block);
  if (!merged) {
    HeapDestroy(heap);
    return nullptr;
  }

  FORMENTRY entry;
  ValidateDevModeForm(printer, &ui->devMode, &entry);
  AddPrinterForms(printer);

  PRINTERPROPERTIES* properties = GetPrinterProperties(printer);
  if (properties == nullptr) {
    HeapDestroy(heap);
    return nullptr;
  }
  // As far as the stored record's own size says, at most the 40 bytes of the current record.
  const size_t bytes = properties->size < kPropertiesSize ? properties->size : kPropertiesSize;
  std::memcpy(&ui->properties, properties, bytes);
  ui->properties.version = kPropertiesVersion;
  ui->properties.size = kPropertiesSize;
  MyFreeMem(properties);
  return ui;
}

LONG SimpleDocumentProperties(PDOCUMENTPROPERTYHEADER header) {
  header->cbOut = kRecordSize;
  if (header->fMode == 0 || header->pdmOut == nullptr) return kRecordSize;
  UIDATA* ui = FillUiData(header->hPrinter, header->pdmIn);
  if (ui == nullptr) return -1;
  // A caller's record of a size no device mode has gets nothing, and is told so.
  const bool written = WriteDevModeOut(ui, header);
  HeapDestroy(ui->heap);
  return written ? 1 : -1;
}

KV_API LONG DrvDevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) {
  if (info == nullptr || info->lParamInit == 0) return -1;
  auto* header = reinterpret_cast<PDEVICEPROPERTYHEADER>(info->lParamInit);
  UIDATA* ui = SheetContext(info, header->hPrinter, nullptr);
  if (!IsValidUiData(ui)) return -1;
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT:
      return InitSheet(info, ui, (header->Flags & DPS_NOPERMISSION) == 0,
                       CPSUI_PDLGPAGE_PRINTERPROP, PackPrinterPropertyItems,
                       PrinterPropertyCallback);
    case PROPSHEETUI_REASON_GET_INFO_HEADER:
      return FillInfoHeader(lParam, header->pszPrinterName);
    case PROPSHEETUI_REASON_DESTROY:
      HeapDestroy(ui->heap);
      return 1;
    case PROPSHEETUI_REASON_SET_RESULT: {
      // The printer sheet saved its settings when they were applied; nothing to write here.
      auto* result = reinterpret_cast<PSETRESULT_INFO>(lParam);
      if (result == nullptr) return -1;
      info->Result = static_cast<ULONG_PTR>(result->Result);
      return 1;
    }
    default:
      return -1;
  }
}

KV_API LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam) {
  if (info == nullptr) {
    if (lParam == 0) return -1;
    return SimpleDocumentProperties(reinterpret_cast<PDOCUMENTPROPERTYHEADER>(lParam));
  }
  if (info->lParamInit == 0) return -1;
  auto* header = reinterpret_cast<PDOCUMENTPROPERTYHEADER>(info->lParamInit);
  UIDATA* ui = SheetContext(info, header->hPrinter, header->pdmIn);
  if (!IsValidUiData(ui)) return -1;
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT:
      return InitSheet(info, ui, (header->fMode & DM_NOPERMISSION) == 0, CPSUI_PDLGPAGE_DOCPROP,
                       PackDocumentPropertyItems, DocPropertyCallback);
    case PROPSHEETUI_REASON_GET_INFO_HEADER:
      return FillInfoHeader(lParam, header->pszPrinterName);
    case PROPSHEETUI_REASON_DESTROY:
      HeapDestroy(ui->heap);
      return 1;
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto* result = reinterpret_cast<PSETRESULT_INFO>(lParam);
      if (result == nullptr) return -1;
      if (result->Result == CPSUI_OK) WriteDevModeOut(ui, header);
      info->Result = static_cast<ULONG_PTR>(result->Result);
      return 1;
    }
    default:
      return -1;
  }
}
