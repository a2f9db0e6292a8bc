// The driver kelvra_plate: what PAPPL offers for a plate printer, read from the driver itself.
//
// What each setting is called and which values it has come from the job layer's settings table
// (job/settings_table.h), as for the CUPS queue and the command line.
//
// Media are the printer's plates (built-in and custom) with their exact sizes, named
// "om_<plate name as a keyword>_<W>x<L>mm" ("om_plate-40mmx150mm_40x150mm"), plus the custom
// range 10-80 x 45-500 mm; the default is the plate the driver's document sheet selects;
// borderless only. media-source is manual or auto feed, media-type the six plate types (their
// keywords, job::Keyword of the driver's names, which the web interface shows), print-color-mode
// colour or monochrome, 300 dpi, copies made by the printer (the render module writes the count
// into the job), printer-kind label. The density 1-5 is print-darkness: PAPPL's 0-100 scale of
// printer-darkness-configured plus the job's print-darkness (-100 to 100), clamped to 0-100,
// chosen to the nearest of the five steps 0, 25, 50, 75, 100 (DensityFromDarkness), and a
// density shown as its step (DarknessFromDensity). Two vendor attributes: kelvra-halftone
// (keyword: job::kHalftoneNames) and kelvra-mirror (boolean). The defaults of every setting are
// those of the driver's document sheet on the printer (the printer's default device mode).
//
// Raster jobs (PWG and Apple raster) come in 8-bit sRGB or sGray as the client sends them and are
// placed one pixel per dot (raster_job.h). PDF, PNG and JPEG are read by the job layer's readers
// (document_filter.h), so a picture prints in colour and monochrome as `kelvra print` prints it,
// the render module halftoning or classifying its colour pixels itself; a job in the printer's own
// byte stream (kDeviceFormat) is checked and sent as it is.
//
// The callbacks run on PAPPL's threads and take the session lock (app/state.h) for their work.
#pragma once

#include <pappl/pappl.h>

#include <string>
#include <vector>

#include "job/choices.h"
#include "job/plates.h"
#include "job/settings_table.h"

namespace kelvra::app {

inline constexpr const char* kDriverName = "kelvra_plate";
inline constexpr const char* kDriverDescription = "Kelvra Plate Printer";
inline constexpr const char* kDeviceId = "MFG:Kelvra;MDL:Plate Printer;CMD:KELVRA;";
// The vendor attributes, as the settings table names them.
inline constexpr const char* kHalftoneAttribute =
    job::SettingOf(job::SettingId::kHalftone).ippAttribute;
inline constexpr const char* kMirrorAttribute =
    job::SettingOf(job::SettingId::kMirror).ippAttribute;

// The driver list handed to PAPPL.
pappl_pr_driver_t* Drivers();
inline constexpr int kDriverCount = 1;

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri,
                    const char* deviceId, pappl_pr_driver_data_t* data, ipp_t** attributes,
                    void* context);

// The media name of a plate (see above).
std::string MediaName(const job::Plate& plate);

// print-darkness on PAPPL's 0-100 scale and the density 1-5 (see above).
int DensityFromDarkness(int darkness);
int DarknessFromDensity(int density);

// The media-type keywords, in the order of job::kPlateTypeNames (the settings table's).
const std::vector<std::string>& PlateTypeKeywords();

// The printer's supplies: its five inks, black, red, green, blue and yellow (marker-names, the
// driver's ink names, decoder::InkName; marker-colors their colours), levels unknown: the
// printer reports none, so marker-levels are -1 and the Supplies page says so. Needs the PAPPL of
// scripts/pappl for the red and blue supply colours. For each printer made or loaded.
void SetSupplies(pappl_printer_t* printer);

// Sets the printer's media list and default plate from the store's plates again.
void RefreshMedia(pappl_printer_t* printer);

}  // namespace kelvra::app
