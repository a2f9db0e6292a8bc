// UTF-8 and UTF-16 conversions for file names and administration text; header-only, shared by
// the kernel and spooler substitutes. Malformed input never fails: a lone surrogate or a bad
// byte becomes U+FFFD.
#pragma once

#include <string>

namespace kv::utf {

// Converts between UTF-16 and UTF-8 by decoding one code point at a time and encoding it again,
// with replacement done between the two halves. The shorter overloads only work out a length and
// pass on to this one, so a string given with its length may contain zeros. The results are
// returned by value and no state is kept.
inline std::string ToUtf8(const char16_t* s, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
      // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;
    }
    if (c < 0x80) {
      out += char(c);
    } else if (c < 0x800) {
      out += char(0xC0 | (c >> 6));
      out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC becomes E2 82 AC.
      out += char(0xE0 | (c >> 12));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    } else {
      out += char(0xF0 | (c >> 18));
      out += char(0x80 | ((c >> 12) & 0x3F));
      out += char(0x80 | ((c >> 6) & 0x3F));
      out += char(0x80 | (c & 0x3F));
    }
  }
  return out;
}

inline std::string ToUtf8(const std::u16string& s) {
  return ToUtf8(s.data(), s.size());
}

// REQUIRES: s is zero-terminated.
inline std::string ToUtf8(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return ToUtf8(s, n);
}

inline std::u16string ToUtf16(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one.
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool good = n > 0 && i + n <= s.size();
    for (size_t k = 1; good && k < n; ++k) {
      good = (static_cast<unsigned char>(s[i + k]) >> 6) == 2;
    }
    char32_t c = 0xFFFD;
    if (good) {
      // The mask drops the length bits: for three bytes it is 0x0F, so E2 contributes 2.
      c = n == 1 ? b : b & (0x7F >> n);
      for (size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
      if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) c = 0xFFFD;
      i += n;
    } else {
      // Only one byte is skipped, so the next is tried as a lead: E2 82 41 gives two U+FFFD and
      // then "A".
      ++i;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      // 0x1F600 less 0x10000 is 0xF600, which splits into D83D and DE00.
      out += char16_t(0xD800 + (c >> 10));
      out += char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out += char16_t(c);
    }
  }
  return out;
}

}  // namespace kv::utf
