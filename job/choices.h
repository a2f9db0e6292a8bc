// What a user chose for a job, checked in one place.
//
// Choices holds the settings in the device mode's terms; an empty optional leaves a setting as
// the document's device mode has it. ChoiceWords holds the same as a user typed them on the
// command line (an empty word, no flag: not given), and ParseChoices turns words into choices
// by the settings table (settings_table.h), with the messages `kelvra print` gives, naming each
// setting by its option: "--copies 0 is out of range (give 1 to 999)". CheckChoices checks
// choices made in code (by any front end) against the table's ranges; Prepare calls it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/settings_table.h"

namespace kelvra::job {

struct Choices {
  std::string printer;             // empty: the store's default printer
  std::string plate;               // a plate's form name; empty: the document's plate
  bool landscape = false;          // the page is turned (settled from orientation by job::Print)
  std::optional<int> copies;       // kCopies
  std::optional<bool> color;       // true: up to five inks; false: one black plane
  std::optional<int> halftone;     // index into kHalftoneNames
  std::optional<int> density;      // kDensity
  std::optional<bool> mirror;      //
  std::optional<int> plateType;    // index into kPlateTypeNames
  std::optional<int> feed;         // index into kFeedNames
  std::optional<int> orientation;  // kOrientationAuto, kOrientationPortrait, kOrientationLandscape
  std::optional<int> scaling;      // 1: fit pages of another size onto the plate
  std::vector<uint8_t> devmode;    // a device mode to start from (pdmIn); empty: none
  std::string devmodeOrigin;       // where it came from, for messages (a file name)
};

// A form name holds at most this many UTF-16 characters.
inline constexpr size_t kMaxPlateNameChars = 31;

struct ChoiceWords {
  std::string printer;
  // Per setting (by SettingId): the word given to its option, and which of its flags were given.
  std::array<std::string, kSettingCount> words;
  std::array<std::array<bool, 3>, kSettingCount> flags{};

  std::string& word(SettingId id) { return words[static_cast<size_t>(id)]; }
  const std::string& word(SettingId id) const { return words[static_cast<size_t>(id)]; }
};

// Throws UsageError for a word the table does not know, a value out of its range, or two flags
// of one setting.
Choices ParseChoices(const ChoiceWords& words);
// Throws UsageError for a value out of its range or a plate name that is too long.
void CheckChoices(const Choices& choices);

// The name of a setting in messages of the command line: its option, or its flags
// ("--mono/--color").
std::string OptionName(const Setting& setting);

}  // namespace kelvra::job
