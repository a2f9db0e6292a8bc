// Decoder of the plate printer's byte stream: a strict reader that turns the bytes of one job back
// into pages, planes, header fields and raster rows, and refuses anything the printer would not
// accept, naming the byte offset and what was expected there.
//
// It shares no code with the render module on purpose: tests use it as the independent reader of
// what the module sent. The decoder owns nothing outside the Job it fills; a Job owns copies of its
// rows, so the input buffer may go away after DecodeJob returns. Pure code: no I/O, no globals, any
// thread.
//
// Stream layout. A job is zero or more planes followed by the end command:
//
//   job     = "" | plane { framing plane } ESC 'E'
//   framing = ESC 'c'   (next plane of the same page)
//           | ESC 'C'   (first plane of a later page)
//   plane   = header, then header.rows raster rows of 88 bytes each
//
// An empty stream is a job that printed nothing (the driver sends no bytes at all for it). The
// first plane of a job has no framing command in front of it; nothing may follow the end command.
//
// Pages. A page is the run of planes of one sent page: the job's first plane opens page 1, every
// ESC 'C' opens the next page, every ESC 'c' adds a plane to the current one. Pages that had
// nothing to print send nothing and so cannot be seen in the stream. Within a page the planes come
// in the order k, r, g, b, y, each at most once, and all carry the same job settings (feeding,
// plate type, density, copies, plate width): a stream that breaks this is refused.
//
// Plane header: 26 bytes of text, no terminator.
//   offset 0   2  ESC 'g'
//   offset 2   1  feeding: 'K' manual, 'U' automatic
//   offset 3   1  plate type: 'a', 'v', 'g', 'd', 's' or 'l'
//   offset 4   1  density: the first character of its decimal text, a digit or '-'
//   offset 5   4  copies
//   offset 9   4  plate width in dots (positive)
//   offset 13  4  top: the plate row the plane's first raster row prints on (not negative)
//   offset 17  4  remaining: plate length in dots - top - rows (may be negative)
//   offset 21  4  rows: the number of raster rows that follow (not negative)
//   offset 25  1  plane letter: 'k', 'r', 'g', 'b' or 'y'
// Each 4-character field is a signed decimal number padded on the left with '0' ("0472", "00-5");
// a number whose text is longer than 4 characters arrives cut to its first 4, which reads as a
// smaller number of the same form ("1234" for 12345). The plate length is top + remaining + rows.
//
// Raster row: 88 bytes, one bit per dot of the 704-dot head. Dot d, counted from the plate's left
// edge as it comes out of the printer (0 to 703), is bit 7 - (d mod 8) of byte 87 - floor(d / 8).
// In this order a page sent without mirror image printing comes out as drawn (its column 0 in bit
// 7 of the image area's last byte is its leftmost dot) and a mirrored page comes out reversed.
// Raster row i of a plane prints on plate row top + i.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvra::decoder {

inline constexpr std::size_t kHeaderBytes = 26;
inline constexpr std::size_t kRowBytes = 88;
inline constexpr int kHeadDots = 704;
inline constexpr std::uint8_t kEsc = 0x1B;

// What stood in front of a plane in the stream.
enum class Framing : std::uint8_t {
  kNone,      // the job's first plane
  kSamePage,  // ESC 'c'
  kNextPage,  // ESC 'C'
};

struct PlaneHeader {
  char feed = 'K';       // 'K' manual, 'U' automatic
  char plateType = 'a';  // 'a', 'v', 'g', 'd', 's', 'l'
  char darkness = '3';   // first character of the density's decimal text
  int copies = 0;
  int width = 0;      // plate width in dots
  int top = 0;        // first plate row of the plane's rows
  int remaining = 0;  // plate length - top - rows, as sent
  int rows = 0;       // raster rows that follow
  char plane = 'k';   // 'k', 'r', 'g', 'b', 'y'

  int plateLength() const { return top + remaining + rows; }
};

struct Plane {
  std::size_t offset = 0;        // of its framing command, or of its header for the first plane
  std::size_t headerOffset = 0;  // of the header's ESC
  Framing framing = Framing::kNone;
  PlaneHeader header;
  std::vector<std::uint8_t> rows;  // header.rows * kRowBytes bytes

  // REQUIRES: 0 <= i < header.rows
  std::span<const std::uint8_t, kRowBytes> row(int i) const {
    return std::span<const std::uint8_t, kRowBytes>(rows.data() + std::size_t(i) * kRowBytes,
                                                    kRowBytes);
  }
  // Whether raster row i has dot d. REQUIRES: 0 <= i < header.rows, 0 <= d < kHeadDots
  bool dot(int i, int d) const;
  // Number of set bits over all rows.
  std::int64_t inkDots() const;
};

struct Page {
  std::vector<Plane> planes;
  // The plate length in dots: the largest plate length of its planes' headers.
  int plateLength() const;
};

struct Job {
  std::vector<Page> pages;
  std::size_t size = 0;       // bytes read
  bool ended = false;         // the end command was found (false only for an empty stream)
  std::size_t endOffset = 0;  // of the end command, when ended
};

struct DecodeError {
  std::size_t offset = 0;
  std::string message;  // what was expected there and what was found
  // "offset 27: expected ..., found ..."
  std::string what() const;
};

// Reads one whole job. On success fills *job and returns true; on a malformed or truncated stream
// returns false, fills *error and leaves *job empty.
bool DecodeJob(std::span<const std::uint8_t> stream, Job* job, DecodeError* error);

// Reads one plane header from the first kHeaderBytes bytes of `bytes` (fewer means truncated);
// `base` is the stream offset of bytes[0], used in the error. Checks each field's form and range,
// not its agreement with other planes.
bool DecodePlaneHeader(std::span<const std::uint8_t> bytes, std::size_t base, PlaneHeader* header,
                       DecodeError* error);

// Where dot d lies in a raster row (see the layout above). REQUIRES: 0 <= d < kHeadDots
inline constexpr int DotByte(int d) {
  return 87 - d / 8;
}
inline constexpr std::uint8_t DotMask(int d) {
  return std::uint8_t(0x80u >> (d % 8));
}

// Plane index of a plane letter: 0 black 'k', 1 red 'r', 2 green 'g', 3 blue 'b', 4 yellow 'y';
// -1 for any other character.
int PlaneIndex(char letter);
// "black", "red", "green", "blue", "yellow"; "" for other letters.
const char* InkName(char letter);
// "manual", "automatic"; "" for other letters.
const char* FeedName(char letter);
// The plate type's name as the printer's property sheet shows it; "" for other letters.
const char* PlateTypeName(char letter);

}  // namespace kelvra::decoder
