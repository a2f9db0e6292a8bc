// Bytes the tests read and write by hand: little-endian numbers and wide strings at byte offsets
// (in device modes, printer data, job streams), the offsets of the device mode's fields, one
// builder of device modes as applications and the driver hand them over, and the printer's
// properties record as the interface module stores it.
//
// Everything here is written from the record's documented layout, not from the driver's own
// declarations (settings/devmode_record.h), so a test that builds or reads a record with it checks
// the driver against an independent reading of the format. A device mode is 396 bytes: the public
// DEVMODEW part of 220 bytes, then the private part of 176 that begins "PRIV".
//
// The readers over a Bytes buffer check the offset: a read past the end fails the test and gives
// 0, so a short buffer is reported instead of read beyond.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::test {

using Bytes = std::vector<uint8_t>;

// ---- Little-endian numbers and wide strings at byte offsets -----------------------------------

inline uint16_t U16(const void* base, size_t at) {
  const auto* p = static_cast<const uint8_t*>(base) + at;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t U32(const void* base, size_t at) {
  const auto* p = static_cast<const uint8_t*>(base) + at;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void Put16(void* base, size_t at, uint16_t v) {
  auto* p = static_cast<uint8_t*>(base) + at;
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(void* base, size_t at, uint32_t v) {
  auto* p = static_cast<uint8_t*>(base) + at;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}
// The wide string at `at`, up to its terminating zero or maxChars characters.
inline std::u16string Wide(const void* base, size_t at, size_t maxChars) {
  std::u16string out;
  for (size_t i = 0; i < maxChars; ++i) {
    const char16_t c = U16(base, at + 2 * i);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}
// Writes the characters of text (no terminating zero) at `at`.
inline void PutWide(void* base, size_t at, std::u16string_view text) {
  for (size_t i = 0; i < text.size(); ++i) Put16(base, at + 2 * i, text[i]);
}

// The same over a buffer, each read checked against its size.
inline bool Holds(const Bytes& b, size_t at, size_t width) {
  if (at <= b.size() && width <= b.size() - at) return true;
  ADD_FAILURE() << "a read of " << width << " bytes at " << at << " in a buffer of " << b.size();
  return false;
}
inline uint16_t U16(const Bytes& b, size_t at) {
  return Holds(b, at, 2) ? U16(b.data(), at) : 0;
}
inline uint32_t U32(const Bytes& b, size_t at) {
  return Holds(b, at, 4) ? U32(b.data(), at) : 0;
}
inline void Put16(Bytes& b, size_t at, uint16_t v) {
  if (Holds(b, at, 2)) Put16(b.data(), at, v);
}
inline void Put32(Bytes& b, size_t at, uint32_t v) {
  if (Holds(b, at, 4)) Put32(b.data(), at, v);
}
inline std::u16string Wide(const Bytes& b, size_t at, size_t maxChars) {
  std::u16string out;
  for (size_t i = 0; i < maxChars && Holds(b, at + 2 * i, 2); ++i) {
    const char16_t c = U16(b.data(), at + 2 * i);
    if (c == 0) break;
    out.push_back(c);
  }
  return out;
}
inline void PutWide(Bytes& b, size_t at, std::u16string_view text) {
  if (Holds(b, at, 2 * text.size())) PutWide(b.data(), at, text);
}

// ---- The device mode's fields ------------------------------------------------------------------

// Byte offsets of a current device mode: the public part, then the private part from kPriv.
namespace dm {
constexpr size_t kDeviceName = 0, kSpecVersion = 64, kDriverVersion = 66, kSize = 68,
                 kDriverExtra = 70, kFields = 72, kOrientation = 76, kPaperSize = 78,
                 kPaperLength = 80, kPaperWidth = 82, kScale = 84, kCopies = 86,
                 kDefaultSource = 88, kPrintQuality = 90, kColor = 92, kDuplex = 94,
                 kYResolution = 96, kTTOption = 98, kCollate = 100, kFormName = 102;
constexpr size_t kPublicSize = 220, kPrivateSize = 176, kRecordSize = 396;
constexpr size_t kPriv = 220;
constexpr size_t kApplied = kPriv + 4, kPlateName = kPriv + 8, kPlateIndex = kPriv + 72,
                 kPlateKind = kPriv + 76, kFeed = kPriv + 80, kMirror = kPriv + 84,
                 kMonoColor = kPriv + 88, kDarkness = kPriv + 92, kDither = kPriv + 96,
                 kPrivCopies = kPriv + 100, kChanged = kPriv + 104, kSheetMark = kPriv + 108;
// dmFields bits.
constexpr uint32_t kFieldOrientation = 0x1, kFieldScale = 0x10, kFieldCopies = 0x100,
                   kFieldPrintQuality = 0x400, kFieldColor = 0x800, kFieldFormName = 0x10000;
// The header words of the current version.
constexpr uint16_t kCurrentSpecVersion = 0x0401, kDriverVersionWord = 0x0114;
}  // namespace dm

// Item mask bits of appliedItems / changedItems (named apart from the driver's ITEM_ macros, so
// a test may include both).
namespace item {
constexpr uint32_t kPlate = 0x01, kPlateKind = 0x02, kMirror = 0x04, kMonoColor = 0x08,
                   kFeed = 0x10, kDarkness = 0x20, kDither = 0x40, kCopies = 0x80;
}  // namespace item

// ---- The device-mode builder -------------------------------------------------------------------

// A device mode written field by field. Each way of starting one says what it holds; the setters
// change one field each and return the builder, so a test states only what its case is about:
//   DevmodeBuilder::Application(u"Plate(40mmX150mm)").Landscape().Mark(item::kMirror,
//                                                                      dm::kMirror, 1).bytes()
class DevmodeBuilder {
 public:
  // Zeros with a header: specVersion, driverVersion, dmSize = size, dmDriverExtra = extra, and
  // "PRIV" at the start of the private part when priv is set and it has room for it. The buffer
  // is size + extra bytes.
  static DevmodeBuilder Header(uint16_t size, uint16_t extra,
                               uint16_t specVersion = dm::kCurrentSpecVersion,
                               uint16_t driverVersion = dm::kDriverVersionWord, bool priv = true) {
    DevmodeBuilder b;
    b.bytes_.assign(size_t{size} + extra, 0);
    Put16(b.bytes_, dm::kSpecVersion, specVersion);
    Put16(b.bytes_, dm::kDriverVersion, driverVersion);
    Put16(b.bytes_, dm::kSize, size);
    Put16(b.bytes_, dm::kDriverExtra, extra);
    if (priv && extra >= 4) std::memcpy(b.bytes_.data() + size, "PRIV", 4);
    return b;
  }
  // A current record as an application hands it over: orientation (portrait), scale 100,
  // copies 1, 300 dpi and the form name marked in dmFields; the private part "PRIV" and zeros.
  static DevmodeBuilder Application(std::u16string_view form = {}) {
    DevmodeBuilder b = Header(dm::kPublicSize, dm::kPrivateSize);
    b.Set32(dm::kFields, dm::kFieldOrientation | dm::kFieldScale | dm::kFieldCopies |
                             dm::kFieldPrintQuality | dm::kFieldFormName);
    b.Set16(dm::kOrientation, 1);
    b.Set16(dm::kScale, 100);
    b.Set16(dm::kCopies, 1);
    b.Set16(dm::kPrintQuality, 300);
    return b.Form(form);
  }
  // The driver's defaults as the documents of this printer carry them: the header words,
  // dmFields 0x14F1F, portrait, scale 100, copies 1, dmDefaultSource 15, 300 dpi, dmColor 2,
  // "PRIV", density 3, copies 1, sheet mark 999.
  static DevmodeBuilder DriverDefaults() {
    DevmodeBuilder b = Header(dm::kPublicSize, dm::kPrivateSize);
    b.Set32(dm::kFields, 0x14F1F);
    b.Set16(dm::kOrientation, 1);
    b.Set16(dm::kScale, 100);
    b.Set16(dm::kCopies, 1);
    b.Set16(dm::kDefaultSource, 15);
    b.Set16(dm::kPrintQuality, 300);
    b.Set16(dm::kColor, 2);
    b.Set32(dm::kDarkness, 3);
    b.Set32(dm::kPrivCopies, 1);
    b.Set16(dm::kSheetMark, 999);
    return b;
  }

  DevmodeBuilder& Set16(size_t at, uint16_t v) {
    Put16(bytes_, at, v);
    return *this;
  }
  DevmodeBuilder& Set32(size_t at, uint32_t v) {
    Put32(bytes_, at, v);
    return *this;
  }
  // dmFormName: the name, zero-filled to its 32 characters (at most 31 are written).
  DevmodeBuilder& Form(std::u16string_view name) {
    if (!Holds(bytes_, dm::kFormName, 64)) return *this;
    std::memset(bytes_.data() + dm::kFormName, 0, 64);
    PutWide(bytes_, dm::kFormName, name.substr(0, 31));
    return *this;
  }
  DevmodeBuilder& Landscape(bool landscape = true) {
    return Set16(dm::kOrientation, landscape ? 2 : 1);
  }
  // A private setting of the document (a field of dm:: from kPlateIndex on) marked with its item
  // bit in appliedItems.
  DevmodeBuilder& Mark(uint32_t item, size_t field, uint32_t value) {
    Set32(field, value);
    return Set32(dm::kApplied, U32(bytes_, dm::kApplied) | item);
  }

  const Bytes& bytes() const { return bytes_; }
  Bytes& bytes() { return bytes_; }
  uint8_t* data() { return bytes_.data(); }
  const uint8_t* data() const { return bytes_.data(); }

 private:
  DevmodeBuilder() = default;
  Bytes bytes_;
};

// ---- The printer's properties record --------------------------------------------------------

// The 40-byte record stored as "PrinterData": version 0x0114 (2 bytes), size 40 (2), reserved
// (4), monoColor, darkness, dither, copies (4 each), 16 reserved bytes; all zero but these.
namespace props {
constexpr size_t kVersion = 0, kSize = 2, kReserved = 4, kMonoColor = 8, kDarkness = 12,
                 kDither = 16, kCopies = 20, kRecordSize = 40;
}  // namespace props

inline Bytes PropertiesRecord(uint32_t monoColor, uint32_t darkness, uint32_t dither,
                              uint32_t copies) {
  Bytes b(props::kRecordSize, 0);
  Put16(b, props::kVersion, 0x0114);
  Put16(b, props::kSize, 40);
  Put32(b, props::kMonoColor, monoColor);
  Put32(b, props::kDarkness, darkness);
  Put32(b, props::kDither, dither);
  Put32(b, props::kCopies, copies);
  return b;
}

}  // namespace kelvra::test
