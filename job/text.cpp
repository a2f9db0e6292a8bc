// Text lines: checks and layout (see text.h).
#include "job/text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "job/did_you_mean.h"
#include "job/error.h"
#include "job/words.h"
#include "platform/engine/textout.h"

namespace kelvra::job {

namespace {

// Turns the words given for text lines into engine text operations in two stages. ParseTextLines
// pairs each text with its font, size, colour and place, converts points and millimetres to dots,
// and throws UsageError at the first value it refuses. LayOutText then walks the lines in order
// and places each baseline, carrying the position and height of the line before. It checks nothing
// itself, so it relies on the heights and places that ParseTextLines let through.
constexpr double kDotsPerInch = 300.0;
constexpr double kMillimetresPerInch = 25.4;
constexpr double kPointsPerInch = 72.0;
constexpr double kDefaultPoints = 12.0;
constexpr double kBaselineShare = 0.8;
constexpr double kLineShare = 1.2;
// Counted in UTF-16 units, as Widen returns them. It matches the LF_FACESIZE - 1 limit that the
// engine's CheckPage applies to a face name.
constexpr size_t kMaxFaceChars = 31;

struct NamedColor {
  const char* name;
  engine::Rgb rgb;
};
constexpr NamedColor kTextColors[] = {
    {"black", {0, 0, 0}},  {"red", {255, 0, 0}},      {"green", {0, 255, 0}},
    {"blue", {0, 0, 255}}, {"yellow", {255, 255, 0}}, {"white", {255, 255, 255}},
};

// Rounds to the nearest dot: 25.4 mm gives 300, and 10 mm gives 118.11, so 118.
LONG MillimetresToDots(double mm) {
  return static_cast<LONG>(std::lround(mm * kDotsPerInch / kMillimetresPerInch));
}

// A value list of one per line or one for all: more than one value, but not one per line, is
// refused.
void CheckCount(const char* option, const std::vector<std::string>& values, size_t lines) {
  // For 3 lines, 0, 1 or 3 values pass and 2 are refused. An empty list passes because the default
  // is then used.
  if (values.size() > 1 && values.size() != lines) {
    throw UsageError(std::to_string(values.size()) + " " + option + " values for " +
                     std::to_string(lines) + " --text line" + (lines == 1 ? "" : "s") +
                     " (give one for all lines, or one per line)");
  }
}

}  // namespace

engine::Rgb ParseColor(const std::string& option, const std::string& text) {
  const std::string lower = Lower(text);
  for (const NamedColor& c : kTextColors) {
    if (lower == c.name) return c.rgb;
  }
  if (text.size() == 7 && text[0] == '#' &&
      text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
    // The checks above leave exactly six hex digits, so strtoul reads them all and cannot
    // overflow. "#FF8000" gives 0xFF8000; each cast keeps the low 8 bits of its shift, hence 255,
    // 128, 0.
    const unsigned long v = std::strtoul(text.c_str() + 1, nullptr, 16);
    return engine::Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v)};
  }
  throw UsageError(option + " " + Quoted(text) +
                   " is not a colour (give black, red, green, blue, yellow, white or #RRGGBB)");
}

POINTL ParsePlace(const std::string& option, const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) {
    throw UsageError(option + " " + Quoted(text) + " is not X,Y in millimetres");
  }
  // The split is at the first comma, so "1,2,3" leaves "2,3" for Y, which ParseDecimal refuses. It
  // also refuses a leading space, as in "10, 20".
  const double x = ParseDecimal(option, text.substr(0, comma));
  const double y = ParseDecimal(option, text.substr(comma + 1));
  // ParseDecimal has already refused NaN and infinity, so these comparisons are enough. The upper
  // bound keeps a coordinate at 11811 dots or less.
  if (x < 0 || y < 0 || x > 1000 || y > 1000) {
    throw UsageError(option + " " + Echo(text) +
                     " is out of range (give 0 to 1000 mm for X and Y)");
  }
  return POINTL{MillimetresToDots(x), MillimetresToDots(y)};
}

std::vector<TextLine> ParseTextLines(const TextWords& w) {
  // The value for line i, or the last one when the list is shorter, which after CheckCount means
  // the single value for all lines. Null stands for an empty list; the pointer refers into the
  // caller's words.
  auto nth = [](const std::vector<std::string>& values, size_t i) -> const std::string* {
    if (values.empty()) return nullptr;
    return &values[std::min(i, values.size() - 1)];
  };
  for (const std::string& face : w.fonts) {
    if (Widen(face).size() > kMaxFaceChars) {
      throw UsageError("--font " + Quoted(face) + " is longer than " +
                       std::to_string(kMaxFaceChars) + " characters");
    }
  }
  CheckCount("--font", w.fonts, w.texts.size());
  CheckCount("--size", w.sizes, w.texts.size());
  CheckCount("--text-color", w.colors, w.texts.size());
  if (w.places.size() > w.texts.size()) {
    throw UsageError(std::to_string(w.places.size()) + " --at values for " +
                     std::to_string(w.texts.size()) + " --text line" +
                     (w.texts.size() == 1 ? "" : "s") + " (give at most one per line)");
  }
  // A font that is not installed would print in another: refused, naming the nearest there are.
  for (const std::string& face : w.fonts) {
    std::vector<std::string> families;
    if (engine::FontInstalled(face, &families)) continue;
    std::vector<std::string> nearest = NearestWords(face, families);
    // The second search runs just when the first suggests nothing.
    if (nearest.empty()) nearest = ClosestWords(face, families);
    throw UsageError("--font " + Quoted(face) + " is not an installed font" +
                     DidYouMean(nearest, true) + " (fc-list : family lists them)");
  }
  std::vector<TextLine> lines;
  for (size_t i = 0; i < w.texts.size(); ++i) {
    TextLine line;
    line.text = w.texts[i];
    std::u16string wide;
    if (!engine::Utf8ToUtf16(line.text, &wide)) {
      throw UsageError("--text " + Quoted(line.text) + " is not valid UTF-8");
    }
    if (const std::string* face = nth(w.fonts, i)) line.face = *face;
    line.points = kDefaultPoints;
    if (const std::string* size = nth(w.sizes, i)) line.points = ParseDecimal("--size", *size);
    const double dots = line.points * kDotsPerInch / kPointsPerInch;
    // From 0.5 dots up, lround gives a height of at least 1. The top, 65535 dots, is 15728.4
    // points, hence the 15728 in the message. The default of 12 points is 50 dots and passes, so a
    // refused size was given and nth is not null here.
    if (line.points <= 0 || dots < 0.5 || dots > 65535) {
      throw UsageError("--size " + Echo(*nth(w.sizes, i)) +
                       " is out of range (give more than 0 and at most 15728 points)");
    }
    line.heightDots = static_cast<LONG>(std::lround(dots));
    line.color = engine::Rgb{0, 0, 0};
    if (const std::string* color = nth(w.colors, i))
      line.color = ParseColor("--text-color", *color);
    if (i < w.places.size()) line.topLeftDots = ParsePlace("--at", w.places[i]);
    lines.push_back(line);
  }
  return lines;
}

std::vector<engine::TextOp> LayOutText(const std::vector<TextLine>& lines) {
  std::vector<engine::TextOp> ops;
  POINTL top{0, 0};
  LONG previousHeight = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    if (line.topLeftDots) {
      // Both coordinates are replaced, so later lines without a place keep this X and stack below
      // this line.
      top = *line.topLeftDots;
    } else if (i > 0) {
      // The step comes from the height of the line above, not this one: after a 50-dot line the
      // top moves down 60 dots.
      top.y += static_cast<LONG>(std::lround(previousHeight * kLineShare));
    }
    engine::TextOp op;
    op.text = line.text;
    op.face = line.face;
    op.height = line.heightDots;
    op.color = line.color;
    // The operation's origin is the baseline, not the top: a 50-dot line with its top at 0 gets y
    // = 40.
    op.origin =
        POINTL{top.x, top.y + static_cast<LONG>(std::lround(line.heightDots * kBaselineShare))};
    ops.push_back(op);
    previousHeight = line.heightDots;
  }
  return ops;
}

}  // namespace kelvra::job
