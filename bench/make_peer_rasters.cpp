// The pages scripts/bench_peers.sh hands to the CUPS filters it compares: the same label page,
// 472 x 1772 dots at 300 dpi (a 40 x 150 mm plate), written as each filter takes it.
//
//   kelvra_bench_make_peer_rasters KIND PAGES OUT
//
// KIND is "rgb" (8-bit sRGB, as CUPS hands a colour page to rastertokelvra), "mono" (1-bit
// black, as the label filters take it) or "png" (the page as a PNG picture, for the printer
// applications; PAGES is then 1). The page: a frame, a disc, a grey band and lines of
// glyph-like strokes, one pixel per dot; in "mono" what is not white is black.
#include <cups/raster.h>
#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr unsigned kWidth = 472, kHeight = 1772;

// The label's pixel at (x, y): red, green, blue.
void labelPixel(unsigned x, unsigned y, unsigned char* p) {
  p[0] = p[1] = p[2] = 255;
  const int dx = static_cast<int>(x) - 236, dy = static_cast<int>(y) - 500;
  if (dx * dx + dy * dy < 150 * 150) p[0] = 220, p[1] = 20, p[2] = 30;
  if (y > 900 && y < 1000) p[0] = p[1] = p[2] = static_cast<unsigned char>(x * 255 / kWidth);
  if (x < 6 || y < 6 || x >= kWidth - 6 || y >= kHeight - 6) p[0] = 0, p[1] = 0, p[2] = 200;
  if (y > 1100 && y < 1600 && (y / 40) % 2 == 0 && x > 20 && x < kWidth - 20 && x % 5 < 2 &&
      (x / 60) % 4 != 3) {
    p[0] = p[1] = p[2] = 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s rgb|mono PAGES OUT\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const int pages = std::atoi(argv[2]);
  const bool rgb = kind == "rgb";
  if ((!rgb && kind != "mono" && kind != "png") || pages <= 0) {
    std::fprintf(stderr, "%s: KIND is rgb, mono or png, PAGES a count above 0\n", argv[0]);
    return 2;
  }
  if (kind == "png") {
    std::vector<unsigned char> pixels(3 * kWidth * kHeight);
    for (unsigned y = 0; y < kHeight; ++y) {
      for (unsigned x = 0; x < kWidth; ++x) labelPixel(x, y, &pixels[3 * (y * kWidth + x)]);
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = kWidth;
    image.height = kHeight;
    image.format = PNG_FORMAT_RGB;
    if (!png_image_write_to_file(&image, argv[3], 0, pixels.data(), 0, nullptr)) {
      std::fprintf(stderr, "%s: %s\n", argv[3], image.message);
      return 1;
    }
    return 0;
  }
  const int fd = open(argv[3], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(argv[3]);
    return 1;
  }
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  h.HWResolution[0] = h.HWResolution[1] = 300;
  h.cupsWidth = kWidth;
  h.cupsHeight = kHeight;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  if (rgb) {
    h.cupsBitsPerColor = 8;
    h.cupsBitsPerPixel = 24;
    h.cupsColorSpace = CUPS_CSPACE_SRGB;
    h.cupsBytesPerLine = 3 * kWidth;
    h.cupsInteger[0] = 1;  // colour, no halftoning, density 3
    h.cupsInteger[2] = 3;
  } else {
    h.cupsBitsPerColor = 1;
    h.cupsBitsPerPixel = 1;
    h.cupsColorSpace = CUPS_CSPACE_K;
    h.cupsBytesPerLine = (kWidth + 7) / 8;
  }
  h.cupsPageSize[0] = 40 * 72 / 25.4f;
  h.cupsPageSize[1] = 150 * 72 / 25.4f;
  h.PageSize[0] = static_cast<unsigned>(std::lround(h.cupsPageSize[0]));
  h.PageSize[1] = static_cast<unsigned>(std::lround(h.cupsPageSize[1]));
  h.NumCopies = 1;
  std::strcpy(h.MediaClass, "");
  std::vector<unsigned char> line(h.cupsBytesPerLine);
  for (int page = 0; page < pages; ++page) {
    if (!cupsRasterWriteHeader2(raster, &h)) {
      std::fprintf(stderr, "%s: the page header cannot be written\n", argv[3]);
      return 1;
    }
    for (unsigned y = 0; y < kHeight; ++y) {
      std::fill(line.begin(), line.end(), 0);
      for (unsigned x = 0; x < kWidth; ++x) {
        unsigned char p[3];
        labelPixel(x, y, p);
        if (rgb) {
          std::memcpy(&line[3 * x], p, 3);
        } else if (p[0] != 255 || p[1] != 255 || p[2] != 255) {
          line[x / 8] |= static_cast<unsigned char>(0x80 >> (x % 8));
        }
      }
      cupsRasterWritePixels(raster, line.data(), h.cupsBytesPerLine);
    }
  }
  cupsRasterClose(raster);
  return close(fd) == 0 ? 0 : 1;
}
