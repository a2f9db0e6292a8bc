// The raster page header check (see page_header.h).
#include "cups/page_header.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cups/options.h"

namespace kelvra::cups {
namespace {

// Turns one raster page header into the values a page is printed with, or into a one-line reason
// for refusing it. CheckPageHeader fills a local PageSettings: pixel format and raster size first,
// then the plate through PageSizeOf and ChoosePlate, then copies and the cupsInteger settings
// through SetValue. The caller's page is written after the last check has passed, so a refusal
// leaves it as it was. DescribeDifference compares two filled PageSettings and reads the settings
// back through ValueOf, so SetValue and ValueOf must stay mirror images.
constexpr long kPlateTolerance = 500;  // micrometres: a built-in plate's size as CUPS rounds it
// A dot at 300 dpi is about 85 micrometres, so this allows some 11 dots: on a 40 mm plate a width
// of 484 dots (40978 micrometres) passes and 485 (41063) does not.
constexpr long kRasterMargin = 1000;   // micrometres a raster may exceed its plate by
constexpr int kMaxCopies = 999;

// For messages only: one decimal hides small differences (40049 micrometres reads "40.0 mm"), so
// comparisons work on the micrometres.
std::string Millimetres(long width, long length) {
  char text[64];
  std::snprintf(text, sizeof text, "%.1f x %.1f mm", width / 1000.0, length / 1000.0);
  return text;
}

// An enumerated field as the number it holds. A header from outside may hold any number there,
// which the enum type cannot be trusted to carry: the bytes are read, not the enum.
template <typename Enum>
unsigned RawValue(const Enum& field) {
  // The copy below takes the size of an unsigned; an enum of another size stops the build here
  // instead of giving a wrong number.
  static_assert(sizeof(Enum) == sizeof(unsigned));
  unsigned value;
  std::memcpy(&value, &field, sizeof value);
  return value;
}

// Fails with the message; for the chain of checks below.
bool Refuse(std::string* error, std::string message) {
  *error = std::move(message);
  return false;
}

// The page size in micrometres: cupsPageSize when it holds a size, else PageSize (points).
bool PageSizeOf(const cups_page_header2_t& h, long* width, long* length, std::string* error) {
  double w = h.cupsPageSize[0], l = h.cupsPageSize[1];
  // Written as "not both positive" so that a NaN in cupsPageSize also falls back to PageSize.
  if (!(w > 0 && l > 0)) {
    // PageSize holds whole points: 113 stands for 39864 micrometres, 136 short of a 40 mm plate,
    // which kPlateTolerance takes in.
    w = h.PageSize[0];
    l = h.PageSize[1];
  }
  // A page is at most a metre either way: no plate is larger.
  constexpr double kMaxPoints = 1000000 / kMicrometresPerPoint;
  // This must come before lround, whose result is unspecified for a NaN, an infinity or a number
  // too large for long. It also catches a PageSize of 0 after the fallback. The limit is about
  // 2834.6 points.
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

// The built-in plate of this size, else a custom plate of whole millimetres.
bool ChoosePlate(long width, long length, const std::vector<PlateSize>& plates, PageSettings* p,
                 std::string* error) {
  // The first plate within the tolerance wins, so the order of the list decides between plates of
  // nearly equal size. The plate's own size is stored rather than the header's: 39864 micrometres
  // becomes 40000.
  for (const PlateSize& plate : plates) {
    if (std::labs(plate.width - width) <= kPlateTolerance &&
        std::labs(plate.length - length) <= kPlateTolerance) {
      p->plateName = plate.name;
      p->plateWidth = plate.width;
      p->plateLength = plate.length;
      p->customPlate = false;
      return true;
    }
  }
  // Rounds to the nearest millimetre, halves upwards: 45400 gives 45000 and 45500 gives 46000. The
  // range is tested on the rounded size, so 9600 is tested as 10000, while the message shows the
  // size as asked for.
  const long w = (width + 500) / 1000 * 1000, l = (length + 500) / 1000 * 1000;
  if (w < kCustomMinWidth || w > kCustomMaxWidth || l < kCustomMinLength || l > kCustomMaxLength) {
    return Refuse(error, "PageSize " + Millimetres(width, length) +
                             " is neither a built-in plate nor a custom size of 10 to 80 mm by "
                             "45 to 500 mm");
  }
  p->plateName.clear();
  p->plateWidth = w;
  p->plateLength = l;
  p->customPlate = true;
  return true;
}

// Expects a value already checked against its rule. A new setting needs a case here and in
// ValueOf; without one here its value is dropped and the page keeps the default.
void SetValue(PageSettings* p, Setting s, int value) {
  switch (s) {
    case Setting::kColor:
      p->color = value == 1;
      break;
    case Setting::kHalftone:
      p->halftone = value;
      break;
    case Setting::kDensity:
      p->density = value;
      break;
    case Setting::kMirror:
      p->mirror = value == 1;
      break;
    case Setting::kPlateType:
      p->plateType = value;
      break;
    case Setting::kFeed:
      p->feed = value;
      break;
  }
}

// The way back from SetValue: flags return as 0 or 1, so DescribeDifference can compare and print
// all settings in one loop.
int ValueOf(const PageSettings& p, Setting s) {
  switch (s) {
    case Setting::kColor:
      return p.color ? 1 : 0;
    case Setting::kHalftone:
      return p.halftone;
    case Setting::kDensity:
      return p.density;
    case Setting::kMirror:
      return p.mirror ? 1 : 0;
    case Setting::kPlateType:
      return p.plateType;
    case Setting::kFeed:
      return p.feed;
  }
  // Reached when no case matches. A setting without a case would read as 0 on both pages, and a
  // difference in it would go unreported.
  return 0;
}

std::string FieldName(const SettingRule& rule) {
  return "cupsInteger" + std::to_string(rule.headerInteger) + " (" + rule.keyword + ")";
}

}  // namespace

// The order matters: the colour space gives bytesPerPixel, which the pixel and line sizes are
// checked against, and the plate must be chosen before the raster can be measured against it.
bool CheckPageHeader(const cups_page_header2_t& h, const std::vector<PlateSize>& plates,
                     PageSettings* page, std::string* error) {
  PageSettings p;
  // Pixels.
  if (h.cupsBitsPerColor != 8) {
    return Refuse(error, "cupsBitsPerColor " + std::to_string(h.cupsBitsPerColor) + " is not 8");
  }
  switch (RawValue(h.cupsColorSpace)) {
    case CUPS_CSPACE_RGB:
    case CUPS_CSPACE_SRGB:
      p.bytesPerPixel = 3;
      break;
    case CUPS_CSPACE_W:
    case CUPS_CSPACE_SW:
      p.bytesPerPixel = 1;
      break;
    default:
      return Refuse(error, "cupsColorSpace " + std::to_string(RawValue(h.cupsColorSpace)) +
                               " is not RGB (1), sRGB (19) or grey (0, 18)");
  }
  if (RawValue(h.cupsColorOrder) != CUPS_ORDER_CHUNKED) {
    return Refuse(error, "cupsColorOrder " + std::to_string(RawValue(h.cupsColorOrder)) +
                             " is not chunked (0)");
  }
  if (h.cupsBitsPerPixel != 8 * p.bytesPerPixel) {
    return Refuse(error, "cupsBitsPerPixel " + std::to_string(h.cupsBitsPerPixel) + " is not " +
                             std::to_string(8 * p.bytesPerPixel));
  }
  if (h.HWResolution[0] != kDotsPerInch || h.HWResolution[1] != kDotsPerInch) {
    return Refuse(error, "HWResolution " + std::to_string(h.HWResolution[0]) + " x " +
                             std::to_string(h.HWResolution[1]) + " is not 300 x 300");
  }
  const std::string range = " is outside 1 to " + std::to_string(kMaxRasterSide);
  // The field is unsigned, so a negative number written there arrives as a huge one and fails the
  // upper limit.
  if (h.cupsWidth < 1 || h.cupsWidth > kMaxRasterSide) {
    return Refuse(error, "cupsWidth " + std::to_string(h.cupsWidth) + range);
  }
  if (h.cupsHeight < 1 || h.cupsHeight > kMaxRasterSide) {
    return Refuse(error, "cupsHeight " + std::to_string(h.cupsHeight) + range);
  }
  p.width = h.cupsWidth;
  p.height = h.cupsHeight;
  p.bytesPerLine = p.width * p.bytesPerPixel;  // at most 18000: no overflow
  // The match is exact, so lines with padding are refused: 472 RGB pixels must come as 1416 bytes.
  if (h.cupsBytesPerLine != p.bytesPerLine) {
    return Refuse(error, "cupsBytesPerLine " + std::to_string(h.cupsBytesPerLine) +
                             " is not cupsWidth " + std::to_string(p.width) + " x " +
                             std::to_string(p.bytesPerPixel));
  }

  // The plate, and the raster on it.
  long width = 0, length = 0;
  // ChoosePlate runs only on a size that PageSizeOf has accepted; whichever fails has already set
  // the message.
  if (!PageSizeOf(h, &width, &length, error) || !ChoosePlate(width, length, plates, &p, error)) {
    return false;
  }
  // The division drops the fraction: 472 dots give 39962 micrometres.
  const long long rasterWidth = 25400LL * p.width / kDotsPerInch;  // micrometres
  const long long rasterLength = 25400LL * p.height / kDotsPerInch;
  // Only the upper side is limited; a raster smaller than its plate passes.
  if (rasterWidth > p.plateWidth + kRasterMargin || rasterLength > p.plateLength + kRasterMargin) {
    return Refuse(
        error, "the raster of " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                   " dots (" +
                   Millimetres(static_cast<long>(rasterWidth), static_cast<long>(rasterLength)) +
                   ") is more than 1 mm larger than the plate " +
                   (p.customPlate ? std::string("of the custom size") : "\"" + p.plateName + "\"") +
                   " (" + Millimetres(p.plateWidth, p.plateLength) + ")");
  }

  // Copies and the settings.
  if (h.NumCopies > static_cast<unsigned>(kMaxCopies)) {
    return Refuse(error, "NumCopies " + std::to_string(h.NumCopies) + " is outside 1 to 999");
  }
  // The cast cannot overflow, as the count is at most 999 here.
  p.copies = h.NumCopies == 0 ? 1 : static_cast<int>(h.NumCopies);
  for (const SettingRule& rule : kSettings) {
    const unsigned value = h.cupsInteger[rule.headerInteger];
    // Compared as unsigned before the cast to int, so a -1 in the header (4294967295) fails the
    // upper limit. This needs rules whose lowest and highest are not negative.
    if (value < static_cast<unsigned>(rule.lowest) || value > static_cast<unsigned>(rule.highest)) {
      return Refuse(error, FieldName(rule) + " " + std::to_string(value) + " is outside " +
                               std::to_string(rule.lowest) + " to " + std::to_string(rule.highest));
    }
    SetValue(&p, rule.setting, static_cast<int>(value));
  }
  *page = p;
  return true;
}

// Reports one difference at a time: plate size, then copies, then the settings in table order.
// Bytes per pixel are not compared, so a grey page may follow an RGB one.
std::string DescribeDifference(const PageSettings& first, const PageSettings& page) {
  // Sizes are compared, not names. Two pages that matched the same built-in plate agree even if
  // their headers gave slightly different sizes, because ChoosePlate stored the plate's own.
  if (first.plateWidth != page.plateWidth || first.plateLength != page.plateLength) {
    return "PageSize " + Millimetres(page.plateWidth, page.plateLength) +
           " differs from the first page's " + Millimetres(first.plateWidth, first.plateLength);
  }
  if (first.copies != page.copies) {
    return "NumCopies " + std::to_string(page.copies) + " differs from the first page's " +
           std::to_string(first.copies);
  }
  for (const SettingRule& rule : kSettings) {
    const int a = ValueOf(first, rule.setting), b = ValueOf(page, rule.setting);
    if (a != b) {
      return FieldName(rule) + " " + std::to_string(b) + " differs from the first page's " +
             std::to_string(a);
    }
  }
  return "";
}

}  // namespace kelvra::cups
