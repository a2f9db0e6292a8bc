// The application's printer icon: a plate printer seen from the front, a plate with a band of
// each of its five inks (black, red, green, blue, yellow) coming out of its slot.
//
// Drawn here as pure functions over the unit square and sampled at any size; a small program
// (make_icons.cpp) encodes it at PAPPL's three icon sizes into PNG files compiled into kelvra-app
// (printer_icons.h), so the application draws nothing when it runs.
#pragma once

#include <cstdint>
#include <vector>

namespace kelvra::app::icon {

// PAPPL's icon sizes: small, medium and large, in pixels square.
inline constexpr int kSizes[] = {48, 128, 512};

struct Rgba {
  uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(Rgba, Rgba) = default;
};

// The colours of the five ink bands on the plate, from the top.
inline constexpr Rgba kInkBands[] = {{0, 0, 0, 255},
                                     {230, 30, 30, 255},
                                     {30, 170, 60, 255},
                                     {30, 80, 220, 255},
                                     {245, 205, 20, 255}};

// The icon's colour at a point of the unit square (0,0 top-left), transparent outside it.
Rgba IconColour(double x, double y);

// The icon at size x size pixels, rows top to bottom, each pixel the mean of 4 x 4 samples.
// REQUIRES: size > 0
std::vector<Rgba> IconPixels(int size);

}  // namespace kelvra::app::icon
