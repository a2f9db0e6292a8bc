// Device capability records: the instance's settings, plate metrics, GDIINFO and DEVINFO.
#include "render/devcaps.h"

#include <cstring>

#include "settings/host.h"

namespace {

constexpr LOGFONTW makeFont(LONG height, LONG width, LONG weight, BYTE clipPrecision, BYTE quality,
                            BYTE pitchAndFamily, const char16_t* face) {
  LOGFONTW font{};
  font.lfHeight = height;
  font.lfWidth = width;
  font.lfWeight = weight;
  font.lfClipPrecision = clipPrecision;
  font.lfQuality = quality;
  font.lfPitchAndFamily = pitchAndFamily;
  for (int i = 0; face[i] != u'\0' && i < LF_FACESIZE - 1; ++i) font.lfFaceName[i] = face[i];
  return font;
}

constexpr DEVINFO makeDevInfoTemplate() {
  DEVINFO info{};
  info.flGraphicsCaps = GCAPS_ALTERNATEFILL | GCAPS_WINDINGFILL | GCAPS_HORIZSTRIKE |
                        GCAPS_OPAQUERECT | GCAPS_MONO_DITHER;
  info.lfDefaultFont = makeFont(16, 7, FW_BOLD, 0, 0, VARIABLE_PITCH, u"System");
  info.lfAnsiVarFont = makeFont(12, 9, FW_NORMAL, CLIP_STROKE_PRECIS, PROOF_QUALITY, VARIABLE_PITCH,
                                u"MS Sans Serif");
  info.lfAnsiFixFont =
      makeFont(12, 9, FW_NORMAL, CLIP_STROKE_PRECIS, PROOF_QUALITY, FIXED_PITCH, u"Courier");
  info.cFonts = 0;
  info.iDitherFormat = BMF_1BPP;
  info.cxDither = 8;
  info.cyDither = 8;
  info.hpalDefault = nullptr;
  return info;
}

static_assert(makeDevInfoTemplate().flGraphicsCaps == 0x54C);

// A 64-bit intermediate cut back to the 32 bits a GDIINFO field holds.
constexpr ULONG low32(LONGLONG value) {
  return static_cast<ULONG>(value);
}

}  // namespace

const DEVINFO gDevInfoFrameBuffer = makeDevInfoTemplate();

BOOL FillPsDevData(PDEV* pdev, const DEVMODEW* pdm, LPCWSTR deviceName) {
  pdev->state = 0;
  pdev->signature = kPdevSignature;
  pdev->endSignature = kPdevSignature;

  pdev->printerProps = GetPrinterProperties(pdev->printer);
  if (pdev->printerProps == nullptr) return FALSE;

  // A caller's device mode that is absent or cannot be read leaves the defaults; one that could
  // not be merged for want of memory fails the instance, which would print what was not asked.
  SetDefaultDevMode(&pdev->devMode, deviceName);
  // The merge takes dmPrintQuality only when it is 100 or more, else 300: a resolution code (the
  // platform's negative draft to high values) or a resolution below 100 dots per inch would make
  // every page zero dots in size.
  if (!ValidateSetDevMode(&pdev->devMode, pdm) && MergeFailedForWantOfMemory(pdm)) return FALSE;

  if (!SetFormMetrics(pdev)) return FALSE;

  // The document's marked settings replace the printer's in this instance's copy only.
  ApplyDocumentProperties(pdev->printerProps, &pdev->devMode);

  pdev->copies = pdev->devMode.dmPublic.dmCopies;
  pdev->pagesSent = 0;
  return TRUE;
}

BOOL SetFormMetrics(PDEV* pdev) {
  const ItemSettingsView view = PdevItemView(pdev);
  FORMENTRY entry;
  if (ValidateDevModeForm(&view, &pdev->devMode, &entry) == kFormFound) {
    FormSupportedOnPrinter(&entry.form, &pdev->formInfo, 0);
  } else if (!SetDefaultPrinterForm(pdev)) {
    return FALSE;
  }
  AdjustForLandscape(pdev);
  return TRUE;
}

BOOL SetDefaultPrinterForm(PDEV* pdev) {
  DWORD count = 0;
  FORM_INFO_1W* forms = GetDatabaseForms(pdev->printer, &count);
  if (forms == nullptr) return FALSE;
  if (count == 0) {
    MyFreeMem(forms);
    return FALSE;
  }

  const ItemSettingsView view = PdevItemView(pdev);
  LoadItemRegistry(&view);
  const FORM_INFO_1W* plate = FindPlateInList(forms, count, pdev->plateIndex);
  if (plate != nullptr) FormSupportedOnPrinter(plate, &pdev->formInfo, 0);
  MyFreeMem(forms);
  return plate != nullptr ? TRUE : FALSE;
}

void AdjustForLandscape(PDEV* pdev) {
  PRINTERFORMINFO& form = pdev->formInfo;
  pdev->fullPaperWidth = 0;
  if (form.paperWidth > kHeadWidthLimit) {
    pdev->fullPaperWidth = static_cast<DWORD>(form.paperWidth);
    form.paperWidth = kHeadWidthLimit;
    form.imageableArea.right = kHeadWidthLimit;
  }

  const DEVMODEW& dm = pdev->devMode.dmPublic;
  if ((dm.dmFields & DM_ORIENTATION) && dm.dmOrientation == DMORIENT_LANDSCAPE) {
    const RECTL old = form.imageableArea;
    const LONG width = form.paperWidth;
    form.paperWidth = form.paperHeight;
    form.paperHeight = width;
    // The bottom edge is the width as the head cut left it, not the old right edge; for plates
    // whose imageable area is the whole plate the two agree.
    form.imageableArea.left = old.top;
    form.imageableArea.top = old.left;
    form.imageableArea.right = old.bottom;
    form.imageableArea.bottom = width;
    form.landscape = 1;
  }
}

void FillPsDevCaps(PDEV* pdev, ULONG cjCaps, ULONG* pdevcaps) {
  const PRINTERFORMINFO& form = pdev->formInfo;
  const LONGLONG L = form.imageableArea.left;
  const LONGLONG T = form.imageableArea.top;
  const LONGLONG R = form.imageableArea.right;
  const LONGLONG B = form.imageableArea.bottom;
  const LONG Q = pdev->devMode.dmPublic.dmPrintQuality;
  // The merge bounds dmScale to 1-1000; the guard keeps a division by zero impossible.
  const LONGLONG S = pdev->devMode.dmPublic.dmScale > 0 ? pdev->devMode.dmPublic.dmScale : 100;

  GDIINFO info{};
  info.ulVersion = 0x310;
  info.ulTechnology = DT_RASPRINTER;
  info.ulHorzSize = low32((L - R) * 100 / S);
  info.ulVertSize = low32((T - B) * 100 / S);
  info.ulHorzRes = PSRealToPixel(static_cast<LONG>(R - L), Q);
  info.ulVertRes = PSRealToPixel(static_cast<LONG>(B - T), Q);
  info.cBitsPixel = 8;
  info.cPlanes = 1;
  info.ulNumColors = 8;
  info.flRaster = 0;
  info.ulLogPixelsX = 300;
  info.ulLogPixelsY = 300;
  info.flTextCaps = TC_RA_ABLE;
  info.ulAspectX = 36;
  info.ulAspectY = 36;
  info.ulAspectXY = 50;
  info.xStyleStep = 3;
  info.yStyleStep = 4;
  info.denStyleStep = Q / 25;
  info.ptlPhysOffset.x = static_cast<LONG>(PSRealToPixel(form.imageableArea.left, Q));
  info.ptlPhysOffset.y = static_cast<LONG>(PSRealToPixel(form.imageableArea.top, Q));
  info.szlPhysSize.cx = static_cast<LONG>(PSRealToPixel(form.paperWidth, Q));
  info.szlPhysSize.cy = static_cast<LONG>(PSRealToPixel(form.paperHeight, Q));
  info.ulPrimaryOrder = PRIMARY_ORDER_ABC;
  info.ulHTPatternSize = HT_PATSIZE_2x2;
  info.ulHTOutputFormat = HT_FORMAT_8BPP;
  info.flHTFlags = HT_FLAG_HAS_BLACK_DYE;

  if (pdevcaps != nullptr) {
    memcpy(pdevcaps, &info, cjCaps < sizeof(info) ? cjCaps : sizeof(info));
  }
}

BOOL FillPsDevInfo(PDEV* pdev, ULONG cjDevInfo, DEVINFO* pdi) {
  DEVINFO info{};
  info = gDevInfoFrameBuffer;
  info.cxDither = 8;
  info.cyDither = 8;
  info.iDitherFormat = BMF_1BPP;

  // With an RGB palette the engine passes colours as red in the lowest byte, then green, then
  // blue, which the text output relies on.
  HPALETTE palette = EngCreatePalette(PAL_RGB, 0, nullptr, 0, 0, 0);
  if (palette == nullptr) return FALSE;
  pdev->palette = palette;
  info.hpalDefault = palette;

  if (pdi != nullptr) memcpy(pdi, &info, cjDevInfo < sizeof(info) ? cjDevInfo : sizeof(info));
  return TRUE;
}
