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
      // The forms print systems name sizes in.
      {"40x150mm", SIZEL{40000, 150000}},
      {"40 X 150", SIZEL{40000, 150000}},
      {"40x150mm.Fullbleed", SIZEL{40000, 150000}},
      {"40.5x150mm.Fullbleed", SIZEL{40500, 150000}},
      {"Custom.41x150mm", SIZEL{41000, 150000}},
      {"om_plate-40mmx150mm_40x150mm", SIZEL{40000, 150000}},
      {"custom_41x150mm", SIZEL{41000, 150000}},
      {"na_letter_8.5x11in", std::nullopt},  // inches are no plate's
      {"Custom.41x150in", std::nullopt},
      {"40x150mm.Borderless", std::nullopt},
      {"plate_40x150", std::nullopt},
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
      {"40.6x150", "", "; a custom plate is a whole number of millimetres each way"},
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

// One answer for every front end: a size within 0.5 mm each way is the plate; outside it the
// command line refuses, while the filter and the application print on a custom plate of the
// size in whole millimetres for that job only, within the New Plate dialog's limits.
TEST(PlateSizeTest, TheResolverMatchesWithinHalfAMillimetreElseACustomPlateForTheJob) {
  using kelvra::job::ResolvePlate;
  using kelvra::job::UnknownSize;
  const struct {
    const char* text;
    const char* plate;   // the plate of the list; "" for a custom plate of the job
    long width, length;  // the plate's size, micrometres
    bool refused;        // by the filter and the application too (beyond the custom limits)
  } cases[] = {
      {"Plate(40mmX150mm)", "Plate(40mmX150mm)", 40000, 150000, false},
      {"40x150", "Plate(40mmX150mm)", 40000, 150000, false},
      {"40x150mm.Fullbleed", "Plate(40mmX150mm)", 40000, 150000, false},
      {"40.3x150", "Plate(40mmX150mm)", 40000, 150000, false},
      {"40.5 x 149.5", "Plate(40mmX150mm)", 40000, 150000, false},  // the edge is in
      {"39.6x150.4mm", "Plate(40mmX150mm)", 40000, 150000, false},
      {"40.6x150", "", 41000, 150000, false},  // just outside: 41 x 150 for the job
      {"41x150", "", 41000, 150000, false},
      {"custom_41x150mm", "", 41000, 150000, false},
      {"Custom.45.3x119.6mm", "", 45000, 120000, false},
      {"10x45", "", 10000, 45000, false},
      {"80x500", "", 80000, 500000, false},
      {"9.4x45", "", 0, 0, true},  // 9 mm wide
      {"81x150", "", 0, 0, true},
      {"40x44.4", "", 0, 0, true},
      {"40x501", "", 0, 0, true},
  };
  for (const auto& c : cases) {
    const std::string what = c.text;
    // The command line: a plate of the list, else a refusal naming the nearest plates.
    if (*c.plate != '\0') {
      const auto got = ResolvePlate(kPlates, what, UnknownSize::kRefuse, {"Plate Printer", ""});
      EXPECT_EQ(got.plate.name, c.plate) << what;
      EXPECT_FALSE(got.forThisJob) << what;
    } else {
      EXPECT_THROW(ResolvePlate(kPlates, what, UnknownSize::kRefuse, {"Plate Printer", ""}),
                   kelvra::job::UsageError)
          << what;
    }
    // The filter and the application.
    if (c.refused) {
      try {
        ResolvePlate(kPlates, what, UnknownSize::kForThisJob, {});
        ADD_FAILURE() << what << " was taken";
      } catch (const kelvra::job::UsageError& e) {
        EXPECT_NE(std::string(e.what()).find(" is neither a plate of the printer nor a custom "
                                             "size of 10 to 80 mm by 45 to 500 mm"),
                  std::string::npos)
            << e.what();
      }
      continue;
    }
    const auto got = ResolvePlate(kPlates, what, UnknownSize::kForThisJob, {});
    EXPECT_EQ(got.plate.name, c.plate) << what;
    EXPECT_EQ(got.forThisJob, *c.plate == '\0') << what;
    EXPECT_EQ(got.plate.size.cx, c.width) << what;
    EXPECT_EQ(got.plate.size.cy, c.length) << what;
  }
  // The nearest of two plates within reach: 45 x 60 and a 45.4 x 60 plate, asked 45.3 x 60.
  std::vector<Plate> two = kPlates;
  two.push_back({"Tag(45.4mm)", 5, {45400, 60000}, false});
  EXPECT_EQ(ResolvePlate(two, SIZEL{45300, 60000}, UnknownSize::kRefuse, {}).plate.name,
            "Tag(45.4mm)");
}

}  // namespace
