// Parsing and checking of the user's choices (see choices.h).
#include "job/choices.h"

#include <iterator>

#include "job/error.h"
#include "job/words.h"

namespace kelvra::job {

namespace {

// Turns the words given for the options into typed choices and rejects values outside their
// limits. ParseChoices converts the words that are present, leaves the other choices as they
// start, and ends with CheckChoices, which can also check choices filled in some other way. A
// failed check throws UsageError naming the option, so the caller gets no half-checked result.
void CheckRange(const Range& range, const std::optional<int>& value) {
  if (value && (*value < range.lo || *value > range.hi)) {
    throw UsageError(std::string(range.option) + " " + std::to_string(*value) +
                     " is out of range (give " + std::to_string(range.lo) + " to " +
                     std::to_string(range.hi) + ")");
  }
}

// An unset value passes. With a count of 5, index 4 passes, while 5 throws and the message offers
// 0 to 4.
void CheckIndex(const char* option, const std::optional<int>& value, int count) {
  if (value && (*value < 0 || *value >= count)) {
    throw UsageError(std::string(option) + " " + std::to_string(*value) +
                     " is out of range (give 0 to " + std::to_string(count - 1) + ")");
  }
}

}  // namespace

Choices ParseChoices(const ChoiceWords& w) {
  Choices c;
  c.printer = w.printer;
  c.plate = w.plate;
  c.landscape = w.landscape;
  if (!w.copies.empty())
    c.copies = ParseWholeNumber(kCopies.option, w.copies, kCopies.lo, kCopies.hi);
  // When both flags are set, mono wins because it is assigned second; with neither, the colour
  // choice stays untouched.
  if (w.color) c.color = true;
  if (w.mono) c.color = false;
  if (!w.halftone.empty()) {
    c.halftone = ParseChoice("--dither", w.halftone, kHalftoneNames,
                             static_cast<int>(std::size(kHalftoneNames)), false);
  }
  if (!w.density.empty()) {
    c.density = ParseWholeNumber(kDensity.option, w.density, kDensity.lo, kDensity.hi);
  }
  if (w.mirror) c.mirror = true;
  if (!w.plateType.empty()) {
    c.plateType = ParseChoice("--plate-type", w.plateType, kPlateTypeNames,
                              static_cast<int>(std::size(kPlateTypeNames)), true);
  }
  if (!w.feed.empty()) {
    c.feed =
        ParseChoice("--feed", w.feed, kFeedNames, static_cast<int>(std::size(kFeedNames)), false);
  }
  // The plate name was copied above without a check, so its length limit is applied only here.
  CheckChoices(c);
  return c;
}

void CheckChoices(const Choices& c) {
  // The limit counts widened characters, not the bytes of the given string; a name of exactly
  // kMaxPlateNameChars still passes.
  if (!c.plate.empty() && Widen(c.plate).size() > kMaxPlateNameChars) {
    throw UsageError("--plate " + Quoted(c.plate) + " is longer than " +
                     std::to_string(kMaxPlateNameChars) + " characters");
  }
  CheckRange(kCopies, c.copies);
  CheckRange(kDensity, c.density);
  // The bounds come from the name tables themselves, so a name added to a table extends the
  // accepted range with it.
  CheckIndex("--dither", c.halftone, static_cast<int>(std::size(kHalftoneNames)));
  CheckIndex("--plate-type", c.plateType, static_cast<int>(std::size(kPlateTypeNames)));
  CheckIndex("--feed", c.feed, static_cast<int>(std::size(kFeedNames)));
}

}  // namespace kelvra::job
