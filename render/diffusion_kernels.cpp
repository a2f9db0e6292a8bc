// The wavefront of error diffusion (diffusion.h), written once over Highway's portable vectors and
// compiled for every instruction set Highway targets here; the file includes itself once per
// target (foreach_target.h). row_kernels.cpp lists it with the other kernels of each target.
//
// Two vectors of 32-bit lanes, A and B, hold one row each: lane i of A row i, lane i of B row
// N + i, R = 2N rows in all. Row j's pixel x is visited at step x + 2j, so a row runs two steps
// behind the one above it: what the row above carried down to a pixel (3e of the pixel above
// plus 2e of the one above and to the left) was made two steps earlier, and it reaches the lane
// below by a rotation of the lanes off the chain of dependent operations. Each step is one chain
// of a few operations per vector; the rows in flight are what makes it fast.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "render/diffusion_kernels.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
// The line above must come first: it includes this file again for every target.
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

// See diffusion.h (DiffusionWave): luminance[s × R + j] is what row j sees at step s, carried[s]
// what the rows above carried to pixel s of row 0; out[s × R + j] receives 2e + dot of row j's
// pixel at step s, bit j of dots[s] its dot, and lastDown[s] what row R - 1 carries down then.
void DiffuseWave(const BYTE* luminance, const int32_t* carried, LONG steps, int32_t* out,
                 uint32_t* dots, int32_t* lastDown) {
  using D = hn::ScalableTag<int32_t>;
  using V = hn::Vec<D>;
  const D d;
  const hn::Rebind<uint8_t, D> d8;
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
  const V k127 = hn::Set(d, 127), k128 = hn::Set(d, 128), k255 = hn::Set(d, 255);
  const V k7 = hn::Set(d, 7), k1 = hn::Set(d, 1);

  V carryA = hn::Zero(d), carryB = hn::Zero(d);  // 3e of the pixel to the left
  V leftA = hn::Zero(d), leftB = hn::Zero(d);    // 2e of the pixel to the left
  V downA1 = hn::Zero(d), downB1 = hn::Zero(d);  // carried down, made one step ago
  V downA2 = hn::Zero(d), downB2 = hn::Zero(d);  // and two steps ago

  // One pixel of every lane of a vector: t is the error sum, the dot is known from t and a
  // threshold of the luminance alone (t < 8 (128 - Y), less 7 from Y = 128 on), beside the
  // division by 8 toward zero.
  auto pixel = [&](V y, V in, V& carry, V& left, V& down, int32_t* to, uint8_t* bits) HWY_ATTR {
    const V t = hn::Add(in, carry);
    const V threshold =
        hn::Sub(hn::ShiftLeft<3>(hn::Sub(k128, y)), hn::IfThenElseZero(hn::Gt(y, k127), k7));
    const auto isDot = hn::Lt(t, threshold);
    const V dot = hn::VecFromMask(d, isDot);  // all ones for a dot
    const V q = hn::ShiftRight<3>(hn::Add(t, hn::And(hn::ShiftRight<31>(t), k7)));
    // e = value - (255 without a dot)
    const V e = hn::Add(q, hn::Add(hn::Sub(y, k255), hn::And(dot, k255)));
    carry = hn::Add(hn::ShiftLeft<1>(e), e);
    down = hn::Add(carry, left);
    left = hn::ShiftLeft<1>(e);
    hn::StoreU(hn::Or(left, hn::And(dot, k1)), d, to);
    hn::StoreMaskBits(d, isDot, bits);
  };

  for (LONG s = 0; s < steps; ++s) {
    const V fromA = hn::TableLookupLanes(downA2, rotate);
    const V fromB = hn::TableLookupLanes(downB2, rotate);
    const V inA = hn::IfThenElse(first, hn::Set(d, carried[s]), fromA);
    const V inB = hn::IfThenElse(first, fromA, fromB);
    if (s < 2 * rows) {
      // A lane starting its row has nothing from the left.
      const V now = hn::Set(d, static_cast<int32_t>(s));
      const auto beginsA = hn::Eq(startA, now);
      const auto beginsB = hn::Eq(startB, now);
      carryA = hn::IfThenZeroElse(beginsA, carryA);
      leftA = hn::IfThenZeroElse(beginsA, leftA);
      carryB = hn::IfThenZeroElse(beginsB, carryB);
      leftB = hn::IfThenZeroElse(beginsB, leftB);
    }
    const BYTE* y = luminance + static_cast<size_t>(s) * rows;
    int32_t* to = out + static_cast<size_t>(s) * rows;
    V downA, downB;
    uint8_t bitsA[8] = {}, bitsB[8] = {};
    pixel(hn::PromoteTo(d, hn::LoadU(d8, y)), inA, carryA, leftA, downA, to, bitsA);
    pixel(hn::PromoteTo(d, hn::LoadU(d8, y + n)), inB, carryB, leftB, downB, to + n, bitsB);
    lastDown[s] = hn::GetLane(hn::TableLookupLanes(downB, rotate));
    uint32_t a = 0, b = 0;
    std::memcpy(&a, bitsA, 4);
    std::memcpy(&b, bitsB, 4);
    dots[s] = a | (b << n);
    downA2 = downA1;
    downB2 = downB1;
    downA1 = downA;
    downB1 = downB;
  }
}

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace render
}  // namespace kelvra
HWY_AFTER_NAMESPACE();
