// The words of refusals and hints: the nearest words to a mistyped one, and the nearest colour
// that prints for one that prints no ink, checked against a search of every colour there is.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "job/did_you_mean.h"
#include "job/nearest_ink-private.h"
#include "render/classify.h"

namespace {

using kelvra::job::NearestWords;

TEST(DidYouMean, NearestWordsOfATypo) {
  const std::vector<std::string> options = {"--color",  "--mono",  "--copies",  "--check",
                                            "--strict", "--plate", "--preview", "--plate-type"};
  const struct {
    std::string typed;
    std::vector<std::string> nearest;
    const char* why;
  } cases[] = {
      {"--colour", {"--color"}, "one letter more"},
      {"--COLOR", {"--color"}, "letter case is no difference"},
      {"--strcit", {"--strict"}, "two neighbours swapped count once"},
      {"--plat", {"--plate", "--plate-type"}, "one letter short, and the start of a longer one"},
      {"--chekc", {"--check"}, "a swap"},
      {"--preveiw", {"--preview"}, "a swap in a longer word"},
      {"--zebra", {}, "nothing near"},
      {"-x", {}, "too short to be near anything"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NearestWords(c.typed, options), c.nearest) << c.typed << ": " << c.why;
  }
  EXPECT_EQ(kelvra::job::EditDistance("kitten", "sitting"), 3u);
  EXPECT_EQ(kelvra::job::DidYouMean({"a", "b", "c"}, true),
            "; did you mean \"a\", \"b\" or \"c\"?");
  EXPECT_EQ(kelvra::job::DidYouMean({}, false), "");
}

// The nearest printing colour the slow way: every one of the 16.7 million colours.
uint32_t NearestByEveryColour(uint32_t rgb, int* distance) {
  const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
  int best = 1 << 30;
  uint32_t found = 0;
  for (int cr = 0; cr < 256; ++cr)
    for (int cg = 0; cg < 256; ++cg)
      for (int cb = 0; cb < 256; ++cb) {
        const int d = (cr - r) * (cr - r) + (cg - g) * (cg - g) + (cb - b) * (cb - b);
        if (d < best && getIndexPlane(cr, cg, cb) != PLANE_WHITE) {
          best = d;
          found = uint32_t(cr) << 16 | uint32_t(cg) << 8 | uint32_t(cb);
        }
      }
  *distance = best;
  return found;
}

TEST(NearestInk, NoColourIsNearerThanTheOneNamed) {
  // A mid grey, a light grey, a pale red, a pale yellow: each prints no ink.
  for (const uint32_t rgb : {0x808080u, 0xC8C8C8u, 0xFFC0C0u, 0xFFFFC0u}) {
    ASSERT_EQ(getIndexPlane(int(rgb >> 16), int(rgb >> 8 & 0xFF), int(rgb & 0xFF)), PLANE_WHITE)
        << std::hex << rgb;
    const kelvra::job::NearestInk n = kelvra::job::NearestPrintingColour(rgb);
    const int r = int(n.rgb >> 16), g = int(n.rgb >> 8 & 0xFF), b = int(n.rgb & 0xFF);
    EXPECT_EQ(getIndexPlane(r, g, b), n.plane) << std::hex << rgb;
    EXPECT_NE(n.plane, PLANE_WHITE) << std::hex << rgb;
    int best = 0;
    NearestByEveryColour(rgb, &best);
    const int R = int(rgb >> 16), G = int(rgb >> 8 & 0xFF), B = int(rgb & 0xFF);
    EXPECT_EQ((r - R) * (r - R) + (g - G) * (g - G) + (b - B) * (b - B), best) << std::hex << rgb;
  }
  // Greys: the lightest printing grey at or below, found one level at a time from black.
  for (const int level : {0x80, 0xC8, 0xFF}) {
    int lightest = -1;
    for (int v = 0; v <= level; ++v) {
      if (getIndexPlane(v, v, v) != PLANE_WHITE) lightest = v;
    }
    EXPECT_EQ(kelvra::job::NearestPrintingGrey(level), lightest) << level;
  }
}

}  // namespace
