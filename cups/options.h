// The plate printer's settings as the CUPS queue carries them: one PPD option each, whose choice
// travels to the filter in the raster page header. Which options, their keywords and choices, and
// the header integer each choice sets are the job layer's settings table (job/settings_table.h:
// the entries of kHeaderSettings); this header holds what is the queue's own.
//
// Every choice sets cupsInteger[N] of the page header to the value the device mode stores for it
// (the position of the choice in the driver's own list; for the density the density itself), so
// the header alone says how to print the page and the filter needs neither the PPD nor the job's
// options. Mirror is an option of our own name: CUPS's MirrorPrint is never set, because its
// rasterisers apply it unevenly. Colour and monochrome both want RGB pages: the render module
// classifies or halftones colour itself, so the colour choice only sets the device mode's colour
// setting.
#pragma once

#include <string>

namespace kelvra::cups {

// Lengths: the plates are measured in micrometres; PPDs and raster headers in points.
inline constexpr double kMicrometresPerPoint = 25400.0 / 72.0;
inline constexpr int kDotsPerInch = 300;

// The PPD's name of a plate size: "40x150mm.Fullbleed" (whole millimetres as integers, parts of a
// millimetre with up to three decimals: "40.5x150mm.Fullbleed").
std::string PageSizeName(long widthMicrometres, long lengthMicrometres);

}  // namespace kelvra::cups
