// The row kernels, written once over Highway's portable vectors and compiled for every instruction
// set Highway targets here; the file includes itself once per target (foreach_target.h).
//
// A row is walked in chunks of N pixels, N the number of 16-bit lanes of a vector. Chunk k
// yields bits k × N to k × N + N - 1 of the image area's bit string (the lowest bit of byte 0
// first). Unmirrored, bit n is column 8B - 1 - n, so a chunk reads the N pixels ending at that
// column and reverses their lanes; mirrored, bit n is column n. Pixels a chunk would read outside
// the row's columns are taken as white from a padded copy, so they never give a dot.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/row_kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// The line above must come first: it includes this file again for every target.
#include <cpuid.h>

#include <cstring>

#include "hwy/cache_control.h"
#include "hwy/highway.h"
#include "render/row_kernels.h"

HWY_BEFORE_NAMESPACE();
namespace kelvra {
namespace render {
namespace HWY_NAMESPACE {

#if HWY_TARGET == HWY_SCALAR

// Without vectors (a processor older than SSSE3) a row is classified pixel by pixel with
// getIndexPlane itself, into the same bits.

// Sets bit n of a plane row for column x.
inline void setDot(const RasterLayout& layout, LONG x, BYTE* bits) {
  const LONG n = layout.mirror ? x : 8 * layout.bytes - 1 - x;
  bits[n >> 3] = static_cast<BYTE>(bits[n >> 3] | (1u << (n & 7)));
}

inline bool isWhitePixel(const BYTE* p) {
  return p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF;
}

BYTE ColourRow(const BYTE* page, const BYTE* text, const RasterLayout& layout, BYTE* const* bits,
               BYTE* blocks) {
  for (int i = 0; i < PLANE_INKS; ++i) std::memset(bits[i], 0, layout.bytes);
  if (blocks != nullptr) std::memset(blocks, 0, InkBlocksOf(layout.columns));
  BYTE inked = 0;
  for (LONG x = 0; x < layout.columns; ++x) {
    for (int i = 0; i < 2; ++i) {
      const BYTE* image = i == 0 ? page : text;
      if (image == nullptr) continue;
      const BYTE* p = image + 3 * x;
      if (!isWhitePixel(p)) {
        const BYTE flag = i == 0 ? kInkedPage : kInkedText;
        inked = static_cast<BYTE>(inked | flag);
        if (blocks != nullptr) blocks[x / kInkBlock] |= flag;
      }
      const int plane = getIndexPlane(p[0], p[1], p[2]);
      if (plane != PLANE_WHITE) setDot(layout, x, bits[plane]);
    }
  }
  return inked;
}

BYTE MonoRow(const BYTE* page, const RasterLayout& layout, const BYTE* matrixRow, BYTE* ink,
             BYTE* dither, BYTE* blocks, BYTE* lum) {
  std::memset(ink, 0, layout.bytes);
  if (dither != nullptr) std::memset(dither, 0, layout.bytes);
  if (blocks != nullptr) std::memset(blocks, 0, InkBlocksOf(layout.columns));
  BYTE flags = 0;
  for (LONG x = 0; x < layout.columns; ++x) {
    const BYTE* p = page + 3 * x;
    if (!isWhitePixel(p)) {
      flags = static_cast<BYTE>(flags | kInkedPage);
      if (blocks != nullptr) blocks[x / kInkBlock] |= kInkedPage;
    }
    if (lum != nullptr) lum[x] = static_cast<BYTE>(luminance(p[0], p[1], p[2]));
    const int plane = getIndexPlane(p[0], p[1], p[2]);
    if (plane != PLANE_WHITE) setDot(layout, x, ink);
    if (plane != PLANE_WHITE && plane != PLANE_BLACK) flags = static_cast<BYTE>(flags | kColour);
    if (dither != nullptr && luminance(p[0], p[1], p[2]) < matrixRow[x % 16]) {
      setDot(layout, x, dither);
    }
  }
  return flags;
}

void Luminance(const BYTE* page, LONG columns, BYTE* out) {
  for (LONG x = 0; x < columns; ++x) {
    const BYTE* p = page + 3 * x;
    out[x] = static_cast<BYTE>(luminance(p[0], p[1], p[2]));
  }
}

void TurnedColour(const TurnedPage& t, LONG g, BYTE* const* out, BYTE* const* seen, BYTE* blocks) {
  for (int i = 0; i < PLANE_INKS; ++i) std::memset(out[i], 0, t.width);
  const LONG perRow = InkBlocksOf(t.width);
  for (int k = 0; k < 8; ++k) {
    const LONG r = rowOfBit(t, 8 * g + k);
    if (r < 0) continue;
    BYTE* const rowBlocks = blocks + static_cast<size_t>(r) * perRow;
    std::memset(rowBlocks, 0, perRow);
    for (int i = 0; i < 2; ++i) {
      const BYTE* image = i == 0 ? t.page : t.text;
      if (image == nullptr) continue;
      const BYTE* row = image + static_cast<size_t>(r) * 3 * t.width;
      for (LONG y = 0; y < t.width; ++y) {
        const BYTE* p = row + 3 * y;
        if (!isWhitePixel(p)) rowBlocks[y / kInkBlock] |= i == 0 ? kInkedPage : kInkedText;
        const int plane = getIndexPlane(p[0], p[1], p[2]);
        if (plane != PLANE_WHITE) out[plane][y] = static_cast<BYTE>(out[plane][y] | (1 << k));
      }
    }
  }
  for (int i = 0; i < PLANE_INKS; ++i) {
    for (LONG y = 0; y < t.width; ++y) seen[i][y] = static_cast<BYTE>(seen[i][y] | out[i][y]);
  }
}

bool TurnedMono(const TurnedPage& t, LONG g, const BYTE* matrix, BYTE* ink, BYTE* seen,
                BYTE* dither, BYTE* blocks, BYTE* lum) {
  std::memset(ink, 0, t.width);
  if (dither != nullptr) std::memset(dither, 0, t.width);
  const LONG perRow = InkBlocksOf(t.width);
  bool colour = false;
  for (int k = 0; k < 8; ++k) {
    const LONG r = rowOfBit(t, 8 * g + k);
    if (r < 0) continue;
    const LONG column = 8 * t.layout.bytes - 1 - (8 * g + k);
    const BYTE* row = t.page + static_cast<size_t>(r) * 3 * t.width;
    BYTE* const rowBlocks = blocks + static_cast<size_t>(r) * perRow;
    std::memset(rowBlocks, 0, perRow);
    BYTE* const rowLum = lum != nullptr ? lum + static_cast<size_t>(r) * t.width : nullptr;
    for (LONG y = 0; y < t.width; ++y) {
      const BYTE* p = row + 3 * y;
      if (!isWhitePixel(p)) rowBlocks[y / kInkBlock] |= kInkedPage;
      if (rowLum != nullptr) rowLum[y] = static_cast<BYTE>(luminance(p[0], p[1], p[2]));
      const int plane = getIndexPlane(p[0], p[1], p[2]);
      if (plane != PLANE_WHITE) ink[y] = static_cast<BYTE>(ink[y] | (1 << k));
      if (plane != PLANE_WHITE && plane != PLANE_BLACK) colour = true;
      if (dither != nullptr && luminance(p[0], p[1], p[2]) < matrix[(y % 16) * 16 + column % 16]) {
        dither[y] = static_cast<BYTE>(dither[y] | (1 << k));
      }
    }
  }
  for (LONG y = 0; y < t.width; ++y) seen[y] = static_cast<BYTE>(seen[y] | ink[y]);
  return colour;
}

void GatherTurned(const BYTE* tile, LONG bytes, LONG first, LONG rows, BYTE* out, LONG stride) {
  for (LONG i = 0; i < rows; ++i) {
    for (LONG g = 0; g < bytes; ++g) out[i * stride + g] = tile[g * kTurnedTile + first + i];
  }
}

#else  // HWY_TARGET != HWY_SCALAR

namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<int16_t>;
using DU16 = hn::RebindToUnsigned<D16>;
using DH8 = hn::Rebind<uint8_t, D16>;  // N16 bytes: a row chunk's half, or a turned segment
using D8 = hn::ScalableTag<uint8_t>;   // N8 = 2 × N16 bytes: a row chunk
using V16 = hn::Vec<D16>;
using M16 = hn::Mask<D16>;

static_assert(HWY_MAX_BYTES / 2 / 8 <= kRowSlack, "a chunk's bits must fit in the slack");

// The pixels of one chunk as 16-bit lanes.
struct Pixels {
  V16 r, g, b;
};

HWY_INLINE Pixels LoadPixels(const BYTE* p, bool reverse) {
  const D16 d;
  const DH8 d8;
  hn::Vec<DH8> r8, g8, b8;
  hn::LoadInterleaved3(d8, p, r8, g8, b8);
  Pixels px{hn::PromoteTo(d, r8), hn::PromoteTo(d, g8), hn::PromoteTo(d, b8)};
  if (reverse) {
    px.r = hn::Reverse(d, px.r);
    px.g = hn::Reverse(d, px.g);
    px.b = hn::Reverse(d, px.b);
  }
  return px;
}

// True when all 3 × N bytes are 0xFF: white pixels, nothing to classify.
HWY_INLINE bool IsBlank(const BYTE* p) {
  const DH8 d8;
  const size_t n = hn::Lanes(d8);
  const auto all =
      hn::And(hn::And(hn::LoadU(d8, p), hn::LoadU(d8, p + n)), hn::LoadU(d8, p + 2 * n));
  return hn::AllTrue(d8, hn::Eq(all, hn::Set(d8, 0xFF)));
}

// Lightness and saturation of getIndexPlane as comparisons (see the header).
struct Shade {
  V16 max, diff;
  M16 black;  // plane 0: dark, or weakly coloured below lightness 127
  M16 white;  // plane 5: very light, or weakly coloured from lightness 127
};

HWY_INLINE Shade ShadeOf(const Pixels& px) {
  const D16 d;
  Shade s;
  s.max = hn::Max(px.r, hn::Max(px.g, px.b));
  const V16 min = hn::Min(px.r, hn::Min(px.g, px.b));
  const V16 sum = hn::Add(s.max, min);
  s.diff = hn::Sub(s.max, min);
  const M16 dark = hn::Lt(sum, hn::Set(d, 128));   // L < 64
  const M16 pale = hn::Gt(sum, hn::Set(d, 387));   // L > 193
  const M16 light = hn::Gt(sum, hn::Set(d, 253));  // L >= 127
  // S < 126, S = d × 255 / (s or 510 - s) truncated: 255 × d < 126 × divisor, divided by 3 so
  // that both sides fit 16 bits.
  const V16 divisor = hn::IfThenElse(light, hn::Sub(hn::Set(d, 510), sum), sum);
  const M16 weak = hn::Lt(hn::Mul(s.diff, hn::Set(d, 85)), hn::Mul(divisor, hn::Set(d, 42)));
  s.black = hn::Or(dark, hn::AndNot(light, weak));
  s.white = hn::Or(pale, hn::And(weak, light));
  return s;
}

// a >= b for small integers.
HWY_INLINE M16 AtLeast(V16 a, V16 b) {
  return hn::Gt(hn::Add(a, hn::Set(D16(), 1)), b);
}

// The constants of PlaneOf, made once per kernel call. The multipliers are read through a
// volatile so that the compiler keeps them as one multiplication each instead of trading every
// one for a chain of shifts and adds, which costs more than it saves here.
struct PlaneConstants {
  V16 one, c128, c253, c387, c510, k85, k42, k6, k5, kMinus60, k31, k3;
  V16 red, green, blue, yellow, white;

  PlaneConstants() {
    const D16 d;
    auto opaque = [](int value) {
      volatile int16_t v = static_cast<int16_t>(value);
      return static_cast<int16_t>(v);
    };
    one = hn::Set(d, 1);
    c128 = hn::Set(d, 128);
    c253 = hn::Set(d, 253);
    c387 = hn::Set(d, 387);
    c510 = hn::Set(d, 510);
    k85 = hn::Set(d, opaque(85));
    k42 = hn::Set(d, opaque(42));
    k6 = hn::Set(d, opaque(6));
    k5 = hn::Set(d, opaque(5));
    kMinus60 = hn::Set(d, opaque(-60));
    k31 = hn::Set(d, opaque(31));
    k3 = hn::Set(d, opaque(3));
    red = hn::Set(d, PLANE_RED);
    green = hn::Set(d, PLANE_GREEN);
    blue = hn::Set(d, PLANE_BLUE);
    yellow = hn::Set(d, PLANE_YELLOW);
    white = hn::Set(d, PLANE_WHITE);
  }
};

// The plane index 0-5 of every lane, as getIndexPlane gives it. Every decision is a select, so
// that no chain of mask operations builds up.
HWY_INLINE V16 PlaneOf(const Pixels& px, const PlaneConstants& k) {
  const V16 max = hn::Max(px.r, hn::Max(px.g, px.b));
  const V16 min = hn::Min(px.r, hn::Min(px.g, px.b));
  const V16 sum = hn::Add(max, min);
  const V16 dd = hn::Sub(max, min);
  const M16 light = hn::Gt(sum, k.c253);  // L >= 127
  // S < 126 as in ShadeOf.
  const V16 divisor = hn::IfThenElse(light, hn::Sub(k.c510, sum), sum);
  const M16 weak = hn::Lt(hn::Mul(dd, k.k85), hn::Mul(divisor, k.k42));
  // The hue takes red's formula when red is the maximum, else green's, else blue's: t is the
  // formula's difference, hue 60 × t / d from the sextant's start. a >= b is a + 1 > b.
  const M16 redMax = hn::Eq(px.r, max);
  const M16 greenMax = hn::Eq(px.g, max);
  const V16 t = hn::IfThenElse(redMax, hn::Sub(px.g, px.b),
                               hn::IfThenElse(greenMax, hn::Sub(px.b, px.r), hn::Sub(px.r, px.g)));
  const V16 d1 = hn::Sub(dd, k.one);
  // Red maximum: yellow from hue 30 (2t >= d); below 0 the hue wraps to 300-359, red again.
  const V16 ofRed = hn::IfThenElse(hn::Gt(hn::Add(t, t), d1), k.yellow, k.red);
  // Green maximum, hue 120 + 60t / d: blue from 170 (6t >= 5d), yellow below 90 (-60t >= 31d).
  const V16 ofGreen = hn::IfThenElse(
      hn::Gt(hn::Add(hn::Mul(t, k.k6), k.one), hn::Mul(dd, k.k5)), k.blue,
      hn::IfThenElse(hn::Gt(hn::Add(hn::Mul(t, k.kMinus60), k.one), hn::Mul(dd, k.k31)), k.yellow,
                     k.green));
  // Blue maximum, hue 240 + 60t / d: red from 280 (3t >= 2d).
  const V16 ofBlue =
      hn::IfThenElse(hn::Gt(hn::Add(hn::Mul(t, k.k3), k.one), hn::Add(dd, dd)), k.red, k.blue);
  V16 plane = hn::IfThenElse(redMax, ofRed, hn::IfThenElse(greenMax, ofGreen, ofBlue));
  // Weakly coloured pixels split at lightness 127; dark ones are black, very light ones white.
  plane = hn::IfThenElse(weak, hn::IfThenElseZero(light, k.white), plane);
  plane = hn::IfThenZeroElse(hn::Lt(sum, k.c128), plane);      // L < 64
  return hn::IfThenElse(hn::Gt(sum, k.c387), k.white, plane);  // L > 193
}

// Luminance (77 r + 151 g + 28 b) / 256 of a chunk, in unsigned 16-bit arithmetic (the sum reaches
// 65280).
HWY_INLINE V16 LuminanceOf(const Pixels& px) {
  const DU16 du;
  const auto sum = hn::Add(hn::Add(hn::Mul(hn::BitCast(du, px.r), hn::Set(du, 77)),
                                   hn::Mul(hn::BitCast(du, px.g), hn::Set(du, 151))),
                           hn::Mul(hn::BitCast(du, px.b), hn::Set(du, 28)));
  return hn::BitCast(D16(), hn::ShiftRight<8>(sum));
}

// Where the chunks of a row lie. Chunk c covers columns x0(c) .. x0(c) + N8 - 1 and gives the
// bits at byte offsets lowByte(c) (its first half in bit order) and highByte(c) (its second).
// Unmirrored, bit n is column 8B - 1 - n: the chunks are laid from the image area's right end
// (8B) leftwards, so that every chunk's bits start on a byte, and the first one may reach left of
// column 0. Chunks are visited from the lowest column up, so memory is read forward.
struct Chunks {
  LONG n8, n16;
  LONG count;
  LONG bits;     // 8B
  LONG columns;  // pixels that exist: 0 .. columns - 1
  bool reverse;

  explicit Chunks(const RasterLayout& layout)
      : n8(static_cast<LONG>(hn::Lanes(D8()))),
        n16(n8 / 2),
        count((8 * layout.bytes + n8 - 1) / n8),
        bits(8 * layout.bytes),
        columns(layout.columns),
        reverse(!layout.mirror) {}
  // The i-th chunk visited, in ascending columns.
  LONG Index(LONG i) const { return reverse ? count - 1 - i : i; }
  LONG X0(LONG c) const { return reverse ? bits - (c + 1) * n8 : c * n8; }
  // Byte offsets of the bits of the chunk's halves, in the order they are classified.
  LONG FirstByte(LONG c) const { return (reverse ? bits - X0(c) - n8 : X0(c)) / 8; }
  LONG SecondByte(LONG c) const { return FirstByte(c) + n16 / 8; }
  bool Partial(LONG c) const { return X0(c) < 0 || X0(c) + n8 > columns; }
};

// The chunk's pixels of an image row: at the row itself, or copied into `pad` with white where
// the chunk reaches beyond the row's columns.
HWY_INLINE const BYTE* ChunkPixels(const Chunks& ch, LONG c, const BYTE* row, BYTE* pad) {
  const LONG x0 = ch.X0(c);
  if (!ch.Partial(c)) return row + 3 * x0;
  const LONG from = x0 < 0 ? 0 : x0;
  const LONG to = x0 + ch.n8 < ch.columns ? x0 + ch.n8 : ch.columns;
  std::memset(pad, 0xFF, 3 * ch.n8);
  if (to > from) std::memcpy(pad + 3 * (from - x0), row + 3 * from, 3 * (to - from));
  return pad;
}

// True when all 3 × N8 bytes of a chunk are 0xFF: white pixels, nothing to classify.
HWY_INLINE bool ChunkBlank(const BYTE* p) {
  const D8 d8;
  const size_t n = hn::Lanes(d8);
  const auto all =
      hn::And(hn::And(hn::LoadU(d8, p), hn::LoadU(d8, p + n)), hn::LoadU(d8, p + 2 * n));
  return hn::AllTrue(d8, hn::Eq(all, hn::Set(d8, 0xFF)));
}

// The chunk's two halves as 16-bit lanes, the one whose bits come first first (when the bits
// run from right to left, each half's lanes are reversed later, on its results).
HWY_INLINE void ChunkHalves(const BYTE* p, bool reverse, Pixels* first, Pixels* second) {
  const D8 d8;
  const D16 d;
  const DH8 dh;
  hn::Vec<D8> r, g, b;
  hn::LoadInterleaved3(d8, p, r, g, b);
  Pixels lo{hn::PromoteTo(d, hn::LowerHalf(dh, r)), hn::PromoteTo(d, hn::LowerHalf(dh, g)),
            hn::PromoteTo(d, hn::LowerHalf(dh, b))};
  Pixels hi{hn::PromoteTo(d, hn::UpperHalf(dh, r)), hn::PromoteTo(d, hn::UpperHalf(dh, g)),
            hn::PromoteTo(d, hn::UpperHalf(dh, b))};
  if (reverse) {
    *first = hi;
    *second = lo;
  } else {
    *first = lo;
    *second = hi;
  }
}

// Classifies half a chunk and stores (or ORs in, for the text layer) each plane's bits.
template <bool kOr>
HWY_INLINE void StoreInks(const Pixels& px, const PlaneConstants& k, bool reverse,
                          BYTE* const* bits, LONG at) {
  const D16 d;
  const size_t bytes = hn::Lanes(d) / 8;
  alignas(8) BYTE mine[8];
  auto put = [&](int plane, M16 m) HWY_ATTR {
    if (!kOr) {
      hn::StoreMaskBits(d, m, bits[plane] + at);
      return;
    }
    hn::StoreMaskBits(d, m, mine);
    for (size_t i = 0; i < bytes; ++i) bits[plane][at + i] |= mine[i];
  };
  // Dark and very light pixels (text, most of a label) need no hue.
  const V16 sum = hn::Add(hn::Max(px.r, hn::Max(px.g, px.b)), hn::Min(px.r, hn::Min(px.g, px.b)));
  const M16 dark = hn::Lt(sum, hn::Set(d, 128));
  if (hn::AllTrue(d, hn::Or(dark, hn::Gt(sum, hn::Set(d, 387))))) {
    const M16 black = reverse ? hn::MaskFromVec(hn::Reverse(d, hn::VecFromMask(d, dark))) : dark;
    put(PLANE_BLACK, black);
    if (!kOr) {
      for (int q = PLANE_RED; q <= PLANE_YELLOW; ++q) std::memset(bits[q] + at, 0, bytes);
    }
    return;
  }
  V16 plane = PlaneOf(px, k);
  if (reverse) plane = hn::Reverse(d, plane);
  for (int q = 0; q < PLANE_INKS; ++q) put(q, hn::Eq(plane, hn::Set(d, static_cast<int16_t>(q))));
}

// Flags the ink blocks of the columns chunk c read (a chunk may reach into two or three blocks).
HWY_INLINE void MarkChunk(const Chunks& ch, LONG c, BYTE flag, BYTE* blocks) {
  if (blocks == nullptr) return;
  const LONG x0 = ch.X0(c);
  if (ch.n8 == kInkBlock && x0 % kInkBlock == 0 && x0 >= 0) {
    blocks[x0 / kInkBlock] |= flag;  // the chunk is one block (a page as wide as the head)
    return;
  }
  const LONG from = x0 < 0 ? 0 : x0;
  const LONG to = x0 + ch.n8 < ch.columns ? x0 + ch.n8 : ch.columns;
  for (LONG b = from / kInkBlock; b * kInkBlock < to; ++b) blocks[b] |= flag;
}

BYTE ColourRow(const BYTE* page, const BYTE* text, const RasterLayout& layout, BYTE* const* bits,
               BYTE* blocks) {
  const D16 d;
  const Chunks ch(layout);
  if (blocks != nullptr) std::memset(blocks, 0, InkBlocksOf(layout.columns));
  BYTE inked = 0;
  const PlaneConstants k;
  const size_t half = hn::Lanes(d) / 8;
  alignas(64) BYTE padPage[3 * HWY_MAX_BYTES];
  alignas(64) BYTE padText[3 * HWY_MAX_BYTES];
  for (LONG i = 0; i < ch.count; ++i) {
    const LONG c = ch.Index(i);
    const LONG first = ch.FirstByte(c);
    const LONG second = ch.SecondByte(c);
    const BYTE* p = ChunkPixels(ch, c, page, padPage);
    if (ChunkBlank(p)) {
      for (int q = 0; q < PLANE_INKS; ++q) std::memset(bits[q] + first, 0, 2 * half);
    } else {
      inked |= kInkedPage;
      MarkChunk(ch, c, kInkedPage, blocks);
      Pixels a, b;
      ChunkHalves(p, ch.reverse, &a, &b);
      StoreInks<false>(a, k, ch.reverse, bits, first);
      StoreInks<false>(b, k, ch.reverse, bits, second);
    }
    if (text == nullptr) continue;
    const BYTE* t = ChunkPixels(ch, c, text, padText);
    if (ChunkBlank(t)) continue;
    inked |= kInkedText;
    MarkChunk(ch, c, kInkedText, blocks);
    Pixels a, b;
    ChunkHalves(t, ch.reverse, &a, &b);
    StoreInks<true>(a, k, ch.reverse, bits, first);
    StoreInks<true>(b, k, ch.reverse, bits, second);
  }
  return inked;
}

// Stores the luminances of N16 pixels from column x0 on at lum + x0, those of columns 0 ..
// columns - 1 only.
HWY_INLINE void StoreLuminances(V16 values, LONG x0, LONG n, LONG columns, BYTE* lum) {
  const DH8 dh;
  const auto bytes = hn::DemoteTo(dh, values);
  if (x0 >= 0 && x0 + n <= columns) {
    hn::StoreU(bytes, dh, lum + x0);
    return;
  }
  alignas(64) BYTE tmp[HWY_MAX_BYTES / 2];
  hn::StoreU(bytes, dh, tmp);
  const LONG from = x0 < 0 ? 0 : x0;
  const LONG to = x0 + n < columns ? x0 + n : columns;
  if (to > from) std::memcpy(lum + from, tmp + (from - x0), to - from);
}

BYTE MonoRow(const BYTE* page, const RasterLayout& layout, const BYTE* matrixRow, BYTE* ink,
             BYTE* dither, BYTE* blocks, BYTE* lum) {
  const D16 d;
  const DH8 dh;
  BYTE flags = 0;
  const Chunks ch(layout);
  if (blocks != nullptr) std::memset(blocks, 0, InkBlocksOf(layout.columns));
  const size_t half = hn::Lanes(d) / 8;
  // The matrix row repeated, so that the thresholds of any 16-column phase load in one piece.
  alignas(64) BYTE thresholds[16 + HWY_MAX_BYTES];
  if (matrixRow != nullptr) {
    for (size_t i = 0; i < sizeof(thresholds); ++i) thresholds[i] = matrixRow[i % 16];
  }
  alignas(64) BYTE pad[3 * HWY_MAX_BYTES];
  M16 colour = hn::FirstN(d, 0);
  for (LONG i = 0; i < ch.count; ++i) {
    const LONG c = ch.Index(i);
    const LONG at[2] = {ch.FirstByte(c), ch.SecondByte(c)};
    const BYTE* p = ChunkPixels(ch, c, page, pad);
    if (ChunkBlank(p)) {
      std::memset(ink + at[0], 0, 2 * half);
      if (dither != nullptr) std::memset(dither + at[0], 0, 2 * half);
      if (lum != nullptr) {
        const LONG x0 = ch.X0(c);
        const LONG from = x0 < 0 ? 0 : x0;
        const LONG to = x0 + ch.n8 < ch.columns ? x0 + ch.n8 : ch.columns;
        std::memset(lum + from, 0xFF, to - from);
      }
      continue;
    }
    flags |= kInkedPage;
    MarkChunk(ch, c, kInkedPage, blocks);
    Pixels halves[2];
    ChunkHalves(p, ch.reverse, &halves[0], &halves[1]);
    for (int h = 0; h < 2; ++h) {
      const Shade s = ShadeOf(halves[h]);
      colour = hn::Or(colour, hn::Not(hn::Or(s.black, s.white)));
      // Bits of the half's columns in their own order, turned round when bits run leftwards.
      auto store = [&](M16 m, BYTE* out) HWY_ATTR {
        if (ch.reverse) m = hn::MaskFromVec(hn::Reverse(d, hn::VecFromMask(d, m)));
        hn::StoreMaskBits(d, m, out + at[h]);
      };
      store(hn::Not(s.white), ink);
      const LONG x0 = ch.X0(c) + (ch.reverse ? (1 - h) : h) * ch.n16;
      if (lum != nullptr) StoreLuminances(LuminanceOf(halves[h]), x0, ch.n16, ch.columns, lum);
      if (dither == nullptr) continue;
      const V16 limit = hn::PromoteTo(d, hn::LoadU(dh, thresholds + ((x0 % 16) + 16) % 16));
      store(hn::Lt(LuminanceOf(halves[h]), limit), dither);
    }
  }
  if (!hn::AllFalse(d, colour)) flags |= kColour;
  return flags;
}

void Luminance(const BYTE* page, LONG columns, BYTE* out) {
  const D16 d;
  const hn::Rebind<uint8_t, D16> d8;
  const LONG n = static_cast<LONG>(hn::Lanes(d));
  LONG x = 0;
  for (; x + n <= columns; x += n) {
    hn::StoreU(hn::DemoteTo(d8, LuminanceOf(LoadPixels(page + 3 * x, false))), d8, out + x);
  }
  for (; x < columns; ++x) {
    const BYTE* p = page + 3 * x;
    out[x] = static_cast<BYTE>(luminance(p[0], p[1], p[2]));
  }
}

// How far ahead (in pixels) the rows a group reads side by side are asked for.
constexpr LONG kAhead = 256;

// The page rows a group of turned bits comes from (at most 8), with the bit each one gives.
struct GroupRows {
  const BYTE* page[8];
  const BYTE* text[8];
  LONG row[8];  // the page row
  int bit[8];
  LONG column[8];  // the turned column of each
  int count = 0;
};

HWY_INLINE GroupRows RowsOfGroup(const TurnedPage& t, LONG g) {
  GroupRows rows;
  const size_t stride = 3 * static_cast<size_t>(t.width);
  for (int k = 0; k < 8; ++k) {
    const LONG r = rowOfBit(t, 8 * g + k);
    if (r < 0) continue;
    const int i = rows.count++;
    rows.row[i] = r;
    rows.page[i] = t.page + static_cast<size_t>(r) * stride;
    rows.text[i] = t.text != nullptr ? t.text + static_cast<size_t>(r) * stride : nullptr;
    rows.bit[i] = k;
    rows.column[i] = 8 * t.layout.bytes - 1 - (8 * g + k);
  }
  return rows;
}

// Points at N pixels from column y of a row, copied into `pad` (white beyond the row's end) when
// fewer than N are left.
HWY_INLINE const BYTE* Segment(const BYTE* row, LONG y, LONG width, BYTE* pad) {
  const LONG n = static_cast<LONG>(hn::Lanes(D16()));
  if (y + n <= width) return row + 3 * y;
  std::memset(pad, 0xFF, 3 * n);
  std::memcpy(pad, row + 3 * y, 3 * (width - y));
  return pad;
}

// Stores the low bytes of N lanes at out + y, and ORs them into seen + y, at most up to width.
HWY_INLINE void StoreGroupBytes(V16 bytes, BYTE* out, BYTE* seen, LONG y, LONG width) {
  const DH8 d8;
  const LONG n = static_cast<LONG>(hn::Lanes(d8));
  const auto b = hn::DemoteTo(d8, bytes);
  if (y + n <= width) {
    hn::StoreU(b, d8, out + y);
    if (seen != nullptr) hn::StoreU(hn::Or(hn::LoadU(d8, seen + y), b), d8, seen + y);
    return;
  }
  alignas(64) BYTE tmp[HWY_MAX_BYTES / 2];
  hn::StoreU(b, d8, tmp);
  for (LONG i = 0; y + i < width; ++i) {
    out[y + i] = tmp[i];
    if (seen != nullptr) seen[y + i] = static_cast<BYTE>(seen[y + i] | tmp[i]);
  }
}

// A segment of N pixels lies in one ink block: N divides the block.
static_assert(kInkBlock % (HWY_MAX_BYTES / 2) == 0, "a turned segment must not cross ink blocks");

// Whether pixels y0 .. min(y0 + kInkBlock, width) - 1 of a row are all white (0xFF bytes). A
// turned group first looks at each of its rows a block at a time, with the widest loads: most of a
// label is white, and a white block of every row needs nothing more.
HWY_INLINE bool BlockBlank(const BYTE* row, LONG y0, LONG width) {
  const hn::CappedTag<uint8_t, 32> d8;
  const LONG n = static_cast<LONG>(hn::Lanes(d8));
  const BYTE* p = row + 3 * static_cast<size_t>(y0);
  if (width - y0 < kInkBlock) {
    for (LONG i = 0; i < 3 * (width - y0); ++i) {
      if (p[i] != 0xFF) return false;
    }
    return true;
  }
  auto all = hn::LoadU(d8, p);
  for (LONG at = n; at < 3 * kInkBlock; at += n) all = hn::And(all, hn::LoadU(d8, p + at));
  return hn::AllTrue(d8, hn::Eq(all, hn::Set(d8, 0xFF)));
}

// Asks for the next rows' pixels a little ahead: eight rows (sixteen with the text layer) are read
// side by side, more streams than the processor follows on its own.
HWY_INLINE void PrefetchBlock(const GroupRows& rows, LONG y0, LONG width) {
  if (y0 + kAhead + kInkBlock > width) return;
  for (int i = 0; i < rows.count; ++i) {
    for (LONG b = 0; b < 3 * kInkBlock; b += 64) {
      hwy::Prefetch(rows.page[i] + 3 * (y0 + kAhead) + b);
      if (rows.text[i] != nullptr) hwy::Prefetch(rows.text[i] + 3 * (y0 + kAhead) + b);
    }
  }
}

void TurnedColour(const TurnedPage& t, LONG g, BYTE* const* out, BYTE* const* seen, BYTE* blocks) {
  const D16 d;
  const PlaneConstants k;
  const LONG n = static_cast<LONG>(hn::Lanes(d));
  const GroupRows rows = RowsOfGroup(t, g);
  const LONG perRow = InkBlocksOf(t.width);
  BYTE* rowBlocks[8];
  for (int i = 0; i < rows.count; ++i) {
    rowBlocks[i] = blocks + static_cast<size_t>(rows.row[i]) * perRow;
    std::memset(rowBlocks[i], 0, perRow);
  }
  alignas(64) BYTE padPage[3 * HWY_MAX_BYTES / 2];
  alignas(64) BYTE padText[3 * HWY_MAX_BYTES / 2];
  for (LONG y0 = 0; y0 < t.width; y0 += kInkBlock) {
    const LONG y1 = y0 + kInkBlock < t.width ? y0 + kInkBlock : t.width;
    PrefetchBlock(rows, y0, t.width);
    // The rows of the group with ink in this block, on the page and in the text layer.
    unsigned pageInk = 0, textInk = 0;
    for (int i = 0; i < rows.count; ++i) {
      if (!BlockBlank(rows.page[i], y0, t.width)) pageInk |= 1u << i;
      if (rows.text[i] != nullptr && !BlockBlank(rows.text[i], y0, t.width)) textInk |= 1u << i;
      rowBlocks[i][y0 / kInkBlock] = static_cast<BYTE>(((pageInk >> i) & 1 ? kInkedPage : 0) |
                                                       ((textInk >> i) & 1 ? kInkedText : 0));
    }
    if ((pageInk | textInk) == 0) {
      for (int q = 0; q < PLANE_INKS; ++q) std::memset(out[q] + y0, 0, y1 - y0);
      continue;
    }
    for (LONG y = y0; y < y1; y += n) {
      V16 acc[PLANE_INKS] = {hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d)};
      for (int i = 0; i < rows.count; ++i) {
        if (((pageInk | textInk) >> i & 1) == 0) continue;
        const BYTE* p = (pageInk >> i) & 1 ? Segment(rows.page[i], y, t.width, padPage) : nullptr;
        const BYTE* tx = (textInk >> i) & 1 ? Segment(rows.text[i], y, t.width, padText) : nullptr;
        const bool pageBlank = p == nullptr || IsBlank(p);
        const bool textBlank = tx == nullptr || IsBlank(tx);
        if (pageBlank && textBlank) continue;
        const V16 weight = hn::Set(d, static_cast<int16_t>(1 << rows.bit[i]));
        for (const BYTE* image : {pageBlank ? nullptr : p, textBlank ? nullptr : tx}) {
          if (image == nullptr) continue;
          const Pixels px = LoadPixels(image, false);
          // Dark and very light pixels (text, most of a label) need no hue.
          const V16 sum =
              hn::Add(hn::Max(px.r, hn::Max(px.g, px.b)), hn::Min(px.r, hn::Min(px.g, px.b)));
          const M16 dark = hn::Lt(sum, k.c128);
          if (hn::AllTrue(d, hn::Or(dark, hn::Gt(sum, k.c387)))) {
            acc[PLANE_BLACK] = hn::Or(acc[PLANE_BLACK], hn::IfThenElseZero(dark, weight));
            continue;
          }
          const V16 plane = PlaneOf(px, k);
          for (int q = 0; q < PLANE_INKS; ++q) {
            acc[q] = hn::Or(
                acc[q],
                hn::IfThenElseZero(hn::Eq(plane, hn::Set(d, static_cast<int16_t>(q))), weight));
          }
        }
      }
      for (int q = 0; q < PLANE_INKS; ++q) StoreGroupBytes(acc[q], out[q], seen[q], y, t.width);
    }
  }
}

// Stores the low bytes of N lanes at out + y, at most up to width.
HWY_INLINE void StoreSegmentBytes(hn::Vec<DH8> bytes, BYTE* out, LONG y, LONG width) {
  const DH8 d8;
  const LONG n = static_cast<LONG>(hn::Lanes(d8));
  if (y + n <= width) {
    hn::StoreU(bytes, d8, out + y);
    return;
  }
  alignas(64) BYTE tmp[HWY_MAX_BYTES / 2];
  hn::StoreU(bytes, d8, tmp);
  std::memcpy(out + y, tmp, width - y);
}

bool TurnedMono(const TurnedPage& t, LONG g, const BYTE* matrix, BYTE* ink, BYTE* seen,
                BYTE* dither, BYTE* blocks, BYTE* lum) {
  const D16 d;
  const DH8 d8;
  const LONG n = static_cast<LONG>(hn::Lanes(d));
  const GroupRows rows = RowsOfGroup(t, g);
  const LONG perRow = InkBlocksOf(t.width);
  BYTE* rowBlocks[8];
  for (int i = 0; i < rows.count; ++i) {
    rowBlocks[i] = blocks + static_cast<size_t>(rows.row[i]) * perRow;
    std::memset(rowBlocks[i], 0, perRow);
  }
  // Column c of the matrix repeated down the turned rows: thresholds[c][i] is entry
  // [i mod 16][c], so that the thresholds of turned rows y .. y + N - 1 load in one piece.
  alignas(64) BYTE thresholds[16][16 + HWY_MAX_BYTES / 2];
  if (matrix != nullptr) {
    for (int c = 0; c < 16; ++c) {
      for (size_t i = 0; i < sizeof(thresholds[c]); ++i)
        thresholds[c][i] = matrix[(i % 16) * 16 + c];
    }
  }
  alignas(64) BYTE pad[3 * HWY_MAX_BYTES / 2];
  const M16 none = hn::FirstN(d, 0);
  M16 colour = none;
  for (LONG y0 = 0; y0 < t.width; y0 += kInkBlock) {
    const LONG y1 = y0 + kInkBlock < t.width ? y0 + kInkBlock : t.width;
    PrefetchBlock(rows, y0, t.width);
    // The rows of the group with ink in this block.
    unsigned inked = 0;
    for (int i = 0; i < rows.count; ++i) {
      const bool blank = BlockBlank(rows.page[i], y0, t.width);
      if (!blank) inked |= 1u << i;
      rowBlocks[i][y0 / kInkBlock] = blank ? 0 : kInkedPage;
      if (blank && lum != nullptr) {
        std::memset(lum + static_cast<size_t>(rows.row[i]) * t.width + y0, 0xFF, y1 - y0);
      }
    }
    if (inked == 0) {
      std::memset(ink + y0, 0, y1 - y0);
      if (dither != nullptr) std::memset(dither + y0, 0, y1 - y0);
      continue;
    }
    for (LONG y = y0; y < y1; y += n) {
      V16 inkBits = hn::Zero(d);
      V16 ditherBits = hn::Zero(d);
      for (int i = 0; i < rows.count; ++i) {
        if ((inked >> i & 1) == 0) continue;
        const BYTE* p = Segment(rows.page[i], y, t.width, pad);
        BYTE* const rowLum =
            lum != nullptr ? lum + static_cast<size_t>(rows.row[i]) * t.width : nullptr;
        if (IsBlank(p)) {
          if (rowLum != nullptr) StoreSegmentBytes(hn::Set(d8, 0xFF), rowLum, y, t.width);
          continue;
        }
        const Pixels px = LoadPixels(p, false);
        if (rowLum != nullptr)
          StoreSegmentBytes(hn::DemoteTo(d8, LuminanceOf(px)), rowLum, y, t.width);
        const Shade s = ShadeOf(px);
        const V16 weight = hn::Set(d, static_cast<int16_t>(1 << rows.bit[i]));
        inkBits = hn::Or(inkBits, hn::IfThenZeroElse(s.white, weight));
        colour = hn::Or(colour, hn::Not(hn::Or(s.black, s.white)));
        if (matrix != nullptr) {
          const V16 limit =
              hn::PromoteTo(d, hn::LoadU(d8, thresholds[rows.column[i] % 16] + y % 16));
          ditherBits =
              hn::Or(ditherBits, hn::IfThenElseZero(hn::Lt(LuminanceOf(px), limit), weight));
        }
      }
      StoreGroupBytes(inkBits, ink, seen, y, t.width);
      if (matrix != nullptr) StoreGroupBytes(ditherBits, dither, nullptr, y, t.width);
    }
  }
  return !hn::AllFalse(d, colour);
}

// Sixteen rows of sixteen bytes transposed: row j of `to` (at to + j × toStride) is column j of
// `from` (whose rows are fromStride apart). Four rounds of interleaving units of 1, 2, 4 and 8
// bytes; after the round of units of k bytes, every unit holds one column of 2k rows.
HWY_INLINE void Transpose16(const BYTE* from, size_t fromStride, BYTE* to, size_t toStride) {
  const hn::Full128<uint8_t> d8;
  const hn::Full128<uint16_t> d16;
  const hn::Full128<uint32_t> d32;
  const hn::Full128<uint64_t> d64;
  using V = hn::Vec<decltype(d8)>;
  V r[16];
  for (int i = 0; i < 16; ++i) r[i] = hn::LoadU(d8, from + i * fromStride);
  V a[2][8];  // [columns 8h .. 8h + 7][rows 2k, 2k + 1]
  for (int k = 0; k < 8; ++k) {
    a[0][k] = hn::InterleaveLower(d8, r[2 * k], r[2 * k + 1]);
    a[1][k] = hn::InterleaveUpper(d8, r[2 * k], r[2 * k + 1]);
  }
  V b[4][4];  // [columns 4q .. 4q + 3][rows 4m .. 4m + 3]
  for (int h = 0; h < 2; ++h) {
    for (int m = 0; m < 4; ++m) {
      const auto x = hn::BitCast(d16, a[h][2 * m]);
      const auto y = hn::BitCast(d16, a[h][2 * m + 1]);
      b[2 * h][m] = hn::BitCast(d8, hn::InterleaveLower(d16, x, y));
      b[2 * h + 1][m] = hn::BitCast(d8, hn::InterleaveUpper(d16, x, y));
    }
  }
  V c[8][2];  // [columns 2o, 2o + 1][rows 8n .. 8n + 7]
  for (int q = 0; q < 4; ++q) {
    for (int n = 0; n < 2; ++n) {
      const auto x = hn::BitCast(d32, b[q][2 * n]);
      const auto y = hn::BitCast(d32, b[q][2 * n + 1]);
      c[2 * q][n] = hn::BitCast(d8, hn::InterleaveLower(d32, x, y));
      c[2 * q + 1][n] = hn::BitCast(d8, hn::InterleaveUpper(d32, x, y));
    }
  }
  for (int o = 0; o < 8; ++o) {
    const auto x = hn::BitCast(d64, c[o][0]);
    const auto y = hn::BitCast(d64, c[o][1]);
    hn::StoreU(hn::BitCast(d8, hn::InterleaveLower(d64, x, y)), d8, to + (2 * o) * toStride);
    hn::StoreU(hn::BitCast(d8, hn::InterleaveUpper(d64, x, y)), d8, to + (2 * o + 1) * toStride);
  }
}

void GatherTurned(const BYTE* tile, LONG bytes, LONG first, LONG rows, BYTE* out, LONG stride) {
  // Blocks of 16 groups by 16 rows; a block cut short by the rows or the groups goes through a
  // square of its own, of which only its part is copied.
  alignas(16) BYTE square[16 * 16];
  for (LONG i = 0; i < rows; i += 16) {
    const LONG n = rows - i < 16 ? rows - i : 16;
    for (LONG g = 0; g < bytes; g += 16) {
      const LONG m = bytes - g < 16 ? bytes - g : 16;
      const BYTE* from = tile + g * kTurnedTile + first + i;
      BYTE* to = out + i * stride + g;
      if (n == 16 && m == 16 && first + i + 16 <= kTurnedTile) {
        Transpose16(from, kTurnedTile, to, stride);
        continue;
      }
      alignas(16) BYTE block[16 * 16] = {};
      for (LONG j = 0; j < m; ++j) std::memcpy(block + 16 * j, from + j * kTurnedTile, n);
      Transpose16(block, 16, square, 16);
      for (LONG r = 0; r < n; ++r) std::memcpy(to + r * stride, square + 16 * r, m);
    }
  }
}

#endif  // HWY_TARGET != HWY_SCALAR

// Error diffusion's wavefront, in diffusion_kernels.cpp.
LONG DiffusionRows();
void DiffuseWave(const BYTE* luminance, ptrdiff_t rowStride, const int32_t* carried,
                 const int32_t* guesses, LONG steps, int32_t* out, uint32_t* dots,
                 int32_t* lastDown);
void PackDiffusedRow(const uint32_t* dots, LONG row, LONG columns, BYTE* out);

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace render
}  // namespace kelvra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kelvra::render {
namespace {

// A mirrored row whose width is not a multiple of 8 has each byte turned (raster_row.h); the
// kernels write natural bits in that case, and the bytes are turned here.
void turnMirroredBytes(const RasterLayout& layout, BYTE* bits) {
  const int turn = MirrorTurn(layout);
  if (!layout.mirror || turn == 0 || bits == nullptr) return;
  for (LONG g = 0; g < layout.bytes; ++g) {
    const unsigned b = bits[g];
    bits[g] = static_cast<BYTE>((b << turn) | (b >> (8 - turn)));
  }
}

// Whether a plane row has a dot: its B bytes ORed, eight at a time.
bool anyDot(const BYTE* bits, LONG bytes) {
  uint64_t all = 0;
  LONG i = 0;
  for (; i + 8 <= bytes; i += 8) {
    uint64_t word;
    std::memcpy(&word, bits + i, 8);
    all |= word;
  }
  for (; i < bytes; ++i) all |= bits[i];
  return all != 0;
}

// The instruction sets each compiled target needs, as the compiler is told to use them for it.
bool processorRuns(int64_t target) {
  __builtin_cpu_init();
  const bool ssse3 = __builtin_cpu_supports("sse2") && __builtin_cpu_supports("ssse3");
  const bool sse4 = ssse3 && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("sse4.2") &&
                    __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("aes");
  unsigned a = 0, b = 0, c = 0, d = 0;
  const bool f16c = __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_F16C) != 0;
  const bool avx2 = sse4 && __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx2") &&
                    __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                    __builtin_cpu_supports("fma") && f16c;
  const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") &&
                    __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                    __builtin_cpu_supports("avx512bw");
  switch (target) {
    case HWY_AVX3:
      return avx3;
    case HWY_AVX2:
      return avx2;
    case HWY_SSE4:
      return sse4;
    case HWY_SSSE3:
      return ssse3;
    default:
      return true;  // the fallback without vectors, or emulated ones
  }
}

#define KELVRA_ROW_KERNELS(target, ns)                                              \
  RowKernels {                                                                      \
    hwy::TargetName(target), target, &ns::ColourRow, &ns::MonoRow, &ns::Luminance,  \
        &ns::TurnedColour, &ns::TurnedMono, &ns::GatherTurned, ns::DiffusionRows(), \
        &ns::DiffuseWave, &ns::PackDiffusedRow                                      \
  }

// Every compiled set of kernels, best first; the last one runs anywhere.
const RowKernels kCompiled[] = {
#if HWY_TARGETS & HWY_AVX3
    KELVRA_ROW_KERNELS(HWY_AVX3, N_AVX3),
#endif
#if HWY_TARGETS & HWY_AVX2
    KELVRA_ROW_KERNELS(HWY_AVX2, N_AVX2),
#endif
#if HWY_TARGETS & HWY_SSE4
    KELVRA_ROW_KERNELS(HWY_SSE4, N_SSE4),
#endif
#if HWY_TARGETS & HWY_SSSE3
    KELVRA_ROW_KERNELS(HWY_SSSE3, N_SSSE3),
#endif
#if HWY_TARGETS & HWY_EMU128
    KELVRA_ROW_KERNELS(HWY_EMU128, N_EMU128),
#endif
#if HWY_TARGETS & HWY_SCALAR
    KELVRA_ROW_KERNELS(HWY_SCALAR, N_SCALAR),
#endif
};
#undef KELVRA_ROW_KERNELS

}  // namespace
}  // namespace kelvra::render

const RowKernels& ChooseRowKernels() {
  using kelvra::render::kCompiled;
  for (const RowKernels& k : kCompiled) {
    if (kelvra::render::processorRuns(k.target)) return k;
  }
  return kCompiled[sizeof(kCompiled) / sizeof(kCompiled[0]) - 1];
}

int AvailableRowKernels(const RowKernels** out, int max) {
  int n = 0;
  for (const RowKernels& k : kelvra::render::kCompiled) {
    if (n < max && kelvra::render::processorRuns(k.target)) out[n++] = &k;
  }
  return n;
}

RowFindings ClassifyColourRow(const RowKernels& k, const BYTE* page, const BYTE* text,
                              const RasterLayout& layout, BYTE* const bits[PLANE_INKS],
                              BYTE* blocks) {
  using namespace kelvra::render;
  RowFindings found{0, false, 0};
  found.inked = k.colourRow(page, text, layout, bits, blocks);
  for (int p = 0; p < PLANE_INKS; ++p) {
    turnMirroredBytes(layout, bits[p]);
    if (anyDot(bits[p], layout.bytes)) found.inks = static_cast<BYTE>(found.inks | (1 << p));
  }
  return found;
}

RowFindings ClassifyMonoRow(const RowKernels& k, const BYTE* page, const RasterLayout& layout,
                            const BYTE* matrixRow, BYTE* ink, BYTE* dither, BYTE* blocks,
                            BYTE* luminance) {
  using namespace kelvra::render;
  RowFindings found{0, false, 0};
  const BYTE flags = k.monoRow(page, layout, matrixRow, ink, dither, blocks, luminance);
  found.colour = (flags & kColour) != 0;
  found.inked = flags & kInkedPage;
  turnMirroredBytes(layout, ink);
  turnMirroredBytes(layout, dither);
  found.inks = anyDot(ink, layout.bytes) ? 1 : 0;
  return found;
}

#endif  // HWY_ONCE
