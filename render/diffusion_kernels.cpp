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
// carried[s] is what the rows above carried to pixel s of row 0; out[s × R + j] receives 2e + dot
// of row j's pixel at step s, bit j of dots[s] its dot, and lastDown[s] what row R - 1 carries
// down then. steps is a multiple of 4.
void DiffuseWave(const BYTE* luminance, ptrdiff_t rowStride, const int32_t* carried, LONG steps,
                 int32_t* out, uint32_t* dots, int32_t* lastDown) {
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
  const V k127 = hn::Set(d, 127), k128 = hn::Set(d, 128), k255 = hn::Set(d, 255);
  const V k7 = hn::Set(d, 7), k1 = hn::Set(d, 1);
  // Each lane's luminances are gathered from its row, four pixels at once: at step s lane j reads
  // pixels s - 2j .. s - 2j + 3, at byte offset j × (rowStride - 2) + s.
  const V across = hn::Set(d, static_cast<int32_t>(rowStride - 2));
  const V offsetA = hn::Mul(hn::Iota(d, 0), across);
  const V offsetB = hn::Mul(hn::Iota(d, static_cast<int32_t>(n)), across);
  const int32_t* base = reinterpret_cast<const int32_t*>(luminance);

  V leftA = hn::Zero(d), leftB = hn::Zero(d);    // e of the pixel to the left
  V downA1 = hn::Zero(d), downB1 = hn::Zero(d);  // carried down, made one step ago
  V downA2 = hn::Zero(d), downB2 = hn::Zero(d);  // and two steps ago

  // One pixel of every lane of a vector: t is the error sum, the dot is known from t and a
  // threshold of the luminance alone (t < 8 (128 - Y), less 7 from Y = 128 on), beside the
  // division by 8 toward zero. The pixel to the left gave 3e, the one above 3e and the one above
  // and to the left 2e (in, what the row above carried down).
  auto pixel = [&](V y, V in, V& left, V& down, int32_t* to, uint8_t* bits) HWY_ATTR {
    const V t = hn::Add(in, hn::Add(hn::ShiftLeft<1>(left), left));
    const V threshold =
        hn::Sub(hn::ShiftLeft<3>(hn::Sub(k128, y)), hn::IfThenElseZero(hn::Gt(y, k127), k7));
    const auto isDot = hn::Lt(t, threshold);
    const V dot = hn::VecFromMask(d, isDot);  // all ones for a dot
    const V q = hn::ShiftRight<3>(hn::Add(t, hn::And(hn::ShiftRight<31>(t), k7)));
    // e = value - (255 without a dot)
    const V e = hn::Add(q, hn::Add(hn::Sub(y, k255), hn::And(dot, k255)));
    const V twice = hn::ShiftLeft<1>(e);
    down = hn::Add(hn::Add(twice, e), hn::ShiftLeft<1>(left));
    left = e;
    hn::StoreU(hn::Or(twice, hn::And(dot, k1)), d, to);
    hn::StoreMaskBits(d, isDot, bits);
  };

  auto stepAt = [&](LONG s, V yA, V yB) HWY_ATTR {
    const V fromA = hn::TableLookupLanes(downA2, rotate);
    const V fromB = hn::TableLookupLanes(downB2, rotate);
    const V inA = hn::IfThenElse(first, hn::Set(d, carried[s]), fromA);
    const V inB = hn::IfThenElse(first, fromA, fromB);
    if (s < 2 * rows) {
      // A lane starting its row has nothing from the left.
      const V now = hn::Set(d, static_cast<int32_t>(s));
      leftA = hn::IfThenZeroElse(hn::Eq(startA, now), leftA);
      leftB = hn::IfThenZeroElse(hn::Eq(startB, now), leftB);
    }
    int32_t* to = out + static_cast<size_t>(s) * rows;
    V downA, downB;
    uint8_t bitsA[8] = {}, bitsB[8] = {};
    pixel(yA, inA, leftA, downA, to, bitsA);
    pixel(yB, inB, leftB, downB, to + n, bitsB);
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

// NOLINTNEXTLINE(google-readability-namespace-comments)
}  // namespace HWY_NAMESPACE
}  // namespace render
}  // namespace kelvra
HWY_AFTER_NAMESPACE();
