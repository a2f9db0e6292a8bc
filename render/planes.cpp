// The plane pipeline: the plane map, the bands, halftoning, and the framed planes on the wire.
#include "render/planes.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "render/classify.h"
#include "render/command.h"
#include "render/diffusion.h"
#include "render/halftone.h"
#include "render/raster_row.h"
#include "render/row_kernels.h"

namespace {

// Raster rows gathered for one spooler write when they do not lie in the plane map as they go:
// few writes a page (each costs the spooler a system call), in a buffer of some 90 kilobytes.
constexpr LONG kChunkRows = 1024;
// Rows sent by one spooler write at most when the plane map holds whole raster rows.
constexpr LONG kWriteRows = 4096;
// Bytes sent before a plane's rows: its framing command (if any) and its header.
constexpr DWORD kPlanePrefixBytes = sizeof(kNextPlaneCommand) + kPlaneHeaderBytes;
// Bytes between the natural bits of two rows of an error-diffused block.
constexpr size_t kNaturalStride = kRasterRowBytes + kRowSlack;

// The image the pipeline works on: the page as drawn, or turned (W' = H, H' = W).
struct Shape {
  LONG width;
  LONG height;
  RasterLayout layout;
  bool turned;
  bool color;
  int planes;        // planes of the map: five inks, or monochrome ink and halftone
  bool diffuses;     // monochrome with error diffusion: the luminances are kept as the page is read
  LONG drawnHeight;  // rows of the page as drawn
  LONG inkBlocks;    // ink blocks of a row of the page as drawn
  // The kernels, chosen once a page (asking the processor costs time under a hypervisor).
  const RowKernels* kernels;
};

Shape shapeOf(const PDEV* pdev, const PageImages& images) {
  Shape s;
  s.kernels = &ChooseRowKernels();
  s.drawnHeight = images.height;
  s.inkBlocks = InkBlocksOf(images.width);
  s.width = images.turned ? images.height : images.width;
  s.height = images.turned ? images.width : images.height;
  // Turned rows always take the unmirrored layout: the mirror is done in the turn.
  s.layout = MakeRasterLayout(s.width, images.mirror && !images.turned);
  s.turned = images.turned;
  s.color = pdev->printerProps->monoColor == 1;
  s.planes = s.color ? PLANE_INKS : 2;
  s.diffuses =
      !s.color && chooseHalftone(pdev->printerProps->dither).kind == HalftoneKind::kErrorDiffusion;
  return s;
}

// The working block, cut into its parts. Offsets are kept 64-byte aligned.
//
// Plane map: H × B bytes a plane. A portrait page keeps each row's image area together (row y
// at y × B, kRowSlack spare bytes after the last row). A turned page, whose kernels make byte g of
// every turned row at once, keeps the bytes in tiles of kTurnedTile turned rows: byte g of row y at
// turnedAt(B, y, g), so that both the group of a tile and the rows sent together lie together.
struct Work {
  BYTE* plane[PLANE_INKS];
  BYTE* seen[PLANE_INKS];   // turned: per turned row, the OR of its bytes
  BYTE* group[PLANE_INKS];  // turned: one group of every turned row, as the kernels make it
  BYTE* inked;              // the ink blocks of the page as drawn, row after row
  BYTE* chunk;              // a plane's framing and header, then kChunkRows raster rows, one write
  BYTE* luminance;      // a block of turned rows' luminances: turned column x at x × kTurnedBlock
  BYTE* pageLuminance;  // error diffusion: every luminance, as the first pass reads the page
  BYTE* diffused;       // the luminances of a block of rows diffused together, with margins
  BYTE* natural;        // a block of rows' natural bits (error diffusion), kNaturalStride apart
  BYTE* area;           // one row's image area (error diffusion of a turned page)
};

ULONGLONG align64(ULONGLONG n) {
  return (n + 63) / 64 * 64;
}

size_t turnedAt(LONG bytes, LONG y, LONG g) {
  return static_cast<size_t>(y / kTurnedTile) * kTurnedTile * bytes +
         static_cast<size_t>(g) * kTurnedTile + y % kTurnedTile;
}

// Pixels the error diffusion's wavefront reads beside each row.
LONG diffusionMargin(const Shape& s) {
  return BandDiffusion::Margin(*s.kernels);
}

// Bytes between two rows of a portrait block's luminances: the row and its margins (and the four
// bytes a gather may read).
size_t luminanceStride(const Shape& s) {
  return static_cast<size_t>(s.layout.columns + 2 * diffusionMargin(s) + 4);
}

// Lays the parts out from `base` (null: only counts) and returns the block's size.
ULONGLONG carve(const Shape& s, BYTE* base, Work* work) {
  const ULONGLONG rows = static_cast<ULONGLONG>(s.height);
  const ULONGLONG columns = static_cast<ULONGLONG>(s.layout.columns);
  ULONGLONG at = 0;
  auto take = [&](ULONGLONG bytes) -> BYTE* {
    BYTE* p = base != nullptr ? base + at : nullptr;
    at += align64(bytes);
    return p;
  };
  Work w{};
  const ULONGLONG mapRows = s.turned ? (rows + kTurnedTile - 1) / kTurnedTile * kTurnedTile : rows;
  for (int p = 0; p < s.planes; ++p) {
    w.plane[p] = take(mapRows * static_cast<ULONGLONG>(s.layout.bytes) + kRowSlack);
  }
  const int seen = s.turned ? (s.color ? PLANE_INKS : 1) : 0;
  for (int p = 0; p < seen; ++p) w.seen[p] = take(rows);
  for (int p = 0; p < (s.turned ? s.planes : 0); ++p) w.group[p] = take(rows);
  w.inked = take(static_cast<ULONGLONG>(s.drawnHeight) * static_cast<ULONGLONG>(s.inkBlocks));
  w.chunk = take(kPlanePrefixBytes + kChunkRows * kRasterRowBytes);
  const ULONGLONG block = columns * kTurnedBlock;
  // Error diffusion takes the luminances and the dots of a block of rows at once, with the
  // margins the wavefront reads beside each row (diffusion.h).
  const ULONGLONG diffused = static_cast<ULONGLONG>(s.kernels->diffusionRows);
  w.luminance = take(s.turned ? block : 0);
  // The luminances of the whole page, so that error diffusion need not read the pixels again:
  // portrait, rows luminanceStride apart with the wavefront's margins and the rows it reads below
  // the last; turned, the page as drawn.
  if (s.diffuses) {
    w.pageLuminance =
        take(s.turned ? static_cast<ULONGLONG>(s.height) * static_cast<ULONGLONG>(s.width)
                      : (rows + diffused) * luminanceStride(s));
  }
  w.diffused = take(diffused * luminanceStride(s));
  w.natural = take(diffused * kNaturalStride);
  w.area = take(kRasterRowBytes);
  if (work != nullptr) *work = w;
  return at;
}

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

// The bands of a turned page's plane, from the OR of each turned row's bytes.
Band bandOf(const BYTE* seen, LONG rows) {
  Band band;
  for (LONG y = 0; y < rows; ++y) {
    if (seen[y] != 0) {
      band.first = y;
      break;
    }
  }
  for (LONG y = rows - 1; band.first >= 0 && y >= band.first; --y) {
    if (seen[y] != 0) {
      band.last = y;
      break;
    }
  }
  return band;
}

// One pass over the page: every row into the plane map, the bands of the planes on the way.
// Returns whether a monochrome page holds colour.
bool mapPage(const RowKernels& k, const PageImages& images, const TurnedPage& turned,
             const Shape& s, const Work& work, const BYTE* matrix, Band bands[PLANE_INKS]) {
  const LONG H = s.height;
  const LONG B = s.layout.bytes;
  bool colour = false;
  if (s.turned) {
    for (LONG g = 0; g < B; ++g) {
      if (s.color) {
        k.turnedColour(turned, g, work.group, work.seen, work.inked);
      } else {
        colour = k.turnedMono(turned, g, matrix, work.group[0], work.seen[0],
                              matrix != nullptr ? work.group[1] : nullptr, work.inked,
                              work.pageLuminance) ||
                 colour;
      }
      const int made = s.color ? PLANE_INKS : (matrix != nullptr ? 2 : 1);
      // Whole tiles by a copy of constant size (a few vector moves), the last one as it is.
      const LONG whole = H / kTurnedTile * kTurnedTile;
      for (int p = 0; p < made; ++p) {
        BYTE* const plane = work.plane[p];
        const BYTE* const group = work.group[p];
        for (LONG y = 0; y < whole; y += kTurnedTile) {
          std::memcpy(plane + turnedAt(B, y, g), group + y, kTurnedTile);
        }
        if (whole < H) std::memcpy(plane + turnedAt(B, whole, g), group + whole, H - whole);
      }
    }
    for (int p = 0; p < (s.color ? PLANE_INKS : 1); ++p) bands[p] = bandOf(work.seen[p], H);
    return colour;
  }
  const size_t stride = 3 * static_cast<size_t>(images.width);
  for (LONG y = 0; y < H; ++y) {
    const size_t at = static_cast<size_t>(y) * B;
    const BYTE* page = images.page + y * stride;
    BYTE* const blocks = work.inked + static_cast<size_t>(y) * s.inkBlocks;
    RowFindings found;
    if (s.color) {
      BYTE* const bits[PLANE_INKS] = {work.plane[0] + at, work.plane[1] + at, work.plane[2] + at,
                                      work.plane[3] + at, work.plane[4] + at};
      const BYTE* text = images.text != nullptr ? images.text + y * stride : nullptr;
      found = ClassifyColourRow(k, page, text, s.layout, bits, blocks);
    } else {
      found = ClassifyMonoRow(
          k, page, s.layout, matrix != nullptr ? matrix + (y % 16) * 16 : nullptr,
          work.plane[0] + at, matrix != nullptr ? work.plane[1] + at : nullptr, blocks,
          work.pageLuminance != nullptr
              ? work.pageLuminance + y * luminanceStride(s) + diffusionMargin(s)
              : nullptr);
      colour = colour || found.colour;
    }
    // Columns beyond the head are not read: the blocks that hold such columns may hold anything.
    if (s.layout.columns < images.width) {
      const LONG from = s.layout.columns / kInkBlock;
      std::memset(blocks + from, kInkedPage | kInkedText, s.inkBlocks - from);
    }
    for (int p = 0; p < PLANE_INKS; ++p) {
      if ((found.inks >> p) & 1) bands[p].Add(y);
    }
  }
  return colour;
}

// The error buffer of a halftoned page, from the engine's memory under the pool tag "Dtid": the
// scratch of a band diffused by blocks of rows (diffusion.h); two rows of errors for ordered
// dither, which uses none.
int32_t* takeErrorBuffer(const RowKernels& k, const Shape& s, HalftoneKind kind) {
  ULONGLONG entries = 2ull * s.layout.columns;
  if (kind == HalftoneKind::kErrorDiffusion) {
    entries = BandDiffusion::ScratchEntries(k, s.layout.columns);
  }
  return static_cast<int32_t*>(EngAllocMem(
      FL_ZERO_MEMORY, static_cast<ULONG>(sizeof(int32_t) * entries), kPoolTagDiffusion));
}

// Error diffusion of rows top .. end - 1 into the halftone plane, in reading order.
void diffuseRows(const RowKernels& k, const TurnedPage& turned, const Shape& s, const Work& work,
                 LONG top, LONG end, int32_t* errors) {
  const LONG columns = s.layout.columns;
  const LONG B = s.layout.bytes;
  const size_t lstride = luminanceStride(s);
  BYTE* const luminance = work.diffused + diffusionMargin(s);
  if (!s.turned) {
    // The rows' luminances lie in the page's as the first pass left them. They are copied out a
    // block at a time first: the wavefront gathers from all the block's rows at once, which is
    // slow from memory and fast from the cache.
    BandDiffusion band(k, s.width, columns, errors);
    for (LONG y0 = top; y0 < end; y0 += band.rows()) {
      const LONG rows = std::min<LONG>(end - y0, band.rows());
      std::memcpy(work.diffused, work.pageLuminance + y0 * lstride, rows * lstride);
      band.Diffuse(luminance, lstride, rows, work.natural, kNaturalStride);
      for (LONG i = 0; i < rows; ++i) {
        LayOutBits(s.layout, work.natural + i * kNaturalStride,
                   work.plane[1] + static_cast<size_t>(y0 + i) * B);
      }
    }
    return;
  }
  // Turned rows: blocks of rows out of each block of turned luminances, laid out as rows. Turned
  // column x of turned rows y0 .. y0 + 63 are 64 luminances side by side in a page row.
  static_assert(kTurnedBlock == kTurnedTile, "a block of turned luminances is read as a tile");
  BandDiffusion band(k, s.width, columns, errors);
  for (LONG y0 = top; y0 < end; y0 += kTurnedBlock) {
    const LONG rows = end - y0 < kTurnedBlock ? end - y0 : kTurnedBlock;
    for (LONG x = 0; x < columns; ++x) {
      const LONG r = turned.mirror ? x : turned.height - 1 - x;
      std::memcpy(work.luminance + x * kTurnedBlock,
                  work.pageLuminance + static_cast<size_t>(r) * turned.width + y0, rows);
    }
    for (LONG i0 = 0; i0 < rows; i0 += band.rows()) {
      const LONG n = std::min<LONG>(rows - i0, band.rows());
      k.gatherTurned(work.luminance, columns, i0, n, luminance, static_cast<LONG>(lstride));
      band.Diffuse(luminance, lstride, n, work.natural, kNaturalStride);
      for (LONG i = 0; i < n; ++i) {
        LayOutBits(s.layout, work.natural + i * kNaturalStride, work.area);
        for (LONG g = 0; g < B; ++g) work.plane[1][turnedAt(B, y0 + i0 + i, g)] = work.area[g];
      }
    }
  }
}

bool writeAll(PDEV* pdev, const BYTE* bytes, DWORD count) {
  DWORD written = 0;
  return EngWritePrinter(pdev->printer, const_cast<BYTE*>(bytes), count, &written) &&
         written == count;
}

// Sends a plane: `prefix` (its framing command and header), then rows top .. top + rows - 1 of its
// map as raster rows, in as few spooler writes as fit.
bool sendPlane(PDEV* pdev, const RowKernels& k, const Shape& s, const Work& work,
               const BYTE* prefix, DWORD prefixBytes, const BYTE* plane, LONG top, LONG rows) {
  const LONG B = s.layout.bytes;
  if (!s.turned && B == kRasterRowBytes) {
    // The map holds whole raster rows: the band goes straight from it, after the prefix.
    if (!writeAll(pdev, prefix, prefixBytes)) return false;
    const BYTE* area = plane + static_cast<size_t>(top) * B;
    for (LONG done = 0; done < rows; done += kWriteRows) {
      const LONG n = rows - done < kWriteRows ? rows - done : kWriteRows;
      if (!writeAll(pdev, area + static_cast<size_t>(done) * kRasterRowBytes,
                    static_cast<DWORD>(n * kRasterRowBytes))) {
        return false;
      }
    }
    return true;
  }
  // Otherwise the image areas go between zero margins, gathered kChunkRows rows a write (a
  // turned page's from one tile at a time), the first write with the prefix just before its rows.
  BYTE* const rowsAt = work.chunk + kPlanePrefixBytes;
  std::memset(rowsAt, 0, kChunkRows * kRasterRowBytes);
  const BYTE* from = rowsAt - prefixBytes;
  std::memcpy(rowsAt - prefixBytes, prefix, prefixBytes);
  if (rows == 0) return writeAll(pdev, from, prefixBytes);
  for (LONG y = top; y < top + rows;) {
    const LONG chunk = top + rows - y < kChunkRows ? top + rows - y : kChunkRows;
    for (LONG i = 0; i < chunk;) {
      BYTE* area = rowsAt + static_cast<size_t>(i) * kRasterRowBytes + s.layout.left;
      LONG n = chunk - i;
      if (s.turned) {
        const LONG first = (y + i) % kTurnedTile;
        if (n > kTurnedTile - first) n = kTurnedTile - first;
        k.gatherTurned(plane + turnedAt(B, y + i - first, 0), B, first, n, area, kRasterRowBytes);
      } else {
        for (LONG r = 0; r < n; ++r) {
          std::memcpy(area + r * kRasterRowBytes, plane + static_cast<size_t>(y + i + r) * B, B);
        }
      }
      i += n;
    }
    const BYTE* end = rowsAt + static_cast<size_t>(chunk) * kRasterRowBytes;
    if (!writeAll(pdev, from, static_cast<DWORD>(end - from))) return false;
    from = rowsAt;
    y += chunk;
  }
  return true;
}

}  // namespace

ULONG PlaneWorkBytes(const PDEV* pdev, const PageImages& images) {
  const ULONGLONG bytes = carve(shapeOf(pdev, images), nullptr, nullptr);
  return bytes <= 0xFFFFFFFFull ? static_cast<ULONG>(bytes) : 0;
}

BOOL SendPagePlanes(PDEV* pdev, const PageImages& images, BYTE* workBlock, bool* sentPlane,
                    const BYTE** inkedBlocks) {
  const Shape s = shapeOf(pdev, images);
  const LONG H = s.height;
  Work work;
  carve(s, workBlock, &work);
  for (int p = 0; p < PLANE_INKS; ++p) {
    if (work.seen[p] != nullptr) std::memset(work.seen[p], 0, H);
  }
  // Rows the pass does not read count as inked; a turned page's kernels set the blocks of the
  // rows they read, a portrait page sets every row's.
  std::memset(work.inked, kInkedPage | kInkedText,
              static_cast<size_t>(s.drawnHeight) * static_cast<size_t>(s.inkBlocks));
  *inkedBlocks = work.inked;
  // A monochrome page has no text layer of its own; one left from colour mode is not read.
  PageImages view = images;
  if (!s.color) view.text = nullptr;
  const TurnedPage turned{view.page, view.text, view.width, view.height, view.mirror, s.layout};
  *sentPlane = false;

  const Halftone method = chooseHalftone(pdev->printerProps->dither);
  const bool mayHalftone = !s.color && method.kind != HalftoneKind::kNone;
  const BYTE* matrix =
      mayHalftone && method.kind == HalftoneKind::kOrdered ? method.matrix : nullptr;
  Band bands[PLANE_INKS];
  const RowKernels& kernels = *s.kernels;
  const bool colour = mapPage(kernels, view, turned, s, work, matrix, bands);
  if (view.text == nullptr) {
    // A text layer that was not read (a monochrome page's, left from colour) may hold anything.
    const size_t entries = static_cast<size_t>(s.drawnHeight) * static_cast<size_t>(s.inkBlocks);
    for (size_t i = 0; i < entries; ++i) work.inked[i] |= kInkedText;
  }

  // Halftoning is for monochrome pages that hold colour, and then for the whole page. Every
  // halftoned page takes its error buffer, whatever the method, so a refused buffer fails the
  // same pages it always has.
  const bool halftone = mayHalftone && colour;
  int32_t* errors = nullptr;
  if (halftone) {
    errors = takeErrorBuffer(kernels, s, method.kind);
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
    // Once a write failed nothing more is sent (as pswrite would send nothing).
    if ((pdev->state & PDEV_STATE_ERROR) != 0) {
      ok = FALSE;
      break;
    }
    const LONG top = band.first;
    const LONG bottom = band.bottom(H);
    // The framing command and the plane header go out with the plane's first rows: a header or a
    // framing command that fails takes no row with it, and rows never go without their header.
    BYTE prefix[kPlanePrefixBytes];
    DWORD prefixBytes = 0;
    if (*sentPlane || pdev->pagesSent != 0) {
      std::memcpy(prefix, *sentPlane ? kNextPlaneCommand : kNextPageCommand, 2);
      prefixBytes = 2;
    }
    FormatPlaneHeader(pdev, p, top, H - top - bottom, prefix + prefixBytes);
    prefixBytes += kPlaneHeaderBytes;
    const BYTE* rows = work.plane[p];
    if (halftone) {
      if (method.kind == HalftoneKind::kErrorDiffusion) {
        diffuseRows(kernels, turned, s, work, top, H - bottom, errors);
      }
      rows = work.plane[1];
    }
    if (!sendPlane(pdev, kernels, s, work, prefix, prefixBytes, rows, top, H - bottom - top)) {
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
  if (locked_ == nullptr) {
    refused_ = true;
    return;
  }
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

void LockedTextLayer::WipeInked(const BYTE* blocks) {
  if (locked_ != nullptr) WipeInkedBlocks(locked_, blocks, kInkedText);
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

// The first row of a locked surface's pixel memory (a bottom-up surface's memory begins at its
// last row), its row stride and rows; null when it has none.
BYTE* surfaceMemory(SURFOBJ* pso, size_t* stride, size_t* rows) {
  if (pso->pvScan0 == nullptr || pso->sizlBitmap.cy <= 0) return nullptr;
  const LONG delta = pso->lDelta;
  *stride = static_cast<size_t>(delta < 0 ? -static_cast<LONGLONG>(delta) : delta);
  *rows = static_cast<size_t>(pso->sizlBitmap.cy);
  BYTE* first = static_cast<BYTE*>(pso->pvScan0);
  if (delta < 0) first -= *stride * (*rows - 1);
  return first;
}

}  // namespace

void WipeSurface(SURFOBJ* pso) {
  size_t stride = 0, rows = 0;
  BYTE* first = surfaceMemory(pso, &stride, &rows);
  if (first != nullptr) std::memset(first, 0xFF, stride * rows);
}

void WipeInkedBlocks(SURFOBJ* pso, const BYTE* blocks, BYTE flag) {
  size_t stride = 0, rows = 0;
  BYTE* first = surfaceMemory(pso, &stride, &rows);
  if (first == nullptr) return;
  const size_t width = static_cast<size_t>(pso->sizlBitmap.cx);
  const size_t perRow = static_cast<size_t>(InkBlocksOf(pso->sizlBitmap.cx));
  const size_t blockBytes = 3 * static_cast<size_t>(kInkBlock);
  // Runs of flagged blocks are filled in one go, across the ends of rows too (a row's last block
  // and the next row's first lie side by side when the rows are 3 × width bytes apart).
  const bool packed = stride == 3 * width;
  size_t runFrom = 0, runTo = 0;  // byte offsets of the pending run
  const uint64_t all8 = 0x0101010101010101ull * flag;
  for (size_t y = 0; y < rows; ++y) {
    const BYTE* row = blocks + y * perRow;
    const size_t rowAt = y * stride;
    for (size_t b = 0; b < perRow;) {
      if ((row[b] & flag) == 0) {
        ++b;
        continue;
      }
      // The run of flagged blocks from b, eight at a time where it can (a photo flags them all).
      size_t e = b + 1;
      for (uint64_t word; e + 8 <= perRow; e += 8) {
        std::memcpy(&word, row + e, 8);
        if ((word & all8) != all8) break;
      }
      while (e < perRow && (row[e] & flag) != 0) ++e;
      const size_t from = rowAt + b * blockBytes;
      const size_t to = std::min(rowAt + e * blockBytes, rowAt + 3 * width);
      if (from == runTo && (packed || b != 0)) {
        runTo = to;
      } else {
        if (runTo > runFrom) std::memset(first + runFrom, 0xFF, runTo - runFrom);
        runFrom = from;
        runTo = to;
      }
      b = e;
    }
  }
  if (runTo > runFrom) std::memset(first + runFrom, 0xFF, runTo - runFrom);
}
