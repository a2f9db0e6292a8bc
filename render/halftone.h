// Halftoning: turning a monochrome page's pixels into black dots by their luminance.
//
// When a monochrome page holds colour and the printer's `dither` setting is not "None", the
// rasteriser decides every pixel of the rows it sends with one of two per-pixel methods instead of
// by classification: ordered dither against one of three 16 × 16 threshold matrices (dithConv), or
// error diffusion (errdifConv). Both return 0 for a dot and 255 for none. chooseHalftone maps the
// `dither` value to the method.
//
// Threshold matrix: 256 unsigned bytes, row after row; entry [y][x] is at offset y × 16 + x and is
// used for page row y and page column x, both taken modulo 16. Every entry is at least 1, so black
// always gets a dot and white never does. All three derive from the Bayer index matrices, B4 and
// the 16 × 16 B16 built by the recursion M2n = [[4Mn, 4Mn + 2], [4Mn + 3, 4Mn + 1]] from M1 = (0):
//   dith1[y][x] = 16 × B4[y mod 4][(x div 2) mod 4] + 1   16 levels, cells two columns wide
//   dith2[y][x] = 16 × B4[y div 4][x div 4] + 1           16 levels, cells of 4 × 4
//   dith3[y][x] = min(255, B16[y][x] + 1)                 255 levels, full Bayer order
//
// Error buffer: for an image W pixels wide and H rows high, (H + 1) × W + 1 signed 32-bit
// integers, all zero when a page starts. Entry y × W + x holds eight times the error carried to the
// pixel in column x of row y. It is one linear array: the right neighbour of a row's last pixel is
// the first pixel of the next row. The caller owns it (the rasteriser takes it from the engine with
// the pool tag "Dtid"); errorBufferBytes gives its size.
//
// Integer arithmetic only; nothing here allocates.
#pragma once

#include "platform/types.h"

// Luminance 0-255 of a colour: (77 × red + 151 × green + 28 × blue) / 256; the weights add up to
// 256. REQUIRES: each component is 0-255
constexpr int luminance(int red, int green, int blue) {
  return (77 * red + 151 * green + 28 * blue) / 256;
}

// The three threshold matrices, 256 bytes each (layout above).
extern const BYTE dith1[256];
extern const BYTE dith2[256];
extern const BYTE dith3[256];

// Ordered dither: a dot (0) when the pixel's luminance is below the matrix entry for its place,
// else none (255).
// REQUIRES: x >= 0, y >= 0; matrix points at 256 bytes
inline int dithConv(int red, int green, int blue, LONG x, LONG y, const BYTE* matrix) {
  const int threshold = matrix[(static_cast<ULONG>(y) % 16) * 16 + static_cast<ULONG>(x) % 16];
  return luminance(red, green, blue) < threshold ? 0 : 255;
}

// Error diffusion of the pixel in column x of row y of an image `width` pixels wide: the value is
// its luminance plus the error carried to it (buffer entry / 8, truncated toward zero); 128 or
// more gives no dot (255), less a dot (0). The error (value − result) goes 3/8 to the right
// neighbour, 3/8 to the pixel below and 2/8 below and to the right; nothing is clamped.
// Pixels must be visited in reading order for the error to flow as intended.
// REQUIRES: 0 <= x < width, 0 <= y < H; buffer holds (H + 1) × width + 1 entries
inline int errdifConv(int red, int green, int blue, LONG x, LONG y, LONG width, int32_t* buffer) {
  const size_t i = static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
  const int32_t value = luminance(red, green, blue) + buffer[i] / 8;
  const int32_t result = value >= 128 ? 255 : 0;
  const int32_t error = value - result;
  buffer[i + 1] += 3 * error;
  buffer[i + width] += 3 * error;
  buffer[i + width + 1] += 2 * error;
  return result;
}

// Error diffusion of one row as errdifConv gives it for the row's first `columns` pixels visited
// in column order, with the error kept for two rows rather than for the whole image: the rows
// above only ever carry error to the next row and, from a row's last pixel, to the first pixel of
// the row after it. luminance[x × step] is the luminance of column x; carried[x] is what the rows
// above carried to column x of this row and *spill what they carried to the first pixel of the next
// row. On return next[0 .. columns - 1] holds what is carried to the next row (spill included), and
// *spill what is carried to the row after it. The dots (value below 128) go to natural as bits,
// column x in bit x mod 8 of byte x / 8, ceil(columns / 8) bytes. Before the first row visited,
// carried[0 .. columns - 1] and *spill are 0; afterwards the caller swaps carried and next. A row's
// last pixel carries to the next row only when columns = width (in a row cut short by the head its
// last column is never visited). REQUIRES: 0 < columns <= width; carried and next hold columns
// entries and do not overlap
void DiffuseRow(const BYTE* luminance, LONG step, LONG width, LONG columns, const int32_t* carried,
                int32_t* next, int32_t* spill, BYTE* natural);

// Error diffusion of an image whose rows are cut short by the head (columns < width, so no row's
// error reaches the next row's first pixel), visited column by column instead of row by row: the
// same dots, since each pixel then only waits for its left neighbour and the two above it. (The
// page path diffuses blocks of rows at once, diffusion.h; these two are the one-row and
// one-column forms.)
// luminance holds column x of the image's rows top .. top + rows - 1 (one byte each) and
// errors[i] the error of row top + i's pixel in the column before (0 before the first column),
// which becomes that of this column's. `bit` is ORed into bits[i] where row top + i gets a dot in
// this column.
// REQUIRES: rows > 0; errors holds rows entries and bits rows bytes
void DiffuseColumn(const BYTE* luminance, LONG rows, int32_t* errors, BYTE bit, BYTE* bits);

// Byte size of the error buffer for an image width × height: 4 × ((height + 1) × width + 1).
// Returns 0 when width or height is not positive or the size does not fit in a size_t.
size_t errorBufferBytes(LONG width, LONG height);

// How a monochrome page is halftoned, by the printer properties' `dither` value:
//   0 "None"       no halftoning (the page is classified)
//   1 "Fine"       dithConv with dith1
//   2 "Coarse"     dithConv with dith2
//   3 "Line Art"   dithConv with dith3
//   4 "ErrorDiff"  errdifConv
//   any other      dithConv with dith1
enum class HalftoneKind : BYTE { kNone = 0, kOrdered = 1, kErrorDiffusion = 2 };

struct Halftone {
  HalftoneKind kind;
  const BYTE* matrix;  // the threshold matrix for kOrdered, else null
};

Halftone chooseHalftone(DWORD dither);

// Decides one pixel by the chosen method: 0 for a dot, 255 for none. buffer and width are used
// only by error diffusion and may be null / 0 for ordered dither.
// REQUIRES: method.kind != HalftoneKind::kNone; the REQUIRES of the method called
inline int halftonePixel(const Halftone& method, int red, int green, int blue, LONG x, LONG y,
                         LONG width, int32_t* buffer) {
  if (method.kind == HalftoneKind::kErrorDiffusion) {
    return errdifConv(red, green, blue, x, y, width, buffer);
  }
  return dithConv(red, green, blue, x, y, method.matrix);
}
