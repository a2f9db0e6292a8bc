// The raster page header check (see raster_header.h).
#include "job/raster_header.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "job/documents.h"
#include "job/geometry.h"
#include "job/plate_size.h"
#include "job/settings_table.h"

namespace kelvra::job {
namespace {

constexpr long kRasterMargin = 1000;  // micrometres a raster may exceed its plate by
// A point is 1/72 inch and an inch is 25400 micrometres, so one point is about 352.78 micrometres.
constexpr double kMicrometresPerPoint = 25400.0 / 72.0;

std::string Millimetres(long width, long length) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f x %.1f mm", width / 1000.0, length / 1000.0);
  return text;
}

// An enumerated field as the number it holds. A header from outside may hold any number there,
// which the enum type cannot be trusted to carry: the bytes are read, not the enum.
template <typename Enum>
unsigned RawValue(const Enum& field) {
  // The copy below moves exactly one unsigned, so an enum of another width has to stop the build
  // here.
  static_assert(sizeof(Enum) == sizeof(unsigned));
  unsigned value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// Fails with the message; for the chain of checks below.
bool Refuse(std::string* error, std::string message) {
  *error = std::move(message);
  // The result is the same for every message, so a check can set the error and leave in one
  // statement: return Refuse(error, ...).
  return false;
}

// The page size in micrometres: cupsPageSize when it holds a size, else PageSize (points).
bool PageSizeOf(const cups_page_header2_t& h, long* width, long* length, std::string* error) {
  // cupsPageSize is used only when both sides are positive. The test is written as a negation so
  // that a NaN, which fails every comparison, also falls back to PageSize. For example, 288 x 432
  // points come out as 101600 x 152400 micrometres.
  double w = h.cupsPageSize[0], l = h.cupsPageSize[1];
  if (!(w > 0 && l > 0)) {
    w = h.PageSize[0];
    l = h.PageSize[1];
  }
  // A page is at most a metre either way: no plate is larger.
  constexpr double kMaxPoints = 1000000 / kMicrometresPerPoint;
  // An infinite cupsPageSize passes the test above and is stopped here, as is a PageSize of 0. The
  // upper bound, about 2834.6 points, keeps the rounded results at or below 1000000, which fits a
  // long of 32 bits.
  if (!std::isfinite(w) || !std::isfinite(l) || w <= 0 || l <= 0 || w > kMaxPoints ||
      l > kMaxPoints) {
    char text[96];
    std::snprintf(text, sizeof text, "PageSize %g x %g points is not the size of a plate", w, l);
    return Refuse(error, text);
  }
  *width = std::lround(w * kMicrometresPerPoint);
  *length = std::lround(l * kMicrometresPerPoint);
  return true;
}

// Names a setting the same way in the range check and in DescribeDifference. It makes sense only
// for a setting that has a header integer, as those in kHeaderSettings do.
std::string FieldName(const Setting& s) {
  return "cupsInteger" + std::to_string(s.headerInteger) + " (" + s.ppdKeyword + ")";
}

}  // namespace

bool CheckRasterFormat(const cups_page_header2_t& h, RasterFormat* format, std::string* error) {
  // Filled locally and copied out at the end, so a refused header leaves the caller's *format as
  // it was.
  RasterFormat f;
  if (h.cupsBitsPerColor != 8) {
    return Refuse(error, "cupsBitsPerColor " + std::to_string(h.cupsBitsPerColor) + " is not 8");
  }
  switch (RawValue(h.cupsColorSpace)) {
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
      f.bytesPerPixel = 3;
      break;
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      f.bytesPerPixel = 1;
      break;
    default:
      return Refuse(error, "cupsColorSpace " + std::to_string(RawValue(h.cupsColorSpace)) +
                               " is not RGB (1), sRGB (19) or grey (0, 18)");
  }
  if (RawValue(h.cupsColorOrder) != CUPS_ORDER_CHUNKED) {
    return Refuse(error, "cupsColorOrder " + std::to_string(RawValue(h.cupsColorOrder)) +
                             " is not chunked (0)");
  }
  // This has to follow the colour space switch, which sets bytesPerPixel: 24 bits are expected for
  // RGB and 8 for grey.
  if (h.cupsBitsPerPixel != 8 * f.bytesPerPixel) {
    return Refuse(error, "cupsBitsPerPixel " + std::to_string(h.cupsBitsPerPixel) + " is not " +
                             std::to_string(8 * f.bytesPerPixel));
  }
  if (h.HWResolution[0] != kDotsPerInch || h.HWResolution[1] != kDotsPerInch) {
    return Refuse(error, "HWResolution " + std::to_string(h.HWResolution[0]) + " x " +
                             std::to_string(h.HWResolution[1]) + " is not 300 x 300");
  }
  const std::string range = " is outside 1 to " + std::to_string(kMaxRasterSide);
  if (h.cupsWidth < 1 || h.cupsWidth > kMaxRasterSide) {
    return Refuse(error, "cupsWidth " + std::to_string(h.cupsWidth) + range);
  }
  if (h.cupsHeight < 1 || h.cupsHeight > kMaxRasterSide) {
    return Refuse(error, "cupsHeight " + std::to_string(h.cupsHeight) + range);
  }
  f.width = h.cupsWidth;
  f.height = h.cupsHeight;
  f.bytesPerLine = f.width * f.bytesPerPixel;  // at most 18000: no overflow
  // Only an exact match passes, so accepted lines carry no padding: 1000 RGB pixels must be 3000
  // bytes, not 3004.
  if (h.cupsBytesPerLine != f.bytesPerLine) {
    return Refuse(error, "cupsBytesPerLine " + std::to_string(h.cupsBytesPerLine) +
                             " is not cupsWidth " + std::to_string(f.width) + " x " +
                             std::to_string(f.bytesPerPixel));
  }
  *format = f;
  return true;
}

std::string CheckRasterOnPlate(const RasterFormat& f, SIZEL plate, const std::string& plateWords) {
  // Dots become micrometres by whole-number division, which drops the fraction. On a plate 100000
  // wide, 1192 dots give 100922 and pass, while 1193 give 101007 and are refused. A smaller raster
  // passes however small it is.
  const long long rasterWidth = 25400LL * f.width / kDotsPerInch;  // micrometres
  const long long rasterLength = 25400LL * f.height / kDotsPerInch;
  if (rasterWidth <= plate.cx + kRasterMargin && rasterLength <= plate.cy + kRasterMargin) {
    return "";
  }
  return "the raster of " + std::to_string(f.width) + " x " + std::to_string(f.height) + " dots (" +
         Millimetres(static_cast<long>(rasterWidth), static_cast<long>(rasterLength)) +
         ") is more than 1 mm larger than " + plateWords + " (" + Millimetres(plate.cx, plate.cy) +
         ")";
}

bool CheckPageHeader(const cups_page_header2_t& h, const std::vector<Plate>& plates,
                     PageSettings* page, std::string* error) {
  // Collects the results until every check has passed; a refusal at any step leaves *page
  // untouched.
  PageSettings p;
  if (!CheckRasterFormat(h, &p.format, error)) return false;

  // The plate, and the raster on it.
  long width = 0, length = 0;
  if (!PageSizeOf(h, &width, &length, error)) return false;
  ResolvedPlate plate;
  // ResolvePlate rejects a size by throwing UsageError, which becomes an ordinary refusal here.
  // The handler cuts the length of PlateSizeText for this size off the front of the message and
  // puts the size in tenths of a millimetre there instead, so that message must keep starting with
  // that text.
  try {
    plate = ResolvePlate(plates, SIZEL{width, length}, UnknownSize::kForThisJob, {});
  } catch (const UsageError& e) {
    // The size as the header holds it, to a tenth of a millimetre.
    return Refuse(error, "PageSize " + Millimetres(width, length) +
                             std::string(e.what()).substr(PlateSizeText({width, length}).size()));
  }
  p.plateName = plate.plate.name;
  p.plateWidth = plate.plate.size.cx;
  p.plateLength = plate.plate.size.cy;
  p.customPlate = plate.forThisJob;
  // The raster is measured against the resolved plate, whose size can differ slightly from the
  // PageSize in the header.
  const std::string onPlate =
      CheckRasterOnPlate(p.format, plate.plate.size,
                         p.customPlate ? std::string("the plate of the custom size")
                                       : "the plate \"" + p.plateName + "\"");
  if (!onPlate.empty()) return Refuse(error, onPlate);

  // Copies and the settings.
  const Setting& copies = SettingOf(SettingId::kCopies);
  // Compared as unsigned before the cast to int, so a huge count is refused instead of turning
  // negative. Zero passes and becomes one copy below.
  if (h.NumCopies > static_cast<unsigned>(copies.hi)) {
    return Refuse(error, "NumCopies " + std::to_string(h.NumCopies) + " is outside " +
                             std::to_string(copies.lo) + " to " + std::to_string(copies.hi));
  }
  p.choices.copies = h.NumCopies == 0 ? 1 : static_cast<int>(h.NumCopies);
  for (const SettingId id : kHeaderSettings) {
    const Setting& s = SettingOf(id);
    const unsigned value = h.cupsInteger[s.headerInteger];
    // The unsigned comparison needs bounds that are not negative. A value above INT_MAX is then
    // over hi and refused, so the cast to int below keeps the number.
    if (value < static_cast<unsigned>(s.lo) || value > static_cast<unsigned>(s.hi)) {
      return Refuse(error, FieldName(s) + " " + std::to_string(value) + " is outside " +
                               std::to_string(s.lo) + " to " + std::to_string(s.hi));
    }
    SetChoiceValue(&p.choices, id, static_cast<int>(value));
  }
  *page = p;
  return true;
}

std::string CheckJobRaster(uint64_t* heldBytes, const RasterFormat& page) {
  // The first factor is widened so that the whole product is computed in 64 bits. Grey pages count
  // three bytes a pixel too, because NewRasterPicture stores them as RGB: 1000 x 2000 dots count
  // as 6000000 bytes.
  const uint64_t bytes = uint64_t{page.width} * 3 * page.height;  // as RGB pictures
  // A total exactly at the limit is accepted. On refusal *heldBytes keeps its old value, and the
  // message gives the total this page would have brought it to.
  if (*heldBytes + bytes > kMaxJobPictureBytes) {
    return "the pages up to this one take " + std::to_string(*heldBytes + bytes) +
           " bytes, more than the " + std::to_string(kMaxJobPictureBytes) + " a job may hold";
  }
  *heldBytes += bytes;
  return "";
}

std::string DescribeDifference(const PageSettings& first, const PageSettings& page) {
  // Plates are compared by size in micrometres, not by name.
  if (first.plateWidth != page.plateWidth || first.plateLength != page.plateLength) {
    return "PageSize " + Millimetres(page.plateWidth, page.plateLength) +
           " differs from the first page's " + Millimetres(first.plateWidth, first.plateLength);
  }
  if (first.choices.copies != page.choices.copies) {
    // CheckPageHeader sets copies on each page it accepts, with 0 already turned into 1, so a
    // header that says 0 agrees with one that says 1.
    return "NumCopies " + std::to_string(page.choices.copies.value_or(1)) +
           " differs from the first page's " + std::to_string(first.choices.copies.value_or(1));
  }
  for (const SettingId id : kHeaderSettings) {
    // A setting without a value counts as 0 on either side. Pages from CheckPageHeader have a
    // value for each of these settings.
    const int a = ChoiceValue(first.choices, id).value_or(0);
    const int b = ChoiceValue(page.choices, id).value_or(0);
    if (a != b) {
      return FieldName(SettingOf(id)) + " " + std::to_string(b) +
             " differs from the first page's " + std::to_string(a);
    }
  }
  return "";
}

}  // namespace kelvra::job
