// Tests of the page path against the step-by-step path: the row kernels on every colour of the
// cube and on every instruction set compiled in, error diffusion kept in two rows against the
// whole-page buffer, and whole jobs of seeded random pages that must come out byte for byte as
// the step-by-step path sends them.
//
// The expected bits of a row are built here plainly from getIndexPlane, dithConv and errdifConv
// (tested on their own) and the layout's table; whole jobs are compared with those of
// StepwisePortraitPage and StepwiseLandscapePage, which share with the page path only those
// per-pixel functions, the plane header and the framing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "pages_fixture.h"
#include "render/classify.h"
#include "render/diffusion.h"
#include "render/halftone.h"
#include "render/landscape.h"
#include "render/oracle/stepwise_pages.h"
#include "render/planes.h"
#include "render/portrait.h"
#include "render/raster_row.h"
#include "render/row_kernels.h"

namespace {

using namespace kelvra::test::pages;

// Runs `body` once with the kernels of every instruction set they were compiled for that this
// processor runs.
void ForEachTarget(const std::function<void(const RowKernels&)>& body) {
  const RowKernels* kernels[16];
  const int n = AvailableRowKernels(kernels, 16);
  ASSERT_GE(n, 1);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE(kernels[i]->name);
    body(*kernels[i]);
  }
}

// Sets the bit of column x in an image area laid out as the raster row's table says.
void SetAreaDot(const RasterLayout& layout, LONG x, BYTE* area) {
  const LONG byte = layout.mirror ? x / 8 : layout.bytes - 1 - x / 8;
  const int bit = layout.mirror ? 7 - static_cast<int>((layout.width - 1 - x) % 8)
                                : 7 - static_cast<int>(x % 8);
  area[byte] = static_cast<BYTE>(area[byte] | (1 << bit));
}

// ---- Row kernels ------------------------------------------------------------------------------

// Every colour of the cube, 704 to a row, through the colour kernel and the monochrome kernel with
// dith3, on every instruction set with vectors (the one without classifies with getIndexPlane
// itself; the tests below cover it).
TEST(RowKernelTest, EveryColourOnEveryTarget) {
  const RasterLayout layout = MakeRasterLayout(704, true);
  const LONG bytes = layout.bytes;
  const size_t colours = size_t{1} << 24;
  const size_t rows = (colours + 703) / 704;

  // The pixels and the expected bits of every row, worked out once.
  std::vector<BYTE> pixels(rows * 3 * 704, 0xFF);
  std::vector<BYTE> expected(rows * 7 * bytes, 0);  // five inks, any ink, dith3
  std::vector<BYTE> colour(rows, 0);
  for (size_t c = 0; c < colours; ++c) {
    const size_t row = c / 704;
    const LONG x = static_cast<LONG>(c % 704);
    BYTE* p = &pixels[3 * c];
    p[0] = static_cast<BYTE>(c >> 16);
    p[1] = static_cast<BYTE>(c >> 8);
    p[2] = static_cast<BYTE>(c);
    BYTE* e = &expected[row * 7 * bytes];
    const int plane = getIndexPlane(p[0], p[1], p[2]);
    if (plane != PLANE_WHITE) {
      SetAreaDot(layout, x, e + plane * bytes);
      SetAreaDot(layout, x, e + 5 * bytes);
    }
    if (plane != PLANE_WHITE && plane != PLANE_BLACK) colour[row] = 1;
    if (dithConv(p[0], p[1], p[2], x, static_cast<LONG>(row), dith3) == 0) {
      SetAreaDot(layout, x, e + 6 * bytes);
    }
  }

  ForEachTarget([&](const RowKernels& k) {
    if (std::string(k.name) == "SCALAR") return;
    BYTE out[7][kRasterRowBytes + kRowSlack];
    BYTE* const bits[PLANE_INKS] = {out[0], out[1], out[2], out[3], out[4]};
    int failures = 0;
    for (size_t row = 0; row < rows && failures < 5; ++row) {
      const BYTE* page = &pixels[row * 3 * 704];
      const BYTE* e = &expected[row * 7 * bytes];
      const RowFindings found = ClassifyColourRow(k, page, nullptr, layout, bits);
      for (int p = 0; p < PLANE_INKS; ++p) {
        if (memcmp(out[p], e + p * bytes, bytes) != 0) {
          ADD_FAILURE() << "row " << row << " plane " << p;
          ++failures;
        }
        const bool any =
            std::any_of(e + p * bytes, e + (p + 1) * bytes, [](BYTE b) { return b != 0; });
        EXPECT_EQ(((found.inks >> p) & 1) != 0, any) << row;
      }
      const RowFindings mono =
          ClassifyMonoRow(k, page, layout, dith3 + (row % 16) * 16, out[5], out[6]);
      if (memcmp(out[5], e + 5 * bytes, bytes) != 0 || memcmp(out[6], e + 6 * bytes, bytes) != 0) {
        ADD_FAILURE() << "monochrome row " << row;
        ++failures;
      }
      EXPECT_EQ(mono.colour, colour[row] != 0) << row;
    }
  });
}

// Rows of every width that matters, both layouts, every matrix, partly white and partly random,
// against BuildRasterRow; the findings against a plain look at the pixels.
TEST(RowKernelTest, MatchTheStepByStepRowAtEveryWidth) {
  std::mt19937 random(3);
  const DWORD dithers[] = {1, 2, 3};
  ForEachTarget([&](const RowKernels& k) {
    for (LONG width : {1, 2, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 100, 472, 703, 704, 705, 706}) {
      for (bool mirror : {false, true}) {
        const RasterLayout layout = MakeRasterLayout(width, mirror);
        for (int trial = 0; trial < 6; ++trial) {
          std::vector<BYTE> page(3 * width, 0xFF), text(3 * width, 0xFF);
          // Trial 0 blank; later trials put ink in a random stretch, or everywhere.
          for (std::vector<BYTE>* image : {&page, &text}) {
            const LONG from = trial == 0 ? width : static_cast<LONG>(random() % width);
            const LONG to = trial >= 4 ? width : from + static_cast<LONG>(random() % 40);
            for (LONG x = trial >= 4 ? 0 : from; x < std::min(to, width); ++x) {
              for (int k = 0; k < 3; ++k) (*image)[3 * x + k] = static_cast<BYTE>(random());
            }
          }
          const LONG y = static_cast<LONG>(random() % 64);
          SCOPED_TRACE(testing::Message() << "width " << width << " mirror " << mirror << " trial "
                                          << trial << " row " << y);
          BYTE out[PLANE_INKS][kRasterRowBytes + kRowSlack];
          BYTE* const bits[PLANE_INKS] = {out[0], out[1], out[2], out[3], out[4]};
          std::vector<BYTE> blocks(InkBlocksOf(width) + 1, 0xEE);
          const RowFindings found =
              ClassifyColourRow(k, page.data(), text.data(), layout, bits, blocks.data());
          auto inked = [&](const std::vector<BYTE>& image) {
            return std::any_of(image.begin(), image.begin() + 3 * layout.columns,
                               [](BYTE b) { return b != 0xFF; });
          };
          EXPECT_EQ(found.inked, (inked(page) ? kInkedPage : 0) | (inked(text) ? kInkedText : 0));
          // Every pixel read that is not white lies in a block flagged for its image; a block
          // may be flagged needlessly, but only for an image with ink in the row; the entries
          // after the columns' blocks are not written.
          for (LONG x = 0; x < layout.columns; ++x) {
            for (int i = 0; i < 2; ++i) {
              const BYTE* p = &(i == 0 ? page : text)[3 * x];
              if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF) {
                ASSERT_NE(blocks[x / 32] & (i == 0 ? kInkedPage : kInkedText), 0) << "column " << x;
              }
            }
          }
          for (LONG b = 0; b < InkBlocksOf(layout.columns); ++b) {
            EXPECT_EQ(blocks[b] & ~found.inked, 0) << "block " << b;
          }
          EXPECT_EQ(blocks[InkBlocksOf(layout.columns)], 0xEE);
          for (int p = 0; p < PLANE_INKS; ++p) {
            BYTE row[kRasterRowBytes];
            const PlaneRows rule{DotRule::kPlane, p, {}, nullptr};
            BuildRasterRow(layout, rule, page.data(), text.data(), y, row);
            ASSERT_EQ(memcmp(out[p], row + layout.left, layout.bytes), 0) << "plane " << p;
            const bool any = std::any_of(row, row + kRasterRowBytes, [](BYTE b) { return b != 0; });
            EXPECT_EQ(((found.inks >> p) & 1) != 0, any) << "plane " << p;
          }
          for (DWORD dither : dithers) {
            const Halftone method = chooseHalftone(dither);
            BYTE ink[kRasterRowBytes + kRowSlack], dots[kRasterRowBytes + kRowSlack];
            std::vector<BYTE> monoBlocks(InkBlocksOf(width), 0xEE);
            std::vector<BYTE> lum(layout.columns + 1, 0xEE);
            ClassifyMonoRow(k, page.data(), layout, method.matrix + (y % 16) * 16, ink, dots,
                            monoBlocks.data(), lum.data());
            // The luminances of the columns read, and nothing past them.
            for (LONG x = 0; x < layout.columns; ++x) {
              const BYTE* p = &page[3 * x];
              ASSERT_EQ(lum[x], luminance(p[0], p[1], p[2])) << "column " << x;
            }
            EXPECT_EQ(lum[layout.columns], 0xEE);
            for (LONG x = 0; x < layout.columns; ++x) {
              const BYTE* p = &page[3 * x];
              if (p[0] != 0xFF || p[1] != 0xFF || p[2] != 0xFF) {
                ASSERT_EQ(monoBlocks[x / 32], kInkedPage) << "column " << x;
              }
            }
            BYTE row[kRasterRowBytes];
            BuildRasterRow(layout, PlaneRows{DotRule::kAnyInk, 0, {}, nullptr}, page.data(),
                           nullptr, y, row);
            ASSERT_EQ(memcmp(ink, row + layout.left, layout.bytes), 0);
            BuildRasterRow(layout, PlaneRows{DotRule::kHalftone, 0, method, nullptr}, page.data(),
                           nullptr, y, row);
            ASSERT_EQ(memcmp(dots, row + layout.left, layout.bytes), 0) << "dither " << dither;
          }
        }
      }
    }
  });
}

TEST(RowKernelTest, LuminanceOfEveryRowLength) {
  std::mt19937 random(5);
  ForEachTarget([&](const RowKernels& k) {
    for (LONG columns : {0, 1, 7, 8, 15, 16, 17, 33, 704}) {
      std::vector<BYTE> page(3 * columns + 3);
      for (BYTE& b : page) b = static_cast<BYTE>(random());
      std::vector<BYTE> out(columns + 1, 0xAB);
      k.luminanceRow(page.data(), columns, out.data());
      for (LONG x = 0; x < columns; ++x) {
        const BYTE* p = &page[3 * x];
        ASSERT_EQ(out[x], (77 * p[0] + 151 * p[1] + 28 * p[2]) / 256) << columns << " " << x;
      }
      EXPECT_EQ(out[columns], 0xAB);  // nothing past the row
    }
  });
}

// Landscape pages read as drawn, group by group, against their rows turned whole with TurnPage
// and built step by step: every group's bytes, the rows' presence, the colour flag and the turned
// luminances, on every instruction set.
TEST(TurnedKernelTest, MatchTheTurnedStepByStepRows) {
  std::mt19937 random(13);
  ForEachTarget([&](const RowKernels& k) {
    for (LONG height : {1, 7, 8, 9, 17, 64, 472, 705, 706}) {
      for (LONG width : {1, 9, 40, 67}) {
        for (bool mirror : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << "page " << width << "x" << height << " mirror " << mirror);
          // Page and text: white with random stretches of random colours.
          std::vector<BYTE> page(3 * width * height, 0xFF), text(page.size(), 0xFF);
          for (std::vector<BYTE>* image : {&page, &text}) {
            for (int n = 0; n < 20; ++n) {
              const size_t at = 3 * (random() % (width * height));
              const size_t end = std::min(image->size(), at + 3 * (random() % 30));
              for (size_t i = at; i < end; ++i) (*image)[i] = static_cast<BYTE>(random());
            }
          }
          const RasterLayout layout = MakeRasterLayout(height, false);
          const TurnedPage t{page.data(), text.data(), width, height, mirror, layout};
          // The turned images (height wide, width rows) and their step-by-step rows.
          std::vector<BYTE> turnedPage(page.size()), turnedText(page.size());
          TurnPage(page.data(), width, height, mirror, turnedPage.data());
          TurnPage(text.data(), width, height, mirror, turnedText.data());
          auto expectedRow = [&](const PlaneRows& rule, LONG y, const BYTE* textImage) {
            std::array<BYTE, 88> row{};
            BuildRasterRow(layout, rule, &turnedPage[3 * height * y],
                           textImage ? textImage + 3 * height * y : nullptr, y, row.data());
            return row;
          };
          std::vector<BYTE> out[PLANE_INKS], seen[PLANE_INKS];
          BYTE* outs[PLANE_INKS];
          BYTE* seens[PLANE_INKS];
          for (int p = 0; p < PLANE_INKS; ++p) {
            out[p].assign(width, 0xAA);
            seen[p].assign(width, 0);
            outs[p] = out[p].data();
            seens[p] = seen[p].data();
          }
          // Per turned row: the five planes, any ink and dith2, step by step.
          std::vector<std::array<std::array<BYTE, 88>, 7>> expected(width);
          for (LONG y = 0; y < width; ++y) {
            for (int p = 0; p < PLANE_INKS; ++p) {
              expected[y][p] =
                  expectedRow(PlaneRows{DotRule::kPlane, p, {}, nullptr}, y, turnedText.data());
            }
            expected[y][5] = expectedRow(PlaneRows{DotRule::kAnyInk, 0, {}, nullptr}, y, nullptr);
            expected[y][6] = expectedRow(
                PlaneRows{DotRule::kHalftone, 0, chooseHalftone(2), nullptr}, y, nullptr);
          }
          std::vector<BYTE> ink(width), monoSeen(width, 0), dots(width);
          std::vector<BYTE> lum(page.size() / 3, 0xEE);
          const LONG perRow = InkBlocksOf(width);
          std::vector<BYTE> inked(height * perRow, 0xEE), monoInked(height * perRow, 0xEE);
          bool colour = false;
          for (LONG g = 0; g < layout.bytes; ++g) {
            k.turnedColour(t, g, outs, seens, inked.data());
            colour = k.turnedMono(t, g, dith2, ink.data(), monoSeen.data(), dots.data(),
                                  monoInked.data(), lum.data()) ||
                     colour;
            for (LONG y = 0; y < width; ++y) {
              const BYTE at = static_cast<BYTE>(layout.left + g);
              for (int p = 0; p < PLANE_INKS; ++p) {
                ASSERT_EQ(out[p][y], expected[y][p][at]) << "plane " << p << " g " << g;
              }
              ASSERT_EQ(ink[y], expected[y][5][at]) << "any ink, g " << g << " row " << y;
              ASSERT_EQ(dots[y], expected[y][6][at]) << "dith2, g " << g << " row " << y;
            }
          }
          bool anyColour = false;
          for (size_t i = 0; i < page.size(); i += 3) {
            const LONG x = static_cast<LONG>(i / 3) % height;  // turned column
            const int plane = getIndexPlane(turnedPage[i], turnedPage[i + 1], turnedPage[i + 2]);
            if (x < layout.columns && plane != PLANE_WHITE && plane != PLANE_BLACK)
              anyColour = true;
          }
          EXPECT_EQ(colour, anyColour);
          // The flags of every block of 32 pixels of every page row read (all of it): 0xFF bytes
          // only or not; the rows no group reads keep what they held.
          for (LONG r = 0; r < height; ++r) {
            const LONG column = mirror ? r : height - 1 - r;
            for (LONG b = 0; b < perRow; ++b) {
              const size_t at = static_cast<size_t>(r) * perRow + b;
              if (column >= layout.columns) {
                EXPECT_EQ(inked[at], 0xEE) << r;
                EXPECT_EQ(monoInked[at], 0xEE) << r;
                continue;
              }
              const size_t from = 3 * (static_cast<size_t>(width) * r + 32 * b);
              const size_t to =
                  3 * (static_cast<size_t>(width) * r + std::min<LONG>(width, 32 * b + 32));
              auto allWhite = [&](const std::vector<BYTE>& image) {
                return std::all_of(image.begin() + from, image.begin() + to,
                                   [](BYTE v) { return v == 0xFF; });
              };
              const BYTE want =
                  (allWhite(page) ? 0 : kInkedPage) | (allWhite(text) ? 0 : kInkedText);
              EXPECT_EQ(inked[at], want) << r << " block " << b;
              EXPECT_EQ(monoInked[at], want & kInkedPage) << r << " block " << b;
            }
          }
          for (LONG y = 0; y < width; ++y) {
            for (int p = 0; p < PLANE_INKS; ++p) {
              const auto& row = expected[y][p];
              EXPECT_EQ(seen[p][y] != 0,
                        std::any_of(row.begin(), row.end(), [](BYTE b) { return b != 0; }));
            }
          }
          // The luminances of every pixel of the page rows read, as drawn; the rows no group
          // reads are not written.
          for (LONG r = 0; r < height; ++r) {
            const LONG column = mirror ? r : height - 1 - r;
            for (LONG c = 0; c < width; ++c) {
              const BYTE got = lum[static_cast<size_t>(r) * width + c];
              if (column >= layout.columns) {
                ASSERT_EQ(got, 0xEE) << r << "," << c;
                continue;
              }
              const BYTE* p = &page[3 * (static_cast<size_t>(r) * width + c)];
              ASSERT_EQ(got, luminance(p[0], p[1], p[2])) << r << "," << c;
            }
          }
        }
      }
    }
  });
}

// A tile of turned rows back into rows, for every cut of rows and groups, on every instruction set.
TEST(TurnedKernelTest, GatherTakesTheTileApartIntoRows) {
  std::mt19937 random(17);
  std::vector<BYTE> tile(88 * kTurnedTile);
  for (BYTE& b : tile) b = static_cast<BYTE>(random());
  ForEachTarget([&](const RowKernels& k) {
    for (LONG bytes : {1, 15, 16, 17, 59, 88}) {
      for (auto [first, rows] :
           {std::pair<LONG, LONG>{0, 64}, {0, 1}, {5, 16}, {3, 61}, {48, 16}, {63, 1}, {17, 33}}) {
        std::vector<BYTE> out(rows * 88 + 1, 0xEE);
        k.gatherTurned(tile.data(), bytes, first, rows, out.data(), 88);
        for (LONG i = 0; i < rows; ++i) {
          for (LONG g = 0; g < 88; ++g) {
            const BYTE want = g < bytes ? tile[g * kTurnedTile + first + i] : 0xEE;
            ASSERT_EQ(out[i * 88 + g], want) << "bytes " << bytes << " first " << first << " rows "
                                             << rows << " row " << i << " byte " << g;
          }
        }
        EXPECT_EQ(out[rows * 88], 0xEE);
      }
    }
  });
}

// Two rows of errors give what the whole-page buffer gives, for rows that fill the width and for
// rows cut short by the head, from a first row that is not the image's first.
TEST(DiffuseRowTest, MatchesTheWholePageBuffer) {
  std::mt19937 random(9);
  struct Case {
    LONG width, columns, height, first;
  };
  for (const Case c : {Case{1, 1, 9, 0}, Case{5, 5, 7, 2}, Case{16, 16, 12, 3},
                       Case{705, 704, 5, 1}, Case{20, 13, 6, 0}}) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << " columns " << c.columns);
    std::vector<BYTE> image(3 * c.width * c.height);
    for (BYTE& b : image) b = static_cast<BYTE>(random());
    std::vector<int32_t> whole((c.height + 1) * c.width + 1, 0);
    std::vector<int32_t> carried(c.columns, 0), next(c.columns, 0);
    int32_t spill = 0;
    for (LONG y = c.first; y < c.height; ++y) {
      std::vector<BYTE> luminance(c.columns);
      for (LONG x = 0; x < c.columns; ++x) {
        const BYTE* p = &image[3 * (y * c.width + x)];
        luminance[x] = static_cast<BYTE>(::luminance(p[0], p[1], p[2]));
      }
      BYTE natural[kRasterRowBytes + 1] = {};
      DiffuseRow(luminance.data(), 1, c.width, c.columns, carried.data(), next.data(), &spill,
                 natural);
      std::swap(carried, next);
      for (LONG x = 0; x < c.columns; ++x) {
        const BYTE* p = &image[3 * (y * c.width + x)];
        const bool dot = errdifConv(p[0], p[1], p[2], x, y, c.width, whole.data()) == 0;
        ASSERT_EQ(((natural[x / 8] >> (x % 8)) & 1) != 0, dot) << x << "," << y;
      }
    }
  }
}

// Column by column, for rows cut short by the head, the same dots as the whole-page buffer.
TEST(DiffuseRowTest, ColumnByColumnMatchesTheWholePageBufferWhenRowsAreCutShort) {
  std::mt19937 random(19);
  const LONG width = 21, columns = 13, height = 40, top = 3;
  std::vector<BYTE> image(3 * width * height);
  for (BYTE& b : image) b = static_cast<BYTE>(random());
  auto lum = [&](LONG x, LONG y) {
    const BYTE* p = &image[3 * (y * width + x)];
    return static_cast<BYTE>(::luminance(p[0], p[1], p[2]));
  };
  // The whole-page buffer in reading order.
  std::vector<int32_t> whole((height + 1) * width + 1, 0);
  std::vector<std::vector<bool>> expected(height, std::vector<bool>(columns));
  for (LONG y = top; y < height; ++y) {
    for (LONG x = 0; x < columns; ++x) {
      const BYTE* p = &image[3 * (y * width + x)];
      expected[y][x] = errdifConv(p[0], p[1], p[2], x, y, width, whole.data()) == 0;
    }
  }
  std::vector<int32_t> errors(height - top, 0);
  std::vector<BYTE> luminance(height - top), dots(height - top);
  for (LONG x = 0; x < columns; ++x) {
    for (LONG y = top; y < height; ++y) luminance[y - top] = lum(x, y);
    std::fill(dots.begin(), dots.end(), 0x80);
    DiffuseColumn(luminance.data(), height - top, errors.data(), 0x04, dots.data());
    for (LONG y = top; y < height; ++y) {
      ASSERT_EQ(dots[y - top], expected[y][x] ? 0x84 : 0x80) << x << "," << y;
    }
  }
}

// A band diffused many rows at a time gives the dots of the whole-page buffer visited in reading
// order, on every instruction set: rows that fill the width (each row's start guessed and
// repaired, across the blocks of rows too) and rows cut short by the head, from a first row that
// is not the image's first. The pictures are noise, flat greys (a guess that dies out slowly or not
// at all), rows that end in black (large errors carried to the next row's start) and a gradient.
TEST(BandDiffusionTest, MatchesTheWholePageBuffer) {
  struct Case {
    LONG width, columns, height, first;
  };
  const Case cases[] = {{1, 1, 70, 0},     {2, 2, 67, 1},     {8, 8, 100, 3},
                        {13, 13, 41, 0},   {472, 472, 75, 5}, {704, 704, 70, 0},
                        {705, 704, 40, 2}, {20, 13, 37, 0},   {64, 64, 129, 0}};
  ForEachTarget([&](const RowKernels& k) {
    for (const Case& c : cases) {
      for (int picture = 0; picture < 5; ++picture) {
        {
          SCOPED_TRACE(testing::Message() << "width " << c.width << " columns " << c.columns
                                          << " height " << c.height << " picture " << picture);
          std::mt19937 random(static_cast<unsigned>(31 * c.width + picture));
          std::vector<BYTE> image(3 * c.width * c.height);
          for (LONG y = 0; y < c.height; ++y) {
            for (LONG x = 0; x < c.width; ++x) {
              BYTE* p = &image[3 * (y * c.width + x)];
              BYTE v = 0;
              switch (picture) {
                case 0:
                  v = static_cast<BYTE>(random());
                  break;
                case 1:
                  v = 128;
                  break;
                case 2:
                  v = static_cast<BYTE>(60 + 20 * (y % 7));
                  break;
                case 3:
                  v = x >= c.columns - 3 ? 0 : static_cast<BYTE>(200 + random() % 56);
                  break;
                default:
                  v = static_cast<BYTE>((x * 255) / c.width);
                  break;
              }
              p[0] = p[1] = p[2] = v;
              if (picture == 0) {
                p[1] = static_cast<BYTE>(random());
                p[2] = static_cast<BYTE>(random());
              }
            }
          }
          // The whole-page buffer in reading order.
          std::vector<int32_t> whole((c.height + 1) * c.width + 1, 0);
          std::vector<std::vector<bool>> expected(c.height, std::vector<bool>(c.columns));
          for (LONG y = c.first; y < c.height; ++y) {
            for (LONG x = 0; x < c.columns; ++x) {
              const BYTE* p = &image[3 * (y * c.width + x)];
              expected[y][x] = errdifConv(p[0], p[1], p[2], x, y, c.width, whole.data()) == 0;
            }
          }
          std::vector<int32_t> scratch(BandDiffusion::ScratchEntries(k, c.columns), 0);
          BandDiffusion band(k, c.width, c.columns, scratch.data());
          const LONG R = band.rows();
          const size_t naturalStride = kRasterRowBytes + 8;
          for (LONG y0 = c.first; y0 < c.height; y0 += R) {
            const LONG n = std::min<LONG>(R, c.height - y0);
            // Row j's column x at j × rowStride + x, with the margins the wavefront reads beside
            // the rows holding noise (and the rows of the block left empty).
            const LONG M = BandDiffusion::Margin(k);
            const size_t rowStride = c.columns + 2 * M;
            std::vector<BYTE> luminance(R * rowStride);
            for (BYTE& b : luminance) b = static_cast<BYTE>(random());
            for (LONG j = 0; j < n; ++j) {
              for (LONG x = 0; x < c.columns; ++x) {
                const BYTE* p = &image[3 * ((y0 + j) * c.width + x)];
                luminance[M + j * rowStride + x] = static_cast<BYTE>(::luminance(p[0], p[1], p[2]));
              }
            }
            std::vector<BYTE> natural(R * naturalStride, 0xEE);
            band.Diffuse(luminance.data() + M, rowStride, n, natural.data(), naturalStride);
            for (LONG j = 0; j < n; ++j) {
              for (LONG x = 0; x < c.columns; ++x) {
                const bool dot = (natural[j * naturalStride + x / 8] >> (x % 8)) & 1;
                ASSERT_EQ(dot, expected[y0 + j][x]) << x << "," << y0 + j;
              }
              const LONG tail = c.columns % 8;
              if (tail != 0) {
                EXPECT_EQ(natural[j * naturalStride + c.columns / 8] >> tail, 0) << y0 + j;
              }
            }
          }
        }
      }
    }
  });
}

// The image area from natural bits, against the layout's table.
TEST(LayOutBitsTest, PlacesEveryColumnAsTheTableSays) {
  for (LONG width : {1, 7, 8, 9, 472, 703, 704, 705}) {
    for (bool mirror : {false, true}) {
      const RasterLayout layout = MakeRasterLayout(width, mirror);
      for (LONG x = 0; x < layout.columns; x += (x < 20 ? 1 : 37)) {
        BYTE natural[kRasterRowBytes] = {};
        natural[x / 8] = static_cast<BYTE>(1 << (x % 8));
        BYTE area[kRasterRowBytes], expected[kRasterRowBytes] = {};
        LayOutBits(layout, natural, area);
        SetAreaDot(layout, x, expected);
        ASSERT_EQ(memcmp(area, expected, layout.bytes), 0)
            << "width " << width << " mirror " << mirror << " x " << x;
      }
    }
  }
}

// ---- Whole jobs: the page path against the step-by-step path ---------------------------------

// Colours on each side of every classification threshold, each pair differing in one component:
// lightness 63/64, 126/127 and 193/194, hue 29/30, 89/90, 169/170 and 279/280, saturation
// 125/126.
const BYTE kBoundaries[][3] = {
    {127, 0, 0},     {128, 0, 0},      // L 63 black / L 64 red
    {126, 126, 126}, {127, 127, 127},  // grey L 126 black / L 127 white
    {255, 132, 132}, {255, 133, 133},  // L 193 red / L 194 white
    {255, 127, 0},   {255, 128, 0},    // hue 29 red / hue 30 yellow
    {132, 255, 0},   {131, 255, 0},    // hue 89 yellow / hue 90 green
    {0, 255, 212},   {0, 255, 213},    // hue 169 green / hue 170 blue
    {169, 0, 255},   {170, 0, 255},    // hue 279 blue / hue 280 red
    {97, 33, 33},    {98, 33, 33},     // L 65: S 125 black / S 126 red
    {191, 67, 67},   {192, 67, 67},    // L 129: S 125 white / S 126 red
};

// The colours of the random pages: the boundaries, the inks, greys.
std::vector<Rgb> Palette() {
  std::vector<Rgb> colours = {kWhite,          kBlack,          kRed,           kGreen,
                              kBlue,           kYellow,         {0, 255, 255},  {255, 0, 255},
                              {100, 100, 100}, {150, 150, 150}, {250, 250, 250}};
  for (const auto& c : kBoundaries) colours.push_back(Rgb{c[0], c[1], c[2]});
  return colours;
}

// kBlockEdges is drawn only when a case asks for it: ink on each side of the edges of the 32-pixel
// blocks that the wipe after a page fills (and in the first and last columns).
enum class Content { kBlank, kShapes, kNoise, kGradient, kBoundaries, kSparse, kBlockEdges };

// Draws one kind of content into a width × height image of 3-byte pixels.
void Draw(std::mt19937& random, Content content, LONG width, LONG height,
          std::vector<BYTE>* image) {
  image->assign(3 * static_cast<size_t>(width) * height, 0xFF);
  const std::vector<Rgb> palette = Palette();
  auto set = [&](LONG x, LONG y, Rgb c) {
    BYTE* p = &(*image)[3 * (static_cast<size_t>(y) * width + x)];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  };
  auto pick = [&] { return palette[random() % palette.size()]; };
  switch (content) {
    case Content::kBlank:
      break;
    case Content::kShapes:
      for (int n = 0; n < 6; ++n) {
        const LONG x0 = random() % width, y0 = random() % height;
        const LONG x1 = std::min<LONG>(width, x0 + 1 + random() % (width / 2 + 1));
        const LONG y1 = std::min<LONG>(height, y0 + 1 + random() % (height / 2 + 1));
        const Rgb c = pick();
        const bool disc = random() % 2 == 0;
        const LONG cx = (x0 + x1) / 2, cy = (y0 + y1) / 2, r = std::max<LONG>(1, (x1 - x0) / 2);
        for (LONG y = y0; y < y1; ++y)
          for (LONG x = x0; x < x1; ++x)
            if (!disc || (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) set(x, y, c);
      }
      break;
    case Content::kNoise:
      for (BYTE& b : *image) b = static_cast<BYTE>(random());
      break;
    case Content::kGradient: {
      const int channel = random() % 4;
      for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x) {
          const BYTE v = static_cast<BYTE>((x * 255 / std::max<LONG>(1, width - 1) + y) % 256);
          const BYTE w = static_cast<BYTE>(y * 255 / std::max<LONG>(1, height - 1));
          set(x, y,
              channel == 3   ? Rgb{v, v, v}
              : channel == 0 ? Rgb{v, w, 128}
              : channel == 1 ? Rgb{w, v, 40}
                             : Rgb{200, w, v});
        }
      break;
    }
    case Content::kBoundaries:
      for (LONG y = 0; y < height; ++y)
        for (LONG x = 0; x < width; ++x)
          if (random() % 3 != 0) {
            const auto& c = kBoundaries[random() % (sizeof(kBoundaries) / 3)];
            set(x, y, Rgb{c[0], c[1], c[2]});
          }
      break;
    case Content::kSparse:
      for (int n = 0; n < 5; ++n) set(random() % width, random() % height, pick());
      break;
    case Content::kBlockEdges:
      for (LONG y = 0; y < height; ++y) {
        if (random() % 4 != 0) continue;
        for (LONG x : {LONG{0}, LONG{31}, LONG{32}, LONG{63}, LONG{64}, width / 2, width - 1}) {
          if (x < width && random() % 2 == 0) set(x, y, pick());
        }
      }
      break;
  }
}

struct PageCase {
  bool landscape;
  bool color;
  bool textLayer;
  bool mirror;
  DWORD dither;
  LONG width, height;  // of the page as drawn
  int pages;
  unsigned seed;     // of the pages' content
  int content = -1;  // every page's content, or -1: each page's drawn at random
};

std::string Describe(const PageCase& c) {
  return std::string(c.landscape ? "landscape " : "portrait ") + (c.color ? "colour" : "mono") +
         " text " + std::to_string(c.textLayer) + " mirror " + std::to_string(c.mirror) +
         " dither " + std::to_string(c.dither) + " " + std::to_string(c.width) + "x" +
         std::to_string(c.height) + " pages " + std::to_string(c.pages);
}

// Runs cases one after another as the pages of one job, through the step-by-step path or the
// page path, each case with the settings and page surfaces of its own. The pages of a case are
// drawn from its seed, so both paths are given the same pages.
class PagePathTest : public PageTest {
 protected:
  struct Run {
    std::vector<uint8_t> bytes;
    std::vector<ULONGLONG> caseEnds;  // bytes written when each case was done
  };

  void SetUp() override {
    PageTest::SetUp();
    Enable(true);
  }

  Run RunJob(const std::vector<PageCase>& cases, bool stepwise) {
    Run run;
    // A small page of its own starts and ends the document.
    Bitmap anchor = NewBitmap(8, 8);
    EXPECT_TRUE(EngAssociateSurface(anchor.handle, hdev_, HOOK_TEXTOUT));
    EngUnlockSurface(anchor.locked);
    anchor.locked = EngLockSurface(anchor.handle);
    pdev_->state = 0;
    StartJob();
    EXPECT_TRUE(DrvStartDoc(anchor.locked, nullptr, 1));
    const ULONGLONG start = KvEngBytesWritten();
    for (const PageCase& c : cases) {
      SCOPED_TRACE(Describe(c));
      pdev_->mirror = c.mirror ? 1 : 0;
      pdev_->printerProps->monoColor = c.color ? 1 : 0;
      pdev_->printerProps->dither = c.dither;
      MakePage(c.width, c.height, c.textLayer);
      std::mt19937 random(c.seed);
      std::vector<BYTE> page, text;
      for (int i = 0; i < c.pages; ++i) {
        const int kind = c.content >= 0 ? c.content : static_cast<int>(random() % 6);
        Draw(random, static_cast<Content>(kind), c.width, c.height, &page);
        // Text is sparse: strokes and dots on white, now and then nothing at all.
        Draw(random, random() % 3 == 0 ? Content::kBlank : Content::kShapes, c.width, c.height,
             &text);
        memcpy(page_.locked->pvScan0, page.data(), page.size());
        if (c.textLayer) memcpy(text_.locked->pvScan0, text.data(), text.size());
        BOOL ok;
        if (c.landscape) {
          ok = stepwise ? StepwiseLandscapePage(page_.locked) : LandscapeColorPage(page_.locked);
        } else {
          ok = stepwise ? StepwisePortraitPage(page_.locked) : PortraitColorPage(page_.locked);
        }
        EXPECT_TRUE(ok) << "page " << i;
        EXPECT_TRUE(page_.allWhite()) << "page " << i;
        if (c.textLayer) {
          EXPECT_TRUE(text_.allWhite()) << "page " << i;
        }
      }
      ReleasePage();
      run.caseEnds.push_back(KvEngBytesWritten() - start);
    }
    EXPECT_TRUE(DrvEndDoc(anchor.locked, 0));
    EngUnlockSurface(anchor.locked);
    EngDeleteSurface(anchor.handle);
    run.bytes = EndJob();
    return run;
  }

  // Both paths must send the same job; a difference is reported with the case it lies in.
  void Compare(const std::vector<PageCase>& cases) {
    const Run expected = RunJob(cases, true);
    const Run got = RunJob(cases, false);
    const size_t n = std::min(got.bytes.size(), expected.bytes.size());
    const size_t at =
        std::mismatch(got.bytes.begin(), got.bytes.begin() + n, expected.bytes.begin()).first -
        got.bytes.begin();
    if (at == n && got.bytes.size() == expected.bytes.size()) return;
    size_t i = 0;
    while (i + 1 < cases.size() && expected.caseEnds[i] <= at) ++i;
    ADD_FAILURE() << "the jobs differ from byte " << at << " of " << expected.bytes.size()
                  << " on, in case " << i << ": " << Describe(cases[i]);
  }
};

TEST_F(PagePathTest, RandomSmallPagesComeOutAsStepByStep) {
  for (unsigned seed : {2024u, 7u, 99u}) {
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 random(seed);
    const LONG widths[] = {1, 7, 8, 9, 472, 703, 704, 705, 706};
    const LONG heights[] = {1, 7, 8, 9, 16, 37, 64};
    const DWORD dithers[] = {0, 1, 2, 3, 4, 7};
    std::vector<PageCase> cases;
    for (int n = 0; n < 300; ++n) {
      PageCase c;
      c.landscape = random() % 2 == 0;
      c.color = random() % 2 == 0;
      c.textLayer = c.color ? random() % 4 != 0 : random() % 8 == 0;
      c.mirror = random() % 2 == 0;
      c.dither = dithers[random() % 6];
      // A landscape page turns its height into the turned width: draw it the other way round.
      const LONG a = widths[random() % 9], b = heights[random() % 7];
      c.width = c.landscape ? b : a;
      c.height = c.landscape ? a : b;
      c.pages = 1 + random() % 3;
      c.seed = static_cast<unsigned>(random());
      cases.push_back(c);
    }
    // Jobs of 50 cases each, so that a difference is reported with few pages around it.
    for (size_t first = 0; first < cases.size(); first += 50) {
      Compare(std::vector<PageCase>(cases.begin() + first,
                                    cases.begin() + std::min(cases.size(), first + 50)));
    }
  }
}

// Error-diffused monochrome pages with colour, so that they are halftoned: sizes around the
// head's width and the blocks of rows diffused together, many rows, seeds of their own.
TEST_F(PagePathTest, ErrorDiffusedPagesComeOutAsStepByStep) {
  std::mt19937 random(2027);
  const LONG widths[] = {1, 2, 8, 16, 24, 472, 696, 704, 705};
  std::vector<PageCase> cases;
  for (int n = 0; n < 60; ++n) {
    PageCase c{};
    c.landscape = random() % 2 == 0;
    c.color = false;
    c.textLayer = false;
    c.mirror = random() % 2 == 0;
    c.dither = 4;
    const LONG a = widths[random() % 9], b = 1 + static_cast<LONG>(random() % 140);
    c.width = c.landscape ? b : a;
    c.height = c.landscape ? a : b;
    c.pages = 1 + random() % 2;
    c.seed = static_cast<unsigned>(random());
    cases.push_back(c);
  }
  for (size_t first = 0; first < cases.size(); first += 20) {
    Compare(std::vector<PageCase>(cases.begin() + first,
                                  cases.begin() + std::min(cases.size(), first + 20)));
  }
}

// Planes too long for one write of gathered rows (pages narrower than the head, of 1024 rows and
// more: the framing command and header go with the first rows, the rest in writes of their own),
// several planes and pages of a job, and ink on each side of the wipe's 32-pixel block edges, in
// both orientations and layouts, colour and monochrome.
TEST_F(PagePathTest, LongNarrowPagesAndInkAtBlockEdgesComeOutAsStepByStep) {
  std::mt19937 random(4242);
  const LONG lengths[] = {1023, 1024, 1025, 2049};
  const LONG widths[] = {8, 40, 472};
  std::vector<PageCase> cases;
  for (int n = 0; n < 12; ++n) {
    PageCase c{};
    c.landscape = n % 2 == 1;
    c.color = n % 4 < 2;
    c.textLayer = c.color;
    c.mirror = (n / 4) % 2 == 1;
    c.dither = c.color ? 0 : (n % 3 == 0 ? 4 : 1);
    const LONG a = widths[random() % 3], b = lengths[random() % 4];
    c.width = c.landscape ? b : a;
    c.height = c.landscape ? a : b;
    c.pages = 2;
    c.seed = static_cast<unsigned>(random());
    c.content = n % 3 == 2 ? -1 : static_cast<int>(Content::kBlockEdges);
    cases.push_back(c);
  }
  Compare(cases);
}

// A few full-length pages, 80 × 500 mm at the head's width, in each orientation.
TEST_F(PagePathTest, FullLengthPagesComeOutAsStepByStep) {
  Compare({{false, true, true, false, 0, 704, 5912, 1, 1},
           {false, false, false, true, 4, 704, 5912, 1, 2},
           {false, false, false, false, 4, 472, 1776, 2, 5},
           {true, false, false, true, 4, 1776, 472, 2, 6},
           {true, true, true, true, 0, 5912, 705, 1, 3},
           {true, false, false, false, 4, 5912, 705, 1, 4}});
}

}  // namespace
