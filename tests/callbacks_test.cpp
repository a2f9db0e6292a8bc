// The sheet callbacks as a user meets them: choices of the document sheet landing in the device
// mode with their item bits, the dithering item following the colour mode, reverting, applying,
// and the printer sheet's plate choice saved as the printer's.
#include <gtest/gtest.h>

#include <string>

#include "sheet_fixture.h"

namespace kelvra::test {
namespace {

class CallbacksTest : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    InstallBuiltins();
  }
  // Runs the document sheet with `actions` and accepts it; the device mode it handed out.
  Bytes Accepted(std::vector<Action> actions, kelvra::ui::SheetReport* report = nullptr,
                 DEVMODEW* in = nullptr, HANDLE printer = nullptr) {
    Bytes out(396, 0xEE);
    DOCUMENTPROPERTYHEADER h = DocHeader(in, Dm(out), DM_COPY, printer);
    actions.push_back(Action::Accept());
    kelvra::ui::SheetReport r = RunDocument(h, std::move(actions));
    EXPECT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, CPSUI_OK);
    if (report != nullptr) *report = r;
    return out;
  }
};

// One choice per row: where it lands in the device mode, its item bit, and the printer-data
// value the apply writes for it.
struct ChoiceCase {
  const char* caption;
  const char* choice;  // empty: a number item set to `number`
  LONG number;
  size_t offset;  // in the device mode, a 32-bit field of the private part
  uint32_t value;
  uint32_t bit;
  const char16_t* stored;  // printer-data value, or null
};

TEST_F(CallbacksTest, EachChoiceLandsInTheDevmodeWithItsItemBitAndIsSaved) {
  const ChoiceCase cases[] = {
      {"Plate type", "Roll sheets(Dull)", 0, dm::kPlateKind, 3, ITEM_PLATEKIND, u"PlateKind"},
      {"Feeding", "Auto", 0, dm::kFeed, 1, ITEM_FEED, u"BinName"},
      {"Mirror Image Printing", "Yes", 0, dm::kMirror, 1, ITEM_MIRROR, u"Mirror"},
      {"Dithering", "ErrorDiff", 0, dm::kDither, 4, ITEM_DITHER, u"Dither"},
      {"Color", "Color", 0, dm::kMonoColor, 1, ITEM_MONOCOLOR, u"MonoColor"},
      {"Density", "", 5, dm::kDarkness, 5, ITEM_DARKNESS, u"Darkness"},
      {"Copies", "", 12, dm::kPrivCopies, 12, ITEM_COPIES, u"Copies"},
      {"Paper Size", "Plate(40mmX150mm)", 0, dm::kPlateIndex, 6, ITEM_PLATE, nullptr},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.caption);
    Action a = c.choice[0] != 0 ? Action::Select(c.caption, c.choice)
                                : Action::SetNumber(c.caption, c.number);
    Bytes out = Accepted({a});
    EXPECT_EQ(U32(out, c.offset), c.value);
    EXPECT_EQ(U32(out, dm::kChanged), c.bit);
    EXPECT_EQ(U32(out, dm::kApplied), c.bit);
    EXPECT_EQ(U16(out, dm::kSheetMark), 666);
    if (c.stored != nullptr) {
      EXPECT_EQ(Dword(c.stored), c.value);
    }
    if (c.bit == ITEM_COPIES) {
      EXPECT_EQ(U16(out, dm::kCopies), 12);
    }
    if (c.bit == ITEM_PLATE) {
      EXPECT_EQ(Wide(out, dm::kPlateName, 32), u"Plate(40mmX150mm)");
      // The plate reaches the printer through the private part; dmFormName stays.
      EXPECT_EQ(Wide(out, dm::kFormName, 32), u"");
    }
  }
}

TEST_F(CallbacksTest, ColourDisablesDitheringMonochromeEnablesItAndTheChoiceStays) {
  kelvra::ui::SheetReport r;
  Bytes out =
      Accepted({Action::Select("Dithering", "Coarse"), Action::Select("Color", "Color")}, &r);
  const kelvra::ui::ItemView* dither = ItemOf(r, "Dithering");
  ASSERT_NE(dither, nullptr);
  EXPECT_TRUE(dither->disabled);
  EXPECT_EQ(dither->selText, "Coarse");
  EXPECT_EQ(U32(out, dm::kDither), 2u);
  EXPECT_EQ(U32(out, dm::kMonoColor), 1u);
  // The colour change asked the common UI to read every item again.
  ASSERT_GE(r.callbacks.size(), 2u);
  EXPECT_EQ(r.callbacks[1].item, "Color");
  EXPECT_EQ(r.callbacks[1].action, CPSUICB_ACTION_REINIT_ITEMS);

  out = Accepted({Action::Select("Dithering", "Coarse"), Action::Select("Color", "Color"),
                  Action::Select("Color", "Monochrome"), Action::Select("Dithering", "Fine")},
                 &r);
  dither = ItemOf(r, "Dithering");
  ASSERT_NE(dither, nullptr);
  EXPECT_FALSE(dither->disabled);
  EXPECT_EQ(U32(out, dm::kDither), 1u);
  EXPECT_EQ(U32(out, dm::kMonoColor), 0u);

  // A colour document opens with dithering disabled, and the user cannot change it.
  Bytes in = HandMadeDevmode();
  Put32(in, dm::kMonoColor, 1);
  DOCUMENTPROPERTYHEADER h = DocHeader(Dm(in), nullptr, 0);
  kelvra::ui::SheetReport refused = RunDocument(h, {Action::Select("Dithering", "Fine")});
  EXPECT_NE(refused.error.find("disabled"), std::string::npos) << refused.error;
}

TEST_F(CallbacksTest, RevertingKeepsTheChoicesMadeBefore) {
  kelvra::ui::SheetReport r;
  Bytes out = Accepted({Action::Select("Plate type", "Roll sheets(Dull)"),
                        Action::Select("Feeding", "Auto"), Action::Revert()},
                       &r);
  // The sheet shows what it opened with; the driver keeps what was chosen.
  EXPECT_EQ(ItemOf(r, "Plate type")->selText, "Rigid plastic(Polyacrylate)");
  EXPECT_EQ(U32(out, dm::kPlateKind), 3u);
  EXPECT_EQ(U32(out, dm::kFeed), 1u);
  EXPECT_EQ(U32(out, dm::kApplied), ITEM_PLATEKIND | ITEM_FEED);
  EXPECT_EQ(Dword(u"PlateKind"), 3u);
  EXPECT_EQ(Dword(u"BinName"), 1u);
}

TEST_F(CallbacksTest, OrientationAddsNoItemBit) {
  Bytes out = Accepted({Action::Select("Orientation", "Landscape")});
  EXPECT_EQ(U16(out, dm::kOrientation), 2);
  EXPECT_EQ(U32(out, dm::kChanged), 0u);
  EXPECT_EQ(U32(out, dm::kApplied), 0u);
  out = Accepted(
      {Action::Select("Orientation", "Landscape"), Action::Select("Orientation", "Portrait")});
  EXPECT_EQ(U16(out, dm::kOrientation), 1);
}

TEST_F(CallbacksTest, ApplyingWithoutAChangeMarksTheIncomingItemsAndRewritesTheSettings) {
  SetDword(u"PlateKind", 2);
  SetDword(u"BinName", 1);
  SetDword(u"Mirror", 1);
  SetDword(u"PlateName", 5);
  SetDword(u"Darkness", 4);
  Bytes in = HandMadeDevmode();
  Put32(in, dm::kChanged, ITEM_MIRROR | ITEM_DARKNESS);
  Bytes out = Accepted({}, nullptr, Dm(in));
  EXPECT_EQ(U32(out, dm::kApplied), ITEM_MIRROR | ITEM_DARKNESS);
  EXPECT_EQ(U32(out, dm::kChanged), ITEM_MIRROR | ITEM_DARKNESS);
  EXPECT_EQ(U16(out, dm::kSheetMark), 666);
  // The loaded settings are written back as they were, and the properties record with them.
  EXPECT_EQ(Dword(u"PlateKind"), 2u);
  EXPECT_EQ(Dword(u"BinName"), 1u);
  EXPECT_EQ(Dword(u"Mirror"), 1u);
  EXPECT_EQ(Dword(u"PlateName"), 5u);
  EXPECT_EQ(Dword(u"Darkness"), 4u);
  EXPECT_EQ(Dword(u"MonoColor"), 0u);
  EXPECT_EQ(Dword(u"Dither"), 0u);
  EXPECT_EQ(Dword(u"Copies"), 1u);
  EXPECT_EQ(Data(u"PrinterData"), PropertiesRecord(0, 4, 0, 1));
  // The document sheet never selects a printer plate.
  EXPECT_FALSE(Data(u"PlateNameSz").has_value());
}

TEST_F(CallbacksTest, UseOnlyHandleAppliesButTheRefusedWritesLeaveTheStoredValues) {
  SetDword(u"PlateKind", 1);
  HANDLE use = OpenForUse();
  Bytes out =
      Accepted({Action::Select("Plate type", "Sheets of labels"), Action::SetNumber("Density", 5)},
               nullptr, nullptr, use);
  ClosePrinter(use);
  // The document got its settings ...
  EXPECT_EQ(U32(out, dm::kPlateKind), 5u);
  EXPECT_EQ(U32(out, dm::kDarkness), 5u);
  EXPECT_EQ(U32(out, dm::kApplied), ITEM_PLATEKIND | ITEM_DARKNESS);
  EXPECT_EQ(U16(out, dm::kSheetMark), 666);
  // ... the printer kept its own.
  EXPECT_EQ(Dword(u"PlateKind"), 1u);
  EXPECT_FALSE(Dword(u"Darkness").has_value());
  EXPECT_FALSE(Data(u"PrinterData").has_value());
}

TEST_F(CallbacksTest, PrinterSheetSavesTheChosenPlateAndItsName) {
  DEVICEPROPERTYHEADER dev = DeviceHeader();
  // Applied without a choice: the index as loaded, and no name.
  SetDword(u"PlateName", 3);
  kelvra::ui::SheetReport r = RunPrinter(dev, {Action::Apply(), Action::Cancel()});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(ItemOf(r, "Paper Size")->selText, "Plate(30mmX150mm)");
  EXPECT_EQ(Dword(u"PlateName"), 3u);
  EXPECT_FALSE(Data(u"PlateNameSz").has_value());
  EXPECT_EQ(Dword(u"PlateKind"), 0u);  // the item settings as loaded: the defaults

  r = RunPrinter(dev, {Action::Select("Paper Size", "Plate(50mmX200mm)"), Action::Accept()});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.status, CPSUI_OK);
  EXPECT_EQ(Dword(u"PlateName"), 11u);
  Bytes name(64, 0);
  PutWide(name, 0, u"Plate(50mmX200mm)");
  EXPECT_EQ(Data(u"PlateNameSz"), name);
  // The apply answered CPSUI_OK in the callback's Result.
  ASSERT_FALSE(r.callbacks.empty());
  EXPECT_EQ(r.callbacks.back().reason, CPSUICB_REASON_APPLYNOW);
  EXPECT_EQ(r.callbacks.back().action, CPSUICB_ACTION_ITEMS_APPLIED);
  EXPECT_EQ(r.callbacks.back().result, static_cast<ULONG_PTR>(CPSUI_OK));
}

}  // namespace
}  // namespace kelvra::test
