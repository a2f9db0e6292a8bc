// Raster lines into a page (see raster_page.h).
#include "job/raster_page.h"

#include <algorithm>

namespace kelvra::job {

std::shared_ptr<engine::Image> NewRasterPicture(int width, int height) {
  auto picture = std::make_shared<engine::Image>();
  picture->width = width;
  picture->height = height;
  // Rounds the row's bytes up to a multiple of 4: a width of 5 needs 15 bytes and gets 16, a width
  // of 4 needs 12 and stays at 12.
  picture->stride = (width * 3 + 3) / 4 * 4;
  picture->pixels.resize(static_cast<size_t>(picture->stride) * static_cast<size_t>(height));
  return picture;
}

void PutRasterLine(engine::Image* picture, int y, const uint8_t* line, int bytesPerPixel) {
  // Rows are found by stride, not by width * 3, because a row may end in padding bytes, which the
  // copies below leave alone.
  uint8_t* row = picture->pixels.data() + static_cast<size_t>(y) * picture->stride;
  if (bytesPerPixel == 3) {
    std::copy(line, line + static_cast<size_t>(picture->width) * 3, row);
  } else {
    // Any bytesPerPixel other than 3 is read as grey, one byte repeated in all three colours.
    for (int x = 0; x < picture->width; ++x) row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = line[x];
  }
}

engine::Page RasterPage(std::shared_ptr<const engine::Image> picture) {
  engine::ImageOp op;
  op.image = std::move(picture);
  op.fit = engine::ImageFit::kActualSize;
  op.at = POINTL{0, 0};
  return engine::Page{{op}};
}

}  // namespace kelvra::job
