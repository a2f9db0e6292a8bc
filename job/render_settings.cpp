// The settings the render module takes, read and merged by the settings core it is built on.
#include "job/render_settings.h"

#include <cstring>
#include <memory>

#include "job/error.h"
#include "settings/devmode_record.h"
#include "settings/host.h"
#include "settings/item_settings.h"
#include "settings/printer_properties.h"

namespace kelvra::job {

RenderSettings ReadRenderSettings(HANDLE printer, const std::vector<uint8_t>& devmode) {
  PLATEDEVMODE dm;
  std::memcpy(&dm, devmode.data(), sizeof(dm));

  // The properties record as a device instance reads it (the stored "PrinterData" as far as it
  // reaches, else the defaults and the single values), the document's marks over it.
  const std::unique_ptr<PRINTERPROPERTIES, void (*)(void*)> properties(
      GetPrinterProperties(printer), MyFreeMem);
  if (properties == nullptr) throw Error("no memory for the printer's properties");
  ApplyDocumentProperties(properties.get(), &dm);

  // The item settings as a device instance reads them, the document's marks over them.
  ItemSettings items;
  const ItemSettingsView view = items.View(printer, &dm);
  LoadItemRegistry(&view);

  return RenderSettings{properties->monoColor == 1, static_cast<int>(properties->dither),
                        items.mirror != 0};
}

}  // namespace kelvra::job
