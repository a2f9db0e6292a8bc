// UTF-8 and UTF-16 conversions: a header-only helper of the platform substitute and the tools
// built on it, not a declaration of the platform. Every conversion in the tree goes through here.
//
// UTF-16 to UTF-8 never fails: a surrogate pair becomes one character, a lone surrogate U+FFFD.
// The counted forms convert every unit given, zeros included; Length finds where a zero-ended
// (or fixed-size, zero-padded) field ends.
//
// UTF-8 to UTF-16 reads one sequence at a time with ReadSequence, which says what, if anything,
// is wrong with it. What a faulty sequence becomes is the caller's choice (a repair): the plain
// ToUtf16 below makes it U+FFFD; other callers keep their own rules beside their call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

// What a faulty sequence becomes: one character (a value of 0xD800-0xDFFF is stored as that one
// unit) in place of its first `bytes` bytes, or of the rest of the text when fewer are left.
struct Replacement {
  char32_t c;
  size_t bytes;
};

// Converts s into *out (emptied first). A well-formed sequence is its value; a faulty one is
// what repair(sequence) returns, and when that is std::nullopt the conversion stops there and
// returns false (*out then holds what came before). REQUIRES: repair's bytes are 1 or more.
template <typename Repair>
bool ToUtf16(std::string_view s, std::u16string* out, Repair repair) {
  out->clear();
  out->reserve(s.size());
  while (!s.empty()) {
    const Sequence q = ReadSequence(s);
    const std::optional<Replacement> r =
        q.fault == Sequence::kNone ? Replacement{q.value, q.length} : repair(q);
    if (!r) return false;
    AppendUtf16(r->c, out);
    s.remove_prefix(r->bytes < s.size() ? r->bytes : s.size());
  }
  return true;
}

// Never fails: a bad or truncated sequence is U+FFFD for its lead byte alone (the bytes after it
// are read again); a surrogate or a value beyond Unicode is one U+FFFD for the whole sequence;
// an overlong form is taken for its value.
inline std::u16string ToUtf16(std::string_view s) {
  std::u16string out;
  ToUtf16(s, &out, [](const Sequence& q) -> std::optional<Replacement> {
    if (q.fault == Sequence::kOverlong) return Replacement{q.value, q.length};
    if (q.fault == Sequence::kSurrogate || q.fault == Sequence::kBeyond) {
      return Replacement{0xFFFD, q.length};
    }
    return Replacement{0xFFFD, 1};
  });
  return out;
}

}  // namespace kelvra::platform
