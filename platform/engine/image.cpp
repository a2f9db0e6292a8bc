// Drawing onto 24-bit pages with pixman.
#include "image.h"

#include <pixman.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace kelvra::engine {
namespace {

// ---- pixman ---------------------------------------------------------------------------------

struct PixmanImageDeleter {
  void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using PixmanImage = std::unique_ptr<pixman_image_t, PixmanImageDeleter>;

// Our red-first 24-bit rows, as pixman names them on this machine's byte order.
constexpr pixman_format_code_t kRgb24 =
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    PIXMAN_b8g8r8;
#else
    PIXMAN_r8g8b8;
#endif

bool Aligned(const void* p, long stride) {
  return reinterpret_cast<uintptr_t>(p) % 4 == 0 && stride % 4 == 0;
}

// The part of r that lies on the target; empty when none does.
RECTL ClipToTarget(const Target& t, const RECTL& r) {
  RECTL c{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, t.width),
          std::min<LONG>(r.bottom, t.height)};
  if (c.left >= c.right || c.top >= c.bottom) c = RECTL{0, 0, 0, 0};
  return c;
}

// Runs draw(dst, offsetX, offsetY) against a pixman image of the target's clipped rectangle
// `area`: the target itself when pixman can take its rows as they are, else a padded copy of
// the area that is copied back afterwards. offsetX/offsetY turn target coordinates into the
// pixman image's.
template <typename Draw>
bool WithDestination(const Target& target, const RECTL& area, std::string* error, Draw draw) {
  if (Aligned(target.bits, target.stride)) {
    PixmanImage dst(pixman_image_create_bits(kRgb24, target.width, target.height,
                                             reinterpret_cast<uint32_t*>(target.bits),
                                             static_cast<int>(target.stride)));
    if (dst == nullptr) {
      *error = "out of memory drawing the page";
      return false;
    }
    draw(dst.get(), 0, 0);
    return true;
  }
  const int w = area.right - area.left, h = area.bottom - area.top;
  const size_t stride = (3 * static_cast<size_t>(w) + 3) & ~size_t{3};
  std::vector<uint8_t> copy;
  try {
    copy.resize(stride * h);
  } catch (...) {
    *error = "out of memory drawing the page";
    return false;
  }
  auto targetRow = [&](int y) {
    return target.bits + static_cast<ptrdiff_t>(area.top + y) * target.stride + 3 * area.left;
  };
  for (int y = 0; y < h; ++y) std::memcpy(copy.data() + stride * y, targetRow(y), 3 * size_t(w));
  PixmanImage dst(pixman_image_create_bits(kRgb24, w, h, reinterpret_cast<uint32_t*>(copy.data()),
                                           static_cast<int>(stride)));
  if (dst == nullptr) {
    *error = "out of memory drawing the page";
    return false;
  }
  draw(dst.get(), -area.left, -area.top);
  for (int y = 0; y < h; ++y) std::memcpy(targetRow(y), copy.data() + stride * y, 3 * size_t(w));
  return true;
}

}  // namespace

// ---- Placing and drawing --------------------------------------------------------------------

RECTL FitRect(int imageWidth, int imageHeight, int pageWidth, int pageHeight, bool centred) {
  const int64_t iw = imageWidth, ih = imageHeight, pw = pageWidth, ph = pageHeight;
  int64_t w, h;
  if (pw * ih <= ph * iw) {
    // The width is the limit: the height follows, rounded to the nearest pixel.
    w = pw;
    h = std::max<int64_t>(1, (ih * pw * 2 + iw) / (iw * 2));
  } else {
    h = ph;
    w = std::max<int64_t>(1, (iw * ph * 2 + ih) / (ih * 2));
  }
  const int64_t x = centred ? (pw - w) / 2 : 0;
  const int64_t y = centred ? (ph - h) / 2 : 0;
  return RECTL{static_cast<LONG>(x), static_cast<LONG>(y), static_cast<LONG>(x + w),
               static_cast<LONG>(y + h)};
}

bool DrawImage(const Target& target, const Image& image, const RECTL& dest, std::string* error) {
  const RECTL area = ClipToTarget(target, dest);
  if (area.right == area.left || image.width <= 0 || image.height <= 0) return true;
  PixmanImage src(pixman_image_create_bits(
      kRgb24, image.width, image.height,
      reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(image.pixels.data())), image.stride));
  if (src == nullptr) {
    *error = "out of memory drawing a picture";
    return false;
  }
  const int64_t dw = int64_t(dest.right) - dest.left, dh = int64_t(dest.bottom) - dest.top;
  if (dw != image.width || dh != image.height) {
    // The transform maps page pixels back to picture pixels.
    const double sx = double(image.width) / double(dw), sy = double(image.height) / double(dh);
    pixman_transform_t transform;
    pixman_transform_init_scale(&transform, pixman_double_to_fixed(sx), pixman_double_to_fixed(sy));
    pixman_image_set_transform(src.get(), &transform);
    pixman_image_set_repeat(src.get(), PIXMAN_REPEAT_PAD);
    if (sx > 1.0 || sy > 1.0) {
      // Reducing: each page pixel averages the picture pixels it covers.
      int count = 0;
      pixman_fixed_t* params = pixman_filter_create_separable_convolution(
          &count, pixman_double_to_fixed(std::max(sx, 1.0)),
          pixman_double_to_fixed(std::max(sy, 1.0)), PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX,
          PIXMAN_KERNEL_BOX, PIXMAN_KERNEL_BOX, 4, 4);
      if (params == nullptr) {
        *error = "out of memory drawing a picture";
        return false;
      }
      pixman_image_set_filter(src.get(), PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, count);
      std::free(params);
    } else {
      pixman_image_set_filter(src.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    }
  }
  return WithDestination(target, area, error, [&](pixman_image_t* dst, int ox, int oy) {
    // Only the visible part is composited; the source offset keeps the picture in place.
    pixman_image_composite32(PIXMAN_OP_SRC, src.get(), nullptr, dst, area.left - dest.left,
                             area.top - dest.top, 0, 0, area.left + ox, area.top + oy,
                             area.right - area.left, area.bottom - area.top);
  });
}

bool FillRect(const Target& target, const RECTL& rect, Rgb color, std::string* error) {
  const RECTL area = ClipToTarget(target, rect);
  if (area.right == area.left) return true;
  return WithDestination(target, area, error, [&](pixman_image_t* dst, int ox, int oy) {
    const pixman_color_t c{static_cast<uint16_t>(color.r * 257),
                           static_cast<uint16_t>(color.g * 257),
                           static_cast<uint16_t>(color.b * 257), 0xFFFF};
    const pixman_box32_t box{area.left + ox, area.top + oy, area.right + ox, area.bottom + oy};
    pixman_image_fill_boxes(PIXMAN_OP_SRC, dst, &c, 1, &box);
  });
}

void AdviseHugePages(void* data, size_t bytes) {
  constexpr size_t kFrom = size_t{4} << 20;
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (data == nullptr || bytes < kFrom) return;
  const uintptr_t first = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace kelvra::engine
