// Tests of the graphics engine substitute: tagged memory, bitmaps and locks, palettes, devices,
// writes to the printer, printer data, forms, code-page conversion and the last-error code.
#include "platform/engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine_control.h"
#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "test_support.h"

namespace {

// Pool tags written out byte by byte: 'D' 0x44, 'p' 0x70, 's' 0x73, 'h' 0x68, 'm' 0x6d,
// 't' 0x74, 'i' 0x69, 'd' 0x64; the first character is the lowest byte.
constexpr ULONG kDpsh = 0x68737044;
constexpr ULONG kDpsm = 0x6d737044;
constexpr ULONG kDtid = 0x64697444;

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KvEngResetFaults();
    blocks0_ = KvEngLiveBlocks(0);
    bitmaps0_ = KvEngLiveBitmaps();
    palettes0_ = KvEngLivePalettes();
    locks0_ = KvEngLiveLocks();
    devices0_ = KvEngLiveDevices();
  }
  void TearDown() override {
    KvEngResetFaults();
    // Every test gives back what it took.
    EXPECT_EQ(KvEngLiveBlocks(0), blocks0_);
    EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_);
    EXPECT_EQ(KvEngLivePalettes(), palettes0_);
    EXPECT_EQ(KvEngLiveLocks(), locks0_);
    EXPECT_EQ(KvEngLiveDevices(), devices0_);
  }
  ULONG blocks0_ = 0, bitmaps0_ = 0, palettes0_ = 0, locks0_ = 0, devices0_ = 0;
};

// ---- Memory ---------------------------------------------------------------------------------

TEST(PoolTag, IsFourCharactersLowByteFirst) {
  EXPECT_EQ(KV_POOL_TAG('D', 'p', 's', 'h'), kDpsh);
  EXPECT_EQ(KV_POOL_TAG('D', 'p', 's', 'm'), kDpsm);
  EXPECT_EQ(KV_POOL_TAG('D', 't', 'i', 'd'), kDtid);
}

TEST_F(EngineTest, CountsLiveBlocksPerTag) {
  const ULONG sh0 = KvEngLiveBlocks(kDpsh), sm0 = KvEngLiveBlocks(kDpsm);
  void* a = EngAllocMem(0, 16, kDpsh);
  void* b = EngAllocMem(0, 100, kDpsh);
  void* c = EngAllocMem(FL_ZERO_MEMORY, 8, kDpsm);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), sh0 + 2);
  EXPECT_EQ(KvEngLiveBlocks(kDpsm), sm0 + 1);
  EXPECT_EQ(KvEngLiveBlocks(kDtid), 0u);
  EXPECT_EQ(KvEngLiveBlocks(0), blocks0_ + 3);
  EXPECT_EQ(KvEngAllocCalls(kDpsh), 2u);
  EXPECT_EQ(KvEngAllocCalls(0), 3u);

  EngFreeMem(a);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), sh0 + 1);
  // A second free of the same block, a foreign pointer and NULL change nothing.
  int local = 0;
  EngFreeMem(a);
  EngFreeMem(&local);
  EngFreeMem(nullptr);
  EXPECT_EQ(KvEngBadFrees(), 2u);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), sh0 + 1);
  EXPECT_EQ(KvEngLiveBlocks(0), blocks0_ + 2);
  EngFreeMem(b);
  EngFreeMem(c);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), sh0);
  EXPECT_EQ(KvEngLiveBlocks(kDpsm), sm0);
}

TEST_F(EngineTest, ZeroFillClearsReusedMemory) {
  // A freed dirty block of the same size is the likeliest to come back; whatever comes back,
  // FL_ZERO_MEMORY must hand it over zeroed, every byte of it.
  for (ULONG size : {1u, 24u, 4096u, 100000u}) {
    auto* dirty = static_cast<unsigned char*>(EngAllocMem(0, size, kDtid));
    ASSERT_NE(dirty, nullptr);
    std::memset(dirty, 0xA5, size);
    EngFreeMem(dirty);
    auto* clean = static_cast<unsigned char*>(EngAllocMem(FL_ZERO_MEMORY, size, kDtid));
    ASSERT_NE(clean, nullptr);
    std::vector<unsigned char> zeros(size, 0);
    EXPECT_EQ(std::memcmp(clean, zeros.data(), size), 0) << "size " << size;
    clean[size - 1] = 1;  // the whole size is ours
    EngFreeMem(clean);
  }
}

TEST_F(EngineTest, ZeroSizedAllocationIsRefused) {
  EXPECT_EQ(EngAllocMem(0, 0, kDpsh), nullptr);
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INVALID_PARAMETER));
}

TEST_F(EngineTest, FailsTheNthAllocationOfATag) {
  struct Case {
    ULONG nth;
    ULONG tag;  // 0: any tag
    std::vector<ULONG> sequence;
    int failing;  // index in sequence of the refused allocation, -1 for none
  };
  const Case cases[] = {
      {1, 0, {kDpsh, kDpsh}, 0},
      {3, 0, {kDpsh, kDpsm, kDtid, kDpsh}, 2},
      {2, kDpsm, {kDpsh, kDpsm, kDpsh, kDpsm, kDpsm}, 3},
      {1, kDtid, {kDpsh, kDpsm, kDtid}, 2},
      {2, kDtid, {kDtid, kDpsh, kDpsm}, -1},  // only one of the tag comes
      {0, 0, {kDpsh, kDpsh}, -1},             // disarmed
      {5, 0, {kDpsh, kDpsh}, -1},
  };
  for (const Case& c : cases) {
    KvEngResetFaults();
    KvEngFailAlloc(c.nth, c.tag);
    std::vector<void*> got;
    for (size_t i = 0; i < c.sequence.size(); ++i) {
      SetLastError(0);
      void* p = EngAllocMem(0, 32, c.sequence[i]);
      if (static_cast<int>(i) == c.failing) {
        EXPECT_EQ(p, nullptr) << "case nth " << c.nth << " index " << i;
        EXPECT_EQ(EngGetLastError(), ULONG(ERROR_NOT_ENOUGH_MEMORY));
      } else {
        EXPECT_NE(p, nullptr) << "case nth " << c.nth << " index " << i;
      }
      if (p) got.push_back(p);
    }
    // A refused allocation leaves no block; a countdown that fired does not fire again.
    EXPECT_EQ(KvEngLiveBlocks(0), blocks0_ + got.size());
    EXPECT_EQ(KvEngAllocCalls(0), c.sequence.size());
    if (c.failing >= 0) {
      void* after = EngAllocMem(0, 32, c.sequence[c.failing]);
      EXPECT_NE(after, nullptr);
      EngFreeMem(after);
    }
    for (void* p : got) EngFreeMem(p);
  }
}

// ---- Bitmaps and surfaces -------------------------------------------------------------------

TEST_F(EngineTest, BitmapGeometryAndLock) {
  const SIZEL size{472, 1776};
  HBITMAP bmp = EngCreateBitmap(size, 472, BMF_24BPP, BMF_TOPDOWN, nullptr);
  ASSERT_NE(bmp, nullptr);
  EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_ + 1);

  SURFOBJ* so = EngLockSurface(bmp);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(KvEngLiveLocks(), locks0_ + 1);
  EXPECT_EQ(so->hsurf, bmp);
  EXPECT_EQ(so->dhpdev, nullptr);  // not associated yet
  EXPECT_EQ(so->hdev, nullptr);
  EXPECT_EQ(so->sizlBitmap.cx, 472);
  EXPECT_EQ(so->sizlBitmap.cy, 1776);
  EXPECT_EQ(so->lDelta, 1416);  // 3 bytes a pixel, no padding
  EXPECT_EQ(so->cjBits, 1416u * 1776u);
  EXPECT_EQ(so->pvScan0, so->pvBits);
  EXPECT_EQ(so->iBitmapFormat, ULONG(BMF_24BPP));
  EXPECT_EQ(so->iType, STYPE_BITMAP);
  EXPECT_EQ(so->fjBitmap, BMF_TOPDOWN);

  // The engine's pixel memory starts zeroed and spans every row.
  auto* bits = static_cast<unsigned char*>(so->pvBits);
  EXPECT_EQ(bits[0], 0);
  EXPECT_EQ(bits[so->cjBits - 1], 0);
  bits[so->cjBits - 1] = 0xFF;
  std::memset(static_cast<unsigned char*>(so->pvScan0) + 1775 * so->lDelta, 0xFF, 1416);

  // The surface cannot go while it is locked.
  EXPECT_FALSE(EngDeleteSurface(bmp));
  EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_ + 1);

  // Each lock is a SURFOBJ of its own; the contents survive unlocking.
  SURFOBJ* again = EngLockSurface(bmp);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, so);
  EXPECT_EQ(static_cast<unsigned char*>(again->pvBits)[again->cjBits - 1], 0xFF);
  EXPECT_EQ(KvEngLiveLocks(), locks0_ + 2);
  EngUnlockSurface(again);
  EngUnlockSurface(so);
  EngUnlockSurface(so);  // a second unlock is ignored
  EXPECT_EQ(KvEngLiveLocks(), locks0_);

  EXPECT_TRUE(EngDeleteSurface(bmp));
  EXPECT_FALSE(EngDeleteSurface(bmp));
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INVALID_HANDLE));
  EXPECT_EQ(EngLockSurface(bmp), nullptr);
}

TEST_F(EngineTest, BottomUpBitmapStartsAtTheLastRow) {
  HBITMAP bmp = EngCreateBitmap(SIZEL{8, 5}, 8, BMF_24BPP, 0, nullptr);
  ASSERT_NE(bmp, nullptr);
  SURFOBJ* so = EngLockSurface(bmp);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->lDelta, -24);
  EXPECT_EQ(static_cast<unsigned char*>(so->pvScan0), static_cast<unsigned char*>(so->pvBits) + 96);
  EXPECT_EQ(so->fjBitmap, 0);
  EngUnlockSurface(so);
  EXPECT_TRUE(EngDeleteSurface(bmp));
}

TEST_F(EngineTest, WiderAllocationWidthSpacesRows) {
  HBITMAP bmp = EngCreateBitmap(SIZEL{5, 2}, 8, BMF_24BPP, BMF_TOPDOWN, nullptr);
  ASSERT_NE(bmp, nullptr);
  SURFOBJ* so = EngLockSurface(bmp);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->sizlBitmap.cx, 5);
  EXPECT_EQ(so->lDelta, 24);
  EXPECT_EQ(so->cjBits, 48u);
  EngUnlockSurface(so);
  EXPECT_TRUE(EngDeleteSurface(bmp));
}

TEST_F(EngineTest, RefusesBitmapsItCannotMake) {
  unsigned char own[48];
  struct Case {
    const char* what;
    SIZEL size;
    LONG width;
    ULONG format;
    PVOID bits;
  };
  const Case cases[] = {
      {"1 bpp", {8, 8}, 8, BMF_1BPP, nullptr},
      {"8 bpp", {8, 8}, 8, BMF_8BPP, nullptr},
      {"32 bpp", {8, 8}, 8, BMF_32BPP, nullptr},
      {"caller's memory", {4, 4}, 4, BMF_24BPP, own},
      {"zero width", {0, 8}, 0, BMF_24BPP, nullptr},
      {"zero height", {8, 0}, 8, BMF_24BPP, nullptr},
      {"negative width", {-8, 8}, -8, BMF_24BPP, nullptr},
      {"negative height", {8, -8}, 8, BMF_24BPP, nullptr},
      {"allocation width below width", {8, 8}, 7, BMF_24BPP, nullptr},
      // 3 x 715827883 = 2147483649 does not fit a LONG row stride.
      {"row stride overflow", {715827883, 1}, 715827883, BMF_24BPP, nullptr},
      // 3 x 65536 x 21846 = 4295098368 bytes does not fit the 32-bit byte count.
      {"byte count overflow", {65536, 21846}, 65536, BMF_24BPP, nullptr},
      {"largest width and height", {0x7fffffff, 0x7fffffff}, 0x7fffffff, BMF_24BPP, nullptr},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    HBITMAP bmp = EngCreateBitmap(c.size, c.width, c.format, BMF_TOPDOWN, c.bits);
    EXPECT_EQ(bmp, nullptr) << c.what;
    EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INVALID_PARAMETER)) << c.what;
    if (bmp) EngDeleteSurface(bmp);
  }
  EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_);
}

TEST_F(EngineTest, AssociatedSurfaceReportsTheDeviceInstance) {
  HDEV hdev = KvEngCreateDevice();
  ASSERT_NE(hdev, nullptr);
  auto* pdev = reinterpret_cast<DHPDEV>(static_cast<uintptr_t>(0x1000));
  HBITMAP bmp = EngCreateBitmap(SIZEL{8, 8}, 8, BMF_24BPP, BMF_TOPDOWN, nullptr);
  ASSERT_NE(bmp, nullptr);

  // A device we did not create, or a surface we did not make, is refused.
  EXPECT_FALSE(EngAssociateSurface(bmp, reinterpret_cast<HDEV>(static_cast<uintptr_t>(0x2000)),
                                   HOOK_TEXTOUT));
  EXPECT_FALSE(EngAssociateSurface(reinterpret_cast<HSURF>(static_cast<uintptr_t>(0x3000)), hdev,
                                   HOOK_TEXTOUT));

  // Associated before the device instance is known (as DrvEnableSurface does after
  // DrvCompletePDEV, once the host attached it) and locked after.
  ASSERT_TRUE(EngAssociateSurface(bmp, hdev, HOOK_TEXTOUT));
  SURFOBJ* so = EngLockSurface(bmp);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->hdev, hdev);
  EXPECT_EQ(so->dhpdev, nullptr);
  EngUnlockSurface(so);

  KvEngSetDeviceInstance(hdev, pdev);
  EXPECT_EQ(KvEngGetDeviceInstance(hdev), pdev);
  so = EngLockSurface(bmp);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->hdev, hdev);
  EXPECT_EQ(so->dhpdev, pdev);
  EngUnlockSurface(so);

  // Once the device is gone its surfaces no longer reach it.
  EXPECT_TRUE(KvEngDeleteDevice(hdev));
  EXPECT_FALSE(KvEngDeleteDevice(hdev));
  so = EngLockSurface(bmp);
  ASSERT_NE(so, nullptr);
  EXPECT_EQ(so->hdev, nullptr);
  EXPECT_EQ(so->dhpdev, nullptr);
  EngUnlockSurface(so);
  EXPECT_TRUE(EngDeleteSurface(bmp));
}

TEST_F(EngineTest, RefusesTheNthBitmapPaletteAndLock) {
  const SIZEL size{8, 8};
  KvEngFailCreateBitmap(2);
  HBITMAP first = EngCreateBitmap(size, 8, BMF_24BPP, BMF_TOPDOWN, nullptr);
  HBITMAP second = EngCreateBitmap(size, 8, BMF_24BPP, BMF_TOPDOWN, nullptr);
  HBITMAP third = EngCreateBitmap(size, 8, BMF_24BPP, BMF_TOPDOWN, nullptr);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_ + 2);

  KvEngFailLockSurface(1);
  EXPECT_EQ(EngLockSurface(first), nullptr);
  EXPECT_EQ(KvEngLiveLocks(), locks0_);
  SURFOBJ* so = EngLockSurface(first);
  EXPECT_NE(so, nullptr);
  EngUnlockSurface(so);

  KvEngFailCreatePalette(1);
  EXPECT_EQ(EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(KvEngLivePalettes(), palettes0_);
  HPALETTE pal = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  EXPECT_NE(pal, nullptr);
  EXPECT_EQ(KvEngLivePalettes(), palettes0_ + 1);
  EXPECT_TRUE(EngDeletePalette(pal));
  EXPECT_FALSE(EngDeletePalette(pal));

  EXPECT_TRUE(EngDeleteSurface(first));
  EXPECT_TRUE(EngDeleteSurface(third));
}

TEST_F(EngineTest, PaletteModes) {
  for (ULONG mode : {ULONG(PAL_INDEXED), ULONG(PAL_BITFIELDS), ULONG(PAL_RGB), ULONG(PAL_BGR)}) {
    HPALETTE pal = EngCreatePalette(mode, 0, nullptr, 0, 0, 0);
    EXPECT_NE(pal, nullptr) << mode;
    EXPECT_TRUE(EngDeletePalette(pal));
  }
  EXPECT_EQ(EngCreatePalette(0x40, 0, nullptr, 0, 0, 0), nullptr);
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INVALID_PARAMETER));
}

// ---- Code page and last error ---------------------------------------------------------------

TEST_F(EngineTest, UnicodeToMultiByteN) {
  // "Plate" e-acute euro and the terminator: 1252 has e-acute at 0xE9 and the euro at 0x80.
  WCHAR text[] = u"Plate\u00e9\u20ac";
  const char expected[] = "Plate\xe9\x80";
  struct Case {
    ULONG max;
    ULONG inBytes;
    ULONG outBytes;
  };
  const Case cases[] = {
      {32, sizeof(text), 8},  // with the terminator
      {32, 7 * 2, 7},         // without it
      {3, sizeof(text), 3},   // cut to the output's size
      {32, 0, 0},
      {32, 3, 1},  // an odd byte count converts whole characters only
  };
  for (const Case& c : cases) {
    char out[40];
    std::memset(out, 'X', sizeof(out));
    ULONG n = 99;
    EngUnicodeToMultiByteN(out, c.max, &n, text, c.inBytes);
    EXPECT_EQ(n, c.outBytes) << c.max << " " << c.inBytes;
    EXPECT_EQ(std::memcmp(out, expected, c.outBytes), 0);
    EXPECT_EQ(out[c.outBytes], 'X') << "nothing written past the count";
  }
  // The count out is optional.
  char out[8] = {};
  EngUnicodeToMultiByteN(out, sizeof(out), nullptr, text, 4);
  EXPECT_STREQ(out, "Pl");
}

TEST_F(EngineTest, LastErrorIsTheKernelsAndPerThread) {
  EngSetLastError(ERROR_BAD_DRIVER_LEVEL);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_DRIVER_LEVEL));
  SetLastError(ERROR_INVALID_PARAMETER);
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INVALID_PARAMETER));
  ULONG other = 1;
  std::thread([&] {
    EngSetLastError(ERROR_INSUFFICIENT_BUFFER);
    other = EngGetLastError();
  }).join();
  EXPECT_EQ(other, ULONG(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INVALID_PARAMETER));
}

// ---- Through the spooler --------------------------------------------------------------------

// A fresh spooler store, with the seeded printer open for use and for administration.
class EngineSpoolerTest : public EngineTest {
 protected:
  // Starts a job on the use-only handle into `name` in the store's folder.
  bool StartJob(const char* name) {
    job_ = store_.File(name);
    std::u16string path(job_.begin(), job_.end());
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"engine test"), path.data(), nullptr};
    return StartDocPrinterW(printer_.get(), 1, reinterpret_cast<LPBYTE>(&doc)) != 0;
  }
  std::string JobBytes() const {
    std::vector<uint8_t> bytes = kelvra::test::ReadFile(job_);
    return std::string(bytes.begin(), bytes.end());
  }

  kelvra::test::TempStore store_;
  kelvra::test::Printer printer_{false};
  kelvra::test::Printer admin_{true};
  std::string job_;
};

TEST_F(EngineSpoolerTest, WritesGoIntoThePrintersJob) {
  struct Write {
    const char* bytes;
    BOOL ok;
    DWORD written;
  };
  struct Case {
    const char* what;
    std::function<void()> arm;
    std::vector<Write> writes;
    const char* job;  // what the job file holds at the end
  };
  const Case cases[] = {
      {"no fault", [] {}, {{"ab", TRUE, 2}, {"cd", TRUE, 2}, {"ef", TRUE, 2}}, "abcdef"},
      {"second write fails",
       [] { KvEngFailWrite(2); },
       {{"ab", TRUE, 2}, {"cd", FALSE, 0}, {"ef", TRUE, 2}},
       "abef"},
      {"second write is cut to one byte",
       [] { KvEngShortWrite(2, 1); },
       {{"ab", TRUE, 2}, {"cd", TRUE, 1}, {"ef", TRUE, 2}},
       "abcef"},
      {"a short write that keeps everything is whole",
       [] { KvEngShortWrite(1, 5); },
       {{"ab", TRUE, 2}},
       "ab"},
      {"five bytes in all",
       [] { KvEngLimitWriteBytes(5); },
       {{"abc", TRUE, 3}, {"def", TRUE, 2}, {"g", FALSE, 0}, {"h", FALSE, 0}},
       "abcde"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KvEngResetFaults();
    ASSERT_TRUE(StartJob(("job" + std::to_string(n++) + ".prn").c_str()));
    c.arm();
    ULONGLONG total = 0;
    for (const Write& w : c.writes) {
      DWORD written = 99;
      SetLastError(0);
      BOOL ok = EngWritePrinter(printer_.get(), const_cast<char*>(w.bytes),
                                static_cast<DWORD>(std::strlen(w.bytes)), &written);
      EXPECT_EQ(ok, w.ok) << w.bytes;
      EXPECT_EQ(written, w.written) << w.bytes;
      if (!ok) {
        EXPECT_EQ(EngGetLastError(), ULONG(ERROR_WRITE_FAULT));
      }
      total += w.written;
    }
    EXPECT_EQ(KvEngWriteCalls(), c.writes.size());
    EXPECT_EQ(KvEngBytesWritten(), total);
    ASSERT_TRUE(EndDocPrinter(printer_.get()));
    EXPECT_EQ(JobBytes(), c.job);
  }
}

TEST_F(EngineSpoolerTest, WriteWithoutAJobOrPrinterFails) {
  DWORD written = 99;
  char byte = 'x';
  EXPECT_FALSE(EngWritePrinter(printer_.get(), &byte, 1, &written));
  EXPECT_EQ(written, 0u);
  EXPECT_FALSE(EngWritePrinter(nullptr, &byte, 1, &written));
  EXPECT_EQ(written, 0u);
  ASSERT_TRUE(StartJob("nothing.prn"));
  EXPECT_FALSE(EngWritePrinter(printer_.get(), nullptr, 1, &written));
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INVALID_PARAMETER));
  ASSERT_TRUE(EndDocPrinter(printer_.get()));
  EXPECT_EQ(JobBytes(), "");
}

TEST_F(EngineSpoolerTest, ReadsPrinterData) {
  DWORD five = 5;
  ASSERT_EQ(
      SetPrinterDataW(admin_.get(), u"Darkness", REG_DWORD, reinterpret_cast<LPBYTE>(&five), 4),
      DWORD(ERROR_SUCCESS));

  DWORD type = 0, needed = 0, value = 0;
  EXPECT_EQ(EngGetPrinterData(printer_.get(), const_cast<LPWSTR>(u"Darkness"), &type,
                              reinterpret_cast<LPBYTE>(&value), sizeof(value), &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(type, DWORD(REG_DWORD));
  EXPECT_EQ(value, 5u);
  EXPECT_EQ(needed, 4u);

  BYTE small[2];
  needed = 0;
  EXPECT_EQ(EngGetPrinterData(printer_.get(), const_cast<LPWSTR>(u"Darkness"), &type, small,
                              sizeof(small), &needed),
            DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 4u);

  EXPECT_EQ(EngGetPrinterData(printer_.get(), const_cast<LPWSTR>(u"NoSuchValue"), &type,
                              reinterpret_cast<LPBYTE>(&value), sizeof(value), &needed),
            DWORD(ERROR_FILE_NOT_FOUND));

  // A refused read comes back with the spooler's code.
  KvSpoolerFailPrinterDataRead(u"Darkness", 1, ERROR_ACCESS_DENIED);
  EXPECT_EQ(EngGetPrinterData(printer_.get(), const_cast<LPWSTR>(u"Darkness"), &type,
                              reinterpret_cast<LPBYTE>(&value), sizeof(value), &needed),
            DWORD(ERROR_ACCESS_DENIED));
}

TEST_F(EngineSpoolerTest, EnumeratesFormsWithTheTwoCallPattern) {
  WCHAR plateName[] = u"Plate 40x150";
  FORM_INFO_1W plate{FORM_PRINTER, plateName, {40000, 150000}, {0, 0, 40000, 150000}};
  ASSERT_TRUE(AddFormW(admin_.get(), 1, reinterpret_cast<LPBYTE>(&plate)));

  // The sizing call: no buffer, FALSE, last error 122 and the size needed.
  DWORD needed = 0, count = 77;
  SetLastError(0);
  EXPECT_FALSE(EngEnumForms(printer_.get(), 1, nullptr, 0, &needed, &count));
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INSUFFICIENT_BUFFER));
  ASSERT_GT(needed, sizeof(FORM_INFO_1W));

  // One byte short is still too small.
  std::vector<BYTE> buffer(needed);
  DWORD needed2 = 0;
  EXPECT_FALSE(EngEnumForms(printer_.get(), 1, buffer.data(), needed - 1, &needed2, &count));
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(needed2, needed);

  ASSERT_TRUE(EngEnumForms(printer_.get(), 1, buffer.data(), needed, &needed2, &count));
  ASSERT_GE(count, 2u);  // the seeded paper forms and ours
  auto* forms = reinterpret_cast<FORM_INFO_1W*>(buffer.data());
  // The form added last is enumerated last, and its name lies inside the buffer.
  const FORM_INFO_1W& last = forms[count - 1];
  EXPECT_EQ(std::u16string(last.pName), u"Plate 40x150");
  EXPECT_GE(reinterpret_cast<BYTE*>(last.pName), buffer.data());
  EXPECT_LT(reinterpret_cast<BYTE*>(last.pName), buffer.data() + needed);
  EXPECT_EQ(last.Flags, DWORD(FORM_PRINTER));
  EXPECT_EQ(last.Size.cx, 40000);
  EXPECT_EQ(last.Size.cy, 150000);
  EXPECT_EQ(last.ImageableArea.right, 40000);
  EXPECT_EQ(last.ImageableArea.bottom, 150000);
  EXPECT_EQ(forms[0].Flags, DWORD(FORM_BUILTIN));

  // An unreadable forms database fails the enumeration.
  KvSpoolerSetFormsState(KV_FORMS_UNREADABLE);
  EXPECT_FALSE(EngEnumForms(printer_.get(), 1, nullptr, 0, &needed, &count));
  EXPECT_NE(EngGetLastError(), ULONG(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
