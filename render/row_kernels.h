// Row kernels of the page path: one call reads one row of pixels and writes the dots of every
// plane it asks for as the raster row's image area, many pixels at a time.
//
// A row is classified with the same thresholds as getIndexPlane, rewritten without division:
// with max, min, their sum s and difference d, lightness L < 64 is s < 128, L > 193 is s > 387,
// L >= 127 is s > 253, and a saturation below 126 is 85 × d < 42 × (s or 510 - s). The hue's
// sextant boundaries become comparisons of the components' differences with d (see the .cpp). The
// kernels are compiled for several instruction sets and the best one the processor offers is
// chosen at the first call (Google Highway's dynamic dispatch); every one gives the same bits.
//
// Bits of a plane row: the image area of the raster row (raster_row.h), layout.bytes bytes. A
// kernel may write up to kRowSlack bytes more behind them, all zero; storage for plane rows keeps
// that much room after its last row. Pixel rows: 3 bytes a pixel (red, green, blue); a kernel
// reads exactly the first layout.columns pixels of each.
//
// Pure functions over caller-owned buffers, callable from any thread; integer arithmetic only.
#pragma once

#include "platform/types.h"
#include "render/classify.h"
#include "render/raster_row.h"

// Bytes a kernel may write past a plane row's image area.
inline constexpr LONG kRowSlack = 8;

// What a classified row holds.
struct RowFindings {
  BYTE inks;    // colour: bit p for every ink plane p with a dot; monochrome: bit 0, any ink
  bool colour;  // monochrome: a pixel of red, green, blue or yellow (so the page is halftoned)
  bool blank;   // every pixel read was 0xFF 0xFF 0xFF (page and text layer in colour)
};

// Colour rows: the dots of ink plane p are the pixels of the page row, or of the text layer's row
// when text is not null, whose plane index is p. bits[p] receives plane p's image area.
// REQUIRES: page (and text) hold layout.columns pixels; each bits[p] holds
// layout.bytes + kRowSlack bytes
RowFindings ClassifyColourRow(const BYTE* page, const BYTE* text, const RasterLayout& layout,
                              BYTE* const bits[PLANE_INKS]);

// Monochrome rows: ink receives the dots of every pixel that is not white. When matrixRow is not
// null it is row y mod 16 of a threshold matrix (16 bytes) and dither receives the ordered dither
// of the row (dithConv's dots, for the row's columns).
// REQUIRES: page holds layout.columns pixels; ink (and dither) hold layout.bytes + kRowSlack bytes
RowFindings ClassifyMonoRow(const BYTE* page, const RasterLayout& layout, const BYTE* matrixRow,
                            BYTE* ink, BYTE* dither);

// Writes the luminance of the first `columns` pixels of the row, as halftone.h defines it.
// REQUIRES: columns >= 0; page holds that many pixels, out that many bytes
void LuminanceRow(const BYTE* page, LONG columns, BYTE* out);
