// The settings table's lookups (see settings_table.h).
#include "job/settings_table.h"

#include "job/choices.h"
#include "job/words.h"

namespace kelvra::job {

std::optional<int> ChoiceValue(const Choices& c, SettingId id) {
  // Keeps an unset flag apart from a false one: unset stays nothing, false comes back as 0 and
  // true as 1.
  auto number = [](const std::optional<bool>& b) -> std::optional<int> {
    if (!b) return std::nullopt;
    return *b ? 1 : 0;
  };
  switch (id) {
    case SettingId::kPlate:
      return std::nullopt;
    case SettingId::kColor:
      return number(c.color);
    case SettingId::kHalftone:
      return c.halftone;
    case SettingId::kDensity:
      return c.density;
    case SettingId::kMirror:
      return number(c.mirror);
    case SettingId::kPlateType:
      return c.plateType;
    case SettingId::kFeed:
      return c.feed;
    case SettingId::kCopies:
      return c.copies;
    case SettingId::kOrientation:
      return c.orientation;
    case SettingId::kScaling:
      return c.scaling;
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point here
  // when a setting is added. This return serves an id outside the enumeration.
  return std::nullopt;
}

void SetChoiceValue(Choices* c, SettingId id, int value) {
  switch (id) {
    case SettingId::kPlate:
      break;
    case SettingId::kColor:
      // Any number but 1 is stored as false, and the choice then counts as made: ChoiceValue reads
      // it back as 0, not as nothing.
      c->color = value == 1;
      break;
    case SettingId::kHalftone:
      c->halftone = value;
      break;
    case SettingId::kDensity:
      c->density = value;
      break;
    case SettingId::kMirror:
      c->mirror = value == 1;
      break;
    case SettingId::kPlateType:
      c->plateType = value;
      break;
    case SettingId::kFeed:
      c->feed = value;
      break;
    case SettingId::kCopies:
      c->copies = value;
      break;
    case SettingId::kOrientation:
      c->orientation = value;
      break;
    case SettingId::kScaling:
      c->scaling = value;
      break;
  }
}

std::optional<int> ValueOfWord(const Setting& setting, Words list, const std::string& word) {
  const std::string wanted = Lower(word);
  for (size_t i = 0; i < list.size(); ++i) {
    // Positions count from lo: "Coarse" matches index 2 of the halftone list, whose lo is 0, and
    // gives 2.
    if (wanted == Lower(list[i])) return setting.lo + static_cast<int>(i);
  }
  return std::nullopt;
}

std::string PpdChoice(const Setting& setting, int value) {
  if (setting.ppdChoices.empty()) return std::to_string(value);
  // The caller's range keeps this index inside the list, since the header's static_assert holds a
  // list that is not empty to hi - lo + 1 entries.
  return setting.ppdChoices[static_cast<size_t>(value - setting.lo)];
}

std::string WordList(Words list) {
  std::string text;
  for (const char* w : list) text += (text.empty() ? "" : ", ") + std::string(w);
  return text;
}

}  // namespace kelvra::job
