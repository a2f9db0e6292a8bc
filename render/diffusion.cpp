// Error diffusion of a band: the wavefront's input laid out, the guessed row starts repaired, the
// dots packed and what the block carries to the next one.
#include "render/diffusion.h"

#include <stddef.h>

#include <algorithm>
#include <cstring>

namespace {

// Entries a vector of steps' dots may read beyond the last step when a row is packed.
constexpr size_t kDotsSlack = 32;

// Whether the error sum t gives the pixel of luminance y a dot: value y + t / 8 (truncated)
// below 128.
inline bool isDot(int32_t y, int32_t t) {
  return y + t / 8 < 128;
}

// The error of a pixel and its dot, as the wavefront stores them.
inline int32_t errorOf(int32_t stored) {
  return stored >> 1;
}

}  // namespace

LONG BandDiffusion::StepsOf(const RowKernels& k, LONG columns) {
  // Whole groups of four: the wavefront gathers four steps' luminances at once.
  return (columns + 2 * (k.diffusionRows - 1) + 3) / 4 * 4;
}

size_t BandDiffusion::ScratchEntries(const RowKernels& k, LONG columns) {
  const size_t rows = static_cast<size_t>(k.diffusionRows);
  const size_t steps = static_cast<size_t>(StepsOf(k, columns));
  // carried, guesses, skewed, the steps' dots (and what a vector reads beyond them), lastDown
  return steps + rows + steps * rows + (steps + kDotsSlack) + steps;
}

BandDiffusion::BandDiffusion(const RowKernels& k, LONG width, LONG columns, int32_t* scratch)
    : kernels_(k),
      width_(width),
      columns_(columns),
      rows_(k.diffusionRows),
      steps_(StepsOf(k, columns)) {
  const size_t steps = static_cast<size_t>(steps_);
  carried_ = scratch;
  guesses_ = carried_ + steps;
  skewed_ = guesses_ + rows_;
  dots_ = reinterpret_cast<uint32_t*>(skewed_ + steps * rows_);
  lastDown_ = reinterpret_cast<int32_t*>(dots_ + steps + kDotsSlack);
}

void BandDiffusion::Diffuse(const BYTE* luminance, size_t rowStride, LONG count, BYTE* natural,
                            size_t naturalStride) {
  const LONG R = rows_;
  kernels_.diffuseWave(luminance, static_cast<ptrdiff_t>(rowStride), carried_, guesses_, steps_,
                       skewed_, dots_, lastDown_);
  const LONG repaired = Repair(luminance, rowStride, count);

  for (LONG j = 0; j < count; ++j)
    kernels_.packDiffusedRow(dots_, j, columns_, natural + j * naturalStride);

  // What the block's last row carries to the next block's first.
  // The wavefront gave it, but where the repair changed the row.
  const LONG last = R - 1;
  if (count < R) return;
  std::memcpy(carried_, lastDown_ + 2 * last, sizeof(int32_t) * columns_);
  for (LONG x = 0; x <= repaired + 1 && x < columns_; ++x) {
    carried_[x] = 3 * errorOf(at(last, x)) + (x > 0 ? 2 * errorOf(at(last, x - 1)) : 0);
  }
  if (columns_ == width_) {
    // The last pixel of a full row carries to the first of the next row (3e) and of the row
    // after it (2e).
    carried_[0] += 3 * errorOf(at(last, columns_ - 1)) + 2 * errorOf(at(last - 1, columns_ - 1));
    lastError_ = errorOf(at(last, columns_ - 1));
  }
}

LONG BandDiffusion::Repair(const BYTE* luminance, size_t rowStride, LONG count) {
  if (columns_ != width_) return 0;  // rows cut short: no row's error reaches the next row
  // The block's first row began with what the band's rows above carry (carried_): it is true.
  // The error of the last pixel of the row above and of the one above that.
  int32_t above = errorOf(at(0, columns_ - 1));
  int32_t twoAbove = lastError_;
  // The last pixel of the row above whose error the repair changed (-1: none). What that row
  // carries down changed at most up to the pixel after it, so from there on a pixel that comes
  // out as the guessed run had it ends the repair.
  LONG changed = -1;
  for (LONG j = 1; j < count; ++j) {
    const BYTE* row = luminance + j * rowStride;
    int32_t left = 0;  // error of the pixel to the left
    LONG changedHere = -1;
    // What the ends of the two rows above carry to the first pixel; the next block's row j
    // starts with it as its guess.
    const int32_t startCarry = 3 * above + 2 * twoAbove;
    guesses_[j] = startCarry;
    for (LONG x = 0; x < columns_; ++x) {
      const int32_t fromAbove =
          3 * errorOf(at(j - 1, x)) + (x > 0 ? 2 * errorOf(at(j - 1, x - 1)) : startCarry);
      const int32_t t = fromAbove + 3 * left;
      const int32_t y = row[x];
      const bool dot = isDot(y, t);
      const int32_t error = y + t / 8 - (dot ? 0 : 255);
      const int32_t stored = 2 * error + (dot ? 1 : 0);
      int32_t& guessed = at(j, x);
      if (stored == guessed) {
        if (x > changed) break;
      } else {
        guessed = stored;
        uint32_t& bits = dots_[x + 2 * j];
        bits = (bits & ~(1u << j)) | (dot ? 1u << j : 0u);
        changedHere = x;
      }
      left = error;
    }
    changed = changedHere;
    twoAbove = above;
    above = errorOf(at(j, columns_ - 1));
  }
  return changed;
}
