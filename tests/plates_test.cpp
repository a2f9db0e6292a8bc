// Custom and built-in plates through the printer sheet: the New Plate dialog with its checks,
// the plate name it makes, the removal question, the selection after either, and the "Forms?"
// value that brings the built-in plates back.
#include <gtest/gtest.h>

#include <string>

#include "platform/utf.h"
#include "sheet_fixture.h"

namespace kelvra::test {
namespace {

class PlatesTest : public SheetTest {
 protected:
  void SetUp() override {
    SheetTest::SetUp();
    InstallBuiltins();
  }
  // Opens the printer sheet, presses "New PLATE SIZE", types into the dialog (control id, text)
  // and presses `button`; the sheet is then accepted.
  kelvra::ui::SheetReport NewPlate(std::vector<std::pair<std::string, std::string>> typed,
                                   std::vector<Action> after = {}, HANDLE printer = nullptr) {
    std::vector<Action> actions = {Action::Press("New PLATE SIZE")};
    for (auto& [control, text] : typed) actions.push_back(Action::Type(control, text));
    for (Action& a : after) actions.push_back(a);
    actions.push_back(Action::Accept());
    DEVICEPROPERTYHEADER dev = DeviceHeader(0, printer);
    return RunPrinter(dev, actions);
  }
  kelvra::ui::SheetReport Remove(int answer, std::vector<Action> before = {}) {
    before.push_back(Action::Press("Remove PLATE SIZE"));
    before.push_back(Action::Answer(answer));
    before.push_back(Action::Accept());
    DEVICEPROPERTYHEADER dev = DeviceHeader();
    return RunPrinter(dev, before);
  }
  const FORM_INFO_1W* FindForm(const std::vector<FORM_INFO_1W>& forms, const char16_t* name) {
    for (const FORM_INFO_1W& f : forms) {
      if (std::u16string(f.pName) == name) return &f;
    }
    return nullptr;
  }
};

const char* const kName = "1000";
const char* const kWidth = "1001";
const char* const kLength = "1002";

TEST_F(PlatesTest, NewPlateIsAddedLastSelectedAndSaved) {
  kelvra::ui::SheetReport r = NewPlate({{kName, "Tag"}}, {Action::Press("OK")});
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.dialogs.size(), 1u);
  EXPECT_EQ(r.dialogs[0].templateId, 101);
  EXPECT_EQ(r.dialogs[0].result, 1);
  EXPECT_TRUE(r.messages.empty());

  std::vector<std::u16string> expected = BuiltinPlates();
  expected.push_back(u"Tag(40mmX150mm)");
  EXPECT_EQ(Plates(), expected);
  Bytes storage;
  const std::vector<FORM_INFO_1W> forms = Forms(&storage);
  const FORM_INFO_1W* form = FindForm(forms, u"Tag(40mmX150mm)");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Flags, static_cast<DWORD>(FORM_PRINTER));
  EXPECT_EQ(form->Size.cx, 40000);
  EXPECT_EQ(form->Size.cy, 150000);
  EXPECT_EQ(form->ImageableArea.left, 0);
  EXPECT_EQ(form->ImageableArea.top, 0);
  EXPECT_EQ(form->ImageableArea.right, 40000);
  EXPECT_EQ(form->ImageableArea.bottom, 150000);
  EXPECT_EQ(Dword(u"Forms?"), 2u);

  // The sheet shows the new plate selected, and OK saved it as the printer's plate.
  const kelvra::ui::ItemView* plates = ItemOf(r, "Paper Size");
  ASSERT_NE(plates, nullptr);
  EXPECT_EQ(plates->choices.size(), 21u);
  EXPECT_EQ(plates->selText, "Tag(40mmX150mm)");
  EXPECT_EQ(Dword(u"PlateName"), 20u);
  Bytes name(64, 0);
  PutWide(name, 0, u"Tag(40mmX150mm)");
  EXPECT_EQ(Data(u"PlateNameSz"), name);
}

TEST_F(PlatesTest, DialogOpensWithItsDefaultsLimitsAndRanges) {
  // Left alone: the sheet's OK closes the dialog as its Cancel would.
  kelvra::ui::SheetReport r = NewPlate({});
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.dialogs.size(), 1u);
  EXPECT_EQ(r.dialogs[0].result, 2);
  struct Expected {
    int id;
    const char* text;
    size_t limit;
    SHORT lower, upper;
    int buddy;
  } rows[] = {{1000, "", 50, 0, 0, 0},
              {1001, "40", 2, 0, 0, 0},
              {1002, "150", 3, 0, 0, 0},
              {1003, nullptr, 0, 10, 80, 1001},
              {1004, nullptr, 0, 45, 500, 1002}};
  for (const Expected& e : rows) {
    const kelvra::ui::ControlRecord* c = nullptr;
    for (const kelvra::ui::ControlRecord& k : r.dialogs[0].controls) {
      if (k.id == e.id) c = &k;
    }
    ASSERT_NE(c, nullptr) << e.id;
    if (e.text != nullptr) {
      EXPECT_EQ(c->text, e.text) << e.id;
      EXPECT_EQ(c->limit, e.limit) << e.id;
    } else {
      EXPECT_EQ(c->lower, e.lower) << e.id;
      EXPECT_EQ(c->upper, e.upper) << e.id;
      EXPECT_EQ(c->buddyId, e.buddy) << e.id;
    }
    EXPECT_EQ(c->focused, e.id == 1000) << e.id;
  }
  EXPECT_EQ(Plates(), BuiltinPlates());
}

// Width, length and name checked in this order; a refusal keeps the dialog open.
TEST_F(PlatesTest, DialogRefusesSizesOutOfRangeAndAnEmptyName) {
  struct Case {
    const char* width;
    const char* length;
    const char* name;
    const char* message;
  } cases[] = {
      {"9", "150", "T", "Invalid Parameter"},
      {"81", "150", "T", "Invalid Parameter"},
      {"", "150", "T", "Invalid Parameter"},
      {"40", "44", "T", "Invalid Parameter"},
      {"40", "501", "T", "Invalid Parameter"},
      {"40", "", "T", "Invalid Parameter"},
      {"40", "150", "", "Invalid Parameter(Name)"},
      {"9", "44", "", "Invalid Parameter"},  // the width is checked first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.width) + " x " + c.length + " " + c.name);
    kelvra::ui::SheetReport r =
        NewPlate({{kName, c.name}, {kWidth, c.width}, {kLength, c.length}},
                 {Action::Press("OK"), Action::Answer(IDOK), Action::Press("Cancel")});
    ASSERT_TRUE(r.error.empty()) << r.error;
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].text, c.message);
    EXPECT_EQ(r.messages[0].caption, "Error");
    EXPECT_EQ(r.messages[0].type & MB_TYPEMASK, static_cast<UINT>(MB_OK));
    // The dialog stayed open with the typed values until Cancel.
    ASSERT_EQ(r.dialogs.size(), 1u);
    EXPECT_EQ(r.dialogs[0].result, 2);
    EXPECT_EQ(Plates(), BuiltinPlates());
  }
}

TEST_F(PlatesTest, DialogAcceptsTheBoundsAndNamesThePlateByItsSize) {
  struct Case {
    const char* width;
    const char* length;
    const char16_t* plate;
  } cases[] = {{"10", "45", u"T(10mmX 45mm)"},
               {"80", "500", u"T(80mmX500mm)"},
               {"40", "60", u"T(40mmX 60mm)"}};
  std::vector<std::u16string> expected = BuiltinPlates();
  for (const Case& c : cases) {
    kelvra::ui::SheetReport r =
        NewPlate({{kName, "T"}, {kWidth, c.width}, {kLength, c.length}}, {Action::Press("OK")});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_TRUE(r.messages.empty());
    expected.push_back(c.plate);
  }
  EXPECT_EQ(Plates(), expected);
  Bytes storage;
  const std::vector<FORM_INFO_1W> forms = Forms(&storage);
  const FORM_INFO_1W* form = FindForm(forms, u"T(80mmX500mm)");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->Size.cx, 80000);
  EXPECT_EQ(form->Size.cy, 500000);
}

TEST_F(PlatesTest, DefaultPutsBackTheSizesAndKeepsTheName) {
  kelvra::ui::SheetReport r = NewPlate({{kName, "Keep"}, {kWidth, "20"}, {kLength, "300"}},
                                       {Action::Press("Default(&D)"), Action::Press("OK")});
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.dialogs.size(), 1u);
  for (const kelvra::ui::ControlRecord& c : r.dialogs[0].controls) {
    if (c.id == 1000) EXPECT_EQ(c.text, "Keep");
    if (c.id == 1001) EXPECT_EQ(c.text, "40");
    if (c.id == 1002) EXPECT_EQ(c.text, "150");
  }
  EXPECT_EQ(Plates().back(), u"Keep(40mmX150mm)");
}

TEST_F(PlatesTest, PlateNamesAreCutTo31Characters) {
  struct Case {
    std::string typed;
    std::u16string plate;
  } cases[] = {
      // 19 characters keep the whole size part of 12.
      {"ABCDEFGHIJKLMNOPQRS", u"ABCDEFGHIJKLMNOPQRS(40mmX150mm)"},
      // Longer names lose the end of the size part first.
      {"ABCDEFGHIJKLMNOPQRST", u"ABCDEFGHIJKLMNOPQRST(40mmX150mm"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXY", u"ABCDEFGHIJKLMNOPQRSTUVWXY(40mmX"},
      // Of the 50 characters the name edit takes, 31 are read: no size part is left.
      {std::string(50, 'n'), std::u16string(31, u'n')},
  };
  std::vector<std::u16string> expected = BuiltinPlates();
  for (const Case& c : cases) {
    kelvra::ui::SheetReport r = NewPlate({{kName, c.typed}}, {Action::Press("OK")});
    ASSERT_TRUE(r.error.empty()) << r.error;
    expected.push_back(c.plate);
  }
  EXPECT_EQ(Plates(), expected);
}

TEST_F(PlatesTest, RefusedAdditionStillSelectsTheLastPlate) {
  // A use-only handle: the database refuses the new plate, the dialog still ends with 1 and the
  // list selects its last entry.
  HANDLE use = OpenForUse();
  kelvra::ui::SheetReport r = NewPlate({{kName, "Tag"}}, {Action::Press("OK")}, use);
  ClosePrinter(use);
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.dialogs.size(), 1u);
  EXPECT_EQ(r.dialogs[0].result, 1);
  EXPECT_EQ(Plates(), BuiltinPlates());
  EXPECT_EQ(ItemOf(r, "Paper Size")->selText, "Plate(80mmX500mm)");
  // The save went through the same handle and was refused too.
  EXPECT_FALSE(Dword(u"PlateName").has_value());

  // A name the database holds already: refused as well, the last plate selected.
  AddPlate(u"Dup(40mmX150mm)", 40, 150);
  AddPlate(u"Zed(20mmX 80mm)", 20, 80);
  r = NewPlate({{kName, "Dup"}}, {Action::Press("OK")});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(ItemOf(r, "Paper Size")->selText, "Zed(20mmX 80mm)");
  EXPECT_EQ(Plates().size(), 22u);
}

TEST_F(PlatesTest, RemoveWithoutTouchingTheListRemovesTheShownPlate) {
  SetDword(u"PlateName", 3);
  kelvra::ui::SheetReport kept = Remove(IDCANCEL);
  ASSERT_TRUE(kept.error.empty()) << kept.error;
  ASSERT_EQ(kept.messages.size(), 1u);
  EXPECT_EQ(kept.messages[0].text, "Remove Form(Plate(30mmX150mm)) ?");
  EXPECT_EQ(kept.messages[0].caption, "PLATE PRINTER");
  EXPECT_EQ(kept.messages[0].type & MB_TYPEMASK, static_cast<UINT>(MB_OKCANCEL));
  EXPECT_EQ(Plates(), BuiltinPlates());
  EXPECT_EQ(Dword(u"Forms?"), 2u);

  kelvra::ui::SheetReport removed = Remove(IDOK);
  ASSERT_TRUE(removed.error.empty()) << removed.error;
  std::vector<std::u16string> expected = BuiltinPlates();
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(Plates(), expected);
  EXPECT_EQ(Dword(u"Forms?"), 0u);
  // The first plate is selected now, and OK saved it.
  EXPECT_EQ(ItemOf(removed, "Paper Size")->selText, "Plate(20mmX 80mm)");
  EXPECT_EQ(Dword(u"PlateName"), 0u);
  Bytes name(64, 0);
  PutWide(name, 0, u"Plate(20mmX 80mm)");
  EXPECT_EQ(Data(u"PlateNameSz"), name);
}

TEST_F(PlatesTest, RemoveAsksWithTheNameCutTo31BytesOfTheCodePage) {
  // 33 characters; the Omega is not in the code page and shows as its default character.
  const std::u16string plate = u"\u03A9mega plate with a long long name";
  AddPlate(plate.c_str(), 40, 150);
  kelvra::ui::SheetReport r =
      Remove(IDOK, {Action::Select("Paper Size", kelvra::platform::ToUtf8(plate))});
  ASSERT_TRUE(r.error.empty()) << r.error;
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text, "Remove Form(?mega plate with a long long na) ?");
  // The plate itself is found by its whole name.
  EXPECT_EQ(Plates(), BuiltinPlates());
}

TEST_F(PlatesTest, RemovedBuiltinPlateComesBackWithTheNextSheetContext) {
  kelvra::ui::SheetReport r = Remove(IDOK);  // the first plate is shown
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(Dword(u"Forms?"), 0u);
  std::vector<std::u16string> expected = BuiltinPlates();
  expected.erase(expected.begin());
  EXPECT_EQ(Plates(), expected);
  // The next sheet context installs the built-in plates again; the removed one is enumerated last.
  InstallBuiltins();
  expected.push_back(u"Plate(20mmX 80mm)");
  EXPECT_EQ(Plates(), expected);
  EXPECT_EQ(Dword(u"Forms?"), 2u);
}

TEST_F(PlatesTest, CustomPlateAddedAfterARemovalKeepsTheBuiltinPlateAway) {
  DEVICEPROPERTYHEADER dev = DeviceHeader();
  kelvra::ui::SheetReport r =
      RunPrinter(dev, {Action::Press("Remove PLATE SIZE"), Action::Answer(IDOK),
                       Action::Press("New PLATE SIZE"), Action::Type(kName, "Tag"),
                       Action::Press("OK"), Action::Accept()});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(ItemOf(r, "Paper Size")->selText, "Tag(40mmX150mm)");
  EXPECT_EQ(Dword(u"Forms?"), 2u);
  InstallBuiltins();
  std::vector<std::u16string> expected = BuiltinPlates();
  expected.erase(expected.begin());
  expected.push_back(u"Tag(40mmX150mm)");
  EXPECT_EQ(Plates(), expected);
}

TEST_F(PlatesTest, InstalledPlatesAreNotAddedAgain) {
  // Deleted behind the driver's back, with "Forms?" still at 2: not reinstalled.
  ASSERT_TRUE(DeleteFormW(printer_, u"Plate(40mmX150mm)"));
  InstallBuiltins();
  std::vector<std::u16string> expected = BuiltinPlates();
  expected.erase(expected.begin() + 6);
  EXPECT_EQ(Plates(), expected);
}

TEST_F(PlatesTest, EmptyPlateListHasNothingToRemove) {
  for (const std::u16string& name : BuiltinPlates()) {
    ASSERT_TRUE(DeleteFormW(printer_, name.c_str()));
  }
  DEVICEPROPERTYHEADER dev = DeviceHeader();
  kelvra::ui::SheetReport r =
      RunPrinter(dev, {Action::Press("Remove PLATE SIZE"), Action::Accept()});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_TRUE(r.messages.empty());
  EXPECT_TRUE(ItemOf(r, "Paper Size")->choices.empty());
  EXPECT_EQ(Dword(u"Forms?"), 2u);
}

TEST_F(PlatesTest, StoredPlateIndexBeyondTheListNamesNoPlateToRemove) {
  // The stored index is handed to the sheet unchanged; it names no plate, so the button asks
  // nothing and removes nothing.
  SetDword(u"PlateName", 99);
  kelvra::ui::SheetReport r = Remove(IDOK);
  EXPECT_NE(r.error.find("no message box"), std::string::npos) << r.error;
  EXPECT_TRUE(r.messages.empty());
  EXPECT_EQ(Plates(), BuiltinPlates());
  EXPECT_EQ(Dword(u"Forms?"), 2u);
}

TEST_F(PlatesTest, RefusedAdditionToAnEmptyListSelectsNothing) {
  for (const std::u16string& name : BuiltinPlates()) {
    ASSERT_TRUE(DeleteFormW(printer_, name.c_str()));
  }
  HANDLE use = OpenForUse();
  kelvra::ui::SheetReport r = NewPlate({{kName, "Tag"}}, {Action::Press("OK")}, use);
  ClosePrinter(use);
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.dialogs.at(0).result, 1);
  EXPECT_TRUE(ItemOf(r, "Paper Size")->choices.empty());
  EXPECT_TRUE(Plates().empty());
}

}  // namespace
}  // namespace kelvra::test
