// Plate sizes as users type them, and the nearest plates when none has that size.
#include "job/plate_size.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "job/geometry.h"

namespace kelvra::job {
namespace {

std::string Trim(const std::string& s) {
  // A blank text has to return here, because substr throws when its start is npos.
  const size_t first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Millimetres "40" or "40.5" as micrometres; nothing for anything else.
std::optional<LONG> ParseMillimetres(const std::string& text) {
  const std::string t = Trim(text);
  const size_t dot = t.find('.');
  // Without a dot the count is npos, so the whole text is taken. A second dot stays in the
  // fraction, where the digit check refuses it.
  const std::string whole = t.substr(0, dot),
                    fraction = dot == std::string::npos ? "" : t.substr(dot + 1);
  // True for an empty string as well, so the test below checks separately for an empty whole part
  // and for a dot with nothing after it.
  auto digits = [](const std::string& d) {
    return d.find_first_not_of("0123456789") == std::string::npos;
  };
  // Four whole digits and three decimals cap the result at 9,999,999 micrometres, which a 32-bit
  // LONG holds.
  if (whole.empty() || whole.size() > 4 || !digits(whole) || !digits(fraction) ||
      (dot != std::string::npos && fraction.empty()) || fraction.size() > 3) {
    return std::nullopt;
  }
  // The fraction is padded with zeros to three digits, so its place value survives: "40.5" gives
  // "500" and 40500, "40.05" gives "050" and 40050.
  const LONG um = std::atoi(whole.c_str()) * 1000 +
                  (fraction.empty() ? 0 : std::atoi((fraction + "00").substr(0, 3).c_str()));
  if (um <= 0) return std::nullopt;
  return um;
}

std::string Millimetres(LONG um) {
  return MillimetresText(um / 1000.0);
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // Folds ASCII letters only; any other byte must match exactly.
  auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// A word for a POSIX shell: as it is when it is plain, else in single quotes.
std::string ShellWord(const std::string& word) {
  // An empty word goes to the quotes too, since unquoted the shell would drop it and the option
  // would lose its value.
  if (!word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789_-.,/+=:@%") == std::string::npos) {
    return word;
  }
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
  // escaped quote and reopens it: a'b becomes 'a'\''b'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

std::string PlateSizeText(SIZEL size) {
  return Millimetres(size.cx) + " x " + Millimetres(size.cy) + " mm";
}

std::optional<SIZEL> ParsePlateSize(const std::string& text) {
  const size_t x = text.find_first_of("xX");
  // Exactly one x may appear. Units are not accepted, so "40mmX150mm" passes here but fails as a
  // number.
  if (x == std::string::npos || text.find_first_of("xX", x + 1) != std::string::npos) {
    return std::nullopt;
  }
  const std::optional<LONG> width = ParseMillimetres(text.substr(0, x));
  const std::optional<LONG> length = ParseMillimetres(text.substr(x + 1));
  if (!width || !length) return std::nullopt;
  return SIZEL{*width, *length};
}

// The pointer is into the caller's list and lasts only as long as that list is left unchanged.
const Plate* FindPlateBySize(const std::vector<Plate>& plates, SIZEL size) {
  for (const Plate& p : plates) {
    if (p.size.cx == size.cx && p.size.cy == size.cy) return &p;
  }
  return nullptr;
}

std::vector<const Plate*> NearestPlates(const std::vector<Plate>& plates, SIZEL size,
                                        size_t count) {
  std::vector<const Plate*> nearest;
  for (const Plate& p : plates) nearest.push_back(&p);
  // For 41 x 150 mm, a 40 x 150 plate is 1000 away and a 50 x 100 plate 59000. The subtraction is
  // widened to 64 bits so it cannot overflow.
  auto distance = [&](const Plate* p) {
    return std::llabs(int64_t(p->size.cx) - size.cx) + std::llabs(int64_t(p->size.cy) - size.cy);
  };
  std::stable_sort(nearest.begin(), nearest.end(),
                   [&](const Plate* a, const Plate* b) { return distance(a) < distance(b); });
  if (nearest.size() > count) nearest.resize(count);
  return nearest;
}

std::string FormsAddHint(SIZEL size, const std::string& printer) {
  // Must come before the division by 1000, which would otherwise turn 40500 into a command for 40
  // mm.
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

std::string PlateFormName(const std::vector<Plate>& plates, const std::string& text,
                          const std::string& printer, const std::string& printerOption) {
  // Names are tried before sizes, so a plate whose form name reads like a size is still found by
  // that name.
  for (const Plate& p : plates) {
    if (SameName(p.name, text)) return text;
  }
  const std::optional<SIZEL> size = ParsePlateSize(text);
  if (!size) return text;
  if (const Plate* found = FindPlateBySize(plates, *size)) return found->name;
  std::string message = "printer \"" + printer + "\" has no plate of " + PlateSizeText(*size);
  const std::vector<const Plate*> nearest = NearestPlates(plates, *size);
  for (size_t i = 0; i < nearest.size(); ++i) {
    // With no plates at all the loop adds nothing and the hint follows the size directly.
    message += (i == 0 ? "; the nearest: " : ", ") + nearest[i]->name + " (" +
               PlateSizeText(nearest[i]->size) + ")";
  }
  throw UsageError(message + "; " + FormsAddHint(*size, printerOption));
}

}  // namespace kelvra::job
