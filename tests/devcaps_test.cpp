// Tests of the device capability records: unit conversions, the head cut and landscape turn,
// the GDIINFO and DEVINFO builders, and the settings a new device instance settles on (the
// document's marked settings over the printer's stored ones).
#include "render/devcaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/engine_control.h"
#include "platform/spooler.h"
#include "record_bytes.h"
#include "render/command.h"
#include "render/pdev.h"
#include "render_fixture.h"
#include "test_support.h"

namespace {

using kelvra::test::RenderStoreTest;

// ---- Units ----------------------------------------------------------------------------------

TEST(UnitsTest, MicrometresToDots) {
  // Pairs a length and a resolution with the dots expected. The resolution is divided by 100 in
  // whole numbers before it multiplies, so 399 counts as 3 and gives the same 472 dots as 300,
  // while 99 and -4 count as 0 and give no dots.
  struct Case {
    LONG micrometres;
    LONG resolution;
    ULONG dots;
  };
  // dots = micrometres x (resolution / 100) / 254, worked out by hand.
  const Case cases[] = {
      {40000, 300, 472}, {150000, 300, 1771},
      {59500, 300, 702}, {500000, 300, 5905},
      {40000, 600, 944}, {40000, 150, 157},
      {40000, 399, 472}, {40000, 99, 0},
      {40000, -4, 0},    {0, 300, 0},
      {253, 300, 2},     {-1, 300, 16909320},  // -3 taken as unsigned 4294967293, then / 254
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PSRealToPixel(c.micrometres, c.resolution), c.dots)
        << c.micrometres << " at " << c.resolution;
  }
  // Despite its name the function takes micrometres and gives the results of 300 dpi: 40000 x 3 /
  // 254 = 472. The step from 0 to 1 lies between 84 (252 / 254) and 85 (255 / 254).
  EXPECT_EQ(MmToPlatePixel(40000), 472u);
  EXPECT_EQ(MmToPlatePixel(80000), 944u);
  EXPECT_EQ(MmToPlatePixel(500000), 5905u);
  EXPECT_EQ(MmToPlatePixel(84), 0u);
  EXPECT_EQ(MmToPlatePixel(85), 1u);
  // 32-bit unsigned arithmetic: 4500000000 wraps to 205032704 before the division.
  EXPECT_EQ(MmToPlatePixel(1500000000u), 807215u);
}

// ---- Head cut and landscape -----------------------------------------------------------------

struct AdjustCase {
  const char* what;
  LONG width, height;
  RECTL area;
  bool landscape;
  LONG expectWidth, expectHeight;
  RECTL expectArea;
  // The plate's width before the head cut, or 0 when nothing was cut.
  DWORD expectFull;
};

// The cut brings the width and the area's right edge down to 59500 and comes before the turn, so
// an 80 mm plate in landscape ends up 59500 high, not 80000. In the turn the old top becomes the
// left, the old left the top and the old bottom the right: margins of 1000 and 2000 swap places.
const AdjustCase kAdjustCases[] = {
    {"portrait plate within the head",
     40000,
     150000,
     {0, 0, 40000, 150000},
     false,
     40000,
     150000,
     {0, 0, 40000, 150000},
     0},
    {"landscape turns sizes and area",
     40000,
     150000,
     {0, 0, 40000, 150000},
     true,
     150000,
     40000,
     {0, 0, 150000, 40000},
     0},
    {"a plate of exactly 59.5 mm is not cut",
     59500,
     150000,
     {0, 0, 59500, 150000},
     false,
     59500,
     150000,
     {0, 0, 59500, 150000},
     0},
    {"80 mm portrait is cut",
     80000,
     500000,
     {0, 0, 80000, 500000},
     false,
     59500,
     500000,
     {0, 0, 59500, 500000},
     80000},
    {"80 mm landscape is cut, then turned",
     80000,
     500000,
     {0, 0, 80000, 500000},
     true,
     500000,
     59500,
     {0, 0, 500000, 59500},
     80000},
    // With margins the turned bottom edge is the plate's width, not the old right edge.
    {"margins in landscape",
     50000,
     150000,
     {1000, 2000, 49000, 148000},
     true,
     150000,
     50000,
     {2000, 1000, 148000, 50000},
     0},
    {"margins on a cut plate",
     70000,
     300000,
     {1000, 2000, 69000, 298000},
     false,
     59500,
     300000,
     {1000, 2000, 59500, 298000},
     70000},
};

TEST(AdjustForLandscapeTest, CutsAndTurns) {
  for (const AdjustCase& c : kAdjustCases) {
    SCOPED_TRACE(c.what);
    PDEV pdev;
    memset(&pdev, 0, sizeof(pdev));
    pdev.formInfo.paperWidth = c.width;
    pdev.formInfo.paperHeight = c.height;
    pdev.formInfo.imageableArea = c.area;
    pdev.fullPaperWidth = 12345;  // cleared when the plate is not cut
    // The orientation counts only with this bit set; the next test leaves it out.
    pdev.devMode.dmPublic.dmFields = DM_ORIENTATION;
    pdev.devMode.dmPublic.dmOrientation = c.landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    // Works in place: the sizes and the area set above are overwritten, so the expectations read
    // the same fields back.
    AdjustForLandscape(&pdev);
    EXPECT_EQ(pdev.formInfo.paperWidth, c.expectWidth);
    EXPECT_EQ(pdev.formInfo.paperHeight, c.expectHeight);
    EXPECT_EQ(pdev.formInfo.imageableArea.left, c.expectArea.left);
    EXPECT_EQ(pdev.formInfo.imageableArea.top, c.expectArea.top);
    EXPECT_EQ(pdev.formInfo.imageableArea.right, c.expectArea.right);
    EXPECT_EQ(pdev.formInfo.imageableArea.bottom, c.expectArea.bottom);
    EXPECT_EQ(pdev.formInfo.landscape, c.landscape ? 1u : 0u);
    EXPECT_EQ(pdev.fullPaperWidth, c.expectFull);
  }
}

TEST(AdjustForLandscapeTest, OrientationWithoutItsFieldBitStaysPortrait) {
  PDEV pdev;
  memset(&pdev, 0, sizeof(pdev));
  pdev.formInfo.paperWidth = 40000;
  pdev.formInfo.paperHeight = 150000;
  pdev.formInfo.imageableArea = {0, 0, 40000, 150000};
  // DM_FORMNAME stands in for any bit other than DM_ORIENTATION, so dmFields is not zero and yet
  // the landscape value below must be ignored.
  pdev.devMode.dmPublic.dmFields = DM_FORMNAME;
  pdev.devMode.dmPublic.dmOrientation = DMORIENT_LANDSCAPE;
  AdjustForLandscape(&pdev);
  EXPECT_EQ(pdev.formInfo.landscape, 0u);
  EXPECT_EQ(pdev.formInfo.paperWidth, 40000);
}

// ---- GDIINFO with margins -------------------------------------------------------------------

TEST(FillPsDevCapsTest, MarginsGiveThePhysicalOffset) {
  PDEV pdev;
  memset(&pdev, 0, sizeof(pdev));
  pdev.formInfo.paperWidth = 50000;
  pdev.formInfo.paperHeight = 150000;
  // The printable area is 48000 x 146000, inset by 1000 at the sides and 2000 at top and bottom.
  // Unequal margins make a mix-up of x and y show in the offsets.
  pdev.formInfo.imageableArea = {1000, 2000, 49000, 148000};
  pdev.devMode.dmPublic.dmScale = 100;
  pdev.devMode.dmPublic.dmPrintQuality = 300;
  GDIINFO gdi;
  // A non-zero fill, so that a field the call leaves unwritten cannot pass for a computed value.
  memset(&gdi, 0xAB, sizeof(gdi));
  FillPsDevCaps(&pdev, sizeof(gdi), reinterpret_cast<ULONG*>(&gdi));
  // The size fields are unsigned but carry a negative number, which marks micrometres instead of
  // millimetres; hence the cast before comparing.
  EXPECT_EQ(static_cast<LONG>(gdi.ulHorzSize), -48000);
  EXPECT_EQ(static_cast<LONG>(gdi.ulVertSize), -146000);
  EXPECT_EQ(gdi.ulHorzRes, 566u);      // 48000 x 3 / 254
  EXPECT_EQ(gdi.ulVertRes, 1724u);     // 146000 x 3 / 254
  EXPECT_EQ(gdi.ptlPhysOffset.x, 11);  // 1000 x 3 / 254
  EXPECT_EQ(gdi.ptlPhysOffset.y, 23);  // 2000 x 3 / 254
  EXPECT_EQ(gdi.szlPhysSize.cx, 590);  // 50000 x 3 / 254
  EXPECT_EQ(gdi.szlPhysSize.cy, 1771);

  // Scale 3: the sizes divide with truncation toward zero.
  pdev.devMode.dmPublic.dmScale = 3;
  FillPsDevCaps(&pdev, sizeof(gdi), reinterpret_cast<ULONG*>(&gdi));
  EXPECT_EQ(static_cast<LONG>(gdi.ulHorzSize), -1600000);
  // 146000 x 100 / 3 is 4866666.67; truncation gives -4866666 where rounding down would give
  // -4866667.
  EXPECT_EQ(static_cast<LONG>(gdi.ulVertSize), -4866666);
}

// ---- DEVINFO --------------------------------------------------------------------------------

TEST(FillPsDevInfoTest, RefusedPaletteFails) {
  // Injected faults belong to the engine, not to a test, so they are cleared before this test and
  // again at its end, lest a later test meet a refusal it did not ask for.
  KvEngResetFaults();
  PDEV pdev;
  memset(&pdev, 0, sizeof(pdev));
  DEVINFO info;
  memset(&info, 0xAB, sizeof(info));
  // Must be armed before the call below, which creates the palette. The 0xAB fill above then shows
  // whether the failing call wrote to the caller's buffer.
  KvEngFailCreatePalette(1);
  EXPECT_FALSE(FillPsDevInfo(&pdev, sizeof(info), &info));
  EXPECT_EQ(pdev.palette, nullptr);
  // Nothing was handed to the engine's buffer.
  EXPECT_EQ(info.flGraphicsCaps, 0xABABABABu);
  KvEngResetFaults();
}

// ---- Settings of a new instance -------------------------------------------------------------

// A device mode as an application hands it over, with the private part's settings.
// Copies 2, no orientation; private: plate type 1, automatic feed, mirror, colour, density 5,
// dither 4, copies 2, marked with appliedItems as given.
struct DocDevmode {
  kelvra::test::Bytes bytes;
  explicit DocDevmode(DWORD appliedItems) {
    namespace dm = kelvra::test::dm;
    bytes = kelvra::test::DevmodeBuilder::Application(u"Plate(40mmX150mm)")
                .Set32(dm::kFields, DM_FORMNAME | DM_COPIES | DM_SCALE)
                .Set16(dm::kOrientation, 0)
                .Set16(dm::kCopies, 2)
                .Set32(dm::kApplied, appliedItems)
                .Set32(dm::kPlateKind, 1)
                .Set32(dm::kFeed, 1)
                .Set32(dm::kMirror, 1)
                .Set32(dm::kMonoColor, 1)
                .Set32(dm::kDarkness, 5)
                .Set32(dm::kDither, 4)
                .Set32(dm::kPrivCopies, 2)
                .bytes();
  }
  DEVMODEW* get() { return reinterpret_cast<DEVMODEW*>(bytes.data()); }
};

class InstanceSettingsTest : public RenderStoreTest {
 protected:
  void SetUp() override {
    RenderStoreTest::SetUp();
    AddPlate(u"Plate(40mmX150mm)", 40000, 150000);
    // The printer's stored properties: monochrome, density 2, dither 1; item settings plate
    // type 3, automatic feeding off, no mirror.
    kelvra::test::Bytes record = kelvra::test::PropertiesRecord(0, 2, 1, 1);
    SetDword(u"PrinterDataSize", 40);
    ASSERT_EQ(SetPrinterDataW(printer(), u"PrinterData", REG_BINARY, record.data(), 40), 0u);
    memcpy(stored_, record.data(), 40);
    SetDword(u"PlateKind", 3);
    SetDword(u"BinName", 0);
    SetDword(u"Mirror", 0);
    KvEngResetFaults();
    blocks0_ = KvEngLiveBlocks(0);
  }
  void TearDown() override {
    KvEngResetFaults();
    EXPECT_EQ(KvEngLiveBlocks(0), blocks0_);
    RenderStoreTest::TearDown();
  }

  // Enables an instance on the fixture's printer and discards the GDIINFO and DEVINFO it fills. A
  // null dm asks for the defaults. The caller owns the result and must release it with
  // DrvDisablePDEV.
  PDEV* Enable(DEVMODEW* dm) {
    GDIINFO gdi{};
    DEVINFO info{};
    return reinterpret_cast<PDEV*>(DrvEnablePDEV(dm, nullptr, 0, nullptr, sizeof(gdi),
                                                 reinterpret_cast<ULONG*>(&gdi), sizeof(info),
                                                 &info, nullptr, nullptr, printer()));
  }

  // The record as set up, kept to show that enabling instances does not rewrite it.
  BYTE stored_[40];
  ULONG blocks0_ = 0;
};

// The engine is handed the module's DEVINFO template as it stands, with the instance's own RGB
// palette in place of the template's empty one.
TEST_F(InstanceSettingsTest, EngineReceivesTheDevInfoTemplateWithThePalette) {
  DocDevmode dm(0);
  GDIINFO gdi{};
  DEVINFO info;
  memset(&info, 0xAB, sizeof(info));
  PDEV* pdev = reinterpret_cast<PDEV*>(DrvEnablePDEV(dm.get(), nullptr, 0, nullptr, sizeof(gdi),
                                                     reinterpret_cast<ULONG*>(&gdi), sizeof(info),
                                                     &info, nullptr, nullptr, printer()));
  ASSERT_NE(pdev, nullptr);
  const DEVINFO& t = gDevInfoFrameBuffer;
  EXPECT_EQ(info.flGraphicsCaps, t.flGraphicsCaps);
  EXPECT_EQ(memcmp(&info.lfDefaultFont, &t.lfDefaultFont, sizeof(LOGFONTW)), 0);
  EXPECT_EQ(memcmp(&info.lfAnsiVarFont, &t.lfAnsiVarFont, sizeof(LOGFONTW)), 0);
  EXPECT_EQ(memcmp(&info.lfAnsiFixFont, &t.lfAnsiFixFont, sizeof(LOGFONTW)), 0);
  EXPECT_EQ(info.cFonts, t.cFonts);
  EXPECT_EQ(info.iDitherFormat, t.iDitherFormat);
  EXPECT_EQ(info.cxDither, t.cxDither);
  EXPECT_EQ(info.cyDither, t.cyDither);
  // The template is shared by all instances, so the palette has to go into the engine's copy and
  // leave the template's own entry null.
  EXPECT_EQ(t.hpalDefault, nullptr);
  EXPECT_NE(info.hpalDefault, nullptr);
  // The engine and the instance hold the same handle, not two palettes.
  EXPECT_EQ(info.hpalDefault, pdev->palette);
  DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev));
}

TEST_F(InstanceSettingsTest, DocumentOverridesNeedTheirItemBits) {
  struct Case {
    DWORD applied;
    // In monoColor 0 means monochrome and 1 means colour, the reverse of what the name suggests.
    DWORD monoColor, darkness, dither;
  };
  // Printer: monochrome, density 2, dither 1. Document: colour, density 5, dither 4.
  const Case cases[] = {
      {0, 0, 2, 1},
      {ITEM_DARKNESS, 0, 5, 1},
      {ITEM_MONOCOLOR, 1, 2, 1},
      {ITEM_DITHER, 0, 2, 4},
      {ITEM_DARKNESS | ITEM_MONOCOLOR | ITEM_DITHER, 1, 5, 4},
      // Bits of other settings do not touch the properties.
      {ITEM_PLATEKIND | ITEM_FEED | ITEM_MIRROR | ITEM_COPIES, 0, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.applied);
    DocDevmode doc(c.applied);
    PDEV* pdev = Enable(doc.get());
    ASSERT_NE(pdev, nullptr);
    EXPECT_EQ(pdev->printerProps->monoColor, c.monoColor);
    EXPECT_EQ(pdev->printerProps->darkness, c.darkness);
    EXPECT_EQ(pdev->printerProps->dither, c.dither);
    // Two copies in every case, also in those without ITEM_COPIES: the item bits do not hold back
    // the copy count.
    EXPECT_EQ(pdev->copies, 2);
    DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev));
  }
  // Nothing was stored: the printer's record is as it was.
  BYTE now[40];
  DWORD needed = 0;
  // Read back after all the cases, so a write by any one of them would show.
  ASSERT_EQ(GetPrinterDataW(printer(), u"PrinterData", nullptr, now, sizeof(now), &needed), 0u);
  EXPECT_EQ(needed, 40u);
  EXPECT_EQ(std::vector<BYTE>(now, now + 40), std::vector<BYTE>(stored_, stored_ + 40));
}

TEST_F(InstanceSettingsTest, UnmergeableDevmodeLeavesTheDefaults) {
  // A public size the driver does not know and no dmSpecVersion: the merge refuses it,
  // so neither its public fields nor its marked private settings count.
  DocDevmode doc(ITEM_DARKNESS | ITEM_MONOCOLOR);
  doc.get()->dmSize = 200;
  doc.get()->dmSpecVersion = 0;
  // The orientation gets its field bit, so that portrait below can only come from the refused
  // merge and not from a missing bit.
  doc.get()->dmFields |= DM_ORIENTATION;
  doc.get()->dmOrientation = DMORIENT_LANDSCAPE;
  PDEV* pdev = Enable(doc.get());
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(pdev->printerProps->darkness, 2u);
  EXPECT_EQ(pdev->printerProps->monoColor, 0u);
  // The document asks for 2 copies; 1 is the default.
  EXPECT_EQ(pdev->copies, 1);
  EXPECT_EQ(pdev->formInfo.landscape, 0u);
  EXPECT_EQ(std::u16string(pdev->formInfo.formName), u"Plate(40mmX150mm)");
  DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev));
}

TEST_F(InstanceSettingsTest, MarkedDensityReachesThePlaneHeader) {
  for (DWORD applied : {0u, static_cast<DWORD>(ITEM_DARKNESS | ITEM_PLATEKIND | ITEM_FEED)}) {
    SCOPED_TRACE(applied);
    DocDevmode doc(applied);
    PDEV* pdev = Enable(doc.get());
    ASSERT_NE(pdev, nullptr);

    const std::string path = TempPath("header.prn");
    // Widens the path byte by byte, which is right only for ASCII paths. The string must outlive
    // the job structure, which merely points into it.
    std::u16string path16(path.begin(), path.end());
    DOC_INFO_1W job{const_cast<LPWSTR>(u"devcaps"), path16.data(), nullptr};
    ASSERT_GT(StartDocPrinterW(printer(), 1, reinterpret_cast<LPBYTE>(&job)), 0u);
    // The header is built from the instance reached through dhpdev; the rest of the surface stays
    // zero.
    SURFOBJ surface{};
    surface.dhpdev = reinterpret_cast<DHPDEV>(pdev);
    EXPECT_TRUE(HeaderPrint(&surface, 0, 0, 8));
    // The job has to be ended before its output file is read. Both passes use the same path, so
    // each reads its bytes before the next starts.
    ASSERT_TRUE(EndDocPrinter(printer()));
    std::ifstream in(path, std::ios::binary);
    // In the expected bytes 0472 is the 40 mm width in dots, and 1763 and 0008 add up to the 1771
    // dots of 150 mm, 8 being the last argument given to HeaderPrint.
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Feeding, plate type and density: stored K, d (3), 2; marked U, v (1), 5. Two copies.
    EXPECT_EQ(bytes, applied == 0 ? std::string("\x1bgKd200020472000017630008k")
                                  : std::string("\x1bgUv500020472000017630008k"));
    DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev));
  }
}

TEST_F(InstanceSettingsTest, DefaultsWithoutStoredProperties) {
  // No "PrinterData" and no single values: monochrome, density 3, no dithering.
  SetDword(u"PrinterDataSize", 0);
  // With no device mode either, every value checked below is a built-in default.
  PDEV* pdev = Enable(nullptr);
  ASSERT_NE(pdev, nullptr);
  EXPECT_EQ(pdev->printerProps->monoColor, 0u);
  EXPECT_EQ(pdev->printerProps->darkness, 3u);
  EXPECT_EQ(pdev->printerProps->dither, 0u);
  EXPECT_EQ(pdev->copies, 1);
  EXPECT_EQ(pdev->state, 0u);
  EXPECT_EQ(pdev->pagesSent, 0u);
  EXPECT_EQ(pdev->devMode.dmPublic.dmPrintQuality, 300);
  DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev));
}

}  // namespace
