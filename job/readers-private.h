// The readers behind DocumentReader, one per kind (read_png.cpp, read_jpeg.cpp, read_pdf.cpp,
// read_svg.cpp). Each works on the document's bytes in memory, so a fuzz target can drive it
// with any buffer: Open* parses the header only (throwing Error for a damaged one and for a
// picture side over kMaxPictureSide, before any pixel is decoded); Decode renders one page
// scaled to outWidth x outHeight dots and returns only its part `keep` (clipped to the scaled
// page), throwing Error when the file turns out damaged.
//
// OpenPdf and OpenSvg reach their readers through the reader module (reader_module-private.h),
// loaded on the first PDF or SVG; without it they throw Error naming the module.
//
// The bytes must outlive the reader. A reader belongs to one thread at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "job/documents.h"
#include "platform/engine/image.h"
#include "platform/types.h"

namespace kelvra::job {

class Reader {
 public:
  virtual ~Reader() = default;
  const std::vector<PageShape>& pages() const { return pages_; }
  // REQUIRES: 0 <= page < pages().size(), outWidth and outHeight positive
  virtual engine::Image Decode(int page, int outWidth, int outHeight, const RECTL& keep) = 0;

 protected:
  std::vector<PageShape> pages_;
};

// The size, in dots, at which a side of `mm` is drawn to make `dots` whole dots: its size at
// exactly 300 dpi when `dots` is that size rounded (a page of the plate's size, printed one to
// one: the fraction of a dot beyond `dots` is cut, a missing one padded white), else `dots` (the
// page scaled to them). PDF and SVG pages are drawn by it, so one-dot lines stay one dot each.
inline double DrawnDots(double mm, int dots) {
  const double exact = mm * 300 / 25.4;
  return std::fabs(exact - dots) <= 0.5 ? exact : dots;
}

std::unique_ptr<Reader> OpenPng(std::span<const uint8_t> bytes, const std::string& name);
std::unique_ptr<Reader> OpenJpeg(std::span<const uint8_t> bytes, const std::string& name);
std::unique_ptr<Reader> OpenPdf(std::span<const uint8_t> bytes, const std::string& name);
std::unique_ptr<Reader> OpenSvg(std::span<const uint8_t> bytes, const std::string& name);

// One channel of a pixel with alpha a composited over white: (c x a + 255 x (255 - a) + 127) /
// 255.
inline constexpr uint8_t OverWhite(uint8_t c, uint8_t a) {
  return static_cast<uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

// The refusal of a picture side over kMaxPictureSide: "too large: W x H pixels; ...".
std::string TooLargeSides(uint64_t width, uint64_t height);

}  // namespace kelvra::job
