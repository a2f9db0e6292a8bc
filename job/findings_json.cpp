// The findings as JSON (see findings_json.h).
#include "job/findings_json.h"

#include <cmath>

namespace kelvra::job {
namespace {

// Turns findings, in the order given, into an array of JSON objects, with each dot rectangle
// converted to millimetres and rounded: dot 100 is 8.4667 mm and comes out as 8.5.
double Tenth(double mm) {
  return std::round(mm * 10) / 10;
}

}  // namespace

nlohmann::json FindingsJson(const std::vector<Finding>& findings) {
  static constexpr const char* kInks[] = {"black", "red", "green", "blue", "yellow"};
  // Made an array explicitly, so that no findings gives [] and not null.
  nlohmann::json list = nlohmann::json::array();
  for (const Finding& f : findings) {
    nlohmann::json item = {
        {"page", f.page},
        {"kind", FindingKindName(f.kind)},
        {"what", f.what},
        {"where_mm",
         {{"left", Tenth(DotsToMillimetres(f.where.left))},
          {"top", Tenth(DotsToMillimetres(f.where.top))},
          {"right", Tenth(DotsToMillimetres(f.where.right))},
          {"bottom", Tenth(DotsToMillimetres(f.where.bottom))}}},
        {"dots", f.dots},
        {"amount", f.amount},
        {"hint", f.hint},
        {"message", f.message},
    };
    // Other kinds carry no "inks" key at all.
    if (f.kind == FindingKind::kNoInk || f.kind == FindingKind::kOtherInk) {
      nlohmann::json inks = nlohmann::json::object();
      // The name comes from position alone: kInks must keep the order of f.inks.
      for (int i = 0; i < 5; ++i) inks[kInks[i]] = f.inks[static_cast<size_t>(i)];
      item["inks"] = inks;
    }
    list.push_back(item);
  }
  return list;
}

}  // namespace kelvra::job
