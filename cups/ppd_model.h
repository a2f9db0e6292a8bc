// What the PPD offers, read from the driver itself: its document property sheet (the captions,
// the texts of every choice and the defaults, as a person sees them in the driver's own dialog)
// and the printer's plate list (names and exact sizes).
//
// ModelFromSheet is pure: the caller opens the sheet (the interface module's
// DrvDocumentPropertySheets run by the scripted front end, then cancelled) and lists the plates.
// Every plate becomes a page size, the built-in ones and the custom plates of the store the list
// comes from, as the store holds them when the PPD is written (other sizes reach the queue as
// custom sizes). A plate of the size of an earlier one is left out (the earlier one stands for
// it); a custom plate whose name a PPD cannot carry (not printable ASCII, or holding ':', '"' or
// '<') is shown by its size, "45 x 120 mm". The default plate is the sheet's selection when that
// is among them, else the first one.
#pragma once

#include <string>
#include <vector>

#include "cups/ppd_writer.h"
#include "platform/ui/scripted.h"

namespace kelvra::cups {

struct DriverPlate {
  std::string name;  // UTF-8
  long width = 0;    // micrometres
  long length = 0;
  bool builtin = false;
};

// Throws std::runtime_error naming the item of the sheet that is missing or does not have the
// values a setting of options.h stands for (so the PPD cannot silently disagree with the driver).
PpdModel ModelFromSheet(const ui::SheetReport& sheet, const std::vector<DriverPlate>& plates);

}  // namespace kelvra::cups
