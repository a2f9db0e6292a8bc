// Scaling a picture while its rows are decoded, keeping only the part that lands on the canvas.
//
// A RowScaler takes the rows of a source picture (sw x sh pixels) one at a time, top to bottom,
// and builds the part `keep` of the picture scaled to ow x oh. Every output pixel is the average
// of the source area it covers, each source pixel weighed by how much of it lies under the output
// pixel (a box filter, exact in integers): output pixel (x, y) covers the source rectangle
// [x * sw / ow, (x + 1) * sw / ow) x [y * sh / oh, (y + 1) * sh / oh). At the same size this is a
// plain copy; enlarging repeats pixels and blends only at the seams between them.
//
// Memory: the kept image, plus one accumulator row of 64-bit sums per output row that the current
// source row reaches (one or two when reducing). The source is never held.
//
// Rows are 3 bytes a pixel, red, green, blue. One thread uses a RowScaler at a time.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "platform/engine/image.h"
#include "platform/types.h"

namespace kelvra::job {

// The rounded quotient (n + d / 2) / d of an output pixel's sum, for 0 <= n < 2^40 and
// 0 < d < 2^31 (a sum is at most 255 times the weights' total d = sw x sh, and sides are at most
// 30,000): n times 1 / d in double is within far less than 1 of n / d, so the truncated product
// is the quotient or one off it, which one multiplication finds. A 64-bit division per byte cost
// as much as all the rest of the scaling.
class RoundedDivision {
 public:
  explicit RoundedDivision(int64_t d)
      : d_(d), half_(d / 2), inverse_(1.0 / static_cast<double>(d)) {}
  int64_t operator()(int64_t sum) const {
    const int64_t n = sum + half_;
    int64_t q = static_cast<int64_t>(static_cast<double>(n) * inverse_);
    if (q * d_ > n) {
      --q;
    } else if ((q + 1) * d_ <= n) {
      ++q;
    }
    return q;
  }

 private:
  int64_t d_, half_;
  double inverse_;
};

class RowScaler {
 public:
  // keep is clipped to the output picture. REQUIRES: all sizes positive
  RowScaler(int sourceWidth, int sourceHeight, int outWidth, int outHeight, RECTL keep);

  // The next source row, 3 x sourceWidth bytes. REQUIRES: fewer than sourceHeight rows so far
  void AddRow(const uint8_t* rgb);

  // Whether the source row that comes next reaches a kept output row at all, so a reader may
  // skip converting it (it must still call AddRow).
  bool NextRowMatters() const;

  // Where the source row that comes next may be decoded straight into the picture (3 x
  // sourceWidth bytes): at one pixel per dot with the whole width kept, that row's place in the
  // kept image; null otherwise (and for a row that is not kept). A row decoded there is still
  // handed to AddRow, which then copies nothing.
  uint8_t* DirectRow();

  // The kept part, once all source rows were added (white where no row arrived).
  engine::Image Take();

  const RECTL& keep() const { return keep_; }

 private:
  struct Span {
    int first;  // first source pixel
    int count;  // source pixels that contribute
    int weightsAt;
  };
  void FinishRow(int outRow);

  int sw_, sh_, ow_, oh_;
  RECTL keep_;
  int nextSource_ = 0;
  bool identity_;
  std::vector<Span> spans_;       // per kept output column
  std::vector<int32_t> weights_;  // horizontal weights, in units of 1 / ow of a source pixel
  std::vector<int64_t> rowSums_;  // one source row resampled across: kept width x 3
  // Accumulators of the output rows still open: open_[i] belongs to row firstOpen_ + i.
  std::deque<std::vector<int64_t>> open_;
  std::vector<std::vector<int64_t>> spare_;  // zeroed, for rows yet to open
  int firstOpen_ = 0;
  engine::Image out_;
};

// The stride of an engine::Image `width` pixels wide: 3 x width rounded up to a multiple of 4.
inline int ImageStride(int width) {
  return (3 * width + 3) & ~3;
}

// A white engine::Image. REQUIRES: width, height >= 0
engine::Image WhiteImage(int width, int height);

}  // namespace kelvra::job
