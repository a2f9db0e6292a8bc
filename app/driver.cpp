// The driver kelvra_plate (see driver.h).
#include "app/driver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>

#include "app/document_filter.h"
#include "app/icon/printer_icons.h"
#include "app/raster_job.h"
#include "app/state.h"
#include "app/test_page.h"
#include "cups/options.h"
#include "cups/ppd_model.h"
#include "decoder/decoder.h"
#include "job/error.h"
#include "job/printer.h"
#include "job/session.h"
#include "job/settings_table.h"
#include "job/sheet.h"
#include "job/words.h"

namespace kelvra::app {
namespace {

constexpr int kDpi = 300;
// media-source: the feeds, as the settings table names them for IPP (PWG's "manual", "auto").
constexpr job::Words kSources = job::SettingOf(job::SettingId::kFeed).ippValues;

pappl_pr_driver_t kDrivers[] = {
    {kDriverName, kDriverDescription, kDeviceId, nullptr},
};

// PAPPL keeps the pointers of the driver data's names: they are kept here for the process's
// lifetime, each distinct name once.
const char* Keep(const std::string& text) {
  static std::mutex mutex;
  static std::set<std::string> kept;
  std::lock_guard<std::mutex> lock(mutex);
  return kept.insert(text).first->c_str();
}

// What the driver offers on the store's default printer: its plates and its document sheet's
// settings with their defaults.
struct Model {
  std::vector<job::Plate> plates;
  std::string defaultPlate;
  cups::PpdModel sheet;  // settings in the order of job::kHeaderSettings
  int Default(job::SettingId id) const {
    for (size_t i = 0; i < std::size(job::kHeaderSettings); ++i) {
      if (job::kHeaderSettings[i] == id) return sheet.settings[i].defaultValue;
    }
    return job::SettingOf(id).defaultValue;
  }
};

Model ReadModel() {
  SessionLock lock;
  job::Session& session = lock.session();
  const std::string printer = session.ResolvePrinter("");
  Model model;
  model.plates = job::ListPlates(session, printer);
  const job::PrinterHandle handle = job::OpenPrinter(printer, job::Access::kAdministerOrUse);
  const ui::SheetReport sheet =
      job::RunDocumentSheet(session, printer, handle.get(), {ui::Action::Cancel()});
  if (sheet.status < 0) {
    throw job::Error("the driver's document sheet could not be opened: " +
                     job::OneLine(sheet.error));
  }
  std::vector<cups::DriverPlate> plates;
  for (const job::Plate& p : model.plates) {
    plates.push_back(cups::DriverPlate{p.name, p.size.cx, p.size.cy, p.builtin});
  }
  model.sheet = cups::ModelFromSheet(sheet, plates);
  if (model.sheet.plates.empty()) throw job::Error("the printer has no plates");
  model.defaultPlate = model.sheet.plates[model.sheet.defaultPlate].text;
  return model;
}

pappl_media_col_t MediaCol(const job::Plate& plate, const char* source, const char* type) {
  pappl_media_col_t col{};
  std::snprintf(col.size_name, sizeof col.size_name, "%s", MediaName(plate).c_str());
  col.size_width = static_cast<int>(plate.size.cx / 10);  // hundredths of a millimetre
  col.size_length = static_cast<int>(plate.size.cy / 10);
  std::snprintf(col.source, sizeof col.source, "%s", source);
  std::snprintf(col.type, sizeof col.type, "%s", type);
  return col;
}

// The media list, the default plate and the loaded plate of each source.
void FillMedia(pappl_pr_driver_data_t* data, const Model& model) {
  data->num_media = 0;
  for (const job::Plate& plate : model.plates) {
    if (data->num_media == PAPPL_MAX_MEDIA - 2) break;
    data->media[data->num_media++] = Keep(MediaName(plate));
  }
  data->media[data->num_media++] = Keep("custom_min_10x45mm");
  data->media[data->num_media++] = Keep("custom_max_80x500mm");
  const job::Plate* plate = job::FindPlate(model.plates, model.defaultPlate);
  if (plate == nullptr) plate = &model.plates.front();
  const int feed = model.Default(job::SettingId::kFeed);
  const std::string& type = PlateTypeKeywords()[model.Default(job::SettingId::kPlateType)];
  data->media_default = MediaCol(*plate, kSources[feed], Keep(type));
  for (int s = 0; s < data->num_source; ++s) {
    data->media_ready[s] = MediaCol(*plate, kSources[s], Keep(type));
  }
}

void Identify(pappl_printer_t* printer, pappl_identify_actions_t /*actions*/, const char* message) {
  papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s",
                  message != nullptr ? message : "");
}

void FillDriverData(pappl_pr_driver_data_t* data, const Model& model) {
  SetRasterCallbacks(data);
  std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s", kDriverDescription);
  data->ppm = 1;
  data->ppm_color = 1;  // PAPPL says color-supported only when the colour speed is given
  data->kind = PAPPL_KIND_LABEL;
  data->format = kDeviceFormat;  // PDF, PNG and JPEG reach DocumentFilter, device jobs as they are
  data->printfile_cb = PrintDeviceFile;
  data->color_supported = PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
  data->color_default = model.Default(job::SettingId::kColor) == 1 ? PAPPL_COLOR_MODE_COLOR
                                                                   : PAPPL_COLOR_MODE_MONOCHROME;
  data->content_default = PAPPL_CONTENT_AUTO;
  data->quality_default = IPP_QUALITY_NORMAL;
  data->scaling_default = PAPPL_SCALING_AUTO;
  data->orient_default = IPP_ORIENT_NONE;  // automatic: a page lying down prints in landscape
  // Grey raster is taken from clients; PAPPL's own rendering always makes sRGB.
  data->raster_types = PAPPL_PWG_RASTER_TYPE_SGRAY_8 | PAPPL_PWG_RASTER_TYPE_SRGB_8;
  data->force_raster_type = PAPPL_PWG_RASTER_TYPE_SRGB_8;
  data->duplex = PAPPL_DUPLEX_NONE;
  data->sides_supported = PAPPL_SIDES_ONE_SIDED;
  data->sides_default = PAPPL_SIDES_ONE_SIDED;
  data->num_resolution = 1;
  data->x_resolution[0] = data->y_resolution[0] = kDpi;
  data->x_default = data->y_default = kDpi;
  data->borderless = true;
  data->left_right = 0;
  data->bottom_top = 0;
  data->num_source = static_cast<int>(kSources.size());
  for (int s = 0; s < data->num_source; ++s) data->source[s] = kSources[s];
  data->num_type = static_cast<int>(PlateTypeKeywords().size());
  for (int t = 0; t < data->num_type; ++t) data->type[t] = Keep(PlateTypeKeywords()[t]);
  FillMedia(data, model);
  data->darkness_supported = 5;
  data->darkness_configured = DarknessFromDensity(model.Default(job::SettingId::kDensity));
  data->darkness_default = 0;
  // The printer has no display or sound: Identify-Printer is shown in the application's log.
  data->identify_cb = Identify;
  data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
  data->testpage_cb = TestPageFile;
  for (size_t i = 0; i < std::size(icon::kPrinterIcons); ++i) {
    data->icons[i].data = icon::kPrinterIcons[i].data;
    data->icons[i].datalen = icon::kPrinterIcons[i].size;
  }
  data->has_supplies = true;
  data->num_vendor = 2;
  data->vendor[0] = kHalftoneAttribute;
  data->vendor[1] = kMirrorAttribute;
}

// The vendor attributes, and attributes IPP Everywhere asks for that PAPPL does not give: no
// preferred attributes, the overrides members, rendering intent auto (the module classifies
// colour itself), the back side of two-sided raster (never printed here).
ipp_t* DriverAttributes(const Model& model) {
  ipp_t* attrs = ippNew();
  ippAddBoolean(attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
  static const char* const kOverrides[] = {"document-number", "pages"};
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "overrides-supported", 2, nullptr,
                kOverrides);
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-default", nullptr,
               "auto");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "print-rendering-intent-supported", nullptr,
               "auto");
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "pwg-raster-document-sheet-back", nullptr,
               "normal");
  const job::Words halftones = job::SettingOf(job::SettingId::kHalftone).ippValues;
  ippAddStrings(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
                (std::string(kHalftoneAttribute) + "-supported").c_str(),
                static_cast<int>(halftones.size()), nullptr, halftones.data());
  ippAddString(attrs, IPP_TAG_PRINTER, IPP_TAG_KEYWORD,
               (std::string(kHalftoneAttribute) + "-default").c_str(), nullptr,
               halftones[static_cast<size_t>(model.Default(job::SettingId::kHalftone))]);
  ippAddBoolean(attrs, IPP_TAG_PRINTER, (std::string(kMirrorAttribute) + "-supported").c_str(), 1);
  ippAddBoolean(attrs, IPP_TAG_PRINTER, (std::string(kMirrorAttribute) + "-default").c_str(),
                model.Default(job::SettingId::kMirror) == 1 ? 1 : 0);
  return attrs;
}

}  // namespace

void SetSupplies(pappl_printer_t* printer) {
  // The five inks by their plane letters, named as the driver names them; the printer does not
  // report their levels (-1: unknown).
  struct Ink {
    char plane;
    pappl_supply_color_t color;
  };
  static constexpr Ink kInks[] = {{'k', PAPPL_SUPPLY_COLOR_BLACK},
                                  {'r', PAPPL_SUPPLY_COLOR_RED},
                                  {'g', PAPPL_SUPPLY_COLOR_GREEN},
                                  {'b', PAPPL_SUPPLY_COLOR_BLUE},
                                  {'y', PAPPL_SUPPLY_COLOR_YELLOW}};
  pappl_supply_t supplies[std::size(kInks)] = {};
  for (size_t i = 0; i < std::size(kInks); ++i) {
    supplies[i].color = kInks[i].color;
    std::snprintf(supplies[i].description, sizeof supplies[i].description, "%s",
                  decoder::InkName(kInks[i].plane));
    supplies[i].is_consumed = true;
    supplies[i].level = -1;
    supplies[i].type = PAPPL_SUPPLY_TYPE_INK;
  }
  papplPrinterSetSupplies(printer, static_cast<int>(std::size(kInks)), supplies);
}

pappl_pr_driver_t* Drivers() {
  return kDrivers;
}

std::string MediaName(const job::Plate& plate) {
  // cups::PageSizeName gives the size as "40x150mm.Fullbleed" (parts of a millimetre with up
  // to three decimals); the media name takes it without the PPD's suffix.
  std::string size = cups::PageSizeName(plate.size.cx, plate.size.cy);
  size = size.substr(0, size.find(".Fullbleed"));
  return "om_" + job::Keyword(plate.name) + "_" + size;
}

int DensityFromDarkness(int darkness) {
  darkness = std::clamp(darkness, 0, 100);
  return 1 + (darkness * 4 + 50) / 100;
}

int DarknessFromDensity(int density) {
  return (std::clamp(density, 1, 5) - 1) * 25;
}

const std::vector<std::string>& PlateTypeKeywords() {
  static const std::vector<std::string> keywords = [] {
    std::vector<std::string> k;
    for (const char* keyword : job::SettingOf(job::SettingId::kPlateType).ippValues) {
      k.push_back(keyword);
    }
    return k;
  }();
  return keywords;
}

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* /*deviceUri*/,
                    const char* /*deviceId*/, pappl_pr_driver_data_t* data, ipp_t** attributes,
                    void* /*context*/) {
  if (driverName == nullptr || std::strcmp(driverName, kDriverName) != 0) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "No driver named \"%s\".",
             driverName != nullptr ? driverName : "");
    return false;
  }
  try {
    const Model model = ReadModel();
    FillDriverData(data, model);
    *attributes = DriverAttributes(model);
    return true;
  } catch (const std::exception& e) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "The plate printer's driver cannot be read: %s",
             job::OneLine(e.what()).c_str());
    return false;
  }
}

void RefreshMedia(pappl_printer_t* printer) {
  try {
    const Model model = ReadModel();
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    // The default and loaded plates stay as they are set while they are still among the plates.
    const pappl_media_col_t setDefault = data.media_default;
    pappl_media_col_t setReady[PAPPL_MAX_SOURCE];
    std::copy(std::begin(data.media_ready), std::end(data.media_ready), std::begin(setReady));
    FillMedia(&data, model);
    auto listed = [&data](const pappl_media_col_t& col) {
      for (int m = 0; m < data.num_media; ++m) {
        if (std::strcmp(data.media[m], col.size_name) == 0) return true;
      }
      return false;
    };
    if (listed(setDefault)) data.media_default = setDefault;
    for (int s = 0; s < data.num_source; ++s) {
      if (listed(setReady[s])) data.media_ready[s] = setReady[s];
    }
    // The driver's attributes again, with the vendor defaults the printer has now.
    ipp_t* attrs = DriverAttributes(model);
    ipp_t* current = papplPrinterGetDriverAttributes(printer);
    for (const char* name : {kHalftoneAttribute, kMirrorAttribute}) {
      const std::string defaultName = std::string(name) + "-default";
      ipp_attribute_t* now = ippFindAttribute(current, defaultName.c_str(), IPP_TAG_ZERO);
      ipp_attribute_t* fresh = ippFindAttribute(attrs, defaultName.c_str(), IPP_TAG_ZERO);
      if (now != nullptr && fresh != nullptr) {
        ippDeleteAttribute(attrs, fresh);
        ippCopyAttribute(attrs, now, 0);
      }
    }
    ippDelete(current);
    papplPrinterSetDriverData(printer, &data, attrs);
    ippDelete(attrs);
  } catch (const std::exception& e) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The plates cannot be read: %s",
                    job::OneLine(e.what()).c_str());
  }
}

}  // namespace kelvra::app
