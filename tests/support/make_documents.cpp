// Writers of the tests' own documents: libpng and libjpeg used the plain documented way, and PDF
// written out by hand.
#include "make_documents.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <cstdio>
#include <fstream>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace kelvra::test {

// The ASSERT macros return from the function they stand in, which must therefore be void. A
// failure here is recorded, but the calling function carries on.
void WritePng(const std::string& path, const PngSpec& described) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  ASSERT_EQ(setjmp(png_jmpbuf(png)), 0);
  png_init_io(png, f);
  // Level 1 favours speed; PNG compression is lossless, so the samples stay the same.
  png_set_compression_level(png, 1);
  png_set_IHDR(png, info, described.width, described.height, described.bitDepth,
               described.colorType, described.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<png_color> palette;
  for (const auto& c : described.palette) palette.push_back(png_color{c[0], c[1], c[2]});
  // Palette, transparency and density have to be set before png_write_info, which writes these
  // chunks ahead of the image data.
  if (!palette.empty()) png_set_PLTE(png, info, palette.data(), int(palette.size()));
  if (!described.trns.empty()) {
    // The bytes are the alpha values of the palette entries in order. The null last argument
    // leaves out the single transparent colour that gray and RGB pictures would use.
    png_set_tRNS(png, info, described.trns.data(), int(described.trns.size()), nullptr);
  }
  if (described.dpi > 0) {
    // pHYs holds whole pixels per metre: 300 dpi is 300 / 0.0254 = 11811.02, stored as 11811,
    // which reads back as 299.9994 dpi.
    const auto perMetre = static_cast<png_uint_32>(std::lround(described.dpi / 0.0254));
    png_set_pHYs(png, info, perMetre, perMetre, PNG_RESOLUTION_METER);
  }
  png_write_info(png, info);
  std::vector<png_bytep> rows;
  // libpng wants pointers to non-const bytes but only reads them here. There must be one row for
  // each line of height, each holding width packed samples rounded up to whole bytes: 10 pixels of
  // 1 bit take 2 bytes. Rows are given in full even when interlaced, as png_write_image makes the
  // passes itself.
  for (const auto& r : described.rows) rows.push_back(const_cast<uint8_t*>(r.data()));
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

void WriteRgbPng(const std::string& path, int width, int height, const PixelFunction& pixel,
                 double dpi, bool interlaced) {
  PngSpec described{width, height, 8, PNG_COLOR_TYPE_RGB, interlaced, {}};
  described.dpi = dpi;
  for (int y = 0; y < height; ++y) {
    std::vector<uint8_t> row;
    for (int x = 0; x < width; ++x) {
      const Rgb8 c = pixel(x, y);
      row.insert(row.end(), {c.r, c.g, c.b});
    }
    described.rows.push_back(std::move(row));
  }
  WritePng(path, described);
}

void WriteJpeg(const std::string& path, const JpegSpec& described) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // The error manager must be in place before jpeg_create_compress, which can already report
  // errors. The standard one prints a message and exits the process.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = described.width;
  cinfo.image_height = described.height;
  cinfo.input_components = described.cmyk ? 4 : 3;
  cinfo.in_color_space = described.cmyk ? JCS_CMYK : JCS_RGB;
  // The defaults depend on in_color_space, so that comes first; the settings below come after,
  // because this call would overwrite them.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 100, TRUE);
  if (!described.cmyk) {
    // Full-resolution chroma keeps solid blocks of colour exact enough to classify.
    for (int c = 0; c < 3; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  // The density fields are written only as part of the JFIF header, so they have no effect when it
  // is left out.
  cinfo.write_JFIF_header = !described.cmyk && described.jfif;
  cinfo.density_unit = static_cast<UINT8>(described.densityUnit);
  cinfo.X_density = static_cast<UINT16>(described.xDensity);
  cinfo.Y_density = static_cast<UINT16>(described.yDensity);
  if (described.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(size_t(cinfo.input_components) * described.width);
  // jpeg_write_scanlines advances next_scanline, which ends this loop; the one row buffer is
  // refilled for each line.
  while (cinfo.next_scanline < cinfo.image_height) {
    const int y = int(cinfo.next_scanline);
    for (int x = 0; x < described.width; ++x) {
      const Rgb8 c = described.pixel(x, y);
      if (described.cmyk) {
        // Adobe CMYK is stored inverted: 255 - ink. Pure colours need no black.
        uint8_t* p = &row[4 * size_t(x)];
        // RGB values serve directly as inverted ink. Red (255, 0, 0) is stored as 255, 0, 0, 255:
        // no cyan, full magenta, full yellow, no black.
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = 255;
      } else {
        row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
      }
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&cinfo, &r, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::fclose(f);
}

void WritePdf(const std::string& path, const std::vector<PdfPage>& pages) {
  // Written by hand: every page its own MediaBox in points and a content stream of filled
  // rectangles, PDF's origin being the page's bottom-left corner.
  constexpr double kPointsPerMm = 72.0 / 25.4, kPointsPerDot = 72.0 / 300.0;
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  auto object = [&](const std::string& body) {
    // The offset is taken before the text is added, so it points at the object's number. Numbers
    // follow the order of the calls: 1 is the catalog, 2 the page tree, and page i takes 3 + 2i
    // with its content at 4 + 2i, so the second page is objects 5 and 6. Changing the order breaks
    // the references.
    offsets.push_back(pdf.size());
    pdf += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  auto number = [](double v) {
    char text[32];
    // Fixed notation, because PDF numbers may not have an exponent.
    std::snprintf(text, sizeof(text), "%.4f", v);
    return std::string(text);
  };
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) kids += std::to_string(3 + 2 * i) + " 0 R ";
  object("<< /Type /Catalog /Pages 2 0 R >>");
  object("<< /Type /Pages /Kids [ " + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  for (size_t i = 0; i < pages.size(); ++i) {
    const double w = pages[i].widthMm * kPointsPerMm, h = pages[i].heightMm * kPointsPerMm;
    object("<< /Type /Page /Parent 2 0 R /MediaBox [ 0 0 " + number(w) + " " + number(h) +
           " ] /Resources << >> /Contents " + std::to_string(4 + 2 * i) + " 0 R >>");
    std::string content;
    for (const Box& b : pages[i].boxes) {
      // The re operator takes the lower-left corner, so y is turned over from the box's bottom
      // edge. With y 100 and height 50, that edge is 150 dots or 36 points down, which on a 297 mm
      // page gives 841.8898 - 36 = 805.8898.
      content += number(b.color.r / 255.0) + " " + number(b.color.g / 255.0) + " " +
                 number(b.color.b / 255.0) + " rg " + number(b.x * kPointsPerDot) + " " +
                 number(h - (b.y + b.height) * kPointsPerDot) + " " +
                 number(b.width * kPointsPerDot) + " " + number(b.height * kPointsPerDot) +
                 " re f\n";
    }
    object("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
           "endstream");
  }
  const size_t xref = pdf.size();
  // The count is one above the number of objects, as entry 0 heads the list of free objects.
  pdf += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t at : offsets) {
    char line[24];
    // Each entry must be exactly 20 bytes, since readers find entries by multiplication; the space
    // before the newline makes up the length.
    std::snprintf(line, sizeof(line), "%010zu 00000 n \n", at);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  WriteText(path, pdf);
}

std::string SvgText(const std::string& width, const std::string& height, int widthDots,
                    int heightDots, const std::string& body) {
  std::string svg = "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"";
  // An empty width or height leaves its attribute out altogether, which gives an SVG without a
  // stated size.
  if (!width.empty()) svg += " width=\"" + width + "\"";
  if (!height.empty()) svg += " height=\"" + height + "\"";
  if (widthDots > 0) {
    svg += " viewBox=\"0 0 " + std::to_string(widthDots) + " " + std::to_string(heightDots) + "\"";
  }
  return svg + ">\n" + body + "</svg>\n";
}

std::string SvgBoxes(const std::vector<Box>& boxes) {
  std::string body;
  for (const Box& b : boxes) {
    // Exactly enough for "#rrggbb" and the closing zero.
    char fill[8];
    std::snprintf(fill, sizeof(fill), "#%02x%02x%02x", b.color.r, b.color.g, b.color.b);
    body += "<rect x=\"" + std::to_string(b.x) + "\" y=\"" + std::to_string(b.y) + "\" width=\"" +
            std::to_string(b.width) + "\" height=\"" + std::to_string(b.height) + "\" fill=\"" +
            fill + "\"/>\n";
  }
  return body;
}

void WriteText(const std::string& path, const std::string& text) {
  // Binary mode keeps the bytes as they are, which the offsets counted by WritePdf rely on.
  std::ofstream out(path, std::ios::binary);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

}  // namespace kelvra::test
