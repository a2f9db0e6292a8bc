// What a user chose for a job, checked in one place.
//
// Choices holds the settings in the device mode's terms; an empty optional leaves a setting as
// the document's device mode has it. ChoiceWords holds the same as a user typed them (an empty
// word: not given), and ParseChoices turns words into choices with the messages `kelvra print`
// gives, naming each setting by its option: "--copies 0 is out of range (give 1 to 999)". Every
// front end maps its own options onto these words, so all of them refuse a value alike.
// CheckChoices checks choices made in code against the same ranges; Prepare calls it.
//
// The name tables list each setting's words in the order of the device mode's values: what
// users type and what option tables (the CLI, the PPD, the printer application) are built from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::job {

struct Choices {
  std::string printer;           // empty: the store's default printer
  std::string plate;             // a plate's form name; empty: the document's plate
  bool landscape = false;        //
  std::optional<int> copies;     // kCopies
  std::optional<bool> color;     // true: up to five inks; false: one black plane
  std::optional<int> halftone;   // index into kHalftoneNames
  std::optional<int> density;    // kDensity
  std::optional<bool> mirror;    //
  std::optional<int> plateType;  // index into kPlateTypeNames
  std::optional<int> feed;       // index into kFeedNames
  std::vector<uint8_t> devmode;  // a device mode to start from (pdmIn); empty: none
  std::string devmodeOrigin;     // where it came from, for messages (a file name)
};

inline constexpr const char* kHalftoneNames[] = {"none", "fine", "coarse", "line-art",
                                                 "error-diffusion"};
inline constexpr const char* kPlateTypeNames[] = {
    "Rigid plastic(Polyacrylate)", "Rigid plastic(PVC)", "Roll sheets(Glossy)",
    "Roll sheets(Dull)",           "Soft plastic(PVC)",  "Sheets of labels"};
inline constexpr const char* kFeedNames[] = {"manual", "auto"};

// A numeric setting: the option that names it in messages and its range.
struct Range {
  const char* option;
  int lo;
  int hi;
};
inline constexpr Range kCopies{"--copies", 1, 999};
inline constexpr Range kDensity{"--density", 1, 5};
// A form name holds at most this many UTF-16 characters.
inline constexpr size_t kMaxPlateNameChars = 31;

struct ChoiceWords {
  std::string printer;
  std::string plate;
  bool landscape = false;
  std::string copies;
  bool color = false;  // --color
  bool mono = false;   // --mono
  std::string halftone;
  std::string density;
  bool mirror = false;
  std::string plateType;  // a name of kPlateTypeNames, or its number
  std::string feed;
};

// REQUIRES: not both color and mono. Throws UsageError.
Choices ParseChoices(const ChoiceWords& words);
// Throws UsageError for a value out of its range or a plate name that is too long.
void CheckChoices(const Choices& choices);

}  // namespace kelvra::job
