// The plane pipeline, the raster row and the portrait page.
#include "render/portrait.h"

#include <cstring>

#include "render/classify.h"
#include "render/command.h"

namespace {

// Places the dots that `dot(x, pixel)` asks for in the image area of a raster row. The layout
// is fixed for the row, so the loop is split by it once rather than tested per pixel.
template <typename Dot>
inline void placeDots(const RasterLayout& layout, const BYTE* pageRow, BYTE* row, Dot dot) {
  BYTE* area = row + layout.left;
  const LONG columns = layout.columns;
  if (!layout.mirror) {
    BYTE* last = area + layout.bytes - 1;
    for (LONG x = 0; x < columns; ++x) {
      if (dot(x, pageRow + 3 * x)) putBitPix2(x, last - (x >> 3), 1);
    }
  } else {
    const LONG flip = layout.width - 1;
    for (LONG x = 0; x < columns; ++x) {
      if (dot(x, pageRow + 3 * x)) putBitPix2(flip - x, area + (x >> 3), 1);
    }
  }
}

// The error buffer of a halftoned page, from the engine's memory under the pool tag "Dtid".
int32_t* takeErrorBuffer(LONG width, LONG height) {
  const size_t bytes = errorBufferBytes(width, height);
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return nullptr;
  return static_cast<int32_t*>(
      EngAllocMem(FL_ZERO_MEMORY, static_cast<ULONG>(bytes), kPoolTagDiffusion));
}

}  // namespace

RasterLayout MakeRasterLayout(LONG width, bool mirror) {
  RasterLayout layout;
  layout.width = width;
  const LONG groups = width / 8 + (width % 8 != 0 ? 1 : 0);
  layout.bytes = groups < kRasterRowBytes ? groups : kRasterRowBytes;
  layout.left = (kRasterRowBytes - layout.bytes) / 2;
  const LONG headColumns = 8 * layout.bytes;
  layout.columns = width < headColumns ? width : headColumns;
  layout.mirror = mirror;
  return layout;
}

void BuildRasterRow(const RasterLayout& layout, const PlaneRows& rule, const BYTE* pageRow,
                    const BYTE* textRow, LONG y, BYTE* row) {
  std::memset(row, 0, kRasterRowBytes);
  switch (rule.rule) {
    case DotRule::kPlane: {
      const int plane = rule.plane;
      if (textRow == nullptr) {
        placeDots(layout, pageRow, row, [plane](LONG, const BYTE* p) {
          return getIndexPlane(p[0], p[1], p[2]) == plane;
        });
      } else {
        placeDots(layout, pageRow, row, [plane, textRow](LONG x, const BYTE* p) {
          if (getIndexPlane(p[0], p[1], p[2]) == plane) return true;
          const BYTE* t = textRow + 3 * x;
          return getIndexPlane(t[0], t[1], t[2]) == plane;
        });
      }
      break;
    }
    case DotRule::kAnyInk:
      placeDots(layout, pageRow, row,
                [](LONG, const BYTE* p) { return getIndexPlane(p[0], p[1], p[2]) != PLANE_WHITE; });
      break;
    case DotRule::kHalftone:
      if (rule.halftone.kind == HalftoneKind::kErrorDiffusion) {
        const LONG width = layout.width;
        int32_t* errors = rule.errors;
        placeDots(layout, pageRow, row, [y, width, errors](LONG x, const BYTE* p) {
          return errdifConv(p[0], p[1], p[2], x, y, width, errors) == 0;
        });
      } else {
        const BYTE* matrix = rule.halftone.matrix;
        placeDots(layout, pageRow, row, [y, matrix](LONG x, const BYTE* p) {
          return dithConv(p[0], p[1], p[2], x, y, matrix) == 0;
        });
      }
      break;
  }
}

BOOL SendPagePlanes(PDEV* pdev, SURFOBJ* pso, const PageImages& images, bool mirror,
                    bool* sentPlane) {
  const LONG W = images.width;
  const LONG H = images.height;
  const BYTE* page = images.page;
  const BYTE* text = images.text;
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
    // Rows without their header (or behind a lost framing command) would be read by the printer
    // as something else: once a command write failed the page ends here, as for a failed row.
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
    // A plane counts as sent once its header went out, rows or none.
    *sentPlane = true;
  }

  if (errors != nullptr) EngFreeMem(errors);
  return ok;
}

LockedTextLayer::LockedTextLayer(PDEV* pdev, LONG width, LONG height) {
  if (pdev->textSurface == nullptr) return;
  locked_ = EngLockSurface(pdev->textSurface);
  if (locked_ == nullptr) return;
  const SURFOBJ& so = *locked_;
  if (so.pvScan0 != nullptr && so.iBitmapFormat == BMF_24BPP && so.sizlBitmap.cx == width &&
      so.sizlBitmap.cy == height && so.lDelta == 3 * width) {
    pixels_ = static_cast<BYTE*>(so.pvScan0);
  }
}

LockedTextLayer::~LockedTextLayer() {
  Unlock();
}

void LockedTextLayer::Wipe() {
  if (locked_ != nullptr) WipeSurface(locked_);
}

void LockedTextLayer::Unlock() {
  if (locked_ != nullptr) EngUnlockSurface(locked_);
  locked_ = nullptr;
  pixels_ = nullptr;
}

bool IsRasterPage(const SURFOBJ* pso) {
  if (pso->iBitmapFormat != BMF_24BPP) return false;
  const LONG width = pso->sizlBitmap.cx;
  const LONG height = pso->sizlBitmap.cy;
  if (width <= 0 || height <= 0 || width > 0x7FFFFFFF / 3) return false;
  return pso->pvScan0 == nullptr || pso->lDelta == 3 * width;
}

void WipeSurface(SURFOBJ* pso) {
  if (pso->pvScan0 == nullptr || pso->sizlBitmap.cy <= 0) return;
  const LONG delta = pso->lDelta;
  const size_t stride = static_cast<size_t>(delta < 0 ? -static_cast<LONGLONG>(delta) : delta);
  BYTE* first = static_cast<BYTE*>(pso->pvScan0);
  // A bottom-up surface's memory begins at its last row.
  if (delta < 0) first -= stride * static_cast<size_t>(pso->sizlBitmap.cy - 1);
  std::memset(first, 0xFF, stride * static_cast<size_t>(pso->sizlBitmap.cy));
}

BOOL PortraitColorPage(SURFOBJ* pso) {
  PDEV* pdev = reinterpret_cast<PDEV*>(pso->dhpdev);
  if (!IsRasterPage(pso)) {
    pdev->state |= PDEV_STATE_ERROR;
    return FALSE;
  }
  const LONG W = pso->sizlBitmap.cx;
  const LONG H = pso->sizlBitmap.cy;
  LockedTextLayer text(pdev, W, H);

  bool sentPlane = false;
  if (pso->pvScan0 != nullptr) {
    const PageImages images{static_cast<const BYTE*>(pso->pvScan0), text.pixels(), W, H};
    // On failure the text layer is unlocked on the way out; the page stays as drawn.
    if (!SendPagePlanes(pdev, pso, images, pdev->mirror != 0, &sentPlane)) return FALSE;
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
