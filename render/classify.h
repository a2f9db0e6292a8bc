// Colour classification: which of the printer's ink planes a pixel belongs to.
//
// The printer never mixes inks. Every pixel of a page prints in exactly one of five single-colour
// planes (black, red, green, blue, yellow) or in none (white). getIndexPlane decides that for one
// colour; checkcolor and checkBitData scan a whole image to find out whether a plane is present
// and which band of rows it occupies. The page rasterisers use all three; the text output uses
// getIndexPlane to decide whether a text's colour is white.
//
// Pixel image: rows from top to bottom, W pixels per row, 3 bytes per pixel in the order red,
// green, blue; consecutive rows are exactly 3 × W bytes apart. The caller owns the pixels; nothing
// here allocates or keeps a pointer.
//
// Scan region: every row of the image, the last one included, and the columns 0 to
// min(W, kHeadDots) − 1. Columns at or beyond the head's width can never be printed, so they are
// never examined; the raster row places exactly the same columns.
//
// Integer arithmetic only; every division truncates toward zero.
#pragma once

#include "platform/types.h"

// Plane indexes. The first five are the inks in the order the printer receives them.
constexpr int PLANE_BLACK = 0;
constexpr int PLANE_RED = 1;
constexpr int PLANE_GREEN = 2;
constexpr int PLANE_BLUE = 3;
constexpr int PLANE_YELLOW = 4;
constexpr int PLANE_WHITE = 5;  // no ink, never sent
constexpr int PLANE_INKS = 5;   // number of ink planes
// Stands for "any pixel that is not white" where a scan takes a plane index.
constexpr int PLANE_ANY = -1;

// Dots across the print head: the widest image area a raster row can hold.
constexpr LONG kHeadDots = 704;

// The letter that names an ink plane in the plane header: "k", "r", "g", "b", "y".
// REQUIRES: 0 <= plane < PLANE_INKS
constexpr char planeLetter(int plane) {
  return "krgby"[plane];
}

// Returns the plane index (0-5) of the colour (red, green, blue).
//
// The colour is converted to hue, saturation and lightness in integers, then thresholds decide:
//   L = (max + min) / 2
//   L < 64                      -> black (dark pixels are black whatever their hue)
//   L > 193                     -> white
//   S < 126                     -> white when L >= 127, else black (greys split at 127)
//   hue  0- 29 red, 30- 89 yellow, 90-169 green, 170-279 blue, 280-359 red
// S = d × 255 / (max + min) below lightness 127, else d × 255 / (510 − max − min), d = max − min.
// The hue takes red's formula when red is the maximum (also on a tie), else green's, else blue's.
// Defined here so the per-pixel loops of the rasterisers can inline it.
// REQUIRES: each component is 0-255
constexpr int getIndexPlane(int red, int green, int blue) {
  int max = red > green ? red : green;
  if (blue > max) max = blue;
  int min = red < green ? red : green;
  if (blue < min) min = blue;

  const int lightness = (max + min) / 2;
  if (lightness < 64) return PLANE_BLACK;
  if (lightness > 193) return PLANE_WHITE;

  // A grey has no saturation; both divisors below are non-zero once max != min.
  const int d = max - min;
  const int saturation = d == 0            ? 0
                         : lightness < 127 ? d * 255 / (max + min)
                                           : d * 255 / (510 - max - min);
  if (saturation < 126) return lightness >= 127 ? PLANE_WHITE : PLANE_BLACK;

  int hue;
  if (red == max) {
    hue = (green - blue) * 60 / d;
  } else if (green == max) {
    hue = (blue - red) * 60 / d + 120;
  } else {
    hue = (red - green) * 60 / d + 240;
  }
  if (hue < 0) hue += 360;

  if (hue < 30) return PLANE_RED;
  if (hue < 90) return PLANE_YELLOW;
  if (hue < 170) return PLANE_GREEN;
  if (hue < 280) return PLANE_BLUE;
  return PLANE_RED;
}

// Tells whether the scan region of an image holds a pixel of interest: with matchPlane non-zero
// one whose plane index equals plane, with matchPlane zero (plane ignored) one that is not white.
// Returns 1 at the first such pixel, 0 when there is none, when image is null, or when the image
// has no pixels (width or height not positive).
// REQUIRES: image, if not null, holds height rows of 3 × width bytes
int checkcolor(const BYTE* image, LONG width, LONG height, int plane, int matchPlane);

// Finds the band of rows that a plane occupies in an image: plane is an ink plane index 0-4, or
// PLANE_ANY for any pixel that is not white. A row matches when its scan region holds such a pixel.
//
// On return *top is the first matching row and *bottom the number of rows that can be left out at
// the foot of the image: (height − 1 − last) rounded down to a multiple of 8, where last is the
// last matching row. The rasteriser sends rows *top to height − *bottom − 1, which always include
// the last matching row and never run past the image. Returns 1 when a row matched.
//
// With no matching row *top is height − 1, last counts as 0, and the result is 0. A null image
// gives 0 and leaves *top and *bottom untouched; an image without rows (height not positive)
// gives 0 with *top = *bottom = 0, so that no row is sent.
// REQUIRES: top and bottom are not null; image, if not null, holds height rows of 3 × width bytes
int checkBitData(const BYTE* image, LONG width, LONG height, LONG* top, LONG* bottom, int plane);
