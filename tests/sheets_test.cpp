// The two property-sheet entry points through the module's exports: the sheet-less document call,
// the document and printer sheets run by the common property sheet UI, what reaches pdmOut, and
// the sheet context's start (merges, plates installed, properties copied) and end.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "platform/kernel_control.h"
#include "sheet_fixture.h"

namespace kelvra::test {
namespace {

class SheetsTest : public SheetTest {
 protected:
  // Makes `record` the printer's default device mode.
  void SetPrinterDefault(Bytes record) {
    PRINTER_INFO_2W info{};
    info.pDevMode = Dm(record);
    ASSERT_TRUE(SetPrinterW(printer_, 2, reinterpret_cast<LPBYTE>(&info), 0));
  }
};

TEST_F(SheetsTest, SizeQueriesAnswer396AndOpenNothing) {
  Bytes out(396, 0xEE);
  struct Case {
    DEVMODEW* out;
    DWORD fMode;
  } cases[] = {{Dm(out), 0}, {nullptr, DM_COPY}, {nullptr, DM_UPDATE | DM_PROMPT}};
  for (const Case& c : cases) {
    DOCUMENTPROPERTYHEADER h = DocHeader(nullptr, c.out, c.fMode);
    h.cbOut = 7;
    EXPECT_EQ(Simple(h), 396) << c.fMode;
    EXPECT_EQ(h.cbOut, 396u);
  }
  EXPECT_EQ(out, Bytes(396, 0xEE));
  // No sheet context was built: the built-in plates are not installed.
  EXPECT_TRUE(Plates().empty());
  EXPECT_FALSE(Dword(u"Forms?").has_value());
  EXPECT_EQ(document_(nullptr, 0), -1);
}

TEST_F(SheetsTest, CopyWithoutInputGivesTheDriversDevmodeMergedWithThePrintersDefault) {
  // The printer's default names the system form A4 and marks every item; its private part
  // carries plate type 3.
  Bytes def = HandMadeDevmode();
  Put32(def, dm::kFields, 0x14F1F & ~static_cast<uint32_t>(DM_PAPERSIZE));  // by name, not number
  PutWide(def, dm::kFormName, u"A4");
  Put32(def, dm::kApplied, 0xFF);
  Put32(def, dm::kPlateKind, 3);
  SetPrinterDefault(def);

  Bytes out(400, 0xEE);
  DOCUMENTPROPERTYHEADER h = DocHeader(nullptr, Dm(out), DM_COPY);
  ASSERT_EQ(Simple(h), 1);
  EXPECT_EQ(h.cbOut, 396u);
  EXPECT_EQ(Wide(out, 0, 32), u"Kelvra Plate Printer");
  EXPECT_EQ(U16(out, 64), 0x0401);
  EXPECT_EQ(U16(out, 68), 220);
  EXPECT_EQ(U16(out, 70), 176);
  // A4 resolved: 210 x 297 mm in tenths of a millimetre, paper number 0, form name kept.
  EXPECT_EQ(Wide(out, dm::kFormName, 32), u"A4");
  EXPECT_EQ(U16(out, dm::kPaperWidth), 2100);
  EXPECT_EQ(U16(out, dm::kPaperLength), 2970);
  EXPECT_EQ(U16(out, dm::kPaperSize), 0);
  EXPECT_EQ(U32(out, dm::kFields) & DM_FORMNAME, static_cast<uint32_t>(DM_FORMNAME));
  // The private part came along, but not the printer default's marks.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data() + dm::kPriv), 4), "PRIV");
  EXPECT_EQ(U32(out, dm::kPlateKind), 3u);
  EXPECT_EQ(U32(out, dm::kApplied), 0u);
  EXPECT_EQ(U16(out, dm::kSheetMark), 999);
  EXPECT_EQ(Bytes(out.begin() + 396, out.end()), Bytes(4, 0xEE));
  // The first use installed the built-in plates.
  EXPECT_EQ(Plates(), BuiltinPlates());
  EXPECT_EQ(Dword(u"Forms?"), 2u);
}

TEST_F(SheetsTest, TheCallersMarksAreKeptThePrintersAreNot) {
  Bytes def = HandMadeDevmode();
  Put32(def, dm::kApplied, 0xFF);
  SetPrinterDefault(def);
  Bytes in = HandMadeDevmode();
  Put32(in, dm::kApplied, ITEM_FEED | ITEM_MIRROR);
  Put32(in, dm::kMirror, 1);
  Bytes out(396, 0);
  DOCUMENTPROPERTYHEADER h = DocHeader(Dm(in), Dm(out), DM_UPDATE);
  ASSERT_EQ(Simple(h), 1);
  EXPECT_EQ(U32(out, dm::kApplied), ITEM_FEED | ITEM_MIRROR);
  EXPECT_EQ(U32(out, dm::kMirror), 1u);
}

TEST_F(SheetsTest, CopyIntoTheCallersOlderRecordKeepsItsSize) {
  // A 220-byte record of the older form: 188 public bytes and 32 private ones.
  Bytes in = DevmodeBuilder::Header(188, 32, 0x0320, 0x0350)
                 .Set32(dm::kFields, DM_COPIES)
                 .Set16(dm::kCopies, 12)
                 .bytes();
  Bytes out(240, 0xEE);
  DOCUMENTPROPERTYHEADER h = DocHeader(Dm(in), Dm(out), DM_COPY);
  ASSERT_EQ(Simple(h), 1);
  EXPECT_EQ(U16(out, 68), 188);
  EXPECT_EQ(U16(out, 70), 32);
  EXPECT_EQ(U16(out, dm::kCopies), 12);
  EXPECT_EQ(Bytes(out.begin() + 220, out.end()), Bytes(20, 0xEE));
}

// Found by fuzzing: a caller's record whose public part (70 bytes) ends inside its own header.
// Handing the device mode out at that size put the private part over dmDriverExtra, so pdmOut
// declared more bytes than were written, and the call said 1. Now nothing is written and it
// says -1; a record of an unknown size and version (200 bytes, dmSpecVersion 0) is refused too.
TEST_F(SheetsTest, CallersRecordOfNoReadableSizeGetsNothing) {
  Bytes finding = ReadFile(std::string(KELVRA_FINDINGS) + "/public-part-of-70-bytes.dm");
  ASSERT_EQ(finding.size(), 171u);
  Bytes unknown(200, 0);
  Put16(unknown, 68, 200);
  for (Bytes* in : {&finding, &unknown}) {
    Bytes out(396, 0xEE);
    DOCUMENTPROPERTYHEADER h = DocHeader(Dm(*in), Dm(out), DM_COPY);
    EXPECT_EQ(Simple(h), -1) << in->size();
    EXPECT_EQ(out, Bytes(396, 0xEE));
  }
}

TEST_F(SheetsTest, AcceptedDocumentSheetWritesItsDevmodeOnlyWhenAskedTo) {
  InstallBuiltins();
  struct Case {
    DWORD fMode;
    bool written;
  } cases[] = {
      {DM_COPY, true}, {DM_UPDATE | DM_PROMPT, true}, {DM_PROMPT, false}, {DM_MODIFY, false}};
  for (const Case& c : cases) {
    Bytes out(396, 0xEE);
    DOCUMENTPROPERTYHEADER h = DocHeader(nullptr, Dm(out), c.fMode);
    kelvra::ui::SheetReport r =
        RunDocument(h, {Action::Select("Plate type", "Roll sheets(Dull)"), Action::Accept()});
    ASSERT_TRUE(r.error.empty()) << r.error;
    EXPECT_EQ(r.status, CPSUI_OK);
    EXPECT_EQ(r.result, static_cast<DWORD>(CPSUI_OK));
    if (!c.written) {
      EXPECT_EQ(out, Bytes(396, 0xEE)) << c.fMode;
      continue;
    }
    // OK applies first: the marks collected so far become appliedItems, sheet mark 666.
    EXPECT_EQ(U32(out, dm::kPlateKind), 3u) << c.fMode;
    EXPECT_EQ(U32(out, dm::kChanged), ITEM_PLATEKIND);
    EXPECT_EQ(U32(out, dm::kApplied), ITEM_PLATEKIND);
    EXPECT_EQ(U16(out, dm::kSheetMark), 666);
  }
}

TEST_F(SheetsTest, CancelledDocumentSheetLeavesPdmOutAndPassesTheResultOn) {
  InstallBuiltins();
  Bytes out(396, 0xEE);
  DOCUMENTPROPERTYHEADER h = DocHeader(nullptr, Dm(out), DM_COPY);
  kelvra::ui::SheetReport r =
      RunDocument(h, {Action::Select("Plate type", "Roll sheets(Dull)"), Action::Cancel()});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.status, CPSUI_CANCEL);
  EXPECT_EQ(r.result, static_cast<DWORD>(CPSUI_CANCEL));
  EXPECT_EQ(out, Bytes(396, 0xEE));
  EXPECT_FALSE(Dword(u"PlateKind").has_value());
}

TEST_F(SheetsTest, SheetsShowTheirHeaderAndItems) {
  InstallBuiltins();
  DOCUMENTPROPERTYHEADER doc = DocHeader(nullptr, nullptr, 0);
  kelvra::ui::SheetReport d = RunDocument(doc, {Action::Cancel()});
  ASSERT_TRUE(d.error.empty()) << d.error;
  EXPECT_EQ(d.title, "Plate Printer");
  EXPECT_EQ(d.headerFlags, PSUIHDRF_PROPTITLE | PSUIHDRF_NOAPPLYNOW);
  EXPECT_EQ(d.callerName, "Plate Printer Driver");
  std::vector<std::string> captions;
  for (const kelvra::ui::ItemView& v : d.items) captions.push_back(v.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"Paper Size", "Plate type", "Feeding", "Copies",
                                                "Orientation", "Color", "Dithering", "Density",
                                                "Mirror Image Printing"}));

  DEVICEPROPERTYHEADER dev = DeviceHeader();
  kelvra::ui::SheetReport p = RunPrinter(dev, {Action::Cancel()});
  ASSERT_TRUE(p.error.empty()) << p.error;
  EXPECT_EQ(p.title, "Plate Printer");
  EXPECT_EQ(p.headerFlags, PSUIHDRF_PROPTITLE | PSUIHDRF_NOAPPLYNOW);
  ASSERT_EQ(p.items.size(), 4u);
  EXPECT_EQ(p.items[1].caption, "Paper Size");
  EXPECT_EQ(p.items[1].choices.size(), 20u);
  EXPECT_EQ(p.items[1].selText, "Plate(20mmX 80mm)");
  EXPECT_EQ(p.items[2].caption, "New PLATE SIZE");
  EXPECT_EQ(p.items[3].caption, "Remove PLATE SIZE");
}

// Stored properties records: the record's own size field says how much of it is taken, at most
// the 40 bytes of the current record; the sheet's apply writes the 40 bytes back.
class PropertiesCopyTest : public SheetsTest,
                           public ::testing::WithParamInterface<std::pair<size_t, uint16_t>> {};

TEST_P(PropertiesCopyTest, TakesAsMuchAsTheSizeFieldSaysAtMost40Bytes) {
  InstallBuiltins();
  const auto [storedBytes, sizeField] = GetParam();
  Bytes stored(storedBytes);
  for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uint8_t>(0x40 + i);
  Put16(stored, 0, 0x0099);
  Put16(stored, 2, sizeField);
  Put32(stored, 8, 1);   // monoColor
  Put32(stored, 12, 5);  // darkness
  Put32(stored, 16, 2);  // dither
  Put32(stored, 20, 7);  // copies
  SetDword(u"PrinterDataSize", static_cast<uint32_t>(storedBytes));
  SetBinary(u"PrinterData", stored);

  DOCUMENTPROPERTYHEADER h = DocHeader(nullptr, nullptr, 0);
  kelvra::ui::SheetReport r = RunDocument(h, {Action::Apply(), Action::Cancel()});
  ASSERT_TRUE(r.error.empty()) << r.error;

  Bytes expected(stored.begin(), stored.begin() + 40);
  if (sizeField < 40) std::fill(expected.begin() + sizeField, expected.end(), 0);
  Put16(expected, 0, 0x0114);
  Put16(expected, 2, 40);
  Put32(expected, 4, 0);  // the reserved field is stored as 0
  EXPECT_EQ(Data(u"PrinterData"), expected);
  EXPECT_EQ(Dword(u"PrinterDataSize"), 40u);
  // The single values follow the copy that was taken.
  EXPECT_EQ(Dword(u"MonoColor"), U32(expected, 8));
  EXPECT_EQ(Dword(u"Darkness"), U32(expected, 12));
  EXPECT_EQ(Dword(u"Dither"), U32(expected, 16));
  EXPECT_EQ(Dword(u"Copies"), U32(expected, 20));
}

// (stored bytes, the record's size field): a longer record cut to 40; one whose size field says
// 16 keeps monoColor and darkness and loses dither, copies and the rest.
INSTANTIATE_TEST_SUITE_P(Records, PropertiesCopyTest,
                         ::testing::Values(std::make_pair(size_t{48}, uint16_t{48}),
                                           std::make_pair(size_t{40}, uint16_t{16})));

TEST_F(SheetsTest, SheetWithoutPermissionChangesNothing) {
  InstallBuiltins();
  Bytes out(396, 0xEE);
  DOCUMENTPROPERTYHEADER h = DocHeader(nullptr, Dm(out), DM_COPY | DM_NOPERMISSION);
  kelvra::ui::SheetReport refused =
      RunDocument(h, {Action::Select("Plate type", "Roll sheets(Dull)"), Action::Accept()});
  EXPECT_NE(refused.error.find("permission"), std::string::npos) << refused.error;
  EXPECT_EQ(out, Bytes(396, 0xEE));

  // Accepted as it is: no apply reaches the driver, so nothing is marked and nothing is saved.
  kelvra::ui::SheetReport accepted = RunDocument(h, {Action::Accept()});
  ASSERT_TRUE(accepted.error.empty()) << accepted.error;
  EXPECT_EQ(accepted.status, CPSUI_OK);
  EXPECT_EQ(U16(out, dm::kSheetMark), 999);
  EXPECT_EQ(U32(out, dm::kPlateKind), 0u);
  EXPECT_FALSE(Data(u"PrinterData").has_value());
  EXPECT_FALSE(Dword(u"PlateKind").has_value());

  DEVICEPROPERTYHEADER dev = DeviceHeader(DPS_NOPERMISSION);
  kelvra::ui::SheetReport press = RunPrinter(dev, {Action::Press("Remove PLATE SIZE")});
  EXPECT_NE(press.error.find("permission"), std::string::npos) << press.error;
  EXPECT_EQ(Plates(), BuiltinPlates());
}

TEST_F(SheetsTest, UnreadableFormsDatabaseFailsTheSheetAndLeavesNothing) {
  InstallBuiltins();
  const DWORD heaps = KvKernelLiveHeaps();
  const DWORD blocks = KvKernelLiveBlocks();
  KvSpoolerSetFormsState(KV_FORMS_UNREADABLE);
  DOCUMENTPROPERTYHEADER doc = DocHeader(nullptr, nullptr, 0);
  EXPECT_LT(RunDocument(doc, {Action::Accept()}).status, 0);
  DEVICEPROPERTYHEADER dev = DeviceHeader();
  EXPECT_LT(RunPrinter(dev, {Action::Accept()}).status, 0);
  KvSpoolerSetFormsState(KV_FORMS_READABLE);
  EXPECT_EQ(KvKernelLiveHeaps(), heaps);
  EXPECT_EQ(KvKernelLiveBlocks(), blocks);
}

TEST_F(SheetsTest, EveryFailedAllocationOfTheSheetlessCallReleasesWhatItTook) {
  InstallBuiltins();
  const DWORD heaps = KvKernelLiveHeaps();
  const DWORD blocks = KvKernelLiveBlocks();
  // The heap comes first: without it the call fails and writes nothing.
  Bytes out(396, 0xEE);
  DOCUMENTPROPERTYHEADER h = DocHeader(nullptr, Dm(out), DM_COPY);
  KvKernelFailAllocation(1);
  EXPECT_EQ(Simple(h), -1);
  EXPECT_EQ(out, Bytes(396, 0xEE));
  for (DWORD n = 2; n < 40; ++n) {
    KvKernelResetFaults();
    KvKernelFailAllocation(n);
    LONG r = Simple(h);
    EXPECT_TRUE(r == 1 || r == -1) << n;
    EXPECT_EQ(KvKernelLiveHeaps(), heaps) << n;
    EXPECT_EQ(KvKernelLiveBlocks(), blocks) << n;
  }
  // With the caller's record: a call that succeeds hands out the caller's settings, never the
  // defaults it would fall back on had the merge gone without memory.
  Bytes in = HandMadeDevmode();
  Put32(in, dm::kFields, DM_COPIES);
  Put16(in, dm::kCopies, 12);
  for (DWORD n = 1; n < 40; ++n) {
    KvKernelResetFaults();
    KvKernelFailAllocation(n);
    Bytes copy(396, 0xEE);
    DOCUMENTPROPERTYHEADER withInput = DocHeader(Dm(in), Dm(copy), DM_COPY);
    if (Simple(withInput) == 1) {
      EXPECT_EQ(U16(copy, dm::kCopies), 12) << n;
    }
    EXPECT_EQ(KvKernelLiveHeaps(), heaps) << n;
    EXPECT_EQ(KvKernelLiveBlocks(), blocks) << n;
  }
  KvKernelResetFaults();
}

// The entry points driven by hand, as the print subsystem calls them.
LONG_PTR CALLBACK AcceptPages(HANDLE, UINT, LPARAM, LPARAM lParam2) {
  if (lParam2 != 0) *reinterpret_cast<LONG*>(lParam2) = 1;
  return 1;
}
LONG_PTR CALLBACK RefusePages(HANDLE, UINT, LPARAM, LPARAM) {
  return 0;
}

TEST_F(SheetsTest, EntryPointsRefuseMissingHeadersStaleContextsAndUnknownReasons) {
  InstallBuiltins();
  EXPECT_EQ(device_(nullptr, 0), -1);
  PROPSHEETUI_INFO info{};
  info.cbSize = sizeof info;
  EXPECT_EQ(device_(&info, 0), -1);  // no DEVICEPROPERTYHEADER
  EXPECT_EQ(document_(&info, 0), -1);

  DEVICEPROPERTYHEADER dev = DeviceHeader();
  info.lParamInit = reinterpret_cast<LPARAM>(&dev);
  // A UserData that is no sheet context of ours.
  std::vector<uint64_t> fake(128, 0);
  info.UserData = reinterpret_cast<ULONG_PTR>(fake.data());
  for (WORD reason : {PROPSHEETUI_REASON_GET_INFO_HEADER, PROPSHEETUI_REASON_DESTROY,
                      PROPSHEETUI_REASON_SET_RESULT}) {
    info.Reason = reason;
    EXPECT_EQ(device_(&info, 0), -1) << reason;
  }

  // A sheet the common UI refuses to add: INIT fails and takes its heap with it.
  const DWORD heaps = KvKernelLiveHeaps();
  info.Reason = PROPSHEETUI_REASON_INIT;
  info.UserData = 0;
  info.pfnComPropSheet = RefusePages;
  EXPECT_EQ(device_(&info, 0), -1);
  EXPECT_EQ(info.UserData, 0u);
  EXPECT_EQ(KvKernelLiveHeaps(), heaps);

  // Accepted: INIT answers CPSUI_CANCEL until SET_RESULT says otherwise; an unknown reason is
  // refused; DESTROY ends the context.
  info.pfnComPropSheet = AcceptPages;
  info.Result = 77;
  ASSERT_EQ(device_(&info, 0), 1);
  EXPECT_EQ(info.Result, static_cast<ULONG_PTR>(CPSUI_CANCEL));
  EXPECT_NE(info.UserData, 0u);
  EXPECT_EQ(KvKernelLiveHeaps(), heaps + 1);
  info.Reason = PROPSHEETUI_REASON_GET_ICON;
  EXPECT_EQ(device_(&info, 0), -1);
  SETRESULT_INFO result{};
  result.cbSize = sizeof result;
  result.Result = CPSUI_OK;
  info.Reason = PROPSHEETUI_REASON_SET_RESULT;
  EXPECT_EQ(device_(&info, reinterpret_cast<LPARAM>(&result)), 1);
  EXPECT_EQ(info.Result, static_cast<ULONG_PTR>(CPSUI_OK));
  info.Reason = PROPSHEETUI_REASON_DESTROY;
  EXPECT_EQ(device_(&info, 0), 1);
  EXPECT_EQ(KvKernelLiveHeaps(), heaps);
}

TEST_F(SheetsTest, ModuleExportsExactlyTheSevenEntryPoints) {
  const std::string path = LibPath("libkelvraprops.so");
  FILE* nm = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof(line), nm) != nullptr) {
    char address[64], type[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) symbols.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  EXPECT_EQ(symbols, (std::set<std::string>{"DevQueryPrintEx", "DllInitialize", "DrvConvertDevMode",
                                            "DrvDeviceCapabilities", "DrvDevicePropertySheets",
                                            "DrvDocumentPropertySheets", "DrvPrinterEvent"}));
}

}  // namespace
}  // namespace kelvra::test
