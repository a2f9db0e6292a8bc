// The wavefront of error diffusion (diffusion.h), written once over Highway's portable vectors and
// compiled for every instruction set Highway targets here; the file includes itself once per
// target (foreach_target.h). row_kernels.cpp lists it with the other kernels of each target.
//
// Two vectors of 32-bit lanes, A and B, hold one row each: lane i of A row i, lane i of B row
// N + i, R = 2N rows in all. Row j's pixel x is visited at step x + 2j, so a row runs two steps
// behind the one above it: what the row above carried down to a pixel (3e of the pixel above
// plus 2e of the one above and to the left) was made two steps earlier, and it reaches the lane
// below by a rotation of the lanes off the chain of dependent operations. Each lane gathers its
// luminances from its own row, four steps' worth at once. Each step is one chain
// of a few operations per vector; the rows in flight are what makes it fast.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/diffusion_kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// The line above must come first: it includes this file again for every target.
#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "hwy/highway.h"
#include "platform/types.h"

HWY_BEFORE_NAMESPACE();
namespace kelvra {
namespace render {
namespace HWY_NAMESPACE {

namespace hn = hwy::HWY_NAMESPACE;

// Rows the wavefront of this target holds.
LONG DiffusionRows() {
  return 2 * static_cast<LONG>(hn::Lanes(hn::ScalableTag<int32_t>()));
}

// See diffusion.h (the wavefront): row j's pixel x is read at luminance + j × rowStride + x;
// carried[s] is what the rows above carried to pixel s of row 0, guesses[j] what row j starts with
// from the ends of the rows above (guesses[0] = 0); out[s × R + j] receives 2e + dot
// of row j's pixel at step s, bit j of dots[s] its dot, and lastDown[s] what row R - 1 carries
// down then. steps is a multiple of 4.
void DiffuseWave(const BYTE* luminance, ptrdiff_t rowStride, const int32_t* carried,
                 const int32_t* guesses, LONG steps, int32_t* out, uint32_t* dots,
                 int32_t* lastDown) {
  using D = hn::ScalableTag<int32_t>;
  using V = hn::Vec<D>;
  const D d;
  const LONG n = static_cast<LONG>(hn::Lanes(d));
  const LONG rows = 2 * n;
  // Lane i takes lane i - 1; lane 0 is replaced below.
  HWY_ALIGN int32_t order[HWY_MAX_BYTES / sizeof(int32_t)];
  for (LONG i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i == 0 ? n - 1 : i - 1);
  const auto rotate = hn::SetTableIndices(d, order);
  const auto first = hn::FirstN(d, 1);
  // Twice the lane's row: the step at which it starts.
  const V startA = hn::ShiftLeft<1>(hn::Iota(d, 0));
  const V startB = hn::ShiftLeft<1>(hn::Iota(d, static_cast<int32_t>(n)));
  const V k128 = hn::Set(d, 128), k255 = hn::Set(d, 255), k7 = hn::Set(d, 7);
  // Each lane's luminances are gathered from its row, four pixels at once: at step s lane j reads
  // pixels s - 2j .. s - 2j + 3, at byte offset j × (rowStride - 2) + s.
  const V across = hn::Set(d, static_cast<int32_t>(rowStride - 2));
  const V offsetA = hn::Mul(hn::Iota(d, 0), across);
  const V offsetB = hn::Mul(hn::Iota(d, static_cast<int32_t>(n)), across);
  const int32_t* base = reinterpret_cast<const int32_t*>(luminance);
  const V guessA = hn::LoadU(d, guesses);
  const V guessB = hn::LoadU(d, guesses + n);

  // Of the pixel to the left: 3e, what it gives this one, and 2e, what it gives the one below.
  V carryA = hn::Zero(d), carryB = hn::Zero(d);
  V twiceA = hn::Zero(d), twiceB = hn::Zero(d);
  V downA1 = hn::Zero(d), downB1 = hn::Zero(d);  // carried down, made one step ago
  V downA2 = hn::Zero(d), downB2 = hn::Zero(d);  // and two steps ago

  // One pixel of every lane of a vector: t is the error sum (3e from the left, and what the row
  // above carried down: 3e of the pixel above and 2e of the one above and to the left), the value
  // v = Y + t / 8 toward zero, a dot below 128, and e = v - (255 without a dot).
  auto pixel = [&](V y, V in, V& carry, V& twice, V& down, int32_t* to, uint8_t* bits) HWY_ATTR {
    const V t = hn::Add(in, carry);
    const V q = hn::ShiftRight<3>(hn::Add(t, hn::And(hn::ShiftRight<31>(t), k7)));
    const V v = hn::Add(q, y);
    const auto isDot = hn::Lt(v, k128);
    const V e = hn::IfThenElse(isDot, v, hn::Sub(v, k255));
    const V e2 = hn::ShiftLeft<1>(e);
    down = hn::Add(hn::Add(e2, e), twice);
    carry = hn::Add(e2, e);
    twice = e2;
    hn::StoreU(hn::Sub(e2, hn::VecFromMask(d, isDot)), d, to);  // 2e + 1 for a dot
    hn::StoreMaskBits(d, isDot, bits);
  };

  auto stepAt = [&](LONG s, V yA, V yB) HWY_ATTR {
    const V fromA = hn::TableLookupLanes(downA2, rotate);
    const V fromB = hn::TableLookupLanes(downB2, rotate);
    const V inA = hn::IfThenElse(first, hn::Set(d, carried[s]), fromA);
    const V inB = hn::IfThenElse(first, fromA, fromB);
    if (s < 2 * rows) {
      // A lane starting its row has nothing from the left but the guess of what the ends of the
      // two rows above carry to it.
      const V now = hn::Set(d, static_cast<int32_t>(s));
      const auto beginsA = hn::Eq(startA, now), beginsB = hn::Eq(startB, now);
      carryA = hn::IfThenElse(beginsA, guessA, carryA);
      twiceA = hn::IfThenZeroElse(beginsA, twiceA);
      carryB = hn::IfThenElse(beginsB, guessB, carryB);
      twiceB = hn::IfThenZeroElse(beginsB, twiceB);
    }
    int32_t* to = out + static_cast<size_t>(s) * rows;
    V downA, downB;
    uint8_t bitsA[8] = {}, bitsB[8] = {};
    pixel(yA, inA, carryA, twiceA, downA, to, bitsA);
    pixel(yB, inB, carryB, twiceB, downB, to + n, bitsB);
    uint32_t a = 0, b = 0;
    std::memcpy(&a, bitsA, 4);
    std::memcpy(&b, bitsB, 4);
    dots[s] = a | (b << n);
    lastDown[s] = hn::GetLane(hn::TableLookupLanes(downB, rotate));
    downA2 = downA1;
    downB2 = downB1;
    downA1 = downA;
    downB1 = downB;
  };

  const V kByte = hn::Set(d, 0xFF);
  for (LONG s = 0; s < steps; s += 4) {
    const V at = hn::Set(d, static_cast<int32_t>(s));
    const V gA = hn::GatherOffset(d, base, hn::Add(offsetA, at));
    const V gB = hn::GatherOffset(d, base, hn::Add(offsetB, at));
    stepAt(s, hn::And(gA, kByte), hn::And(gB, kByte));
    stepAt(s + 1, hn::And(hn::ShiftRight<8>(gA), kByte), hn::And(hn::ShiftRight<8>(gB), kByte));
    stepAt(s + 2, hn::And(hn::ShiftRight<16>(gA), kByte), hn::And(hn::ShiftRight<16>(gB), kByte));
    stepAt(s + 3, hn::And(hn::ShiftRight<24>(gA), kByte), hn::And(hn::ShiftRight<24>(gB), kByte));
  }
}

// See diffusion.h: the natural bits of one row of a block, from bit `row` of the steps' dots
// (the row's pixel x is at step x + 2 row). A vector of steps gives its bits at once: bit `row`
// moved to the sign, then the lanes' signs.
void PackDiffusedRow(const uint32_t* dots, LONG row, LONG columns, BYTE* out) {
  using D = hn::ScalableTag<int32_t>;
  const D d;
  const LONG n = static_cast<LONG>(hn::Lanes(d));
  const uint32_t* from = dots + 2 * row;
  LONG x = 0;
  if (n >= 8) {
    const int shift = 31 - static_cast<int>(row);
    for (; x < columns; x += n) {
      const auto v = hn::LoadU(d, reinterpret_cast<const int32_t*>(from + x));
      hn::StoreMaskBits(d, hn::Lt(hn::ShiftLeftSame(v, shift), hn::Zero(d)), out + x / 8);
    }
  } else {
    for (; x < columns; x += 8) {
      unsigned byte = 0;
      for (int k = 0; k < 8 && x + k < columns; ++k) byte |= ((from[x + k] >> row) & 1u) << k;
      out[x / 8] = static_cast<BYTE>(byte);
    }
  }
  if (columns % 8 != 0) out[columns / 8] &= static_cast<BYTE>((1u << (columns % 8)) - 1);
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace render
}  // namespace kelvra
HWY_AFTER_NAMESPACE();
