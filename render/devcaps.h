// Device capability records: filling a new device instance with the job's settings and plate
// metrics, and the GDIINFO and DEVINFO records the graphics engine asks for.
//
// FillPsDevData settles the settings: the printer properties (stored record or defaults), the
// driver's default device mode merged with the caller's, the plate resolved in the forms
// database (or the plate list's entry plateIndex when the device mode names none that exists),
// the plate cut to the head width limit and turned for landscape, and the document's marked
// settings over the printer's. FillPsDevCaps and FillPsDevInfo then describe that plate and
// orientation to the engine. All of this runs inside one DrvEnablePDEV call.
//
// Units: lengths are micrometres, as the forms database holds them; printer and bitmap lengths
// are dots. Integer arithmetic only.
//
// GDIINFO as filled (every other field 0), with L, T, R, B the imageable area, PW and PH the
// paper size, S = dmScale, Q = dmPrintQuality, divisions signed and truncating:
//   ulVersion 0x310, ulTechnology DT_RASPRINTER, ulHorzSize (L - R) * 100 / S and ulVertSize
//   (T - B) * 100 / S (negative: micrometres), ulHorzRes PSRealToPixel(R - L, Q), ulVertRes
//   PSRealToPixel(B - T, Q), cBitsPixel 8, cPlanes 1, ulNumColors 8, ulLogPixelsX/Y 300,
//   flTextCaps TC_RA_ABLE, ulAspectX/Y/XY 36/36/50, x/y/denStyleStep 3/4/Q / 25, ptlPhysOffset
//   PSRealToPixel of (L, T), szlPhysSize PSRealToPixel of (PW, PH), ulHTOutputFormat
//   HT_FORMAT_8BPP, flHTFlags HT_FLAG_HAS_BLACK_DYE.
#pragma once

#include "platform/engine.h"
#include "platform/types.h"
#include "render/pdev.h"

// Dots at 300 dots per inch: micrometres × 3 / 254 in unsigned 32-bit arithmetic, truncated.
constexpr ULONG MmToPlatePixel(ULONG micrometres) {
  return micrometres * 3u / 254u;
}

// Dots at `resolution` dots per inch: micrometres × (resolution / 100) / 254, the first division
// signed, the product taken as unsigned 32 bits, the last division unsigned; both truncate.
constexpr ULONG PSRealToPixel(LONG micrometres, LONG resolution) {
  const ULONG product = static_cast<ULONG>(micrometres) * static_cast<ULONG>(resolution / 100);
  return product / 254u;
}

// The DEVINFO every instance starts from; hpalDefault is set per instance.
extern const DEVINFO gDevInfoFrameBuffer;

// Fills the instance's settings (see above). FALSE when there is no printer properties record
// (memory) or no plate could be settled; the caller then frees the instance.
// REQUIRES: pdev is zeroed apart from pool and printer; pdm, when given, holds its own
// dmSize + dmDriverExtra bytes.
BOOL FillPsDevData(PDEV* pdev, const DEVMODEW* pdm, LPCWSTR deviceName);

// Resolves the device mode's plate into formInfo (or the default plate), then cuts and turns it.
BOOL SetFormMetrics(PDEV* pdev);

// Fills formInfo from the plate list's entry plateIndex. FALSE when the forms database cannot be
// read, is empty, or its plate list is shorter than plateIndex + 1.
BOOL SetDefaultPrinterForm(PDEV* pdev);

// Cuts a plate wider than the head width limit (remembering its width in fullPaperWidth) and,
// for a device mode with DM_ORIENTATION and DMORIENT_LANDSCAPE, swaps width and length, turns the
// imageable area and sets formInfo.landscape to 1.
void AdjustForLandscape(PDEV* pdev);

// Copies min(cjCaps, sizeof(GDIINFO)) bytes of the instance's GDIINFO to pdevcaps.
void FillPsDevCaps(PDEV* pdev, ULONG cjCaps, ULONG* pdevcaps);

// Creates the instance's RGB palette and copies min(cjDevInfo, sizeof(DEVINFO)) bytes of the
// DEVINFO to pdi. FALSE when the engine refuses the palette.
BOOL FillPsDevInfo(PDEV* pdev, ULONG cjDevInfo, DEVINFO* pdi);
