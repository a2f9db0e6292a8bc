// The PPD's model from the driver's document sheet and plate list (see ppd_model.h).
#include "cups/ppd_model.h"

#include <set>
#include <stdexcept>

#include "job/geometry.h"
#include "platform/compstui.h"

namespace kelvra::cups {
namespace {

// Builds the PPD's model by matching the driver's dialog against the settings table.
// ModelFromSheet turns the plate list into page sizes, then walks job::kHeaderSettings: FindItem
// looks an item up by its caption, and SettingFromItem takes its texts and default. A missing
// item, or one whose range or number of choices differs from the table, throws, so no model is
// returned.
const ui::ItemView& FindItem(const ui::SheetReport& sheet, const char* caption) {
  for (const ui::ItemView& item : sheet.items) {
    if (item.caption == caption) return item;
  }
  throw std::runtime_error(std::string("the driver's document sheet has no item \"") + caption +
                           "\"");
}

// A list item's texts in value order, or a number item's values as texts; the default is the
// item's selection.
PpdSetting SettingFromItem(const job::Setting& rule, const ui::ItemView& item) {
  PpdSetting s;
  s.text = item.caption;
  const int count = rule.hi - rule.lo + 1;
  if (item.type == TVOT_UDARROW) {
    if (item.lower != rule.lo || item.upper != rule.hi) {
      throw std::runtime_error("the driver's \"" + item.caption + "\" ranges from " +
                               std::to_string(item.lower) + " to " + std::to_string(item.upper) +
                               ", not " + std::to_string(rule.lo) + " to " +
                               std::to_string(rule.hi));
    }
    for (int v = rule.lo; v <= rule.hi; ++v) s.choiceTexts.push_back(std::to_string(v));
    s.defaultValue = static_cast<int>(item.sel);
  } else {
    // Texts are tied to values by position alone, so the count must match exactly.
    if (static_cast<int>(item.choices.size()) != count) {
      throw std::runtime_error("the driver's \"" + item.caption + "\" offers " +
                               std::to_string(item.choices.size()) + " choices, not " +
                               std::to_string(count));
    }
    for (const ui::ChoiceView& c : item.choices) s.choiceTexts.push_back(c.text);
    // In a list the selection is a position from 0, unlike the number item above, where it is the
    // value itself: with lo 1, position 2 means value 3.
    s.defaultValue = rule.lo + static_cast<int>(item.sel);
  }
  return s;
}

}  // namespace

PpdModel ModelFromSheet(const ui::SheetReport& sheet, const std::vector<DriverPlate>& plates) {
  PpdModel model;
  const ui::ItemView& plateItem = FindItem(sheet, job::SettingOf(job::SettingId::kPlate).caption);
  model.plateText = plateItem.caption;
  std::set<std::string> sizes;
  for (const DriverPlate& p : plates) {
    // MakePpd throws on two plates of one size, so the later one is dropped here.
    if (!sizes.insert(PageSizeName(p.width, p.length)).second) continue;
    // The size before push_back is the index this plate is about to get.
    if (p.name == plateItem.selText) model.defaultPlate = model.plates.size();
    std::string text = p.name;
    // Only custom plates are renamed; a built-in name that a PPD cannot carry stays and makes
    // MakePpd throw.
    if (!p.builtin && !IsPpdText(text)) {
      text = job::MillimetresText(p.width / 1000.0) + " x " +
             job::MillimetresText(p.length / 1000.0) + " mm";
    }
    model.plates.push_back(PpdPlate{text, p.width, p.length});
  }
  if (model.plates.empty()) throw std::runtime_error("the printer has no plates");
  for (size_t i = 0; i < std::size(job::kHeaderSettings); ++i) {
    const job::Setting& s = job::SettingOf(job::kHeaderSettings[i]);
    // The index ties the two lists together: MakePpd pairs settings[i] with kHeaderSettings[i]
    // again.
    model.settings[i] = SettingFromItem(s, FindItem(sheet, s.caption));
  }
  return model;
}

}  // namespace kelvra::cups
