// Plate sizes as users type them, and the nearest plates when none has that size.
#include "job/plate_size.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "job/geometry.h"
#include "job/words.h"

namespace kelvra::job {
namespace {

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t");
  // Text that is empty or all blanks ends here; without this, substr would be given npos as its
  // start and throw.
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Millimetres "40" or "40.5" as micrometres; nothing for anything else.
std::optional<LONG> ParseMillimetres(const std::string& text) {
  const std::string t = Trim(text);
  const size_t dot = t.find('.');
  // With no dot, substr(0, npos) is the whole text. With several, the split is at the first, so
  // "1.2.3" leaves "2.3" as the fraction and the digit test refuses it.
  const std::string whole = t.substr(0, dot),
                    fraction = dot == std::string::npos ? "" : t.substr(dot + 1);
  // True for an empty string as well, which is why the condition below tests for emptiness
  // separately: ".5" and "40." are both refused.
  auto digits = [](const std::string& d) {
    return d.find_first_not_of("0123456789") == std::string::npos;
  };
  // At most four digits before the dot keeps the result below 10,000,000 micrometres, well inside
  // a LONG, and keeps atoi in range. Signs, exponents and units fail the digit test.
  if (whole.empty() || whole.size() > 4 || !digits(whole) || !digits(fraction) ||
      (dot != std::string::npos && fraction.empty()) || fraction.size() > 3) {
    return std::nullopt;
  }
  // The fraction is padded to three digits and so read as micrometres: "40.5" gives 40000 + 500,
  // and "0.05" gives "050", which is 50.
  const LONG um = std::atoi(whole.c_str()) * 1000 +
                  (fraction.empty() ? 0 : std::atoi((fraction + "00").substr(0, 3).c_str()));
  if (um <= 0) return std::nullopt;
  return um;
}

std::string Millimetres(LONG um) {
  return MillimetresText(um / 1000.0);
}

// Folds ASCII letters only, whatever the locale; other bytes, such as those of accented letters,
// must match exactly.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A word for a POSIX shell: as it is when it is plain, else in single quotes.
std::string ShellWord(const std::string& word) {
  // An empty word has to be quoted too, or the shell would drop the argument altogether.
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-.,/+=:@%") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
  // quote and opens it again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string PlateSizeText(SIZEL size) {
  return Millimetres(size.cx) + " x " + Millimetres(size.cy) + " mm";
}

namespace {

// Only `text` is lowered, so `end` must be given in lower case or it can't match.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && Lower(text.substr(text.size() - end.size())) == end;
}

// "W x L" with an optional "mm" after the length.
std::optional<SIZEL> ParseWidthByLength(std::string text) {
  // Trimmed first so that trailing blanks don't hide the "mm". Blanks left around either number
  // are removed by ParseMillimetres.
  text = Trim(text);
  if (EndsWith(text, "mm")) text.resize(text.size() - 2);
  const size_t x = text.find_first_of("xX");
  // Exactly one x may separate the numbers. A unit after the width, as in "40mmx150mm", gets past
  // this but fails in ParseMillimetres.
  if (x == std::string::npos || text.find_first_of("xX", x + 1) != std::string::npos) {
    return std::nullopt;
  }
  const std::optional<LONG> width = ParseMillimetres(text.substr(0, x));
  const std::optional<LONG> length = ParseMillimetres(text.substr(x + 1));
  if (!width || !length) return std::nullopt;
  return SIZEL{*width, *length};
}

}  // namespace

std::optional<SIZEL> ParsePlateSize(const std::string& text) {
  // The PPD's page size and CUPS's custom size.
  if (EndsWith(text, "mm.fullbleed")) {
    // Cuts off the suffix but leaves the "mm" for ParseWidthByLength: "40x150mm.Fullbleed" becomes
    // "40x150mm".
    return ParseWidthByLength(text.substr(0, text.size() - std::string(".Fullbleed").size()));
  }
  if (text.size() > 7 && Lower(text.substr(0, 7)) == "custom.") {
    // The unit is required here because ParseWidthByLength treats it as optional, while CUPS takes
    // a custom size without a unit to be in points.
    if (!EndsWith(text, "mm")) return std::nullopt;
    return ParseWidthByLength(text.substr(7));
  }
  // A PWG media name: class_name_WxLmm, the size after the last '_'.
  if (const size_t under = text.rfind('_'); under != std::string::npos) {
    // Once there is an underscore the text is judged as a media name only; it doesn't fall back to
    // the plain form below.
    if (!EndsWith(text, "mm")) return std::nullopt;
    return ParseWidthByLength(text.substr(under + 1));
  }
  return ParseWidthByLength(text);
}

const Plate* FindPlateBySize(const std::vector<Plate>& plates, SIZEL size) {
  const Plate* best = nullptr;
  int64_t bestDistance = 0;
  for (const Plate& p : plates) {
    // Widened to 64 bits before subtracting, so that extreme sizes can't overflow a LONG.
    const int64_t dx = std::llabs(int64_t(p.size.cx) - size.cx),
                  dy = std::llabs(int64_t(p.size.cy) - size.cy);
    // Each side is tested by itself and the limit is included: 500 off both ways still matches,
    // although the sum is 1000, but 501 off one way does not.
    if (dx > kPlateMatchTolerance || dy > kPlateMatchTolerance) continue;
    // Strictly less, so the earlier plate in the list wins a tie. The pointer returned points into
    // `plates` and is good only as long as that list is unchanged.
    if (best == nullptr || dx + dy < bestDistance) {
      best = &p;
      bestDistance = dx + dy;
    }
  }
  return best;
}

std::vector<const Plate*> NearestPlates(const std::vector<Plate>& plates, SIZEL size,
                                        size_t count) {
  // Holds pointers into the caller's list, not copies, so the list must outlive the result. No
  // tolerance applies: a far-off plate is still returned if there are few others.
  std::vector<const Plate*> nearest;
  for (const Plate& p : plates) nearest.push_back(&p);
  auto distance = [&](const Plate* p) {
    return std::llabs(int64_t(p->size.cx) - size.cx) + std::llabs(int64_t(p->size.cy) - size.cy);
  };
  // The stable sort is what keeps list order among plates equally far away.
  std::stable_sort(nearest.begin(), nearest.end(),
                   [&](const Plate* a, const Plate* b) { return distance(a) < distance(b); });
  if (nearest.size() > count) nearest.resize(count);
  return nearest;
}

std::string FormsAddHint(SIZEL size, const std::string& printer) {
  // Tested before the limits, because the division below would drop the fraction and suggest a
  // command for another size: 40500 would turn into 40.
  if (size.cx % 1000 != 0 || size.cy % 1000 != 0) {
    return "a custom plate is a whole number of millimetres each way";
  }
  const LONG w = size.cx / 1000, l = size.cy / 1000;
  if (w < kCustomMinWidth || w > kCustomMaxWidth || l < kCustomMinLength || l > kCustomMaxLength) {
    return "a custom plate can be " + std::to_string(kCustomMinWidth) + " to " +
           std::to_string(kCustomMaxWidth) + " mm wide and " + std::to_string(kCustomMinLength) +
           " to " + std::to_string(kCustomMaxLength) + " mm long";
  }
  std::string command = "add it with: kelvra forms add Plate --width " + std::to_string(w) +
                        " --length " + std::to_string(l);
  if (!printer.empty()) command += " --printer " + ShellWord(printer);
  return command;
}

ResolvedPlate ResolvePlate(const std::vector<Plate>& plates, SIZEL size, UnknownSize policy,
                           const PlatePrinter& printer) {
  ResolvedPlate resolved;
  // Tried before the policy is looked at, so a size within tolerance gives the printer's own
  // plate, with its own name and size, for every front end.
  if (const Plate* found = FindPlateBySize(plates, size)) {
    resolved.plate = *found;
    return resolved;
  }
  if (policy == UnknownSize::kRefuse) {
    std::string message = "printer \"" + printer.name + "\" has no plate of " + PlateSizeText(size);
    // The list is empty when the printer has no plates; the message then goes straight on to the
    // hint.
    const std::vector<const Plate*> nearest = NearestPlates(plates, size);
    for (size_t i = 0; i < nearest.size(); ++i) {
      message += (i == 0 ? "; the nearest: " : ", ") + nearest[i]->name + " (" +
                 PlateSizeText(nearest[i]->size) + ")";
    }
    throw UsageError(message + "; " + FormsAddHint(size, printer.option));
  }
  // A custom plate of the size in whole millimetres, for this job.
  const int64_t w = (int64_t(size.cx) + 500) / 1000, l = (int64_t(size.cy) + 500) / 1000;
  // The limits apply to the rounded values: 9500 micrometres becomes (9500 + 500) / 1000 = 10 mm
  // and passes a minimum of 10.
  if (size.cx <= 0 || size.cy <= 0 || w < kCustomMinWidth || w > kCustomMaxWidth ||
      l < kCustomMinLength || l > kCustomMaxLength) {
    throw UsageError(
        PlateSizeText(size) + " is neither a plate of the printer nor a custom size of " +
        std::to_string(kCustomMinWidth) + " to " + std::to_string(kCustomMaxWidth) + " mm by " +
        std::to_string(kCustomMinLength) + " to " + std::to_string(kCustomMaxLength) + " mm");
  }
  resolved.plate.index = -1;
  // The plate carries the rounded size, not the one asked for, so a request for 41.5 mm gives
  // 42000.
  resolved.plate.size = SIZEL{static_cast<LONG>(w * 1000), static_cast<LONG>(l * 1000)};
  resolved.forThisJob = true;
  return resolved;
}

ResolvedPlate ResolvePlate(const std::vector<Plate>& plates, const std::string& text,
                           UnknownSize policy, const PlatePrinter& printer) {
  // Names come first, so a plate whose name also reads as a size is found by its name. A form name
  // not in the list, such as "Plate(40mmX150mm)", does not parse as a size and ends up as the
  // unknown plate below.
  for (const Plate& p : plates) {
    if (SameName(p.name, text)) return ResolvedPlate{p, false};
  }
  if (const std::optional<SIZEL> size = ParsePlateSize(text)) {
    return ResolvePlate(plates, *size, policy, printer);
  }
  ResolvedPlate unknown;
  unknown.plate.name = text;
  unknown.plate.index = -1;
  return unknown;
}

std::string PlateFormName(const std::vector<Plate>& plates, const std::string& text,
                          const std::string& printer, const std::string& printerOption) {
  // Returns the text in the caller's letter case; ResolvePlate would give the spelling in the list
  // instead.
  for (const Plate& p : plates) {
    if (SameName(p.name, text)) return text;
  }
  // Throws UsageError for a size that no plate has; text that is no size at all comes back
  // unchanged.
  return ResolvePlate(plates, text, UnknownSize::kRefuse, PlatePrinter{printer, printerOption})
      .plate.name;
}

}  // namespace kelvra::job
