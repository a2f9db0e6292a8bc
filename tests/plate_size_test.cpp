// Plate sizes as users type them: "40x150" parsed, the plate of that size found, and an unknown
// size refused with the nearest plates and the `kelvra forms add` command that would add it.
#include "job/plate_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using kelvra::job::Plate;

// A few plates of the built-in table and one custom plate.
const std::vector<Plate> kPlates = {
    {"Plate(20mmX 80mm)", 0, {20000, 80000}, true},
    {"Plate(40mmX100mm)", 1, {40000, 100000}, true},
    {"Plate(40mmX150mm)", 2, {40000, 150000}, true},
    {"Plate(50mmX150mm)", 3, {50000, 150000}, true},
    {"Tag(45mmX 60mm)", 4, {45000, 60000}, false},
};

TEST(PlateSizeTest, SizesAreWidthByLengthInMillimetres) {
  const struct {
    const char* text;
    std::optional<SIZEL> size;
  } cases[] = {
      {"40x150", SIZEL{40000, 150000}},
      {"40X150", SIZEL{40000, 150000}},
      {" 40 x 150 ", SIZEL{40000, 150000}},
      {"40.5x150", SIZEL{40500, 150000}},
      {"40x150x2", std::nullopt},
      {"Plate(40mmX150mm)", std::nullopt},  // a form name, not a size
      {"40x", std::nullopt},
      {"x150", std::nullopt},
      {"0x150", std::nullopt},
      {"-40x150", std::nullopt},
      {"40.x150", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<SIZEL> got = kelvra::job::ParsePlateSize(c.text);
    ASSERT_EQ(got.has_value(), c.size.has_value()) << c.text;
    if (got) {
      EXPECT_EQ(got->cx, c.size->cx) << c.text;
      EXPECT_EQ(got->cy, c.size->cy) << c.text;
    }
  }
}

TEST(PlateSizeTest, ASizeOrANameGivesTheFormName) {
  using kelvra::job::PlateFormName;
  EXPECT_EQ(PlateFormName(kPlates, "40x150", "Plate Printer", ""), "Plate(40mmX150mm)");
  EXPECT_EQ(PlateFormName(kPlates, "45 x 60", "Plate Printer", ""), "Tag(45mmX 60mm)");
  EXPECT_EQ(PlateFormName(kPlates, "plate(40mmx150mm)", "Plate Printer", ""), "plate(40mmx150mm)");
  // A name the printer lacks is left for the job to refuse, listing the plates.
  EXPECT_EQ(PlateFormName(kPlates, "A4", "Plate Printer", ""), "A4");
}

TEST(PlateSizeTest, AnUnknownSizeNamesTheNearestPlatesAndTheCommand) {
  const struct {
    std::string text, printerOption, message;
  } cases[] = {
      // |41 - 40| + 0 = 1 mm from 40 x 150; 9 mm from 50 x 150; 51 mm from 40 x 100.
      {"41x150", "",
       "printer \"Plate Printer\" has no plate of 41 x 150 mm; the nearest: Plate(40mmX150mm) (40 "
       "x 150 mm), Plate(50mmX150mm) (50 x 150 mm), Plate(40mmX100mm) (40 x 100 mm); add it "
       "with: kelvra forms add Plate --width 41 --length 150"},
      {"41x150", "Shop's printer",
       "; add it with: kelvra forms add Plate --width 41 --length 150 --printer 'Shop'\\''s "
       "printer'"},
      {"90x150", "", "; a custom plate can be 10 to 80 mm wide and 45 to 500 mm long"},
      {"40x44", "", "; a custom plate can be 10 to 80 mm wide and 45 to 500 mm long"},
      {"40.5x150", "", "; a custom plate is a whole number of millimetres each way"},
  };
  for (const auto& c : cases) {
    try {
      kelvra::job::PlateFormName(kPlates, c.text, "Plate Printer", c.printerOption);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const kelvra::job::UsageError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      EXPECT_EQ(what.find('\n'), std::string::npos);
    }
  }
  // The limits themselves may be added.
  EXPECT_EQ(kelvra::job::FormsAddHint(SIZEL{10000, 45000}, ""),
            "add it with: kelvra forms add Plate --width 10 --length 45");
  EXPECT_EQ(kelvra::job::FormsAddHint(SIZEL{80000, 500000}, "P"),
            "add it with: kelvra forms add Plate --width 80 --length 500 --printer P");
}

}  // namespace
