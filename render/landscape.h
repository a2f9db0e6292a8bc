// Landscape pages: turning the page by a quarter so that its rows run across the plate, then
// sending the turned page through the plane pipeline (planes.h).
//
// Applications draw a landscape page on a bitmap whose rows run along the plate's length. The
// print head prints rows across the plate's width, so the page, and the text layer with it, is
// printed turned. Mirror image printing is done in the turn; the turned rows are always laid out
// the unmirrored way.
//
// Turned image: for a page W pixels wide and H rows high, W' = H pixels wide and H' = W rows
// high, same pixel format (red, green, blue; rows 3 × W' bytes apart), so it has the page's byte
// count. Its pixel at column x', row y' is the page pixel at
//   not mirrored: column y', row H - 1 - x'   (a quarter turn clockwise: the page's left column
//                                              becomes the first turned row, its top row the
//                                              last turned column)
//   mirrored:     column y', row x'           (the same turn with each turned row reversed)
//
// The page is never turned as a whole: the pipeline reads it as drawn, eight rows at a time, and
// puts each pixel's dot straight at its turned place (row_kernels.h). Its working block comes from
// the device instance's pool, where the whole-page rotation buffer used to be, and is returned
// before the call ends. TurnPage turns a whole image at once, for the step-by-step page path.
//
// Integer arithmetic only; the pixel copies of TurnPage read and write 3 bytes at a time.
#pragma once

#include <cstring>

#include "platform/engine.h"
#include "platform/types.h"

// The 3-byte pixel at column x of row y of an image whose rows are `width` pixels long (byte
// offset 3 × (y × width + x)), copied to pixel[0..2].
// REQUIRES: the place lies inside the image
inline void getRGBPixel(LONG x, LONG y, const BYTE* image, LONG width, BYTE* pixel) {
  const BYTE* p = image + 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x);
  pixel[0] = p[0];
  pixel[1] = p[1];
  pixel[2] = p[2];
}

// Stores pixel[0..2] at column x of row y of the image.
// REQUIRES: the place lies inside the image
inline void putRGBPixel(LONG x, LONG y, BYTE* image, LONG width, const BYTE* pixel) {
  BYTE* p = image + 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + x);
  p[0] = pixel[0];
  p[1] = pixel[1];
  p[2] = pixel[2];
}

// Writes the turned image of `page` (width × height pixels) into `turned` (height × width
// pixels), by the mapping above. The two must not overlap.
// REQUIRES: width > 0, height > 0; both hold 3 × width × height bytes
void TurnPage(const BYTE* page, LONG width, LONG height, bool mirror, BYTE* turned);

// Rasterises and sends a landscape page: runs the plane pipeline on the page and text layer as
// turned, then wipes the page and the text layer to white and counts the page when it sent a
// plane. TRUE when the page was sent or had nothing to send.
// FALSE, without setting the error flag, when the pool refuses the working block (nothing is
// sent or wiped, later pages may go on). FALSE with the error flag set for a surface that is not
// a 24-bit page, when the text layer cannot be locked, when the error buffer is refused or a
// command or row write fails; the page is then neither wiped nor counted. The working block is
// returned on every way out.
// REQUIRES: pso is the locked page surface; pso->dhpdev is a live device instance
BOOL LandscapeColorPage(SURFOBJ* pso);
