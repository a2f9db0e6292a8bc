// Page rasterisation: turning a drawn 24-bit page into the printer's one-bit dot planes and
// sending them, plane by plane, as plane headers and raster rows.
//
// The plane pipeline is shared by both rasterisers. For each ink plane the page needs (five in
// colour mode: black, red, green, blue, yellow; one black plane in monochrome) it sends a framing
// command, the plane header (command.h) and the plane's band of raster rows. PortraitColorPage
// runs it on the page as drawn; LandscapeColorPage (landscape.h) on the page turned by a quarter.
// The pipeline reads the images and writes to the spooler; the per-pixel work (raster rows) is
// pure and lives in the functions below, which tests and benchmarks call directly.
//
// Raster row: exactly 88 bytes, one bit per dot of the 704-dot head, a set bit a dot of the
// plane's colour. For an image W pixels wide, B = min(ceil(W / 8), 88) bytes hold the image and
// L = (88 - B) / 2 zero bytes lie to their left (a narrow page is centred, the odd byte on the
// right):
//   bytes 0 .. L-1 zero, L .. L+B-1 the image area, L+B .. 87 zero.
// Columns 0 .. min(W, 8 × B) - 1 are placed (the head cannot print any further), the same columns
// the classification scans examine. Column x lands at
//   not mirrored: byte L + B - 1 - x / 8, bit 7 - (x mod 8)   (column 0 in bit 7 of the last byte)
//   mirrored:     byte L + x / 8,         bit 7 - ((W - 1 - x) mod 8)
// so for a W that is a multiple of 8 the mirrored image area is the unmirrored one read backwards.
//
// Job stream, for each page with anything to print and each of its planes in plane order:
//   "\x1bc" before every plane of a page but its first; "\x1bC" before the first plane of a page
//   when an earlier page of the document sent anything; nothing before the job's first plane;
//   then the plane header and its raster rows, one spooler write of 88 bytes each.
// Pages and planes with nothing to print send nothing.
//
// Integer arithmetic only. The pipeline keeps nothing after it returns; what it leaves in the
// device instance is the pages-sent count, the data-sent flag and, after a failure, the error flag.
#pragma once

#include "platform/engine.h"
#include "platform/types.h"
#include "render/halftone.h"
#include "render/pdev.h"

// Bytes of a raster row, and the framing commands between planes and between pages.
inline constexpr LONG kRasterRowBytes = 88;
inline constexpr BYTE kNextPlaneCommand[2] = {0x1B, 'c'};
inline constexpr BYTE kNextPageCommand[2] = {0x1B, 'C'};

// Sets bit 7 - (x mod 8) of *byte to the lowest bit of value, leaving the other bits alone.
// REQUIRES: x >= 0; byte is not null
inline void putBitPix2(LONG x, BYTE* byte, int value) {
  const int shift = 7 - static_cast<int>(static_cast<ULONG>(x) % 8);
  *byte =
      static_cast<BYTE>((*byte & ~(1u << shift)) | ((static_cast<unsigned>(value) & 1u) << shift));
}

// Where the columns of an image W pixels wide go in a raster row (see above).
struct RasterLayout {
  LONG width;    // W
  LONG bytes;    // B: bytes of the image area
  LONG left;     // L: zero bytes to the left of the image area
  LONG columns;  // columns placed: min(W, 8 × B)
  bool mirror;   // the mirrored layout
};

// REQUIRES: width > 0
RasterLayout MakeRasterLayout(LONG width, bool mirror);

// How a plane's dots are decided for each pixel.
enum class DotRule : BYTE {
  kPlane,     // colour mode: the page pixel or the text-layer pixel is of the plane
  kAnyInk,    // monochrome, classified: the pixel is not white
  kHalftone,  // monochrome, halftoned: the halftone method gives a dot
};

struct PlaneRows {
  DotRule rule;
  int plane;          // kPlane: the plane index 0-4
  Halftone halftone;  // kHalftone: the method (not kNone)
  int32_t* errors;    // kHalftone with error diffusion: the error buffer of the image
};

// Builds the raster row of image row y into row[0..87]. pageRow and textRow (may be null) point
// at row y of the page image and of the text layer, 3 × layout.width bytes each; the text layer
// is read only by DotRule::kPlane. For DotRule::kHalftone, y is the row's index in the image and
// the pixels are decided in column order (error diffusion carries its error that way).
// REQUIRES: row holds 88 bytes; for error diffusion, errors holds (H + 1) × width + 1 entries
// for an image of H rows, y < H
void BuildRasterRow(const RasterLayout& layout, const PlaneRows& rule, const BYTE* pageRow,
                    const BYTE* textRow, LONG y, BYTE* row);

// One page image ready for the pipeline: rows 3 × width bytes apart, top to bottom.
struct PageImages {
  const BYTE* page;  // the page pixels, or null when the page has no pixel memory
  const BYTE* text;  // the text layer's pixels (colour mode), or null when absent
  LONG width;
  LONG height;
};

// The plane pipeline for one page: decides halftoning, then for every plane present sends the
// framing command, the header (HeaderPrint on pso, the page surface) and the rows laid out as
// `mirror` says. Sets *sentPlane when at least one plane was announced (also one of no rows).
// FALSE when the error buffer is refused, when a plane's header or framing command could not be
// written (its rows are then not sent), or when a raster row write fails or comes up short; the
// error flag is then set and what was sent stays sent. The caller wipes and counts the page.
// REQUIRES: pdev is a live device instance with a printer; images.page is not null
BOOL SendPagePlanes(PDEV* pdev, SURFOBJ* pso, const PageImages& images, bool mirror,
                    bool* sentPlane);

// The text layer, locked for the length of one page, or absent. Absent when the device instance
// has none, the engine refuses the lock, or the layer's pixels do not match the page's shape
// (24 bits per pixel, the same size, rows 3 × width bytes apart).
class LockedTextLayer {
 public:
  LockedTextLayer(PDEV* pdev, LONG width, LONG height);
  ~LockedTextLayer();
  LockedTextLayer(const LockedTextLayer&) = delete;
  LockedTextLayer& operator=(const LockedTextLayer&) = delete;

  BYTE* pixels() const { return pixels_; }  // null when absent or without pixel memory
  // Fills the layer's pixel memory with white (0xFF) when it is locked and has some.
  void Wipe();
  // Unlocks now rather than at the end of the scope.
  void Unlock();

 private:
  SURFOBJ* locked_ = nullptr;
  BYTE* pixels_ = nullptr;
};

// Whether a locked surface is a page the rasterisers can read: 24 bits per pixel, a positive
// size, and, when it has pixel memory, rows exactly 3 × width bytes apart from the first row.
bool IsRasterPage(const SURFOBJ* pso);

// Fills a locked surface's pixel memory, row stride × height bytes, with white (0xFF). Nothing
// happens for a surface without pixel memory.
void WipeSurface(SURFOBJ* pso);

// Rasterises and sends a portrait page, then wipes the page and the text layer to white and
// counts the page when it sent a plane. TRUE when the page was sent or had nothing to send.
// FALSE, with the error flag set, for a surface that is not a 24-bit page, when the error buffer
// is refused, or when a command or raster row write fails; the page is then neither wiped nor
// counted.
// REQUIRES: pso is the locked page surface; pso->dhpdev is a live device instance
BOOL PortraitColorPage(SURFOBJ* pso);
