// The PPD of the plate printer's CUPS queue, written from a model of what the driver offers.
//
// The model holds the driver's own plate list and texts (ppd_model.h reads them from the driver);
// MakePpd turns it into the PPD text: every plate as a page size with zero margins and its exact
// size (PageSize, PageRegion, ImageableArea, PaperDimension), custom sizes within the New Plate
// dialog's ranges, 300 dpi, the settings of the header integers (options.h) with the driver's texts
// and defaults, copies made by the printer (*cupsManualCopies: False) and *cupsFilter2 naming
// rastertokelvra for CUPS raster pages. Presets (*APPrinterPreset) map IPP's print-color-mode at
// each print-quality onto the colour choice, and *LandscapeOrientation names the quarter turn the
// driver gives a landscape page. Pure code: any thread.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "cups/options.h"
#include "job/settings_table.h"

namespace kelvra::cups {

struct PpdPlate {
  std::string text;  // the driver's name, "Plate(40mmX150mm)"
  long width = 0;    // micrometres
  long length = 0;
};

// One setting: the driver's caption, the text of each value from its lowest on, the default.
struct PpdSetting {
  std::string text;
  std::vector<std::string> choiceTexts;
  int defaultValue = 0;
};

struct PpdModel {
  std::string plateText;  // caption of the page size option
  std::vector<PpdPlate> plates;
  size_t defaultPlate = 0;
  std::array<PpdSetting, std::size(job::kHeaderSettings)> settings;  // as job::kHeaderSettings
};

// The name of the filter and the type it writes, as *cupsFilter2 names them.
inline constexpr const char* kFilterName = "rastertokelvra";
inline constexpr const char* kPrinterType = "application/vnd.kelvra-plate";

// Whether a text shown to people can stand in a PPD: printable ASCII, without the characters
// that end or escape a PPD translation string (':', '"', '<').
bool IsPpdText(const std::string& text);

// The PPD text. Throws std::invalid_argument naming what the model holds that a PPD cannot
// carry: no plates, a default outside the lists, two plates of one size, a size outside 1 mm to
// 1 m, a setting whose texts do not match its values, a text that is not printable ASCII or
// holds ':', '"' or '<'.
std::string MakePpd(const PpdModel& model);

}  // namespace kelvra::cups
