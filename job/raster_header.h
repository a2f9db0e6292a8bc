// The check of one raster page header (CUPS raster, PWG raster as PAPPL hands it on): what the
// CUPS filter and the printer application accept, and what they print with. Both call these
// functions and nothing else, so a page is taken or refused alike whichever way it came.
//
// CheckRasterFormat looks at the fields that say how the pixels come, in this order, and stops at
// the first one that is not what the driver takes, with one line that names the field and its
// value ("cupsBitsPerColor 16 is not 8"):
//
//   cupsBitsPerColor     8
//   cupsColorSpace       RGB (1) or sRGB (19): 3 bytes a pixel; W (0) or SW (18): 1 byte, grey
//   cupsColorOrder       chunked (0)
//   cupsBitsPerPixel     8 per colour
//   HWResolution         300 x 300
//   cupsWidth            1 to kMaxRasterSide; cupsHeight the same
//   cupsBytesPerLine     cupsWidth x bytes a pixel
//
// The enumerated fields are read as the numbers they hold, never as the enum types: a header
// from outside may hold any number there (a PWG page with cupsColorSpace 1000 is refused as such).
//
// CheckRasterOnPlate refuses a raster more than 1 mm wider or longer than its plate (CUPS's and
// PAPPL's rasterisers make pages within a dot or a few of the plate's size).
//
// CheckPageHeader is the CUPS filter's whole check, where the header alone says how to print:
// the format above, then
//
//   PageSize             cupsPageSize when it holds a size, else PageSize (points); the plate of
//                        that size by job::ResolvePlate (the printer's plate within 0.5 mm, else
//                        a custom plate of whole millimetres for this job only)
//   the raster           on its plate, as above
//   NumCopies            the copies' range in the settings table (0, "not said", counts as 1)
//   cupsInteger[N]       each setting of the table with a header integer, within its range
//
// Nothing is allocated by the checks beyond the message, so they run before any pixel memory is
// taken; a fuzz target drives them with any header. Pure code: any thread.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <string>
#include <vector>

#include "job/choices.h"
#include "job/plates.h"
#include "platform/types.h"

namespace kelvra::job {

// The longest raster side taken: the longest custom plate (500 mm) and a little more, in dots.
inline constexpr unsigned kMaxRasterSide = 6000;

struct RasterFormat {
  unsigned width = 0;  // raster pixels
  unsigned height = 0;
  unsigned bytesPerPixel = 3;  // 3: red, green, blue; 1: grey (0 black, 255 white)
  unsigned bytesPerLine = 0;
};

// True with *format filled when the pixels are of a form the driver takes; else false with
// *error, one line.
bool CheckRasterFormat(const cups_page_header2_t& header, RasterFormat* format, std::string* error);

// "" when the raster lies within 1 mm of the plate (micrometres, as the page comes), else why
// not, naming the plate as `plateWords` ("the plate \"Plate(40mmX150mm)\"").
std::string CheckRasterOnPlate(const RasterFormat& format, SIZEL plate,
                               const std::string& plateWords);

struct PageSettings {
  RasterFormat format;
  // The plate: one of the printer's (its name) or a custom one for this job (no name; whole mm).
  std::string plateName;
  long plateWidth = 0;  // micrometres
  long plateLength = 0;
  bool customPlate = false;
  // Copies and the settings of the header integers (every one given).
  Choices choices;
};

// True with *page filled when the header is accepted; else false with *error, one line.
bool CheckPageHeader(const cups_page_header2_t& header, const std::vector<Plate>& plates,
                     PageSettings* page, std::string* error);

// The job's pages held together as pictures, with this page: "" while that is at most
// kMaxJobPictureBytes (documents.h, the bound of every front end), else why not. Adds the page
// to *heldBytes.
std::string CheckJobRaster(uint64_t* heldBytes, const RasterFormat& page);

// A job prints with one plate and one set of settings: the first of them in which `page` differs
// from `first`, in words ("cupsInteger1 (KelvraHalftone) 2 differs from the first page's 0"), or
// "" when they agree. The raster's own size may differ from page to page.
std::string DescribeDifference(const PageSettings& first, const PageSettings& page);

}  // namespace kelvra::job
