// The step-by-step page path.
#include "render/oracle/stepwise_pages.h"

#include <cstring>

#include "render/classify.h"
#include "render/command.h"
#include "render/halftone.h"
#include "render/landscape.h"
#include "render/pdev.h"
#include "render/planes.h"
#include "render/raster_row.h"

namespace {

// The error buffer of a halftoned page, from the engine's memory under the pool tag "Dtid".
int32_t* takeErrorBuffer(LONG width, LONG height) {
  const size_t bytes = errorBufferBytes(width, height);
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return nullptr;
  return static_cast<int32_t*>(
      EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(bytes), kPoolTagDiffusion));
}

// The plane pipeline, step by step, on an image as it is (portrait) or as turned (landscape).
BOOL sendPlanes(PDEV* pdev, SURFOBJ* pso, const BYTE* page, const BYTE* text, LONG W, LONG H,
                bool mirror, bool* sentPlane) {
  const bool color = pdev->printerProps->monoColor == 1;
  const int planes = color ? PLANE_INKS : 1;
  *sentPlane = false;

  // Halftoning is for monochrome pages that hold colour, and then for the whole page.
  PlaneRows rule{color ? DotRule::kPlane : DotRule::kAnyInk, PLANE_BLACK, {}, nullptr};
  int32_t* errors = nullptr;
  if (!color && pdev->printerProps->dither != 0) {
    for (int p = PLANE_RED; p <= PLANE_YELLOW; ++p) {
      if (checkcolor(page, W, H, p, 1) == 0) continue;
      errors = takeErrorBuffer(W, H);
      if (errors == nullptr) {
        pdev->state |= PDEV_STATE_ERROR;
        return FALSE;
      }
      rule.rule = DotRule::kHalftone;
      rule.halftone = chooseHalftone(pdev->printerProps->dither);
      rule.errors = errors;
      break;
    }
  }

  const RasterLayout layout = MakeRasterLayout(W, mirror);
  const size_t stride = 3 * static_cast<size_t>(W);
  BOOL ok = TRUE;
  for (int p = 0; p < planes && ok; ++p) {
    // Presence: a colour plane may come from the page or from the text alone.
    const bool present = color ? (checkcolor(page, W, H, p, 1) != 0 ||
                                  (text != nullptr && checkcolor(text, W, H, p, 1) != 0))
                               : checkcolor(page, W, H, p, 0) != 0;
    if (!present) continue;
    if (*sentPlane) pswrite(pdev, kNextPlaneCommand, sizeof(kNextPlaneCommand));

    // Extent: the band of rows that holds the plane, on the page and in the text together.
    LONG top = 0;
    LONG bottom = 0;
    if (color) {
      checkBitData(page, W, H, &top, &bottom, p);
      LONG textTop = 0;
      LONG textBottom = 0;
      if (text != nullptr && checkBitData(text, W, H, &textTop, &textBottom, p) != 0) {
        if (textTop < top) top = textTop;
        if (textBottom < bottom) bottom = textBottom;
      }
    } else {
      checkBitData(page, W, H, &top, &bottom, PLANE_ANY);
    }

    if (!*sentPlane && pdev->pagesSent != 0) {
      pswrite(pdev, kNextPageCommand, sizeof(kNextPageCommand));
    }
    HeaderPrint(pso, p, top, H - top - bottom);
    if ((pdev->state & PDEV_STATE_ERROR) != 0) {
      ok = FALSE;
      break;
    }

    rule.plane = p;
    BYTE row[kRasterRowBytes];
    for (LONG y = top; y < H - bottom; ++y) {
      const BYTE* pageRow = page + static_cast<size_t>(y) * stride;
      const BYTE* textRow = text != nullptr ? text + static_cast<size_t>(y) * stride : nullptr;
      BuildRasterRow(layout, rule, pageRow, textRow, y, row);
      DWORD written = 0;
      if (!EngWritePrinter(pdev->printer, row, kRasterRowBytes, &written) ||
          written != static_cast<DWORD>(kRasterRowBytes)) {
        pdev->state |= PDEV_STATE_ERROR;
        ok = FALSE;
        break;
      }
    }
    *sentPlane = true;
  }

  if (errors != nullptr) EngFreeMem(errors);
  return ok;
}

}  // namespace

BOOL StepwisePortraitPage(SURFOBJ* pso) {
  PDEV* pdev = reinterpret_cast<PDEV*>(pso->dhpdev);
  if (!IsRasterPage(pso)) {
    pdev->state |= PDEV_STATE_ERROR;
    return FALSE;
  }
  const LONG W = pso->sizlBitmap.cx;
  const LONG H = pso->sizlBitmap.cy;
  LockedTextLayer text(pdev, W, H);
  // The text drawn into a layer that cannot be locked would be lost on this page and kept for
  // the next: the page fails rather than print without it.
  if (text.refused()) {
    pdev->state |= PDEV_STATE_ERROR;
    return FALSE;
  }

  bool sentPlane = false;
  if (pso->pvScan0 != nullptr && !sendPlanes(pdev, pso, static_cast<const BYTE*>(pso->pvScan0),
                                             text.pixels(), W, H, pdev->mirror != 0, &sentPlane)) {
    return FALSE;
  }
  WipeSurface(pso);
  text.Wipe();
  text.Unlock();
  if (sentPlane) {
    pdev->pagesSent += 1;
    pdev->dataSent = 1;
  }
  return TRUE;
}

BOOL StepwiseLandscapePage(SURFOBJ* pso) {
  PDEV* pdev = reinterpret_cast<PDEV*>(pso->dhpdev);
  if (!IsRasterPage(pso)) {
    pdev->state |= PDEV_STATE_ERROR;
    return FALSE;
  }
  const LONG W = pso->sizlBitmap.cx;
  const LONG H = pso->sizlBitmap.cy;
  const ULONGLONG bytes = 3ull * static_cast<ULONGLONG>(W) * static_cast<ULONGLONG>(H);

  // A refused buffer fails this page only: the error flag stays clear.
  BYTE* buffer = bytes <= 0xFFFFFFFFull
                     ? static_cast<BYTE*>(HEAPALLOC(pdev->pool, static_cast<ULONG>(bytes)))
                     : nullptr;
  if (buffer == nullptr) return FALSE;
  std::memset(buffer, 0, static_cast<size_t>(bytes));

  BOOL ok = TRUE;
  bool sentPlane = false;
  {
    LockedTextLayer text(pdev, W, H);
    if (text.refused()) {
      // Its text would be lost on this page and kept for the next (see PortraitColorPage).
      pdev->state |= PDEV_STATE_ERROR;
      ok = FALSE;
    } else if (pso->pvScan0 != nullptr) {
      // The text layer is turned through the buffer and takes the turned image as its own.
      if (text.pixels() != nullptr) {
        TurnPage(text.pixels(), W, H, pdev->mirror != 0, buffer);
        std::memcpy(text.pixels(), buffer, static_cast<size_t>(bytes));
      }
      TurnPage(static_cast<const BYTE*>(pso->pvScan0), W, H, pdev->mirror != 0, buffer);
      ok = sendPlanes(pdev, pso, buffer, text.pixels(), H, W, false, &sentPlane);
    }
    if (ok) {
      WipeSurface(pso);
      text.Wipe();
    }
  }
  if (ok && sentPlane) {
    pdev->pagesSent += 1;
    pdev->dataSent = 1;
  }
  HEAPFREE(pdev->pool, buffer);
  return ok;
}
