// The raster row's layout, the step-by-step row builder and the layout of natural bits.
#include "render/raster_row.h"

#include <cstring>

#include "render/classify.h"

namespace {

// Places the dots that `dot(x, pixel)` asks for in the image area of a raster row. The layout
// is fixed for the row, so the loop is split by it once rather than tested per pixel.
template <typename Dot>
inline void placeDots(const RasterLayout& layout, const BYTE* pageRow, BYTE* row, Dot dot) {
  BYTE* area = row + layout.left;
  const LONG columns = layout.columns;
  if (!layout.mirror) {
    BYTE* last = area + layout.bytes - 1;
    for (LONG x = 0; x < columns; ++x) {
      if (dot(x, pageRow + 3 * x)) putBitPix2(x, last - (x >> 3), 1);
    }
  } else {
    const LONG flip = layout.width - 1;
    for (LONG x = 0; x < columns; ++x) {
      if (dot(x, pageRow + 3 * x)) putBitPix2(flip - x, area + (x >> 3), 1);
    }
  }
}

// Every byte with its bits in the opposite order: bit k becomes bit 7 - k.
struct ReversedBytes {
  BYTE of[256];
  constexpr ReversedBytes() : of() {
    for (int b = 0; b < 256; ++b) {
      int r = 0;
      for (int k = 0; k < 8; ++k) r |= ((b >> k) & 1) << (7 - k);
      of[b] = static_cast<BYTE>(r);
    }
  }
};
constexpr ReversedBytes kReversed;
static_assert(kReversed.of[0x01] == 0x80 && kReversed.of[0x0E] == 0x70);

}  // namespace

RasterLayout MakeRasterLayout(LONG width, bool mirror) {
  RasterLayout layout;
  layout.width = width;
  const LONG groups = width / 8 + (width % 8 != 0 ? 1 : 0);
  layout.bytes = groups < kRasterRowBytes ? groups : kRasterRowBytes;
  layout.left = (kRasterRowBytes - layout.bytes) / 2;
  const LONG headColumns = 8 * layout.bytes;
  layout.columns = width < headColumns ? width : headColumns;
  layout.mirror = mirror;
  return layout;
}

void BuildRasterRow(const RasterLayout& layout, const PlaneRows& rule, const BYTE* pageRow,
                    const BYTE* textRow, LONG y, BYTE* row) {
  std::memset(row, 0, kRasterRowBytes);
  switch (rule.rule) {
    case DotRule::kPlane: {
      const int plane = rule.plane;
      if (textRow == nullptr) {
        placeDots(layout, pageRow, row, [plane](LONG, const BYTE* p) {
          return getIndexPlane(p[0], p[1], p[2]) == plane;
        });
      } else {
        placeDots(layout, pageRow, row, [plane, textRow](LONG x, const BYTE* p) {
          if (getIndexPlane(p[0], p[1], p[2]) == plane) return true;
          const BYTE* t = textRow + 3 * x;
          return getIndexPlane(t[0], t[1], t[2]) == plane;
        });
      }
      break;
    }
    case DotRule::kAnyInk:
      placeDots(layout, pageRow, row,
                [](LONG, const BYTE* p) { return getIndexPlane(p[0], p[1], p[2]) != PLANE_WHITE; });
      break;
    case DotRule::kHalftone:
      if (rule.halftone.kind == HalftoneKind::kErrorDiffusion) {
        const LONG width = layout.width;
        int32_t* errors = rule.errors;
        placeDots(layout, pageRow, row, [y, width, errors](LONG x, const BYTE* p) {
          return errdifConv(p[0], p[1], p[2], x, y, width, errors) == 0;
        });
      } else {
        const BYTE* matrix = rule.halftone.matrix;
        placeDots(layout, pageRow, row, [y, matrix](LONG x, const BYTE* p) {
          return dithConv(p[0], p[1], p[2], x, y, matrix) == 0;
        });
      }
      break;
  }
}

void LayOutBits(const RasterLayout& layout, const BYTE* natural, BYTE* area) {
  const LONG bytes = layout.bytes;
  if (!layout.mirror) {
    // Column x is bit 8B - 1 - x of the area's bit string: bytes in reverse order, each byte's
    // bits reversed.
    for (LONG g = 0; g < bytes; ++g) area[bytes - 1 - g] = kReversed.of[natural[g]];
    return;
  }
  const int turn = MirrorTurn(layout);
  for (LONG g = 0; g < bytes; ++g) {
    const unsigned b = natural[g];
    area[g] = static_cast<BYTE>(turn == 0 ? b : (b << turn) | (b >> (8 - turn)));
  }
}
