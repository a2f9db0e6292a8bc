// EngTextOut of the engine substitute: glyphs from FreeType drawn as one-bit dots in the brush's
// colour, placed on the baseline, clipped to the surface and the clip object.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/engine_control.h"
#include "platform/kernel.h"

namespace {

struct Rgb {
  BYTE r, g, b;
  bool operator==(const Rgb&) const = default;
};
constexpr Rgb kWhite{255, 255, 255};

// An engine bitmap, locked and white, deleted at the end of the scope.
class Canvas {
 public:
  Canvas(LONG width, LONG height) : width_(width), height_(height) {
    handle_ = EngCreateBitmap(SIZEL{width, height}, width, BMF_24BPP, BMF_TOPDOWN, nullptr);
    EXPECT_NE(handle_, nullptr);
    so_ = EngLockSurface(handle_);
    EXPECT_NE(so_, nullptr);
    std::memset(so_->pvBits, 0xFF, so_->cjBits);
  }
  ~Canvas() {
    EngUnlockSurface(so_);
    EngDeleteSurface(handle_);
  }
  SURFOBJ* so() const { return so_; }
  Rgb at(LONG x, LONG y) const {
    const BYTE* p = static_cast<const BYTE*>(so_->pvScan0) + y * so_->lDelta + 3 * x;
    return Rgb{p[0], p[1], p[2]};
  }
  // The pixels that are not white.
  std::vector<POINTL> Ink() const {
    std::vector<POINTL> ink;
    for (LONG y = 0; y < height_; ++y)
      for (LONG x = 0; x < width_; ++x)
        if (!(at(x, y) == kWhite)) ink.push_back(POINTL{x, y});
    return ink;
  }
  bool SameAs(const Canvas& other) const {
    return so_->cjBits == other.so_->cjBits &&
           std::memcmp(so_->pvBits, other.so_->pvBits, so_->cjBits) == 0;
  }

 private:
  LONG width_, height_;
  HSURF handle_ = nullptr;
  SURFOBJ* so_ = nullptr;
};

struct Text {
  std::u16string chars;
  STROBJ str{};
  FONTOBJ font{};
  BRUSHOBJ brush{};

  Text(std::u16string s, LONG height, ULONG color, POINTL origin,
       const std::u16string& face = u"DejaVu Sans")
      : chars(std::move(s)) {
    str.cGlyphs = static_cast<ULONG>(chars.size());
    str.pwszOrg = chars.data();
    str.kvOrigin = origin;
    std::memcpy(font.kvFaceName, face.data(), face.size() * 2);
    font.kvHeight = height;
    brush.iSolidColor = color;
  }
  BOOL Draw(SURFOBJ* so, CLIPOBJ* clip = nullptr) {
    return EngTextOut(so, &str, &font, clip, nullptr, nullptr, &brush, nullptr, nullptr,
                      R2_COPYPEN);
  }
};

RECTL Bounds(const std::vector<POINTL>& ink) {
  RECTL r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const POINTL& p : ink) {
    r.left = std::min(r.left, p.x);
    r.top = std::min(r.top, p.y);
    r.right = std::max(r.right, p.x + 1);
    r.bottom = std::max(r.bottom, p.y + 1);
  }
  return r;
}

TEST(EngTextOutTest, GlyphDotsAreExactlyTheBrushColourWithNoGrey) {
  // Red in the lowest byte: 0x336699 is red 0x99, green 0x66, blue 0x33.
  struct Case {
    ULONG color;
    Rgb expected;
  } cases[] = {{0x00336699, {0x99, 0x66, 0x33}},
               {0x000000FF, {255, 0, 0}},
               {0x00FF0000, {0, 0, 255}},
               {0, {0, 0, 0}}};
  for (const Case& c : cases) {
    Canvas canvas(240, 100);
    Text text(u"Hag@", 48, c.color, POINTL{10, 70});
    ASSERT_TRUE(text.Draw(canvas.so()));
    const auto ink = canvas.Ink();
    ASSERT_GT(ink.size(), 200u);
    for (const POINTL& p : ink) ASSERT_EQ(canvas.at(p.x, p.y), c.expected) << p.x << "," << p.y;
  }
}

TEST(EngTextOutTest, HeightIsTheEmInDotsAndTextSitsOnTheBaseline) {
  // DejaVu Sans: capital H is 0.729 em high and stands on the baseline; 'p' descends below it.
  Canvas canvas(300, 200);
  Text text(u"H", 100, 0, POINTL{20, 150});
  ASSERT_TRUE(text.Draw(canvas.so()));
  const RECTL h = Bounds(canvas.Ink());
  EXPECT_EQ(h.bottom, 150);
  EXPECT_NEAR(h.bottom - h.top, 73, 2);
  EXPECT_GE(h.left, 20);
  EXPECT_LT(h.left, 35);

  Canvas descender(300, 200);
  Text p(u"p", 100, 0, POINTL{20, 150});
  ASSERT_TRUE(p.Draw(descender.so()));
  EXPECT_GT(Bounds(descender.Ink()).bottom, 165);
}

TEST(EngTextOutTest, FixedAdvanceAndGlyphPositions) {
  // With ulCharInc each glyph starts that many dots after the one before.
  Canvas canvas(200, 60);
  Text text(u"II", 30, 0, POINTL{10, 40});
  text.str.ulCharInc = 50;
  ASSERT_TRUE(text.Draw(canvas.so()));
  const auto ink = canvas.Ink();
  std::vector<POINTL> first, second;
  for (const POINTL& p : ink) (p.x < 45 ? first : second).push_back(p);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(Bounds(second).left - Bounds(first).left, 50);
  EXPECT_EQ(Bounds(second).right - Bounds(first).right, 50);

  // Positions given per glyph: the same dots as the character drawn alone at that origin.
  Canvas placed(200, 60), alone(200, 60);
  Text glyphs(u"A", 30, 0, POINTL{0, 0});
  GLYPHPOS pos{u'A', nullptr, POINTL{120, 45}};
  glyphs.str.pgp = &pos;
  ASSERT_TRUE(glyphs.Draw(placed.so()));
  Text single(u"A", 30, 0, POINTL{120, 45});
  ASSERT_TRUE(single.Draw(alone.so()));
  EXPECT_FALSE(placed.Ink().empty());
  EXPECT_TRUE(placed.SameAs(alone));
}

TEST(EngTextOutTest, TextBeyondTheSurfaceEdgesIsCut) {
  // Origins that put glyphs across every edge, and far outside: nothing is written outside the
  // bitmap (AddressSanitizer watches the engine's pixel memory) and the visible part is drawn.
  const POINTL origins[] = {{-20, 30},
                            {50, 10},
                            {50, 70},
                            {100, 30},
                            {-100000, 30},
                            {30, 2000000000},
                            {INT32_MIN, INT32_MIN},
                            {INT32_MAX - 5, 40}};
  for (const POINTL& origin : origins) {
    Canvas canvas(120, 60);
    Text text(u"WWWW", 40, 0, origin);
    EXPECT_TRUE(text.Draw(canvas.so())) << origin.x << "," << origin.y;
  }
  Canvas canvas(120, 60);
  Text text(u"WWWWWWWW", 40, 0, POINTL{-20, 30});
  ASSERT_TRUE(text.Draw(canvas.so()));
  const RECTL b = Bounds(canvas.Ink());
  EXPECT_EQ(b.left, 0);
  EXPECT_EQ(b.right, 120);
}

TEST(EngTextOutTest, ClipObjectBoundsLimitTheDots) {
  Canvas full(200, 60), clipped(200, 60);
  Text text(u"WWWWWW", 40, 0, POINTL{0, 40});
  ASSERT_TRUE(text.Draw(full.so()));
  CLIPOBJ clip{};
  clip.iDComplexity = DC_RECT;
  clip.rclBounds = RECTL{50, 0, 100, 35};
  ASSERT_TRUE(text.Draw(clipped.so(), &clip));
  for (LONG y = 0; y < 60; ++y) {
    for (LONG x = 0; x < 200; ++x) {
      const bool inside = x >= 50 && x < 100 && y < 35;
      EXPECT_EQ(clipped.at(x, y), inside ? full.at(x, y) : kWhite) << x << "," << y;
    }
  }
  // A trivial clip object clips nothing beyond the surface.
  Canvas trivial(200, 60);
  clip.iDComplexity = DC_TRIVIAL;
  ASSERT_TRUE(text.Draw(trivial.so(), &clip));
  EXPECT_TRUE(trivial.SameAs(full));
}

TEST(EngTextOutTest, FaceLookupFallsBack) {
  // An empty name is the default face, DejaVu Sans: the very same dots.
  Canvas named(200, 60), unnamed(200, 60), unknown(200, 60);
  Text a(u"Kelvra", 30, 0, POINTL{5, 40});
  ASSERT_TRUE(a.Draw(named.so()));
  Text b(u"Kelvra", 30, 0, POINTL{5, 40}, u"");
  ASSERT_TRUE(b.Draw(unnamed.so()));
  EXPECT_TRUE(named.SameAs(unnamed));
  // A face that does not exist still draws, in whatever face fontconfig offers instead.
  Text c(u"Kelvra", 30, 0, POINTL{5, 40}, u"No Such Face Kv9");
  ASSERT_TRUE(c.Draw(unknown.so()));
  EXPECT_GT(unknown.Ink().size(), 50u);
  // A name that looks like fontconfig pattern syntax is only a name.
  Canvas pattern(200, 60);
  Text d(u"Kelvra", 30, 0, POINTL{5, 40}, u"Mono:weight=200");
  EXPECT_TRUE(d.Draw(pattern.so()));
}

TEST(EngTextOutTest, EmptyStringOpaqueRectangleAndSurrogates) {
  Canvas canvas(100, 50);
  Text empty(u"", 30, 0, POINTL{5, 40});
  EXPECT_TRUE(empty.Draw(canvas.so()));
  EXPECT_TRUE(canvas.Ink().empty());

  // The opaque rectangle is filled with the opaque brush, under the text.
  RECTL opaque{10, 10, 20, 15};
  BRUSHOBJ back{};
  back.iSolidColor = 0x0000FF00;  // green
  Text text(u"", 30, 0, POINTL{5, 40});
  ASSERT_TRUE(EngTextOut(canvas.so(), &text.str, &text.font, nullptr, nullptr, &opaque, &text.brush,
                         &back, nullptr, R2_COPYPEN));
  EXPECT_EQ(canvas.Ink().size(), 50u);
  EXPECT_EQ(canvas.at(10, 10), (Rgb{0, 255, 0}));
  EXPECT_EQ(canvas.at(19, 14), (Rgb{0, 255, 0}));

  // A lone surrogate and a pair outside the font's range draw without fault.
  Canvas odd(100, 50);
  Text lone(std::u16string{u'A', char16_t(0xD800), u'B', char16_t(0xD83D), char16_t(0xDE00)}, 30, 0,
            POINTL{5, 40});
  EXPECT_TRUE(lone.Draw(odd.so()));
  EXPECT_FALSE(odd.Ink().empty());
}

TEST(EngTextOutTest, RefusesMissingOrInvalidArguments) {
  Canvas canvas(50, 50);
  Text text(u"A", 20, 0, POINTL{5, 30});
  auto call = [&](SURFOBJ* so, STROBJ* str, FONTOBJ* font, BRUSHOBJ* brush) {
    SetLastError(0);
    return EngTextOut(so, str, font, nullptr, nullptr, nullptr, brush, nullptr, nullptr,
                      R2_COPYPEN);
  };
  EXPECT_FALSE(call(nullptr, &text.str, &text.font, &text.brush));
  EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(call(canvas.so(), nullptr, &text.font, &text.brush));
  EXPECT_FALSE(call(canvas.so(), &text.str, nullptr, &text.brush));
  EXPECT_FALSE(call(canvas.so(), &text.str, &text.font, nullptr));
  for (LONG height : {0, -12, 10001}) {
    text.font.kvHeight = height;
    EXPECT_FALSE(call(canvas.so(), &text.str, &text.font, &text.brush)) << height;
    EXPECT_EQ(EngGetLastError(), ULONG(ERROR_INVALID_PARAMETER));
  }
  text.font.kvHeight = 20;
  text.str.pwszOrg = nullptr;
  EXPECT_FALSE(call(canvas.so(), &text.str, &text.font, &text.brush));
  text.str.pwszOrg = text.chars.data();
  text.brush.iSolidColor = 0xFFFFFFFF;  // not a solid brush
  EXPECT_FALSE(call(canvas.so(), &text.str, &text.font, &text.brush));
  EXPECT_TRUE(canvas.Ink().empty());
}

}  // namespace
