// Halftoning's constant data and its row-at-a-time forms: the three threshold matrices written
// out and checked at compile time against the Bayer recursion they come from, the error buffer's
// size, the choice of method, and error diffusion of a whole row or column with the error kept
// for two rows (or two columns) instead of the whole page. The
// per-pixel decisions themselves are inline in halftone.h.
#include "render/halftone.h"

#include <stdint.h>

#include <cstring>

#include "render/classify.h"

// The threshold matrices, written out as the tables the rasteriser reads. Each is checked at
// compile time against its construction from the Bayer recursion below.

// clang-format off
// "Fine".
constexpr BYTE dith1[256] = {
    1, 1, 129, 129, 33, 33, 161, 161, 1, 1, 129, 129, 33, 33, 161, 161,
    193, 193, 65, 65, 225, 225, 97, 97, 193, 193, 65, 65, 225, 225, 97, 97,
    49, 49, 177, 177, 17, 17, 145, 145, 49, 49, 177, 177, 17, 17, 145, 145,
    241, 241, 113, 113, 209, 209, 81, 81, 241, 241, 113, 113, 209, 209, 81, 81,
    1, 1, 129, 129, 33, 33, 161, 161, 1, 1, 129, 129, 33, 33, 161, 161,
    193, 193, 65, 65, 225, 225, 97, 97, 193, 193, 65, 65, 225, 225, 97, 97,
    49, 49, 177, 177, 17, 17, 145, 145, 49, 49, 177, 177, 17, 17, 145, 145,
    241, 241, 113, 113, 209, 209, 81, 81, 241, 241, 113, 113, 209, 209, 81, 81,
    1, 1, 129, 129, 33, 33, 161, 161, 1, 1, 129, 129, 33, 33, 161, 161,
    193, 193, 65, 65, 225, 225, 97, 97, 193, 193, 65, 65, 225, 225, 97, 97,
    49, 49, 177, 177, 17, 17, 145, 145, 49, 49, 177, 177, 17, 17, 145, 145,
    241, 241, 113, 113, 209, 209, 81, 81, 241, 241, 113, 113, 209, 209, 81, 81,
    1, 1, 129, 129, 33, 33, 161, 161, 1, 1, 129, 129, 33, 33, 161, 161,
    193, 193, 65, 65, 225, 225, 97, 97, 193, 193, 65, 65, 225, 225, 97, 97,
    49, 49, 177, 177, 17, 17, 145, 145, 49, 49, 177, 177, 17, 17, 145, 145,
    241, 241, 113, 113, 209, 209, 81, 81, 241, 241, 113, 113, 209, 209, 81, 81,
};

// "Coarse".
constexpr BYTE dith2[256] = {
    1, 1, 1, 1, 129, 129, 129, 129, 33, 33, 33, 33, 161, 161, 161, 161,
    1, 1, 1, 1, 129, 129, 129, 129, 33, 33, 33, 33, 161, 161, 161, 161,
    1, 1, 1, 1, 129, 129, 129, 129, 33, 33, 33, 33, 161, 161, 161, 161,
    1, 1, 1, 1, 129, 129, 129, 129, 33, 33, 33, 33, 161, 161, 161, 161,
    193, 193, 193, 193, 65, 65, 65, 65, 225, 225, 225, 225, 97, 97, 97, 97,
    193, 193, 193, 193, 65, 65, 65, 65, 225, 225, 225, 225, 97, 97, 97, 97,
    193, 193, 193, 193, 65, 65, 65, 65, 225, 225, 225, 225, 97, 97, 97, 97,
    193, 193, 193, 193, 65, 65, 65, 65, 225, 225, 225, 225, 97, 97, 97, 97,
    49, 49, 49, 49, 177, 177, 177, 177, 17, 17, 17, 17, 145, 145, 145, 145,
    49, 49, 49, 49, 177, 177, 177, 177, 17, 17, 17, 17, 145, 145, 145, 145,
    49, 49, 49, 49, 177, 177, 177, 177, 17, 17, 17, 17, 145, 145, 145, 145,
    49, 49, 49, 49, 177, 177, 177, 177, 17, 17, 17, 17, 145, 145, 145, 145,
    241, 241, 241, 241, 113, 113, 113, 113, 209, 209, 209, 209, 81, 81, 81, 81,
    241, 241, 241, 241, 113, 113, 113, 113, 209, 209, 209, 209, 81, 81, 81, 81,
    241, 241, 241, 241, 113, 113, 113, 113, 209, 209, 209, 209, 81, 81, 81, 81,
    241, 241, 241, 241, 113, 113, 113, 113, 209, 209, 209, 209, 81, 81, 81, 81,
};

// "Line Art".
constexpr BYTE dith3[256] = {
    1, 129, 33, 161, 9, 137, 41, 169, 3, 131, 35, 163, 11, 139, 43, 171,
    193, 65, 225, 97, 201, 73, 233, 105, 195, 67, 227, 99, 203, 75, 235, 107,
    49, 177, 17, 145, 57, 185, 25, 153, 51, 179, 19, 147, 59, 187, 27, 155,
    241, 113, 209, 81, 249, 121, 217, 89, 243, 115, 211, 83, 251, 123, 219, 91,
    13, 141, 45, 173, 5, 133, 37, 165, 15, 143, 47, 175, 7, 135, 39, 167,
    205, 77, 237, 109, 197, 69, 229, 101, 207, 79, 239, 111, 199, 71, 231, 103,
    61, 189, 29, 157, 53, 181, 21, 149, 63, 191, 31, 159, 55, 183, 23, 151,
    253, 125, 221, 93, 245, 117, 213, 85, 255, 127, 223, 95, 247, 119, 215, 87,
    4, 132, 36, 164, 12, 140, 44, 172, 2, 130, 34, 162, 10, 138, 42, 170,
    196, 68, 228, 100, 204, 76, 236, 108, 194, 66, 226, 98, 202, 74, 234, 106,
    52, 180, 20, 148, 60, 188, 28, 156, 50, 178, 18, 146, 58, 186, 26, 154,
    244, 116, 212, 84, 252, 124, 220, 92, 242, 114, 210, 82, 250, 122, 218, 90,
    16, 144, 48, 176, 8, 136, 40, 168, 14, 142, 46, 174, 6, 134, 38, 166,
    208, 80, 240, 112, 200, 72, 232, 104, 206, 78, 238, 110, 198, 70, 230, 102,
    64, 192, 32, 160, 56, 184, 24, 152, 62, 190, 30, 158, 54, 182, 22, 150,
    255, 128, 224, 96, 248, 120, 216, 88, 254, 126, 222, 94, 246, 118, 214, 86,
};
// clang-format on

namespace {

// The N × N Bayer index matrix (values 0 to N² − 1) at row y and column x, built by the recursion
// M2n = [[4Mn, 4Mn + 2], [4Mn + 3, 4Mn + 1]] from M1 = (0): the quadrant of the larger matrix
// that holds (x, y) is the whole smaller matrix, scaled by 4 and offset.
constexpr int bayer(int n, int y, int x) {
  if (n == 1) return 0;
  const int half = n / 2;
  constexpr int kOffset[2][2] = {{0, 2}, {3, 1}};
  return 4 * bayer(half, y % half, x % half) + kOffset[y / half][x / half];
}

constexpr int fineEntry(int y, int x) {
  return 16 * bayer(4, y % 4, (x / 2) % 4) + 1;
}
constexpr int coarseEntry(int y, int x) {
  return 16 * bayer(4, y / 4, x / 4) + 1;
}
constexpr int lineArtEntry(int y, int x) {
  const int t = bayer(16, y, x) + 1;
  return t > 255 ? 255 : t;
}

constexpr bool matrixIs(const BYTE* table, int (*entry)(int, int)) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      if (table[y * 16 + x] != entry(y, x)) return false;
    }
  }
  return true;
}

static_assert(bayer(4, 0, 1) == 8 && bayer(4, 1, 0) == 12 && bayer(4, 3, 3) == 5,
              "B4 rows are (0, 8, 2, 10), (12, 4, 14, 6), (3, 11, 1, 9), (15, 7, 13, 5)");
static_assert(matrixIs(dith1, fineEntry), "dith1 is 16 × B4[y mod 4][(x div 2) mod 4] + 1");
static_assert(matrixIs(dith2, coarseEntry), "dith2 is 16 × B4[y div 4][x div 4] + 1");
static_assert(matrixIs(dith3, lineArtEntry), "dith3 is min(255, B16[y][x] + 1)");

}  // namespace

size_t errorBufferBytes(LONG width, LONG height) {
  if (width <= 0 || height <= 0) return 0;
  size_t entries = 0;
  size_t bytes = 0;
  if (__builtin_mul_overflow(static_cast<size_t>(height) + 1, static_cast<size_t>(width),
                             &entries) ||
      __builtin_add_overflow(entries, size_t{1}, &entries) ||
      __builtin_mul_overflow(entries, sizeof(int32_t), &bytes)) {
    return 0;
  }
  return bytes;
}

namespace {

// For every luminance Y, the error sum t below which value = Y + t / 8 (truncated) is below 128:
// t < 8 (128 - Y) when 128 - Y > 0, else t <= 8 (127 - Y).
struct DotThresholds {
  int32_t of[256];
  constexpr DotThresholds() : of() {
    for (int y = 0; y < 256; ++y) of[y] = y < 128 ? 8 * (128 - y) : 8 * (128 - y) - 7;
  }
};
constexpr DotThresholds kDotThresholds;

}  // namespace

void DiffuseRow(const BYTE* luminance, LONG step, LONG width, LONG columns, const int32_t* carried,
                int32_t* next, int32_t* spill, BYTE* natural) {
  // Each pixel's error e goes 3e to the right (carry), 3e below and 2e below and to the right:
  // the entry below a pixel is 3e of the pixel above plus 2e of the one above and to the left.
  //
  // The carry from pixel to pixel is the one chain that cannot overlap, so it is kept short and
  // free of branches (halftoned greys give dots in no pattern a branch predictor could follow):
  // the dot is known from the error sum t and a threshold of Y alone, beside the division, and
  // the dots are packed into bits after the row.
  BYTE dots[kHeadDots + 8];
  int32_t carry = 0;
  int32_t fromLeft = 0;
  for (LONG x = 0; x < columns; ++x) {
    const int32_t y = luminance[static_cast<size_t>(x) * step];
    const int32_t t = carried[x] + carry;
    const int32_t dot = (t - kDotThresholds.of[y]) >> 31;  // all ones where the pixel gets a dot
    const int32_t q = t / 8;
    // error = value - (255 without a dot); the carry 3 × error is summed so that only 3q waits
    // for the division.
    const int32_t error = q + ((dot & 255) + (y - 255));
    carry = 3 * q + ((dot & 765) + 3 * (y - 255));
    next[x] = carry + fromLeft;
    fromLeft = 2 * error;
    dots[x] = static_cast<BYTE>(dot);
  }
  // Eight dot bytes (0 or 0xFF) to one byte of bits: byte k keeps its bit k, and the product
  // gathers the eight bits in its top byte.
  std::memset(dots + columns, 0, 8);
  for (LONG g = 0; g * 8 < columns; ++g) {
    uint64_t word;
    std::memcpy(&word, dots + 8 * g, 8);
    natural[g] = static_cast<BYTE>(((word & 0x8040201008040201ull) * 0x0101010101010101ull) >> 56);
  }
  next[0] += *spill;
  if (columns == width) {
    // The row's last pixel carries to the next row's first, and diagonally to the row after.
    next[0] += carry;
    *spill = fromLeft;
  } else {
    *spill = 0;
  }
}

void DiffuseColumn(const BYTE* luminance, LONG rows, int32_t* errors, BYTE bit, BYTE* bits) {
  // A pixel's sum is 3e of its left neighbour (the row's error of the column before) plus what
  // the pixel above gave it (3e) and the one above and to the left (2e, the error of the row
  // above in the column before, still in errors[i - 1] until it is overwritten).
  int32_t fromAbove = 0;
  for (LONG i = 0; i < rows; ++i) {
    const int32_t y = luminance[i];
    const int32_t before = errors[i];
    const int32_t t = 3 * before + fromAbove;
    const int32_t dot = (t - kDotThresholds.of[y]) >> 31;
    const int32_t q = t / 8;
    const int32_t error = q + ((dot & 255) + (y - 255));
    fromAbove = 3 * q + ((dot & 765) + 3 * (y - 255) + 2 * before);
    errors[i] = error;
    bits[i] = static_cast<BYTE>(bits[i] | (dot & bit));
  }
}

Halftone chooseHalftone(DWORD dither) {
  switch (dither) {
    case 0:
      return {HalftoneKind::kNone, nullptr};
    case 2:
      return {HalftoneKind::kOrdered, dith2};
    case 3:
      return {HalftoneKind::kOrdered, dith3};
    case 4:
      return {HalftoneKind::kErrorDiffusion, nullptr};
    default:  // 1 "Fine", and any value the list does not know
      return {HalftoneKind::kOrdered, dith1};
  }
}
