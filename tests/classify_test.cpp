// Colour classification and the two image scans built on it.

#include "render/classify.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

struct ColourCase {
  int red, green, blue;
  int plane;
  const char* why;
};

// Expected planes worked out by hand from the HSL rules (L, S and hue noted where they matter).
const ColourCase kColours[] = {
    {255, 255, 255, PLANE_WHITE, "white"},
    {0, 0, 0, PLANE_BLACK, "black"},
    {255, 0, 0, PLANE_RED, "red"},
    {0, 255, 0, PLANE_GREEN, "green"},
    {0, 0, 255, PLANE_BLUE, "blue"},
    {255, 255, 0, PLANE_YELLOW, "yellow; red ties green for max, red's formula: hue 60"},
    {0, 255, 255, PLANE_BLUE, "cyan; green ties blue, green's formula: hue 180"},
    {255, 0, 255, PLANE_RED, "magenta; red ties blue, red's formula: -60 + 360 = 300"},
    // Lightness 63/64: dark pixels are black whatever their hue.
    {127, 0, 0, PLANE_BLACK, "L 63"},
    {128, 0, 0, PLANE_RED, "L 64"},
    {0, 0, 127, PLANE_BLACK, "L 63, blue hue"},
    {0, 0, 128, PLANE_BLUE, "L 64, blue hue"},
    // Lightness 126/127: greys and weak colours split into black and white.
    {126, 126, 126, PLANE_BLACK, "grey L 126"},
    {127, 127, 127, PLANE_WHITE, "grey L 127"},
    {140, 113, 113, PLANE_BLACK, "L 126, S 27"},
    {141, 113, 113, PLANE_WHITE, "L 127, S 6885/256 = 26"},
    // Lightness 193/194: very light pixels are white.
    {255, 132, 132, PLANE_RED, "L 193, S 255"},
    {255, 133, 133, PLANE_WHITE, "L 194"},
    // Saturation threshold 126, on both sides of lightness 127.
    {97, 33, 33, PLANE_BLACK, "L 65, S 16320/130 = 125"},
    {98, 33, 33, PLANE_RED, "L 65, S 16575/131 = 126"},
    {200, 93, 93, PLANE_WHITE, "L 146, S 27285/217 = 125"},
    {200, 92, 92, PLANE_RED, "L 146, S 27540/218 = 126"},
    {200, 100, 100, PLANE_WHITE, "L 150, S 121"},
    // Hue boundaries, fully saturated at L 127.
    {255, 127, 0, PLANE_RED, "hue 7620/255 = 29"},
    {255, 128, 0, PLANE_YELLOW, "hue 7680/255 = 30"},
    {132, 255, 0, PLANE_YELLOW, "hue 120 - 7920/255 = 89"},
    {131, 255, 0, PLANE_GREEN, "hue 120 - 7860/255 = 90"},
    {0, 255, 212, PLANE_GREEN, "hue 12720/255 + 120 = 169"},
    {0, 255, 213, PLANE_BLUE, "hue 12780/255 + 120 = 170"},
    {169, 0, 255, PLANE_BLUE, "hue 10140/255 + 240 = 279"},
    {170, 0, 255, PLANE_RED, "hue 10200/255 + 240 = 280"},
    // Negative hue: the division truncates toward zero before 360 is added.
    {255, 0, 4, PLANE_RED, "hue -240/255 = 0"},
    {255, 0, 5, PLANE_RED, "hue -300/255 = -1 -> 359"},
};

TEST(GetIndexPlane, ClassifiesTheTable) {
  for (const ColourCase& c : kColours) {
    EXPECT_EQ(getIndexPlane(c.red, c.green, c.blue), c.plane)
        << "(" << c.red << ", " << c.green << ", " << c.blue << "): " << c.why;
  }
}

TEST(PlaneLetter, NamesTheInks) {
  EXPECT_EQ(planeLetter(PLANE_BLACK), 'k');
  EXPECT_EQ(planeLetter(PLANE_RED), 'r');
  EXPECT_EQ(planeLetter(PLANE_GREEN), 'g');
  EXPECT_EQ(planeLetter(PLANE_BLUE), 'b');
  EXPECT_EQ(planeLetter(PLANE_YELLOW), 'y');
}

// A white image of 24-bit pixels, rows 3 × W bytes apart, with single pixels painted in.
struct Image {
  LONG width, height;
  std::vector<BYTE> bytes;

  Image(LONG w, LONG h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3, 0xFF) {}

  void paint(LONG x, LONG y, BYTE r, BYTE g, BYTE b) {
    BYTE* p = &bytes[(static_cast<size_t>(y) * width + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
  }
  void ink(LONG x, LONG y) { paint(x, y, 0, 0, 0); }
  const BYTE* data() const { return bytes.data(); }
};

struct Band {
  int found;
  LONG top, bottom;
};

Band bandOf(const Image& image, int plane) {
  Band band{-7, -7, -7};
  band.found =
      checkBitData(image.data(), image.width, image.height, &band.top, &band.bottom, plane);
  return band;
}

TEST(CheckBitData, BandIncludesTheLastMatchingRow) {
  struct Case {
    LONG height;
    LONG firstRow, lastRow;  // black ink in every row of this range (column 3)
    LONG top, bottom;
  };
  const Case cases[] = {
      {100, 10, 50, 10, 48},  // 99 - 50 = 49 -> 48: rows 10..51 sent
      {100, 10, 52, 10, 40},  // 99 - 52 = 47 -> 40: rows 10..59 sent, 52 among them
      {104, 56, 56, 56, 40},  // 103 - 56 = 47 -> 40: eight rows 56..63
      {104, 55, 55, 55, 48},  // 103 - 55 = 48: rows 55..55, exactly the ink row
      {100, 99, 99, 99, 0},   // ink only in the last row is found
      {100, 0, 0, 0, 96},     // 99 -> 96: rows 0..3
      {8, 0, 7, 0, 0},
  };
  for (const Case& c : cases) {
    Image image(16, c.height);
    for (LONG y = c.firstRow; y <= c.lastRow; ++y) image.ink(3, y);
    const Band band = bandOf(image, PLANE_BLACK);
    EXPECT_EQ(band.found, 1) << "H " << c.height << " rows " << c.firstRow << ".." << c.lastRow;
    EXPECT_EQ(band.top, c.top) << "H " << c.height << " rows " << c.firstRow << ".." << c.lastRow;
    EXPECT_EQ(band.bottom, c.bottom)
        << "H " << c.height << " rows " << c.firstRow << ".." << c.lastRow;
    // The rows sent are top .. H - bottom - 1: they hold the last ink row and stay in the image.
    EXPECT_LE(c.lastRow, c.height - band.bottom - 1);
  }
}

TEST(CheckBitData, EmptyImageGivesTopAtTheFoot) {
  // No matching row: top = H - 1, last counts as 0, bottom = (H - 1) rounded down to 8.
  const struct {
    LONG height, top, bottom;
  } cases[] = {{100, 99, 96}, {104, 103, 96}, {1, 0, 0}, {9, 8, 8}};
  for (const auto& c : cases) {
    Image image(24, c.height);
    const Band band = bandOf(image, PLANE_ANY);
    EXPECT_EQ(band.found, 0) << "H " << c.height;
    EXPECT_EQ(band.top, c.top) << "H " << c.height;
    EXPECT_EQ(band.bottom, c.bottom) << "H " << c.height;
  }
}

TEST(CheckBitData, MatchesOnlyTheWantedPlane) {
  // Red in rows 10 and 30, black in row 20 between them, green in row 40 below, yellow only in
  // row 2 and the last row 63.
  Image image(32, 64);
  image.paint(5, 10, 255, 0, 0);
  image.ink(6, 20);
  image.paint(7, 30, 255, 0, 0);
  image.paint(8, 40, 0, 255, 0);
  image.paint(0, 2, 255, 255, 0);
  image.paint(31, 63, 255, 255, 0);

  const struct {
    int plane;
    Band band;
  } cases[] = {
      {PLANE_RED, {1, 10, 32}},    // last 30: 33 -> 32
      {PLANE_BLACK, {1, 20, 40}},  // last 20: 43 -> 40
      {PLANE_GREEN, {1, 40, 16}},  // last 40: 23 -> 16
      {PLANE_BLUE, {0, 63, 56}},   // none: 63 -> 56
      {PLANE_YELLOW, {1, 2, 0}},   // last 63: 0
      {PLANE_ANY, {1, 2, 0}},      // rows 2 to 63
  };
  for (const auto& c : cases) {
    const Band band = bandOf(image, c.plane);
    EXPECT_EQ(band.found, c.band.found) << "plane " << c.plane;
    EXPECT_EQ(band.top, c.band.top) << "plane " << c.plane;
    EXPECT_EQ(band.bottom, c.band.bottom) << "plane " << c.plane;
  }
}

// Both scans look at every column below min(W, 704), trailing partial groups of eight included.
TEST(Scans, CoverTheColumnsTheHeadCanPrint) {
  const struct {
    LONG width, inkColumn;
    int found;
  } cases[] = {
      {13, 12, 1},    // a trailing group of five columns is scanned
      {13, 8, 1},     //
      {472, 471, 1},  //
      {705, 703, 1},  // the head's last dot
      {705, 704, 0},  // beyond the head: never printed, never scanned
      {800, 799, 0},  //
  };
  for (const auto& c : cases) {
    Image image(c.width, 20);
    image.ink(c.inkColumn, 19);  // the last row, too, is scanned
    EXPECT_EQ(checkcolor(image.data(), c.width, 20, PLANE_BLACK, 1), c.found)
        << "W " << c.width << " column " << c.inkColumn;
    EXPECT_EQ(checkcolor(image.data(), c.width, 20, PLANE_WHITE, 0), c.found)
        << "W " << c.width << " column " << c.inkColumn;
    const Band band = bandOf(image, PLANE_BLACK);
    EXPECT_EQ(band.found, c.found) << "W " << c.width << " column " << c.inkColumn;
    EXPECT_EQ(band.top, 19) << "W " << c.width << " column " << c.inkColumn;  // H - 1 either way
    EXPECT_EQ(band.bottom, c.found ? 0 : 16) << "W " << c.width << " column " << c.inkColumn;
  }
}

TEST(CheckColor, FindsThePlaneAskedFor) {
  Image image(16, 16);
  image.paint(9, 4, 0, 0, 255);  // one blue pixel
  const BYTE* p = image.data();
  EXPECT_EQ(checkcolor(p, 16, 16, PLANE_BLUE, 1), 1);
  EXPECT_EQ(checkcolor(p, 16, 16, PLANE_RED, 1), 0);
  EXPECT_EQ(checkcolor(p, 16, 16, PLANE_BLACK, 1), 0);
  EXPECT_EQ(checkcolor(p, 16, 16, PLANE_WHITE, 1), 1);  // white pixels are there too
}

TEST(CheckColor, MatchPlaneZeroIgnoresPlane) {
  Image white(16, 16);
  Image inked(16, 16);
  inked.paint(15, 15, 0, 255, 0);
  for (int plane = -2; plane <= 7; ++plane) {
    EXPECT_EQ(checkcolor(white.data(), 16, 16, plane, 0), 0) << "plane " << plane;
    EXPECT_EQ(checkcolor(inked.data(), 16, 16, plane, 0), 1) << "plane " << plane;
  }
}

TEST(Scans, MissingOrEmptyImage) {
  LONG top = 123, bottom = 456;
  EXPECT_EQ(checkBitData(nullptr, 16, 16, &top, &bottom, PLANE_BLACK), 0);
  EXPECT_EQ(top, 123);
  EXPECT_EQ(bottom, 456);
  EXPECT_EQ(checkcolor(nullptr, 16, 16, PLANE_BLACK, 1), 0);
  EXPECT_EQ(checkcolor(nullptr, 16, 16, PLANE_BLACK, 0), 0);

  // No rows: nothing matches and the band is empty, so no row would be sent.
  const BYTE pixel[3] = {0, 0, 0};
  EXPECT_EQ(checkBitData(pixel, 1, 0, &top, &bottom, PLANE_BLACK), 0);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(bottom, 0);
  EXPECT_EQ(checkcolor(pixel, 1, 0, PLANE_BLACK, 1), 0);
  EXPECT_EQ(checkcolor(pixel, 0, 1, PLANE_BLACK, 1), 0);
}

// The scans against a plain row-by-row walk of random sparse images.
TEST(Scans, AgreeWithAPlainWalk) {
  std::mt19937 rng(20261218);
  const BYTE palette[][3] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},     {0, 0, 255},
                             {255, 255, 0}, {0, 255, 255}, {128, 128, 128}, {200, 100, 100}};
  for (int round = 0; round < 200; ++round) {
    const LONG width = 1 + static_cast<LONG>(rng() % 720);
    const LONG height = 1 + static_cast<LONG>(rng() % 40);
    Image image(width, height);
    const int inks = static_cast<int>(rng() % 6);
    for (int k = 0; k < inks; ++k) {
      const BYTE* c = palette[rng() % 8];
      image.paint(static_cast<LONG>(rng() % width), static_cast<LONG>(rng() % height), c[0], c[1],
                  c[2]);
    }
    const LONG columns = width < 704 ? width : 704;
    for (int plane = PLANE_ANY; plane < PLANE_INKS; ++plane) {
      LONG first = -1, last = -1;
      for (LONG y = 0; y < height; ++y) {
        for (LONG x = 0; x < columns; ++x) {
          const BYTE* p = &image.bytes[(static_cast<size_t>(y) * width + x) * 3];
          const int index = getIndexPlane(p[0], p[1], p[2]);
          if (plane == PLANE_ANY ? index != PLANE_WHITE : index == plane) {
            if (first < 0) first = y;
            last = y;
            break;
          }
        }
      }
      const LONG below = height - 1 - (first < 0 ? 0 : last);
      const Band band = bandOf(image, plane);
      ASSERT_EQ(band.found, first >= 0 ? 1 : 0) << "round " << round << " plane " << plane;
      ASSERT_EQ(band.top, first >= 0 ? first : height - 1) << "round " << round;
      ASSERT_EQ(band.bottom, below / 8 * 8) << "round " << round;
      ASSERT_EQ(checkcolor(image.data(), width, height, plane, plane != PLANE_ANY),
                first >= 0 ? 1 : 0)
          << "round " << round << " plane " << plane;
    }
  }
}

}  // namespace
