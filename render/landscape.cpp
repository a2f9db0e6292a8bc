// The landscape page: the quarter turn of the step-by-step path, and the landscape page around
// the plane pipeline.
#include "render/landscape.h"

#include "render/pdev.h"
#include "render/planes.h"
#include "render/row_kernels.h"

namespace {

// The turn walks the page in square tiles so that both the rows it reads and the rows it writes
// stay in the cache; a tile of 32 × 32 pixels is 3 KB on each side.
constexpr LONG kTile = 32;

}  // namespace

void TurnPage(const BYTE* page, LONG width, LONG height, bool mirror, BYTE* turned) {
  // The page pixel at column c of row r goes to turned column (mirror ? r : H - 1 - r), row c.
  const LONG turnedWidth = height;
  for (LONG r0 = 0; r0 < height; r0 += kTile) {
    const LONG r1 = r0 + kTile < height ? r0 + kTile : height;
    for (LONG c0 = 0; c0 < width; c0 += kTile) {
      const LONG c1 = c0 + kTile < width ? c0 + kTile : width;
      for (LONG r = r0; r < r1; ++r) {
        const LONG turnedColumn = mirror ? r : height - 1 - r;
        for (LONG c = c0; c < c1; ++c) {
          BYTE pixel[3];
          getRGBPixel(c, r, page, width, pixel);
          putRGBPixel(turnedColumn, c, turned, turnedWidth, pixel);
        }
      }
    }
  }
}

BOOL LandscapeColorPage(SURFOBJ* pso) {
  PDEV* pdev = reinterpret_cast<PDEV*>(pso->dhpdev);
  if (!IsRasterPage(pso)) {
    pdev->state |= PDEV_STATE_ERROR;
    return FALSE;
  }
  const LONG W = pso->sizlBitmap.cx;
  const LONG H = pso->sizlBitmap.cy;
  PageImages images{nullptr, nullptr, W, H, true, pdev->mirror != 0};

  // The working block is taken first, where the rotation buffer was: a refused block fails this
  // page only, and the error flag stays clear.
  const ULONG bytes = PlaneWorkBytes(pdev, images);
  BYTE* work = bytes != 0 ? static_cast<BYTE*>(HEAPALLOC(pdev->pool, bytes)) : nullptr;
  if (work == nullptr) return FALSE;

  BOOL ok = TRUE;
  bool sentPlane = false;
  {
    LockedTextLayer text(pdev, W, H);
    if (text.refused()) {
      // Its text would be lost on this page and kept for the next (see PortraitColorPage).
      pdev->state |= PDEV_STATE_ERROR;
      ok = FALSE;
    } else if (pso->pvScan0 == nullptr) {
      text.Wipe();
    } else {
      images.page = static_cast<const BYTE*>(pso->pvScan0);
      images.text = text.pixels();
      const BYTE* inked = nullptr;
      ok = SendPagePlanes(pdev, images, work, &sentPlane, &inked);
      if (ok) {
        // Only the rows that held anything but white need filling.
        WipeInkedBlocks(pso, inked, kInkedPage);
        text.WipeInked(inked);
      }
    }
  }
  if (ok && sentPlane) {
    pdev->pagesSent += 1;
    pdev->dataSent = 1;
  }
  HEAPFREE(pdev->pool, work);
  return ok;
}
