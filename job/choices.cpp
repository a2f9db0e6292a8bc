// Parsing and checking of the user's choices by the settings table (see choices.h).
#include "job/choices.h"

#include "job/error.h"
#include "job/words.h"

namespace kelvra::job {

// Turns the user's typed words and flags into a Choices by walking the settings table, then checks
// the outcome. ParseChoices reads a setting's option word as a number or as a place in its word
// list, next lets the setting's flags choose a value by their position, and ends in CheckChoices,
// which holds each set value to the table's range. OptionName supplies the name a setting goes by
// in the messages.
std::string OptionName(const Setting& s) {
  if (s.option != nullptr) return s.option;
  std::string name;
  for (const char* flag : s.flags) {
    if (*flag != '\0') name += (name.empty() ? "" : "/") + std::string(flag);
  }
  return name;
}

Choices ParseChoices(const ChoiceWords& w) {
  Choices c;
  c.printer = w.printer;
  c.plate = w.word(SettingId::kPlate);
  for (const Setting& s : kSettings) {
    // The plate is free text with no number to look up; it was copied above, and CheckChoices
    // tests its length.
    if (s.id == SettingId::kPlate) continue;
    const std::string& word = w.word(s.id);
    const std::string option = OptionName(s);
    if (s.option != nullptr && !word.empty()) {
      int value = 0;
      if (s.words.empty()) {
        value = ParseWholeNumber(option, word, s.lo, s.hi);
      } else {
        // ParseChoice's result is shifted by lo, so the first word of a list stands for the
        // setting's lowest value.
        value = ParseChoice(option, word, s.words.data(), static_cast<int>(s.words.size()),
                            s.numberWords) +
                s.lo;
      }
      SetChoiceValue(&c, s.id, value);
    }
    const std::array<bool, 3>& given = w.flags[static_cast<size_t>(s.id)];
    std::string first;
    for (size_t i = 0; i < s.flags.size(); ++i) {
      if (!given[i] || *s.flags[i] == '\0') continue;
      if (!first.empty()) throw UsageError(first + " and " + s.flags[i] + " exclude each other");
      first = s.flags[i];
      // A flag's place is its value: with lo 1, the second flag gives 2.
      SetChoiceValue(&c, s.id, s.lo + static_cast<int>(i));
    }
  }
  c.landscape = c.orientation == kOrientationLandscape;
  CheckChoices(c);
  return c;
}

void CheckChoices(const Choices& c) {
  if (!c.plate.empty() && Widen(c.plate).size() > kMaxPlateNameChars) {
    throw UsageError("--plate " + Quoted(c.plate) + " is longer than " +
                     std::to_string(kMaxPlateNameChars) + " characters");
  }
  for (const Setting& s : kSettings) {
    // An unset choice has no value and passes.
    const std::optional<int> value = ChoiceValue(c, s.id);
    if (value && (*value < s.lo || *value > s.hi)) {
      throw UsageError(OptionName(s) + " " + std::to_string(*value) + " is out of range (give " +
                       std::to_string(s.lo) + " to " + std::to_string(s.hi) + ")");
    }
  }
}

}  // namespace kelvra::job
