// The check of one CUPS raster page header: what the filter accepts, and what it prints with.
//
// CheckPageHeader looks at every field the filter relies on, in this order, and stops at the
// first one that is not what the queue's PPD asks for, with one line that names the field and its
// value ("cupsBitsPerColor 16 is not 8"):
//
//   cupsBitsPerColor     8
//   cupsColorSpace       RGB (1) or sRGB (19): 3 bytes a pixel; W (0) or SW (18): 1 byte, grey
//   cupsColorOrder       chunked (0)
//   cupsBitsPerPixel     8 per colour
//   HWResolution         300 x 300
//   cupsWidth            1 to kMaxRasterSide; cupsHeight the same
//   cupsBytesPerLine     cupsWidth x bytes a pixel
//   PageSize             cupsPageSize when it holds a size, else PageSize (points); it chooses the
//                        plate: a built-in plate within 0.5 mm in both directions, else a custom
//                        plate of the size rounded to whole millimetres, within 10-80 x 45-500 mm
//   the raster           at most 1 mm wider and 1 mm longer than the plate (CUPS's rasterisers
//                        make pages within a dot or a few of the plate's size)
//   NumCopies            1 to 999 (0, "not said", counts as 1)
//   cupsInteger[0..5]    the settings of options.h, each within its range
//
// Orientation and MirrorPrint are not looked at: CUPS turns landscape documents onto the plate
// before the filter sees them, and mirror is an option of the queue's own. Nothing is allocated
// by the check beyond the message, so it runs before any pixel memory is taken; a fuzz target may
// drive it with any header. Pure code: any thread.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::cups {

// The longest raster side taken: the longest custom plate (500 mm) and a little more, in dots.
inline constexpr unsigned kMaxRasterSide = 6000;

struct PlateSize {
  std::string name;  // the form name, "Plate(40mmX150mm)"
  long width = 0;    // micrometres
  long length = 0;
};

struct PageSettings {
  // The plate: a built-in one (its name) or a custom one (no name; whole millimetres).
  std::string plateName;
  long plateWidth = 0;  // micrometres
  long plateLength = 0;
  bool customPlate = false;

  unsigned width = 0;  // raster pixels
  unsigned height = 0;
  unsigned bytesPerPixel = 3;  // 3: red, green, blue; 1: grey (0 black, 255 white)
  unsigned bytesPerLine = 0;

  int copies = 1;
  bool color = false;
  int halftone = 0;
  int density = 3;
  bool mirror = false;
  int plateType = 0;
  int feed = 0;
};

// True with *page filled when the header is accepted; else false with *error, one line.
bool CheckPageHeader(const cups_page_header2_t& header, const std::vector<PlateSize>& plates,
                     PageSettings* page, std::string* error);

// A job prints with one plate and one set of settings: the first of them in which `page` differs
// from `first`, in words ("cupsInteger1 (KelvraHalftone) 2 differs from the first page's 0"), or
// "" when they agree. The raster's own size may differ from page to page.
std::string DescribeDifference(const PageSettings& first, const PageSettings& page);

}  // namespace kelvra::cups
