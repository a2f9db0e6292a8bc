// Halftoning: the threshold matrices, ordered dither, error diffusion and the choice of method.

#include "render/halftone.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Bayer index of an n-level matrix (2^levels square) at row y, column x, by interleaving bits:
// each bit pair, from the most significant, is (bit of x xor y, bit of y).
int bayerByBits(int levels, int y, int x) {
  int value = 0;
  for (int k = 0; k < levels; ++k) {
    const int pair = (((x ^ y) >> k) & 1) << 1 | ((y >> k) & 1);
    value |= pair << (2 * (levels - 1 - k));
  }
  return value;
}

TEST(BayerByBits, MatchesTheKnownFourByFour) {
  const int b4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) EXPECT_EQ(bayerByBits(2, y, x), b4[y][x]) << y << "," << x;
  }
}

TEST(Matrices, FollowTheBayerMatrices) {
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int at = y * 16 + x;
      EXPECT_EQ(dith1[at], 16 * bayerByBits(2, y % 4, (x / 2) % 4) + 1) << y << "," << x;
      EXPECT_EQ(dith2[at], 16 * bayerByBits(2, y / 4, x / 4) + 1) << y << "," << x;
      const int b16 = bayerByBits(4, y, x) + 1;
      EXPECT_EQ(dith3[at], b16 > 255 ? 255 : b16) << y << "," << x;
    }
  }
}

TEST(Matrices, FirstRows) {
  const BYTE row1[16] = {1, 1, 129, 129, 33, 33, 161, 161, 1, 1, 129, 129, 33, 33, 161, 161};
  const BYTE row2[16] = {1, 1, 1, 1, 129, 129, 129, 129, 33, 33, 33, 33, 161, 161, 161, 161};
  const BYTE row3[16] = {1, 129, 33, 161, 9, 137, 41, 169, 3, 131, 35, 163, 11, 139, 43, 171};
  for (int x = 0; x < 16; ++x) {
    EXPECT_EQ(dith1[x], row1[x]) << x;
    EXPECT_EQ(dith3[x], row3[x]) << x;
    for (int y = 0; y < 4; ++y) EXPECT_EQ(dith2[y * 16 + x], row2[x]) << y << "," << x;
  }
}

TEST(Luminance, WeighsTheComponents) {
  EXPECT_EQ(luminance(255, 0, 0), 76);  // 19635 / 256
  EXPECT_EQ(luminance(0, 255, 0), 150);
  EXPECT_EQ(luminance(0, 0, 255), 27);
  EXPECT_EQ(luminance(128, 128, 128), 128);
  EXPECT_EQ(luminance(254, 254, 254), 254);
  EXPECT_EQ(luminance(255, 255, 255), 255);
}

int dotsOver16x16(int red, int green, int blue, const BYTE* matrix) {
  int dots = 0;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) dots += dithConv(red, green, blue, x, y, matrix) == 0;
  }
  return dots;
}

TEST(DithConv, DotCounts) {
  const struct {
    int red, green, blue;
    int fine, coarse, lineArt;
  } cases[] = {
      {255, 0, 0, 176, 176, 180},  // Y 76: 11 of 16 levels and 180 of B16 + 1 exceed it
      {128, 128, 128, 128, 128, 128},
      {254, 254, 254, 0, 0, 2},  // only the two cells of dith3 that hold 255
      {0, 0, 0, 256, 256, 256},
      {255, 255, 255, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(dotsOver16x16(c.red, c.green, c.blue, dith1), c.fine) << c.red << "," << c.green;
    EXPECT_EQ(dotsOver16x16(c.red, c.green, c.blue, dith2), c.coarse) << c.red << "," << c.green;
    EXPECT_EQ(dotsOver16x16(c.red, c.green, c.blue, dith3), c.lineArt) << c.red << "," << c.green;
  }
  // The two dots of Y 254 sit where B16 holds 254 and 255.
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      EXPECT_EQ(dithConv(254, 254, 254, x, y, dith3) == 0, bayerByBits(4, y, x) >= 254)
          << y << "," << x;
    }
  }
}

TEST(DithConv, MatrixRepeatsEvery16) {
  // Entry [1][0] of dith1 is 193, entry [0][1] is 1: grey 192 gets a dot only at the first.
  EXPECT_EQ(dithConv(192, 192, 192, 0, 1, dith1), 0);
  EXPECT_EQ(dithConv(193, 193, 193, 0, 1, dith1), 255);
  EXPECT_EQ(dithConv(192, 192, 192, 1, 0, dith1), 255);
  EXPECT_EQ(dithConv(192, 192, 192, 17, 0, dith1), 255);   // entry [0][1]
  EXPECT_EQ(dithConv(192, 192, 192, 16, 17, dith1), 0);    // entry [1][0]
  EXPECT_EQ(dithConv(192, 192, 192, 32, 4913, dith1), 0);  // 4913 = 307 × 16 + 1
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 40; ++x) {
      const int gray = (x * 7 + y * 13) % 256;
      EXPECT_EQ(dithConv(gray, gray, gray, x, y, dith3),
                dithConv(gray, gray, gray, x % 16, y % 16, dith3));
    }
  }
}

TEST(ErrdifConv, WorkedExampleOnWidthFour) {
  // Width 4, height 2: (2 + 1) × 4 + 1 entries.
  std::vector<int32_t> buf(13, 0);

  EXPECT_EQ(errdifConv(100, 100, 100, 1, 0, 4, buf.data()), 0);  // v 100: dot, error 100
  EXPECT_EQ(buf, (std::vector<int32_t>{0, 0, 300, 0, 0, 300, 200, 0, 0, 0, 0, 0, 0}));

  // v = 100 + 300 / 8 = 137: no dot, error -118.
  EXPECT_EQ(errdifConv(100, 100, 100, 2, 0, 4, buf.data()), 255);
  EXPECT_EQ(buf, (std::vector<int32_t>{0, 0, 300, -354, 0, 300, -154, -236, 0, 0, 0, 0, 0}));

  // v = 0 + (-354 / 8) = -44, truncated toward zero (not -45): dot, error -44. The right-hand
  // share, -132, goes to index 4, the first pixel of row 1.
  EXPECT_EQ(errdifConv(0, 0, 0, 3, 0, 4, buf.data()), 0);
  EXPECT_EQ(buf, (std::vector<int32_t>{0, 0, 300, -354, -132, 300, -154, -368, -88, 0, 0, 0, 0}));

  // Row 1 column 0 reads that share: v = 150 - 16 = 134 (-132 / 8 = -16), no dot, error -121.
  EXPECT_EQ(errdifConv(0, 255, 0, 0, 1, 4, buf.data()), 255);
  EXPECT_EQ(buf[5], 300 - 363);
  EXPECT_EQ(buf[8], -88 - 363);
  EXPECT_EQ(buf[9], -242);
}

TEST(ErrdifConv, LastPixelStaysInsideTheBuffer) {
  // The below-right share of the last pixel of the last row lands in the extra final entry.
  std::vector<int32_t> buf(13, 0);
  EXPECT_EQ(errdifConv(100, 100, 100, 3, 1, 4, buf.data()), 0);
  EXPECT_EQ(buf[8], 300);   // right: row 2 column 0, below the image
  EXPECT_EQ(buf[11], 300);  // below
  EXPECT_EQ(buf[12], 200);  // below right
}

TEST(ErrdifConv, MatchesAPlainImplementation) {
  // A second, plain implementation over a 32 × 32 patch of a gradient: the same dots and errors.
  const LONG w = 32, h = 32;
  std::vector<int32_t> buf((h + 1) * w + 1, 0);
  std::vector<int> err((h + 1) * w + 1, 0);
  for (LONG y = 0; y < h; ++y) {
    for (LONG x = 0; x < w; ++x) {
      const int r = (x * 8) % 256, g = (y * 8) % 256, b = 90;
      const int i = y * w + x;
      const int carried = err[i] >= 0 ? err[i] / 8 : -((-err[i]) / 8);
      const int v = (77 * r + 151 * g + 28 * b) / 256 + carried;
      const int expected = v < 128 ? 0 : 255;
      err[i + 1] += 3 * (v - expected);
      err[i + w] += 3 * (v - expected);
      err[i + w + 1] += 2 * (v - expected);
      ASSERT_EQ(errdifConv(r, g, b, x, y, w, buf.data()), expected) << x << "," << y;
    }
  }
  for (size_t i = 0; i < err.size(); ++i) EXPECT_EQ(buf[i], err[i]) << i;
}

TEST(ErrorBufferBytes, SizesAndRefusals) {
  EXPECT_EQ(errorBufferBytes(4, 2), 52u);             // 13 entries
  EXPECT_EQ(errorBufferBytes(704, 5912), 16651012u);  // 4 × (5913 × 704 + 1)
  EXPECT_EQ(errorBufferBytes(1, 1), 12u);
  EXPECT_EQ(errorBufferBytes(0, 10), 0u);
  EXPECT_EQ(errorBufferBytes(10, 0), 0u);
  EXPECT_EQ(errorBufferBytes(-1, 10), 0u);
  EXPECT_EQ(errorBufferBytes(10, -3), 0u);
  EXPECT_GT(errorBufferBytes(0x7FFFFFFF, 0x7FFFFFFF), 0u);  // fits in 64 bits
}

TEST(ChooseHalftone, ByDitherValue) {
  const struct {
    DWORD dither;
    HalftoneKind kind;
    const BYTE* matrix;
  } cases[] = {
      {0, HalftoneKind::kNone, nullptr},           {1, HalftoneKind::kOrdered, dith1},
      {2, HalftoneKind::kOrdered, dith2},          {3, HalftoneKind::kOrdered, dith3},
      {4, HalftoneKind::kErrorDiffusion, nullptr}, {5, HalftoneKind::kOrdered, dith1},
      {7, HalftoneKind::kOrdered, dith1},          {0xFFFFFFFF, HalftoneKind::kOrdered, dith1},
  };
  for (const auto& c : cases) {
    const Halftone h = chooseHalftone(c.dither);
    EXPECT_EQ(h.kind, c.kind) << "dither " << c.dither;
    EXPECT_EQ(h.matrix, c.matrix) << "dither " << c.dither;
  }
}

TEST(HalftonePixel, DitherSevenDecidesAsFine) {
  const Halftone seven = chooseHalftone(7);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const int gray = (x * 16 + y) % 256;
      // Fine's threshold at (x, y), from the Bayer construction.
      const int threshold = 16 * bayerByBits(2, y % 4, (x / 2) % 4) + 1;
      EXPECT_EQ(halftonePixel(seven, gray, gray, gray, x, y, 0, nullptr),
                gray < threshold ? 0 : 255)
          << x << "," << y;
    }
  }
}

TEST(HalftonePixel, ErrorDiffusionUsesTheBuffer) {
  const Halftone diffuse = chooseHalftone(4);
  std::vector<int32_t> buf(13, 0);
  EXPECT_EQ(halftonePixel(diffuse, 100, 100, 100, 1, 0, 4, buf.data()), 0);
  EXPECT_EQ(buf[2], 300);
  EXPECT_EQ(halftonePixel(diffuse, 100, 100, 100, 2, 0, 4, buf.data()), 255);
  EXPECT_EQ(buf[3], -354);
}

}  // namespace
