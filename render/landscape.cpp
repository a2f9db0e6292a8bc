// The landscape page: the quarter turn and the rotation buffer around the plane pipeline.
#include "render/landscape.h"

#include "render/pdev.h"
#include "render/portrait.h"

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
    if (pso->pvScan0 != nullptr) {
      BYTE* page = static_cast<BYTE*>(pso->pvScan0);
      // The text layer is turned through the buffer and takes the turned image as its own.
      if (text.pixels() != nullptr) {
        TurnPage(text.pixels(), W, H, pdev->mirror != 0, buffer);
        std::memcpy(text.pixels(), buffer, static_cast<size_t>(bytes));
      }
      TurnPage(page, W, H, pdev->mirror != 0, buffer);
      const PageImages turned{buffer, text.pixels(), H, W};
      ok = SendPagePlanes(pdev, pso, turned, false, &sentPlane);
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
