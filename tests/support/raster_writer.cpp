// Raster streams for tests (see raster_writer.h).
#include "raster_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kelvra::test {

// cupsBitsPerPixel must be set beforehand, as the line length comes from it: 1200 pixels of 24
// bits give 3600 bytes. A width of 101.6 mm becomes 288 points.
void SetRasterSize(cups_page_header2_t* h, double widthMm, double lengthMm, unsigned width,
                   unsigned height) {
  h->cupsPageSize[0] = static_cast<float>(widthMm * 72.0 / 25.4);
  h->cupsPageSize[1] = static_cast<float>(lengthMm * 72.0 / 25.4);
  h->PageSize[0] = static_cast<unsigned>(std::lround(h->cupsPageSize[0]));
  h->PageSize[1] = static_cast<unsigned>(std::lround(h->cupsPageSize[1]));
  h->cupsWidth = width;
  h->cupsHeight = height;
  h->cupsBytesPerLine = width * h->cupsBitsPerPixel / 8;
}

cups_page_header2_t RasterHeader(double widthMm, double lengthMm, unsigned width, unsigned height,
                                 unsigned bytesPerPixel) {
  cups_page_header2_t h;
  std::memset(&h, 0, sizeof h);
  h.cupsBitsPerColor = 8;
  h.cupsBitsPerPixel = 8 * bytesPerPixel;
  h.cupsColorSpace = bytesPerPixel == 3 ? CUPS_CSPACE_SRGB : CUPS_CSPACE_SW;
  h.cupsColorOrder = CUPS_ORDER_CHUNKED;
  h.HWResolution[0] = h.HWResolution[1] = 300;
  h.NumCopies = 1;
  SetRasterSize(&h, widthMm, lengthMm, width, height);
  return h;
}

RasterWriter::RasterWriter(const std::string& path, cups_mode_t mode) {
  fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd_, 0) << path;
  ownsFd_ = true;
  // After a failed open raster_ stays null, which turns Page into a no-op.
  if (fd_ >= 0) raster_ = cupsRasterOpen(fd_, mode);
  EXPECT_NE(raster_, nullptr) << path;
}

// ownsFd_ keeps its default of false, so Close leaves the descriptor open.
RasterWriter::RasterWriter(int fd, cups_mode_t mode) : fd_(fd) {
  raster_ = cupsRasterOpen(fd_, mode);
  EXPECT_NE(raster_, nullptr);
}

void RasterWriter::Page(const cups_page_header2_t& header,
                        const std::function<const uint8_t*(unsigned y)>& line, unsigned rows) {
  if (raster_ == nullptr) return;
  cups_page_header2_t h = header;
  // A failed assertion returns from Page, so no lines follow a header that was not written.
  ASSERT_TRUE(cupsRasterWriteHeader2(raster_, &h));
  // The default of ~0u is cut to the height here; 10 rows of a 100-line page leave 90 unwritten.
  const unsigned n = std::min(rows, h.cupsHeight);
  for (unsigned y = 0; y < n; ++y) {
    cupsRasterWritePixels(raster_, const_cast<uint8_t*>(line(y)), h.cupsBytesPerLine);
  }
}

void RasterWriter::Page(const cups_page_header2_t& header, const uint8_t* pixels, unsigned rows) {
  const size_t stride = header.cupsBytesPerLine;
  Page(
      header, [&](unsigned y) { return pixels + y * stride; }, rows);
}

// The stream is closed while its descriptor is still open. Resetting both members makes a second
// call harmless, as happens when the destructor follows an explicit Close.
void RasterWriter::Close() {
  if (raster_ != nullptr) cupsRasterClose(raster_);
  raster_ = nullptr;
  if (ownsFd_ && fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace kelvra::test
