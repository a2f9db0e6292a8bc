// The settings the render module takes, from the printer's data and the document's marks.
#include "job/render_settings.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/spooler.h"
#include "settings/devmode_record.h"

namespace kelvra::job {
namespace {

// The properties record's fields, by their byte offsets (settings/printer_properties.h).
constexpr size_t kMonoColorAt = 8, kDitherAt = 16, kPropertiesEnd = 20;

bool ReadDword(HANDLE printer, const char16_t* name, DWORD* value) {
  DWORD read = 0, needed = 0;
  if (GetPrinterDataW(printer, name, nullptr, reinterpret_cast<BYTE*>(&read), sizeof(read),
                      &needed) != ERROR_SUCCESS) {
    return false;
  }
  *value = read;
  return true;
}

}  // namespace

RenderSettings ReadRenderSettings(HANDLE printer, const std::vector<uint8_t>& devmode) {
  DWORD monoColor = 0, dither = 0, mirror = 0;
  // The stored record as far as it reaches (the rest reads as zero), else the single values.
  DWORD size = 0;
  std::vector<uint8_t> record;
  if (ReadDword(printer, u"PrinterDataSize", &size) && size > 0 && size <= 64 * 1024) {
    record.assign(size, 0);
    DWORD needed = 0;
    if (GetPrinterDataW(printer, u"PrinterData", nullptr, record.data(), size, &needed) !=
        ERROR_SUCCESS) {
      record.clear();
    }
  }
  if (!record.empty()) {
    record.resize(std::max<size_t>(record.size(), kPropertiesEnd), 0);
    std::memcpy(&monoColor, record.data() + kMonoColorAt, 4);
    std::memcpy(&dither, record.data() + kDitherAt, 4);
  } else {
    ReadDword(printer, u"MonoColor", &monoColor);
    ReadDword(printer, u"Dither", &dither);
  }
  ReadDword(printer, u"Mirror", &mirror);

  PLATEDEVMODE dm;
  std::memcpy(&dm, devmode.data(), sizeof(dm));
  const PLATEPRIVATE& doc = dm.dmPrivate;
  if (doc.appliedItems & ITEM_MONOCOLOR) monoColor = doc.monoColor;
  if (doc.appliedItems & ITEM_DITHER) dither = doc.dither;
  if (doc.appliedItems & ITEM_MIRROR) mirror = doc.mirror;
  return RenderSettings{monoColor == 1, static_cast<int>(dither), mirror != 0};
}

}  // namespace kelvra::job
