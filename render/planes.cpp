// The plane pipeline: the plane map, the bands, halftoning, and the framed planes on the wire.
#include "render/planes.h"

#include <cstring>

#include "render/classify.h"
#include "render/command.h"
#include "render/halftone.h"
#include "render/landscape.h"
#include "render/raster_row.h"
#include "render/row_kernels.h"

namespace {

// Turned rows made at a time for a landscape page: 32 rows of at most 704 pixels are 66 KB, and
// the page rows they are read from stay in the cache from one strip to the next.
constexpr LONG kStripRows = 32;
// Raster rows gathered for one spooler write when the image area is narrower than the row.
constexpr LONG kChunkRows = 64;
// Rows sent by one spooler write at most when the plane map holds whole raster rows.
constexpr LONG kWriteRows = 4096;

// The image the pipeline works on: the page as drawn, or turned (W' = H, H' = W).
struct Shape {
  LONG width;
  LONG height;
  RasterLayout layout;
  bool color;
  int planes;  // planes of the map: five inks, or monochrome ink and halftone
};

Shape shapeOf(const PDEV* pdev, const PageImages& images) {
  Shape s;
  s.width = images.turned ? images.height : images.width;
  s.height = images.turned ? images.width : images.height;
  // Turned rows always take the unmirrored layout: the mirror is done in the turn.
  s.layout = MakeRasterLayout(s.width, images.mirror && !images.turned);
  s.color = pdev->printerProps->monoColor == 1;
  s.planes = s.color ? PLANE_INKS : 2;
  return s;
}

// The working block, cut into its parts. Offsets are kept 64-byte aligned.
struct Work {
  BYTE* plane[PLANE_INKS];  // plane rows: row y at y × B, kRowSlack spare bytes after the last
  BYTE* pageStrip;          // landscape: kStripRows turned rows of the page ...
  BYTE* textStrip;          // ... and of the text layer, 3 × columns bytes each
  BYTE* chunk;              // kChunkRows raster rows for one write
  BYTE* luminance;          // one row's luminances (error diffusion)
  BYTE* natural;            // one row's natural bits (error diffusion)
};

ULONGLONG align64(ULONGLONG n) {
  return (n + 63) / 64 * 64;
}

// Lays the parts out from `base` (null: only counts) and returns the block's size.
ULONGLONG carve(const Shape& s, bool turned, BYTE* base, Work* work) {
  const ULONGLONG columns = static_cast<ULONGLONG>(s.layout.columns);
  const ULONGLONG planeBytes = align64(
      static_cast<ULONGLONG>(s.height) * static_cast<ULONGLONG>(s.layout.bytes) + kRowSlack);
  const ULONGLONG stripBytes = turned ? align64(kStripRows * 3 * columns) : 0;
  ULONGLONG at = 0;
  auto take = [&](ULONGLONG bytes) -> BYTE* {
    BYTE* p = base != nullptr ? base + at : nullptr;
    at += align64(bytes);
    return p;
  };
  Work w{};
  for (int p = 0; p < s.planes; ++p) w.plane[p] = take(planeBytes);
  w.pageStrip = take(stripBytes);
  w.textStrip = take(stripBytes);
  w.chunk = take(kChunkRows * kRasterRowBytes);
  w.luminance = take(columns);
  w.natural = take(kRasterRowBytes + kRowSlack);
  if (work != nullptr) *work = w;
  return at;
}

// The rows of the image the pipeline works on, as they are needed: a portrait page's own rows, or
// a landscape page's turned rows, made a strip at a time.
class RowSource {
 public:
  RowSource(const PageImages& images, const Shape& shape, const Work& work)
      : images_(images), columns_(shape.layout.columns), work_(work) {}

  // Makes rows y0 .. y0 + rows - 1 readable. REQUIRES: rows <= kStripRows
  void Fetch(LONG y0, LONG rows) {
    if (!images_.turned) return;
    first_ = y0;
    TurnStrip(images_.page, images_.width, images_.height, images_.mirror, y0, rows, columns_,
              work_.pageStrip);
    if (images_.text != nullptr) {
      TurnStrip(images_.text, images_.width, images_.height, images_.mirror, y0, rows, columns_,
                work_.textStrip);
    }
  }
  const BYTE* Page(LONG y) const { return row(images_.page, work_.pageStrip, y); }
  const BYTE* Text(LONG y) const {
    return images_.text != nullptr ? row(images_.text, work_.textStrip, y) : nullptr;
  }

 private:
  const BYTE* row(const BYTE* image, const BYTE* strip, LONG y) const {
    if (!images_.turned) return image + static_cast<size_t>(y) * 3 * images_.width;
    return strip + static_cast<size_t>(y - first_) * 3 * columns_;
  }

  const PageImages& images_;
  LONG columns_;
  const Work& work_;
  LONG first_ = 0;
};

// The first and the last row holding a plane's dots.
struct Band {
  LONG first = -1;
  LONG last = -1;

  void Add(LONG y) {
    if (first < 0) first = y;
    last = y;
  }
  bool present() const { return first >= 0; }
  // Rows left out at the foot: whole 8-row groups below the last row with dots.
  LONG bottom(LONG height) const {
    const LONG below = height - 1 - last;
    return below - below % 8;
  }
};

// The error buffer of a halftoned page, from the engine's memory under the pool tag "Dtid": two
// rows of errors for the columns the head places.
int32_t* takeErrorBuffer(LONG columns) {
  return static_cast<int32_t*>(EngAllocMem(
      FL_ZERO_MEMORY, static_cast<ULONG>(2 * sizeof(int32_t) * columns), kPoolTagDiffusion));
}

// Error diffusion of rows top .. end - 1 into the halftone plane, in reading order.
void diffuseRows(RowSource& source, const Shape& s, const Work& work, LONG top, LONG end,
                 int32_t* errors) {
  const LONG columns = s.layout.columns;
  int32_t* carried = errors;
  int32_t* next = errors + columns;
  int32_t spill = 0;
  for (LONG y0 = top; y0 < end; y0 += kStripRows) {
    const LONG rows = end - y0 < kStripRows ? end - y0 : kStripRows;
    source.Fetch(y0, rows);
    for (LONG y = y0; y < y0 + rows; ++y) {
      LuminanceRow(source.Page(y), columns, work.luminance);
      DiffuseRow(work.luminance, s.width, columns, carried, next, &spill, work.natural);
      LayOutBits(s.layout, work.natural, work.plane[1] + static_cast<size_t>(y) * s.layout.bytes);
      int32_t* swap = carried;
      carried = next;
      next = swap;
    }
  }
}

bool writeAll(PDEV* pdev, const BYTE* bytes, DWORD count) {
  DWORD written = 0;
  return EngWritePrinter(pdev->printer, const_cast<BYTE*>(bytes), count, &written) &&
         written == count;
}

// Sends rows top .. top + rows - 1 of a plane's map as raster rows.
bool sendRows(PDEV* pdev, const Shape& s, const Work& work, const BYTE* plane, LONG top,
              LONG rows) {
  const LONG bytes = s.layout.bytes;
  const BYTE* area = plane + static_cast<size_t>(top) * bytes;
  if (bytes == kRasterRowBytes) {
    // The map holds whole raster rows: the band goes straight from it.
    for (LONG done = 0; done < rows; done += kWriteRows) {
      const LONG n = rows - done < kWriteRows ? rows - done : kWriteRows;
      if (!writeAll(pdev, area + static_cast<size_t>(done) * kRasterRowBytes,
                    static_cast<DWORD>(n * kRasterRowBytes))) {
        return false;
      }
    }
    return true;
  }
  // Narrower images: the image area goes between zero margins, kChunkRows rows a write.
  std::memset(work.chunk, 0, kChunkRows * kRasterRowBytes);
  for (LONG done = 0; done < rows; done += kChunkRows) {
    const LONG n = rows - done < kChunkRows ? rows - done : kChunkRows;
    for (LONG i = 0; i < n; ++i) {
      std::memcpy(work.chunk + i * kRasterRowBytes + s.layout.left,
                  area + static_cast<size_t>(done + i) * bytes, bytes);
    }
    if (!writeAll(pdev, work.chunk, static_cast<DWORD>(n * kRasterRowBytes))) return false;
  }
  return true;
}

}  // namespace

ULONG PlaneWorkBytes(const PDEV* pdev, const PageImages& images) {
  const ULONGLONG bytes = carve(shapeOf(pdev, images), images.turned, nullptr, nullptr);
  return bytes <= 0xFFFFFFFFull ? static_cast<ULONG>(bytes) : 0;
}

BOOL SendPagePlanes(PDEV* pdev, SURFOBJ* pso, const PageImages& images, BYTE* workBlock,
                    bool* sentPlane) {
  const Shape s = shapeOf(pdev, images);
  const LONG H = s.height;
  const LONG B = s.layout.bytes;
  Work work;
  carve(s, images.turned, workBlock, &work);
  // A monochrome page has no text layer of its own; one left from colour mode is not read.
  PageImages view = images;
  if (!s.color) view.text = nullptr;
  RowSource source(view, s, work);
  *sentPlane = false;

  // One pass over the page: every row into the map, the bands of the planes on the way.
  const Halftone method = chooseHalftone(pdev->printerProps->dither);
  const bool mayHalftone = !s.color && method.kind != HalftoneKind::kNone;
  const BYTE* matrix =
      mayHalftone && method.kind == HalftoneKind::kOrdered ? method.matrix : nullptr;
  Band bands[PLANE_INKS];
  bool colour = false;
  for (LONG y0 = 0; y0 < H; y0 += kStripRows) {
    const LONG rows = H - y0 < kStripRows ? H - y0 : kStripRows;
    source.Fetch(y0, rows);
    for (LONG y = y0; y < y0 + rows; ++y) {
      const size_t at = static_cast<size_t>(y) * B;
      RowFindings found;
      if (s.color) {
        BYTE* const bits[PLANE_INKS] = {work.plane[0] + at, work.plane[1] + at, work.plane[2] + at,
                                        work.plane[3] + at, work.plane[4] + at};
        found = ClassifyColourRow(source.Page(y), source.Text(y), s.layout, bits);
      } else {
        found = ClassifyMonoRow(
            source.Page(y), s.layout, matrix != nullptr ? matrix + (y % 16) * 16 : nullptr,
            work.plane[0] + at, matrix != nullptr ? work.plane[1] + at : nullptr);
        colour = colour || found.colour;
      }
      for (int p = 0; p < PLANE_INKS; ++p) {
        if ((found.inks >> p) & 1) bands[p].Add(y);
      }
    }
  }

  // Halftoning is for monochrome pages that hold colour, and then for the whole page. Every
  // halftoned page takes its error buffer, whatever the method, so a refused buffer fails the
  // same pages it always has.
  const bool halftone = mayHalftone && colour;
  int32_t* errors = nullptr;
  if (halftone) {
    errors = takeErrorBuffer(s.layout.columns);
    if (errors == nullptr) {
      pdev->state |= PDEV_STATE_ERROR;
      return FALSE;
    }
  }

  const int planes = s.color ? PLANE_INKS : 1;
  BOOL ok = TRUE;
  for (int p = 0; p < planes && ok; ++p) {
    const Band& band = bands[p];
    if (!band.present()) continue;
    if (*sentPlane) pswrite(pdev, kNextPlaneCommand, sizeof(kNextPlaneCommand));
    const LONG top = band.first;
    const LONG bottom = band.bottom(H);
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
    const BYTE* rows = work.plane[p];
    if (halftone) {
      if (method.kind == HalftoneKind::kErrorDiffusion) {
        diffuseRows(source, s, work, top, H - bottom, errors);
      }
      rows = work.plane[1];
    }
    if (!sendRows(pdev, s, work, rows, top, H - bottom - top)) {
      pdev->state |= PDEV_STATE_ERROR;
      ok = FALSE;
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

namespace {

// True when all `bytes` bytes are 0xFF; stops at the first 64-byte block that is not.
bool isWhite(const BYTE* p, size_t bytes) {
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    uint64_t all = ~0ull;
    for (int k = 0; k < 8; ++k) {
      uint64_t word;
      std::memcpy(&word, p + i + 8 * k, 8);
      all &= word;
    }
    if (all != ~0ull) return false;
  }
  for (; i < bytes; ++i) {
    if (p[i] != 0xFF) return false;
  }
  return true;
}

}  // namespace

void WipeSurface(SURFOBJ* pso) {
  if (pso->pvScan0 == nullptr || pso->sizlBitmap.cy <= 0) return;
  const LONG delta = pso->lDelta;
  const size_t stride = static_cast<size_t>(delta < 0 ? -static_cast<LONGLONG>(delta) : delta);
  BYTE* first = static_cast<BYTE*>(pso->pvScan0);
  // A bottom-up surface's memory begins at its last row.
  if (delta < 0) first -= stride * static_cast<size_t>(pso->sizlBitmap.cy - 1);
  // Runs of rows that hold anything but white are filled in one go.
  const size_t rows = static_cast<size_t>(pso->sizlBitmap.cy);
  size_t run = 0;
  for (size_t y = 0; y <= rows; ++y) {
    if (y < rows && !isWhite(first + y * stride, stride)) continue;
    if (y > run) std::memset(first + run * stride, 0xFF, (y - run) * stride);
    run = y + 1;
  }
}
