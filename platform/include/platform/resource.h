// Module resources: how a module carries its string table and dialog templates.
//
// A module keeps all its resources in one constant blob placed in an ELF section of its own,
// ".kvrsrc", so they need no exported symbol. The window manager (LoadStringW, DialogBoxParamW)
// finds the section through the module handle: it reads the module file's section headers and
// looks at the loaded copy. The module's author writes plain tables and one macro:
//
//   #include "platform/resource.h"
//   static constexpr kelvra::platform::String kStrings[] = {
//       {100, u"Plate Printer Driver"},
//       {136, u"Invalid Parameter"},
//   };
//   static constexpr kelvra::platform::Control kNewPlateControls[] = {
//       {IDOK, WC_BUTTONW, u"OK", 7, 128, 50, 14, WS_CHILD | WS_VISIBLE | WS_TABSTOP |
//       BS_DEFPUSHBUTTON}, {1000, WC_EDITW, u"", 70, 32, 151, 14, WS_CHILD | WS_VISIBLE | WS_BORDER
//       | ES_AUTOHSCROLL},
//   };
//   static constexpr kelvra::platform::Dialog kDialogs[] = {
//       {101, u"New Plate", DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 241, 149,
//        u"MS Shell Dlg", 9, kNewPlateControls},
//   };
//   KV_MODULE_RESOURCES(kStrings, kDialogs);
//
// A module with only strings writes KV_MODULE_RESOURCES(kStrings, kelvra::platform::kNoDialogs)
// (and kelvra::platform::kNoStrings for the other case). Use the macro once per module, at
// namespace scope in one source file.
//
// Blob layout. The blob is an array of 16-bit little-endian units; numbers of 32 bits take two
// units, low unit first; a text is its length n (one unit) followed by n UTF-16 units and one zero
// unit. Header: the four units "KVRS", the version (1), the blob's length in units (32 bits), the
// string count, the dialog count. Then each string: id, text. Then each dialog: id, style (32
// bits), x, y, cx, cy (signed), point size, control count, caption text, font text, then each
// control: id (IDC_STATIC as 0xFFFF), style (32 bits), x, y, cx, cy (signed), class text, control
// text. Positions and sizes are dialog units. The reader checks every count and length against the
// blob and refuses a blob that does not hold what it claims.
#pragma once

#include "platform/types.h"
#include "platform/winuser.h"

#define KVRES_SECTION ".kvrsrc"

#ifdef __cplusplus
#include <array>
#include <cstddef>
#include <span>

namespace kelvra::platform {

inline constexpr char16_t kMagic[4] = {u'K', u'V', u'R', u'S'};
inline constexpr char16_t kVersion = 1;
// Header: magic (4 units), version, length (2 units), string count, dialog count.
inline constexpr std::size_t kHeaderUnits = 9;
inline constexpr std::size_t kMaxText = 0xFFFF;

struct String {
  WORD id;
  const char16_t* text;
};

struct Control {
  int id;                     // IDC_STATIC (-1) for a control without one
  const char16_t* className;  // WC_BUTTONW, WC_STATICW, WC_EDITW, UPDOWN_CLASSW
  const char16_t* text;
  SHORT x, y, cx, cy;
  DWORD style;
};

struct Dialog {
  WORD id;
  const char16_t* caption;
  DWORD style;
  SHORT x, y, cx, cy;
  const char16_t* font;
  WORD pointSize;
  std::span<const Control> controls;
};

inline constexpr std::span<const String> kNoStrings{};
inline constexpr std::span<const Dialog> kNoDialogs{};

constexpr std::size_t TextLength(const char16_t* s) {
  std::size_t n = 0;
  if (s != nullptr) {
    while (s[n] != 0) ++n;
  }
  return n;
}

constexpr std::size_t TextUnits(const char16_t* s) {
  return 1 + TextLength(s) + 1;
}

// Number of 16-bit units the blob of these tables takes.
constexpr std::size_t BlobUnits(std::span<const String> strings, std::span<const Dialog> dialogs) {
  std::size_t n = kHeaderUnits;
  for (const String& s : strings) n += 1 + TextUnits(s.text);
  for (const Dialog& d : dialogs) {
    n += 9 + TextUnits(d.caption) + TextUnits(d.font);
    for (const Control& c : d.controls) n += 7 + TextUnits(c.className) + TextUnits(c.text);
  }
  return n;
}

template <std::size_t N>
class BlobWriter {
 public:
  constexpr void Unit(char16_t v) { blob[pos++] = v; }
  constexpr void Long(DWORD v) {
    Unit(static_cast<char16_t>(v & 0xFFFF));
    Unit(static_cast<char16_t>(v >> 16));
  }
  constexpr void Text(const char16_t* s) {
    std::size_t n = TextLength(s);
    Unit(static_cast<char16_t>(n));
    for (std::size_t i = 0; i < n; ++i) Unit(s[i]);
    Unit(0);
  }
  std::array<char16_t, N> blob{};
  std::size_t pos = 0;
};

// Builds the blob; N must be BlobUnits(strings, dialogs). A text longer than kMaxText, or more
// than 0xFFFF strings, dialogs or controls of a dialog, makes the build fail at compile time.
template <std::size_t N>
constexpr std::array<char16_t, N> BuildBlob(std::span<const String> strings,
                                            std::span<const Dialog> dialogs) {
  BlobWriter<N> w;
  for (char16_t c : kMagic) w.Unit(c);
  w.Unit(kVersion);
  w.Long(static_cast<DWORD>(N));
  w.Unit(static_cast<char16_t>(strings.size()));
  w.Unit(static_cast<char16_t>(dialogs.size()));
  if (strings.size() > 0xFFFF || dialogs.size() > 0xFFFF) throw "too many resources";
  for (const String& s : strings) {
    if (TextLength(s.text) > kMaxText) throw "string too long";
    w.Unit(s.id);
    w.Text(s.text);
  }
  for (const Dialog& d : dialogs) {
    if (d.controls.size() > 0xFFFF) throw "too many controls";
    w.Unit(d.id);
    w.Long(d.style);
    w.Unit(static_cast<char16_t>(d.x));
    w.Unit(static_cast<char16_t>(d.y));
    w.Unit(static_cast<char16_t>(d.cx));
    w.Unit(static_cast<char16_t>(d.cy));
    w.Unit(d.pointSize);
    w.Unit(static_cast<char16_t>(d.controls.size()));
    w.Text(d.caption);
    w.Text(d.font);
    for (const Control& c : d.controls) {
      w.Unit(static_cast<char16_t>(c.id & 0xFFFF));
      w.Long(c.style);
      w.Unit(static_cast<char16_t>(c.x));
      w.Unit(static_cast<char16_t>(c.y));
      w.Unit(static_cast<char16_t>(c.cx));
      w.Unit(static_cast<char16_t>(c.cy));
      w.Text(c.className);
      w.Text(c.text);
    }
  }
  if (w.pos != N) throw "blob size mismatch";
  return w.blob;
}

}  // namespace kelvra::platform

#if defined(__has_attribute)
#if __has_attribute(retain)
#define KVRES_RETAIN __attribute__((retain))
#endif
#endif
#ifndef KVRES_RETAIN
#define KVRES_RETAIN
#endif

// Places the module's resource blob in its section. `strings` and `dialogs` are constexpr arrays
// of kelvra::platform::String and kelvra::platform::Dialog (or kelvra::platform::kNoStrings /
// kelvra::platform::kNoDialogs).
#define KV_MODULE_RESOURCES(strings, dialogs)                                              \
  __attribute__((section(KVRES_SECTION), used)) KVRES_RETAIN static constexpr std::array<  \
      char16_t,                                                                            \
      ::kelvra::platform::BlobUnits(std::span<const ::kelvra::platform::String>(strings),  \
                                    std::span<const ::kelvra::platform::Dialog>(dialogs))> \
      kvModuleResourceBlob = ::kelvra::platform::BuildBlob<::kelvra::platform::BlobUnits(  \
          std::span<const ::kelvra::platform::String>(strings),                            \
          std::span<const ::kelvra::platform::Dialog>(dialogs))>(                          \
          std::span<const ::kelvra::platform::String>(strings),                            \
          std::span<const ::kelvra::platform::Dialog>(dialogs))
#endif  // __cplusplus
