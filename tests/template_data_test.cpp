// Templates and their data in process: CSV and JSON rows, plates planned from rows, quantities
// and serial numbers, and templates parsed into fields, codes and filled drawings. The codes
// themselves are read back by real readers in template_print_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/codes.h"
#include "job/data_rows.h"
#include "job/error.h"
#include "job/template.h"

namespace {

using kelvra::job::DataTable;

// Template::Parse is given raw bytes, so the literals below pass through here. A char array such
// as kTag becomes a std::string first, which ends at its first zero byte.
std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// Each row of the table, field by field ("-" for a value the row lacks), joined with "|".
std::string Rows(const DataTable& t) {
  // The separators depend on what has been written so far, so a first row that renders as nothing
  // gets no line of its own. A value that is itself "-" looks the same as a lacking one, so the
  // cases avoid such values.
  std::string out;
  for (const auto& row : t.rows) {
    if (!out.empty()) out += "\n";
    for (size_t i = 0; i < row.values.size(); ++i) {
      if (i > 0) out += "|";
      // An empty value adds nothing between its bars while a lacking one adds "-": the row "2,,3"
      // gives "2||3", but "1" under three headers gives "1|-|-".
      out += row.values[i] ? *row.values[i] : "-";
    }
  }
  return out;
}

std::string Fields(const DataTable& t) {
  std::string out;
  // The parentheses matter: + binds tighter than ?:, so without them the first field would be
  // dropped instead of being written without a comma.
  for (const auto& f : t.fields) out += (out.empty() ? "" : ",") + f;
  return out;
}

// CSV and JSON go through the same ParseData call, with nothing but the text to tell it the
// format. JSON fields are expected in the order they first appear across the rows, so "c", found
// in the second object alone, comes last and is lacking in the first row.
TEST(DataRowsTest, CsvAndJsonReadIntoFieldsAndRows) {
  // The UTF-8 literals are split before the "e" because a hex escape takes in every hex digit that
  // follows; "\x9Fe" would be read as one escape.
  struct Case {
    const char* why;
    std::string text;
    std::string fields;
    std::string rows;
  } cases[] = {
      {"plain CSV with LF", "a,b\n1,2\n3,4\n", "a,b", "1|2\n3|4"},
      {"CRLF, no final line break", "a,b\r\n1,2\r\n3,4", "a,b", "1|2\n3|4"},
      {"quoted commas, doubled quotes, a line break inside quotes",
       "name,note\n\"Smith, J\",\"say \"\"hi\"\"\"\n\"two\nlines\",x\n", "name,note",
       "Smith, J|say \"hi\"\ntwo\nlines|x"},
      {"UTF-8 with a byte-order mark",
       "\xEF\xBB\xBFnom,ville\nGr\xC3\xBC\xC3\x9F"
       "e,\xE6\x9D\xB1\n",
       "nom,ville",
       "Gr\xC3\xBC\xC3\x9F"
       "e|\xE6\x9D\xB1"},
      {"a short row lacks its last fields; empty lines are skipped", "a,b,c\n1\n\n2,,3\n", "a,b,c",
       "1|-|-\n2||3"},
      {"an empty quoted field is a value", "a,b\n\"\",x\n", "a,b", "|x"},
      {"JSON array: strings, numbers, booleans; null is lacking",
       R"x([{"a":"x","b":2},{"a":null,"b":true,"c":1.5}])x", "a,b,c", "x|2|-\n-|true|1.5"},
      {"JSON lines with a blank line", "{\"a\":\"1\"}\n\n{\"b\":\"2\"}\n", "a,b", "1|-\n-|2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const DataTable t = kelvra::job::ParseData(c.text, "d");
    EXPECT_EQ(Fields(t), c.fields);
    EXPECT_EQ(Rows(t), c.rows);
  }
}

TEST(DataRowsTest, BadDataIsRefusedNamingWhereItIsWrong) {
  struct Case {
    const char* why;
    std::string text;
    std::string message;
  } cases[] = {
      {"unclosed quote", "a\n\"open\n\n", "d line 2: a quoted field is not closed"},
      {"quote in a bare field", "a\nab\"c\n", "d line 2: a quote inside a field"},
      {"text after a closing quote", "a,b\n\"x\"y,1\n", "d line 2: text after a quoted field"},
      {"too many fields", "a,b\n1,2\n1,2,3\n",
       "d row 2 (line 3): 3 fields, but the header names 2"},
      {"a duplicate header", "a,a\n1,2\n", "d line 1: the header names \"a\" twice"},
      {"not UTF-8", "a\n\xFF\n", "d line 2: not UTF-8"},
      {"no header", "", "d: no header row"},
      {"JSON lines, bad line", "{\"a\":1}\n{\"a\":\n", "d line 2: not JSON"},
      {"JSON nested value", R"x([{"a":[1]}])x", "d row 1: the field \"a\" is an array"},
      {"JSON row not an object", "[1]", "d row 1: not an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      kelvra::job::ParseData(c.text, "d");
      // Reached when ParseData returns instead of throwing. It records the failure without leaving
      // the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const kelvra::job::Error& e) {
      // A substring match, so a message may carry more detail around the expected words. An
      // exception of a type unrelated to Error is not caught here and ends the test.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// The quantities 2, 0, 1 and 3 are chosen so that each row leaves a different mark on the plan.
// Rows come out in the order they are selected ("2-3,1" gives 2 3 1). With rows 1 and 4 and their
// quantities, 2 + 3 = 5 plates take the serial numbers 1000 to 1004.
TEST(DataRowsTest, PlatesFollowRowsQuantitiesAndSerialNumbers) {
  const DataTable t = kelvra::job::ParseCsv("name,qty\nA,2\nB,0\nC,1\nD,3\n", "d");
  struct Case {
    const char* why;
    kelvra::job::PlanOptions options;
    std::string plates;  // row number or "-", then "#serial" when there is one
  } cases[] = {
      {"one per row", {"", "", std::nullopt}, "1 2 3 4"},
      {"--rows", {"2-3,1", "", std::nullopt}, "2 3 1"},
      {"a quantity per row, 0 none", {"", "qty", std::nullopt}, "1 1 3 4 4 4"},
      {"serial numbers count the plates, copies too",
       {"1,4", "qty", kelvra::job::SerialRange{1000, std::nullopt}},
       "1#1000 1#1001 4#1002 4#1003 4#1004"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string got;
    for (const auto& p : kelvra::job::PlanPlates(&t, c.options)) {
      if (!got.empty()) got += " ";
      // p.row is an index from 0 into the rows, while number is the row number from 1 that the
      // selection and the messages use: index 1 prints as "2".
      got += std::to_string(t.rows[static_cast<size_t>(p.row)].number);
      if (p.serial) got += "#" + std::to_string(*p.serial);
    }
    EXPECT_EQ(got, c.plates);
  }
  // Serial numbers alone, and their values.
  kelvra::job::PlanOptions serial;
  // Both ends belong to the range: 98, 99, 100 and 101 make four plates. With no table, the range
  // alone decides how many plates there are.
  serial.serial = kelvra::job::ParseSerial("98-101");
  const auto plates = kelvra::job::PlanPlates(nullptr, serial);
  // Must stop the test on a mismatch, since plates[3] is read next.
  ASSERT_EQ(plates.size(), 4u);
  EXPECT_EQ(kelvra::job::PlateValues(nullptr, plates[3]).at("serial"), "101");
}

// Row 2's quantity "x" is an error just where the plan reads it. The cases about row selection
// name no quantity field, and the one about serial numbers selects row 1 alone, whose quantity of
// 2 needs two numbers while the range 1 to 1 holds one.
TEST(DataRowsTest, BadSelectionsQuantitiesAndRangesAreRefused) {
  const DataTable t = kelvra::job::ParseCsv("name,qty\nA,2\nB,x\n", "d");
  struct Case {
    const char* why;
    kelvra::job::PlanOptions options;
    std::string message;
  } cases[] = {
      {"rows beyond the data", {"1-5", "", std::nullopt}, "--rows \"1-5\": \"1-5\" lies beyond"},
      {"unreadable rows", {"x", "", std::nullopt}, "--rows \"x\": cannot read"},
      {"quantity not a number",
       {"", "qty", std::nullopt},
       "d row 2 (line 3): the quantity \"qty\" is \"x\""},
      {"no such quantity field", {"", "count", std::nullopt}, "--copies-field \"count\""},
      {"too few serial numbers", {"1", "qty", kelvra::job::SerialRange{1, 1}}, "too few numbers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      kelvra::job::PlanPlates(&t, c.options);
      ADD_FAILURE() << "accepted";
    } catch (const kelvra::job::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(kelvra::job::ParseSerial("9-1"), kelvra::job::UsageError);
  // An open-ended range needs rows to bound it; with neither a table nor a last number there is no
  // count of plates to plan.
  EXPECT_THROW(
      kelvra::job::PlanPlates(nullptr, {"", "", kelvra::job::SerialRange{1, std::nullopt}}),
      kelvra::job::UsageError);
}

// The raw string needs its "x" delimiter because the transform attribute contains a parenthesis
// followed by a quote, which would end a plain raw string. The drawing puts a field in each place
// the tests look at: a comment, a code's value, an attribute and text, with and without a format
// or inner spaces. The viewBox has 160 units over 80 mm, so two units make a millimetre.
constexpr char kTag[] = R"x(<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" width="80mm" height="20mm" viewBox="0 0 160 40">
  <!-- {{comment}} -->
  <g transform="translate(100 4) scale(2)">
    <rect id="tag" x="1" y="1" width="15" height="15" data-kelvra-code="qr"
          data-kelvra-value="https://x.example/{{serial:06}}?n={{ name }}" data-kelvra-ink="blue"/>
  </g>
  <text x="4" y="20" class="{{cls}}">{{name}} #{{serial:06}} {{w:4}}</text>
</svg>)x";

// The field names are expected sorted and once each, not in document order: "serial" is met before
// "cls", and "name" and "serial" are both used twice.
TEST(TemplateTest, FieldsCodesAndTheirRectanglesAreRead) {
  const auto t = kelvra::job::Template::Parse(Bytes(kTag), "tag.svg");
  EXPECT_DOUBLE_EQ(t.widthMm(), 80);
  EXPECT_DOUBLE_EQ(t.heightMm(), 20);
  // The comment's field is not a field: comments leave the drawing.
  EXPECT_EQ(t.fields(), (std::vector<std::string>{"cls", "name", "serial", "w"}));
  ASSERT_EQ(t.codes().size(), 1u);
  const auto& c = t.codes()[0];
  EXPECT_EQ(c.kind, kelvra::job::CodeKind::kQr);
  EXPECT_EQ(c.ink, "blue");
  EXPECT_EQ(c.what, "the qr code \"tag\"");
  // viewBox halves user units; translate(100 4) scale(2): x = (100 + 2) / 2 = 51 mm, y = 3 mm,
  // 15 user units scaled twice then halved: 15 mm.
  EXPECT_NEAR(c.xMm, 51, 1e-9);
  EXPECT_NEAR(c.yMm, 3, 1e-9);
  EXPECT_NEAR(c.widthMm, 15, 1e-9);
  EXPECT_NEAR(c.heightMm, 15, 1e-9);
  // The code's value is filled as plain text: "&" stays as it is, unlike in the drawing, where the
  // next test expects it escaped. The format 06 turns 42 into 000042.
  EXPECT_EQ(c.value.Fill({{"serial", "42"}, {"name", "a&b"}}, false),
            "https://x.example/000042?n=a&b");
}

// The values contain markup on purpose. They must land in the drawing as text, so that a value can
// neither close the attribute it stands in nor add an element.
TEST(TemplateTest, ValuesAreEscapedAndPaddedWhereTheyLand) {
  const auto t = kelvra::job::Template::Parse(Bytes(kTag), "tag.svg");
  const kelvra::job::FieldValues values{
      {"cls", "\"><script/>"}, {"name", "<b>&amp;"}, {"serial", "-7"}, {"w", "ab"}};
  // Zeros pad after the sign, to the width with it, as printf does.
  EXPECT_TRUE(t.Missing(values).empty());
  const std::string svg = t.Fill(values);
  EXPECT_NE(svg.find("class=\"&quot;&gt;&lt;script/&gt;\""), std::string::npos) << svg;
  // The value's own "&amp;" is taken as literal text, so its ampersand is escaped again. Of the
  // three spaces before "ab", one is the template's and two pad the value to the width of 4.
  EXPECT_NE(svg.find("&lt;b&gt;&amp;amp; #-00007   ab</text>"), std::string::npos) << svg;
  EXPECT_EQ(svg.find("data-kelvra"), std::string::npos) << "the code's rect left the drawing";
  EXPECT_EQ(svg.find("<!--"), std::string::npos);
  // Missing gives the template's fields that have no value, in the same sorted order as fields().
  // An empty result, as above, means that the values cover the template.
  EXPECT_EQ(t.Missing({{"name", "x"}}), (std::vector<std::string>{"cls", "serial", "w"}));
}

TEST(TemplateTest, TemplatesThatReachOutsideOrCannotBeReadAreRefused) {
  // An opened root element that each case continues and, except for the malformed one, closes. It
  // declares the xlink prefix so that the xlink:href case is well-formed, and has no XML
  // declaration so that a DOCTYPE can be put before it. The case without a size needs a root of
  // its own.
  const std::string head =
      R"x(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="80mm" height="20mm">)x";
  struct Case {
    const char* why;
    std::string svg;
    std::string message;
  } cases[] = {
      {"an image from a file", head + R"x(<image href="/etc/passwd"/></svg>)x", "points outside"},
      {"an image from a URL", head + R"x(<image xlink:href="http://h/x.png"/></svg>)x",
       "points outside"},
      {"a link made by a field", head + R"x(<image href="{{file}}"/></svg>)x",
       "a field may not make a link"},
      {"a style url", head + R"x(<rect style="fill:url(file:///x)"/></svg>)x", "style's url("},
      {"a style import", head + R"x(<style>@import "x.css";</style></svg>)x", "@import"},
      {"an external entity",
       "<!DOCTYPE svg [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>" + head +
           "<text>&x;</text></svg>",
       "entities are not allowed"},
      {"not XML", head + "<text>", "not well-formed XML"},
      {"no size", R"x(<svg xmlns="http://www.w3.org/2000/svg"/>)x", "has no size"},
      {"an unknown code",
       head +
           R"x(<rect width="9" height="9" data-kelvra-code="aztec" data-kelvra-value="x"/></svg>)x",
       "unknown code \"aztec\""},
      {"a code that is not a rect",
       head + R"x(<circle r="3" data-kelvra-code="qr" data-kelvra-value="x"/></svg>)x",
       "only a <rect> can be a code"},
      {"a code without a value",
       head + R"x(<rect width="9" height="9" data-kelvra-code="qr"/></svg>)x",
       "has no data-kelvra-value"},
      {"an unclosed field", head + "<text>{{name</text></svg>", "is not closed"},
      {"a bad format", head + "<text>{{n:x}}</text></svg>", "has the format \"x\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    try {
      kelvra::job::Template::Parse(Bytes(c.svg), "t.svg");
      ADD_FAILURE() << "accepted";
    } catch (const kelvra::job::Error& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
      // rfind from position 0 can match at the very start alone, so this checks that the message
      // begins with the name given to Parse.
      EXPECT_EQ(std::string(e.what()).rfind("template t.svg", 0), 0u) << e.what();
    }
  }
}

// The module size is the box's shorter side divided by the symbol's 21 modules, rounded down: 62 /
// 21 gives 2, and the box of 200 by 64 gives 64 / 21 = 3.
TEST(CodesTest, ModulesAreWholeDotsAndTheLargestThatFit) {
  kelvra::job::CodeSymbol qr;
  std::string error;
  ASSERT_TRUE(kelvra::job::EncodeCode(kelvra::job::CodeKind::kQr, "HELLO", &qr, &error)) << error;
  // The boxes and expected sizes below are worked out for 21 modules, so another symbol size would
  // make them meaningless.
  ASSERT_EQ(qr.width, 21);  // version 1
  struct Case {
    RECTL box;
    int module;
  } cases[] = {{{0, 0, 21, 21}, 1}, {{0, 0, 62, 100}, 2}, {{10, 10, 10 + 200, 10 + 64}, 3}};
  for (const Case& c : cases) {
    const auto l = kelvra::job::LayOutCode(qr, c.box, false);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->module, c.module);
    EXPECT_EQ(l->symbol.right - l->symbol.left, 21 * c.module);
    // Centred: the same room left and right, within a dot.
    const LONG left = l->symbol.left - c.box.left, right = c.box.right - l->symbol.right;
    // An odd remainder cannot be split evenly: 200 - 63 leaves 137 dots, 68 on one side and 69 on
    // the other.
    EXPECT_LE(std::abs(left - right), 1);
    // The quiet zone is four modules wide and is not counted in the fit. In the 21 by 21 box the
    // symbol fills the box, and the zone begins at -4, outside it.
    EXPECT_EQ(l->quiet.left, l->symbol.left - 4 * c.module);
  }
  // 20 dots are too few for 21 modules of one dot each. The result is then empty rather than a
  // symbol with modules of less than a dot.
  EXPECT_FALSE(kelvra::job::LayOutCode(qr, RECTL{0, 0, 20, 40}, false));
  EXPECT_FALSE(kelvra::job::EncodeCode(kelvra::job::CodeKind::kEan13, "12AB", &qr, &error));
  EXPECT_EQ(error, "EAN-13 takes 12 or 13 digits, not \"12AB\"");
}

}  // namespace
