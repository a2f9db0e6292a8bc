// The plate printer's settings as the CUPS queue carries them: one PPD option each, whose choice
// travels to the filter in the raster page header.
//
// Every choice of these options sets one integer of the page header, cupsInteger[N], to the value
// the device mode stores for it (the position of the choice in the driver's own list; for the
// density the density itself), so the header alone says how to print the page and the filter
// needs neither the PPD nor the job's options:
//
//   option           header field     values            words of the choices
//   ColorModel       cupsInteger[0]   0 mono, 1 colour  Gray, RGB (both ask CUPS for 8-bit RGB)
//   KelvraHalftone   cupsInteger[1]   0 to 4            job::kHalftoneNames
//   KelvraDensity    cupsInteger[2]   1 to 5            "1" to "5"
//   KelvraMirror     cupsInteger[3]   0 no, 1 yes       False, True (a Boolean option)
//   MediaType        cupsInteger[4]   0 to 5            job::kPlateTypeNames as keywords
//   InputSlot        cupsInteger[5]   0 manual, 1 auto  job::kFeedNames
//
// Mirror is an option of our own name: CUPS's MirrorPrint is never set, because its rasterisers
// apply it unevenly. Colour and monochrome both want RGB pages: the render module classifies or
// halftones colour itself, so the colour choice only sets the device mode's colour setting.
//
// `sheetCaption` is the caption of the item that shows the setting in the driver's document
// property sheet, where the PPD's texts and defaults are read from.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra::cups {

enum class Setting : uint8_t { kColor, kHalftone, kDensity, kMirror, kPlateType, kFeed };

struct SettingRule {
  Setting setting;
  const char* keyword;       // the PPD option
  int headerInteger;         // N of cupsInteger[N]
  int lowest, highest;       // the values a header may carry
  const char* sheetCaption;  // the driver's item
};

inline constexpr SettingRule kSettings[] = {
    {Setting::kColor, "ColorModel", 0, 0, 1, "Color"},
    {Setting::kHalftone, "KelvraHalftone", 1, 0, 4, "Dithering"},
    {Setting::kDensity, "KelvraDensity", 2, 1, 5, "Density"},
    {Setting::kMirror, "KelvraMirror", 3, 0, 1, "Mirror Image Printing"},
    {Setting::kPlateType, "MediaType", 4, 0, 5, "Plate type"},
    {Setting::kFeed, "InputSlot", 5, 0, 1, "Feeding"},
};
inline constexpr int kSettingCount = sizeof kSettings / sizeof kSettings[0];
static_assert(kSettingCount == 6);

// The word of a setting's value in the PPD (a choice keyword): "RGB", "error-diffusion", "3",
// "True", "roll-sheets-glossy", "auto".
// REQUIRES: rule.lowest <= value <= rule.highest
std::string ChoiceKeyword(const SettingRule& rule, int value);

// The driver's caption of the plate size item in the document sheet.
inline constexpr const char* kPlateSheetCaption = "Paper Size";

// Lengths: the plates are measured in micrometres; PPDs and raster headers in points.
inline constexpr double kMicrometresPerPoint = 25400.0 / 72.0;
inline constexpr int kDotsPerInch = 300;

// Custom plates, as the New Plate dialog allows them: width 10 to 80 mm, length 45 to 500 mm.
inline constexpr long kCustomMinWidth = 10000, kCustomMaxWidth = 80000;
inline constexpr long kCustomMinLength = 45000, kCustomMaxLength = 500000;

// The PPD's name of a plate size: "40x150mm.Fullbleed" (whole millimetres as integers, parts of a
// millimetre with up to three decimals: "40.5x150mm.Fullbleed").
std::string PageSizeName(long widthMicrometres, long lengthMicrometres);

}  // namespace kelvra::cups
