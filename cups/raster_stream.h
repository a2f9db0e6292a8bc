// The CUPS raster stream as the filter reads it, from a file descriptor, without libcups: linking
// libcups (and the TLS, Kerberos, Avahi and D-Bus libraries it brings) cost the filter more time
// at start-up than printing a label page.
//
// A stream is a 4-byte sync word, then for each page a 1796-byte page header
// (cups_page_header2_t) followed by its cupsHeight rows of cupsBytesPerLine bytes. The sync word
// gives the version and the byte order of the machine that wrote it:
//   "RaSt" (version 1) and "RaS3" (version 3): the rows as they are;
//   "RaS2" (version 2): the rows compressed, see below;
//   the same four bytes reversed ("tSaR", "2SaR", "3SaR"): written on a machine of the other byte
//   order; the header's 81 four-byte fields that follow its four 64-byte strings (AdvanceDistance
//   up to cupsReal[15]) are turned around, the strings after them are taken as they are.
// Version 2 rows: each row begins with a byte n, and the row that follows is used n + 1 times;
// the row is then runs until it is full: a byte c of 0 to 127 is one pixel repeated c + 1 times,
// a byte c of 128 to 255 is 257 - c pixels as they are. A pixel is cupsBitsPerPixel / 8 bytes
// (at least 1) for chunky pixels, else cupsBitsPerColor / 8 bytes (at least 1). A run that would
// go past the row's end is cut at it.
//
// The reader checks only what it needs to find the rows (a line of at least one byte, a whole
// number of pixels a line); the page header's meaning is checked by job/raster_header.h. Errors
// are one line naming what is wrong. One object belongs to one thread.
#pragma once

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvra::cups {

class RasterStream {
 public:
  // Reads from `fd`, which stays the caller's.
  explicit RasterStream(int fd) : fd_(fd) {}

  // Reads the sync word. False with error() when the input is no CUPS raster stream.
  bool Open();

  // Reads the next page header, skipping what is left of the page before. False at the end of
  // the stream (error() empty) or when the header is cut short or unusable (error() says why).
  // REQUIRES: Open() succeeded
  bool ReadHeader(cups_page_header2_t* header);

  // Reads the next row of the page, header.cupsBytesPerLine bytes. False with error() when the
  // stream ends first or the page has no rows left. REQUIRES: ReadHeader() succeeded
  bool ReadRow(uint8_t* row);

  const std::string& error() const { return error_; }

 private:
  // Up to n bytes into out; fewer only at the end of the input or on a read error (error_ set).
  size_t Read(void* out, size_t n);
  bool ReadByte(uint8_t* byte) { return Read(byte, 1) == 1; }
  bool DecodeRow();  // the next compressed row into row_
  bool SkipRows();   // what is left of the current page

  int fd_;
  bool swapped_ = false;
  bool compressed_ = false;
  size_t bytesPerLine_ = 0;
  size_t bytesPerPixel_ = 1;
  uint64_t rowsLeft_ = 0;       // of the current page
  unsigned repeatsLeft_ = 0;    // compressed: times row_ is still to be given
  std::vector<uint8_t> row_;    // compressed: the row being repeated
  std::vector<uint8_t> pixel_;  // compressed: the pixel of a run
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1 << 16);
  size_t at_ = 0, end_ = 0;
  std::string error_;
};

}  // namespace kelvra::cups
