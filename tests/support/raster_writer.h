// CUPS raster streams for tests, written with libcups's own writer (cupsRasterWrite*), as CUPS's
// rasterisers and IPP clients send them to the filter and the printer application.
//
// RasterHeader makes a page header of 8 bits a colour, chunked, at 300 dpi: `bytesPerPixel` 3
// (sRGB) or 1 (grey, 0 black), `width` x `height` pixels on a page of widthMm x lengthMm (in
// points, as the float cupsPageSize and the rounded PageSize), one copy. Tests set what else they
// need (cupsInteger, NumCopies, MediaClass...) on the header it returns. RasterWriter writes a
// stream page by page: a header, then its lines as a callback gives them (or fewer, to cut a page
// short); Close ends the stream.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kelvra::test {

// SetRasterSize puts the page's size into a header: the page in points and the raster in pixels.
void SetRasterSize(cups_page_header2_t* header, double widthMm, double lengthMm, unsigned width,
                   unsigned height);

cups_page_header2_t RasterHeader(double widthMm, double lengthMm, unsigned width, unsigned height,
                                 unsigned bytesPerPixel = 3);

class RasterWriter {
 public:
  // Opens the stream in a new file at `path` (a failure fails the test); mode as cupsRasterOpen
  // takes it: CUPS_RASTER_WRITE, _COMPRESSED, _PWG or _APPLE.
  explicit RasterWriter(const std::string& path, cups_mode_t mode = CUPS_RASTER_WRITE);
  // The same on a file descriptor of the caller's, which it keeps.
  RasterWriter(int fd, cups_mode_t mode);
  ~RasterWriter() { Close(); }
  RasterWriter(const RasterWriter&) = delete;
  RasterWriter& operator=(const RasterWriter&) = delete;

  // One page: its header and the first `rows` of its lines (all by default), line y as line(y)
  // gives it (cupsBytesPerLine bytes).
  void Page(const cups_page_header2_t& header,
            const std::function<const uint8_t*(unsigned y)>& line, unsigned rows = ~0u);
  // A page whose lines follow one another in `pixels` (height x cupsBytesPerLine bytes).
  void Page(const cups_page_header2_t& header, const uint8_t* pixels, unsigned rows = ~0u);
  void Close();

 private:
  cups_raster_t* raster_ = nullptr;
  int fd_ = -1;
  bool ownsFd_ = false;
};

}  // namespace kelvra::test
