// Pictures for the print host: the pixel work that puts pictures and rectangles onto a 24-bit
// page (scaling and copying through pixman). Files are read into pictures by the job layer's
// document readers (job/documents.h).
//
// An Image is opaque RGB: rows from top to bottom, 3 bytes a pixel in the order red, green,
// blue, rows `stride` bytes apart (stride is 3 x width rounded up to a multiple of 4, as pixman
// wants it). Whoever makes one settles transparency first.
//
// A Target is a 24-bit page in the same byte order (the surface of a printer graphics module,
// red first): `width` x `height` pixels, row y starting at bits + y x stride. On a little-endian
// machine those bytes are pixman's PIXMAN_b8g8r8 format (a 24-bit value read low byte first,
// with blue in its top byte).
//
// Everything here is a plain function of its arguments: no globals, any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

namespace kelvra::engine {

struct Rgb {
  uint8_t r = 0;
  uint8_t g = 0;
  uint8_t b = 0;
  friend bool operator==(Rgb, Rgb) = default;
};

inline constexpr Rgb kWhite{255, 255, 255};

struct Image {
  int width = 0;
  int height = 0;
  int stride = 0;  // bytes from one row to the next, a multiple of 4
  std::vector<uint8_t> pixels;

  // REQUIRES: 0 <= x < width, 0 <= y < height
  Rgb at(int x, int y) const {
    const uint8_t* p = pixels.data() + static_cast<size_t>(y) * stride + 3 * static_cast<size_t>(x);
    return Rgb{p[0], p[1], p[2]};
  }
};

// Asks the kernel to back a large block of memory (4 MB or more) with huge pages wherever it
// holds whole 2 MB pages; called before the block is first touched, a page bitmap or a page's
// picture then costs a few page faults instead of thousands. Only advice: a refusal, or a block
// too small, changes nothing.
KV_EXPORT void AdviseHugePages(void* data, size_t bytes);

struct Target {
  uint8_t* bits = nullptr;
  long stride = 0;  // bytes, positive
  int width = 0;
  int height = 0;
};

// Where a picture of imageWidth x imageHeight goes when scaled to fit a page of pageWidth x
// pageHeight keeping its aspect: as large as the page allows (one side filling the page, the
// other rounded to the nearest pixel and at least 1), centred on the page when `centred`, else
// at its top-left corner. REQUIRES: all sizes > 0
KV_EXPORT RECTL FitRect(int imageWidth, int imageHeight, int pageWidth, int pageHeight,
                        bool centred);

// Draws `image` scaled to the rectangle `dest` (1:1 when dest has the image's size), replacing
// what was there; the parts outside the target are cut off. Scaling filters bilinearly when
// enlarging and averages over each target pixel's footprint when reducing. False with *error
// only when memory runs out. REQUIRES: target.bits, stride >= 3 x width; dest not empty.
KV_EXPORT bool DrawImage(const Target& target, const Image& image, const RECTL& dest,
                         std::string* error);

// Fills the part of `rect` (right and bottom exclusive) that lies on the target with `color`.
KV_EXPORT bool FillRect(const Target& target, const RECTL& rect, Rgb color, std::string* error);

}  // namespace kelvra::engine
