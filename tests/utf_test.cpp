// The shared UTF-8 and UTF-16 conversions: how each kind of faulty sequence is told apart, what
// the plain conversion makes of it, and where a counted or zero-ended UTF-16 text ends.
#include "platform/utf.h"

#include <gtest/gtest.h>

namespace {

using kelvra::platform::Sequence;

TEST(UtfTest, ReadSequenceNamesEachFault) {
  struct Case {
    std::string bytes;
    Sequence::Fault fault;
    size_t length, valid;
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
    if (c.fault != Sequence::kBadLead && c.fault != Sequence::kTruncated &&
        c.fault != Sequence::kBadTrail) {
      EXPECT_EQ(q.value, c.value) << c.bytes;
    }
  }
}

TEST(UtfTest, PlainConversionReplacesFaultsAndTakesOverlongForms) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  } cases[] = {
      {"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"A\u00E9\u20AC\U0001F600"},
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"\x80"
       "A",
       u"\uFFFDA"},
      {"\xE2\x82", u"\uFFFD\uFFFD"},
      {"\xE2\x82"
       "A",
       u"\uFFFD\uFFFDA"},
      {"\xED\xA0\x80"
       "A",
       u"\uFFFDA"},
      {"\xF4\x90\x80\x80", u"\uFFFD"},
      {"\xC0\x80"
       "A",
       std::u16string(u"\0A", 2)},
  };
  for (const Case& c : cases) EXPECT_EQ(kelvra::platform::ToUtf16(c.bytes), c.wide) << c.bytes;
}

TEST(UtfTest, RepairDecidesAndRefusalStops) {
  std::u16string out = u"old";
  EXPECT_FALSE(kelvra::platform::ToUtf16(
      "ab\xFF"
      "c",
      &out, [](const Sequence&) { return std::optional<kelvra::platform::Replacement>(); }));
  EXPECT_EQ(out, u"ab");
  // A replacement longer than what is left takes the rest of the text.
  EXPECT_TRUE(kelvra::platform::ToUtf16("a\xE2\x82", &out, [](const Sequence& q) {
    return std::optional<kelvra::platform::Replacement>({u'?', q.length});
  }));
  EXPECT_EQ(out, u"a?");
}

TEST(UtfTest, ToUtf8PairsSurrogatesAndStopsWhereTold) {
  const char16_t pair[] = {u'A', 0xD83D, 0xDE00, 0xD800, u'B', 0xDC00, 0};
  EXPECT_EQ(kelvra::platform::ToUtf8(pair),
            "A\xF0\x9F\x98\x80\xEF\xBF\xBD"
            "B\xEF\xBF\xBD");
  // A pair cut by the count is a lone surrogate.
  EXPECT_EQ(kelvra::platform::ToUtf8(pair, 2), "A\xEF\xBF\xBD");
  const char16_t field[4] = {u'a', 0, u'b', u'c'};
  EXPECT_EQ(kelvra::platform::ToUtf8(field, 4), std::string("a\0bc", 4));
  EXPECT_EQ(kelvra::platform::Length(field, 4), 1u);
  const char16_t full[3] = {u'x', u'y', u'z'};
  EXPECT_EQ(kelvra::platform::Length(full, 3), 3u);
  EXPECT_EQ(kelvra::platform::ToUtf8(std::u16string_view(u"\u00E9")), "\xC3\xA9");
}

}  // namespace
