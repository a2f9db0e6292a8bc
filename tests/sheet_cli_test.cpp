// `kelvra sheet` and `kelvra forms add|remove` run as a user runs them, against a temporary
// store; what they leave (device-mode files, plates, printer data) is read back directly.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/spooler.h"
#include "record_bytes.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Result = kelvra::test::KelvraResult;

using kelvra::test::U16;
using kelvra::test::U32;

class SheetCliTest : public kelvra::test::StoreTest {
 protected:
  Result Run(std::vector<std::string> args) {
    return kelvra::test::RunKelvra(store_, std::move(args));
  }

  // The plates of the seeded printer, read through the spooler directly.
  std::vector<std::u16string> Plates() {
    kelvra::test::Printer printer;
    DWORD needed = 0, count = 0;
    EnumFormsW(printer.get(), 1, nullptr, 0, &needed, &count);
    Bytes buffer(needed);
    EXPECT_TRUE(EnumFormsW(printer.get(), 1, buffer.data(), needed, &needed, &count));
    std::vector<std::u16string> names;
    const auto* forms = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      if (forms[i].Flags & FORM_PRINTER) names.emplace_back(forms[i].pName);
    }
    return names;
  }
  std::optional<uint32_t> Dword(const char16_t* name) {
    kelvra::test::Printer printer;
    uint32_t v = 0;
    DWORD needed = 0;
    if (GetPrinterDataW(printer.get(), name, nullptr, reinterpret_cast<LPBYTE>(&v), 4, &needed) !=
        ERROR_SUCCESS) {
      return std::nullopt;
    }
    return v;
  }
};

TEST_F(SheetCliTest, FormsAddGoesThroughTheDialogAndListShowsThePlate) {
  Result r = Run({"forms", "add", "Tag", "--width", "40", "--length", "60"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "added plate \"Tag(40mmX 60mm)\"\n");
  std::vector<std::u16string> plates = Plates();
  ASSERT_EQ(plates.size(), 21u);  // the built-in plates came first
  EXPECT_EQ(plates.back(), u"Tag(40mmX 60mm)");
  EXPECT_EQ(Dword(u"Forms?"), 2u);
  // Adding a plate does not make it the printer's plate.
  EXPECT_FALSE(Dword(u"PlateName").has_value());

  Result list = Run({"--json", "forms", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  nlohmann::json forms = nlohmann::json::parse(list.out);
  const nlohmann::json& last = forms.back();
  EXPECT_EQ(last["name"], "Tag(40mmX 60mm)");
  EXPECT_EQ(last["flags"], "printer");
  EXPECT_EQ(last["width_mm"], 40);
  EXPECT_EQ(last["length_mm"], 60);
}

TEST_F(SheetCliTest, FormsAddRefusedPrintsTheDialogsMessage) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"T", "--width", "9", "--length", "150"}, 1, "kelvra: Invalid Parameter (New Plate"},
      {{"T", "--width", "81", "--length", "150"}, 1, "kelvra: Invalid Parameter (New Plate"},
      {{"T", "--width", "40", "--length", "44"}, 1, "kelvra: Invalid Parameter (New Plate"},
      {{"T", "--width", "40", "--length", "501"}, 1, "kelvra: Invalid Parameter (New Plate"},
      {{"T", "--width", "100", "--length", "150"}, 1, "kelvra: Invalid Parameter: width 100"},
      {{"", "--width", "40", "--length", "150"}, 1, "kelvra: Invalid Parameter(Name)"},
      {{"T", "--width", "4x", "--length", "150"}, 2, "kelvra: --width \"4x\""},
      // The name is checked where it arrives: well-formed UTF-8, at most 19 characters (the
      // dialog adds the size's 12 to it and keeps 31).
      {{"T\xC0\xAF", "--width", "40", "--length", "150"},
       2,
       "kelvra: \"T\\xc0\\xaf\" is not valid UTF-8: an overlong form at byte 2"},
      {{"T\xED\xA0\x80", "--width", "40", "--length", "150"}, 2, "kelvra: \"T\\xed"},
      {{std::string(51, 'T'), "--width", "40", "--length", "150"}, 2, "kelvra: plate name \"TTT"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"forms", "add"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  for (const std::u16string& p : Plates()) EXPECT_EQ(p.find(u"T("), std::u16string::npos);
}

// Fifty characters is what the name edit takes; the dialog reads the first 31 and cuts the
// formatted name to 31, so the size part is lost here.
// The longest name keeps its size whole: 19 characters and the 12 of the size fill the 31 the
// dialog keeps. (The 50 characters the name edit takes would lose the size: refused above.)
TEST_F(SheetCliTest, FormsAddTakesANameAsLongAsThePlateNameKeepsWhole) {
  Result r = Run({"forms", "add", std::string(19, 'N'), "--width", "40", "--length", "150"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Plates().back(), std::u16string(19, u'N') + u"(40mmX150mm)");
}

TEST_F(SheetCliTest, FormsAddOfAnExistingNameSaysTheDatabaseRefusedIt) {
  ASSERT_EQ(Run({"forms", "add", "Tag", "--width", "40", "--length", "150"}).status, 0);
  Result again = Run({"forms", "add", "Tag", "--width", "40", "--length", "150"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("did not take the plate"), std::string::npos) << again.err;
  EXPECT_EQ(Plates().size(), 21u);
}

TEST_F(SheetCliTest, FormsRemoveAnswersTheQuestionAndRemovesThePlate) {
  ASSERT_EQ(Run({"forms", "add", "Tag", "--width", "40", "--length", "150"}).status, 0);
  Result r = Run({"forms", "remove", "Tag(40mmX150mm)"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "removed plate \"Tag(40mmX150mm)\"\n");
  EXPECT_EQ(Plates().size(), 20u);
  EXPECT_EQ(Dword(u"Forms?"), 0u);

  // Names are exact: another letter case names no plate.
  Result unknown = Run({"forms", "remove", "plate(20mmX 80mm)"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err.rfind("kelvra: no plate named \"plate(20mmX 80mm)\"", 0), 0u)
      << unknown.err;
  EXPECT_EQ(Plates().size(), 20u);
}

TEST_F(SheetCliTest, DocumentSheetWritesItsDevmodeWhenAccepted) {
  // A device mode of the driver's own form with 7 copies.
  namespace dm = kelvra::test::dm;
  const Bytes in = kelvra::test::DevmodeBuilder::Header(220, 176)
                       .Set32(dm::kFields, 0x100)  // DM_COPIES
                       .Set16(dm::kCopies, 7)
                       .bytes();
  const std::string inPath = store_.File("in.dm"), outPath = store_.File("out.dm");
  kelvra::test::WriteFile(inPath, in.data(), in.size());

  Result r = Run({"--json", "sheet", "document", "--devmode-in", inPath, "--devmode-out", outPath,
                  "--select", "Plate type=Roll sheets(Dull)", "--ok"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json report = nlohmann::json::parse(r.out);
  EXPECT_EQ(report["status"], "ok");
  EXPECT_EQ(report["items"][1]["caption"], "Plate type");
  EXPECT_EQ(report["items"][1]["selection"], "Roll sheets(Dull)");
  EXPECT_EQ(report["items"][3]["caption"], "Copies");
  EXPECT_EQ(report["items"][3]["selection"], "7");

  Bytes out = kelvra::test::ReadFile(outPath);
  ASSERT_EQ(out.size(), 396u);
  EXPECT_EQ(U16(out, 86), 7);           // dmCopies
  EXPECT_EQ(U32(out, 220 + 76), 3u);    // plateKind
  EXPECT_EQ(U32(out, 220 + 4), 0x02u);  // appliedItems: ITEM_PLATEKIND
  EXPECT_EQ(U16(out, 220 + 108), 666);  // sheetMark
  EXPECT_EQ(Dword(u"PlateKind"), 3u);

  // Cancelled: no file is written, and the command says so.
  const std::string cancelled = store_.File("cancelled.dm");
  Result c = Run(
      {"sheet", "document", "--devmode-out", cancelled, "--select", "Feeding=Auto", "--cancel"});
  EXPECT_EQ(c.status, 1);
  EXPECT_NE(c.err.find("was not written"), std::string::npos) << c.err;
  EXPECT_FALSE(kelvra::test::FileExists(cancelled));
}

TEST_F(SheetCliTest, SheetActionsThatCannotBeCarriedOutFailWithTheirReason) {
  Result r = Run({"sheet", "document", "--select", "Nope=1", "--ok"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Nope"), std::string::npos) << r.err;
  EXPECT_FALSE(Dword(u"PlateKind").has_value());

  Result bad = Run({"sheet", "document", "--select", "no equals sign"});
  EXPECT_EQ(bad.status, 2);
  Result both = Run({"sheet", "printer", "--ok", "--cancel"});
  EXPECT_EQ(both.status, 2);
}

TEST_F(SheetCliTest, SheetActionsRunInTheOrderGiven) {
  // Applied between the two choices of the feeding: the first one is stored, the sheet is then
  // cancelled.
  Result r = Run({"sheet", "document", "--select", "Feeding=Auto", "--apply", "--select",
                  "Feeding=Manual", "--cancel"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Dword(u"BinName"), 1u);
  // One value per option: a second one is not taken as another choice.
  Result two = Run({"sheet", "document", "--select", "Feeding=Auto", "Mirror Image Printing=Yes"});
  EXPECT_EQ(two.status, 2);
}

TEST_F(SheetCliTest, PrinterSheetShowsTheRemovalQuestion) {
  Result r =
      Run({"sheet", "printer", "--press", "Remove PLATE SIZE", "--answer", "cancel", "--show"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("message \"PLATE PRINTER\": \"Remove Form(Plate(20mmX 80mm)) ?\" -> cancel"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Plates().size(), 20u);
}

}  // namespace
