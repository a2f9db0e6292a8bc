// Item settings: the printer-wide defaults for plate, plate type, feeding and mirror image
// printing, stored as single printer-data values, and the view through which the core reaches
// its caller's fields.
//
// Values: "PlateName" (plateIndex, position in the plate list), "PlateKind" (plateKind 0-5),
// "BinName" (feedMode 0 manual / 1 auto), "Mirror" (mirror 0 / 1), all REG_DWORD, and
// "PlateNameSz" (REG_SZ, exactly 64 bytes: the selected plate's name in 32 wide characters,
// zero-filled), which nothing reads.
//
// The core does not know the render module's device instance (PDEV) or the interface module's
// sheet context (UIDATA). Both fill an ItemSettingsView that points at their own fields and pass
// it to LoadItemRegistry, SaveItemProperties and ValidateDevModeForm. The view does not own
// anything; it must not outlive the fields it points at.
#pragma once

#include "platform/types.h"
#include "settings/devmode_record.h"
#include "settings/printer_properties.h"

struct ItemSettingsView {
  HANDLE printer = nullptr;     // printer handle of the device instance or sheet context
  DWORD* plateIndex = nullptr;  // item settings (all four required)
  DWORD* plateKind = nullptr;
  DWORD* feedMode = nullptr;
  DWORD* mirror = nullptr;
  // Render build: the working device mode whose appliedItems bits (ITEM_PLATEKIND, ITEM_FEED,
  // ITEM_MIRROR) override the stored values, and whose plateName the form lookup falls back to.
  // May be null in the interface build.
  const PLATEDEVMODE* devMode = nullptr;
  // Interface build: the sheet context's copy of the printer properties, which LoadItemRegistry
  // also fills from "MonoColor", "Darkness", "Copies" and "Dither". Null in the render build.
  PRINTERPROPERTIES* properties = nullptr;
  // Interface build: the plate name selected in the printer sheet (32 wide characters at most
  // are stored), or null when none was selected; SaveItemProperties writes it as "PlateNameSz".
  const WCHAR* selectedPlateName = nullptr;
};

// Item settings held on their own, for a caller without a device instance or sheet context to
// hold them (the job layer; ValidateDevModeForm with a printer handle): the four fields, and a
// view over them that LoadItemRegistry fills.
struct ItemSettings {
  DWORD plateIndex = 0;
  DWORD plateKind = 0;
  DWORD feedMode = 0;
  DWORD mirror = 0;

  // REQUIRES: this outlives the view.
  ItemSettingsView View(HANDLE printer, const PLATEDEVMODE* devMode) {
    ItemSettingsView view;
    view.printer = printer;
    view.plateIndex = &plateIndex;
    view.plateKind = &plateKind;
    view.feedMode = &feedMode;
    view.mirror = &mirror;
    view.devMode = devMode;
    return view;
  }
};

// Reads the item settings into the view's fields, each as a 4-byte value; a value that cannot be
// read leaves its field as it was. Render build: then the device mode's appliedItems overrides
// plateKind, feedMode and mirror. Interface build: also the four printer-property values into
// view->properties (when not null). Returns TRUE.
// REQUIRES: the four item pointers are set; view->printer is an open handle.
BOOL LoadItemRegistry(const ItemSettingsView* view);

// Interface build only. Writes "Mirror", "PlateName", "PlateNameSz" (only when
// selectedPlateName is set), "PlateKind", "BinName", in this order, not looking at the results.
// Returns TRUE.
BOOL SaveItemProperties(const ItemSettingsView* view);
