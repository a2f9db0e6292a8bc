// The interface module's start-up, print query and printer events, through its exports.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/kernel.h"
#include "platform/spooler_control.h"
#include "test_support.h"

namespace {

typedef BOOL (*PFN_DLL_INITIALIZE)(HANDLE, DWORD, LPVOID);
typedef BOOL (*PFN_DEV_QUERY_PRINT_EX)(void*);
typedef BOOL (*PFN_PRINTER_EVENT)(LPWSTR, int, DWORD, LPARAM);

constexpr int kCacheRefresh = 5;

// True when the shared object at `path` is in the process.
bool IsLoaded(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    return false;
  }
  dlclose(handle);
  return true;
}

class StartupTest : public kv::test::StoreTest {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(kv::test::LibPathW("libkelvraprops.so").c_str());
    ASSERT_NE(module_, nullptr);
    event_ = reinterpret_cast<PFN_PRINTER_EVENT>(GetProcAddress(module_, "DrvPrinterEvent"));
    ASSERT_NE(event_, nullptr);
  }
  void TearDown() override { FreeLibrary(module_); }

  HMODULE module_ = nullptr;
  PFN_PRINTER_EVENT event_ = nullptr;
  char16_t printer_[14] = u"Plate Printer";
};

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
  const std::string path = kv::test::LibPath("libkelvraprops.so");
  HMODULE again = LoadLibraryW(kv::test::LibPathW("libkelvraprops.so").c_str());
  ASSERT_EQ(again, module_);
  FreeLibrary(again);
  FreeLibrary(module_);
  // Every load of ours is given back; the module's own extra load holds it in the process.
  EXPECT_TRUE(IsLoaded(path));
  module_ = LoadLibraryW(kv::test::LibPathW("libkelvraprops.so").c_str());
  ASSERT_NE(module_, nullptr);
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
  std::memset(info, 0xA5, sizeof(info));
  EXPECT_EQ(query(info), TRUE);
  for (unsigned char b : info) {
    ASSERT_EQ(b, 0xA5);
  }
}

TEST_F(StartupTest, EventsOtherThanCacheRefreshLoadNothing) {
  const std::string spoolss = kv::test::LibPath("libkelvra_spoolss.so");
  ASSERT_FALSE(IsLoaded(spoolss));
  for (int event : {0, 1, 2, 3, 4, 6, 7, 100, -1}) {
    EXPECT_EQ(event_(printer_, event, 0, 0), TRUE) << event;
    EXPECT_FALSE(IsLoaded(spoolss)) << event;
  }
  EXPECT_EQ(KvSpoolssCurrentContext(), static_cast<DWORD>(KV_CONTEXT_CLIENT));
  EXPECT_EQ(KvSpoolssOutstandingTokens(), 0u);
}

TEST_F(StartupTest, CacheRefreshReturnsInTheClientsContext) {
  ASSERT_EQ(KvSpoolssCurrentContext(), static_cast<DWORD>(KV_CONTEXT_CLIENT));
  EXPECT_EQ(event_(printer_, kCacheRefresh, 0, 0), TRUE);
  EXPECT_EQ(KvSpoolssCurrentContext(), static_cast<DWORD>(KV_CONTEXT_CLIENT));
  EXPECT_EQ(KvSpoolssOutstandingTokens(), 0u);
  // The spooler service module was released again.
  EXPECT_FALSE(IsLoaded(kv::test::LibPath("libkelvra_spoolss.so")));
}

TEST_F(StartupTest, CacheRefreshWhoseRestoreFailsIsFalse) {
  // On a thread of its own: the failed restore leaves that thread in the spooler's context.
  BOOL result = TRUE;
  DWORD context = KV_CONTEXT_CLIENT;
  std::thread worker([&] {
    KvSpoolssFailNextImpersonate(TRUE);
    result = event_(printer_, kCacheRefresh, 0, 0);
    context = KvSpoolssCurrentContext();
  });
  worker.join();
  EXPECT_EQ(result, FALSE);
  EXPECT_EQ(context, static_cast<DWORD>(KV_CONTEXT_PRINTER_SELF));
  EXPECT_EQ(KvSpoolssCurrentContext(), static_cast<DWORD>(KV_CONTEXT_CLIENT));
}

}  // namespace
