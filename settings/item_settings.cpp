// Reading the item settings into the caller's fields.
#include "settings/item_settings.h"

#include "settings/host.h"
#include "settings/printer_data.h"

// Reads the printer-wide item settings one value at a time straight into the fields the view
// points at. In the render build each override follows the read of its own value, since a later
// read would overwrite the document's choice. The plate index has no such override, even when
// ITEM_PLATE is set.
BOOL LoadItemRegistry(const ItemSettingsView* view) {
  HANDLE printer = view->printer;
  ReadPrinterDword(printer, u"PlateName", view->plateIndex);
  ReadPrinterDword(printer, u"PlateKind", view->plateKind);
  if constexpr (kRenderBuild) {
    // The document's marked settings win over the printer's, whether or not a value was read.
    const DWORD applied = view->devMode != nullptr ? view->devMode->dmPrivate.appliedItems : 0;
    if (applied & ITEM_PLATEKIND) *view->plateKind = view->devMode->dmPrivate.plateKind;
    ReadPrinterDword(printer, u"BinName", view->feedMode);
    if (applied & ITEM_FEED) *view->feedMode = view->devMode->dmPrivate.feedMode;
    ReadPrinterDword(printer, u"Mirror", view->mirror);
    if (applied & ITEM_MIRROR) *view->mirror = view->devMode->dmPrivate.mirror;
  } else {
    ReadPrinterDword(printer, u"BinName", view->feedMode);
    ReadPrinterDword(printer, u"Mirror", view->mirror);
    // The item fields are filled either way; a caller without a properties copy just skips these
    // four reads.
    if (PRINTERPROPERTIES* properties = view->properties) {
      ReadPrinterDword(printer, u"MonoColor", &properties->monoColor);
      ReadPrinterDword(printer, u"Darkness", &properties->darkness);
      ReadPrinterDword(printer, u"Copies", &properties->copies);
      ReadPrinterDword(printer, u"Dither", &properties->dither);
    }
  }
  return TRUE;
}
