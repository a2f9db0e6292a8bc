// Test fixture of the page tests: a device instance of the render module built through
// DrvEnablePDEV for the printer of a temporary store, an engine device it is attached to, a job
// on a temporary file, and pages drawn by hand into bitmaps of any size.
//
// Every test starts with the engine's faults off and checks at its end that no block, bitmap,
// lock, palette or device of its own is left behind. The job's bytes are read back with the
// byte-stream decoder, which shares no code with the module.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "decoder.h"
#include "platform/engine.h"
#include "platform/engine_control.h"
#include "platform/spooler.h"
#include "record_bytes.h"
#include "render/pdev.h"
#include "test_support.h"

namespace kelvra::test::pages {

inline constexpr ULONG kDpsh = KV_POOL_TAG('D', 'p', 's', 'h');
inline constexpr ULONG kDtid = KV_POOL_TAG('D', 't', 'i', 'd');

struct Rgb {
  BYTE r, g, b;
};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kYellow{255, 255, 0};

// A 24-bit bitmap of the engine, locked for the test's drawing.
struct Bitmap {
  HSURF handle = nullptr;
  SURFOBJ* locked = nullptr;
  LONG width = 0;
  LONG height = 0;

  BYTE* pixel(LONG x, LONG y) const {
    return static_cast<BYTE*>(locked->pvScan0) + static_cast<size_t>(y) * locked->lDelta + 3 * x;
  }
  void set(LONG x, LONG y, Rgb c) const {
    BYTE* p = pixel(x, y);
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  Rgb get(LONG x, LONG y) const {
    const BYTE* p = pixel(x, y);
    return Rgb{p[0], p[1], p[2]};
  }
  void fill(LONG x0, LONG y0, LONG x1, LONG y1, Rgb c) const {
    for (LONG y = y0; y < y1; ++y)
      for (LONG x = x0; x < x1; ++x) set(x, y, c);
  }
  void clear(Rgb c = kWhite) const { fill(0, 0, width, height, c); }
  // True when every pixel is white.
  bool allWhite() const {
    const BYTE* p = static_cast<const BYTE*>(locked->pvScan0);
    const size_t n = static_cast<size_t>(locked->lDelta) * height;
    for (size_t i = 0; i < n; ++i)
      if (p[i] != 0xFF) return false;
    return true;
  }
};

inline bool operator==(Rgb a, Rgb b) {
  return a.r == b.r && a.g == b.g && a.b == b.b;
}

// A device mode as an application hands it over (396 bytes: public and private part).
struct CallerDevmode {
  kelvra::test::Bytes bytes;
  explicit CallerDevmode(const std::u16string& form, bool landscape = false)
      : bytes(kelvra::test::DevmodeBuilder::Application(form).Landscape(landscape).bytes()) {}
  DEVMODEW* get() { return reinterpret_cast<DEVMODEW*>(bytes.data()); }
};

class PageTest : public kelvra::test::StoreTest {
 protected:
  void SetUp() override {
    KvEngResetFaults();
    printer_ = std::make_unique<kelvra::test::Printer>(true, u"Plate Printer");
    ASSERT_TRUE(printer_->ok());
    AddPlate(u"Plate(40mmX150mm)", 40000, 150000);
    AddPlate(u"Plate(80mmX500mm)", 80000, 500000);
    blocks0_ = KvEngLiveBlocks(0);
    bitmaps0_ = KvEngLiveBitmaps();
    locks0_ = KvEngLiveLocks();
    palettes0_ = KvEngLivePalettes();
    devices0_ = KvEngLiveDevices();
    jobPath_ = store_.File("job.prn");
  }

  void TearDown() override {
    KvEngResetFaults();
    if (jobOpen_) AbortPrinter(printer());
    ReleasePage();
    if (pdev_ != nullptr) DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev_));
    if (hdev_ != nullptr) KvEngDeleteDevice(hdev_);
    EXPECT_EQ(KvEngLiveBlocks(0), blocks0_);
    EXPECT_EQ(KvEngLiveBitmaps(), bitmaps0_);
    EXPECT_EQ(KvEngLiveLocks(), locks0_);
    EXPECT_EQ(KvEngLivePalettes(), palettes0_);
    EXPECT_EQ(KvEngLiveDevices(), devices0_);
    EXPECT_EQ(KvEngBadFrees(), 0u);
    printer_.reset();
  }

  HANDLE printer() const { return printer_->get(); }

  void AddPlate(const std::u16string& name, LONG width, LONG length) {
    FORM_INFO_1W form{
        FORM_PRINTER, const_cast<LPWSTR>(name.c_str()), {width, length}, {0, 0, width, length}};
    ASSERT_TRUE(AddFormW(printer(), 1, reinterpret_cast<LPBYTE>(&form)));
  }

  // Builds the device instance as the engine does and attaches it to an engine device, so that
  // locks of its page surface report it. color: printer properties' monoColor 1, else 0.
  void Enable(bool color, const std::u16string& form = u"Plate(40mmX150mm)",
              bool landscape = false) {
    CallerDevmode dm(form, landscape);
    GDIINFO gdi{};
    DEVINFO devinfo{};
    hdev_ = KvEngCreateDevice();
    ASSERT_NE(hdev_, nullptr);
    DHPDEV dhpdev = DrvEnablePDEV(dm.get(), nullptr, 0, nullptr, sizeof(gdi),
                                  reinterpret_cast<ULONG*>(&gdi), sizeof(devinfo), &devinfo, hdev_,
                                  const_cast<LPWSTR>(u"Plate Printer"), printer());
    ASSERT_NE(dhpdev, nullptr);
    pdev_ = reinterpret_cast<PDEV*>(dhpdev);
    DrvCompletePDEV(dhpdev, hdev_);
    KvEngSetDeviceInstance(hdev_, dhpdev);
    pdev_->printerProps->monoColor = color ? 1 : 0;
    pdev_->printerProps->dither = 0;
    pdev_->mirror = 0;
  }

  // A page of width × height pixels drawn by hand, white, with a white text layer when asked.
  // The page surface is associated with the engine device, as DrvEnableSurface does.
  void MakePage(LONG width, LONG height, bool textLayer) {
    page_ = NewBitmap(width, height);
    ASSERT_TRUE(EngAssociateSurface(page_.handle, hdev_, HOOK_TEXTOUT));
    EngUnlockSurface(page_.locked);
    page_.locked = EngLockSurface(page_.handle);
    ASSERT_NE(page_.locked, nullptr);
    ASSERT_EQ(page_.locked->dhpdev, reinterpret_cast<DHPDEV>(pdev_));
    pdev_->pageSurface = page_.handle;
    if (textLayer) {
      text_ = NewBitmap(width, height);
      pdev_->textSurface = text_.handle;
    }
  }

  Bitmap NewBitmap(LONG width, LONG height) {
    Bitmap b;
    b.width = width;
    b.height = height;
    b.handle = EngCreateBitmap(SIZEL{width, height}, width, BMF_24BPP, BMF_TOPDOWN, nullptr);
    EXPECT_NE(b.handle, nullptr);
    b.locked = EngLockSurface(b.handle);
    EXPECT_NE(b.locked, nullptr);
    b.clear();
    return b;
  }

  // Unlocks and deletes the hand-made page and text layer.
  void ReleasePage() {
    for (Bitmap* b : {&page_, &text_}) {
      if (b->locked != nullptr) EngUnlockSurface(b->locked);
      if (b->handle != nullptr) EngDeleteSurface(b->handle);
      *b = Bitmap{};
    }
    if (pdev_ != nullptr) {
      pdev_->pageSurface = nullptr;
      pdev_->textSurface = nullptr;
    }
  }

  void StartJob() {
    std::u16string path16(jobPath_.begin(), jobPath_.end());
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"page test"), path16.data(), nullptr};
    ASSERT_GT(StartDocPrinterW(printer(), 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    jobOpen_ = true;
  }

  // Ends the job and returns its bytes.
  std::vector<uint8_t> EndJob() {
    EXPECT_TRUE(EndDocPrinter(printer()));
    jobOpen_ = false;
    return kelvra::test::ReadFile(jobPath_);
  }

  // Ends a failed job as the print host does; nothing may stand under either name afterwards.
  void AbortJob() {
    EXPECT_TRUE(AbortPrinter(printer()));
    jobOpen_ = false;
    EXPECT_FALSE(kelvra::test::FileExists(jobPath_));
    EXPECT_FALSE(kelvra::test::FileExists(jobPath_ + ".part"));
  }

  // Ends the document with DrvEndDoc, the job, and decodes what the printer received.
  kelvra::decoder::Job EndAndDecode(std::vector<uint8_t>* raw = nullptr) {
    EXPECT_TRUE(DrvEndDoc(page_.locked, 0));
    std::vector<uint8_t> bytes = EndJob();
    kelvra::decoder::Job job;
    kelvra::decoder::DecodeError error;
    EXPECT_TRUE(kelvra::decoder::DecodeJob(bytes, &job, &error)) << error.what();
    if (raw != nullptr) *raw = bytes;
    return job;
  }

  bool errorFlag() const { return (pdev_->state & PDEV_STATE_ERROR) != 0; }

  std::unique_ptr<kelvra::test::Printer> printer_;
  HDEV hdev_ = nullptr;
  PDEV* pdev_ = nullptr;
  Bitmap page_;
  Bitmap text_;
  std::string jobPath_;
  bool jobOpen_ = false;
  ULONG blocks0_ = 0, bitmaps0_ = 0, locks0_ = 0, palettes0_ = 0, devices0_ = 0;
};

// Dot of the decoder (counted from the plate's left edge, 0-703) that holds page column x of an
// unmirrored raster row of an image `width` pixels wide: column x sits at byte L + B - 1 - x / 8,
// bit 7 - x mod 8, and the decoder's dot d at byte 87 - d / 8, bit 7 - d mod 8.
inline int UnmirroredDot(int width, int x) {
  const int b = std::min((width + 7) / 8, 88);
  const int l = (88 - b) / 2;
  return 8 * (88 - l - b) + x;
}
// The same for the mirrored layout of a width that is a multiple of 8: byte L + x / 8, bit x mod 8.
inline int MirroredDot(int width, int x) {
  const int b = std::min((width + 7) / 8, 88);
  const int l = (88 - b) / 2;
  return 8 * (87 - l - x / 8) + 7 - x % 8;
}

}  // namespace kelvra::test::pages
