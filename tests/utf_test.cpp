// The shared UTF-8 and UTF-16 conversions: how each kind of faulty sequence is told apart, the one
// rule that takes well-formed UTF-8 and refuses the rest, and where a counted or zero-ended UTF-16
// text ends.
#include "platform/utf.h"

#include <gtest/gtest.h>

namespace {

using kelvra::platform::Sequence;

// Table rows and direct calls pin down the conversions from the single sequence up to whole texts.
// ReadSequence is checked first on its own, one sequence per row. The next two tests then give the
// same bytes to ToUtf16, IsWellFormedUtf8 and DescribeMalformed, which must agree on whether a
// text is accepted. The last test goes the other way, from UTF-16 units to UTF-8. The tests share
// no state, and a failed EXPECT lets the remaining rows run.
TEST(UtfTest, ReadSequenceNamesEachFault) {
  struct Case {
    std::string bytes;
    Sequence::Fault fault;
    // The length is what the lead byte announces, even if the text ends sooner: E2 82 gives 3 with
    // valid 0. A wrong trailing byte leaves valid at the count of bytes before it, so E2 82 'A'
    // gives 3 and 2.
    size_t length, valid;
    // A complete sequence reports its decoded number even when that number is refused: E0 81 81
    // gives (1 << 6) + 1 = 0x41.
    char32_t value;
  } cases[] = {
      {"A", Sequence::kNone, 1, 1, U'A'},
      {std::string(1, '\0'), Sequence::kNone, 1, 1, 0},
      {"\xC3\xA9", Sequence::kNone, 2, 2, 0xE9},
      {"\xE2\x82\xAC", Sequence::kNone, 3, 3, 0x20AC},
      {"\xF0\x9F\x98\x80", Sequence::kNone, 4, 4, 0x1F600},
      {"\x80", Sequence::kBadLead, 1, 0, 0xFFFD},
      {"\xF8\x80\x80\x80", Sequence::kBadLead, 1, 0, 0xFFFD},
      {"\xE2\x82", Sequence::kTruncated, 3, 0, 0xFFFD},
      {"\xE2\x82"
       "A",
       Sequence::kBadTrail, 3, 2, 0xFFFD},
      {"\xC3"
       "A",
       Sequence::kBadTrail, 2, 1, 0xFFFD},
      {"\xED\xA0\x80", Sequence::kSurrogate, 3, 3, 0xD800},
      {"\xF0\x8D\xA0\x80", Sequence::kSurrogate, 4, 4, 0xD800},  // overlong too
      {"\xF4\x90\x80\x80", Sequence::kBeyond, 4, 4, 0x110000},
      {"\xC0\x80", Sequence::kOverlong, 2, 2, 0},
      {"\xE0\x81\x81", Sequence::kOverlong, 3, 3, 0x41},
  };
  for (const Case& c : cases) {
    const Sequence q = kelvra::platform::ReadSequence(c.bytes);
    EXPECT_EQ(q.fault, c.fault) << c.bytes;
    EXPECT_EQ(q.length, c.length) << c.bytes;
    EXPECT_EQ(q.valid, c.valid) << c.bytes;
    // These three faults yield no complete character, so the value column of their rows is not
    // compared.
    if (c.fault != Sequence::kBadLead && c.fault != Sequence::kTruncated &&
        c.fault != Sequence::kBadTrail) {
      EXPECT_EQ(q.value, c.value) << c.bytes;
    }
  }
}

// The one rule: well-formed text converts whole, with hand-worked UTF-16 units; everything else
// is refused, with where and what the first fault is.
TEST(UtfTest, WellFormedTextConvertsWhole) {
  struct Case {
    std::string bytes;
    // The rows sit on both sides of each change of encoded length and of the surrogate gap. The
    // largest, U+10FFFF, less 0x10000 is 0xFFFFF, whose two ten-bit halves give DBFF and DFFF.
    std::u16string wide;
  } cases[] = {
      {"", u""},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\x7F\xC2\x80\xDF\xBF", {0x7F, 0x80, 0x7FF}},
      {"\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF", {0x800, 0xD7FF, 0xE000, 0xFFFF}},
      {"\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0xD800, 0xDC00, 0xDBFF, 0xDFFF}},
      {"Plate(40mm\xC3\x97"
       "150mm)",
       u"Plate(40mm\u00D7150mm)"},
  };
  for (const Case& c : cases) {
    // The old text shows up in the comparison if a conversion appends, or leaves the output alone
    // for an empty input.
    std::u16string out = u"old";
    EXPECT_TRUE(kelvra::platform::ToUtf16(c.bytes, &out)) << c.bytes;
    EXPECT_EQ(out, c.wide) << c.bytes;
    EXPECT_TRUE(kelvra::platform::IsWellFormedUtf8(c.bytes));
    EXPECT_EQ(kelvra::platform::DescribeMalformed(c.bytes), "");
  }
}

TEST(UtfTest, MalformedTextIsRefusedNamingTheFault) {
  struct Case {
    std::string bytes;
    // Positions count from 1 and point at the start of the first faulty sequence, not at the byte
    // that broke it.
    const char* description;
    const char* printable;
  } cases[] = {
      {"..\xC0\xAF..\xC0\xAF"
       "ESCAPED",
       "an overlong form at byte 3", "..\\xc0\\xaf..\\xc0\\xafESCAPED"},
      {"\xE0\x80\xAF", "an overlong form at byte 1", "\\xe0\\x80\\xaf"},
      {"\xF0\x80\x80\xAF", "an overlong form at byte 1", "\\xf0\\x80\\x80\\xaf"},
      {"a\xED\xA0\x80", "an encoded surrogate at byte 2", "a\\xed\\xa0\\x80"},
      {"\xED\xBF\xBF", "an encoded surrogate at byte 1", "\\xed\\xbf\\xbf"},
      {"\xF4\x90\x80\x80", "a value above U+10FFFF at byte 1", "\\xf4\\x90\\x80\\x80"},
      {"ab\xE2\x82", "a character cut off by the end of the text at byte 3", "ab\\xe2\\x82"},
      {"\xE2\x82"
       "A",
       "a character cut off by a byte that does not continue it at byte 1", "\\xe2\\x82A"},
      {"\xC3\xA9\x80", "a byte that cannot start a character at byte 3", "\u00E9\\x80"},
      {"\xFF", "a byte that cannot start a character at byte 1", "\\xff"},
  };
  for (const Case& c : cases) {
    std::u16string out = u"old";
    EXPECT_FALSE(kelvra::platform::ToUtf16(c.bytes, &out)) << c.printable;
    // Refusal empties the output, so not even the good 'a' before a bad sequence remains.
    EXPECT_EQ(out, u"") << c.printable;
    EXPECT_FALSE(kelvra::platform::IsWellFormedUtf8(c.bytes)) << c.printable;
    EXPECT_EQ(kelvra::platform::DescribeMalformed(c.bytes), c.description) << c.printable;
    EXPECT_EQ(kelvra::platform::Printable(c.bytes), c.printable);
  }
}

TEST(UtfTest, ToUtf8PairsSurrogatesAndStopsWhereTold) {
  // D83D DE00 joins into U+1F600, while D800 before 'B' and the final DC00 have no partner and
  // each become U+FFFD. The closing zero is what ends the uncounted call.
  const char16_t pair[] = {u'A', 0xD83D, 0xDE00, 0xD800, u'B', 0xDC00, 0};
  EXPECT_EQ(kelvra::platform::ToUtf8(pair),
            "A\xF0\x9F\x98\x80\xEF\xBF\xBD"
            "B\xEF\xBF\xBD");
  // A pair cut by the count is a lone surrogate.
  EXPECT_EQ(kelvra::platform::ToUtf8(pair, 2), "A\xEF\xBF\xBD");
  // With a count, ToUtf8 carries on through the zero, whereas Length stops at it.
  const char16_t field[4] = {u'a', 0, u'b', u'c'};
  EXPECT_EQ(kelvra::platform::ToUtf8(field, 4), std::string("a\0bc", 4));
  EXPECT_EQ(kelvra::platform::Length(field, 4), 1u);
  // With no zero present, the count alone bounds Length.
  const char16_t full[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(kelvra::platform::Length(full, 3), 3u);
  EXPECT_EQ(kelvra::platform::ToUtf8(std::u16string_view(u"\u00E9")), "\xC3\xA9");
}

}  // namespace
