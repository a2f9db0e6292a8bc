// Tests of the render module's front door, reached as the graphics engine reaches it: the module
// is loaded with dlopen, DrvEnableDriver hands over the function table, and the device instance
// is built through the table's DrvEnablePDEV with a printer of a temporary store. The pool
// operations are tested directly.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/engine_control.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "record_bytes.h"
#include "render/pdev.h"
#include "render_fixture.h"
#include "test_support.h"

namespace {

using kelvra::test::RenderStoreTest;

constexpr ULONG kDpsh = 0x68737044;  // 'D' 'p' 's' 'h', first character lowest

// A device mode as an application hands it over: the 220 public bytes of the current version
// and the plate printer's 176 private bytes, written out field by field.
struct CallerDevmode {
  kelvra::test::DevmodeBuilder record =
      kelvra::test::DevmodeBuilder::Application().Set16(kelvra::test::dm::kColor, DMCOLOR_COLOR);
  DEVMODEW& pub() { return *reinterpret_cast<DEVMODEW*>(record.data()); }
  void formName(const std::u16string& name) { record.Form(name); }
};

// The module, loaded once per test as the engine would load it.
class RenderEntryTest : public RenderStoreTest {
 protected:
  void SetUp() override {
    RenderStoreTest::SetUp();
    module_ = dlopen(kelvra::test::LibPath("libkelvrarender.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module_, nullptr) << dlerror();
    enableDriver_ = reinterpret_cast<PFN_DrvEnableDriver>(dlsym(module_, "DrvEnableDriver"));
    ASSERT_NE(enableDriver_, nullptr);
    DRVENABLEDATA ded{};
    ASSERT_TRUE(enableDriver_(DDI_DRIVER_VERSION_NT4, sizeof(ded), &ded));
    for (ULONG i = 0; i < ded.c; ++i) table_.push_back(ded.pdrvfn[i]);
    enablePdev_ = Function<PFN_DrvEnablePDEV>(INDEX_DrvEnablePDEV);
    disablePdev_ = Function<PFN_DrvDisablePDEV>(INDEX_DrvDisablePDEV);
    ASSERT_NE(enablePdev_, nullptr);
    ASSERT_NE(disablePdev_, nullptr);

    // The plates the tests print on, as the interface module installs them.
    AddPlate(u"Plate(40mmX150mm)", 40000, 150000);
    AddPlate(u"Plate(80mmX500mm)", 80000, 500000);
    AddPlate(u"Plate(30mmX100mm)", 30000, 100000);
    KvEngResetFaults();
    blocks0_ = KvEngLiveBlocks(0);
    palettes0_ = KvEngLivePalettes();
  }

  void TearDown() override {
    KvEngResetFaults();
    EXPECT_EQ(KvEngLiveBlocks(0), blocks0_);
    EXPECT_EQ(KvEngLivePalettes(), palettes0_);
    if (module_ != nullptr) dlclose(module_);
    RenderStoreTest::TearDown();
  }

  template <typename F>
  F Function(ULONG index) {
    for (const DRVFN& f : table_) {
      if (f.iFunc == index) return reinterpret_cast<F>(reinterpret_cast<void (*)()>(f.pfn));
    }
    return nullptr;
  }

  // DrvEnablePDEV as the engine calls it, for the printer of the test's store.
  DHPDEV Enable(DEVMODEW* dm, GDIINFO* gdi = nullptr, DEVINFO* devinfo = nullptr) {
    GDIINFO g{};
    DEVINFO d{};
    return enablePdev_(dm, nullptr, 0, nullptr, sizeof(GDIINFO),
                       reinterpret_cast<ULONG*>(gdi ? gdi : &g), sizeof(DEVINFO),
                       devinfo ? devinfo : &d, nullptr, const_cast<LPWSTR>(u"Plate Printer"),
                       printer());
  }

  void* module_ = nullptr;
  PFN_DrvEnableDriver enableDriver_ = nullptr;
  std::vector<DRVFN> table_;
  PFN_DrvEnablePDEV enablePdev_ = nullptr;
  PFN_DrvDisablePDEV disablePdev_ = nullptr;
  ULONG blocks0_ = 0;
  ULONG palettes0_ = 0;
};

// ---- DrvEnableDriver ------------------------------------------------------------------------

TEST_F(RenderEntryTest, RefusesAnEngineOlderThanVersion2) {
  DRVENABLEDATA ded{};
  EngSetLastError(0);
  EXPECT_FALSE(enableDriver_(0x1FFFF, sizeof(ded), &ded));
  EXPECT_EQ(EngGetLastError(), 119u);
  EXPECT_EQ(ded.c, 0u);
  EXPECT_EQ(ded.pdrvfn, nullptr);
}

TEST_F(RenderEntryTest, RefusesARecordTooSmallForItsFields) {
  // On 64-bit the record is 16 bytes; the 12 of the 32-bit layout cannot take the table's
  // pointer, so it is refused rather than written past its end.
  for (ULONG cj : {0u, 11u, 12u, static_cast<ULONG>(sizeof(DRVENABLEDATA) - 1)}) {
    DRVENABLEDATA ded{};
    EngSetLastError(0);
    EXPECT_FALSE(enableDriver_(DDI_DRIVER_VERSION_NT4, cj, &ded)) << cj;
    EXPECT_EQ(EngGetLastError(), 119u) << cj;
    EXPECT_EQ(ded.pdrvfn, nullptr);
  }
}

TEST_F(RenderEntryTest, HandsOverElevenFunctionsInTableOrder) {
  DRVENABLEDATA ded{};
  ASSERT_TRUE(enableDriver_(0x20000, sizeof(ded), &ded));
  EXPECT_EQ(ded.iDriverVersion, 0x20000u);
  ASSERT_EQ(ded.c, 11u);
  const ULONG expected[] = {0, 7, 1, 2, 3, 4, 23, 32, 33, 35, 34};
  for (int i = 0; i < 11; ++i) {
    EXPECT_EQ(ded.pdrvfn[i].iFunc, expected[i]) << "entry " << i;
    EXPECT_NE(ded.pdrvfn[i].pfn, nullptr) << "entry " << i;
  }
  // A later engine is served the same way.
  DRVENABLEDATA later{};
  EXPECT_TRUE(enableDriver_(0x30000, sizeof(later) + 8, &later));
  EXPECT_EQ(later.c, 11u);
  EXPECT_EQ(later.pdrvfn, ded.pdrvfn);
}

// ---- GDIINFO --------------------------------------------------------------------------------

struct GdiCase {
  const char* what;
  const char16_t* form;
  SHORT orientation;
  DWORD fields;  // the caller's dmFields
  SHORT scale;
  SHORT quality;
  LONG horzSize, vertSize;
  ULONG horzRes, vertRes;
  LONG physWidth, physHeight;
  LONG denStyleStep;
};

// Figures worked out by hand: dots = micrometres x 3 / 254, truncated (40000 -> 472,
// 150000 -> 1771, 59500 -> 702, 500000 -> 5905); sizes = -(imageable size) x 100 / scale.
const DWORD kFields = DM_ORIENTATION | DM_SCALE | DM_COPIES | DM_PRINTQUALITY | DM_FORMNAME;
const GdiCase kGdiCases[] = {
    {"40 x 150 portrait", u"Plate(40mmX150mm)", 1, kFields, 100, 300, -40000, -150000, 472, 1771,
     472, 1771, 12},
    {"40 x 150 landscape", u"Plate(40mmX150mm)", 2, kFields, 100, 300, -150000, -40000, 1771, 472,
     1771, 472, 12},
    {"scale 50 doubles the sizes", u"Plate(40mmX150mm)", 1, kFields, 50, 300, -80000, -300000, 472,
     1771, 472, 1771, 12},
    {"80 mm plate cut to the head", u"Plate(80mmX500mm)", 1, kFields, 100, 300, -59500, -500000,
     702, 5905, 702, 5905, 12},
    {"80 mm plate in landscape", u"Plate(80mmX500mm)", 2, kFields, 100, 300, -500000, -59500, 5905,
     702, 5905, 702, 12},
    {"no DM_ORIENTATION stays portrait", u"Plate(40mmX150mm)", 2, kFields & ~DM_ORIENTATION, 100,
     300, -40000, -150000, 472, 1771, 472, 1771, 12},
    {"negative quality prints at 300", u"Plate(40mmX150mm)", 1, kFields, 100, -4, -40000, -150000,
     472, 1771, 472, 1771, 12},
    {"quality 99 prints at 300", u"Plate(40mmX150mm)", 1, kFields, 100, 99, -40000, -150000, 472,
     1771, 472, 1771, 12},
    {"100 dots per inch", u"Plate(40mmX150mm)", 1, kFields, 100, 100, -40000, -150000, 157, 590,
     157, 590, 4},
    {"600 dots per inch", u"Plate(40mmX150mm)", 1, kFields, 100, 600, -40000, -150000, 944, 3543,
     944, 3543, 24},
    {"letter case of the name does not matter", u"plate(30MMx100mm)", 1, kFields, 100, 300, -30000,
     -100000, 354, 1181, 354, 1181, 12},
};

TEST_F(RenderEntryTest, GdiInfoDescribesThePlate) {
  for (const GdiCase& c : kGdiCases) {
    SCOPED_TRACE(c.what);
    CallerDevmode dm;
    dm.formName(c.form);
    dm.pub().dmOrientation = c.orientation;
    dm.pub().dmFields = c.fields;
    dm.pub().dmScale = c.scale;
    dm.pub().dmPrintQuality = c.quality;
    GDIINFO gdi;
    memset(&gdi, 0xAB, sizeof(gdi));
    DHPDEV pdev = Enable(&dm.pub(), &gdi);
    ASSERT_NE(pdev, nullptr);
    EXPECT_EQ(gdi.ulVersion, 0x310u);
    EXPECT_EQ(gdi.ulTechnology, 2u);
    EXPECT_EQ(static_cast<LONG>(gdi.ulHorzSize), c.horzSize);
    EXPECT_EQ(static_cast<LONG>(gdi.ulVertSize), c.vertSize);
    EXPECT_EQ(gdi.ulHorzRes, c.horzRes);
    EXPECT_EQ(gdi.ulVertRes, c.vertRes);
    EXPECT_EQ(gdi.ptlPhysOffset.x, 0);
    EXPECT_EQ(gdi.ptlPhysOffset.y, 0);
    EXPECT_EQ(gdi.szlPhysSize.cx, c.physWidth);
    EXPECT_EQ(gdi.szlPhysSize.cy, c.physHeight);
    EXPECT_EQ(gdi.denStyleStep, c.denStyleStep);
    disablePdev_(pdev);
  }
}

// Below 100 dots per inch the resolution would make the page 0 dots in size; such a quality, like
// a negative resolution code, prints at 300: the 40 x 150 plate's page is 472 x 1771 dots,
// 472 x 1776 rounded up to whole groups of 8.
TEST_F(RenderEntryTest, QualityBelow100GivesThePageAt300) {
  auto enableSurface = Function<PFN_DrvEnableSurface>(INDEX_DrvEnableSurface);
  auto disableSurface = Function<PFN_DrvDisableSurface>(INDEX_DrvDisableSurface);
  ASSERT_NE(enableSurface, nullptr);
  ASSERT_NE(disableSurface, nullptr);
  for (SHORT quality : {1, 50, 99}) {
    SCOPED_TRACE(quality);
    CallerDevmode dm;
    dm.formName(u"Plate(40mmX150mm)");
    dm.pub().dmPrintQuality = quality;
    DHPDEV pdev = Enable(&dm.pub());
    ASSERT_NE(pdev, nullptr);
    HSURF surface = enableSurface(pdev);
    ASSERT_NE(surface, nullptr);
    SURFOBJ* so = EngLockSurface(surface);
    ASSERT_NE(so, nullptr);
    EXPECT_EQ(so->sizlBitmap.cx, 472);
    EXPECT_EQ(so->sizlBitmap.cy, 1776);
    EngUnlockSurface(so);
    disableSurface(pdev);
    disablePdev_(pdev);
  }
}

TEST_F(RenderEntryTest, GdiInfoFixedFields) {
  CallerDevmode dm;
  dm.formName(u"Plate(40mmX150mm)");
  GDIINFO gdi;
  memset(&gdi, 0xAB, sizeof(gdi));
  DHPDEV pdev = Enable(&dm.pub(), &gdi);
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(gdi.cBitsPixel, 8u);
  EXPECT_EQ(gdi.cPlanes, 1u);
  EXPECT_EQ(gdi.ulNumColors, 8u);
  EXPECT_EQ(gdi.flRaster, 0u);
  EXPECT_EQ(gdi.ulLogPixelsX, 300u);
  EXPECT_EQ(gdi.ulLogPixelsY, 300u);
  EXPECT_EQ(gdi.flTextCaps, 0x2000u);
  EXPECT_EQ(gdi.ulDACRed + gdi.ulDACGreen + gdi.ulDACBlue, 0u);
  EXPECT_EQ(gdi.ulAspectX, 36u);
  EXPECT_EQ(gdi.ulAspectY, 36u);
  EXPECT_EQ(gdi.ulAspectXY, 50u);
  EXPECT_EQ(gdi.xStyleStep, 3);
  EXPECT_EQ(gdi.yStyleStep, 4);
  EXPECT_EQ(gdi.ulPrimaryOrder, 0u);
  EXPECT_EQ(gdi.ulHTPatternSize, 0u);
  EXPECT_EQ(gdi.ulHTOutputFormat, 4u);
  EXPECT_EQ(gdi.flHTFlags, 2u);
  // Every field not listed is zero.
  EXPECT_EQ(gdi.ulNumPalReg, 0u);
  const BYTE* colour = reinterpret_cast<const BYTE*>(&gdi.ciDevice);
  EXPECT_EQ(std::vector<BYTE>(colour, colour + sizeof(COLORINFO)),
            std::vector<BYTE>(sizeof(COLORINFO), 0));
  EXPECT_EQ(gdi.ulDevicePelsDPI, 0u);
  EXPECT_EQ(gdi.ulVRefresh + gdi.ulBltAlignment + gdi.ulPanningHorzRes + gdi.ulPanningVertRes, 0u);
  disablePdev_(pdev);
}

TEST_F(RenderEntryTest, OnlyTheEnginesBufferSizeIsFilled) {
  CallerDevmode dm;
  dm.formName(u"Plate(40mmX150mm)");
  BYTE gdi[sizeof(GDIINFO) + 8];
  BYTE devinfo[sizeof(DEVINFO) + 8];
  memset(gdi, 0xAB, sizeof(gdi));
  memset(devinfo, 0xAB, sizeof(devinfo));
  // 24 bytes: ulVersion to ulVertRes.
  DHPDEV pdev = enablePdev_(&dm.pub(), nullptr, 0, nullptr, 24, reinterpret_cast<ULONG*>(gdi), 6,
                            reinterpret_cast<DEVINFO*>(devinfo), nullptr, nullptr, printer());
  ASSERT_NE(pdev, nullptr);
  ULONG vertRes;
  memcpy(&vertRes, gdi + 20, 4);
  EXPECT_EQ(vertRes, 1771u);
  EXPECT_EQ(gdi[24], 0xAB);
  // 6 bytes of DEVINFO: flGraphicsCaps 0x54C and the first two bytes of lfHeight 16.
  const BYTE expected[] = {0x4C, 0x05, 0x00, 0x00, 0x10, 0x00, 0xAB};
  EXPECT_EQ(std::vector<BYTE>(devinfo, devinfo + 7), std::vector<BYTE>(expected, expected + 7));
  disablePdev_(pdev);
}

// ---- DEVINFO --------------------------------------------------------------------------------

void ExpectFont(const LOGFONTW& f, LONG height, LONG width, LONG weight, BYTE clip, BYTE quality,
                BYTE pitch, const std::u16string& face) {
  EXPECT_EQ(f.lfHeight, height);
  EXPECT_EQ(f.lfWidth, width);
  EXPECT_EQ(f.lfEscapement, 0);
  EXPECT_EQ(f.lfOrientation, 0);
  EXPECT_EQ(f.lfWeight, weight);
  EXPECT_EQ(f.lfItalic + f.lfUnderline + f.lfStrikeOut + f.lfCharSet + f.lfOutPrecision, 0);
  EXPECT_EQ(f.lfClipPrecision, clip);
  EXPECT_EQ(f.lfQuality, quality);
  EXPECT_EQ(f.lfPitchAndFamily, pitch);
  std::u16string name(f.lfFaceName);
  EXPECT_EQ(name, face);
  // The rest of the face name is zero.
  for (size_t i = name.size(); i < LF_FACESIZE; ++i) EXPECT_EQ(f.lfFaceName[i], 0) << i;
}

TEST_F(RenderEntryTest, DevInfoCarriesTheTemplateAndAPalette) {
  DEVINFO info;
  memset(&info, 0xAB, sizeof(info));
  DHPDEV pdev = Enable(nullptr, nullptr, &info);
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(info.flGraphicsCaps, 0x54Cu);
  ExpectFont(info.lfDefaultFont, 16, 7, 700, 0, 0, 2, u"System");
  ExpectFont(info.lfAnsiVarFont, 12, 9, 400, 2, 2, 2, u"MS Sans Serif");
  ExpectFont(info.lfAnsiFixFont, 12, 9, 400, 2, 2, 1, u"Courier");
  EXPECT_EQ(info.cFonts, 0u);
  EXPECT_EQ(info.iDitherFormat, 1u);
  EXPECT_EQ(info.cxDither, 8);
  EXPECT_EQ(info.cyDither, 8);
  EXPECT_NE(info.hpalDefault, nullptr);
  EXPECT_EQ(reinterpret_cast<PDEV*>(pdev)->palette, info.hpalDefault);
  EXPECT_EQ(KvEngLivePalettes(), palettes0_ + 1);
  disablePdev_(pdev);
  EXPECT_EQ(KvEngLivePalettes(), palettes0_);
}

// ---- Plate resolution -----------------------------------------------------------------------

TEST_F(RenderEntryTest, UnknownPlateFallsBackToThePlateListEntry) {
  // The store's own paper forms come first in the database; the plate list counts only the
  // FORM_PRINTER forms: 0 is 40 x 150, 1 is 80 x 500, 2 is 30 x 100.
  struct Case {
    DWORD plateIndex;
    ULONG horzRes;  // 0: enabling fails
  };
  for (const Case& c : {Case{0, 472}, Case{2, 354}, Case{1, 702}, Case{3, 0}, Case{99, 0}}) {
    SCOPED_TRACE(c.plateIndex);
    SetDword(u"PlateName", c.plateIndex);
    CallerDevmode dm;
    dm.formName(u"Plate(99mmX99mm)");
    GDIINFO gdi{};
    DHPDEV pdev = Enable(&dm.pub(), &gdi);
    if (c.horzRes == 0) {
      EXPECT_EQ(pdev, nullptr);
      EXPECT_EQ(KvEngLiveBlocks(0), blocks0_);
      continue;
    }
    ASSERT_NE(pdev, nullptr);
    EXPECT_EQ(gdi.ulHorzRes, c.horzRes);
    disablePdev_(pdev);
  }
}

TEST_F(RenderEntryTest, DriverDefaultsPrintOnTheFirstPlate) {
  // No device mode: the default form name "Plate(40mm×150mm)" names no plate, the private plate
  // name is empty, so the first plate of the list is used.
  GDIINFO gdi{};
  DHPDEV pdev = Enable(nullptr, &gdi);
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(gdi.ulHorzRes, 472u);
  EXPECT_EQ(gdi.ulVertRes, 1771u);
  const PDEV* p = reinterpret_cast<const PDEV*>(pdev);
  EXPECT_EQ(std::u16string(p->formInfo.formName), u"Plate(40mmX150mm)");
  EXPECT_STREQ(p->formInfo.formNameAnsi, "Plate(40mmX150mm)");
  EXPECT_EQ(p->copies, 1);
  EXPECT_EQ(p->fullPaperWidth, 0u);
  disablePdev_(pdev);
}

TEST_F(RenderEntryTest, AUseOnlyPrinterHandleIsEnough) {
  // The module only reads printer data and forms; the engine's handle is opened for use.
  kelvra::test::Printer use(false, u"Plate Printer");
  ASSERT_TRUE(use.ok());
  SetDword(u"PlateName", 1);
  GDIINFO gdi{};
  DEVINFO info{};
  DHPDEV pdev =
      enablePdev_(nullptr, nullptr, 0, nullptr, sizeof(gdi), reinterpret_cast<ULONG*>(&gdi),
                  sizeof(info), &info, nullptr, nullptr, use.get());
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(reinterpret_cast<PDEV*>(pdev)->printer, use.get());
  EXPECT_EQ(gdi.ulHorzRes, 702u);  // plate list entry 1, the 80 mm plate
  disablePdev_(pdev);
}

TEST_F(RenderEntryTest, EnablingFailsWithoutAnyPlate) {
  DeleteAllPlates();
  EXPECT_EQ(Enable(nullptr), nullptr);
  KvSpoolerSetFormsState(KV_FORMS_UNREADABLE);
  EXPECT_EQ(Enable(nullptr), nullptr);
  KvSpoolerSetFormsState(KV_FORMS_READABLE);
}

// ---- Failures of enabling -------------------------------------------------------------------

TEST_F(RenderEntryTest, EveryAllocationFailureFailsCleanly) {
  CallerDevmode dm;
  dm.formName(u"Plate(80mmX500mm)");
  dm.pub().dmOrientation = 2;

  // A run without faults counts the allocations enabling makes.
  KvEngResetFaults();
  DHPDEV pdev = Enable(&dm.pub());
  ASSERT_NE(pdev, nullptr);
  const ULONG calls = KvEngAllocCalls(0);
  disablePdev_(pdev);
  ASSERT_GE(calls, 3u);  // the pool, the instance, the printer properties at least

  for (ULONG n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    KvEngResetFaults();
    KvEngFailAlloc(n, 0);
    pdev = Enable(&dm.pub());
    // Without the pool, the instance, the properties record or the scratch record of the merge
    // there is no instance; a missing forms buffer may leave one on the printer's own plate.
    // An instance that is made always holds the caller's settings (landscape here).
    if (n <= 2) {
      EXPECT_EQ(pdev, nullptr);
    }
    if (pdev != nullptr) {
      EXPECT_EQ(reinterpret_cast<PDEV*>(pdev)->devMode.dmPublic.dmOrientation, 2);
      disablePdev_(pdev);
    }
    EXPECT_EQ(KvEngLiveBlocks(0), blocks0_);
    EXPECT_EQ(KvEngLivePalettes(), palettes0_);
  }
}

TEST_F(RenderEntryTest, PoolAllocationsFailEnabling) {
  // The pool's head cell, the instance, and nothing else of enabling come from 'Dpsh'.
  for (ULONG n : {1u, 2u}) {
    KvEngResetFaults();
    KvEngFailAlloc(n, kDpsh);
    EXPECT_EQ(Enable(nullptr), nullptr) << n;
    EXPECT_EQ(KvEngLiveBlocks(0), blocks0_) << n;
  }
  KvEngResetFaults();
  DHPDEV pdev = Enable(nullptr);
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(KvEngAllocCalls(kDpsh), 2u);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), 2u);
  disablePdev_(pdev);
}

TEST_F(RenderEntryTest, RefusedPaletteFailsEnablingAndFreesAll) {
  KvEngFailCreatePalette(1);
  EXPECT_EQ(Enable(nullptr), nullptr);
  EXPECT_EQ(KvEngLiveBlocks(0), blocks0_);
  EXPECT_EQ(KvEngLivePalettes(), palettes0_);
}

// ---- The instance's other functions ---------------------------------------------------------

TEST_F(RenderEntryTest, CompleteResetAndValidity) {
  auto complete = Function<PFN_DrvCompletePDEV>(INDEX_DrvCompletePDEV);
  auto reset = Function<PFN_DrvResetPDEV>(INDEX_DrvResetPDEV);
  ASSERT_NE(complete, nullptr);
  ASSERT_NE(reset, nullptr);

  DHPDEV a = Enable(nullptr);
  DHPDEV b = Enable(nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  PDEV* pa = reinterpret_cast<PDEV*>(a);
  PDEV* pb = reinterpret_cast<PDEV*>(b);

  HDEV hdev = KvEngCreateDevice();
  complete(a, hdev);
  EXPECT_EQ(pa->engineDevice, hdev);

  // Two valid instances: TRUE, and neither changes.
  std::vector<BYTE> beforeA(reinterpret_cast<BYTE*>(pa), reinterpret_cast<BYTE*>(pa + 1));
  std::vector<BYTE> beforeB(reinterpret_cast<BYTE*>(pb), reinterpret_cast<BYTE*>(pb + 1));
  EXPECT_TRUE(reset(a, b));
  EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(pa), reinterpret_cast<BYTE*>(pa + 1)),
            beforeA);
  EXPECT_EQ(std::vector<BYTE>(reinterpret_cast<BYTE*>(pb), reinterpret_cast<BYTE*>(pb + 1)),
            beforeB);

  // An instance whose last field no longer holds "DDSP" is not valid; neither is NULL.
  pb->endSignature = 0x50534445;
  EngSetLastError(0);
  complete(b, hdev);
  EXPECT_EQ(EngGetLastError(), 87u);
  EXPECT_EQ(pb->engineDevice, nullptr);
  EngSetLastError(0);
  EXPECT_FALSE(reset(a, b));
  EXPECT_EQ(EngGetLastError(), 87u);
  EngSetLastError(0);
  EXPECT_FALSE(reset(nullptr, a));
  EXPECT_EQ(EngGetLastError(), 87u);
  EngSetLastError(0);
  complete(nullptr, hdev);
  EXPECT_EQ(EngGetLastError(), 87u);
  // Disabling an invalid instance frees nothing.
  EngSetLastError(0);
  disablePdev_(b);
  EXPECT_EQ(EngGetLastError(), 87u);
  EngSetLastError(0);
  disablePdev_(nullptr);
  EXPECT_EQ(EngGetLastError(), 87u);
  pb->endSignature = kPdevSignature;
  EXPECT_TRUE(bValidatePDEV(pb));

  disablePdev_(a);
  disablePdev_(b);
  KvEngDeleteDevice(hdev);
}

TEST_F(RenderEntryTest, InstancesAreIndependent) {
  CallerDevmode portrait;
  portrait.formName(u"Plate(40mmX150mm)");
  CallerDevmode landscape;
  landscape.formName(u"Plate(80mmX500mm)");
  landscape.pub().dmOrientation = 2;
  landscape.pub().dmCopies = 7;
  DHPDEV a = Enable(&portrait.pub());
  DHPDEV b = Enable(&landscape.pub());
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const PDEV* pa = reinterpret_cast<const PDEV*>(a);
  const PDEV* pb = reinterpret_cast<const PDEV*>(b);
  EXPECT_EQ(pa->formInfo.landscape, 0u);
  EXPECT_EQ(pa->copies, 1);
  EXPECT_EQ(pb->formInfo.landscape, 1u);
  EXPECT_EQ(pb->fullPaperWidth, 80000u);
  EXPECT_EQ(pb->copies, 7);
  EXPECT_NE(pa->pool, pb->pool);
  disablePdev_(b);
  EXPECT_TRUE(bValidatePDEV(pa));
  disablePdev_(a);
}

// ---- The pool -------------------------------------------------------------------------------

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    KvEngResetFaults();
    blocks0_ = KvEngLiveBlocks(kDpsh);
    pool_ = HEAPCREATE();
    ASSERT_NE(pool_, nullptr);
    for (int i = 0; i < 3; ++i) {
      block_[i] = static_cast<BYTE*>(HEAPALLOC(pool_, 40));
      ASSERT_NE(block_[i], nullptr);
      memset(block_[i], 'a' + i, 40);
    }
    ASSERT_EQ(KvEngLiveBlocks(kDpsh), blocks0_ + 4);  // the head cell and three blocks
  }
  void TearDown() override {
    if (pool_ != nullptr) HEAPDESTROY(pool_);
    EXPECT_EQ(KvEngLiveBlocks(kDpsh), blocks0_);
    KvEngResetFaults();
  }
  void ExpectIntact(int i) {
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block_[i]), 40), std::string(40, 'a' + i));
  }

  HPOOL pool_ = nullptr;
  BYTE* block_[3] = {};  // 0 oldest, 2 newest
  ULONG blocks0_ = 0;
};

TEST_F(PoolTest, FreeingTheNewestKeepsTheChain) {
  HEAPFREE(pool_, block_[2]);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), blocks0_ + 3);
  ExpectIntact(0);
  ExpectIntact(1);
  // The rest of the chain is still reachable: each block can be freed once more.
  HEAPFREE(pool_, block_[0]);
  HEAPFREE(pool_, block_[1]);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), blocks0_ + 1);
}

TEST_F(PoolTest, FreeingTheOldestKeepsTheChain) {
  HEAPFREE(pool_, block_[0]);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), blocks0_ + 3);
  ExpectIntact(1);
  ExpectIntact(2);
  // A block allocated now joins the chain, and destroying the pool frees all that is left.
  ASSERT_NE(HEAPALLOC(pool_, 8), nullptr);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), blocks0_ + 4);
}

TEST_F(PoolTest, FreeingTheMiddleBlockKeepsTheChain) {
  HEAPFREE(pool_, block_[1]);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), blocks0_ + 3);
  HEAPFREE(pool_, block_[0]);
  HEAPFREE(pool_, block_[2]);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), blocks0_ + 1);
}

TEST_F(PoolTest, ForeignPointersChangeNothing) {
  BYTE elsewhere[40];
  HEAPFREE(pool_, elsewhere);
  HEAPFREE(pool_, block_[1] + 1);  // inside a block, not its start
  HEAPFREE(pool_, nullptr);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), blocks0_ + 4);
  for (int i = 0; i < 3; ++i) ExpectIntact(i);
}

TEST_F(PoolTest, RefusedBlocksLeaveThePoolAsItWas) {
  KvEngFailAlloc(1, kDpsh);
  EXPECT_EQ(HEAPALLOC(pool_, 16), nullptr);
  // A size that cannot be asked of the engine together with the link header.
  EXPECT_EQ(HEAPALLOC(pool_, 0xFFFFFFF8u), nullptr);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), blocks0_ + 4);
  for (int i = 0; i < 3; ++i) ExpectIntact(i);
  // Caller's bytes keep the alignment any record needs.
  void* p = HEAPALLOC(pool_, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignof(std::max_align_t), 0u);
}

TEST(PoolCreateTest, RefusedHeadCellGivesNoPool) {
  KvEngResetFaults();
  const ULONG before = KvEngLiveBlocks(kDpsh);
  KvEngFailAlloc(1, kDpsh);
  EXPECT_EQ(HEAPCREATE(), nullptr);
  EXPECT_EQ(KvEngLiveBlocks(kDpsh), before);
  KvEngResetFaults();
}

}  // namespace
