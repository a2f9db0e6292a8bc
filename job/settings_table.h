// The settings a user can choose for a job, one entry each: the product's one model of them.
//
// Every front end is made from this table and lists no value of its own: `kelvra print`'s
// options and their words (ParseChoices), the PPD of the CUPS queue (its keywords, choices and
// the raster header integer each choice sets), the filter's reading of a page header, and the
// printer application's driver data and job attributes. A setting is added by adding an entry.
//
// A setting's values are the whole numbers lo to hi, as the device mode stores them (for a list,
// the position of the choice in the driver's own list). Each way in names the values:
//
//   words       the command line's words, in value order (`option` takes one of them, letter
//               case ignored, or with numberWords also its number); none: the number itself.
//               A setting given by flags instead names them in `flags`, one per value ("" for a
//               value no flag gives): --mono / --color, --mirror, --portrait / --landscape
//   ppdChoices  the PPD's choice keywords, in value order (none: the number); each choice sets
//               cupsInteger[headerInteger] of the page header to its value
//   ippValues   the IPP keywords, in value order (none: see ippKind)
//   caption     the caption of the item that shows the setting in the driver's document sheet,
//               where the PPD's texts and the defaults are read from
//
// The plate, copies, orientation and scaling travel in fields of their own on each way (the
// page size, NumCopies, the page's turn), so they have no header integer of ours.
//
// Plain constants; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kelvra::job {

struct Choices;

enum class SettingId : uint8_t {
  kPlate,
  kColor,
  kHalftone,
  kDensity,
  kMirror,
  kPlateType,
  kFeed,
  kCopies,
  kOrientation,
  kScaling,
};

// How IPP carries a setting's value.
enum class IppKind : uint8_t {
  kNone,        // not an IPP attribute of the driver's
  kKeyword,     // one of ippValues
  kBoolean,     // false for lo, true for hi
  kInteger,     // the number
  kDarkness,    // PAPPL's print-darkness scale (DensityFromDarkness)
  kMedia,       // media / media-col (ResolvePlate)
  kOrientation  // orientation-requested (enum 3 portrait, 4 landscape; none: automatic)
};

using Words = std::span<const char* const>;

struct Setting {
  SettingId id;
  // The command line.
  const char* option;  // the option taking a word, or nullptr
  Words flags;         // the flags giving each value, or empty
  Words words;
  bool numberWords;  // the number of a word is taken too
  const char* help;
  // The CUPS queue.
  const char* ppdKeyword;  // nullptr: none of ours
  Words ppdChoices;
  int headerInteger;  // N of cupsInteger[N], -1 for none
  // IPP.
  const char* ippAttribute;  // nullptr: none
  IppKind ippKind;
  Words ippValues;
  // The driver's document sheet.
  const char* caption;
  int lo, hi;
  int defaultValue;  // when the printer does not say
};

// ---- Words of the settings ----------------------------------------------------------------------

inline constexpr const char* kColorWords[] = {"mono", "color"};
inline constexpr const char* kColorFlags[] = {"--mono", "--color"};
inline constexpr const char* kColorPpd[] = {"Gray", "RGB"};
inline constexpr const char* kColorIpp[] = {"monochrome", "color"};
inline constexpr const char* kHalftoneNames[] = {"none", "fine", "coarse", "line-art",
                                                 "error-diffusion"};
inline constexpr const char* kMirrorFlags[] = {"", "--mirror"};
inline constexpr const char* kMirrorPpd[] = {"False", "True"};
inline constexpr const char* kPlateTypeNames[] = {
    "Rigid plastic(Polyacrylate)", "Rigid plastic(PVC)", "Roll sheets(Glossy)",
    "Roll sheets(Dull)",           "Soft plastic(PVC)",  "Sheets of labels"};
// The plate types as keywords (job::Keyword of the names; a test holds them to it).
inline constexpr const char* kPlateTypeKeywords[] = {
    "rigid-plastic-polyacrylate", "rigid-plastic-pvc", "roll-sheets-glossy",
    "roll-sheets-dull",           "soft-plastic-pvc",  "sheets-of-labels"};
inline constexpr const char* kFeedNames[] = {"manual", "auto"};
// Orientation: 0 as the document lies (automatic), 1 portrait, 2 landscape.
inline constexpr const char* kOrientationFlags[] = {"", "--portrait", "--landscape"};
inline constexpr const char* kScalingFlags[] = {"", "--fit"};
inline constexpr const char* kScalingIpp[] = {"none", "fit"};

inline constexpr int kOrientationAuto = 0, kOrientationPortrait = 1, kOrientationLandscape = 2;

// ---- The table ----------------------------------------------------------------------------------

// clang-format off
// Each entry: id; option, flags, words, numberWords, help (one part per flag, split by " / ");
// PPD keyword, choices, header integer; IPP attribute, kind, values; caption, lo, hi, default.
inline constexpr Setting kSettings[] = {
    {SettingId::kPlate,
     "--plate", {}, {}, false,
     "the plate by its size in mm, e.g. 40x150, or its form name, e.g. \"Plate(40mmX150mm)\" "
     "(default: the printer's default plate)",
     "PageSize", {}, -1,
     "media", IppKind::kMedia, {},
     "Paper Size", 0, 0, 0},
    {SettingId::kColor,
     nullptr, kColorFlags, kColorWords, false,
     "monochrome: one black plane / colour: up to five ink planes, each colour printed solid in "
     "its ink (no halftone); light colours print no ink",
     "ColorModel", kColorPpd, 0,
     "print-color-mode", IppKind::kKeyword, kColorIpp,
     "Color", 0, 1, 0},
    {SettingId::kHalftone,
     "--dither", {}, kHalftoneNames, false,
     "halftone: none, fine, coarse, line-art or error-diffusion; it applies to the pages of a "
     "monochrome job that hold colour (a page of black, white and greys alone, and a colour job, "
     "are never halftoned)",
     "KelvraHalftone", kHalftoneNames, 1,
     "kelvra-halftone", IppKind::kKeyword, kHalftoneNames,
     "Dithering", 0, 4, 0},
    {SettingId::kDensity,
     "--density", {}, {}, false,
     "density, 1 to 5",
     "KelvraDensity", {}, 2,
     "print-darkness", IppKind::kDarkness, {},
     "Density", 1, 5, 3},
    {SettingId::kMirror,
     nullptr, kMirrorFlags, {}, false,
     "mirror image printing",
     "KelvraMirror", kMirrorPpd, 3,
     "kelvra-mirror", IppKind::kBoolean, {},
     "Mirror Image Printing", 0, 1, 0},
    {SettingId::kPlateType,
     "--plate-type", {}, kPlateTypeNames, true,
     "plate type by name, or 0 to 5",
     "MediaType", kPlateTypeKeywords, 4,
     "media-type", IppKind::kKeyword, kPlateTypeKeywords,
     "Plate type", 0, 5, 0},
    {SettingId::kFeed,
     "--feed", {}, kFeedNames, false,
     "manual or auto",
     "InputSlot", kFeedNames, 5,
     "media-source", IppKind::kKeyword, kFeedNames,
     "Feeding", 0, 1, 0},
    {SettingId::kCopies,
     "--copies", {}, {}, false,
     "copies, 1 to 999",
     nullptr, {}, -1,
     "copies", IppKind::kInteger, {},
     "Copies", 1, 999, 1},
    {SettingId::kOrientation,
     nullptr, kOrientationFlags, {}, false,
     "portrait, also for a PDF or SVG page of the plate's turned size (which else prints in "
     "landscape) / landscape orientation",
     nullptr, {}, -1,
     "orientation-requested", IppKind::kOrientation, {},
     "Orientation", 0, 2, kOrientationAuto},
    {SettingId::kScaling,
     nullptr, kScalingFlags, {}, false,
     "scale pictures, and PDF or SVG pages not of the plate's size, onto the plate keeping their "
     "aspect",
     nullptr, {}, -1,
     "print-scaling", IppKind::kKeyword, kScalingIpp,
     "Scaling", 0, 1, 0},
};
// clang-format on

inline constexpr size_t kSettingCount = 10;

// The entry of a setting. REQUIRES: every SettingId has one (checked at compile time below)
constexpr const Setting& SettingOf(SettingId id) {
  return kSettings[static_cast<size_t>(id)];
}

namespace settings_detail {
constexpr bool InIdOrder() {
  for (size_t i = 0; i < std::size(kSettings); ++i) {
    if (static_cast<size_t>(kSettings[i].id) != i) return false;
  }
  return true;
}
constexpr bool ListsMatchRanges() {
  for (const Setting& s : kSettings) {
    const size_t count = static_cast<size_t>(s.hi - s.lo + 1);
    for (Words w : {s.flags, s.words, s.ppdChoices, s.ippValues}) {
      if (!w.empty() && w.size() != count) return false;
    }
  }
  return true;
}
}  // namespace settings_detail
static_assert(std::size(kSettings) == kSettingCount);
static_assert(settings_detail::InIdOrder(), "kSettings lists the settings in SettingId order");
static_assert(settings_detail::ListsMatchRanges(), "every list of a setting has one word a value");

// The settings the raster page header carries in its cupsInteger fields, in table order.
inline constexpr SettingId kHeaderSettings[] = {SettingId::kColor,     SettingId::kHalftone,
                                                SettingId::kDensity,   SettingId::kMirror,
                                                SettingId::kPlateType, SettingId::kFeed};

// The value of a setting in `choices`, or nothing when it is left as the device mode has it.
// The plate has no number: nothing.
std::optional<int> ChoiceValue(const Choices& choices, SettingId id);
// Sets the setting's value in `choices`. REQUIRES: id is not kPlate
void SetChoiceValue(Choices* choices, SettingId id, int value);

// The value of a word among a list (letter case ignored), or nothing.
std::optional<int> ValueOfWord(const Setting& setting, Words list, const std::string& word);

// The PPD's choice keyword of a value: "RGB", "error-diffusion", "3", "True", "auto".
// REQUIRES: setting.lo <= value <= setting.hi
std::string PpdChoice(const Setting& setting, int value);

// The list of a setting's words for a message: "none, fine, coarse, line-art, error-diffusion".
std::string WordList(Words list);

}  // namespace kelvra::job
