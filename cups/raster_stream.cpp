// The CUPS raster stream reader (see raster_stream.h).
#include "cups/raster_stream.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace kelvra::cups {
namespace {

// Reads a CUPS raster stream from a file descriptor and hands it out as page headers and unpacked
// rows. Open comes first and takes the sync word, which settles byte order and compression;
// ReadHeader starts a page, and ReadRow gives its rows. ReadHeader and ReadRow share rowsLeft_ and
// repeatsLeft_, the rows still due on the page and the uses left of the decoded row. A caller may
// leave a page early, since ReadHeader passes over what remains. When ReadHeader returns false
// with an empty error_, the stream has ended.
static_assert(sizeof(cups_page_header2_t) == 1796, "the page header of a raster stream");
// ReadHeader fills the struct straight from the stream, so its layout must match. The 81 four-byte
// numbers between these two offsets are the part it swaps; the strings around them have no byte
// order.
static_assert(offsetof(cups_page_header2_t, AdvanceDistance) == 256);
static_assert(offsetof(cups_page_header2_t, cupsString) == 256 + 81 * 4);

// The sync words, as four-byte numbers in the writer's byte order.
constexpr uint32_t kVersion1 = 0x52615374;  // 'R' 'a' 'S' 't'
// The one version whose rows Open marks as compressed.
constexpr uint32_t kVersion2 = 0x52615332;  // 'R' 'a' 'S' '2'
constexpr uint32_t kVersion3 = 0x52615333;  // 'R' 'a' 'S' '3'

// Turns the four bytes round: 0x52615332 becomes 0x32536152.
uint32_t Swapped(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24);
}

}  // namespace

// Keeps reading until n bytes are there, as a pipe may deliver fewer at a time. A smaller result
// means the end of input, or a failure if error_ is set.
size_t RasterStream::Read(void* out, size_t n) {
  auto* to = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    // The descriptor is read only when the buffer is used up; otherwise a direct read would
    // overtake bytes still waiting in it.
    if (at_ == end_) {
      // Large reads go straight to the caller; small ones through the buffer.
      if (n - done >= buffer_.size()) {
        const ssize_t got = read(fd_, to + done, n - done);
        // A signal interrupted the read before any byte arrived, so it is tried again.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error_ = std::string("the raster cannot be read: ") + std::strerror(errno);
        if (got <= 0) break;
        done += static_cast<size_t>(got);
        continue;
      }
      const ssize_t got = read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) error_ = std::string("the raster cannot be read: ") + std::strerror(errno);
      if (got <= 0) break;
      at_ = 0;
      end_ = static_cast<size_t>(got);
    }
    const size_t take = std::min(n - done, end_ - at_);
    std::memcpy(to + done, buffer_.data() + at_, take);
    at_ += take;
    done += take;
  }
  return done;
}

bool RasterStream::Open() {
  uint32_t sync = 0;
  const size_t got = Read(&sync, 4);
  if (got < 4) {
    if (error_.empty()) error_ = got == 0 ? "the input is empty" : "the input is too short";
    return false;
  }
  for (const uint32_t word : {kVersion1, kVersion2, kVersion3}) {
    if (sync == word || Swapped(sync) == word) {
      // A word that matches only when turned round was written in the other byte order.
      swapped_ = sync != word;
      compressed_ = word == kVersion2;
      return true;
    }
  }
  error_ = "it does not begin with a raster sync word";
  return false;
}

bool RasterStream::ReadHeader(cups_page_header2_t* header) {
  error_.clear();
  // The next header starts after the last row of the page before, so rows not taken must be
  // consumed first.
  if (!SkipRows()) return false;
  const size_t got = Read(header, sizeof *header);
  if (got == 0 && error_.empty()) return false;  // the end of the stream
  if (got < sizeof *header) {
    if (error_.empty()) {
      error_ = "a page header is cut short after " + std::to_string(got) + " of " +
               std::to_string(sizeof *header) + " bytes";
    }
    return false;
  }
  if (swapped_) {
    auto* words =
        reinterpret_cast<unsigned char*>(header) + offsetof(cups_page_header2_t, AdvanceDistance);
    for (int i = 0; i < 81; ++i) {
      uint32_t v;
      std::memcpy(&v, words + 4 * i, 4);
      v = Swapped(v);
      std::memcpy(words + 4 * i, &v, 4);
    }
  }
  // This is the unit that compression repeats: the whole pixel when chunked, else a single colour.
  // 24 bits give 3 bytes, 1 bit gives 1, and 0 bits are raised to 1.
  const unsigned bits = header->cupsColorOrder == CUPS_ORDER_CHUNKED ? header->cupsBitsPerPixel
                                                                     : header->cupsBitsPerColor;
  bytesPerPixel_ = std::max(1u, (bits + 7) / 8);
  bytesPerLine_ = header->cupsBytesPerLine;
  if (bytesPerLine_ == 0) {
    error_ = "the page header's cupsBytesPerLine is 0";
    return false;
  }
  // Compressed runs count whole pixels, so a line must hold a whole number of them.
  if (compressed_ && bytesPerLine_ % bytesPerPixel_ != 0) {
    error_ = "the page header's cupsBytesPerLine " + std::to_string(bytesPerLine_) +
             " is not a whole number of " + std::to_string(bytesPerPixel_) + "-byte pixels";
    return false;
  }
  rowsLeft_ = header->cupsHeight;
  repeatsLeft_ = 0;
  return true;
}

bool RasterStream::SkipRows() {
  for (; rowsLeft_ > 0; --rowsLeft_) {
    if (compressed_) {
      // The row decoded last may have uses left, which count as skipped rows without reading
      // anything. A break leaves rowsLeft_ above 0, which marks the failure below.
      if (repeatsLeft_ == 0 && !DecodeRow()) break;
      --repeatsLeft_;
    } else {
      // Discarded in pieces, so a long line in the header costs no memory here.
      uint8_t skipped[4096];
      size_t left = bytesPerLine_;
      while (left > 0) {
        const size_t n = std::min(left, sizeof skipped);
        if (Read(skipped, n) != n) break;
        left -= n;
      }
      if (left > 0) break;
    }
  }
  if (rowsLeft_ == 0) return true;
  if (error_.empty()) error_ = "the raster ends inside a row";
  return false;
}

// A row starts with a byte saying how often it repeats, followed by runs. A code below 128 means
// one pixel used code + 1 times; a higher one means 257 - code different pixels. With 3-byte
// pixels, code 2 reads 3 bytes and fills 9, while code 254 reads and fills 9.
bool RasterStream::DecodeRow() {
  uint8_t repeat = 0;
  if (!ReadByte(&repeat)) return false;
  row_.resize(bytesPerLine_);
  for (size_t at = 0; at < bytesPerLine_;) {
    uint8_t code = 0;
    if (!ReadByte(&code)) return false;
    if (code < 128) {
      const size_t size = bytesPerPixel_;
      pixel_.resize(size);
      if (Read(pixel_.data(), size) != size) return false;
      for (unsigned i = 0; i <= code && at < bytesPerLine_; ++i) {
        const size_t take = std::min(size, bytesPerLine_ - at);
        std::memcpy(row_.data() + at, pixel_.data(), take);
        at += take;
      }
    } else {
      const size_t bytes = static_cast<size_t>(257 - code) * bytesPerPixel_;
      const size_t take = std::min(bytes, bytesPerLine_ - at);
      if (Read(row_.data() + at, take) != take) return false;
      // Bytes of the run beyond the row's end are passed over.
      for (size_t extra = bytes - take; extra > 0; --extra) {
        uint8_t ignored;
        // These bytes must be consumed, or the next row would start in the middle of this run.
        if (!ReadByte(&ignored)) return false;
      }
      at += take;
    }
  }
  // Set after the whole row is decoded, so a failed row is not handed out. A repeat byte of 0
  // means one use, 255 means 256.
  repeatsLeft_ = repeat + 1u;
  return true;
}

// The caller's row must have room for the cupsBytesPerLine of the header read last.
bool RasterStream::ReadRow(uint8_t* row) {
  if (rowsLeft_ == 0) {
    error_ = "the page has no more rows";
    return false;
  }
  if (compressed_) {
    if (repeatsLeft_ == 0 && !DecodeRow()) {
      if (error_.empty()) error_ = "the raster ends inside a row";
      return false;
    }
    std::memcpy(row, row_.data(), bytesPerLine_);
    --repeatsLeft_;
  } else if (Read(row, bytesPerLine_) != bytesPerLine_) {
    if (error_.empty()) error_ = "the raster ends inside a row";
    return false;
  }
  // Rows are counted down on success only.
  --rowsLeft_;
  return true;
}

}  // namespace kelvra::cups
