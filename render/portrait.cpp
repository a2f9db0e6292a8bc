// The portrait page.
#include "render/portrait.h"

#include "render/pdev.h"
#include "render/planes.h"
#include "render/row_kernels.h"

BOOL PortraitColorPage(SURFOBJ* pso) {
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
  if (pso->pvScan0 == nullptr) {
    text.Wipe();
    return TRUE;
  }
  const PageImages images{
      static_cast<const BYTE*>(pso->pvScan0), text.pixels(), W, H, false, pdev->mirror != 0};
  // A refused working block fails the page as a refused error buffer does: the page stays as
  // drawn and the text layer is unlocked on the way out.
  const ULONG bytes = PlaneWorkBytes(pdev, images);
  BYTE* work = bytes != 0 ? static_cast<BYTE*>(HEAPALLOC(pdev->pool, bytes)) : nullptr;
  if (work == nullptr) {
    pdev->state |= PDEV_STATE_ERROR;
    return FALSE;
  }
  const BYTE* inked = nullptr;
  const BOOL ok = SendPagePlanes(pdev, images, work, &sentPlane, &inked);
  if (ok) {
    // Only the rows that held anything but white need filling.
    WipeInkedBlocks(pso, inked, kInkedPage);
    text.WipeInked(inked);
    text.Unlock();
    if (sentPlane) {
      pdev->pagesSent += 1;
      pdev->dataSent = 1;
    }
  }
  HEAPFREE(pdev->pool, work);
  return ok;
}
