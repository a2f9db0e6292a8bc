// The nearest colour that prints: for a colour the printer turns into no ink (a light grey, a
// pale tint), the colour closest to it (by distance in RGB) that the colour classification puts
// in an ink plane, and the hint that names it. In a monochrome job every colour that is not white
// prints black, so there the nearest colour is the nearest one the classification does not call
// white.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace kelvra::job {

struct NearestInk {
  uint32_t rgb = 0;  // 0xRRGGBB
  int plane = 0;     // the ink it prints in (render/classify.h's plane index)
};

// REQUIRES: rgb prints no ink (the classification calls it white)
NearestInk NearestPrintingColour(uint32_t rgb);

// The lightest grey at or below `level` (0-255) that prints.
int NearestPrintingGrey(int level);

// "#C8C8C8 prints no ink; the nearest colour that prints is #A3C8E0 (blue), the nearest grey
// #7E7E7E (black)": the ink named as the job prints it, the nearest grey too for a grey.
std::string NearestInkHint(uint32_t rgb, bool color);

}  // namespace kelvra::job
