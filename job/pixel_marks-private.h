// Pixel marks: what the pre-flight check needs to know of each pixel of a printable run beyond
// its plane, decided for many pixels at a time.
//
// For each pixel (its page colour, its page plane and its text-layer plane, white where there is
// no text layer) MarkPixels gives what it looks like (LooksLike) and a set of marks:
//   kLightColour  page and text layer print nothing here, yet the page's colour is visible (some
//                 channel below kVisibleBelow)
//   kLooksOther   colour jobs: the page pixel prints an ink but looks like another one
//   kMonoColour   monochrome jobs: the page pixel is of a coloured plane (it prints black)
//   kTextInk      the text layer has ink here
// The check then visits the marked pixels only. MarkPixelsOneByOne is the same, pixel by pixel:
// the oracle the vector versions are tested against, and what they do for a run's last pixels.
// The vector versions are compiled for every instruction set Highway targets; the one used is
// the one the render module's row kernels use on this processor (ChooseRowKernels).
//
// Pure functions over caller-owned buffers; any thread.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace kelvra::job {

// A pixel at least this far below white in some channel is a colour a reader can see.
inline constexpr int kVisibleBelow = 224;

inline constexpr uint8_t kLightColour = 1;
inline constexpr uint8_t kLooksOther = 2;
inline constexpr uint8_t kMonoColour = 4;
inline constexpr uint8_t kTextInk = 8;

// The ink a colour looks like: the nearest of the five inks and white (plane indexes 0-5; the
// first among equals). Of the squared distances |p - c|^2 = |p|^2 - 2 p.c + |c|^2 only the part
// that depends on the ink is compared, divided by 255 (the inks' components are 0 or 255): 0 for
// black, 255 - 2r for red, 255 - 2g for green, 255 - 2b for blue, 510 - 2(r + g) for yellow and
// 765 - 2(r + g + b) for white; their order is that of the distances, ties included.
inline int LooksLike(int r, int g, int b) {
  int best = 0, nearest = 0;
  const auto consider = [&](int ink, int distance) {
    best = distance < nearest ? ink : best;
    nearest = distance < nearest ? distance : nearest;
  };
  consider(1, 255 - 2 * r);
  consider(2, 255 - 2 * g);
  consider(3, 255 - 2 * b);
  consider(4, 510 - 2 * (r + g));
  consider(5, 765 - 2 * (r + g + b));
  return best;
}

// Marks n pixels: rgb holds 3 x n bytes (red, green, blue), planes and text n plane indexes each;
// looks and marks receive n bytes each. colour: a colour job (else monochrome).
// REQUIRES: n >= 0; the buffers do not overlap
void MarkPixels(const uint8_t* rgb, const uint8_t* planes, const uint8_t* text, LONG n, bool colour,
                uint8_t* looks, uint8_t* marks);
void MarkPixelsOneByOne(const uint8_t* rgb, const uint8_t* planes, const uint8_t* text, LONG n,
                        bool colour, uint8_t* looks, uint8_t* marks);

// MarkPixels compiled for one of Highway's targets (RowKernels::target); false when it was not
// compiled for that one. For tests, which check every target the processor runs.
bool MarkPixelsFor(int64_t target, const uint8_t* rgb, const uint8_t* planes, const uint8_t* text,
                   LONG n, bool colour, uint8_t* looks, uint8_t* marks);

}  // namespace kelvra::job
