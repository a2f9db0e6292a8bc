// Surfaces, documents and pages: the page bitmap and the text layer, the start and end of
// documents and pages, and the text output hook.
//
// The page bitmap covers the plate's imageable area at the device resolution, 24 bits per
// pixel, top-down: W = PSRealToPixel(right - left) and H = PSRealToPixel(bottom - top), both
// rounded up to a multiple of 8, in landscape as in portrait. Rows are therefore exactly 3 × W
// bytes apart, which the rasterisers rely on. A landscape page is turned so that its rows run
// across the plate, so its height plays the part of a portrait page's width: rounded the same
// way, it puts the plate on the same head columns as a portrait page of that plate (to a dot on
// a plate whose width is not a whole number of bytes, where the spare dots lie past the plate's
// last column upright but before its first row once turned). In colour mode a text layer of the
// same shape receives every text that is not white, so the rasterisers can combine text and
// graphics plane by plane. The engine draws everything else itself.
#include <cstring>

#include "platform/engine.h"
#include "render/classify.h"
#include "render/command.h"
#include "render/devcaps.h"
#include "render/landscape.h"
#include "render/pdev.h"
#include "render/planes.h"
#include "render/portrait.h"

namespace {

constexpr BYTE kEndOfJobCommand[2] = {0x1B, 'E'};

// The device instance of a surface, or null (with last error 87) when there is none.
PDEV* validPdev(SURFOBJ* pso) {
  if (pso == nullptr || !bValidatePDEV(pso->dhpdev)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return reinterpret_cast<PDEV*>(pso->dhpdev);
}

// A length in dots rounded up to a multiple of `unit`; 0 when it cannot be a bitmap's size.
LONG roundUp(ULONGLONG dots, ULONGLONG unit) {
  const ULONGLONG rounded = (dots + unit - 1) / unit * unit;
  return rounded <= 0x7FFFFFFFull ? static_cast<LONG>(rounded) : 0;
}

// A 24-bit top-down bitmap whose pixel memory the engine owns.
HSURF createPageBitmap(LONG width, LONG height) {
  const SIZEL size{width, height};
  return reinterpret_cast<HSURF>(EngCreateBitmap(size, width, BMF_24BPP, BMF_TOPDOWN, nullptr));
}

// False when the device instance has a text layer and the engine refuses to lock it.
bool wipeTextLayer(PDEV* pdev) {
  if (pdev->textSurface == nullptr) return true;
  SURFOBJ* locked = EngLockSurface(pdev->textSurface);
  if (locked == nullptr) return false;
  WipeSurface(locked);
  EngUnlockSurface(locked);
  return true;
}

}  // namespace

HSURF APIENTRY DrvEnableSurface(DHPDEV dhpdev) {
  if (!bValidatePDEV(dhpdev)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  PDEV* pdev = reinterpret_cast<PDEV*>(dhpdev);
  const RECTL& area = pdev->formInfo.imageableArea;
  const LONG quality = pdev->devMode.dmPublic.dmPrintQuality;
  const LONG width = roundUp(PSRealToPixel(area.right - area.left, quality), 8);
  const LONG height = roundUp(PSRealToPixel(area.bottom - area.top, quality), 8);

  pdev->pageSurface = createPageBitmap(width, height);
  if (pdev->pageSurface == nullptr) return nullptr;
  // The engine draws everything itself and hands text to DrvTextOut.
  EngAssociateSurface(pdev->pageSurface, pdev->engineDevice, HOOK_TEXTOUT);

  // Without a text layer colour text is simply drawn into the page.
  pdev->textSurface =
      pdev->printerProps->monoColor == 1 ? createPageBitmap(width, height) : nullptr;
  return pdev->pageSurface;
}

VOID APIENTRY DrvDisableSurface(DHPDEV dhpdev) {
  if (!bValidatePDEV(dhpdev)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  PDEV* pdev = reinterpret_cast<PDEV*>(dhpdev);
  if (pdev->pageSurface != nullptr) EngDeleteSurface(pdev->pageSurface);
  if (pdev->textSurface != nullptr) EngDeleteSurface(pdev->textSurface);
  pdev->pageSurface = nullptr;
  pdev->textSurface = nullptr;
}

BOOL APIENTRY DrvStartDoc(SURFOBJ* pso, LPWSTR /*pwszDocName*/, DWORD /*dwJobId*/) {
  PDEV* pdev = validPdev(pso);
  if (pdev == nullptr) return FALSE;
  pdev->dataSent = 0;
  WipeSurface(pso);
  // A layer left as the engine made it, or as the last document left it, would print on the
  // first page: the document fails instead.
  if (!wipeTextLayer(pdev)) {
    pdev->state |= PDEV_STATE_ERROR;
    return FALSE;
  }
  pdev->pagesSent = 0;
  return TRUE;
}

BOOL APIENTRY DrvStartPage(SURFOBJ* pso) {
  PDEV* pdev = validPdev(pso);
  if (pdev == nullptr) return FALSE;
  // The page is white already, from the start of the document or the end of the last page.
  return (pdev->state & PDEV_STATE_ERROR) == 0 ? TRUE : FALSE;
}

BOOL APIENTRY DrvSendPage(SURFOBJ* pso) {
  PDEV* pdev = validPdev(pso);
  if (pdev == nullptr) return FALSE;
  return pdev->formInfo.landscape == 1 ? LandscapeColorPage(pso) : PortraitColorPage(pso);
}

BOOL APIENTRY DrvEndDoc(SURFOBJ* pso, FLONG /*fl*/) {
  PDEV* pdev = validPdev(pso);
  if (pdev == nullptr) return FALSE;
  // An aborted document that already sent pages is ended too.
  if (pdev->dataSent != 0) pswrite(pdev, kEndOfJobCommand, sizeof(kEndOfJobCommand));
  // A job that lost bytes (or its end command) must not be taken for a whole one.
  return (pdev->state & PDEV_STATE_ERROR) == 0 ? TRUE : FALSE;
}

BOOL APIENTRY DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                         RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                         MIX mix) {
  if (pso == nullptr || pstro == nullptr || pfo == nullptr || pboFore == nullptr ||
      !bValidatePDEV(pso->dhpdev)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  PDEV* pdev = reinterpret_cast<PDEV*>(pso->dhpdev);
  if ((pdev->state & PDEV_STATE_ERROR) != 0) return FALSE;

  // The palette codes colours red in the lowest byte, then green, then blue.
  const ULONG color = pboFore->iSolidColor;
  const int plane = getIndexPlane(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);

  if (pdev->printerProps->monoColor != 1) {
    // Monochrome: text of any colour but white is drawn black.
    if (plane != PLANE_WHITE) pboFore->iSolidColor = 0;
  } else if (pdev->textSurface != nullptr && plane != PLANE_WHITE) {
    pdev->lockedText = EngLockSurface(pdev->textSurface);
    if (pdev->lockedText != nullptr) {
      EngTextOut(pdev->lockedText, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque,
                 pptlOrg, mix);
      EngUnlockSurface(pdev->lockedText);
      pdev->lockedText = nullptr;
      return TRUE;
    }
  }
  EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
  return TRUE;
}
