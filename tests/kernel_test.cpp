// Kernel substitute: fixed blocks, heaps, injected allocation faults, code page 1252, last error,
// module loading.
#include "platform/kernel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/kernel_control.h"
#include "test_support.h"

namespace {

// Calls a substitute for Win32 kernel functions as an ordinary caller would, then checks the
// result, the thread's last error and the counters of the control interface. Those counters
// outlive a single test, so live counts are compared with a baseline read first, and this fixture
// clears injected faults on both sides of a test. Module tests build on it with a second channel:
// a loaded test library calls back into this executable, which appends attach and detach events to
// a shared vector. The length and order of that vector then show when the loader ran the library's
// entry point.
class KernelTest : public ::testing::Test {
 protected:
  // The reset also puts the allocation count back to 0, so a test starts with no failure armed and
  // a fresh count.
  void SetUp() override { KvKernelResetFaults(); }
  void TearDown() override { KvKernelResetFaults(); }
};

// --- Fixed blocks and heaps -------------------------------------------------------------------

TEST_F(KernelTest, GlobalBlocksAreCountedAndForeignPointersRefused) {
  DWORD before = KvKernelLiveBlocks();
  auto* zeroed = static_cast<unsigned char*>(GlobalAlloc(GPTR, 64));
  // A size of 0 still yields a real block: it is non-null, counts as live and needs its own
  // GlobalFree.
  HGLOBAL plain = GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_NE(zeroed, nullptr);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(KvKernelLiveBlocks(), before + 2);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(zeroed[i], 0) << i;

  // GlobalFree reports success with null and failure by returning the pointer it was given, the
  // reverse of what a null check usually means.
  EXPECT_EQ(GlobalFree(zeroed), nullptr);
  EXPECT_EQ(KvKernelLiveBlocks(), before + 1);
  // A block freed already, or never ours, is handed back and nothing is freed.
  int local = 0;
  SetLastError(0);
  // No allocation may come between the two frees of this pointer: a new block could get the same
  // address, and the second free would then succeed.
  EXPECT_EQ(GlobalFree(zeroed), zeroed);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalFree(&local), &local);
  EXPECT_EQ(GlobalFree(plain), nullptr);
  EXPECT_EQ(KvKernelLiveBlocks(), before);
  // Movable blocks do not exist here.
  EXPECT_EQ(GlobalAlloc(0x0002 /* GMEM_MOVEABLE */, 8), nullptr);
}

TEST_F(KernelTest, HeapDestroyFreesEveryBlockAtOnce) {
  // Heaps and the blocks inside them have separate counters, and neither is assumed to start at 0.
  DWORD heaps = KvKernelLiveHeaps();
  DWORD blocks = KvKernelLiveHeapBlocks();
  HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 8192, 0);
  ASSERT_NE(heap, nullptr);
  EXPECT_EQ(KvKernelLiveHeaps(), heaps + 1);
  for (int i = 0; i < 10; ++i) ASSERT_NE(HeapAlloc(heap, HEAP_NO_SERIALIZE, 100 + i), nullptr);
  EXPECT_EQ(KvKernelLiveHeapBlocks(), blocks + 10);
  // No HeapFree: destroying the heap gives everything back (the leak checker would see it).
  EXPECT_TRUE(HeapDestroy(heap));
  EXPECT_EQ(KvKernelLiveHeaps(), heaps);
  EXPECT_EQ(KvKernelLiveHeapBlocks(), blocks);
  // The stale handle has to be recognised as no longer live; the second destroy and the later
  // HeapAlloc both fail cleanly.
  EXPECT_FALSE(HeapDestroy(heap));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(HeapAlloc(heap, 0, 8), nullptr);
}

TEST_F(KernelTest, HeapReAllocKeepsContentsAndZeroesGrowth) {
  HANDLE heap = HeapCreate(HEAP_NO_SERIALIZE, 0, 0);
  auto* p = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 4));
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "abcd", 4);
  // Growing may move the block, so p is dead from here on and the test goes on with q. Bytes 4 to
  // 4095 are the growth that HEAP_ZERO_MEMORY must clear.
  auto* q = static_cast<unsigned char*>(HeapReAlloc(heap, HEAP_ZERO_MEMORY, p, 4096));
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(std::memcmp(q, "abcd", 4), 0);
  for (int i = 4; i < 4096; ++i) ASSERT_EQ(q[i], 0) << i;
  // Shrinking to 2 keeps the leading bytes "ab"; the rest of the old contents is gone.
  auto* r = static_cast<unsigned char*>(HeapReAlloc(heap, 0, q, 2));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::memcmp(r, "ab", 2), 0);
  // Another heap's block, or a stranger's, is refused.
  HANDLE other = HeapCreate(0, 0, 0);
  // A refusal must leave r alive in its own heap, which the successful free through that heap then
  // proves.
  EXPECT_FALSE(HeapFree(other, 0, r));
  EXPECT_EQ(HeapReAlloc(other, 0, r, 8), nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, r));
  // Nothing is allocated since the first free, so the address cannot belong to a newer block and
  // must be refused.
  EXPECT_FALSE(HeapFree(heap, 0, r));
  EXPECT_TRUE(HeapDestroy(other));
  EXPECT_TRUE(HeapDestroy(heap));
}

// The limit applies to the sum of requested sizes. With 600 live, 500 more would make 1100 and
// fails, while 400 makes exactly 1000 and fits. After the 600 is freed, 400 + 500 = 900 fits as
// well, so a free gives its share back.
TEST_F(KernelTest, HeapMaximumBoundsItsLiveBlocks) {
  HANDLE heap = HeapCreate(0, 0, 1000);
  void* a = HeapAlloc(heap, 0, 600);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(HeapAlloc(heap, 0, 500), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
  EXPECT_NE(HeapAlloc(heap, 0, 400), nullptr);
  EXPECT_TRUE(HeapFree(heap, 0, a));
  EXPECT_NE(HeapAlloc(heap, 0, 500), nullptr);
  // The 400 and 500 byte blocks are still live here and go with the heap.
  EXPECT_TRUE(HeapDestroy(heap));
}

// The nth allocation fails whichever allocator makes it, exactly once.
TEST_F(KernelTest, NthAllocationFailsOnce) {
  // The heap and the block are made before any fault is armed, so they don't use up the countdown.
  HANDLE heap = HeapCreate(0, 0, 0);
  void* block = HeapAlloc(heap, 0, 16);
  ASSERT_NE(block, nullptr);
  // Five bytes include the terminator, which the string comparison at the end relies on.
  std::memcpy(block, "keep", 5);
  using Attempt = std::pair<const char*, bool (*)(HANDLE, void*&)>;
  // An attempt makes exactly one allocation and returns whether it succeeded, so the nth attempt
  // is also the nth allocation. A second allocation inside an attempt would shift the failure to
  // another call.
  const Attempt attempts[] = {
      {"GlobalAlloc",
       [](HANDLE, void*&) {
         // When the allocation fails, GlobalFree runs with null, and the error code checked
         // afterwards has to survive that call.
         HGLOBAL g = GlobalAlloc(GMEM_FIXED, 8);
         GlobalFree(g);
         return g != nullptr;
       }},
      {"HeapCreate",
       [](HANDLE, void*&) {
         HANDLE h = HeapCreate(0, 0, 0);
         if (h) HeapDestroy(h);
         return h != nullptr;
       }},
      {"HeapAlloc",
       [](HANDLE h, void*&) {
         void* p = HeapAlloc(h, 0, 8);
         if (p) HeapFree(h, 0, p);
         return p != nullptr;
       }},
      {"HeapReAlloc",
       [](HANDLE h, void*& b) {
         // The block is passed by reference because a successful call may move it; later attempts
         // and the final check need the current address. On failure the old pointer stays valid
         // and is kept.
         void* p = HeapReAlloc(h, 0, b, 64);
         if (p) b = p;
         return p != nullptr;
       }},
  };
  for (const auto& [name, attempt] : attempts) {
    SCOPED_TRACE(name);
    // With 2, the first attempt passes, the second fails and the next two pass, which shows that
    // the fault disarms itself after firing.
    KvKernelFailAllocation(2);
    EXPECT_TRUE(attempt(heap, block));
    SetLastError(0);
    EXPECT_FALSE(attempt(heap, block));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(attempt(heap, block));
    EXPECT_TRUE(attempt(heap, block));
  }
  // A failed HeapReAlloc left the block as it was.
  EXPECT_STREQ(static_cast<char*>(block), "keep");
  // Without the cancelling call, the HeapAlloc that follows would be the one to fail.
  KvKernelFailAllocation(1);
  KvKernelFailAllocation(0);  // turned off again
  EXPECT_NE(HeapAlloc(heap, 0, 1), nullptr);
  EXPECT_TRUE(HeapDestroy(heap));
}

TEST_F(KernelTest, AllocationCountLetsATestFailEachInTurn) {
  DWORD start = KvKernelAllocationCount();
  HGLOBAL a = GlobalAlloc(0, 1);
  HANDLE h = HeapCreate(0, 0, 0);
  void* b = HeapAlloc(h, 0, 1);
  // One GlobalAlloc, one HeapCreate and one HeapAlloc make 3: creating a heap counts as an
  // allocation too. A test can thus measure a run, then repeat it with the fault set to 1, 2, 3
  // and so on.
  EXPECT_EQ(KvKernelAllocationCount() - start, 3u);
  GlobalFree(a);
  HeapFree(h, 0, b);
  HeapDestroy(h);
  KvKernelResetFaults();
  EXPECT_EQ(KvKernelAllocationCount(), 0u);
}

// --- Code page 1252 -----------------------------------------------------------------------------

// Windows-1252 bytes 0x80..0x9F and their characters, by the code page's published table; 0 marks
// the five bytes it leaves undefined (they stand for the code point of the same value).
constexpr char16_t k1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Byte 0x80 reads entry 0 and gives 0x20AC. Byte 0x81 finds a 0 there and falls through to 0x81,
// as do bytes outside the table, such as 0xE9.
char16_t Expected1252(unsigned byte) {
  if (byte >= 0x80 && byte < 0xA0 && k1252High[byte - 0x80]) return k1252High[byte - 0x80];
  return char16_t(byte);
}

TEST_F(KernelTest, EveryAnsiByteMapsAndComesBack) {
  EXPECT_EQ(GetACP(), 1252u);
  char all[255];
  // Index i holds byte i + 1, which is why later lookups add 1. Byte 0 is left out.
  for (int i = 0; i < 255; ++i) all[i] = char(i + 1);  // 0x01..0xFF
  WCHAR wide[255];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, all, 255, wide, 255), 255);
  for (int i = 0; i < 255; ++i) EXPECT_EQ(wide[i], Expected1252(i + 1)) << "byte " << i + 1;
  char back[255];
  // Starts as TRUE so that the check passes only if the call itself writes FALSE.
  BOOL usedDefault = TRUE;
  // Names the page by number, where the call above used CP_ACP; both must select the same table.
  ASSERT_EQ(WideCharToMultiByte(1252, 0, wide, 255, back, 255, nullptr, &usedDefault), 255);
  EXPECT_FALSE(usedDefault);
  // The round trip covers the undefined bytes as well: 0x81 becomes U+0081 and must return as
  // 0x81, not as a default character.
  EXPECT_EQ(std::memcmp(back, all, 255), 0);
}

TEST_F(KernelTest, CharactersTheCodePageLacksBecomeTheDefault) {
  struct Case {
    const char* what;
    std::u16string in;
    const char* defaultChar;
    std::string out;
    bool usedDefault;
  };
  // Literals are split after a hex escape because the escape takes in every hex digit that
  // follows: joined, "\x80" and "5" would read as one number. A surrogate pair is two input units
  // but yields a single default character, while an unpaired half yields one of its own.
  const Case cases[] = {
      {"Latin-1 and euro", u"caf\u00E9 \u20AC5", nullptr,
       "caf\xE9 \x80"
       "5",
       false},
      {"Latin Extended-A", u"\u0100b", nullptr, "?b", true},
      {"a caller's default", u"x\u4E2Dy", "*", "x*y", true},
      {"one pair, one default", u"a\U0001F600b", nullptr, "a?b", true},
      {"lone high surrogate",
       u"a\xD800"
       u"b",
       nullptr, "a?b", true},
      {"lone low surrogate last", u"ab\xDC00", nullptr, "ab?", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    char out[32];
    BOOL used = FALSE;
    // The explicit length leaves the terminator out of the input, so n counts characters alone and
    // the output is not terminated.
    int n = WideCharToMultiByte(CP_ACP, 0, c.in.data(), int(c.in.size()), out, sizeof(out),
                                c.defaultChar, &used);
    // A result of 0 becomes an empty string, so a failed call shows up as a mismatch.
    EXPECT_EQ(std::string(out, n > 0 ? size_t(n) : 0), c.out);
    EXPECT_EQ(used != FALSE, c.usedDefault);
  }
}

TEST_F(KernelTest, LengthsSizesAndErrors) {
  // -1: zero-terminated, the terminator counted and converted.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  // Filled with 1 so that the final 0 can only come from the converted terminator.
  WCHAR w[4] = {1, 1, 1, 1};
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, w, 4), 4);
  EXPECT_EQ(std::u16string(w, 4), std::u16string(u"abc\0", 4));
  // A null output with size 0 asks for the length: four letters and the terminator make 5.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00FCber", -1, nullptr, 0, nullptr, nullptr), 5);
  char n[5];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00FCber", -1, n, 5, nullptr, nullptr), 5);
  EXPECT_STREQ(n,
               "\xFC"
               "ber");

  // Too small an output: 0 and ERROR_INSUFFICIENT_BUFFER.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", 3, w, 2), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  SetLastError(0);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"abc", 3, n, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));

  // Other code pages, null input or a zero length are refused.
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(437, 0, "a", 1, w, 4), 0);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  // These refusals are judged by the result alone; the error code is checked just for the code
  // page case above.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, 1, w, 4), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "a", 0, w, 4), 0);
  EXPECT_EQ(WideCharToMultiByte(65001, 0, u"a", 1, n, 4, nullptr, nullptr), 0);
  // A null output is accepted only as a length query; with a size of 4 it is refused.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"a", 1, nullptr, 4, nullptr, nullptr), 0);
}

// --- Last error ---------------------------------------------------------------------------------

TEST_F(KernelTest, LastErrorIsPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1 so that a 0 proves the new thread read its own fresh value, neither this one nor
  // the caller's ERROR_ACCESS_DENIED.
  DWORD seenInThread = 1;
  std::thread t([&] {
    seenInThread = GetLastError();
    SetLastError(ERROR_INVALID_HANDLE);
  });
  // The join must come before seenInThread is read, since the thread writes it through a
  // reference.
  t.join();
  EXPECT_EQ(seenInThread, 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
}

// --- Modules ------------------------------------------------------------------------------------

std::vector<std::pair<HANDLE, DWORD>> gDllEvents;

}  // namespace

// Called by the test modules' DllInitialize.
extern "C" KV_EXPORT void KvTestDllEvent(HANDLE module, DWORD reason) {
  // Defined outside the unnamed namespace and with C linkage so that a separately built library
  // can bind to it by its plain name. The vector it fills stays private to this file.
  gDllEvents.emplace_back(module, reason);
}

namespace {

// Widens char by char without decoding, so it is right for ASCII paths only.
std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

class ModuleTest : public KernelTest {
 protected:
  // Clearing the events lets tests check absolute sizes, whatever an earlier test loaded.
  void SetUp() override {
    KernelTest::SetUp();
    gDllEvents.clear();
  }
};

TEST_F(ModuleTest, DllInitializeRunsOnFirstLoadAndLastRelease) {
  std::u16string path = kelvra::test::LibPathW("libkelvra_test_dllinit.so");
  HMODULE first = LoadLibraryW(path.c_str());
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(gDllEvents.size(), 1u);
  // The handle given to DllInitialize must be the very one LoadLibraryW returns.
  EXPECT_EQ(gDllEvents[0], std::make_pair(HANDLE(first), DWORD(DLL_PROCESS_ATTACH)));

  HMODULE second = LoadLibraryW(path.c_str());
  EXPECT_EQ(second, first);
  EXPECT_EQ(gDllEvents.size(), 1u);  // count 2: no second attach

  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_EQ(gDllEvents.size(), 1u);  // count 1: still attached
  EXPECT_TRUE(FreeLibrary(first));
  ASSERT_EQ(gDllEvents.size(), 2u);
  EXPECT_EQ(gDllEvents[1], std::make_pair(HANDLE(first), DWORD(DLL_PROCESS_DETACH)));

  SetLastError(0);
  // With the count at 0 the handle is no longer valid, so an extra release fails and adds no
  // event.
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));

  // Loaded again after the count reached 0: attached anew.
  HMODULE again = LoadLibraryW(path.c_str());
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(gDllEvents.size(), 3u);
  EXPECT_TRUE(FreeLibrary(again));
  EXPECT_EQ(gDllEvents.size(), 4u);
}

TEST_F(ModuleTest, AModuleCanKeepItselfLoaded) {
  std::u16string path = kelvra::test::LibPathW("libkelvra_test_dllinit.so");
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);
  auto keep = reinterpret_cast<HMODULE (*)(HMODULE)>(GetProcAddress(module, "KvTestKeepLoaded"));
  ASSERT_NE(keep, nullptr);
  // The exported function takes one more reference on its own module and returns the same handle.
  // The count is then 2, so two FreeLibrary calls are needed before the detach event appears.
  EXPECT_EQ(keep(module), module);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(gDllEvents.size(), 1u);  // its own reference keeps it attached
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(gDllEvents.size(), 2u);
}

// The loader lets DllInitialize load its own module while attaching; that reference is never
// given back, so the module stays attached after the caller's FreeLibrary.
TEST_F(ModuleTest, AModuleCanLoadItselfWhileAttaching) {
  std::u16string path = kelvra::test::LibPathW("libkelvra_test_dllinit_keep.so");
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);
  // Two references exist by now, the module's and the caller's, yet the nested load must not
  // trigger a second attach.
  ASSERT_EQ(gDllEvents.size(), 1u);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(gDllEvents.size(), 1u);
  EXPECT_TRUE(FreeLibrary(module));  // the module's own reference, given back by hand here
  ASSERT_EQ(gDllEvents.size(), 2u);
  EXPECT_EQ(gDllEvents[1].second, DWORD(DLL_PROCESS_DETACH));
}

TEST_F(ModuleTest, FailingAttachFailsTheLoad) {
  std::u16string path = kelvra::test::LibPathW("libkelvra_test_dllinit_fail.so");
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(path.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_DLL_INIT_FAILED));
  // The failed load leaves one attach event and no matching detach.
  ASSERT_EQ(gDllEvents.size(), 1u);
  EXPECT_EQ(gDllEvents[0].second, DWORD(DLL_PROCESS_ATTACH));
  // Nothing stays counted: the next try attaches again.
  EXPECT_EQ(LoadLibraryW(path.c_str()), nullptr);
  EXPECT_EQ(gDllEvents.size(), 2u);
}

TEST_F(ModuleTest, MissingModulesAndProcedures) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(u"/nonexistent/libnothing.so"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_MOD_NOT_FOUND));
  EXPECT_EQ(LoadLibraryW(u"libkelvra-no-such-module.so"), nullptr);
  EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));

  // The temporary path string lives until the end of this statement, long enough for the call.
  HMODULE module = LoadLibraryW(kelvra::test::LibPathW("libkelvra_test_dllinit.so").c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "DllInitialize"), nullptr);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
  // Win32 callers pass an export's ordinal as a small integer in the name pointer. Such a value
  // must be refused without being read as a string.
  EXPECT_EQ(GetProcAddress(module, reinterpret_cast<LPCSTR>(uintptr_t(2))), nullptr);
  int notAModule = 0;
  // An arbitrary address is not a loaded module and must be rejected as a handle, even though the
  // procedure name exists elsewhere.
  EXPECT_EQ(GetProcAddress(reinterpret_cast<HMODULE>(&notAModule), "DllInitialize"), nullptr);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_TRUE(FreeLibrary(module));
}

TEST_F(ModuleTest, ModuleFileNames) {
  std::string path = kelvra::test::LibPath("libkelvra_test_dllinit.so");
  HMODULE module = LoadLibraryW(Wide(path).c_str());
  ASSERT_NE(module, nullptr);
  WCHAR name[4096];
  DWORD n = GetModuleFileNameW(module, name, 4096);
  // The result excludes the terminator, so name[n] is the terminator itself.
  EXPECT_EQ(std::u16string(name, n), Wide(path));
  EXPECT_EQ(name[n], 0);

  // Cut to fit: nSize - 1 characters, terminated, result nSize.
  WCHAR small[6];
  SetLastError(0);
  // A size of 6 leaves room for 5 characters and the terminator. The result 6 equals the buffer
  // size, which together with the error code tells a cut name from one that fits.
  EXPECT_EQ(GetModuleFileNameW(module, small, 6), 6u);
  EXPECT_EQ(std::u16string(small), Wide(path.substr(0, 5)));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_TRUE(FreeLibrary(module));

  // NULL names the executable.
  char exe[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  ssize_t len = readlink("/proc/self/exe", exe, sizeof(exe));
  ASSERT_GT(len, 0);
  n = GetModuleFileNameW(nullptr, name, 4096);
  EXPECT_EQ(std::u16string(name, n), Wide(std::string(exe, size_t(len))));
}

TEST_F(ModuleTest, SpoolssNameResolvesToTheSubstitute) {
  // The name is matched without regard to case, and no path is given.
  for (const char16_t* name : {u"spoolss.dll", u"SPOOLSS.DLL", u"SpoolSS.dll"}) {
    HMODULE module = LoadLibraryW(name);
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "RevertToPrinterSelf"), nullptr);
    EXPECT_NE(GetProcAddress(module, "ImpersonatePrinterClient"), nullptr);
    WCHAR file[4096];
    DWORD n = GetModuleFileNameW(module, file, 4096);
    // The module reports the path of the library really loaded, not the name that was asked for.
    EXPECT_EQ(std::u16string(file, n), Wide(kelvra::test::LibPath("libkelvra_spoolss.so")));
    EXPECT_TRUE(FreeLibrary(module));
  }
}

}  // namespace
