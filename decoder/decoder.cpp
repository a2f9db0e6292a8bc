#include "decoder.h"

#include <algorithm>
#include <bit>
#include <cstdio>

namespace kelvra::decoder {
namespace {

constexpr char kPlaneOrder[] = "krgby";
constexpr char kPlateTypes[] = "avgdsl";

// "0x41 ('A')" for a byte, "end of stream" when there is none.
std::string Found(std::span<const std::uint8_t> bytes, std::size_t i) {
  if (i >= bytes.size()) return "end of stream";
  char text[16];
  const std::uint8_t b = bytes[i];
  if (b >= 0x20 && b < 0x7F) {
    std::snprintf(text, sizeof text, "0x%02x ('%c')", b, char(b));
  } else {
    std::snprintf(text, sizeof text, "0x%02x", b);
  }
  return text;
}

bool Fail(DecodeError* error, std::size_t offset, std::string message) {
  error->offset = offset;
  error->message = std::move(message);
  return false;
}

// Expects `want` at bytes[i]; `what` names the byte for the message.
bool Expect(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t base, std::uint8_t want,
            const char* what, DecodeError* error) {
  if (i < bytes.size() && bytes[i] == want) return true;
  return Fail(error, base + i, std::string("expected ") + what + ", found " + Found(bytes, i));
}

// Expects one of the characters of `set` at bytes[i].
bool ExpectOneOf(std::span<const std::uint8_t> bytes, std::size_t i, std::size_t base,
                 const char* set, const char* what, char* out, DecodeError* error) {
  if (i < bytes.size()) {
    for (const char* p = set; *p; ++p) {
      if (bytes[i] == std::uint8_t(*p)) {
        *out = *p;
        return true;
      }
    }
  }
  return Fail(error, base + i, std::string("expected ") + what + ", found " + Found(bytes, i));
}

// A 4-character field: '0' padding, then the decimal text of a number ("0", "123", "-5"), or the
// first four characters of a longer text. Reads it into *value.
bool ReadField(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t base,
               const char* name, int* value, DecodeError* error) {
  bool negative = false;
  bool started = false;  // a non-zero digit was seen
  int magnitude = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const std::size_t i = at + k;
    const int c = i < bytes.size() ? bytes[i] : -1;
    const bool digit = c >= '0' && c <= '9';
    bool ok;
    if (started) {
      ok = digit;
    } else if (negative) {
      // A sign is followed by a digit 1-9.
      ok = c >= '1' && c <= '9';
    } else {
      // Padding zeros, a first significant digit, or the sign (not as the last character).
      ok = digit || (c == '-' && k < 3);
    }
    if (!ok) {
      std::string want = started    ? "a digit"
                         : negative ? "a digit 1-9 after '-'"
                         : k < 3    ? "a digit or '-'"
                                    : "a digit";
      return Fail(error, base + i,
                  "expected " + want + " in the " + name + " field, found " + Found(bytes, i));
    }
    if (c == '-') {
      negative = true;
    } else if (c != '0' || started) {
      started = started || c != '0';
      magnitude = magnitude * 10 + (c - '0');
    }
  }
  *value = negative ? -magnitude : magnitude;
  return true;
}

// Field checks beyond the form: which values the printer takes.
bool CheckRange(std::size_t offset, const char* name, int value, int minimum, const char* rule,
                DecodeError* error) {
  if (value >= minimum) return true;
  return Fail(error, offset,
              std::string("expected ") + rule + " " + name + ", found " + std::to_string(value));
}

// A job setting of a later plane of a page must repeat the page's first plane.
bool CheckSame(std::size_t offset, const char* name, const std::string& first,
               const std::string& now, DecodeError* error) {
  if (first == now) return true;
  return Fail(error, offset,
              std::string("expected ") + name + " " + first +
                  " as in the page's first plane, found " + now);
}

std::string Quoted(char c) {
  return std::string("'") + c + "'";
}

}  // namespace

std::string DecodeError::what() const {
  return "offset " + std::to_string(offset) + ": " + message;
}

bool Plane::dot(int i, int d) const {
  return (row(i)[std::size_t(DotByte(d))] & DotMask(d)) != 0;
}

std::int64_t Plane::inkDots() const {
  std::int64_t count = 0;
  for (std::uint8_t b : rows) count += std::popcount(b);
  return count;
}

int Page::plateLength() const {
  int length = 0;
  for (const Plane& p : planes) length = std::max(length, p.header.plateLength());
  return length;
}

int PlaneIndex(char letter) {
  for (int i = 0; i < 5; ++i) {
    if (kPlaneOrder[i] == letter) return i;
  }
  return -1;
}

const char* InkName(char letter) {
  static const char* const kNames[] = {"black", "red", "green", "blue", "yellow"};
  const int i = PlaneIndex(letter);
  return i < 0 ? "" : kNames[i];
}

const char* FeedName(char letter) {
  return letter == 'K' ? "manual" : letter == 'U' ? "automatic" : "";
}

const char* PlateTypeName(char letter) {
  static const char* const kNames[] = {"Rigid plastic(Polyacrylate)", "Rigid plastic(PVC)",
                                       "Roll sheets(Glossy)",         "Roll sheets(Dull)",
                                       "Soft plastic(PVC)",           "Sheets of labels"};
  for (int i = 0; i < 6; ++i) {
    if (kPlateTypes[i] == letter) return kNames[i];
  }
  return "";
}

bool DecodePlaneHeader(std::span<const std::uint8_t> bytes, std::size_t base, PlaneHeader* header,
                       DecodeError* error) {
  PlaneHeader h;
  if (!Expect(bytes, 0, base, kEsc, "plane header ESC (0x1b)", error)) return false;
  if (!Expect(bytes, 1, base, 'g', "plane header 'g' after ESC", error)) return false;
  if (!ExpectOneOf(bytes, 2, base, "KU", "feeding 'K' or 'U'", &h.feed, error)) return false;
  if (!ExpectOneOf(bytes, 3, base, kPlateTypes, "plate type 'a', 'v', 'g', 'd', 's' or 'l'",
                   &h.plateType, error)) {
    return false;
  }
  if (!ExpectOneOf(bytes, 4, base, "0123456789-", "density digit or '-'", &h.darkness, error)) {
    return false;
  }
  // Fields in header order, with the smallest value each may hold.
  struct Field {
    std::size_t at;
    const char* name;
    int* value;
    int minimum;
    const char* rule;
  };
  const Field fields[] = {
      {5, "copies", &h.copies, -999, ""},       {9, "plate width", &h.width, 1, "positive"},
      {13, "top", &h.top, 0, "non-negative"},   {17, "remaining length", &h.remaining, -999, ""},
      {21, "rows", &h.rows, 0, "non-negative"},
  };
  for (const Field& f : fields) {
    if (!ReadField(bytes, f.at, base, f.name, f.value, error)) return false;
    if (!CheckRange(base + f.at, f.name, *f.value, f.minimum, f.rule, error)) return false;
  }
  // A negative remaining length only says that rows reach past the plate's end; the plate
  // itself is at least one dot row long.
  if (h.plateLength() < 1) {
    return Fail(error, base + 17,
                "expected a positive plate length (top + remaining length + rows), found " +
                    std::to_string(h.plateLength()));
  }
  if (!ExpectOneOf(bytes, 25, base, kPlaneOrder, "plane letter 'k', 'r', 'g', 'b' or 'y'", &h.plane,
                   error)) {
    return false;
  }
  *header = h;
  return true;
}

bool DecodeJob(std::span<const std::uint8_t> stream, Job* job, DecodeError* error) {
  Job out;
  out.size = stream.size();
  *job = Job();
  if (stream.empty()) {
    *job = std::move(out);
    return true;
  }

  std::size_t pos = 0;
  Framing framing = Framing::kNone;
  std::size_t planeStart = 0;
  for (;;) {
    // One plane: header, then its rows.
    Plane plane;
    plane.offset = planeStart;
    plane.headerOffset = pos;
    plane.framing = framing;
    if (!DecodePlaneHeader(stream.subspan(pos), pos, &plane.header, error)) return false;
    const PlaneHeader& h = plane.header;

    if (framing != Framing::kSamePage) out.pages.emplace_back();
    Page& page = out.pages.back();
    if (!page.planes.empty()) {
      // Later planes of a page: order and the job settings of the page's first plane.
      const PlaneHeader& first = page.planes.front().header;
      const PlaneHeader& last = page.planes.back().header;
      if (PlaneIndex(h.plane) <= PlaneIndex(last.plane)) {
        return Fail(error, pos + 25,
                    "expected a plane letter after " + Quoted(last.plane) +
                        " (the planes of a page come in the order k, r, g, b, y), found " +
                        Quoted(h.plane));
      }
      if (!CheckSame(pos + 2, "feeding", Quoted(first.feed), Quoted(h.feed), error) ||
          !CheckSame(pos + 3, "plate type", Quoted(first.plateType), Quoted(h.plateType), error) ||
          !CheckSame(pos + 4, "density", Quoted(first.darkness), Quoted(h.darkness), error) ||
          !CheckSame(pos + 5, "copies", std::to_string(first.copies), std::to_string(h.copies),
                     error) ||
          !CheckSame(pos + 9, "plate width", std::to_string(first.width), std::to_string(h.width),
                     error)) {
        return false;
      }
    }
    pos += kHeaderBytes;

    // Rows: the count is at most 9999, so the size cannot overflow; check it is all there before
    // taking memory for it.
    const std::size_t want = std::size_t(h.rows) * kRowBytes;
    const std::size_t have = stream.size() - pos;
    if (have < want) {
      const std::size_t whole = have / kRowBytes;
      return Fail(error, pos + whole * kRowBytes,
                  "expected raster row " + std::to_string(whole + 1) + " of " +
                      std::to_string(h.rows) + " (88 bytes), found " +
                      (have % kRowBytes == 0
                           ? std::string("end of stream")
                           : std::to_string(have % kRowBytes) + " bytes before the end of stream"));
    }
    plane.rows.assign(stream.begin() + std::ptrdiff_t(pos),
                      stream.begin() + std::ptrdiff_t(pos + want));
    pos += want;
    page.planes.push_back(std::move(plane));

    // What follows a plane: a framing command or the end command.
    if (pos >= stream.size() || stream[pos] != kEsc) {
      return Fail(error, pos,
                  "expected framing command ESC 'c' or ESC 'C', or end command ESC 'E', found " +
                      Found(stream, pos));
    }
    const std::size_t command = pos;
    const int c = pos + 1 < stream.size() ? stream[pos + 1] : -1;
    if (c == 'E') {
      pos += 2;
      if (pos != stream.size()) {
        return Fail(error, pos,
                    "expected end of stream after the end command, found " + Found(stream, pos));
      }
      out.ended = true;
      out.endOffset = command;
      *job = std::move(out);
      return true;
    }
    if (c != 'c' && c != 'C') {
      return Fail(error, pos + 1,
                  "expected 'c', 'C' or 'E' after ESC, found " + Found(stream, pos + 1));
    }
    framing = c == 'c' ? Framing::kSamePage : Framing::kNextPage;
    planeStart = command;
    pos += 2;
  }
}

}  // namespace kelvra::decoder
