// The raster row: the printer's unit of dot data, and the two ways a row of pixels becomes one.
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
// BuildRasterRow decides every dot on its own, pixel by pixel, with the classification and
// halftoning functions: the straightforward row the page path is checked against. The page path
// itself packs whole groups of dots as natural bits (below) and lays them out with LayOutBits.
//
// Pure functions over caller-owned buffers; integer arithmetic only.
#pragma once

#include "platform/types.h"
#include "render/halftone.h"

// Bytes of a raster row.
inline constexpr LONG kRasterRowBytes = 88;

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

// Natural bits of a row: the dot of column x in bit x mod 8 of byte x / 8, B bytes for the row.
// LayOutBits writes the image area (the B bytes that go at offset L of the raster row) from them:
// unmirrored the bit string reversed, mirrored each byte as it is, or turned by
// 7 - ((W - 1) mod 8) places when W is not a multiple of 8.
// REQUIRES: natural and area hold layout.bytes bytes each and do not overlap
void LayOutBits(const RasterLayout& layout, const BYTE* natural, BYTE* area);

// How far a mirrored row's bytes are turned left from their natural bits: 0 for a W that is a
// multiple of 8.
inline int MirrorTurn(const RasterLayout& layout) {
  return static_cast<int>((7 - (layout.width - 1) % 8) & 7);
}
