// The interface module's start-up, print query and printer events, through its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/kernel.h"
#include "platform/spooler_control.h"
#include "platform/ui/resource_blob.h"
#include "platform/winuser.h"
#include "test_support.h"

namespace {

typedef BOOL (*PFN_DLL_INITIALIZE)(HANDLE, DWORD, LPVOID);
typedef BOOL (*PFN_DEV_QUERY_PRINT_EX)(void*);
typedef BOOL (*PFN_PRINTER_EVENT)(LPWSTR, int, DWORD, LPARAM);

constexpr int kCacheRefresh = 5;

// True when the shared object at `path` is in the process.
bool IsLoaded(const std::string& path) {
  // RTLD_NOLOAD makes dlopen return a handle only when the object is already resident, so asking
  // the question does not load the file.
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  // A successful probe still adds a reference. Without this dlclose the probe itself would keep
  // the object loaded and spoil later residency checks.
  dlclose(handle);
  return true;
}

// Holds one load of the module for the length of each test. A test that releases module_ itself
// must put a valid handle back before it ends, because TearDown releases module_ once more.
class StartupTest : public kelvra::test::StoreTest {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(kelvra::test::LibPathW("libkelvraprops.so").c_str());
    ASSERT_NE(module_, nullptr);
    event_ = reinterpret_cast<PFN_PRINTER_EVENT>(GetProcAddress(module_, "DrvPrinterEvent"));
    ASSERT_NE(event_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  HMODULE module_ = nullptr;
  PFN_PRINTER_EVENT event_ = nullptr;
  // Thirteen characters plus the terminator fill the array exactly. It is a writable array because
  // the event entry point takes a non-const LPWSTR, to which a string literal does not convert.
  char16_t printer_[14] = u"Plate Printer";
};

// Checks both directions by plain symbol name. The second list is a sample, so a newly added
// internal function is covered only once its name is put there.
TEST_F(StartupTest, ExportsTheEntryPointsAndNothingInternal) {
  for (const char* name : {"DllInitialize", "DevQueryPrintEx", "DrvConvertDevMode",
                           "DrvDeviceCapabilities", "DrvPrinterEvent"}) {
    EXPECT_NE(GetProcAddress(module_, name), nullptr) << name;
  }
  for (const char* name :
       {"ghInstance", "PsEnumBins", "PsEnumPlateKind", "PackOptItemTemplate",
        "PrepareDataForCommonUi", "RePackItemPlateSize", "ItemInfo", "SetDefaultDevMode"}) {
    EXPECT_EQ(GetProcAddress(module_, name), nullptr) << name;
  }
}

TEST_F(StartupTest, ModuleKeepsItselfLoadedAfterTheLastRelease) {
  const std::string path = kelvra::test::LibPath("libkelvraprops.so");
  HMODULE again = LoadLibraryW(kelvra::test::LibPathW("libkelvraprops.so").c_str());
  // The same handle shows that this was a second reference to one module, so the two releases
  // below match the load here and the one in SetUp.
  ASSERT_EQ(again, module_);
  FreeLibrary(again);
  FreeLibrary(module_);
  // Every load of ours is given back; the module's own extra load holds it in the process.
  EXPECT_TRUE(IsLoaded(path));
  // Both loads are gone by now, so a fresh one is taken to give TearDown something of its own to
  // release.
  module_ = LoadLibraryW(kelvra::test::LibPathW("libkelvraprops.so").c_str());
  ASSERT_NE(module_, nullptr);
}

TEST_F(StartupTest, ModuleWhosePathIsCutLoadsNothingElse) {
  // A copy of the module under a path longer than the 260 characters the module asks for. The
  // path cut to 259 characters names another file, which must not be loaded in its place.
  namespace fs = std::filesystem;
  const std::string file = "/libkelvraprops.so";
  const size_t kept = 259;
  const std::string base = store_.dir() + "/";
  // The ten characters of "/libkelvra" must end exactly at the cut. With a 30-character base,
  // padding is 259 - 30 - 10 = 219, the directory path is 249 long, the cut path 259 and the full
  // path 249 + 18 = 267.
  const size_t padding = kept - base.size() - 10;  // keeps "/libkelvra" of the file name
  // Keeps the directory name under the usual 255-byte limit for one path component. It also
  // catches a base that is too long, since the unsigned subtraction would then wrap to a huge
  // value.
  ASSERT_LT(padding, 250u);
  const std::string dir = base + std::string(padding, 'p');
  const std::string full = dir + file;
  const std::string cut = full.substr(0, kept);
  ASSERT_EQ(cut, dir + "/libkelvra");
  fs::create_directories(dir);
  // A real copy is needed: the loader recognises a file it has already mapped, so a link to the
  // original would yield the resident module instead of a second one.
  fs::copy_file(kelvra::test::LibPath("libkelvraprops.so"), full);
  // A loadable library is placed at the cut path so that a mistaken load there would succeed and
  // be seen. With no file there, the check below would pass whatever the module did.
  fs::copy_file(kelvra::test::LibPath("libkelvra_spoolss.so"), cut);

  // Widens byte by byte, which is right only while the path is plain ASCII.
  std::u16string wide(full.begin(), full.end());
  HMODULE copy = LoadLibraryW(wide.c_str());
  ASSERT_NE(copy, nullptr);
  EXPECT_FALSE(IsLoaded(cut));
  // Without its extra load the copy leaves with its last release.
  FreeLibrary(copy);
  EXPECT_FALSE(IsLoaded(full));
}

TEST_F(StartupTest, DllInitializeIsTrueForEveryOtherReason) {
  auto init = reinterpret_cast<PFN_DLL_INITIALIZE>(GetProcAddress(module_, "DllInitialize"));
  ASSERT_NE(init, nullptr);
  // Process detach, thread attach, thread detach and an unknown reason, with a handle that is
  // no module at all: nothing is looked at.
  for (DWORD reason : {0u, 2u, 3u, 77u}) {
    EXPECT_EQ(init(reinterpret_cast<HANDLE>(0x1234), reason, nullptr), TRUE) << reason;
  }
}

TEST_F(StartupTest, DevQueryPrintExAcceptsAndWritesNothing) {
  auto query = reinterpret_cast<PFN_DEV_QUERY_PRINT_EX>(GetProcAddress(module_, "DevQueryPrintEx"));
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(query(nullptr), TRUE);
  unsigned char info[64];
  // The nonzero fill makes a stray write visible, including one that merely clears a field.
  std::memset(info, 0xA5, sizeof(info));
  EXPECT_EQ(query(info), TRUE);
  for (unsigned char b : info) {
    ASSERT_EQ(b, 0xA5);
  }
}

TEST_F(StartupTest, EventsOtherThanCacheRefreshLoadNothing) {
  const std::string spoolss = kelvra::test::LibPath("libkelvra_spoolss.so");
  // The residency checks in the loop mean something only if the library is absent at the start, so
  // a leftover load from elsewhere stops the test here.
  ASSERT_FALSE(IsLoaded(spoolss));
  // Includes 4 and 6, the neighbours of the refresh event 5, so a range test in place of an exact
  // match would be caught, as well as a negative and a large value.
  for (int event : {0, 1, 2, 3, 4, 6, 7, 100, -1}) {
    EXPECT_EQ(event_(printer_, event, 0, 0), TRUE) << event;
    EXPECT_FALSE(IsLoaded(spoolss)) << event;
  }
  EXPECT_EQ(KvSpoolssCurrentContext(), static_cast<DWORD>(KV_CONTEXT_CLIENT));
  EXPECT_EQ(KvSpoolssOutstandingTokens(), 0u);
}

TEST_F(StartupTest, CacheRefreshReturnsInTheClientsContext) {
  // Establishes the starting context first; otherwise a thread already switched by something else
  // would make the event look at fault.
  ASSERT_EQ(KvSpoolssCurrentContext(), static_cast<DWORD>(KV_CONTEXT_CLIENT));
  EXPECT_EQ(event_(printer_, kCacheRefresh, 0, 0), TRUE);
  EXPECT_EQ(KvSpoolssCurrentContext(), static_cast<DWORD>(KV_CONTEXT_CLIENT));
  EXPECT_EQ(KvSpoolssOutstandingTokens(), 0u);
  // The spooler service module was released again.
  EXPECT_FALSE(IsLoaded(kelvra::test::LibPath("libkelvra_spoolss.so")));
}

TEST_F(StartupTest, CacheRefreshWhoseRestoreFailsIsFalse) {
  // On a thread of its own: the failed restore leaves that thread in the spooler's context.
  BOOL result = TRUE;
  DWORD context = KV_CONTEXT_CLIENT;
  std::thread worker([&] {
    // The failure has to be armed before the event, since it applies to the next impersonation.
    KvSpoolssFailNextImpersonate(TRUE);
    result = event_(printer_, kCacheRefresh, 0, 0);
    context = KvSpoolssCurrentContext();
  });
  // Joining before the reads makes the worker's writes to the captured locals visible here without
  // a lock.
  worker.join();
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(context, static_cast<DWORD>(KV_CONTEXT_PRINTER_SELF));
  // The context belongs to a thread, so the worker's stuck context must not show on the test's own
  // thread.
  EXPECT_EQ(KvSpoolssCurrentContext(), static_cast<DWORD>(KV_CONTEXT_CLIENT));
}

// ---- Resources --------------------------------------------------------------------------

TEST_F(StartupTest, StringTableHoldsEveryTextExactly) {
  struct Entry {
    UINT id;
    const char16_t* text;
  };
  const Entry entries[] = {
      {100, u"Plate Printer Driver"},
      {101, u"Plate"},
      {105, u"Plate type"},
      {106, u"Rigid plastic(Polyacrylate)"},
      {107, u"Rigid plastic(PVC)"},
      {108, u"Roll sheets(Glossy)"},
      {109, u"Roll sheets(Dull)"},
      {110, u"Soft plastic(PVC)"},
      {111, u"Sheets of labels"},
      {112, u"Feeding"},
      {115, u"New PLATE SIZE"},
      {117, u"Copies"},
      {118, u"Unit"},
      {119, u"Remove PLATE SIZE"},
      {122, u"Color"},
      {123, u"Monochrome"},
      {124, u"Color"},
      {125, u"Density"},
      {126, u" "},
      {127, u"No"},
      {128, u"Yes"},
      {129, u"Mirror Image Printing"},
      {130, u"Dithering"},
      {131, u"None"},
      {132, u"Fine"},
      {133, u"Coarse"},
      {134, u"Line Art"},
      {135, u"ErrorDiff"},
      {136, u"Invalid Parameter"},
      {137, u"Invalid Parameter"},
      {138, u"Invalid Parameter(Name)"},
      {201, u"Plate(20mmX 80mm)"},
      {202, u"Plate(20mmX100mm)"},
      {203, u"Plate(30mmX100mm)"},
      {204, u"Plate(30mmX150mm)"},
      {205, u"Plate(30mmX200mm)"},
      {206, u"Plate(40mmX100mm)"},
      {207, u"Plate(40mmX150mm)"},
      {208, u"Plate(40mmX200mm)"},
      {209, u"Plate(40mmX250mm)"},
      {210, u"Plate(40mmX300mm)"},
      {211, u"Plate(50mmX150mm)"},
      {212, u"Plate(50mmX200mm)"},
      {213, u"Plate(50mmX250mm)"},
      {214, u"Plate(50mmX300mm)"},
      {215, u"Plate(60mmX150mm)"},
      {216, u"Plate(60mmX200mm)"},
      {217, u"Plate(60mmX250mm)"},
      {218, u"Plate(60mmX300mm)"},
      {219, u"Plate(70mmX300mm)"},
      {220, u"Plate(80mmX500mm)"},
  };
  for (const Entry& e : entries) {
    char16_t text[64];
    int n = LoadStringW(module_, e.id, text, 64);
    // A failed load gives a count of zero or less, which becomes an empty string here. No expected
    // text is empty, so a missing id is reported as a mismatch; even id 126 holds one space.
    EXPECT_EQ(std::u16string(text, n > 0 ? n : 0), e.text) << e.id;
  }
  // Nothing else is in the table.
  kelvra::ui::ParsedResources resources;
  std::string error;
  ASSERT_TRUE(kelvra::ui::LoadModuleResources(module_, &resources, &error)) << error;
  // The ids listed are distinct and each was looked up above, so an equal count leaves no room for
  // an unlisted string.
  EXPECT_EQ(resources.strings.size(), std::size(entries));
}

TEST_F(StartupTest, NewPlateDialogTemplate) {
  kelvra::ui::ParsedResources resources;
  std::string error;
  ASSERT_TRUE(kelvra::ui::LoadModuleResources(module_, &resources, &error)) << error;
  const kelvra::ui::DialogTemplate* dialog = resources.FindDialog(101);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->caption, u"New Plate");
  EXPECT_EQ(dialog->cx, 241);
  EXPECT_EQ(dialog->cy, 149);
  EXPECT_EQ(dialog->font, u"MS Shell Dlg");
  EXPECT_EQ(dialog->pointSize, 9);
  EXPECT_EQ(dialog->style & (WS_CAPTION | WS_SYSMENU), static_cast<DWORD>(WS_CAPTION | WS_SYSMENU));

  struct Control {
    int id;
    const char16_t* className;
    const char16_t* text;
    SHORT x, y, cx, cy;
    DWORD styleBits;  // the bits that must be set
  };
  const DWORD edit = WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
  const DWORD spin = UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ARROWKEYS | UDS_NOTHOUSANDS;
  // Order is part of the check, as rows are compared by index. Each up-down control directly
  // follows its edit field because UDS_AUTOBUDDY takes the preceding window as the buddy: 1003
  // pairs with 1001, and 1004 with 1002.
  const Control expected[] = {
      {1, u"BUTTON", u"OK", 7, 128, 50, 14, WS_TABSTOP | BS_DEFPUSHBUTTON},
      {2, u"BUTTON", u"Cancel", 81, 128, 50, 14, WS_TABSTOP},
      {1005, u"BUTTON", u"Default(&D)", 159, 128, 50, 14, WS_TABSTOP},
      {-1, u"BUTTON", u"Custom Plate", 7, 15, 227, 93, BS_GROUPBOX},
      {-1, u"STATIC", u"Plate Name(&N)", 13, 35, 47, 8, 0},
      {-1, u"STATIC", u"Width(&W)", 13, 59, 25, 8, 0},
      {-1, u"STATIC", u"Length(&L)", 13, 83, 30, 8, 0},
      {1000, u"EDIT", u"", 70, 32, 151, 14, edit},
      {1001, u"EDIT", u"", 70, 56, 40, 14, edit | ES_NUMBER},
      {1003, u"msctls_updown32", u"", 111, 56, 9, 14, spin},
      {1002, u"EDIT", u"", 70, 80, 40, 14, edit | ES_NUMBER},
      {1004, u"msctls_updown32", u"", 111, 80, 10, 14, spin},
      {-1, u"STATIC", u"[10-80]mm", 129, 59, 33, 8, 0},
      {-1, u"STATIC", u"[60-500]mm(Manual)\n[45-500]mm(Auto)", 129, 78, 95, 19, 0},
  };
  // Must be fatal, because the loop indexes controls by the length of the expected table.
  ASSERT_EQ(dialog->controls.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    const kelvra::ui::ControlTemplate& c = dialog->controls[i];
    const Control& e = expected[i];
    // Several rows share the id -1, so the row index is what identifies a failing control.
    SCOPED_TRACE(i);
    EXPECT_EQ(c.id, e.id);
    EXPECT_EQ(c.className, e.className);
    EXPECT_EQ(c.text, e.text);
    EXPECT_EQ(c.x, e.x);
    EXPECT_EQ(c.y, e.y);
    EXPECT_EQ(c.cx, e.cx);
    EXPECT_EQ(c.cy, e.cy);
    // Only demands that the listed bits are set; extra bits pass, and a row with 0 demands
    // nothing.
    EXPECT_EQ(c.style & e.styleBits, e.styleBits);
    EXPECT_NE(c.style & WS_CHILD, 0u);
  }
  // The group box and the static texts are of their kinds; the other buttons are push buttons.
  EXPECT_EQ(dialog->controls[3].style & BS_TYPEMASK, static_cast<DWORD>(BS_GROUPBOX));
  // The button kind is a number in the low bits, not a set of flags, and BS_PUSHBUTTON is 0. The
  // bit check in the loop cannot detect it, so the masked value is compared whole.
  EXPECT_EQ(dialog->controls[1].style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
  EXPECT_EQ(dialog->controls[2].style & BS_TYPEMASK, static_cast<DWORD>(BS_PUSHBUTTON));
  EXPECT_EQ(dialog->controls[7].style & ES_NUMBER, 0u);  // the name takes any text
}

}  // namespace
