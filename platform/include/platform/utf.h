// UTF-8 and UTF-16 conversions: a header-only helper of the platform substitute and the tools
// built on it, not a declaration of the platform. Every conversion in the tree goes through here.
//
// UTF-16 to UTF-8 never fails: a surrogate pair becomes one character, a lone surrogate U+FFFD.
// The counted forms convert every unit given, zeros included; Length finds where a zero-ended
// (or fixed-size, zero-padded) field ends.
//
// UTF-8 to UTF-16 follows one rule for the whole tree: text is taken only when it is well formed,
// and refused, never repaired, when it is not. Refused are a byte that cannot start a character,
// a sequence cut off (by the end of the text or by a byte that does not continue it), an overlong
// form (C0 AF for '/'), an encoded surrogate (ED A0 80) and a value above U+10FFFF. Every name,
// text and path that arrives in UTF-8 (from a command line, a file, the environment, the control
// interface) goes through ToUtf16 or IsWellFormedUtf8, so an overlong '/' cannot become a path
// separator on the way in. ReadSequence tells the faults apart, DescribeMalformed names the first
// one for a message, and Printable shows refused text in a message without its raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvra::platform {

// ---- UTF-16 to UTF-8 ----

// The character at s[*i] (a surrogate pair counts as one, a lone surrogate is U+FFFD); advances
// *i past it. REQUIRES: *i < len.
template <typename Index>
char32_t NextChar(const char16_t* s, Index len, Index* i) {
  char32_t c = s[(*i)++];
  if (c >= 0xD800 && c <= 0xDBFF && *i < len && s[*i] >= 0xDC00 && s[*i] <= 0xDFFF) {
    return 0x10000 + ((c - 0xD800) << 10) + (s[(*i)++] - 0xDC00);
  }
  return (c >= 0xD800 && c <= 0xDFFF) ? 0xFFFD : c;
}

// REQUIRES: c <= 0x10FFFF.
inline void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    *out += char(c);
  } else if (c < 0x800) {
    *out += char(0xC0 | (c >> 6));
    *out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out += char(0xE0 | (c >> 12));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  } else {
    *out += char(0xF0 | (c >> 18));
    *out += char(0x80 | ((c >> 12) & 0x3F));
    *out += char(0x80 | ((c >> 6) & 0x3F));
    *out += char(0x80 | (c & 0x3F));
  }
}

// Units before the first zero, at most max. REQUIRES: s holds a zero or at least max units.
inline size_t Length(const char16_t* s, size_t max = SIZE_MAX) {
  size_t n = 0;
  while (n < max && s[n] != 0) ++n;
  return n;
}

// All len units of s, zeros included.
inline std::string ToUtf8(const char16_t* s, size_t len) {
  std::string out;
  out.reserve(len);
  for (size_t i = 0; i < len;) AppendUtf8(NextChar(s, len, &i), &out);
  return out;
}

inline std::string ToUtf8(std::u16string_view s) {
  return ToUtf8(s.data(), s.size());
}

// REQUIRES: s is zero-terminated.
inline std::string ToUtf8(const char16_t* s) {
  return ToUtf8(s, Length(s));
}

// ---- UTF-8 to UTF-16 ----

// One UTF-8 sequence at the start of a text. `length` is the number of bytes its lead byte
// promises (1 for a lead that cannot start a sequence); `valid` the bytes at its start that are
// well formed (the lead and the continuation bytes before a bad one, for kBadTrail); `value` the
// decoded value (for kNone, kOverlong, kSurrogate and kBeyond).
struct Sequence {
  enum Fault : uint8_t {
    kNone,
    kBadLead,    // 0x80-0xBF or 0xF8-0xFF
    kTruncated,  // the text ends before `length` bytes
    kBadTrail,   // byte `valid` is not a continuation byte
    kSurrogate,  // a value in 0xD800-0xDFFF (checked before kOverlong)
    kBeyond,     // a value above 0x10FFFF
    kOverlong,   // a value that fits a shorter sequence
  };
  Fault fault;
  size_t length;
  size_t valid;
  char32_t value;
};

// REQUIRES: !s.empty().
inline Sequence ReadSequence(std::string_view s) {
  const auto b = static_cast<unsigned char>(s[0]);
  const size_t n = b < 0x80             ? 1
                   : (b & 0xE0) == 0xC0 ? 2
                   : (b & 0xF0) == 0xE0 ? 3
                   : (b & 0xF8) == 0xF0 ? 4
                                        : 0;
  if (n == 0) return {Sequence::kBadLead, 1, 0, 0xFFFD};
  if (n > s.size()) return {Sequence::kTruncated, n, 0, 0xFFFD};
  char32_t c = n == 1 ? b : b & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    const auto t = static_cast<unsigned char>(s[k]);
    if ((t & 0xC0) != 0x80) return {Sequence::kBadTrail, n, k, 0xFFFD};
    c = (c << 6) | (t & 0x3F);
  }
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  const Sequence::Fault fault = (c >= 0xD800 && c <= 0xDFFF) ? Sequence::kSurrogate
                                : c > 0x10FFFF               ? Sequence::kBeyond
                                : c < kMin[n]                ? Sequence::kOverlong
                                                             : Sequence::kNone;
  return {fault, n, n, c};
}

// REQUIRES: c <= 0x10FFFF.
inline void AppendUtf16(char32_t c, std::u16string* out) {
  if (c >= 0x10000) {
    c -= 0x10000;
    *out += char16_t(0xD800 + (c >> 10));
    *out += char16_t(0xDC00 + (c & 0x3FF));
  } else {
    *out += char16_t(c);
  }
}

// Where the first faulty sequence of s starts, or std::string_view::npos when s is well formed.
inline size_t FindMalformed(std::string_view s) {
  for (size_t at = 0; at < s.size();) {
    const Sequence q = ReadSequence(s.substr(at));
    if (q.fault != Sequence::kNone) return at;
    at += q.length;
  }
  return std::string_view::npos;
}

inline bool IsWellFormedUtf8(std::string_view s) {
  return FindMalformed(s) == std::string_view::npos;
}

// Converts s into *out (emptied first). False, with *out empty, when s is not well formed.
inline bool ToUtf16(std::string_view s, std::u16string* out) {
  out->clear();
  if (!IsWellFormedUtf8(s)) return false;
  out->reserve(s.size());
  while (!s.empty()) {
    const Sequence q = ReadSequence(s);
    AppendUtf16(q.value, out);
    s.remove_prefix(q.length);
  }
  return true;
}

// What is wrong with s, for a message ("an overlong form at byte 3"); empty when s is well
// formed. Bytes are counted from 1.
inline std::string DescribeMalformed(std::string_view s) {
  const size_t at = FindMalformed(s);
  if (at == std::string_view::npos) return "";
  const Sequence q = ReadSequence(s.substr(at));
  const char* what = "a byte that cannot start a character";
  switch (q.fault) {
    case Sequence::kTruncated:
      what = "a character cut off by the end of the text";
      break;
    case Sequence::kBadTrail:
      what = "a character cut off by a byte that does not continue it";
      break;
    case Sequence::kSurrogate:
      what = "an encoded surrogate";
      break;
    case Sequence::kBeyond:
      what = "a value above U+10FFFF";
      break;
    case Sequence::kOverlong:
      what = "an overlong form";
      break;
    default:
      break;
  }
  return std::string(what) + " at byte " + std::to_string(at + 1);
}

// s for a message: well-formed characters as they are, every byte of a faulty sequence as \xNN.
inline std::string Printable(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  while (!s.empty()) {
    const Sequence q = ReadSequence(s);
    const size_t n = q.fault == Sequence::kNone ? q.length : 1;
    if (q.fault == Sequence::kNone) {
      out.append(s.substr(0, n));
    } else {
      const auto b = static_cast<unsigned char>(s[0]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
    s.remove_prefix(n);
  }
  return out;
}

}  // namespace kelvra::platform
