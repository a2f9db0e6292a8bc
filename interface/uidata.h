// UIDATA, the sheet context record: one per opening of a printer or document property sheet, and
// per sheet-less document call; DLGPARAM, which carries a sheet context into the New Plate
// dialog; and the identifiers of the option items.
//
// Ownership: a UIDATA lives in its own private heap (`heap`), together with everything built for
// the sheet: the driver name, the name lists, the COMPROPSHEETUI and all option items. Destroying
// the heap ends the sheet context; nothing in it is freed one by one. The printer handle belongs
// to the caller and is not closed here. One thread at a time works on a sheet context, as the
// common property sheet UI calls it; sheet contexts share no data.
//
// Validity: a UIDATA is valid only while `self` and `selfEnd` both hold its own address. Every
// entry call that comes with a PROPSHEETUI_INFO checks IsValidUiData before acting.
//
// Name lists are arrays of fixed-size wide-character slots, allocated in the heap; an entry's
// position is the value stored for it (feeding 0 is "Manual", colour 1 is "Color", ...).
#pragma once

#include "platform/compstui.h"
#include "platform/types.h"
#include "settings/devmode_record.h"
#include "settings/item_settings.h"
#include "settings/printer_properties.h"

// Item identifiers, kept in each OPTITEM's UserData; the callbacks find items by them.
enum : ULONG_PTR {
  OPT_PLATESIZE = 1,     // plate size list
  OPT_PLATEKIND = 4,     // plate type list
  OPT_FEED = 5,          // feeding list
  OPT_DARKNESS = 7,      // density up-down
  OPT_ORIENTATION = 8,   // orientation
  OPT_COPIES = 10,       // copies up-down
  OPT_COLOR = 11,        // colour mode
  OPT_NEWPLATE = 12,     // "New PLATE SIZE" push button
  OPT_REMOVEPLATE = 13,  // "Remove PLATE SIZE" push button
  OPT_MIRROR = 15,       // mirror list
  OPT_DITHER = 16,       // dithering list
};

// Slot sizes of the name lists, in wide characters.
inline constexpr int kPlateNameChars = 64;
inline constexpr int kListNameChars = 64;
inline constexpr int kFeedNameChars = 24;

typedef WCHAR LISTNAME[kListNameChars];  // plate, plate type, colour, dithering, mirror names
typedef WCHAR FEEDNAME[kFeedNameChars];  // feeding names

typedef struct _UIDATA UIDATA, *PUIDATA;
struct _UIDATA {
  UIDATA* self;                  // the record's own address
  HWND dialog;                   // the sheet page's window, from every callback
  DWORD permission;              // 1 when the user may change settings, else 0
  HANDLE printer;                // from the property header; not closed here
  HANDLE heap;                   // the sheet context's private heap
  PFNCOMPROPSHEET comPropSheet;  // pfnComPropSheet of the common UI
  HANDLE comPropSheetHandle;     // hComPropSheet of the common UI
  WCHAR* driverName;             // the printer's driver name, in the heap
  PRINTERPROPERTIES properties;  // working copy of the printer properties
  PLATEDEVMODE devMode;          // working device mode
  DWORD plateCount;
  LISTNAME* plateNames;  // the plate list's names
  DWORD kindCount;
  LISTNAME* kindNames;  // plate type names
  DWORD feedCount;
  FEEDNAME* feedNames;  // feeding names
  DWORD colorCount;
  LISTNAME* colorNames;  // colour mode names
  DWORD ditherCount;
  LISTNAME* ditherNames;  // dithering names
  DWORD mirrorCount;
  LISTNAME* mirrorNames;     // mirror names
  WCHAR* selectedPlateName;  // plateNames entry last selected in the printer sheet, or null
  DWORD plateIndex;          // item settings ("PlateName", "PlateKind", "BinName", "Mirror")
  DWORD plateKind;
  DWORD feedMode;
  DWORD mirror;
  UIDATA* selfEnd;  // the record's own address again
};

// TRUE when uiData is not null and both self and selfEnd hold its own address.
inline BOOL IsValidUiData(const UIDATA* uiData) {
  return uiData != nullptr && uiData->self == uiData && uiData->selfEnd == uiData;
}

// The view through which the settings core reads and writes the sheet context's item settings,
// properties copy and selected plate name (LoadItemRegistry, SaveItemProperties). The selected
// plate name is taken as it stands now: make the view after the selection changes.
// REQUIRES: uiData is valid; the view must not outlive it.
inline ItemSettingsView ItemSettingsOf(UIDATA* uiData) {
  ItemSettingsView view;
  view.printer = uiData->printer;
  view.plateIndex = &uiData->plateIndex;
  view.plateKind = &uiData->plateKind;
  view.feedMode = &uiData->feedMode;
  view.mirror = &uiData->mirror;
  view.devMode = &uiData->devMode;
  view.properties = &uiData->properties;
  view.selectedPlateName = uiData->selectedPlateName;
  return view;
}

// The parameter record of the New Plate dialog.
typedef struct _DLGPARAM {
  PFNCOMPROPSHEET comPropSheet;  // copy of the sheet context's comPropSheet
  HANDLE comPropSheetHandle;     // copy of the sheet context's comPropSheetHandle
  UIDATA* uiData;                // the sheet context; the dialog takes the printer handle from it
  PCPSUICBPARAM callbackParam;   // the push-button callback's parameter that opened the dialog
} DLGPARAM, *PDLGPARAM;
