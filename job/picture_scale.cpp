// The row-by-row box scaler. Lengths are measured in units that make both grids whole: along x a
// source pixel is ow units wide and an output pixel sw units, so output column x covers units
// [x * sw, (x + 1) * sw) and source column s covers [s * ow, (s + 1) * ow); the same along y with
// oh and sh. Every output pixel's weights then add up to sw (across) times sh (down).
#include <algorithm>
#include <cstring>
#include <utility>

#include "job/picture_scale-private.h"

namespace kelvra::job {
engine::Image WhiteImage(int width, int height) {
  engine::Image image;
  image.width = width;
  image.height = height;
  image.stride = ImageStride(width);
  const size_t bytes = static_cast<size_t>(image.stride) * static_cast<size_t>(height);
  // Room first, untouched, so that the advice comes before its pages are.
  image.pixels.reserve(bytes);
  engine::AdviseHugePages(image.pixels.data(), bytes);
  image.pixels.assign(bytes, 0xFF);
  return image;
}

RowScaler::RowScaler(int sourceWidth, int sourceHeight, int outWidth, int outHeight, RECTL keep)
    : sw_(sourceWidth),
      sh_(sourceHeight),
      ow_(outWidth),
      oh_(outHeight),
      identity_(sourceWidth == outWidth && sourceHeight == outHeight) {
  keep_ = RECTL{std::max<LONG>(keep.left, 0), std::max<LONG>(keep.top, 0),
                std::min<LONG>(keep.right, outWidth), std::min<LONG>(keep.bottom, outHeight)};
  if (keep_.left >= keep_.right || keep_.top >= keep_.bottom) keep_ = RECTL{0, 0, 0, 0};
  const int keptWidth = keep_.right - keep_.left;
  out_ = WhiteImage(keptWidth, keep_.bottom - keep_.top);
  firstOpen_ = keep_.top;
  if (identity_) return;

  // The source pixels under each kept output column and how much of each lies under it.
  const int64_t sw = sw_, ow = ow_;
  spans_.reserve(keptWidth);
  for (int x = keep_.left; x < keep_.right; ++x) {
    const int64_t lo = x * sw, hi = lo + sw;
    const int first = static_cast<int>(lo / ow), last = static_cast<int>((hi - 1) / ow);
    spans_.push_back(Span{first, last - first + 1, static_cast<int>(weights_.size())});
    for (int s = first; s <= last; ++s) {
      const int64_t from = std::max<int64_t>(lo, s * ow), to = std::min<int64_t>(hi, (s + 1) * ow);
      weights_.push_back(static_cast<int32_t>(to - from));
    }
  }
  rowSums_.assign(static_cast<size_t>(keptWidth) * 3, 0);
}

bool RowScaler::NextRowMatters() const {
  if (nextSource_ >= sh_ || keep_.top >= keep_.bottom) return false;
  const int64_t lo = int64_t(nextSource_) * oh_, hi = lo + oh_;
  const int64_t first = lo / sh_, last = (hi - 1) / sh_;
  return last >= keep_.top && first < keep_.bottom;
}

uint8_t* RowScaler::DirectRow() {
  const int y = nextSource_;
  if (!identity_ || keep_.left != 0 || keep_.right != sw_ || y < keep_.top || y >= keep_.bottom) {
    return nullptr;
  }
  return out_.pixels.data() + static_cast<size_t>(y - keep_.top) * out_.stride;
}

void RowScaler::AddRow(const uint8_t* rgb) {
  const int y = nextSource_++;
  if (keep_.top >= keep_.bottom) return;
  const int keptWidth = keep_.right - keep_.left;
  if (identity_) {
    if (y >= keep_.top && y < keep_.bottom) {
      uint8_t* to = out_.pixels.data() + static_cast<size_t>(y - keep_.top) * out_.stride;
      const uint8_t* from = rgb + 3 * static_cast<size_t>(keep_.left);
      // A row decoded in place (DirectRow) is there already.
      if (from != to) std::memcpy(to, from, 3 * static_cast<size_t>(keptWidth));
    }
    return;
  }

  const int64_t lo = int64_t(y) * oh_, hi = lo + oh_;
  const int first = static_cast<int>(std::max<int64_t>(lo / sh_, keep_.top));
  const int last = static_cast<int>(std::min<int64_t>((hi - 1) / sh_, keep_.bottom - 1));
  if (first <= last) {
    // The row resampled across the kept columns.
    for (int i = 0; i < keptWidth; ++i) {
      const Span& span = spans_[i];
      const uint8_t* p = rgb + 3 * static_cast<size_t>(span.first);
      const int32_t* w = weights_.data() + span.weightsAt;
      int64_t r = 0, g = 0, b = 0;
      for (int k = 0; k < span.count; ++k, p += 3) {
        r += int64_t(w[k]) * p[0];
        g += int64_t(w[k]) * p[1];
        b += int64_t(w[k]) * p[2];
      }
      rowSums_[3 * i] = r;
      rowSums_[3 * i + 1] = g;
      rowSums_[3 * i + 2] = b;
    }
    // ... and laid into each output row it reaches, by how much of it lies in that row.
    for (int oy = first; oy <= last; ++oy) {
      const size_t slot = static_cast<size_t>(oy - firstOpen_);
      while (open_.size() <= slot) {
        if (spare_.empty()) {
          open_.emplace_back(rowSums_.size(), 0);
        } else {
          open_.push_back(std::move(spare_.back()));
          spare_.pop_back();
        }
      }
      const int64_t weight =
          std::min<int64_t>(hi, int64_t(oy + 1) * sh_) - std::max<int64_t>(lo, int64_t(oy) * sh_);
      std::vector<int64_t>& acc = open_[slot];
      for (size_t i = 0; i < acc.size(); ++i) acc[i] += weight * rowSums_[i];
    }
  }
  // Output rows that no later source row reaches are done.
  while (firstOpen_ < keep_.bottom && int64_t(firstOpen_ + 1) * sh_ <= hi) {
    FinishRow(firstOpen_);
  }
}

void RowScaler::FinishRow(int outRow) {
  if (!open_.empty()) {
    const RoundedDivision divide(int64_t(sw_) * sh_);
    uint8_t* o = out_.pixels.data() + static_cast<size_t>(outRow - keep_.top) * out_.stride;
    const std::vector<int64_t>& acc = open_.front();
    for (size_t i = 0; i < acc.size(); ++i) o[i] = static_cast<uint8_t>(divide(acc[i]));
    // The accumulator is kept for the next row that opens.
    std::vector<int64_t> spare = std::move(open_.front());
    open_.pop_front();
    std::fill(spare.begin(), spare.end(), 0);
    spare_.push_back(std::move(spare));
  }
  ++firstOpen_;
}

engine::Image RowScaler::Take() {
  return std::move(out_);
}

}  // namespace kelvra::job
