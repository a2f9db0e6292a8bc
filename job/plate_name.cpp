// The name of a custom plate as people type it (see plate_name.h).
#include "job/plate_name.h"

#include <cstdio>
#include <string>

#include "job/error.h"
#include "job/words.h"
#include "platform/kernel.h"

namespace kelvra::job {

namespace {

// Whether the code page the dialog converts names to has the character (of `units` UTF-16
// units at `text`), asked of the platform's own conversion.
bool InCodePage(const char16_t* text, int units) {
  char bytes[8];
  BOOL usedDefault = FALSE;
  // The length is passed explicitly, so `text` may point into the middle of a longer string. The
  // call returns 0 when it fails, and that counts as "not in the code page", just as a substituted
  // default character does.
  const int n = WideCharToMultiByte(CP_ACP, 0, reinterpret_cast<LPCWSTR>(text), units, bytes,
                                    sizeof bytes, nullptr, &usedDefault);
  return n > 0 && !usedDefault;
}

// Besides the two control ranges and DEL this takes in U+2028 and U+2029, the line and paragraph
// separators, which would also break a one-line name.
bool IsControl(char32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// Pads to at least four hex digits: a tab gives U+0009, while 0x1F600 keeps all five digits.
std::string CodePoint(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// The UTF-8 bytes of one character (from a well-formed name).
std::string Utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // For example U+20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

}  // namespace

void CheckPlateName(const std::string& name) {
  const std::u16string wide = Widen(name);  // refuses what is not well-formed UTF-8
  size_t characters = 0;
  // `characters` goes up once per turn, while `i` also skips the second half of a surrogate pair,
  // so the limit counts code points, not UTF-16 units.
  for (size_t i = 0; i < wide.size(); ++i, ++characters) {
    const size_t first = i;
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      // The second unit is not tested here; this relies on Widen giving only whole pairs. D83D
      // DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    // Must stay ahead of the code page test: code pages do have characters such as the tab, which
    // would pass there.
    if (IsControl(c)) {
      throw UsageError("plate name " + Quoted(name) + " holds a control character (" +
                       CodePoint(c) + "): a plate name is one line of printable characters");
    }
    if (!InCodePage(wide.data() + first, static_cast<int>(i + 1 - first))) {
      throw UsageError("plate name " + Quoted(name) + " holds \"" + Utf8(c) + "\" (" +
                       CodePoint(c) + "), which a plate name cannot keep: plate names are kept " +
                       "in code page 1252 (Western European), which has no such character");
    }
  }
  // Checked last, so a long name with a bad character is reported for the character. An empty name
  // passes with a count of 0.
  if (characters > kPlateNameMaxChars) {
    throw UsageError("plate name " + Quoted(name) + " has " + std::to_string(characters) +
                     " characters: a plate name has at most " + std::to_string(kPlateNameMaxChars) +
                     ", as the size, such as (40mmX150mm), is added to it");
  }
}

std::string PlateNameRule() {
  return "at most " + std::to_string(kPlateNameMaxChars) +
         " characters; the size, as (40mmX150mm), is added to it";
}

}  // namespace kelvra::job
