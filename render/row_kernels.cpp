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
#include <cstring>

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

RowFindings ColourRow(const BYTE* page, const BYTE* text, const RasterLayout& layout,
                      BYTE* const* bits) {
  for (int i = 0; i < PLANE_INKS; ++i) std::memset(bits[i], 0, layout.bytes);
  RowFindings found{0, false, true};
  for (LONG x = 0; x < layout.columns; ++x) {
    for (const BYTE* image : {page, text}) {
      if (image == nullptr) continue;
      const BYTE* p = image + 3 * x;
      found.blank = found.blank && isWhitePixel(p);
      const int plane = getIndexPlane(p[0], p[1], p[2]);
      if (plane == PLANE_WHITE) continue;
      setDot(layout, x, bits[plane]);
      found.inks = static_cast<BYTE>(found.inks | (1 << plane));
    }
  }
  return found;
}

RowFindings MonoRow(const BYTE* page, const RasterLayout& layout, const BYTE* matrixRow, BYTE* ink,
                    BYTE* dither) {
  std::memset(ink, 0, layout.bytes);
  if (dither != nullptr) std::memset(dither, 0, layout.bytes);
  RowFindings found{0, false, true};
  for (LONG x = 0; x < layout.columns; ++x) {
    const BYTE* p = page + 3 * x;
    found.blank = found.blank && isWhitePixel(p);
    const int plane = getIndexPlane(p[0], p[1], p[2]);
    if (plane != PLANE_WHITE) {
      setDot(layout, x, ink);
      found.inks = 1;
    }
    if (plane != PLANE_WHITE && plane != PLANE_BLACK) found.colour = true;
    if (dither != nullptr && luminance(p[0], p[1], p[2]) < matrixRow[x % 16]) {
      setDot(layout, x, dither);
    }
  }
  return found;
}

void Luminance(const BYTE* page, LONG columns, BYTE* out) {
  for (LONG x = 0; x < columns; ++x) {
    const BYTE* p = page + 3 * x;
    out[x] = static_cast<BYTE>(luminance(p[0], p[1], p[2]));
  }
}

void TurnedColour(const TurnedPage& t, LONG g, BYTE* const* out, BYTE* const* seen) {
  for (int i = 0; i < PLANE_INKS; ++i) std::memset(out[i], 0, t.width);
  for (int k = 0; k < 8; ++k) {
    const LONG r = rowOfBit(t, 8 * g + k);
    if (r < 0) continue;
    for (const BYTE* image : {t.page, t.text}) {
      if (image == nullptr) continue;
      const BYTE* row = image + static_cast<size_t>(r) * 3 * t.width;
      for (LONG y = 0; y < t.width; ++y) {
        const BYTE* p = row + 3 * y;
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
                BYTE* dither) {
  std::memset(ink, 0, t.width);
  if (dither != nullptr) std::memset(dither, 0, t.width);
  bool colour = false;
  for (int k = 0; k < 8; ++k) {
    const LONG r = rowOfBit(t, 8 * g + k);
    if (r < 0) continue;
    const LONG column = 8 * t.layout.bytes - 1 - (8 * g + k);
    const BYTE* row = t.page + static_cast<size_t>(r) * 3 * t.width;
    for (LONG y = 0; y < t.width; ++y) {
      const BYTE* p = row + 3 * y;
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

void TurnedLuminanceBlock(const TurnedPage& t, LONG y0, LONG rows, BYTE* out) {
  for (LONG x = 0; x < t.layout.columns; ++x) {
    const LONG r = t.mirror ? x : t.height - 1 - x;
    const BYTE* p = t.page + static_cast<size_t>(r) * 3 * t.width + 3 * static_cast<size_t>(y0);
    for (LONG i = 0; i < rows; ++i, p += 3) {
      out[x * kTurnedBlock + i] = static_cast<BYTE>(luminance(p[0], p[1], p[2]));
    }
  }
}

#else  // HWY_TARGET != HWY_SCALAR

namespace hn = hwy::HWY_NAMESPACE;

using D16 = hn::ScalableTag<int16_t>;
using DU16 = hn::RebindToUnsigned<D16>;
using D8 = hn::Rebind<uint8_t, D16>;
using V16 = hn::Vec<D16>;
using M16 = hn::Mask<D16>;

static_assert(HWY_MAX_BYTES / 2 / 8 <= kRowSlack, "a chunk's bits must fit in the slack");

// The pixels of one chunk as 16-bit lanes.
struct Pixels {
  V16 r, g, b;
};

HWY_INLINE Pixels LoadPixels(const BYTE* p, bool reverse) {
  const D16 d;
  const D8 d8;
  hn::Vec<D8> r8, g8, b8;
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
  const D8 d8;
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

// The five ink planes of a chunk.
struct Inks {
  M16 of[PLANE_INKS];
};

HWY_INLINE Inks InksOf(const Pixels& px) {
  const D16 d;
  const Shade s = ShadeOf(px);
  const V16 dd = s.diff;
  const M16 chroma = hn::Not(hn::Or(s.black, s.white));
  // The hue takes red's formula when red is the maximum, else green's, else blue's.
  const M16 redMax = hn::Eq(px.r, s.max);
  const M16 greenMax = hn::AndNot(redMax, hn::Eq(px.g, s.max));
  const M16 blueMax = hn::Not(hn::Or(redMax, greenMax));
  // Red maximum: hue (g - b) × 60 / d, negative ones wrapping to 300-359; yellow from 30.
  const M16 yellowOfRed = AtLeast(hn::Mul(hn::Sub(px.g, px.b), hn::Set(d, 2)), dd);
  // Green maximum: hue 120 + (b - r) × 60 / d; blue from 170, yellow below 90.
  const V16 u = hn::Sub(px.b, px.r);
  const M16 blueOfGreen = AtLeast(hn::Mul(u, hn::Set(d, 6)), hn::Mul(dd, hn::Set(d, 5)));
  const M16 yellowOfGreen =
      AtLeast(hn::Mul(hn::Neg(u), hn::Set(d, 60)), hn::Mul(dd, hn::Set(d, 31)));
  // Blue maximum: hue 240 + (r - g) × 60 / d; red from 280.
  const M16 redOfBlue =
      AtLeast(hn::Mul(hn::Sub(px.r, px.g), hn::Set(d, 3)), hn::Mul(dd, hn::Set(d, 2)));

  Inks inks;
  inks.of[PLANE_BLACK] = s.black;
  inks.of[PLANE_RED] =
      hn::And(chroma, hn::Or(hn::AndNot(yellowOfRed, redMax), hn::And(blueMax, redOfBlue)));
  inks.of[PLANE_GREEN] = hn::And(chroma, hn::AndNot(hn::Or(blueOfGreen, yellowOfGreen), greenMax));
  inks.of[PLANE_BLUE] =
      hn::And(chroma, hn::Or(hn::And(greenMax, blueOfGreen), hn::AndNot(redOfBlue, blueMax)));
  inks.of[PLANE_YELLOW] =
      hn::And(chroma, hn::Or(hn::And(redMax, yellowOfRed), hn::And(greenMax, yellowOfGreen)));
  return inks;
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

// Walks the chunks of a row. For chunk k it calls visit(k, pixels of page, pixels of text or
// null, first column); the pixel pointers address N pixels, padded with white where the chunk
// reaches beyond the row.
template <class Visit>
HWY_INLINE void ForEachChunk(const BYTE* page, const BYTE* text, const RasterLayout& layout,
                             Visit visit) {
  const LONG n = static_cast<LONG>(hn::Lanes(D16()));
  const LONG bits = 8 * layout.bytes;
  const LONG columns = layout.columns;
  const bool reverse = !layout.mirror;
  alignas(64) BYTE padPage[3 * HWY_MAX_BYTES / 2];
  alignas(64) BYTE padText[3 * HWY_MAX_BYTES / 2];
  for (LONG k = 0; k * n < bits; ++k) {
    // The chunk's columns: x0 .. x0 + n - 1.
    const LONG x0 = reverse ? bits - (k + 1) * n : k * n;
    const BYTE* p = page + 3 * x0;
    const BYTE* t = text != nullptr ? text + 3 * x0 : nullptr;
    if (x0 < 0 || x0 + n > columns) {
      const LONG from = x0 < 0 ? 0 : x0;
      const LONG to = x0 + n < columns ? x0 + n : columns;
      std::memset(padPage, 0xFF, 3 * n);
      if (to > from) std::memcpy(padPage + 3 * (from - x0), page + 3 * from, 3 * (to - from));
      p = padPage;
      if (text != nullptr) {
        std::memset(padText, 0xFF, 3 * n);
        if (to > from) std::memcpy(padText + 3 * (from - x0), text + 3 * from, 3 * (to - from));
        t = padText;
      }
    }
    visit(k, p, t, x0);
  }
}

RowFindings ColourRow(const BYTE* page, const BYTE* text, const RasterLayout& layout,
                      BYTE* const* bits) {
  const D16 d;
  const size_t chunkBytes = hn::Lanes(d) / 8;
  const M16 none = hn::FirstN(d, 0);
  const bool reverse = !layout.mirror;
  M16 seen[PLANE_INKS] = {none, none, none, none, none};
  bool blank = true;
  ForEachChunk(page, text, layout, [&](LONG k, const BYTE* p, const BYTE* t, LONG) HWY_ATTR {
    const bool pageBlank = IsBlank(p);
    const bool textBlank = t == nullptr || IsBlank(t);
    Inks inks;
    if (pageBlank) {
      for (M16& m : inks.of) m = none;
    } else {
      inks = InksOf(LoadPixels(p, reverse));
    }
    if (!textBlank) {
      const Inks more = InksOf(LoadPixels(t, reverse));
      for (int i = 0; i < PLANE_INKS; ++i) inks.of[i] = hn::Or(inks.of[i], more.of[i]);
    }
    blank = blank && pageBlank && textBlank;
    for (int i = 0; i < PLANE_INKS; ++i) {
      hn::StoreMaskBits(d, inks.of[i], bits[i] + k * chunkBytes);
      seen[i] = hn::Or(seen[i], inks.of[i]);
    }
  });
  RowFindings found{0, false, blank};
  for (int i = 0; i < PLANE_INKS; ++i) {
    if (!hn::AllFalse(d, seen[i])) found.inks = static_cast<BYTE>(found.inks | (1 << i));
  }
  return found;
}

RowFindings MonoRow(const BYTE* page, const RasterLayout& layout, const BYTE* matrixRow, BYTE* ink,
                    BYTE* dither) {
  const D16 d;
  const D8 d8;
  const size_t chunkBytes = hn::Lanes(d) / 8;
  const M16 none = hn::FirstN(d, 0);
  const bool reverse = !layout.mirror;
  // The matrix row repeated, so that the thresholds of any 16-column phase load in one piece.
  alignas(64) BYTE thresholds[16 + HWY_MAX_BYTES / 2];
  if (matrixRow != nullptr) {
    for (size_t i = 0; i < sizeof(thresholds); ++i) thresholds[i] = matrixRow[i % 16];
  }
  M16 anyInk = none;
  M16 anyColour = none;
  bool blank = true;
  ForEachChunk(page, nullptr, layout, [&](LONG k, const BYTE* p, const BYTE*, LONG x0) HWY_ATTR {
    if (IsBlank(p)) {
      hn::StoreMaskBits(d, none, ink + k * chunkBytes);
      if (dither != nullptr) hn::StoreMaskBits(d, none, dither + k * chunkBytes);
      return;
    }
    blank = false;
    const Pixels px = LoadPixels(p, reverse);
    const Shade s = ShadeOf(px);
    const M16 dots = hn::Not(s.white);
    hn::StoreMaskBits(d, dots, ink + k * chunkBytes);
    anyInk = hn::Or(anyInk, dots);
    anyColour = hn::Or(anyColour, hn::Not(hn::Or(s.black, s.white)));
    if (dither != nullptr) {
      // Thresholds of columns x0 .. x0 + N - 1, in the lanes' order.
      const LONG phase = ((x0 % 16) + 16) % 16;
      V16 t = hn::PromoteTo(d, hn::LoadU(d8, thresholds + phase));
      if (reverse) t = hn::Reverse(d, t);
      hn::StoreMaskBits(d, hn::Lt(LuminanceOf(px), t), dither + k * chunkBytes);
    }
  });
  RowFindings found{0, false, blank};
  if (!hn::AllFalse(d, anyInk)) found.inks = 1;
  found.colour = !hn::AllFalse(d, anyColour);
  return found;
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

// The page rows a group of turned bits comes from (at most 8), with the bit each one gives.
struct GroupRows {
  const BYTE* page[8];
  const BYTE* text[8];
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
  const D8 d8;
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

void TurnedColour(const TurnedPage& t, LONG g, BYTE* const* out, BYTE* const* seen) {
  const D16 d;
  const LONG n = static_cast<LONG>(hn::Lanes(d));
  const GroupRows rows = RowsOfGroup(t, g);
  alignas(64) BYTE padPage[3 * HWY_MAX_BYTES / 2];
  alignas(64) BYTE padText[3 * HWY_MAX_BYTES / 2];
  for (LONG y = 0; y < t.width; y += n) {
    V16 acc[PLANE_INKS] = {hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d), hn::Zero(d)};
    for (int i = 0; i < rows.count; ++i) {
      const BYTE* p = Segment(rows.page[i], y, t.width, padPage);
      const BYTE* tx =
          rows.text[i] != nullptr ? Segment(rows.text[i], y, t.width, padText) : nullptr;
      const bool pageBlank = IsBlank(p);
      const bool textBlank = tx == nullptr || IsBlank(tx);
      if (pageBlank && textBlank) continue;
      Inks inks;
      if (pageBlank) {
        inks = InksOf(LoadPixels(tx, false));
      } else {
        inks = InksOf(LoadPixels(p, false));
        if (!textBlank) {
          const Inks more = InksOf(LoadPixels(tx, false));
          for (int q = 0; q < PLANE_INKS; ++q) inks.of[q] = hn::Or(inks.of[q], more.of[q]);
        }
      }
      const V16 weight = hn::Set(d, static_cast<int16_t>(1 << rows.bit[i]));
      for (int q = 0; q < PLANE_INKS; ++q) {
        acc[q] = hn::Or(acc[q], hn::IfThenElseZero(inks.of[q], weight));
      }
    }
    for (int q = 0; q < PLANE_INKS; ++q) StoreGroupBytes(acc[q], out[q], seen[q], y, t.width);
  }
}

bool TurnedMono(const TurnedPage& t, LONG g, const BYTE* matrix, BYTE* ink, BYTE* seen,
                BYTE* dither) {
  const D16 d;
  const D8 d8;
  const LONG n = static_cast<LONG>(hn::Lanes(d));
  const GroupRows rows = RowsOfGroup(t, g);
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
  for (LONG y = 0; y < t.width; y += n) {
    V16 inkBits = hn::Zero(d);
    V16 ditherBits = hn::Zero(d);
    for (int i = 0; i < rows.count; ++i) {
      const BYTE* p = Segment(rows.page[i], y, t.width, pad);
      if (IsBlank(p)) continue;
      const Pixels px = LoadPixels(p, false);
      const Shade s = ShadeOf(px);
      const V16 weight = hn::Set(d, static_cast<int16_t>(1 << rows.bit[i]));
      inkBits = hn::Or(inkBits, hn::IfThenZeroElse(s.white, weight));
      colour = hn::Or(colour, hn::Not(hn::Or(s.black, s.white)));
      if (matrix != nullptr) {
        const V16 limit = hn::PromoteTo(d, hn::LoadU(d8, thresholds[rows.column[i] % 16] + y % 16));
        ditherBits = hn::Or(ditherBits, hn::IfThenElseZero(hn::Lt(LuminanceOf(px), limit), weight));
      }
    }
    StoreGroupBytes(inkBits, ink, seen, y, t.width);
    if (matrix != nullptr) StoreGroupBytes(ditherBits, dither, nullptr, y, t.width);
  }
  return !hn::AllFalse(d, colour);
}

void TurnedLuminanceBlock(const TurnedPage& t, LONG y0, LONG rows, BYTE* out) {
  const D16 d;
  const D8 d8;
  const LONG n = static_cast<LONG>(hn::Lanes(d));
  for (LONG x = 0; x < t.layout.columns; ++x) {
    const LONG r = t.mirror ? x : t.height - 1 - x;
    const BYTE* p = t.page + static_cast<size_t>(r) * 3 * t.width + 3 * static_cast<size_t>(y0);
    BYTE* o = out + x * kTurnedBlock;
    LONG i = 0;
    for (; i + n <= rows; i += n) {
      hn::StoreU(hn::DemoteTo(d8, LuminanceOf(LoadPixels(p + 3 * i, false))), d8, o + i);
    }
    for (; i < rows; ++i) o[i] = static_cast<BYTE>(luminance(p[3 * i], p[3 * i + 1], p[3 * i + 2]));
  }
}

#endif  // HWY_TARGET != HWY_SCALAR

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace render
}  // namespace kelvra
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace kelvra::render {
HWY_EXPORT(ColourRow);
HWY_EXPORT(MonoRow);
HWY_EXPORT(Luminance);
HWY_EXPORT(TurnedColour);
HWY_EXPORT(TurnedMono);
HWY_EXPORT(TurnedLuminanceBlock);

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

}  // namespace
}  // namespace kelvra::render

RowFindings ClassifyColourRow(const BYTE* page, const BYTE* text, const RasterLayout& layout,
                              BYTE* const bits[PLANE_INKS]) {
  using namespace kelvra::render;
  const RowFindings found = HWY_DYNAMIC_DISPATCH(ColourRow)(page, text, layout, bits);
  for (int p = 0; p < PLANE_INKS; ++p) turnMirroredBytes(layout, bits[p]);
  return found;
}

RowFindings ClassifyMonoRow(const BYTE* page, const RasterLayout& layout, const BYTE* matrixRow,
                            BYTE* ink, BYTE* dither) {
  using namespace kelvra::render;
  const RowFindings found = HWY_DYNAMIC_DISPATCH(MonoRow)(page, layout, matrixRow, ink, dither);
  turnMirroredBytes(layout, ink);
  turnMirroredBytes(layout, dither);
  return found;
}

void LuminanceRow(const BYTE* page, LONG columns, BYTE* out) {
  using namespace kelvra::render;
  HWY_DYNAMIC_DISPATCH(Luminance)(page, columns, out);
}

void ClassifyTurnedColour(const TurnedPage& t, LONG g, BYTE* const out[PLANE_INKS],
                          BYTE* const seen[PLANE_INKS]) {
  using namespace kelvra::render;
  HWY_DYNAMIC_DISPATCH(TurnedColour)(t, g, out, seen);
}

bool ClassifyTurnedMono(const TurnedPage& t, LONG g, const BYTE* matrix, BYTE* ink, BYTE* seen,
                        BYTE* dither) {
  using namespace kelvra::render;
  return HWY_DYNAMIC_DISPATCH(TurnedMono)(t, g, matrix, ink, seen, dither);
}

void TurnedLuminance(const TurnedPage& t, LONG y0, LONG rows, BYTE* out) {
  using namespace kelvra::render;
  HWY_DYNAMIC_DISPATCH(TurnedLuminanceBlock)(t, y0, rows, out);
}

#endif  // HWY_ONCE
