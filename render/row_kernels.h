// Row kernels of the page path: one call reads one row of pixels and writes the dots of every
// plane it asks for as the raster row's image area, many pixels at a time.
//
// A row is classified with the same thresholds as getIndexPlane, rewritten without division:
// with max, min, their sum s and difference d, lightness L < 64 is s < 128, L > 193 is s > 387,
// L >= 127 is s > 253, and a saturation below 126 is 85 × d < 42 × (s or 510 - s). The hue's
// sextant boundaries become comparisons of the components' differences with d (see the .cpp). The
// kernels are written once over Google Highway's portable vectors and compiled for several
// instruction sets; ChooseRowKernels picks the best one the processor runs (from its feature
// flags, each call: nothing is kept), and every one gives the same bits. Only Highway's headers
// are used; the module does not load its library.
//
// Bits of a plane row: the image area of the raster row (raster_row.h), layout.bytes bytes. A
// kernel may write up to kRowSlack bytes more behind them, all zero; storage for plane rows keeps
// that much room after its last row. Pixel rows: 3 bytes a pixel (red, green, blue); a kernel
// reads exactly the first layout.columns pixels of each.
//
// Pure functions over caller-owned buffers, callable from any thread; integer arithmetic only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/types.h"
#include "render/classify.h"
#include "render/raster_row.h"

// Bytes a kernel may write past a plane row's image area.
inline constexpr LONG kRowSlack = 8;

struct TurnedPage;

// The kernels compiled for one instruction set. Call them through the functions below.
struct RowKernels {
  const char* name;  // the instruction set, e.g. "AVX2"
  int64_t target;    // Highway's number for it
  BYTE (*colourRow)(const BYTE*, const BYTE*, const RasterLayout&, BYTE* const*, BYTE*);
  BYTE (*monoRow)(const BYTE*, const RasterLayout&, const BYTE*, BYTE*, BYTE*, BYTE*, BYTE*);
  void (*luminanceRow)(const BYTE*, LONG, BYTE*);
  void (*turnedColour)(const TurnedPage&, LONG, BYTE* const*, BYTE* const*, BYTE*);
  bool (*turnedMono)(const TurnedPage&, LONG, const BYTE*, BYTE*, BYTE*, BYTE*, BYTE*, BYTE*);
  void (*gatherTurned)(const BYTE*, LONG, LONG, LONG, BYTE*, LONG);
  LONG diffusionRows;  // rows of error diffusion's wavefront (diffusion.h)
  void (*diffuseWave)(const BYTE*, ptrdiff_t, const int32_t*, const int32_t*, LONG, int32_t*,
                      uint32_t*, int32_t*);
  void (*packDiffusedRow)(const uint32_t*, LONG, LONG, BYTE*);
};

// The best kernels this processor runs.
const RowKernels& ChooseRowKernels();

// Every compiled set of kernels this processor runs, best first, at most max of them into out;
// returns how many. For tests and benchmarks, which check each one.
int AvailableRowKernels(const RowKernels** out, int max);

// Flags of a row read: it held a pixel other than 0xFF 0xFF 0xFF on the page or in the text
// layer (so it must be wiped after the page), or, monochrome, a pixel of colour.
inline constexpr BYTE kInkedPage = 1;
inline constexpr BYTE kInkedText = 2;
inline constexpr BYTE kColour = 4;

// Ink blocks: the same flags (kInkedPage, kInkedText) for every block of kInkBlock pixels of a
// row of the page as drawn, block b holding columns kInkBlock × b .. kInkBlock × b + kInkBlock - 1.
// After the page only the flagged blocks are filled with white again: a label is mostly white,
// and most of its rows hold ink in a few places only (a frame, a stroke of text). A kernel may
// flag a block that holds only white (the wipe then fills it needlessly), never the other way.
inline constexpr LONG kInkBlock = 32;
// Blocks of a row `width` pixels long.
inline constexpr LONG InkBlocksOf(LONG width) {
  return (width + kInkBlock - 1) / kInkBlock;
}

// What a classified row holds.
struct RowFindings {
  BYTE inks;    // colour: bit p for every ink plane p with a dot; monochrome: bit 0, any ink
  bool colour;  // monochrome: a pixel of red, green, blue or yellow (so the page is halftoned)
  BYTE inked;   // kInkedPage, kInkedText: which of the row's pixels read were not all 0xFF
};

// Colour rows: the dots of ink plane p are the pixels of the page row, or of the text layer's row
// when text is not null, whose plane index is p. bits[p] receives plane p's image area. When
// blocks is not null it receives the row's ink blocks for the columns read: entries 0 ..
// InkBlocksOf(layout.columns) - 1 (a block that holds columns beyond those is the caller's).
// REQUIRES: page (and text) hold layout.columns pixels; each bits[p] holds
// layout.bytes + kRowSlack bytes; blocks (if not null) InkBlocksOf(layout.columns) bytes
RowFindings ClassifyColourRow(const RowKernels& k, const BYTE* page, const BYTE* text,
                              const RasterLayout& layout, BYTE* const bits[PLANE_INKS],
                              BYTE* blocks = nullptr);

// Monochrome rows: ink receives the dots of every pixel that is not white. When matrixRow is not
// null it is row y mod 16 of a threshold matrix (16 bytes) and dither receives the ordered dither
// of the row (dithConv's dots, for the row's columns). blocks as for colour rows (kInkedPage).
// When luminance is not null it receives the luminance of each of the row's columns (as
// luminanceRow gives it), for error diffusion to read later without reading the pixels again.
// REQUIRES: page holds layout.columns pixels; ink (and dither) hold layout.bytes + kRowSlack
// bytes; luminance (if not null) layout.columns bytes
RowFindings ClassifyMonoRow(const RowKernels& k, const BYTE* page, const RasterLayout& layout,
                            const BYTE* matrixRow, BYTE* ink, BYTE* dither, BYTE* blocks = nullptr,
                            BYTE* luminance = nullptr);

// k.luminanceRow(page, columns, out): the luminance of the first `columns` pixels of the row, as
// halftone.h defines it.
// REQUIRES: columns >= 0; page holds that many pixels, out that many bytes

// ---- Landscape pages, read as drawn --------------------------------------------------------
//
// A landscape page is never turned pixel by pixel. Byte g of every turned row's image area holds
// the turned columns of bits 8g .. 8g + 7, and those are eight rows of the page as drawn; so the
// page is read eight rows at a time, left to right, and each page column (a turned row) gets its
// byte g at once: bit k from page row rowOfBit(8g + k). Turned plane rows are kept by group:
// byte g of turned row y at g × (number of turned rows) + y.

// The page as drawn and how it turns (landscape.h): layout is that of the turned rows (width
// the page's height, never the mirrored layout; the mirror is done in the turn).
struct TurnedPage {
  const BYTE* page;  // width × height pixels
  const BYTE* text;  // the text layer, or null
  LONG width;        // of the page as drawn: the number of turned rows
  LONG height;       // of the page as drawn: the turned width
  bool mirror;
  RasterLayout layout;
};

// The page row that bit n of every turned row's image area comes from, or -1 when bit n is no
// placed column (a narrow turned width's padding).
inline LONG rowOfBit(const TurnedPage& t, LONG n) {
  const LONG column = 8 * t.layout.bytes - 1 - n;  // the turned column of bit n
  if (column >= t.layout.columns) return -1;
  return t.mirror ? column : t.height - 1 - column;
}

// The kernels of a turned page, each called through its RowKernels member:
//
// k.turnedColour(t, g, out, seen, blocks): group g of a colour page. out[p][y] receives byte g of
// turned row y's image area of plane p (page or text pixels of the plane), and seen[p][y] is
// ORed with it, for every turned row y; blocks + r × InkBlocksOf(width) receives the ink blocks
// (kInkedPage, kInkedText) of every page row r the group reads (all of its pixels are read), each
// block flagged exactly when it holds a pixel other than white.
// REQUIRES: 0 <= g < layout.bytes; out[p] and seen[p] hold width bytes, blocks height ×
// InkBlocksOf(width) bytes
//
// k.turnedMono(t, g, matrix, ink, seen, dither, blocks, luminance): group g of a monochrome page.
// ink[y], seen[y] and blocks as above for the pixels that are not white; when matrix is not null
// (a whole 16 × 16 threshold matrix), dither[y] receives the ordered dither of the turned pixels;
// when luminance is not null, luminance + r × width receives the luminance of every pixel of each
// page row r the group reads (the page as drawn, for error diffusion to read later without
// reading the pixels again). Returns whether the group's pixels hold colour.
// REQUIRES: 0 <= g < layout.bytes; ink, seen (and dither) hold width bytes, blocks as above,
// luminance (if not null) height × width bytes
//
// Error diffusion of a turned page takes blocks of kTurnedBlock turned rows at a time.
inline constexpr LONG kTurnedBlock = 64;
//
// k.gatherTurned(tile, bytes, first, rows, out, stride): the image areas of turned rows kept in
// a tile of kTurnedTile rows (byte g of the tile's row i at tile[g × kTurnedTile + i]): row
// first + i's `bytes` bytes go to out + i × stride, for i < rows.
// REQUIRES: first + rows <= kTurnedTile; 0 < bytes <= stride
inline constexpr LONG kTurnedTile = 64;
