// The application's printer icon (see printer_icon.h).
#include "app/icon/printer_icon.h"

#include <cmath>

namespace kelvra::app::icon {
namespace {

struct Box {
  double left, top, right, bottom, radius = 0;
  bool Holds(double x, double y) const {
    if (x < left || x >= right || y < top || y >= bottom) return false;
    // The rounded corners: outside the quarter circle of a corner square is outside.
    const double cx = x < left + radius ? left + radius : x > right - radius ? right - radius : x;
    const double cy = y < top + radius ? top + radius : y > bottom - radius ? bottom - radius : y;
    return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius;
  }
};

constexpr Rgba kBody{58, 74, 92, 255};
constexpr Rgba kBodyTop{82, 101, 122, 255};
constexpr Rgba kSlot{28, 36, 48, 255};
constexpr Rgba kPanel{201, 211, 221, 255};
constexpr Rgba kPlate{250, 250, 247, 255};
constexpr Rgba kPlateEdge{120, 128, 138, 255};
constexpr Rgba kLight{53, 199, 89, 255};

// The layers, from the back: the body with its top face, the slot, the front panel and the
// status light; the plate in front of the body's top, coming out of the slot.
Rgba Layered(double x, double y) {
  Rgba colour;
  const Box body{0.08, 0.40, 0.92, 0.86, 0.08};
  if (body.Holds(x, y)) colour = y < 0.50 ? kBodyTop : kBody;
  if (Box{0.20, 0.62, 0.80, 0.72, 0.02}.Holds(x, y)) colour = kPanel;
  if (std::hypot(x - 0.82, y - 0.555) <= 0.035) colour = kLight;
  if (Box{0.22, 0.445, 0.78, 0.475}.Holds(x, y)) colour = kSlot;
  const Box plate{0.28, 0.06, 0.72, 0.46};
  if (plate.Holds(x, y)) {
    const Box inner{plate.left + 0.018, plate.top + 0.018, plate.right - 0.018, plate.bottom};
    colour = inner.Holds(x, y) ? kPlate : kPlateEdge;
    for (int i = 0; i < 5; ++i) {
      const double top = 0.11 + i * 0.062;
      if (Box{0.34, top, 0.66, top + 0.04}.Holds(x, y)) colour = kInkBands[i];
    }
  }
  return colour;
}

}  // namespace

Rgba IconColour(double x, double y) {
  if (x < 0 || y < 0 || x >= 1 || y >= 1) return {};
  return Layered(x, y);
}

std::vector<Rgba> IconPixels(int size) {
  constexpr int kSamples = 4;
  std::vector<Rgba> pixels(static_cast<size_t>(size) * static_cast<size_t>(size));
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      // Colours are averaged weighted by their cover, so edges blend into transparency cleanly.
      double r = 0, g = 0, b = 0, a = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const Rgba c =
              IconColour((px + (sx + 0.5) / kSamples) / size, (py + (sy + 0.5) / kSamples) / size);
          const double w = c.a / 255.0;
          r += c.r * w, g += c.g * w, b += c.b * w, a += w;
        }
      }
      Rgba& out = pixels[static_cast<size_t>(py) * static_cast<size_t>(size) + px];
      if (a > 0) {
        out =
            Rgba{static_cast<uint8_t>(std::lround(r / a)), static_cast<uint8_t>(std::lround(g / a)),
                 static_cast<uint8_t>(std::lround(b / a)),
                 static_cast<uint8_t>(std::lround(255 * a / (kSamples * kSamples)))};
      }
    }
  }
  return pixels;
}

}  // namespace kelvra::app::icon
