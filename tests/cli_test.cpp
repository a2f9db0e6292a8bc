// Tests of the kelvra command: the built executable run as a user runs it, against a temporary
// store, with its files checked byte by byte at offsets worked out by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "record_bytes.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Result = kelvra::test::KelvraResult;

using kelvra::test::U16;
using kelvra::test::U32;

// Drives the command from outside: a test hands arguments to Run, gets back the exit status and
// both output streams, then looks at the files the run left in the temporary store's folder. Runs
// within one test share that store and folder, so a file made or a printer added by one run is
// there for the next, and the order of the runs matters. Failures go through ExpectOneErrorLine,
// where status 2 stands for arguments the command turns down and 1 for a file, printer, form or
// store it cannot work with. Tests that set up printer data or forms do so in this process through
// the spooler's own calls before the command reads them.
class CliTest : public kelvra::test::StoreTest {
 protected:
  // Runs kelvra with the temporary store in $KELVRA_STORE.
  Result Run(std::vector<std::string> args, const std::string& storeOverride = "") {
    return kelvra::test::RunKelvra(store_, std::move(args), storeOverride);
  }

  // One line on stderr, nothing on stdout.
  void ExpectOneErrorLine(const Result& r, int status, const std::string& mentions) {
    EXPECT_EQ(r.status, status) << r.err;
    // A command that fails must not have printed part of a result first, since a script reading
    // stdout would take it for an answer.
    EXPECT_TRUE(r.out.empty()) << r.out;
    // Counts newlines, so a message without its final newline gives 0 and fails, and one that
    // echoes a raw newline from an argument gives 2 and fails as well.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(mentions), std::string::npos) << r.err;
  }

  std::string F(const std::string& name) { return store_.File(name); }
};

TEST_F(CliTest, DefaultDevmodeIsWrittenAndShown) {
  const Result made = Run({"devmode", "default", "-o", F("d.bin")});
  ASSERT_EQ(made.status, 0) << made.err;
  const Bytes d = kelvra::test::ReadFile(F("d.bin"));
  // 396 is the public part of 220 bytes plus 176 private bytes, the two sizes checked below at
  // offsets 68 and 70.
  ASSERT_EQ(d.size(), 396u);
  // dmDeviceName: the driver's name; dmFormName empty; the identification words.
  const char16_t driver[] = u"Kelvra Plate Printer";
  // The name has 20 UTF-16 units, so it fills bytes 0 to 39 and its terminator is the word at 40.
  // The field itself is 32 units long, which puts the first identification word at 64.
  for (size_t i = 0; i < 20; ++i) EXPECT_EQ(U16(d, 2 * i), driver[i]);
  EXPECT_EQ(U16(d, 40), 0);
  EXPECT_EQ(U16(d, 64), 0x0401);
  EXPECT_EQ(U16(d, 66), 0x0114);
  EXPECT_EQ(U16(d, 68), 220);
  EXPECT_EQ(U16(d, 70), 176);
  // 0x1F holds the five bits from orientation to scale, 0xF00 copies, source, quality and colour,
  // 0x4000 the TrueType option and 0x10000 the form name. The duplex bit, 0x1000, is not set.
  EXPECT_EQ(U32(d, 72), 0x14F1Fu);
  EXPECT_EQ(U16(d, 102), 0);
  // The private part begins right behind the public one, at offset dmSize.
  EXPECT_EQ(std::memcmp(d.data() + 220, "PRIV", 4), 0);

  const Result shown = Run({"devmode", "show", F("d.bin")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  // Each text is looked for on its own, so the order of the lines is not tested. dmDuplex is
  // expected although its bit is missing from dmFields: the value is shown whether or not the
  // field is marked as set.
  for (const char* line :
       {"dmDeviceName: \"Kelvra Plate Printer\"",
        "dmSpecVersion: 0x0401",
        "dmSize: 220",
        "dmDriverExtra: 176",
        "dmOrientation: 1",
        "dmScale: 100",
        "dmCopies: 1",
        "dmDefaultSource: 15",
        "dmPrintQuality: 300",
        "dmColor: 2",
        "dmDuplex: 1",
        "dmTTOption: 1",
        "dmFormName: \"\"",
        "dmPanningHeight: 0",
        "signature: \"PRIV\"",
        "appliedItems: 0x0",
        "darkness: 3",
        "copies: 1",
        "sheetMark: 999",
        "0x14F1F (DM_ORIENTATION | DM_PAPERSIZE | DM_PAPERLENGTH | DM_PAPERWIDTH | DM_SCALE | "
        "DM_COPIES | DM_DEFAULTSOURCE | DM_PRINTQUALITY | DM_COLOR | DM_TTOPTION | DM_FORMNAME)"}) {
    EXPECT_NE(shown.out.find(line), std::string::npos) << line;
  }

  const Result json = Run({"--json", "devmode", "show", F("d.bin")});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"dmDeviceName\": \"Kelvra Plate Printer\""), std::string::npos);
  EXPECT_NE(json.out.find("\"sheetMark\": 999"), std::string::npos);
}

TEST_F(CliTest, ConvertToTheOlderFormAndBack) {
  ASSERT_EQ(Run({"devmode", "default", "-o", F("d.bin")}).status, 0);
  const Result old = Run({"devmode", "convert", F("d.bin"), "--to", "351", "-o", F("o.bin")});
  ASSERT_EQ(old.status, 0) << old.err;
  const Bytes d = kelvra::test::ReadFile(F("d.bin"));
  const Bytes o = kelvra::test::ReadFile(F("o.bin"));
  // 188 public bytes and 32 private ones, against 220 and 176 in the current form.
  ASSERT_EQ(o.size(), 220u);
  EXPECT_EQ(U16(o, 64), 0x0320);
  EXPECT_EQ(U16(o, 66), 0x0350);
  EXPECT_EQ(U16(o, 68), 188);
  EXPECT_EQ(U16(o, 70), 32);
  EXPECT_EQ(Bytes(o.begin(), o.begin() + 64), Bytes(d.begin(), d.begin() + 64));
  // Together with the name before it, this leaves only the four words at 64 to 71 (two versions,
  // two sizes) free to differ in the public part.
  EXPECT_EQ(Bytes(o.begin() + 72, o.begin() + 188), Bytes(d.begin() + 72, d.begin() + 188));
  // The first 32 private bytes are kept but move from offset 220 to 188, because the public part
  // in front of them is 32 bytes shorter.
  EXPECT_EQ(Bytes(o.begin() + 188, o.end()), Bytes(d.begin() + 220, d.begin() + 252));

  const Result shown = Run({"devmode", "show", F("o.bin")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("dmSpecVersion: 0x0320"), std::string::npos);
  EXPECT_EQ(shown.out.find("dmICMMethod"), std::string::npos);  // not in a 188-byte part
  EXPECT_EQ(shown.out.find("darkness"), std::string::npos);     // not in 32 private bytes

  const Result back = Run({"devmode", "convert", F("o.bin"), "--to", "current", "-o", F("c.bin")});
  ASSERT_EQ(back.status, 0) << back.err;
  // The older form has lost the public bytes 188 to 219 and the last 144 private bytes, so the way
  // back has to fill them in. The result can equal the first file because that file held nothing
  // but defaults; a record with other values in those places would not come back whole.
  EXPECT_EQ(kelvra::test::ReadFile(F("c.bin")), d);
}

TEST_F(CliTest, MalformedRecordsAreRefused) {
  ASSERT_EQ(Run({"devmode", "default", "-o", F("d.bin")}).status, 0);
  const Bytes d = kelvra::test::ReadFile(F("d.bin"));
  // One byte less than the 396 that the record's own sizes add up to.
  kelvra::test::WriteFile(F("short.bin"), d.data(), 395);
  // Ends inside the device name, before the size words at 68 and 70, so no sizes can be read from
  // it at all.
  kelvra::test::WriteFile(F("tiny.bin"), d.data(), 40);
  Bytes unknown(d.begin(), d.begin() + 220);
  unknown[64] = unknown[65] = 0;  // dmSpecVersion 0
  unknown[68] = 200;              // dmSize 200: no known version
  // With dmSize 200 this makes 220, exactly the file's length. The sizes therefore agree, and the
  // refusal has to come from the unknown version instead of the length check.
  unknown[70] = 20;
  unknown[71] = 0;
  kelvra::test::WriteFile(F("unknown.bin"), unknown.data(), unknown.size());

  ExpectOneErrorLine(Run({"devmode", "show", F("short.bin")}), 1, "dmSize 220 + dmDriverExtra 176");
  ExpectOneErrorLine(Run({"devmode", "show", F("tiny.bin")}), 1,
                     "shorter than a device-mode header");
  ExpectOneErrorLine(Run({"devmode", "convert", F("short.bin"), "--to", "351", "-o", F("x.bin")}),
                     1, "short.bin");
  ExpectOneErrorLine(Run({"devmode", "convert", F("unknown.bin"), "--to", "351", "-o", F("x.bin")}),
                     1, "cannot convert");
  ExpectOneErrorLine(Run({"devmode", "show", F("missing.bin")}), 1, "missing.bin");
  // Both refused conversions named this output, and neither may have created it.
  EXPECT_FALSE(kelvra::test::FileExists(F("x.bin")));
}

TEST_F(CliTest, UnwritableOutputLeavesNothingBehind) {
  ExpectOneErrorLine(Run({"devmode", "default", "-o", F("no-such-folder/d.bin")}), 1,
                     "no-such-folder/d.bin");
  // A folder where the file should go: the rename fails and the temporary file is removed.
  ASSERT_EQ(mkdir(F("taken").c_str(), 0755), 0);
  ExpectOneErrorLine(Run({"devmode", "default", "-o", F("taken")}), 1, "taken");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(store_.dir())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("taken", 0) == 0 && name != "taken") left.push_back(name);
  }
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(CliTest, UsageErrorsExitWith2) {
  // No d.bin exists in this test. Status 2 instead of 1 shows that the arguments are judged before
  // the input file is opened.
  ExpectOneErrorLine(Run({"devmode", "convert", F("d.bin"), "-o", F("x.bin")}), 2, "--to");
  ExpectOneErrorLine(Run({"devmode", "convert", F("d.bin"), "--to", "400", "-o", F("x.bin")}), 2,
                     "400");
  ExpectOneErrorLine(Run({"nonsense"}), 2, "nonsense");
  EXPECT_EQ(Run({"--help"}).status, 0);
}

TEST_F(CliTest, AnEmptyValueIsRefusedNamingTheOption) {
  const struct {
    std::vector<std::string> args;
    // The message gives the long name of the option even where the case uses the short one: -o is
    // reported as --output.
    const char* mentions;
  } kCases[] = {
      {{"print", "--text", "x", "--copies", ""}, "--copies: the value is empty"},
      {{"print", "--text", "x", "--dither", ""}, "--dither: the value is empty"},
      {{"print", "--text", "x", "--feed", ""}, "--feed: the value is empty"},
      {{"print", "--text", "x", "-o", ""}, "--output: the value is empty"},
      {{"print", "--text", ""}, "--text: the value is empty"},
      {{"--store", "", "printer", "list"}, "--store: the value is empty"},
      {{"devmode", "default", "-o", ""}, "--output: the value is empty"},
      {{"printer", "add", "P", "--port", ""}, "--port: the value is empty"},
      // As the help says: once for all lines, or once per line.
      {{"print", "--text", "a", "--text", "b", "--font", "A", "--font", "B", "--font", "C"},
       "3 --font values for 2 --text lines"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    ExpectOneErrorLine(Run(c.args), 2, c.mentions);
  }
  // Nothing went to the printer's port.
  EXPECT_FALSE(kelvra::test::FileExists(store_.DefaultPort()));
}

TEST_F(CliTest, EchoedValuesAreCutAndEveryMessageIsOneLine) {
  // The three UTF-8 bytes of U+2026, the single character that marks a cut value.
  const std::string ellipsis = "\xE2\x80\xA6";
  // Far too many digits for any integer type, so the number must be reported as out of range and
  // not wrap to a value that happens to fit. Linux limits a single argument to 128 KiB with 4 KiB
  // pages; a much longer value would keep the child from starting.
  const std::string huge(100000, '9');
  const struct {
    std::vector<std::string> args;
    int status;
    std::string mentions;
  } kCases[] = {
      {{"print", "--text", "x", "--copies", huge},
       2,
       "--copies " + std::string(64, '9') + ellipsis + " is out of range (give 1 to 999)"},
      {{"print", "--text", "x", "--plate", "two\nlines"}, 2, "has no plate named \"two\\nlines\""},
      {{"forms", "remove", "two\nlines"}, 1, "no plate named \"two\\nlines\""},
      {{"printer", "remove", std::string(100000, 'p')},
       1,
       "no printer named \"" + std::string(64, 'p') + ellipsis + "\""},
      {{"print", "--text", "x", "--printer", "a\nb"}, 1, "no printer named \"a\\nb\" in the store"},
      {{"sheet", "document", "--answer", std::string(100000, 'a')}, 2, ellipsis},
      {{"caps", std::string(100000, 'c')}, 2, "unknown capability \"" + std::string(64, 'c')},
  };
  for (const auto& c : kCases) {
    // Cut so that a failure's trace stays short.
    SCOPED_TRACE(c.mentions.substr(0, 80));
    const Result r = Run(c.args);
    // For the cases with a newline in the value this also proves the escaping: the text must show
    // a backslash and an n, and a raw newline would make a second line.
    ExpectOneErrorLine(r, c.status, c.mentions);
    EXPECT_LT(r.err.size(), 1000u);  // a plate list at most, never the whole value
  }
}

TEST_F(CliTest, PrintersAreAddedListedAndRemoved) {
  const Result added =
      Run({"printer", "add", "Label Printer", "--port", F("label.prn"), "--driver", "Kelvra X"});
  ASSERT_EQ(added.status, 0) << added.err;
  // Differs from the printer just added only in case, so names are compared without regard to it.
  ExpectOneErrorLine(Run({"printer", "add", "label printer"}), 1, "already exists");

  const Result list = Run({"printer", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("* Plate Printer"), std::string::npos);
  EXPECT_NE(list.out.find("Label Printer\tdriver: Kelvra X\tport: " + F("label.prn")),
            std::string::npos);

  // The new printer's default record carries its driver's name.
  ASSERT_EQ(Run({"devmode", "default", "--printer", "Label Printer", "-o", F("l.bin")}).status, 0);
  const Bytes l = kelvra::test::ReadFile(F("l.bin"));
  ASSERT_EQ(l.size(), 396u);
  // "Kelvra X" has 8 units: K at byte 0, X as unit 7 at byte 14, and the terminator at byte 16.
  EXPECT_EQ(U16(l, 0), u'K');
  EXPECT_EQ(U16(l, 14), u'X');
  EXPECT_EQ(U16(l, 16), 0);

  ASSERT_EQ(Run({"printer", "remove", "Label Printer"}).status, 0);
  // Removing the same name again fails, so a removal of nothing is an error and not a silent
  // success.
  ExpectOneErrorLine(Run({"printer", "remove", "Label Printer"}), 1, "Label Printer");
  ExpectOneErrorLine(Run({"devmode", "default", "--printer", "Label Printer", "-o", F("m.bin")}), 1,
                     "Label Printer");
  EXPECT_FALSE(kelvra::test::FileExists(F("m.bin")));
  EXPECT_EQ(Run({"printer", "list"}).out.find("Label Printer"), std::string::npos);
}

// An overlong '/' (C0 AF) does not get a printer past the name check: the name is refused, and
// a job to it cannot land two folders above the store.
TEST_F(CliTest, AnOverlongSlashDoesNotLeadOutOfTheStoresFolder) {
  // The store lies two folders down, so a name that climbs two levels would land in the temporary
  // folder itself, where the walk below can find it.
  const std::string deep = F("a/b/spooler.db");
  // The literal is split before ESCAPED because a hex escape takes every hex digit that follows,
  // and E is one.
  const std::string name =
      "..\xC0\xAF..\xC0\xAF"
      "ESCAPED";
  ExpectOneErrorLine(Run({"printer", "add", name}, deep), 1, "invalid printer name");
  // The same name with plain slashes, as a lenient decoder would have stored it. Had the add been
  // let through in that form, this job would find its printer.
  const Result print = Run({"print", "--printer", "../../ESCAPED", "--text", "x"}, deep);
  EXPECT_NE(print.status, 0);
  // The refused name must also leave the store usable, so the list has to succeed and not merely
  // lack the name.
  const Result list = Run({"printer", "list"}, deep);
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out.find("ESCAPED"), std::string::npos) << list.out;
  // Nothing but the store and our own output files, anywhere below the temporary folder.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(store_.dir())) {
    EXPECT_EQ(entry.path().filename().string().find("ESCAPED"), std::string::npos) << entry.path();
  }
  EXPECT_FALSE(kelvra::test::FileExists(store_.dir() + "/../ESCAPED.prn"));
}

TEST_F(CliTest, PrinterDataIsDecodedByType) {
  {
    // The inner block closes this handle before the command is run.
    kelvra::test::Printer admin(true);
    ASSERT_TRUE(admin.ok());
    DWORD darkness = 5;
    SetPrinterDataW(admin.get(), u"Darkness", REG_DWORD, reinterpret_cast<LPBYTE>(&darkness), 4);
    char16_t name[32] = u"Plate(40mmX150mm)";
    // Passes the whole buffer, 32 units or 64 bytes, though the text has only 17. The listing must
    // therefore give the length as 64 and still end the text at its terminator.
    SetPrinterDataW(admin.get(), u"PlateNameSz", REG_SZ, reinterpret_cast<LPBYTE>(name), 64);
    uint8_t blob[3] = {0x01, 0xAB, 0xFF};
    SetPrinterDataW(admin.get(), u"PrinterData", REG_BINARY, blob, 3);
  }
  KvSpoolerSetStorePath(store_.path().c_str());  // let the child have the store to itself
  const Result r = Run({"printer", "data"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("3 values"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Darkness         REG_DWORD     4  5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("PlateNameSz      REG_SZ       64  Plate(40mmX150mm)"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("PrinterData      REG_BINARY    3  01 ab ff"), std::string::npos) << r.out;

  // Here --json follows the command and its argument, while the device-mode test puts it first;
  // both places must work.
  const Result json = Run({"printer", "data", "Plate Printer", "--json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_NE(json.out.find("\"value\": 5"), std::string::npos) << json.out;

  ExpectOneErrorLine(Run({"printer", "data", "Nobody"}), 1, "Nobody");
}

TEST_F(CliTest, FormsAreListedInMillimetres) {
  {
    kelvra::test::Printer admin(true);
    FORM_INFO_1W plate{};
    plate.Flags = FORM_PRINTER;
    char16_t name[] = u"Plate(40mmX150mm)";
    plate.pName = name;
    // Sizes are in thousandths of a millimetre: 40000 by 150000 is listed as 40 x 150, and the
    // right edge of 39500 below as 39.5.
    plate.Size = {40000, 150000};
    plate.ImageableArea = {500, 0, 39500, 150000};
    ASSERT_TRUE(AddFormW(admin.get(), 1, reinterpret_cast<LPBYTE>(&plate)));
  }
  const Result r = Run({"forms", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("    1  builtin  Letter"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("215.9 x 279.4"), std::string::npos);
  const size_t plate = r.out.find("printer  Plate(40mmX150mm)");
  ASSERT_NE(plate, std::string::npos) << r.out;
  // Runs from the word "printer" to the end of that line, so the sizes looked for next cannot be
  // found in another form's line.
  const std::string line = r.out.substr(plate, r.out.find('\n', plate) - plate);
  EXPECT_NE(line.find("40 x 150"), std::string::npos) << line;
  EXPECT_NE(line.find("0.5,0 - 39.5,150"), std::string::npos) << line;
  // The plate was added last, so its paper number is the count of forms.
  const size_t lineStart = r.out.rfind('\n', plate) + 1;
  const int paper = std::stoi(r.out.substr(lineStart, plate - lineStart));
  // One line of the output is not a form, hence the minus one: with n forms there are n + 1
  // newlines, and the last form has number n.
  EXPECT_EQ(static_cast<size_t>(paper),
            static_cast<size_t>(std::count(r.out.begin(), r.out.end(), '\n')) - 1);
}

TEST_F(CliTest, CorruptStoreIsNamedInTheError) {
  const std::string bad = F("corrupt.db");
  const std::string junk(4096, 'x');
  kelvra::test::WriteFile(bad, junk.data(), junk.size());
  ExpectOneErrorLine(Run({"printer", "list"}, bad), 1, "corrupt.db");
  // Run still puts the good temporary store in the environment here, so an error that names
  // corrupt.db shows that --store takes precedence over it.
  ExpectOneErrorLine(Run({"--store", bad, "devmode", "default", "-o", F("d.bin")}), 1,
                     "corrupt.db");
  // The store fails before any output is written, although writing a default record needs no input
  // file.
  EXPECT_FALSE(kelvra::test::FileExists(F("d.bin")));
}

}  // namespace
