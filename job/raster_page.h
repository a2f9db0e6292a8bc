// A page of raster lines as the print host takes it: the lines of a raster page (8 bits a
// sample, RGB or grey) become an opaque RGB picture, and the picture is placed one pixel per dot
// at the page's top-left, the rest of the page staying white. The CUPS filter and the printer
// application make their pages this way, so the same pixels print the same dots whichever way
// they came.
//
// Pure code: any thread.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/engine/host.h"
#include "platform/engine/image.h"

namespace kelvra::job {

// A picture of width x height pixels, rows 4-byte aligned, all black until lines are put in.
// REQUIRES: width and height positive
std::shared_ptr<engine::Image> NewRasterPicture(int width, int height);

// Puts raster line y into the picture: bytesPerPixel 3 (red, green, blue) or 1 (grey, 0 black),
// width pixels of it. REQUIRES: 0 <= y < picture.height, line holds picture.width pixels
void PutRasterLine(engine::Image* picture, int y, const uint8_t* line, int bytesPerPixel);

// The page: the picture one pixel per dot at (0, 0).
engine::Page RasterPage(std::shared_ptr<const engine::Image> picture);

}  // namespace kelvra::job
