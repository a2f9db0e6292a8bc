// Window manager and common property sheet UI substitute: resources, dialogs, message boxes and
// sheets, driven through the scripted front end against the test module of tests/data/ui_module.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/kernel.h"
#include "platform/resource.h"
#include "platform/ui/resource_blob.h"
#include "platform/ui/scripted.h"
#include "platform/utf.h"
#include "ui_module.h"

namespace {

using kelvra::ui::Action;

// Plain substring search, case-sensitive. An empty part is found in any text, so a check through
// this helper needs a non-empty reason to mean something.
bool Contains(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

// A failed conversion is recorded with EXPECT_TRUE, which does not stop the test, so the caller
// still gets w back and carries on with it.
std::u16string Wide(std::string_view s) {
  std::u16string w;
  EXPECT_TRUE(kelvra::platform::ToUtf16(s, &w));
  return w;
}

// The test module, loaded once through the kernel's loader (which calls its DllInitialize).
struct TestModule {
  HMODULE module = nullptr;
  // The pointer types are taken from the declarations in ui_module.h through decltype, so a
  // changed signature there carries over to the casts in M() without an edit here.
  decltype(&UiTestGetLog) log = nullptr;
  decltype(&UiTestReset) reset = nullptr;
  decltype(&UiTestModule) self = nullptr;
  DLGPROC proc = nullptr;
};

// The lambda runs on the first call only, because m is a function-local static; later calls return
// the same handle and pointers. The module is not freed in this code, so the pointers stay usable
// from one test to the next. If loading fails, the struct is returned early with its other members
// null, and SetUp reports it.
const TestModule& M() {
  static TestModule m = [] {
    TestModule t;
    std::u16string path = Wide(KELVRA_UI_TEST_MODULE);
    t.module = LoadLibraryW(path.c_str());
    if (t.module == nullptr) return t;
    t.log = reinterpret_cast<decltype(&UiTestGetLog)>(GetProcAddress(t.module, "UiTestGetLog"));
    t.reset = reinterpret_cast<decltype(&UiTestReset)>(GetProcAddress(t.module, "UiTestReset"));
    t.self = reinterpret_cast<decltype(&UiTestModule)>(GetProcAddress(t.module, "UiTestModule"));
    t.proc = reinterpret_cast<DLGPROC>(GetProcAddress(t.module, "UiTestDialogProc"));
    return t;
  }();
  return m;
}

// Fixture for the tests that need the module. The module keeps one log and one set of items for
// the whole process, so SetUp resets it before each test, and tests that open several dialogs or
// sheets call reset themselves in between.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERT forms leave SetUp at the first failure, so the calls through log and self below
    // are not reached with a module that did not load.
    ASSERT_NE(M().module, nullptr) << "cannot load " << KELVRA_UI_TEST_MODULE;
    ASSERT_NE(M().log, nullptr);
    ASSERT_EQ(M().self(), M().module) << "DllInitialize did not receive the module handle";
    M().reset();
  }
  // Asks the module for its log on each call and returns a reference to it, not a copy. Read it
  // after the dialog or sheet has returned and before the next reset.
  const UiTestLog& Log() const { return *M().log(); }
};

// ---------------------------------------------------------------- resources

TEST(ResourceBlob, LayoutMatchesHandWorkedUnits) {
  // The smallest input that still uses each kind of record: one string, one dialog, one control.
  // The control has a negative id and a negative y so that the unsigned 16-bit storage of signed
  // values is covered as well.
  static constexpr kelvra::platform::String strings[] = {{7, u"ab"}};
  static constexpr kelvra::platform::Control controls[] = {
      {IDC_STATIC, u"S", u"x", 1, -2, 3, 4, 0x50000001}};
  static constexpr kelvra::platform::Dialog dialogs[] = {
      {9, u"C", 0x80C80000, 0, 0, 10, 20, u"F", 8, controls}};
  // The size has to be a constant because BuildBlob takes it as a template argument. BlobUnits
  // counts the units first and BuildBlob then fills exactly that many, both at compile time.
  constexpr size_t n = kelvra::platform::BlobUnits(strings, dialogs);
  constexpr auto blob = kelvra::platform::BuildBlob<n>(strings, dialogs);
  // A text is stored as its length, its characters and a zero, so "ab" becomes 2, a, b, 0. A
  // 32-bit style is stored low half first: 0x80C80000 becomes 0x0000, 0x80C8. Negative numbers
  // wrap to 16 bits: -2 becomes 0xFFFE. The records take 9 + 5 + 15 + 13 = 42 units, which is the
  // length held in the header.
  const char16_t expected[] = {
      u'K',   u'V',   u'R',   u'S', 1,      42, 0,  1, 1,  // header: 42 units, 1 string, 1 dialog
      7,      2,      u'a',   u'b', 0,                     // string 7 "ab"
      9,      0x0000, 0x80C8, 0,    0,      10, 20, 8, 1,    1, u'C', 0,    1, u'F', 0,  // dialog 9
      0xFFFF, 0x0001, 0x5000, 1,    0xFFFE, 3,  4,  1, u'S', 0, 1,    u'x', 0,  // its control
  };
  // This must be fatal: the loop below indexes expected by n, so a longer blob would read past the
  // array.
  ASSERT_EQ(n, std::size(expected));
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(blob[i], expected[i]) << "unit " << i;

  kelvra::ui::ParsedResources parsed;
  std::string error;
  // The same blob is read back, so builder and parser are checked against each other as well as
  // against the hand-written units.
  ASSERT_TRUE(kelvra::ui::ParseResourceBlob(blob, &parsed, &error)) << error;
  ASSERT_NE(parsed.FindString(7), nullptr);
  EXPECT_EQ(parsed.FindString(7)->text, u"ab");
  EXPECT_EQ(parsed.FindString(8), nullptr);
  const kelvra::ui::DialogTemplate* d = parsed.FindDialog(9);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->caption, u"C");
  EXPECT_EQ(d->style, 0x80C80000u);
  EXPECT_EQ(d->cy, 20);
  ASSERT_EQ(d->controls.size(), 1u);
  // The id was stored as 0xFFFF and must come back sign-extended as -1, not as 65535. The y
  // coordinate on the next line does the same with 0xFFFE and -2.
  EXPECT_EQ(d->controls[0].id, -1);
  EXPECT_EQ(d->controls[0].y, -2);
  EXPECT_EQ(d->controls[0].style, 0x50000001u);
  EXPECT_EQ(d->controls[0].className, u"S");
}

TEST(ResourceBlob, MalformedBlobsAreRefusedWithAReason) {
  static constexpr kelvra::platform::String strings[] = {{7, u"ab"}};
  // The class EDIT has four characters and the text is empty, so this control takes 15 units
  // instead of 13 and the blob is 44 units long. The indexes in the table below depend on these
  // exact texts.
  static constexpr kelvra::platform::Control controls[] = {{1, u"EDIT", u"", 0, 0, 1, 1, 0}};
  static constexpr kelvra::platform::Dialog dialogs[] = {
      {9, u"C", 0, 0, 0, 10, 20, u"F", 8, controls}};
  constexpr size_t n = kelvra::platform::BlobUnits(strings, dialogs);
  constexpr auto good = kelvra::platform::BuildBlob<n>(strings, dialogs);
  std::vector<char16_t> units(good.begin(), good.end());

  // Every truncated prefix is refused cleanly.
  for (size_t len = 0; len < n; ++len) {
    kelvra::ui::ParsedResources parsed;
    std::string error;
    EXPECT_FALSE(kelvra::ui::ParseResourceBlob(std::span(units.data(), len), &parsed, &error))
        << len;
    EXPECT_FALSE(error.empty()) << len;
  }

  // Each case overwrites one unit of the good blob. Units 0 to 3 are the mark, 4 the version, 5
  // the low half of the length. The string starts at 9, so 10 is its length and 13 its closing
  // zero. The dialog starts at 14 with its control count at 22. The control starts at 29, and 42
  // is the length of its empty text: claiming 3 there needs more than the single unit that is
  // left.
  struct Case {
    size_t index;
    char16_t value;
    const char* reason;
  } cases[] = {
      {0, u'X', "KVRS"},      {4, 2, "version"},
      {5, 3, "length"},       {5, static_cast<char16_t>(n + 1), "length"},
      {10, 200, "string 0"},   // text length beyond the blob
      {13, u'!', "string 0"},  // text without its zero
      {22, 5, "dialog"},       // more controls than present
      {42, 3, "control 0"},    // control text running past the end
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that exactly one unit differs from the good blob and the
    // reported reason can come from nothing else.
    std::vector<char16_t> bad = units;
    bad[c.index] = c.value;
    kelvra::ui::ParsedResources parsed;
    std::string error;
    EXPECT_FALSE(kelvra::ui::ParseResourceBlob(bad, &parsed, &error)) << c.index;
    EXPECT_TRUE(Contains(error, c.reason)) << c.index << ": " << error;
  }

  // A control needs a class.
  static constexpr kelvra::platform::Control noClass[] = {{1, u"", u"", 0, 0, 1, 1, 0}};
  static constexpr kelvra::platform::Dialog noClassDialog[] = {
      {9, u"C", 0, 0, 0, 1, 1, u"F", 8, noClass}};
  // BlobUnits is evaluated inside the template argument, so the same two tables have to be named
  // twice. kNoStrings stands for the empty string table.
  constexpr auto classless = kelvra::platform::BuildBlob<kelvra::platform::BlobUnits(
      kelvra::platform::kNoStrings, noClassDialog)>(kelvra::platform::kNoStrings, noClassDialog);
  {
    kelvra::ui::ParsedResources parsed;
    std::string error;
    EXPECT_FALSE(kelvra::ui::ParseResourceBlob(classless, &parsed, &error));
    EXPECT_TRUE(Contains(error, "class name")) << error;
  }

  // A blob that claims less than it holds leaves units over.
  std::vector<char16_t> longer = units;
  longer.push_back(0);
  // The length unit is raised to 45 together with the added unit, so the claimed and the real
  // length agree and the length check passes. The parser then reads its 44 units of records and
  // finds one left, which gives the "beyond" reason instead of "length".
  longer[5] = static_cast<char16_t>(n + 1);
  kelvra::ui::ParsedResources parsed;
  std::string error;
  EXPECT_FALSE(kelvra::ui::ParseResourceBlob(longer, &parsed, &error));
  EXPECT_TRUE(Contains(error, "beyond")) << error;
}

// The expected count is the smaller of the text length and buffer - 1, since one place goes to the
// closing zero. For the 70-character string 150, a buffer of 64 gives 63, 71 gives 70 exactly, and
// 80 still gives 70. A buffer of 1 has room for the zero alone.
TEST_F(UiTest, LoadStringCopiesAtMostOneLessThanTheBuffer) {
  const std::u16string seventy =
      u"0123456789012345678901234567890123456789012345678901234567890123456789";
  struct Case {
    UINT id;
    int buffer;
    int count;
  } cases[] = {
      {150, 64, 63}, {150, 71, 70}, {150, 80, 70}, {151, 64, 63}, {151, 63, 62},
      {101, 64, 5},  {101, 3, 2},   {101, 1, 0},   {152, 64, 0},  {999, 64, 0},
  };
  for (const Case& c : cases) {
    WCHAR buf[96];
    // The filler shows which units were written. A zero-filled buffer would hide both a missing
    // terminator and a write past the end.
    std::fill(std::begin(buf), std::end(buf), u'#');
    int got = LoadStringW(M().module, c.id, buf, c.buffer);
    EXPECT_EQ(got, c.count) << c.id << "/" << c.buffer;
    EXPECT_EQ(buf[c.count], 0) << c.id << "/" << c.buffer;
    // c.buffer is the index of the first unit outside the size that was passed. The largest size
    // is 80, so this stays inside the 96 units of buf.
    EXPECT_EQ(buf[c.buffer], u'#') << "written beyond the buffer: " << c.id << "/" << c.buffer;
    std::u16string want = c.id == 150 || c.id == 151 ? seventy.substr(0, c.count)
                          : c.id == 101              ? std::u16string(u"Plate").substr(0, c.count)
                                                     : u"";
    EXPECT_EQ(std::u16string(buf), want) << c.id << "/" << c.buffer;
  }
}

TEST_F(UiTest, LoadStringEdges) {
  // A zero-size buffer asks for a read-only pointer to the text.
  const WCHAR* text = nullptr;
  // With size 0 the buffer argument is really the address of a pointer, hence the cast. The return
  // value is the full length, 5 for "Plate". The view below is built from that length and so does
  // not rely on a zero after the text.
  EXPECT_EQ(LoadStringW(M().module, 101, reinterpret_cast<LPWSTR>(&text), 0), 5);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string_view(text, 5), u"Plate");

  // A module without resources (the test program, the UI library itself) has no strings.
  WCHAR buf[8] = {u'#'};
  // The buffer starts with '#', so the check of buf[0] proves that a failed load still writes an
  // empty string.
  EXPECT_EQ(LoadStringW(nullptr, 101, buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
  std::u16string lib = Wide(KELVRA_UI_TEST_MODULE);
  // Replaces the file name after the last slash, so the library is looked for in the directory of
  // the test module. Without a slash rfind gives npos, npos + 1 wraps to 0, and the bare library
  // name remains.
  lib = lib.substr(0, lib.rfind(u'/') + 1) + u"libkelvra_ui.so";
  HMODULE ui = LoadLibraryW(lib.c_str());
  ASSERT_NE(ui, nullptr);
  buf[0] = u'#';
  EXPECT_EQ(LoadStringW(ui, 101, buf, 8), 0);
  EXPECT_EQ(buf[0], 0);
  // LoadStringW returns 0 for several reasons; the error code tells a module without resources
  // apart from a missing string. It is read before FreeLibrary, which could replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
  FreeLibrary(ui);
  EXPECT_EQ(LoadStringW(M().module, 101, nullptr, 8), 0);
}

// ---------------------------------------------------------------- dialogs

struct DialogRun {
  INT_PTR result;
  kelvra::ui::SheetReport report;
};

// Opens dialog 101 with the module's own procedure and plays the actions against it. The front end
// is not passed to DialogBoxParamW, so it has to be constructed before the call and stay alive
// until the dialog returns. The 77 is the init parameter, which the module logs as initParam.
DialogRun RunDialog(std::vector<Action> actions, HWND owner = nullptr) {
  kelvra::ui::ScriptedFrontEnd fe(std::move(actions));
  INT_PTR r = DialogBoxParamW(M().module, MAKEINTRESOURCEW(101), owner, M().proc, 77);
  return {r, fe.Report()};
}

// Returns a pointer into d.controls, valid only as long as that record is. The first control with
// the id wins, and an unknown id gives null; the callers here ask for ids that template 101 has
// and use the result directly.
const kelvra::ui::ControlRecord* Control(const kelvra::ui::DialogRecord& d, int id) {
  for (const kelvra::ui::ControlRecord& c : d.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Built from the logged length, so the result does not depend on a terminator in the log.
std::u16string NameRead(const UiTestLog& log) {
  return std::u16string(log.name, log.nameLength);
}

TEST_F(UiTest, DialogTakesTypedValuesAndReturnsTheEndDialogValue) {
  // The controls are addressed in different ways: by label without its mnemonic, by label with it,
  // and by control id as text. 1002 is the length field, as the logged 500 shows.
  DialogRun run = RunDialog({Action::Type("Plate Name", "Tag"), Action::Type("Width(&W)", "10"),
                             Action::Type("1002", "500"), Action::Press("OK")});
  EXPECT_EQ(run.result, 1);
  EXPECT_TRUE(run.report.error.empty()) << run.report.error;
  EXPECT_EQ(run.report.performed, 4u);
  EXPECT_TRUE(run.report.messages.empty());
  EXPECT_EQ(Log().initDialogs, 1);
  EXPECT_EQ(Log().initParam, 77);
  EXPECT_EQ(Log().width, 10u);
  EXPECT_EQ(Log().length, 500u);
  EXPECT_EQ(NameRead(Log()), u"Tag");
  ASSERT_EQ(run.report.dialogs.size(), 1u);
  const kelvra::ui::DialogRecord& d = run.report.dialogs[0];
  EXPECT_EQ(d.templateId, 101);
  EXPECT_EQ(d.caption, "New Plate");
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(Control(d, 1000)->text, "Tag");
  EXPECT_EQ(Control(d, 1001)->text, "10");
}

TEST_F(UiTest, DialogRefusesOutOfRangeValuesAndStaysOpen) {
  // The limits are 10 to 80 for the width and 45 to 500 for the length. The refused cases sit one
  // step outside, at 9, 81, 44 and 501, and the accepted ones exactly on the edges, so an
  // off-by-one in either direction fails.
  struct Case {
    const char* width;
    const char* length;
    const char* name;
    const char* message;  // null: accepted
  } cases[] = {
      {"9", "150", "T", "Invalid Parameter"},
      {"81", "150", "T", "Invalid Parameter"},
      {"40", "44", "T", "Invalid Parameter"},
      {"40", "501", "T", "Invalid Parameter"},
      {"", "150", "T", "Invalid Parameter"},
      {"40", "abc", "T", "Invalid Parameter"},  // digits only: nothing is typed
      {"40", "150", "", "Invalid Parameter(Name)"},
      {"10", "45", "T", nullptr},
      {"80", "500", "T", nullptr},
  };
  for (const Case& c : cases) {
    M().reset();
    // Cancel follows OK on purpose. If OK closes the dialog the result is 1 and Cancel is not
    // used; if OK was refused, Cancel ends the dialog with 2. The result alone tells the two
    // outcomes apart.
    DialogRun run = RunDialog({Action::Type("Width", c.width), Action::Type("Length", c.length),
                               Action::Type("Plate Name", c.name), Action::Press("OK"),
                               Action::Press("Cancel")});
    std::string label = std::string(c.width) + "/" + c.length + "/" + c.name;
    if (c.message == nullptr) {
      EXPECT_EQ(run.result, 1) << label;
      EXPECT_TRUE(run.report.messages.empty()) << label;
      continue;
    }
    // The dialog stayed open after OK: the Cancel press reached it.
    EXPECT_EQ(run.result, 2) << label;
    // Five actions were performed although a message box came up in between: the box got its
    // answer without using one up.
    EXPECT_EQ(run.report.performed, 5u) << label;
    ASSERT_EQ(run.report.messages.size(), 1u) << label;
    EXPECT_EQ(run.report.messages[0].text, c.message) << label;
    EXPECT_EQ(run.report.messages[0].caption, "Error") << label;
    EXPECT_EQ(run.report.messages[0].type, static_cast<UINT>(MB_OK)) << label;
    EXPECT_EQ(run.report.messages[0].answer, IDOK) << label;
  }
}

TEST_F(UiTest, TypingHonoursLimitsAndDigitsOnly) {
  std::string sixty(60, 'n');
  // Running letters make the cut positions visible. A run of equal letters would compare equal
  // even if the wrong part of the text had been kept.
  for (int i = 0; i < 60; ++i) sixty[i] = static_cast<char>('a' + i % 26);
  DialogRun run =
      RunDialog({Action::Type("Plate Name", sixty), Action::Type("Width", "4x2"),
                 Action::Type("Length", "1234"), Action::Press("Default(&D)"),
                 Action::Type("Width", "123"), Action::Type("Length", "60"), Action::Press("OK")});
  EXPECT_EQ(run.result, 1);
  ASSERT_EQ(run.report.dialogs.size(), 1u);
  const kelvra::ui::DialogRecord& d = run.report.dialogs[0];
  // The width is traced like this: "4x2" loses its x and becomes 42, the default button puts 40
  // back, and "123" is then cut to 12 by the limit of 2. Typing replaces the old text; it does not
  // append to it.
  EXPECT_EQ(Control(d, 1000)->text, sixty.substr(0, 50));  // EM_LIMITTEXT 50
  EXPECT_EQ(Control(d, 1000)->limit, 50u);
  EXPECT_EQ(Control(d, 1001)->text, "12");  // limit 2
  EXPECT_EQ(Log().width, 12u);
  EXPECT_EQ(Log().length, 60u);
  // The procedure reads the name with a 32-character buffer: 31 characters.
  EXPECT_EQ(NameRead(Log()), Wide(sixty.substr(0, 31)));
  // Each typing the control did not take whole is noted.
  ASSERT_EQ(run.report.notes.size(), 4u);
  EXPECT_TRUE(Contains(run.report.notes[1], "control 1001 took \"42\"")) << run.report.notes[1];
  EXPECT_TRUE(Contains(run.report.notes[2], "control 1002 took \"123\"")) << run.report.notes[2];
}

TEST_F(UiTest, UpDownArrowsStayInTheirRange) {
  // The arrows can be named by the label of the edit they serve or by the id of the up-down
  // control itself. The width goes from 40 by 100 steps and stops at 80; the length goes from 150
  // by -1000 and stops at 45.
  DialogRun run = RunDialog({Action::Arrows("Width", 100), Action::Arrows("1004", -1000),
                             Action::Type("Plate Name", "T"), Action::Press("OK")});
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(Log().width, 80u);
  EXPECT_EQ(Log().length, 45u);
  const kelvra::ui::DialogRecord& d = run.report.dialogs[0];
  EXPECT_EQ(Control(d, 1003)->lower, 10);
  EXPECT_EQ(Control(d, 1003)->upper, 80);
  EXPECT_EQ(Control(d, 1003)->buddyId, 1001);
  EXPECT_EQ(Control(d, 1004)->buddyId, 1002);
  EXPECT_EQ(Control(d, 1001)->text, "80");

  M().reset();
  // Small steps that stay in range, to show that the count is applied exactly: 40 - 3 = 37 and 150
  // + 2 = 152. The new dialog starts again from its defaults, not from the values of the run
  // above.
  run = RunDialog({Action::Arrows("1003", -3), Action::Arrows("Length", 2),
                   Action::Type("Plate Name", "T"), Action::Press("OK")});
  EXPECT_EQ(Log().width, 37u);
  EXPECT_EQ(Log().length, 152u);
}

TEST_F(UiTest, DefaultButtonPutsBackTheSizesAndKeepsTheName) {
  // There is no OK here, so the procedure never accepts the values. The test reads the control
  // texts from the dialog record instead of the log.
  DialogRun run = RunDialog({Action::Type("Plate Name", "Keep"), Action::Type("Width", "20"),
                             Action::Type("Length", "99"), Action::Press("Default")});
  EXPECT_EQ(run.result, 2);  // the actions ran out: cancelled
  const kelvra::ui::DialogRecord& d = run.report.dialogs[0];
  EXPECT_EQ(Control(d, 1000)->text, "Keep");
  EXPECT_EQ(Control(d, 1001)->text, "40");
  EXPECT_EQ(Control(d, 1002)->text, "150");
}

TEST_F(UiTest, DialogWithoutActionsIsCancelledWithTheProcedureFocus) {
  // With an empty script the record shows the dialog as the procedure set it up: focus on the
  // name, width 40, length 150.
  DialogRun run = RunDialog({});
  EXPECT_EQ(run.result, 2);
  const kelvra::ui::DialogRecord& d = run.report.dialogs[0];
  EXPECT_TRUE(Control(d, 1000)->focused);  // the procedure put it there and returned 0
  EXPECT_EQ(Control(d, 1001)->text, "40");
  EXPECT_EQ(Control(d, 1002)->text, "150");
  // Without any front end the dialog is cancelled too.
  EXPECT_EQ(DialogBoxParamW(M().module, MAKEINTRESOURCEW(101), nullptr, M().proc, 0), 2);
}

TEST_F(UiTest, DialogActionsThatCannotBeDoneStopTheScript) {
  // The last text is written as two adjacent literals because b is a hex digit: in one literal it
  // would be taken as part of the \xAF escape. The position in the message counts from 1, so byte
  // 2 is the 0xC0 after the a.
  struct Case {
    Action action;
    const char* reason;
  } cases[] = {
      {Action::Type("Nothing", "x"), "no control"},
      {Action::Press("Custom Plate"), "no button"},  // a group box is not a button
      {Action::Type("OK", "x"), "not an edit"},
      {Action::Answer(IDOK), "no message box"},
      // An overlong '/' is refused, not typed as a slash.
      {Action::Type("1000",
                    "a\xC0\xAF"
                    "b"),
       "\"a\\xc0\\xafb\" is not valid UTF-8: an overlong form at byte 2"},
  };
  for (const Case& c : cases) {
    // The OK after the bad action must not run. A result of 2 with nothing performed shows that
    // the script stopped at its first action and the dialog was cancelled.
    DialogRun run = RunDialog({c.action, Action::Press("OK")});
    EXPECT_EQ(run.result, 2) << c.reason;
    EXPECT_TRUE(Contains(run.report.error, c.reason)) << run.report.error;
    EXPECT_EQ(run.report.performed, 0u);
  }
}

TEST_F(UiTest, DialogBoxRefusesMissingTemplatesAndOwners) {
  EXPECT_EQ(DialogBoxParamW(M().module, MAKEINTRESOURCEW(102), nullptr, M().proc, 0), -1);
  // The code is checked right after the call it belongs to, before another call can replace it.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(DialogBoxParamW(nullptr, MAKEINTRESOURCEW(101), nullptr, M().proc, 0), -1);
  // The address of a local variable serves as a handle that is not null but belongs to no window,
  // so this tests the handle check and not the null case.
  int notAWindow = 0;
  EXPECT_EQ(DialogBoxParamW(M().module, MAKEINTRESOURCEW(101), reinterpret_cast<HWND>(&notAWindow),
                            M().proc, 0),
            -1);
  EXPECT_EQ(DialogBoxParamW(M().module, MAKEINTRESOURCEW(101), nullptr, nullptr, 0), -1);
  // The procedure was never sent its init message in any of the four calls, so they failed before
  // a dialog was set up.
  EXPECT_EQ(Log().initDialogs, 0);
}

// A front end that runs one probe on the dialog and then closes it.
class Probe : public kelvra::ui::FrontEnd {
 public:
  // SetFrontEnd returns the front end that was current until now. It is kept in before_ as a plain
  // pointer and is not owned.
  explicit Probe(std::function<void(HWND)> f)
      : f_(std::move(f)), before_(kelvra::ui::SetFrontEnd(this)) {}
  ~Probe() override { kelvra::ui::SetFrontEnd(before_); }
  // Returning false tells the dialog that there is nothing more to do, and it is then cancelled;
  // that is why the probing tests expect 2 from DialogBoxParamW.
  bool StepDialog(HWND dialog) override {
    if (f_) {
      auto f = std::move(f_);
      // A moved-from std::function is in an unspecified state, so it is cleared by hand. This
      // happens before f runs, so a step made from inside the probe would not start it again.
      f_ = nullptr;
      f(dialog);
    }
    // Kept so that a test can try the handle again once the dialog is gone.
    last = dialog;
    return false;
  }
  int AnswerMessageBox(const kelvra::ui::MessageBoxRequest&) override { return IDOK; }
  bool StepSheet(kelvra::ui::Sheet&) override { return false; }
  HWND last = nullptr;

 private:
  std::function<void(HWND)> f_;
  kelvra::ui::FrontEnd* before_;
};

TEST_F(UiTest, GetDlgItemIntReadsOnlyDecimalNumbers) {
  // The numeric edges are those of 32 bits: 4294967295 is the largest unsigned value and
  // 4294967296 is refused. Read as signed, 2147483648 is already one too many. A sign is refused
  // in an unsigned read, blanks around the number are accepted, and blanks inside it are not.
  struct Case {
    const char16_t* text;
    BOOL isSigned;
    UINT value;
    BOOL translated;
  } cases[] = {
      {u"", FALSE, 0, FALSE},           {u"abc", FALSE, 0, FALSE},
      {u"12", FALSE, 12, TRUE},         {u"  12 ", FALSE, 12, TRUE},
      {u"12a", FALSE, 0, FALSE},        {u"1 2", FALSE, 0, FALSE},
      {u"-5", FALSE, 0, FALSE},         {u"-5", TRUE, static_cast<UINT>(-5), TRUE},
      {u"+7", FALSE, 0, FALSE},         {u"4294967295", FALSE, 4294967295u, TRUE},
      {u"4294967296", FALSE, 0, FALSE}, {u"2147483648", TRUE, 0, FALSE},
  };
  // An ASSERT inside the lambda leaves only the lambda, not the test. The dialog still closes and
  // the check on its result below still runs.
  Probe probe([&](HWND dlg) {
    for (const Case& c : cases) {
      ASSERT_TRUE(SetDlgItemTextW(dlg, 1001, c.text));
      // 7 is neither TRUE nor FALSE, so the comparison fails if GetDlgItemInt leaves the flag
      // unwritten.
      BOOL translated = 7;
      EXPECT_EQ(GetDlgItemInt(dlg, 1001, &translated, c.isSigned), c.value)
          << kelvra::platform::ToUtf8(c.text);
      EXPECT_EQ(translated, c.translated) << kelvra::platform::ToUtf8(c.text);
    }
    SetDlgItemTextW(dlg, 1001, u"17");
    EXPECT_EQ(GetDlgItemInt(dlg, 1001, nullptr, FALSE), 17u);  // no translated flag needed
    SetDlgItemInt(dlg, 1001, static_cast<UINT>(-3), TRUE);
    WCHAR buf[16];
    GetDlgItemTextW(dlg, 1001, buf, 16);
    EXPECT_EQ(std::u16string(buf), u"-3");
    // The same bits written as unsigned: 4294967296 - 3 = 4294967293.
    SetDlgItemInt(dlg, 1001, static_cast<UINT>(-3), FALSE);
    GetDlgItemTextW(dlg, 1001, buf, 16);
    EXPECT_EQ(std::u16string(buf), u"4294967293");
    // A control id the dialog does not have.
    BOOL translated = TRUE;
    // The flag is TRUE before the call, so a missing control has to clear it and not merely return
    // 0.
    EXPECT_EQ(GetDlgItemInt(dlg, 4242, &translated, FALSE), 0u);
    EXPECT_EQ(translated, FALSE);
  });
  EXPECT_EQ(DialogBoxParamW(M().module, MAKEINTRESOURCEW(101), nullptr, M().proc, 0), 2);
}

TEST_F(UiTest, ControlMessagesAndTextBuffers) {
  // Declared outside the lambda because the handle is used again after the dialog has closed.
  HWND edit = nullptr;
  Probe probe([&](HWND dlg) {
    edit = GetDlgItem(dlg, 1000);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(GetDlgCtrlID(edit), 1000);
    EXPECT_EQ(GetParent(edit), dlg);
    // GetWindowTextW copies at most one less than the buffer and a zero.
    const std::u16string forty = u"0123456789012345678901234567890123456789";
    SetWindowTextW(edit, forty.c_str());  // the typing limit does not apply to the program
    WCHAR buf[40];
    std::fill(std::begin(buf), std::end(buf), u'#');
    // With a size of 32 the text takes units 0 to 30 and the zero is unit 31. Unit 32 must still
    // hold the filler.
    EXPECT_EQ(GetWindowTextW(edit, buf, 32), 31);
    EXPECT_EQ(std::u16string(buf), forty.substr(0, 31));
    EXPECT_EQ(buf[32], u'#');
    EXPECT_EQ(GetWindowTextW(edit, buf, 0), 0);
    EXPECT_EQ(GetWindowTextLengthW(edit), 40);
    EXPECT_EQ(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0), 50);

    HWND ud = GetDlgItem(dlg, 1003);
    // UDM_GETRANGE returns the upper limit in the low word and the lower one in the high word,
    // hence 80 before 10 in MAKELONG.
    EXPECT_EQ(static_cast<DWORD>(SendMessageW(ud, UDM_GETRANGE, 0, 0)),
              static_cast<DWORD>(MAKELONG(80, 10)));
    // Setting the position also writes the number into the buddy edit, so the clamped 80 can be
    // read from control 1001.
    SendMessageW(ud, UDM_SETPOS, 0, MAKELONG(1000, 0));  // clamped to the range
    EXPECT_EQ(GetDlgItemInt(dlg, 1001, nullptr, FALSE), 80u);
    EXPECT_EQ(LOWORD(SendMessageW(ud, UDM_GETPOS, 0, 0)), 80);
    SetDlgItemTextW(dlg, 1001, u"zz");
    EXPECT_NE(HIWORD(SendMessageW(ud, UDM_GETPOS, 0, 0)), 0);  // the buddy shows no number
    EXPECT_EQ(reinterpret_cast<HWND>(SendMessageW(ud, UDM_GETBUDDY, 0, 0)), GetDlgItem(dlg, 1001));

    EXPECT_TRUE(IsWindowVisible(dlg));
    EXPECT_EQ(GetFocus(), edit);
    // SetFocus returns the window that had the focus before. The focus is moved to another control
    // before the edit is hidden.
    HWND before = SetFocus(GetDlgItem(dlg, 1002));
    EXPECT_EQ(before, edit);
    // ShowWindow returns whether the window was visible before the call, not whether the call
    // worked.
    EXPECT_EQ(ShowWindow(edit, SW_HIDE), TRUE);
    EXPECT_FALSE(IsWindowVisible(edit));
    std::string error;
    // TypeText and ClickButton act for the user and so respect hidden and disabled controls,
    // unlike SetWindowTextW above, which is the program's own access.
    EXPECT_FALSE(kelvra::ui::TypeText(edit, u"x", &error));
    EXPECT_TRUE(Contains(error, "hidden")) << error;
    EnableWindow(GetDlgItem(dlg, IDOK), FALSE);
    EXPECT_FALSE(kelvra::ui::ClickButton(GetDlgItem(dlg, IDOK), &error));
    EXPECT_TRUE(Contains(error, "disabled")) << error;
  });
  EXPECT_EQ(DialogBoxParamW(M().module, MAKEINTRESOURCEW(101), nullptr, M().proc, 0), 2);
  // The dialog's windows are gone once it returned; their handles are refused.
  ASSERT_NE(edit, nullptr);
  // Both the child's handle and the dialog's own are tried, through functions that read, write and
  // end a dialog. Each has to refuse the stale handle without touching freed state.
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_FALSE(IsWindow(probe.last));
  EXPECT_EQ(GetDlgItem(probe.last, 1000), nullptr);
  EXPECT_FALSE(SetWindowTextW(edit, u"x"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
  EXPECT_FALSE(EndDialog(probe.last, 1));
}

// ---------------------------------------------------------------- message boxes

TEST_F(UiTest, MessageBoxesGetScriptedOrSafeAnswers) {
  // No front end: the safe answer.
  EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", MB_OK), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"t", u"c", 9), 0);

  // Scripted answers mean agree or decline and are mapped to the buttons the box has: IDOK gives
  // IDYES on a yes/no box and IDCANCEL gives IDNO. The fourth box finds the script empty and gets
  // the unscripted answer, which does not count as an error.
  kelvra::ui::ScriptedFrontEnd fe(
      {Action::Answer(IDOK), Action::Answer(IDOK), Action::Answer(IDCANCEL)});
  EXPECT_EQ(MessageBoxW(nullptr, u"first", u"Q", MB_OKCANCEL), IDOK);
  EXPECT_EQ(MessageBoxW(nullptr, u"second", nullptr, MB_YESNO | MB_ICONQUESTION), IDYES);
  EXPECT_EQ(MessageBoxW(nullptr, u"third", u"Q", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxW(nullptr, u"fourth", u"Q", MB_OKCANCEL), IDCANCEL);  // none left
  const kelvra::ui::SheetReport& r = fe.Report();
  ASSERT_EQ(r.messages.size(), 4u);
  EXPECT_EQ(r.messages[0].text, "first");
  EXPECT_TRUE(r.messages[0].scripted);
  EXPECT_EQ(r.messages[1].caption, "Error");  // a null caption shows as "Error"
  EXPECT_EQ(r.messages[2].answer, IDNO);
  EXPECT_FALSE(r.messages[3].scripted);
  EXPECT_TRUE(r.error.empty()) << r.error;
}

TEST_F(UiTest, AnAnswerTheBoxDoesNotOfferStopsTheScript) {
  kelvra::ui::ScriptedFrontEnd fe({Action::Answer(IDCANCEL)});
  // The box still has to return one of its own buttons, so it gives IDOK although IDCANCEL was
  // scripted. The mismatch shows only in the report's error.
  EXPECT_EQ(MessageBoxW(nullptr, u"only ok", u"c", MB_OK), IDOK);
  EXPECT_TRUE(Contains(fe.Report().error, "no such button")) << fe.Report().error;
}

// ---------------------------------------------------------------- sheets

kelvra::ui::SheetReport OpenSheet(std::vector<Action> actions, WORD flags = 0) {
  DEVICEPROPERTYHEADER header;
  std::memset(&header, 0, sizeof header);
  header.cbSize = sizeof header;
  header.Flags = flags;
  // The structure's field is not const, so the literal needs the cast; the name must not be
  // written through it.
  header.pszPrinterName = const_cast<LPTSTR>(u"Test Printer");
  return kelvra::ui::RunSheet(M().module, "UiTestSheet", reinterpret_cast<LPARAM>(&header),
                              std::move(actions));
}

// Copies the first cbCount callback reasons, in the order of the calls, so that whole sequences
// can be compared at once.
std::vector<int> Reasons(const UiTestLog& log) {
  return std::vector<int>(log.cbReasons, log.cbReasons + log.cbCount);
}

TEST_F(UiTest, SheetShowsTheItemsItWasGiven) {
  kelvra::ui::SheetReport r = OpenSheet({Action::Accept()});
  ASSERT_EQ(r.status, CPSUI_OK) << r.error;
  EXPECT_EQ(r.title, "Test Printer");
  EXPECT_EQ(r.headerFlags, PSUIHDRF_PROPTITLE | PSUIHDRF_NOAPPLYNOW);
  EXPECT_EQ(r.callerName, "Plate Printer Driver");
  // Fatal, because the checks below index r.items by the kItem constants.
  ASSERT_EQ(r.items.size(), static_cast<size_t>(kItemCount));
  // A selection of the items, not the full list. The group header has no option type, which the
  // report gives as -1. Items under it are on level 2, and those without a choice list expect an
  // empty vector.
  struct Expect {
    int item;
    const char* caption;
    int type;
    int level;
    std::vector<std::string> choices;
  } expected[] = {
      {kItemHeader, "Plate", -1, 1, {}},
      {kItemPlateType, "Plate type", TVOT_LISTBOX, 2, {"A", "B", "C"}},
      {kItemColor, "Color", TVOT_2STATES, 2, {"Monochrome", "Color"}},
      {kItemCopies, "Copies", TVOT_UDARROW, 2, {}},
      {kItemOrientation, "Orientation", TVOT_2STATES, 2, {"Portrait", "Landscape"}},
      {kItemNewPlate, "New PLATE SIZE", TVOT_PUSHBUTTON, 2, {}},
      {kItemRemovePlate, "Remove PLATE SIZE", TVOT_PUSHBUTTON, 2, {}},
  };
  for (const Expect& e : expected) {
    const kelvra::ui::ItemView& v = r.items[e.item];
    EXPECT_EQ(v.caption, e.caption);
    EXPECT_EQ(v.type, e.type) << e.caption;
    EXPECT_EQ(v.level, e.level) << e.caption;
    std::vector<std::string> choices;
    for (const kelvra::ui::ChoiceView& c : v.choices) choices.push_back(c.text);
    EXPECT_EQ(choices, e.choices) << e.caption;
    // The module stores the item's index as its user data, so this shows that the view and the
    // record at this position belong together.
    EXPECT_EQ(v.userData, static_cast<ULONG_PTR>(e.item)) << e.caption;
  }
  // A header has nothing to select; its sel holds the icon id instead. The revert test allows for
  // this too.
  EXPECT_EQ(r.items[kItemHeader].sel, IDI_CPSUI_PAPER_OUTPUT);
  EXPECT_EQ(r.items[kItemCopies].lower, 1);
  EXPECT_EQ(r.items[kItemCopies].upper, 999);
  EXPECT_EQ(r.items[kItemCopies].unit, "Unit");
  EXPECT_EQ(r.items[kItemNewPlate].pushStyle, PUSHBUTTON_TYPE_CALLBACK);
  EXPECT_EQ(r.items[kItemColor].selText, "Monochrome");
  // Hidden items stay in the report with a flag, so the indexes of the items after them do not
  // shift.
  EXPECT_TRUE(r.items[kItemSecret].hidden);
  EXPECT_TRUE(r.items[kItemLocked].disabled);
  EXPECT_FALSE(r.items[kItemDither].disabled);
  std::string listing = kelvra::ui::FormatReport(r);
  EXPECT_TRUE(Contains(listing, "\"Plate type\" [listbox] = \"A\"")) << listing;
  EXPECT_TRUE(Contains(listing, "result: ok")) << listing;
}

TEST_F(UiTest, SheetRunsThePrintSubsystemsCallSequence) {
  // destroy is the parameter of the last call: 1 after OK and 0 after cancel. An empty script ends
  // like a cancel, so a sheet cannot be accepted by accident.
  struct Case {
    std::vector<Action> actions;
    LONG status;
    LPARAM destroy;
  } cases[] = {
      {{Action::Accept()}, CPSUI_OK, 1},
      {{Action::Cancel()}, CPSUI_CANCEL, 0},
      {{}, CPSUI_CANCEL, 0},  // the actions ran out
  };
  for (const Case& c : cases) {
    M().reset();
    kelvra::ui::SheetReport r = OpenSheet(c.actions);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.result, static_cast<DWORD>(c.status));  // the entry point's Result
    EXPECT_EQ(Log().setResult, c.status);
    EXPECT_EQ(Log().destroyParam, c.destroy);
    // The reasons are compared as a whole list, which checks the order and also that no further
    // call was made. Setting the result has to come before destroy, while the module's data still
    // exists.
    std::vector<int> reasons(Log().reasons, Log().reasons + Log().reasonCount);
    EXPECT_EQ(reasons,
              (std::vector<int>{PROPSHEETUI_REASON_INIT, PROPSHEETUI_REASON_GET_INFO_HEADER,
                                PROPSHEETUI_REASON_SET_RESULT, PROPSHEETUI_REASON_DESTROY}));
    EXPECT_EQ(Log().initAddCode, 1);  // one page added
    // OK applies the sheet before it closes; cancel does not.
    std::vector<int> expected;
    if (c.status == CPSUI_OK) expected.push_back(CPSUICB_REASON_APPLYNOW);
    EXPECT_EQ(Reasons(Log()), expected);
  }
}

TEST_F(UiTest, SelectingWritesSelAndCallsBackOnlyOnAChange) {
  // Item and choice names are matched without regard to case, so the second action finds the same
  // item and choice, sees that nothing changes and makes no callback. The script ends in Cancel to
  // keep the apply callback out of the count.
  kelvra::ui::SheetReport r =
      OpenSheet({Action::Select("Dithering", "Fine"),
                 Action::Select("dithering", "fine"),         // the same: no call
                 Action::Select("Orientation", "Landscape"),  // no OPTIF_CALLBACK
                 Action::Cancel()});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(Log().selAtSetResult[kItemDither], 1);
  // The selection is written into the module's record even when the item asks for no callback;
  // that flag decides only whether the module is told.
  EXPECT_EQ(Log().selAtSetResult[kItemOrientation], 1);
  ASSERT_EQ(Log().cbCount, 1);
  EXPECT_EQ(Log().cbReasons[0], CPSUICB_REASON_SEL_CHANGED);
  EXPECT_EQ(Log().cbItems[0], kItemDither);
  // The callback gets the earlier selection, 0, while the record already holds the new one, 1.
  EXPECT_EQ(Log().cbOldSel[0], 0);
  EXPECT_EQ(r.items[kItemOrientation].selText, "Landscape");
  ASSERT_EQ(r.callbacks.size(), 1u);
  EXPECT_EQ(r.callbacks[0].item, "Dithering");
  EXPECT_EQ(r.callbacks[0].action, CPSUICB_ACTION_OPTIF_CHANGED);
}

TEST_F(UiTest, SheetRereadsOnlyMarkedItemsUntilReinit) {
  // The plate type's callback sets Copies (marked) and Mirror (not marked).
  kelvra::ui::SheetReport r = OpenSheet({Action::Select("Plate type", "B"), Action::Cancel()});
  EXPECT_EQ(r.items[kItemCopies].sel, 5);
  EXPECT_EQ(r.items[kItemMirror].sel, 0);           // still shown as it was read
  EXPECT_EQ(Log().selAtSetResult[kItemMirror], 1);  // though the module holds 1

  M().reset();
  r = OpenSheet(
      {Action::Select("Plate type", "C"), Action::Select("Feeding", "Auto"), Action::Cancel()});
  EXPECT_EQ(r.items[kItemMirror].sel, 1);  // REINIT_ITEMS read everything again
  EXPECT_EQ(r.items[kItemMirror].selText, "Yes");
  EXPECT_EQ(r.items[kItemFeeding].selText, "Auto");
}

TEST_F(UiTest, DisabledItemsRefuseChanges) {
  // Choosing Color makes the module disable Dithering, so the second action fails. Actions are
  // counted from 1 in the error text.
  kelvra::ui::SheetReport r = OpenSheet(
      {Action::Select("Color", "Color"), Action::Select("Dithering", "Fine"), Action::Accept()});
  EXPECT_TRUE(r.items[kItemDither].disabled);
  EXPECT_TRUE(Contains(r.error, "action 2")) << r.error;
  EXPECT_TRUE(Contains(r.error, "disabled")) << r.error;
  EXPECT_EQ(r.status, CPSUI_CANCEL);  // a stopped script never accepts
  EXPECT_EQ(Log().selAtSetResult[kItemDither], 0);
  // Cancelling does not roll the record back: the selection made before the script stopped is
  // still there when the result is set.
  EXPECT_EQ(Log().selAtSetResult[kItemColor], 1);

  M().reset();
  // Going back to Monochrome enables Dithering again, and the same choice that failed above is now
  // taken.
  r = OpenSheet({Action::Select("Color", "Color"), Action::Select("Color", "Monochrome"),
                 Action::Select("Dithering", "Fine"), Action::Accept()});
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_FALSE(r.items[kItemDither].disabled);
  EXPECT_EQ(Log().selAtSetResult[kItemDither], 1);

  M().reset();
  r = OpenSheet({Action::Select("Locked", "Y")});
  EXPECT_TRUE(Contains(r.error, "disabled")) << r.error;
  EXPECT_EQ(Log().cbCount, 0);
}

TEST_F(UiTest, SheetWithoutPermissionChangesNothing) {
  // One script for each way of changing something. Revert and Apply are refused as well, although
  // neither names an item.
  std::vector<Action> refused[] = {
      {Action::Select("Mirror", "Yes")},
      {Action::SetNumber("Copies", 3)},
      {Action::Press("New PLATE SIZE")},
      {Action::Revert()},
      {Action::Apply()},
  };
  for (const std::vector<Action>& actions : refused) {
    M().reset();
    kelvra::ui::SheetReport r = OpenSheet(actions, DPS_NOPERMISSION);
    EXPECT_TRUE(Contains(r.error, "permission")) << actions[0].Describe() << ": " << r.error;
    EXPECT_EQ(Log().cbCount, 0) << actions[0].Describe();
    EXPECT_EQ(Log().selAtSetResult[kItemMirror], 0);
    // 1 is the opening value of Copies, so the refused 3 was not written. The dialog result of 0
    // below shows that the push button did not open its dialog.
    EXPECT_EQ(Log().selAtSetResult[kItemCopies], 1);
    EXPECT_EQ(Log().dialogResult, 0);
  }
  // OK still closes the sheet, without applying anything.
  M().reset();
  kelvra::ui::SheetReport r = OpenSheet({Action::Accept()}, DPS_NOPERMISSION);
  EXPECT_EQ(r.status, CPSUI_OK);
  EXPECT_EQ(Log().cbCount, 0);
}

TEST_F(UiTest, SheetRefusesWhatItCannotFindOrTake) {
  // An Accept follows each bad action in the loop below. The cancelled status therefore proves
  // that the script stopped and did not skip ahead to OK.
  struct Case {
    Action action;
    const char* reason;
  } cases[] = {
      {Action::Select("Secret", "X"), "no item"},  // hidden
      {Action::Select("Nothing", "X"), "no item"},
      {Action::Select("Mirror", "Maybe"), "\"No\", \"Yes\""},
      {Action::SetNumber("Copies", 1000), "1 to 999"},
      {Action::SetNumber("Copies", 0), "1 to 999"},
      {Action::Select("Copies", "many"), "number"},
      {Action::SetNumber("Mirror", 1), "does not take a number"},
      {Action::Press("Mirror"), "not a push button"},
      {Action::Type("Width", "1"), "no dialog"},
      {Action::Answer(IDOK), "no message box"},
  };
  for (const Case& c : cases) {
    M().reset();
    kelvra::ui::SheetReport r = OpenSheet({c.action, Action::Accept()});
    EXPECT_TRUE(Contains(r.error, c.reason)) << c.action.Describe() << ": " << r.error;
    EXPECT_EQ(r.status, CPSUI_CANCEL) << c.action.Describe();
    EXPECT_EQ(Log().cbCount, 0) << c.action.Describe();
  }
  M().reset();
  // 999 is the upper limit itself and has to be accepted, while 1000 was refused above.
  kelvra::ui::SheetReport r = OpenSheet({Action::SetNumber("Copies", 999), Action::Cancel()});
  EXPECT_EQ(Log().selAtSetResult[kItemCopies], 999);
  EXPECT_EQ(r.items[kItemCopies].selText, "999");
  M().reset();
  // For an item that takes a number, Select reads its value as a number, so "12" works here and
  // "many" was refused above.
  OpenSheet({Action::Select("Copies", "12"), Action::Cancel()});
  EXPECT_EQ(Log().selAtSetResult[kItemCopies], 12);
}

TEST_F(UiTest, PushButtonOpensTheDialogFromItsCallback) {
  // The dialog runs inside the push button's callback, so one script serves the sheet, the dialog
  // and then the sheet again. A width of 9 is below the minimum of 10; the next Type corrects it
  // in the same dialog.
  kelvra::ui::SheetReport r =
      OpenSheet({Action::Press("New PLATE SIZE"), Action::Type("Plate Name", "Tag"),
                 Action::Type("Width", "9"),
                 Action::Press("OK"),  // refused with a message; stays open
                 Action::Type("Width", "20"), Action::Press("OK"), Action::Accept()});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(r.status, CPSUI_OK);
  EXPECT_EQ(Log().dialogResult, 1);
  EXPECT_EQ(Log().width, 20u);
  EXPECT_EQ(Log().cbReasons[0], CPSUICB_REASON_PUSHBUTTON);
  EXPECT_EQ(Log().cbItems[0], kItemNewPlate);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text, "Invalid Parameter");
  // One record although OK was pressed twice: the refused OK left the same dialog open.
  ASSERT_EQ(r.dialogs.size(), 1u);
  EXPECT_EQ(r.dialogs[0].result, 1);

  // A sheet action while the dialog is open leaves the dialog with Cancel first.
  M().reset();
  r = OpenSheet(
      {Action::Press("New PLATE SIZE"), Action::Select("Mirror", "Yes"), Action::Accept()});
  EXPECT_TRUE(r.error.empty()) << r.error;
  // 2 is the value of IDCANCEL. Mirror is then changed on the sheet by the very action that caused
  // the dialog to close.
  EXPECT_EQ(Log().dialogResult, 2);
  EXPECT_EQ(Log().selAtSetResult[kItemMirror], 1);
}

TEST_F(UiTest, PushButtonQuestionTakesTheScriptedAnswer) {
  kelvra::ui::SheetReport r =
      OpenSheet({Action::Press("Remove PLATE SIZE"), Action::Answer(IDOK), Action::Cancel()});
  EXPECT_TRUE(r.error.empty()) << r.error;
  EXPECT_EQ(Log().answer, IDOK);
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].text, "Remove Form(Tag) ?");
  EXPECT_EQ(r.messages[0].caption, "PLATE PRINTER");
  EXPECT_EQ(r.messages[0].type, static_cast<UINT>(MB_OKCANCEL));
  EXPECT_TRUE(r.messages[0].scripted);

  M().reset();
  // Cancel is an action for the sheet, so the message box does not take it as its answer. The box
  // is declined and the script then goes on to cancel the sheet.
  r = OpenSheet({Action::Press("Remove PLATE SIZE"), Action::Cancel()});
  EXPECT_EQ(Log().answer, IDCANCEL);  // unanswered: the safe answer
  EXPECT_FALSE(r.messages[0].scripted);
}

TEST_F(UiTest, RevertRestoresTheOpeningSelections) {
  // Choosing plate type B also makes the module set Copies and Mirror by itself, so Revert has to
  // undo the module's own changes as well as the scripted ones.
  kelvra::ui::SheetReport r =
      OpenSheet({Action::Select("Mirror", "Yes"), Action::Select("Plate type", "B"),
                 Action::SetNumber("Copies", 7), Action::Revert(), Action::Accept()});
  ASSERT_TRUE(r.error.empty()) << r.error;
  for (int i = 0; i < kItemCount; ++i) {
    // The opening values: the icon id for the header, 1 for Copies and 0 for the rest.
    LONG opened = i == kItemHeader ? IDI_CPSUI_PAPER_OUTPUT : i == kItemCopies ? 1 : 0;
    EXPECT_EQ(Log().selAtSetResult[i], opened) << "item " << i;
    EXPECT_EQ(r.items[i].sel, opened) << "item " << i;
  }
  std::vector<int> reasons = Reasons(Log());
  // Needed before the subtraction below: size() is unsigned, so size() - 2 would wrap to a huge
  // index for a shorter list.
  ASSERT_GE(reasons.size(), 2u);
  EXPECT_EQ(reasons[reasons.size() - 2], CPSUICB_REASON_ITEMS_REVERTED);
  EXPECT_EQ(reasons.back(), CPSUICB_REASON_APPLYNOW);
}

TEST_F(UiTest, ExtendedCheckBoxTogglesItsFlagAndCallsBack) {
  // Checking a box that is already checked is no change, so two identical actions give one
  // callback. The state lives in the item's flags, not in its selection.
  kelvra::ui::SheetReport r =
      OpenSheet({Action::Check("Feeding", true), Action::Check("Feeding", true), Action::Cancel()});
  ASSERT_TRUE(r.error.empty()) << r.error;
  EXPECT_TRUE(r.items[kItemFeeding].hasExtendedCheck);
  EXPECT_TRUE(r.items[kItemFeeding].extendedChecked);
  EXPECT_NE(Log().flagsAtSetResult[kItemFeeding] & OPTIF_ECB_CHECKED, 0u);
  EXPECT_EQ(Reasons(Log()), std::vector<int>{CPSUICB_REASON_ECB_CHANGED});  // once: no change
  // The sheet cleared the OPTIF_CHANGED mark after reading the item again.
  EXPECT_EQ(Log().flagsAtSetResult[kItemFeeding] & OPTIF_CHANGED, 0u);

  M().reset();
  // Revert restores the flag too, although it is not part of sel.
  r = OpenSheet({Action::Check("Feeding", true), Action::Revert(), Action::Cancel()});
  EXPECT_EQ(Log().flagsAtSetResult[kItemFeeding] & OPTIF_ECB_CHECKED, 0u);
  EXPECT_FALSE(r.items[kItemFeeding].extendedChecked);

  M().reset();
  r = OpenSheet({Action::Check("Mirror", true)});
  EXPECT_TRUE(Contains(r.error, "no extended check box")) << r.error;
  M().reset();
  r = OpenSheet({Action::Check("Feeding", true)}, DPS_NOPERMISSION);
  EXPECT_TRUE(Contains(r.error, "permission")) << r.error;
}

TEST_F(UiTest, ApplyCallsBackAndHoldingKeepsTheSheetOpen) {
  // Apply calls back like OK does but leaves the sheet open, so the Cancel after it still decides
  // the status.
  kelvra::ui::SheetReport r = OpenSheet({Action::Apply(), Action::Cancel()});
  EXPECT_EQ(r.status, CPSUI_CANCEL);
  ASSERT_EQ(r.callbacks.size(), 1u);
  EXPECT_EQ(r.callbacks[0].reason, CPSUICB_REASON_APPLYNOW);
  EXPECT_EQ(r.callbacks[0].action, CPSUICB_ACTION_ITEMS_APPLIED);
  // The result recorded here is the callback's own return value; CPSUI_OK lets the apply go
  // through.
  EXPECT_EQ(r.callbacks[0].result, static_cast<ULONG_PTR>(CPSUI_OK));
  EXPECT_EQ(Log().setResult, CPSUI_CANCEL);

  // The first OK is held back by the callback; the second closes the sheet.
  M().reset();
  r = OpenSheet({Action::Accept(), Action::Accept()}, kUiTestHoldOnce);
  EXPECT_EQ(r.status, CPSUI_OK);
  EXPECT_EQ(Reasons(Log()), (std::vector<int>{CPSUICB_REASON_APPLYNOW, CPSUICB_REASON_APPLYNOW}));
  M().reset();
  // With a single OK the held sheet stays open, the script runs out and the sheet is cancelled.
  r = OpenSheet({Action::Accept()}, kUiTestHoldOnce);
  EXPECT_EQ(r.status, CPSUI_CANCEL);
}

TEST_F(UiTest, MalformedSheetRecordIsRefused) {
  kelvra::ui::SheetReport r = OpenSheet({Action::Accept()}, kUiTestBadRecord);
  // Failures are negative, apart from CPSUI_OK and CPSUI_CANCEL, so a refused sheet cannot be
  // mistaken for a cancelled one.
  EXPECT_LT(r.status, 0);
  EXPECT_FALSE(r.error.empty());
  EXPECT_EQ(Log().initAddResult, 0);
  EXPECT_EQ(Log().initAddCode, ERR_CPSUI_INVALID_PDATA);
  EXPECT_EQ(Log().reasonCount, 1);  // INIT only: the module released its sheet itself
}

TEST_F(UiTest, ActionsLeftAfterTheSheetClosedAreReported) {
  // The leftover action is reported but does not change the outcome: the sheet was already
  // accepted, so the status stays CPSUI_OK and Mirror is not touched.
  kelvra::ui::SheetReport r = OpenSheet({Action::Accept(), Action::Select("Mirror", "Yes")});
  EXPECT_EQ(r.status, CPSUI_OK);
  EXPECT_TRUE(Contains(r.error, "left")) << r.error;
  EXPECT_EQ(Log().selAtSetResult[kItemMirror], 0);
}

TEST(ScriptedActions, ParseTheirTextForm) {
  // The first word picks the kind, and the text around the equals sign gives target and value,
  // with inner blanks kept. Numbers go to number and leave the text empty; "answer cancel" stores
  // IDCANCEL there and "on" stores 1. Parts a kind does not use are expected to be empty or 0.
  struct Case {
    const char* text;
    Action::Kind kind;
    const char* target;
    const char* value;
    LONG number;
  } cases[] = {
      {"select Plate type=Roll sheets(Dull)", Action::Kind::kSelect, "Plate type",
       "Roll sheets(Dull)", 0},
      {"number Copies=12", Action::Kind::kSetNumber, "Copies", "", 12},
      {"press New PLATE SIZE", Action::Kind::kPress, "New PLATE SIZE", "", 0},
      {"type Width=40", Action::Kind::kType, "Width", "40", 0},
      {"arrows 1003=-2", Action::Kind::kArrows, "1003", "", -2},
      {"answer cancel", Action::Kind::kAnswer, "", "", IDCANCEL},
      {"check Item=on", Action::Kind::kCheck, "Item", "", 1},
      {"ok", Action::Kind::kAccept, "", "", 0},
      {"apply", Action::Kind::kApply, "", "", 0},
  };
  for (const Case& c : cases) {
    Action a;
    std::string error;
    ASSERT_TRUE(kelvra::ui::ParseAction(c.text, &a, &error)) << c.text << ": " << error;
    EXPECT_EQ(a.kind, c.kind) << c.text;
    EXPECT_EQ(a.target, c.target) << c.text;
    EXPECT_EQ(a.text, c.value) << c.text;
    EXPECT_EQ(a.number, c.number) << c.text;
  }
  // In turn: no equals sign, a value that is no number, an unknown answer, an unknown verb, and
  // extra text after a verb that takes none. The error has to repeat the whole input.
  for (const char* bad : {"select Plate", "number Copies=x", "answer maybe", "jump", "ok now"}) {
    Action a;
    std::string error;
    EXPECT_FALSE(kelvra::ui::ParseAction(bad, &a, &error)) << bad;
    EXPECT_TRUE(Contains(error, bad)) << error;
  }
}

// The one number reader of the sheet's selections and the scripted actions: a LONG with blanks
// around it and an optional sign, nothing else.
TEST(ScriptedActions, NumbersAreLongsAndNothingElse) {
  // The smallest value is written as -2147483647 - 1 because 2147483648 alone does not fit a
  // 32-bit int, and the minus sign is applied to the literal afterwards.
  const struct {
    const char* text;
    bool ok;
    LONG value;
  } cases[] = {
      {"12", true, 12},
      {" -7\t", true, -7},
      {"+3", true, 3},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, -2147483647 - 1},
      {"2147483648", false, 0},   // one past the largest
      {"-2147483649", false, 0},  // one past the smallest
      {"", false, 0},
      {"-", false, 0},
      {"1 2", false, 0},
      {"12a", false, 0},
      {"0x10", false, 0},
  };
  for (const auto& c : cases) {
    // 99 does not occur among the expected values, so finding it afterwards proves that a refused
    // text leaves the output as it was.
    LONG v = 99;
    EXPECT_EQ(kelvra::ui::ParseLong(c.text, &v), c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 99) << c.text;
  }
}

}  // namespace
