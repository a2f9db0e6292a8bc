// Documents the tests make themselves, with known geometry: PNG and JPEG pictures written with
// libpng and libjpeg sample by sample (with a recorded density when asked), PDF pages of filled
// rectangles written out by hand, and SVG text. Boxes are given in dots at 300 dpi and drawn on
// whole-dot edges, so the dots a job must hold follow from the numbers alone.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelvra::test {

struct Rgb8 {
  uint8_t r = 255, g = 255, b = 255;
  bool operator==(const Rgb8&) const = default;
};

using PixelFunction = std::function<Rgb8(int x, int y)>;

// An 8-bit RGB PNG; dpi > 0 records that density in pHYs (as pixels per metre, rounded).
void WriteRgbPng(const std::string& path, int width, int height, const PixelFunction& pixel,
                 double dpi = 0, bool interlaced = false);

// A PNG as its rows are stored (packed samples), any colour type and depth.
struct PngSpec {
  int width, height, bitDepth, colorType;
  bool interlaced = false;
  std::vector<std::vector<uint8_t>> rows;
  std::vector<std::array<uint8_t, 3>> palette = {};
  std::vector<uint8_t> trns = {};
  double dpi = 0;  // > 0: recorded in pHYs (as pixels per metre, rounded)
};
void WritePng(const std::string& path, const PngSpec& described);

struct JpegSpec {
  int width = 0, height = 0;
  PixelFunction pixel;
  int densityUnit = 0;  // JFIF: 0 none, 1 dots per inch, 2 dots per cm
  int xDensity = 1, yDensity = 1;
  bool progressive = false;
  bool cmyk = false;  // written as Adobe CMYK
  bool jfif = true;   // false: no JFIF (APP0) marker, so the file begins FF D8 FF DB
};
void WriteJpeg(const std::string& path, const JpegSpec& described);

// A filled rectangle in dots at 300 dpi from the page's top-left.
struct Box {
  int x, y, width, height;
  Rgb8 color{0, 0, 0};
};
struct PdfPage {
  double widthMm, heightMm;
  std::vector<Box> boxes;
};
// One PDF page per entry.
void WritePdf(const std::string& path, const std::vector<PdfPage>& pages);

// An SVG of the given width and height attributes ("40mm") and body, with a viewBox in dots at
// 300 dpi when widthDots > 0, so boxes of the body can be given in dots.
std::string SvgText(const std::string& width, const std::string& height, int widthDots,
                    int heightDots, const std::string& body);
// <rect> elements of the boxes.
std::string SvgBoxes(const std::vector<Box>& boxes);

void WriteText(const std::string& path, const std::string& text);

}  // namespace kelvra::test
