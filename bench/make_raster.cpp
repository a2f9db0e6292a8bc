// A CUPS raster job as the plate printer's queue hands it to rastertokelvra, for measuring the
// filter on long jobs (scripts/filter_memory.sh):
//
//   kelvra_bench_make_raster FILE PAGES WIDTH_MM LENGTH_MM
//
// Every page is the whole plate at 300 dpi in 8-bit sRGB, colour stripes that differ from page
// to page, with the settings the queue's defaults put in the header (monochrome, no halftone,
// density 3).
#include <cups/raster.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: kelvra_bench_make_raster FILE PAGES WIDTH_MM LENGTH_MM\n");
    return 2;
  }
  const int pages = std::atoi(argv[2]);
  const double widthMm = std::atof(argv[3]), lengthMm = std::atof(argv[4]);
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  h.cupsBitsPerColor = 8;
  h.cupsColorSpace = CUPS_CSPACE_SRGB;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.cupsBitsPerPixel = 24;
  h.HWResolution[0] = h.HWResolution[1] = 300;
  h.cupsWidth = static_cast<unsigned>(widthMm * 300 / 25.4);
  h.cupsHeight = static_cast<unsigned>(lengthMm * 300 / 25.4);
  h.cupsBytesPerLine = h.cupsWidth * 3;
  h.cupsPageSize[0] = static_cast<float>(widthMm * 72 / 25.4);
  h.cupsPageSize[1] = static_cast<float>(lengthMm * 72 / 25.4);
  h.PageSize[0] = static_cast<unsigned>(std::lround(h.cupsPageSize[0]));
  h.PageSize[1] = static_cast<unsigned>(std::lround(h.cupsPageSize[1]));
  h.NumCopies = 1;
  h.cupsInteger[2] = 3;  // density
  const int fd = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  cups_raster_t* raster = cupsRasterOpen(fd, CUPS_RASTER_WRITE);
  std::vector<unsigned char> line(h.cupsBytesPerLine);
  for (int p = 0; p < pages; ++p) {
    if (!cupsRasterWriteHeader2(raster, &h)) return 1;
    for (unsigned y = 0; y < h.cupsHeight; ++y) {
      for (unsigned x = 0; x < h.cupsWidth; ++x) {
        const unsigned band = (x / 16 + y / 64 + static_cast<unsigned>(p)) % 4;
        unsigned char* px = &line[3 * x];
        px[0] = band == 1 ? 255 : band == 0 ? 0 : 255;
        px[1] = band == 2 ? 255 : band == 0 ? 0 : 255;
        px[2] = band == 3 ? 255 : band == 0 ? 0 : 255;
      }
      cupsRasterWritePixels(raster, line.data(), h.cupsBytesPerLine);
    }
  }
  cupsRasterClose(raster);
  close(fd);
  return 0;
}
