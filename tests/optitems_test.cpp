// Sheet context record, option lists and the option items of both property sheets, on the
// interface module's internals (kelvra_interface_core).
#include "interface/optitems.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "interface/caps.h"
#include "interface/resources.h"
#include "interface/startup.h"
#include "interface/uidata.h"
#include "platform/kernel.h"
#include "platform/kernel_control.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "settings/devmode_record.h"
#include "test_support.h"

namespace {

// A null pointer becomes an empty string, so a missing text shows up as a failed comparison
// instead of a crash.
std::u16string Text(const WCHAR* s) {
  return s == nullptr ? u"" : std::u16string(s);
}
// Several text fields of the common UI structures are typed as pointers but may carry a string
// resource id. The cast gives the plain number back, so a pName can be compared with 101, for
// example.
ULONG_PTR Id(const void* text) {
  return reinterpret_cast<ULONG_PTR>(text);
}

// The plates the tests add: name, width, length in micrometres.
struct Plate {
  const char16_t* name;
  LONG width;
  LONG length;
};
// The order matters: the tests compare entry i with position i of the built list, so a selection
// of 2 means the 80 by 500 plate.
constexpr Plate kPlates[] = {
    {u"Plate(20mmX 80mm)", 20000, 80000},
    {u"Plate(40mmX150mm)", 40000, 150000},
    {u"Plate(80mmX500mm)", 80000, 500000},
};

// An ASSERT inside a helper leaves only the helper. A form that could not be added marks the test
// as failed, but the caller still runs on.
void AddForm(HANDLE printer, const char16_t* name, LONG width, LONG length, DWORD flags) {
  FORM_INFO_1W form{};
  form.Flags = flags;
  form.pName = const_cast<LPWSTR>(name);
  form.Size = {width, length};
  form.ImageableArea = {0, 0, width, length};
  ASSERT_TRUE(AddFormW(printer, 1, reinterpret_cast<BYTE*>(&form)));
}

// A sheet context made by hand, as the sheet entry points will make it: its own heap holding the
// record, the driver name and a default device mode.
struct SheetContext {
  explicit SheetContext(HANDLE printer) {
    // A maximum size of 0 makes the heap growable; 8192 is only its initial size.
    heap = HeapCreate(HEAP_NO_SERIALIZE, 8192, 0);
    ui = static_cast<UIDATA*>(HeapAlloc(heap, HEAP_NO_SERIALIZE, sizeof(UIDATA)));
    // HeapAlloc does not clear memory without HEAP_ZERO_MEMORY. The clearing gives the fields that
    // are not set below, such as the plate names and their count, a defined start.
    std::memset(ui, 0, sizeof(UIDATA));
    // IsValidUiData needs both of these to hold the record's own address, so they can only be set
    // once the record is at its final place.
    ui->self = ui;
    ui->selfEnd = ui;
    ui->printer = printer;
    ui->heap = heap;
    ui->permission = 1;
    static const char16_t kDriver[] = u"Kelvra Plate Printer";
    // sizeof counts bytes and includes the closing zero: 20 characters and the terminator make 42
    // bytes, so the copy below needs no separate terminator.
    ui->driverName = static_cast<WCHAR*>(HeapAlloc(heap, HEAP_NO_SERIALIZE, sizeof(kDriver)));
    std::memcpy(ui->driverName, kDriver, sizeof(kDriver));
    SetDefaultDevMode(&ui->devMode, ui->driverName);
  }
  // Destroying the heap releases the record, the driver name and whatever else was allocated from
  // it in one step. Pointers into that heap must not be used after the context has gone out of
  // scope.
  ~SheetContext() { HeapDestroy(heap); }
  HANDLE heap = nullptr;
  UIDATA* ui = nullptr;
};

// Shared ground for all tests here: an open printer whose forms the tests edit, and the built
// module as the source of texts. The internals linked into the test read the global ghInstance, so
// SetUp points it at that module and TearDown clears it again.
class OptItemsTest : public kelvra::test::StoreTest {
 protected:
  void SetUp() override {
    // The string table lives in the built module; the internals here load from it.
    module_ = LoadLibraryW(kelvra::test::LibPathW("libkelvraprops.so").c_str());
    // A fatal failure here makes GoogleTest skip the test body, so no test runs with a null module
    // handle.
    ASSERT_NE(module_, nullptr);
    ghInstance = module_;
    ASSERT_TRUE(admin_.ok());
  }
  void TearDown() override {
    // Cleared before the module is freed, so the global does not keep a handle that is no longer
    // valid.
    ghInstance = nullptr;
    FreeLibrary(module_);
  }
  // FORM_PRINTER is what lets these forms count as plates; NoPlatesGiveAnEmptyPlateList adds a
  // form with FORM_USER and expects it to be left out.
  void AddPlates() {
    for (const Plate& p : kPlates) AddForm(admin_.get(), p.name, p.width, p.length, FORM_PRINTER);
  }

  HMODULE module_ = nullptr;
  kelvra::test::Printer admin_{true};
};

// ---- The sheet context record ---------------------------------------------------------

TEST_F(OptItemsTest, ValidityNeedsBothSelfAddresses) {
  SheetContext sheet(admin_.get());
  EXPECT_TRUE(IsValidUiData(sheet.ui));
  EXPECT_FALSE(IsValidUiData(nullptr));
  UIDATA copy = *sheet.ui;  // a copy holds another record's address
  EXPECT_FALSE(IsValidUiData(&copy));
  // From here one address is broken at a time, which shows that neither check can stand in for the
  // other.
  sheet.ui->selfEnd = nullptr;
  EXPECT_FALSE(IsValidUiData(sheet.ui));
  sheet.ui->selfEnd = sheet.ui;
  // The address is not null and lies only 8 bytes off, so the check has to compare for equality
  // and not just for a set pointer.
  sheet.ui->self = reinterpret_cast<UIDATA*>(reinterpret_cast<char*>(sheet.ui) + 8);
  EXPECT_FALSE(IsValidUiData(sheet.ui));
}

TEST_F(OptItemsTest, DllInitializeKeepsTheHandleOfTheProcessAttachOnly) {
  for (DWORD reason :
       {DWORD{DLL_PROCESS_DETACH}, DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}}) {
    // The handle 0x40 is a marker: had one of these reasons stored it, ghInstance would differ
    // from module_ in the next check.
    EXPECT_EQ(DllInitialize(reinterpret_cast<HANDLE>(0x40), reason, nullptr), TRUE);
    EXPECT_EQ(ghInstance, module_);
  }
}

// ---- Option lists -----------------------------------------------------------------------

TEST_F(OptItemsTest, OptionListsCountWithoutABuffer) {
  // The checks up to the restore are EXPECTs, which do not leave the function, so the saved handle
  // is put back even if a count is wrong.
  HMODULE saved = ghInstance;
  ghInstance = nullptr;  // nothing may be loaded for a count
  EXPECT_EQ(PsEnumPlateKind(nullptr), 6u);
  EXPECT_EQ(PsEnumDither(nullptr), 5u);
  EXPECT_EQ(PsEnumColor(nullptr), 2u);
  EXPECT_EQ(PsEnumMirror(nullptr), 2u);
  EXPECT_EQ(PsEnumBinNames(nullptr), 2u);
  EXPECT_EQ(PsEnumBins(nullptr), 2u);
  EXPECT_EQ(PsEnumResolutions(nullptr), 1u);
  ghInstance = saved;
}

TEST_F(OptItemsTest, OptionListsHoldTheModulesTexts) {
  struct Case {
    // A lister returns its number of texts. Given a buffer, it also writes each text into a slot
    // of its own, 64 characters wide, so the caller must provide 64 times the count.
    DWORD (*lister)(WCHAR*);
    std::vector<std::u16string> texts;
  };
  const Case cases[] = {
      {PsEnumPlateKind,
       {u"Rigid plastic(Polyacrylate)", u"Rigid plastic(PVC)", u"Roll sheets(Glossy)",
        u"Roll sheets(Dull)", u"Soft plastic(PVC)", u"Sheets of labels"}},
      {PsEnumColor, {u"Monochrome", u"Color"}},
      {PsEnumMirror, {u"No", u"Yes"}},
      {PsEnumDither, {u"None", u"Fine", u"Coarse", u"Line Art", u"ErrorDiff"}},
  };
  for (const Case& c : cases) {
    // The fill character makes untouched places visible, and the one extra character is a guard
    // behind the last slot. For two texts that is 129 characters, with the guard at index 128.
    std::vector<WCHAR> slots(64 * c.texts.size() + 1, u'#');
    ASSERT_EQ(c.lister(slots.data()), c.texts.size());
    for (size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(Text(slots.data() + 64 * i), c.texts[i]);
      // The last character of the slot must be zero even for a short text. "No" ends at index 2,
      // so a lister that stopped there would leave the fill character at index 63.
      EXPECT_EQ(slots[64 * i + 63], 0);
    }
    // The guard is still in place only if the lister wrote no more than its count of slots.
    EXPECT_EQ(slots.back(), u'#');
  }
}

// ---- The printer sheet ------------------------------------------------------------------

TEST_F(OptItemsTest, PrinterSheetHasFourItemsAndThreeTypes) {
  AddPlates();
  SheetContext sheet(admin_.get());
  // The printer sheet takes its plate selection from this field of the record, while the document
  // sheet takes it from the private part of the device mode.
  sheet.ui->plateIndex = 2;
  // The same preparation serves both sheets; the page code and the packing function passed in
  // decide which one is built, so the two have to match.
  PCOMPROPSHEETUI cps =
      PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_PRINTERPROP, PackPrinterPropertyItems);
  ASSERT_NE(cps, nullptr);

  EXPECT_EQ(cps->cbSize, sizeof(COMPROPSHEETUI));
  EXPECT_EQ(cps->Flags, CPSUIF_UPDATE_PERMISSION);
  EXPECT_EQ(cps->hInstCaller, module_);
  EXPECT_EQ(Id(cps->pCallerName), 100u);
  // The record travels with the sheet as user data, which gives code that holds only the sheet a
  // way back to its context.
  EXPECT_EQ(cps->UserData, reinterpret_cast<ULONG_PTR>(sheet.ui));
  EXPECT_EQ(cps->pHelpFile, nullptr);
  EXPECT_EQ(cps->pfnCallBack, nullptr);
  EXPECT_EQ(cps->pDlgPage, CPSUI_PDLGPAGE_PRINTERPROP);
  // pDlgPage holds a predefined page code here and not an array of pages, so there are no pages to
  // count.
  EXPECT_EQ(cps->cDlgPage, 0);
  EXPECT_EQ(cps->IconID, 64049u);
  EXPECT_EQ(Text(cps->pOptItemName), u"Kelvra Plate Printer");
  EXPECT_EQ(cps->CallerVersion, 0x0114);
  EXPECT_EQ(cps->OptItemVersion, 0);
  // Fatal, because the checks below index the items up to position 3.
  ASSERT_EQ(cps->cOptItem, 4);

  const OPTITEM* items = cps->pOptItem;
  // The group header has no type; the three others have consecutive OPTTYPE records.
  EXPECT_EQ(items[0].pOptType, nullptr);
  EXPECT_EQ(Id(items[0].pName), 101u);  // "Plate"
  EXPECT_EQ(items[0].Sel, 64009);       // IDI_CPSUI_PAPER_OUTPUT
  EXPECT_EQ(items[0].Level, 1);
  EXPECT_EQ(items[0].DMPubID, 0);
  EXPECT_EQ(items[0].Flags, static_cast<DWORD>(OPTIF_CALLBACK));
  // The type records lie side by side with no gap for the group header, so on this sheet item n
  // uses record n - 1.
  EXPECT_EQ(items[2].pOptType, items[1].pOptType + 1);
  EXPECT_EQ(items[3].pOptType, items[1].pOptType + 2);

  struct Expected {
    ULONG_PTR id;
    ULONG_PTR caption;
    BYTE type;
    WORD count;
    WORD style;
    LONG sel;
  };
  const Expected expected[] = {
      {1, 64747, 5, 3, 0x0001, 2},  // plate size: list, sorted, the plate list
      {12, 115, 8, 1, 0, 0},        // "New PLATE SIZE"
      {13, 119, 8, 1, 0, 0},        // "Remove PLATE SIZE"
  };
  for (int i = 0; i < 3; ++i) {
    // The offset of one skips the group header, which has no type record to check.
    const OPTITEM& item = items[i + 1];
    const Expected& e = expected[i];
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(item.cbSize, sizeof(OPTITEM));
    EXPECT_EQ(item.UserData, e.id);
    EXPECT_EQ(Id(item.pName), e.caption);
    EXPECT_EQ(item.Level, 2);
    EXPECT_EQ(item.DMPubID, 0);
    EXPECT_EQ(item.Sel, e.sel);
    EXPECT_EQ(item.Flags, static_cast<DWORD>(OPTIF_CALLBACK));
    EXPECT_EQ(item.HelpIndex, 0u);
    ASSERT_NE(item.pOptType, nullptr);
    EXPECT_EQ(item.pOptType->cbSize, sizeof(OPTTYPE));
    EXPECT_EQ(item.pOptType->Type, e.type);
    EXPECT_EQ(item.pOptType->Count, e.count);
    EXPECT_EQ(item.pOptType->Style, e.style);
  }
  // Plate choices: the plates in enumeration order, each with the standard form icon.
  const OPTPARAM* plates = items[1].pOptType->pOptParam;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(plates[i].cbSize, sizeof(OPTPARAM));
    EXPECT_EQ(Text(plates[i].pData), kPlates[i].name);
    // The choice points into the record's name list itself and not at a copy. Whoever replaces
    // that list must therefore replace the choices with it, as RePackItemPlateSize has to.
    EXPECT_EQ(plates[i].pData, sheet.ui->plateNames[i]);
    EXPECT_EQ(plates[i].IconID, 64054u);
  }
  EXPECT_EQ(sheet.ui->plateCount, 3u);
  // Push buttons call back and carry no data.
  for (int i : {2, 3}) {
    const OPTPARAM& push = items[i].pOptType->pOptParam[0];
    EXPECT_EQ(push.Style, PUSHBUTTON_TYPE_CALLBACK);
    EXPECT_EQ(push.pData, nullptr);
    EXPECT_EQ(push.IconID, 0u);
  }
}

TEST_F(OptItemsTest, SheetWithoutPermissionIsMarkedSo) {
  AddPlates();
  SheetContext sheet(admin_.get());
  sheet.ui->permission = 0;
  PCOMPROPSHEETUI cps =
      PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_PRINTERPROP, PackPrinterPropertyItems);
  ASSERT_NE(cps, nullptr);
  // Only the update flag goes away; the sheet is still built.
  EXPECT_EQ(cps->Flags, 0);
}

// ---- The document sheet -----------------------------------------------------------------

TEST_F(OptItemsTest, DocumentSheetHasNineItemsOfNineTypes) {
  AddPlates();
  SheetContext sheet(admin_.get());
  PLATEPRIVATE& priv = sheet.ui->devMode.dmPrivate;
  priv.plateIndex = 7;  // beyond the plate list: handed on unchanged
  priv.plateKind = 2;
  priv.feedMode = 1;
  priv.monoColor = 0;
  priv.dither = 4;
  priv.darkness = 9;  // outside 1 to 5: handed on unchanged
  priv.mirror = 1;
  sheet.ui->devMode.dmPublic.dmCopies = 12;
  // This shows as landscape only because the default device mode already has DM_ORIENTATION set;
  // without that field the selection would be 0.
  sheet.ui->devMode.dmPublic.dmOrientation = DMORIENT_LANDSCAPE;

  PCOMPROPSHEETUI cps =
      PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_DOCPROP, PackDocumentPropertyItems);
  ASSERT_NE(cps, nullptr);
  EXPECT_EQ(cps->pDlgPage, CPSUI_PDLGPAGE_DOCPROP);
  ASSERT_EQ(cps->cOptItem, 9);

  // icon0 and icon1 are the IconID fields of the first two parameters. For the two up-down items
  // the second one is no icon: it carries the lower bound, and lParam of the same parameter
  // carries the upper one.
  struct Expected {
    ULONG_PTR id;
    ULONG_PTR caption;
    BYTE type;
    WORD count;
    WORD style;
    ULONG_PTR icon0;
    ULONG_PTR icon1;
    LONG sel;
    BYTE dmPubId;
  };
  // The Sel column repeats the values set above. In the "Copies" row, 12 is dmCopies, 64046 the
  // icon and 1 the lower bound; the upper bound of 999 is checked further down.
  const Expected expected[] = {
      {1, 64747, 5, 3, 1, 64054, 64054, 7, 9},  // plate size
      {4, 105, 5, 6, 0, 64054, 64054, 2, 12},   // "Plate type"
      {5, 112, 5, 2, 0, 64026, 64026, 1, 4},    // "Feeding"
      {10, 117, 2, 2, 0, 64046, 1, 12, 3},      // "Copies": icon, then the lower bound
      {8, 64738, 0, 2, 0, 64022, 64023, 1, 1},  // orientation
      {11, 122, 0, 2, 0, 64039, 64040, 0, 6},   // "Color"
      {16, 130, 5, 5, 0, 64067, 64067, 4, 13},  // "Dithering"
      {7, 125, 2, 2, 0, 64066, 1, 9, 0},        // "Density"
      {15, 129, 5, 2, 0, 64067, 64067, 1, 0},   // "Mirror Image Printing"
  };
  const OPTITEM* items = cps->pOptItem;
  for (int i = 0; i < 9; ++i) {
    const OPTITEM& item = items[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(i + 1);
    EXPECT_EQ(item.UserData, e.id);
    EXPECT_EQ(Id(item.pName), e.caption);
    EXPECT_EQ(item.Level, 1);
    EXPECT_EQ(item.DMPubID, e.dmPubId);
    EXPECT_EQ(item.Sel, e.sel);
    EXPECT_EQ(item.Flags, static_cast<DWORD>(OPTIF_CALLBACK));
    ASSERT_NE(item.pOptType, nullptr);
    // This sheet has no group header, so item i uses type record i, unlike on the printer sheet.
    EXPECT_EQ(item.pOptType, items[0].pOptType + i);
    EXPECT_EQ(item.pOptType->Type, e.type);
    EXPECT_EQ(item.pOptType->Count, e.count);
    EXPECT_EQ(item.pOptType->Style, e.style);
    EXPECT_EQ(item.pOptType->pOptParam[0].IconID, e.icon0);
    EXPECT_EQ(item.pOptType->pOptParam[1].IconID, e.icon1);
  }

  // The choices' texts.
  auto choice = [&](int item, int n) { return items[item].pOptType->pOptParam[n].pData; };
  EXPECT_EQ(Text(choice(0, 1)), u"Plate(40mmX150mm)");
  EXPECT_EQ(Text(choice(1, 5)), u"Sheets of labels");
  EXPECT_EQ(Text(choice(2, 0)), u"Manual");
  EXPECT_EQ(Text(choice(2, 1)), u"Auto");
  EXPECT_EQ(Text(choice(5, 0)), u"Monochrome");
  EXPECT_EQ(Text(choice(5, 1)), u"Color");
  EXPECT_EQ(Text(choice(6, 3)), u"Line Art");
  EXPECT_EQ(Text(choice(8, 1)), u"Yes");
  // The up-downs: text id and icon, then lower bound 1 and upper bound.
  EXPECT_EQ(Id(choice(3, 0)), 118u);  // "Unit"
  EXPECT_EQ(choice(3, 1), nullptr);
  EXPECT_EQ(items[3].pOptType->pOptParam[1].lParam, 999);
  EXPECT_EQ(Id(choice(7, 0)), 126u);  // " "
  EXPECT_EQ(items[7].pOptType->pOptParam[1].lParam, 5);
  // The orientation's choices are the common UI's texts; without DM_ORIENTATION see below.
  EXPECT_EQ(Id(choice(4, 0)), 64753u);
  EXPECT_EQ(Id(choice(4, 1)), 64754u);
}

TEST_F(OptItemsTest, DitheringStartsDisabledInColour) {
  AddPlates();
  // The value 2 is there to show that exactly 1 disables the item and not just any value other
  // than zero.
  for (DWORD mono : {0u, 1u, 2u}) {
    SheetContext sheet(admin_.get());
    sheet.ui->devMode.dmPrivate.monoColor = mono;
    PCOMPROPSHEETUI cps =
        PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_DOCPROP, PackDocumentPropertyItems);
    ASSERT_NE(cps, nullptr);
    const OPTITEM& dither = cps->pOptItem[6];
    ASSERT_EQ(dither.UserData, OPT_DITHER);
    EXPECT_EQ((dither.Flags & OPTIF_DISABLED) != 0, mono == 1) << mono;
    // The colour item must stay enabled in every mode, even while dithering is disabled.
    EXPECT_EQ(cps->pOptItem[5].Flags & OPTIF_DISABLED, 0u);
  }
}

TEST_F(OptItemsTest, OrientationIsLandscapeOnlyWhenTheFieldSaysSo) {
  AddPlates();
  struct Case {
    DWORD fields;
    SHORT orientation;
    LONG sel;
  };
  // Landscape needs both the field bit and the landscape value. Without the bit the value is
  // ignored, and an orientation of 3, which is neither constant, falls back to selection 0.
  const Case cases[] = {
      {DM_ORIENTATION, DMORIENT_LANDSCAPE, 1},
      {0, DMORIENT_LANDSCAPE, 0},
      {DM_ORIENTATION, DMORIENT_PORTRAIT, 0},
      {DM_ORIENTATION, 3, 0},
  };
  for (const Case& c : cases) {
    SheetContext sheet(admin_.get());
    // Replaces the whole field mask, including the bits set by the default device mode, so that
    // DM_ORIENTATION is present only where the case asks for it.
    sheet.ui->devMode.dmPublic.dmFields = c.fields;
    sheet.ui->devMode.dmPublic.dmOrientation = c.orientation;
    PCOMPROPSHEETUI cps =
        PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_DOCPROP, PackDocumentPropertyItems);
    ASSERT_NE(cps, nullptr);
    ASSERT_EQ(cps->pOptItem[4].UserData, OPT_ORIENTATION);
    EXPECT_EQ(cps->pOptItem[4].Sel, c.sel) << c.fields << " " << c.orientation;
  }
}

TEST_F(OptItemsTest, NoPlatesGiveAnEmptyPlateList) {
  // Forms exist (the system's paper forms and one without FORM_PRINTER), but no plate.
  AddForm(admin_.get(), u"Label", 30000, 60000, FORM_USER);
  for (bool printerSheet : {true, false}) {
    SheetContext sheet(admin_.get());
    PCOMPROPSHEETUI cps = PrepareDataForCommonUi(
        sheet.ui, printerSheet ? CPSUI_PDLGPAGE_PRINTERPROP : CPSUI_PDLGPAGE_DOCPROP,
        printerSheet ? PackPrinterPropertyItems : PackDocumentPropertyItems);
    ASSERT_NE(cps, nullptr);
    // The plate item is kept although its list is empty, so the item count is the same as with
    // plates.
    EXPECT_EQ(cps->cOptItem, printerSheet ? 4 : 9);
    // The plate item comes second on the printer sheet, after the group header, and first on the
    // document sheet.
    const OPTITEM& plates = cps->pOptItem[printerSheet ? 1 : 0];
    ASSERT_EQ(plates.UserData, OPT_PLATESIZE);
    EXPECT_EQ(plates.pOptType->Count, 0);
    EXPECT_EQ(sheet.ui->plateCount, 0u);
  }
}

TEST_F(OptItemsTest, UnreadableFormsGiveNoSheet) {
  AddPlates();
  for (DWORD state : {DWORD{KV_FORMS_UNREADABLE}, DWORD{KV_FORMS_FAIL_FILL}}) {
    KvSpoolerSetFormsState(state);
    SheetContext sheet(admin_.get());
    // A failed read of the forms gives no sheet at all, which sets it apart from a successful read
    // without plates, where the sheet is built with an empty list.
    EXPECT_EQ(PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_DOCPROP, PackDocumentPropertyItems),
              nullptr);
  }
}

// The number of kernel allocations a whole document sheet preparation takes.
DWORD AllocationsOfADocumentSheet(HANDLE printer) {
  SheetContext sheet(printer);
  // The reset comes after the context is made, so the context's own allocations are not counted.
  // The fault tests reset at the same point, which is what makes their numbers fit this count.
  KvKernelResetFaults();
  PCOMPROPSHEETUI cps =
      PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_DOCPROP, PackDocumentPropertyItems);
  DWORD count = KvKernelAllocationCount();
  // Without a complete sheet the count would be too small. EXPECT is used because an ASSERT cannot
  // be placed in a function that returns a value.
  EXPECT_NE(cps, nullptr);
  return count;
}

TEST_F(OptItemsTest, ItemWhoseChoicesCannotBeAllocatedIsLeftOut) {
  AddPlates();
  const DWORD total = AllocationsOfADocumentSheet(admin_.get());
  // The filling pass ends the preparation with one OPTPARAM array per item, in item order.
  const DWORD firstChoices = total - 9 + 1;
  struct Case {
    int missing;  // item position, from 0
    ULONG_PTR id;
  };
  // The cases cover an inner item, the first one, the last one, where nothing moves up, and the
  // dithering item, whose disabled mark must vanish with it.
  const Case cases[] = {{1, OPT_PLATEKIND}, {0, OPT_PLATESIZE}, {8, OPT_MIRROR}, {6, OPT_DITHER}};
  const ULONG_PTR order[] = {OPT_PLATESIZE, OPT_PLATEKIND,   OPT_FEED,
                             OPT_COPIES,    OPT_ORIENTATION, OPT_COLOR,
                             OPT_DITHER,    OPT_DARKNESS,    OPT_MIRROR};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.missing);
    SheetContext sheet(admin_.get());
    // Colour mode makes the dithering item carry the disabled mark. If the mark were set by a
    // fixed position, leaving out an earlier item would put it on the wrong one.
    sheet.ui->devMode.dmPrivate.monoColor = 1;
    KvKernelResetFaults();
    KvKernelFailAllocation(firstChoices + c.missing);
    PCOMPROPSHEETUI cps =
        PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_DOCPROP, PackDocumentPropertyItems);
    ASSERT_NE(cps, nullptr);
    ASSERT_EQ(cps->cOptItem, 8);
    // Position in the shortened list, which moves on only for items that are present. With
    // position 1 missing, the feeding item is expected at 1 instead of 2.
    int at = 0;
    for (ULONG_PTR id : order) {
      if (id == c.id) continue;
      const OPTITEM& item = cps->pOptItem[at];
      EXPECT_EQ(item.UserData, id);
      ASSERT_NE(item.pOptType, nullptr);
      // The type records close up along with the items, so no unused record stays between them.
      EXPECT_EQ(item.pOptType, cps->pOptItem[0].pOptType + at);
      EXPECT_NE(item.pOptType->pOptParam, nullptr);
      // The disabled mark belongs to the dithering item only, wherever it lands.
      EXPECT_EQ((item.Flags & OPTIF_DISABLED) != 0, id == OPT_DITHER);
      ++at;
    }
  }
}

TEST_F(OptItemsTest, FailedListOrArrayAllocationGivesNoSheet) {
  AddPlates();
  const DWORD total = AllocationsOfADocumentSheet(admin_.get());
  // Everything before the filling pass: the forms, the six lists, the description and the two
  // item arrays.
  for (DWORD n = 1; n <= total - 9; ++n) {
    SCOPED_TRACE(n);
    SheetContext sheet(admin_.get());
    KvKernelResetFaults();
    KvKernelFailAllocation(n);
    EXPECT_EQ(PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_DOCPROP, PackDocumentPropertyItems),
              nullptr);
  }
}

TEST_F(OptItemsTest, DestroyingOneSheetContextLeavesAnotherIntact) {
  AddPlates();
  // Both baselines are taken before either context exists, so what the contexts add can be told
  // apart from what was already live.
  const DWORD heaps = KvKernelLiveHeaps();
  const DWORD blocks = KvKernelLiveBlocks();
  // Held by pointer so that it can be destroyed in the middle of the test while the second context
  // lives on.
  auto first = std::make_unique<SheetContext>(admin_.get());
  SheetContext second(admin_.get());
  ASSERT_NE(PrepareDataForCommonUi(first->ui, CPSUI_PDLGPAGE_DOCPROP, PackDocumentPropertyItems),
            nullptr);
  PCOMPROPSHEETUI cps =
      PrepareDataForCommonUi(second.ui, CPSUI_PDLGPAGE_DOCPROP, PackDocumentPropertyItems);
  ASSERT_NE(cps, nullptr);
  first.reset();
  // Only the second context's heap is left on top of the baseline.
  EXPECT_EQ(KvKernelLiveHeaps(), heaps + 1);
  EXPECT_EQ(Text(cps->pOptItem[0].pOptType->pOptParam[2].pData), u"Plate(80mmX500mm)");
  EXPECT_TRUE(IsValidUiData(second.ui));
  // The forms blocks went back as soon as the lists were filled.
  EXPECT_EQ(KvKernelLiveBlocks(), blocks);
}

// ---- Rebuilding the plate list ----------------------------------------------------------

TEST_F(OptItemsTest, RePackFollowsTheFormsDatabase) {
  AddPlates();
  SheetContext sheet(admin_.get());
  PCOMPROPSHEETUI cps =
      PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_PRINTERPROP, PackPrinterPropertyItems);
  ASSERT_NE(cps, nullptr);
  POPTITEM plates = &cps->pOptItem[1];
  plates->Sel = 2;

  // A null item means there is nothing to rebuild and counts as success, not as failure.
  EXPECT_EQ(RePackItemPlateSize(nullptr, sheet.ui), 1);

  AddForm(admin_.get(), u"Tag(40mmX 60mm)", 40000, 60000, FORM_PRINTER);
  ASSERT_EQ(RePackItemPlateSize(plates, sheet.ui), 1);
  ASSERT_EQ(plates->pOptType->Count, 4);
  EXPECT_EQ(sheet.ui->plateCount, 4u);
  // Fetched after the rebuild, since the rebuild may put a new choice array in place of the old
  // one.
  const OPTPARAM* params = plates->pOptType->pOptParam;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(params[i].cbSize, sizeof(OPTPARAM));
    EXPECT_EQ(params[i].pData, sheet.ui->plateNames[i]);
    EXPECT_EQ(params[i].IconID, 64054u);
  }
  EXPECT_EQ(Text(params[3].pData), u"Tag(40mmX 60mm)");
  EXPECT_EQ(plates->Sel, 2);  // the selection is the caller's business

  ASSERT_TRUE(DeleteFormW(admin_.get(), u"Plate(20mmX 80mm)"));
  // Position 0 held the 20 by 80 plate and now holds the 40 by 150 one. As Sel is not adjusted, a
  // caller that wants to keep its plate must find the new position itself.
  ASSERT_EQ(RePackItemPlateSize(plates, sheet.ui), 1);
  EXPECT_EQ(plates->pOptType->Count, 3);
  EXPECT_EQ(Text(plates->pOptType->pOptParam[0].pData), u"Plate(40mmX150mm)");
}

TEST_F(OptItemsTest, FailedRePackLeavesListAndItemAsTheyWere) {
  AddPlates();
  SheetContext sheet(admin_.get());
  PCOMPROPSHEETUI cps =
      PrepareDataForCommonUi(sheet.ui, CPSUI_PDLGPAGE_PRINTERPROP, PackPrinterPropertyItems);
  ASSERT_NE(cps, nullptr);
  POPTITEM plates = &cps->pOptItem[1];
  // With a fourth plate in the database, a rebuild that took effect would show a count of 4, so
  // the checks below can tell it from one that left the list alone.
  AddForm(admin_.get(), u"Tag(40mmX 60mm)", 40000, 60000, FORM_PRINTER);
  const POPTPARAM params = plates->pOptType->pOptParam;
  LISTNAME* names = sheet.ui->plateNames;

  // The item and the record are checked together because the choices point into the names:
  // changing only one of them would leave the item with stale texts. Reading params[2] also shows
  // that the old array and names are still usable.
  auto unchanged = [&] {
    EXPECT_EQ(plates->pOptType->Count, 3);
    EXPECT_EQ(plates->pOptType->pOptParam, params);
    EXPECT_EQ(sheet.ui->plateNames, names);
    EXPECT_EQ(sheet.ui->plateCount, 3u);
    EXPECT_EQ(Text(params[2].pData), u"Plate(80mmX500mm)");
  };
  KvSpoolerSetFormsState(KV_FORMS_UNREADABLE);
  EXPECT_EQ(RePackItemPlateSize(plates, sheet.ui), 0);
  unchanged();
  // The forms must be readable again, or the calls below would fail at the read and never reach
  // the allocations meant to fail.
  KvSpoolerSetFormsState(KV_FORMS_READABLE);

  const DWORD blocks = KvKernelLiveBlocks();
  for (DWORD n : {2u, 3u}) {  // the new names, then the new choices (after the forms block)
    KvKernelResetFaults();
    // Failing number 3 is the delicate case: the new names already exist, but they must not be put
    // in place while their choices are missing.
    KvKernelFailAllocation(n);
    EXPECT_EQ(RePackItemPlateSize(plates, sheet.ui), 0) << n;
    unchanged();
  }
  // The block used for reading the forms has to be given back on the failing paths too.
  EXPECT_EQ(KvKernelLiveBlocks(), blocks);
}

}  // namespace
