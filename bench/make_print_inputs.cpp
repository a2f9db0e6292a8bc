// The documents scripts/bench_print.sh prints: a photo-like picture of a whole 80 x 500 mm plate
// (944 x 5905 pixels at 300 dpi) as PNG and as JPEG, and a PDF label lying down on a 40 x 150 mm
// plate (boxes of ink and three lines of text, drawn with cairo).
//
//   kelvra_bench_make_print_inputs FOLDER   writes FOLDER/photo.png, photo.jpg, label.pdf
//
// The photo is smooth colour fields with fine grain, so that its rows neither compress to
// nothing nor look like noise; it is the same on every run.
#include <cairo-pdf.h>
#include <cairo.h>
#include <png.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>
// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
// clang-format off
#include <jpeglib.h>
// clang-format on

namespace {

constexpr int kWidth = 944, kHeight = 5905;

// Pixel (x, y) of the photo: three slow waves of colour and a little grain.
void PhotoRow(int y, std::vector<uint8_t>* row) {
  uint32_t seed = 2654435761u * static_cast<uint32_t>(y + 1);
  for (int x = 0; x < kWidth; ++x) {
    seed = seed * 1664525u + 1013904223u;
    const int grain = static_cast<int>(seed >> 29) - 4;
    const double fx = x / 944.0, fy = y / 5905.0;
    const double r = 128 + 120 * std::sin(6.0 * fx + 9.0 * fy);
    const double g = 128 + 120 * std::sin(4.0 * fx - 13.0 * fy + 1.0);
    const double b = 128 + 120 * std::sin(7.0 * fx + 5.0 * fy + 2.0);
    const double channel[3] = {r, g, b};
    for (int c = 0; c < 3; ++c) {
      const long v = std::lround(channel[c]) + grain;
      (*row)[3 * x + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
}

bool WritePhotoPng(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<uint8_t> row(3 * kWidth);
  for (int y = 0; y < kHeight; ++y) {
    PhotoRow(y, &row);
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

bool WritePhotoJpeg(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  jpeg_stdio_dest(&cinfo, f);
  cinfo.image_width = kWidth;
  cinfo.image_height = kHeight;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<uint8_t> row(3 * kWidth);
  while (cinfo.next_scanline < cinfo.image_height) {
    PhotoRow(static_cast<int>(cinfo.next_scanline), &row);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return std::fclose(f) == 0;
}

// A 150 x 40 mm page: a blue frame, a red and a yellow block, and three lines of black text.
bool WriteLabelPdf(const std::string& path) {
  constexpr double kPoint = 72 / 25.4;
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 150 * kPoint, 40 * kPoint);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kPoint, kPoint);  // millimetres from here on
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_set_line_width(cr, 1.5);
  cairo_rectangle(cr, 2, 2, 146, 36);
  cairo_stroke(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 6, 6, 28, 28);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 1, 1, 0);
  cairo_rectangle(cr, 12, 12, 16, 16);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  const char* lines[] = {"KELVRA PLATES", "Hall 4, rack 12", "keep dry, 5-30 C"};
  const double sizes[] = {9, 6, 4};
  double y = 14;
  for (int i = 0; i < 3; ++i) {
    cairo_set_font_size(cr, sizes[i]);
    cairo_move_to(cr, 40, y);
    cairo_show_text(cr, lines[i]);
    y += sizes[i] + 3;
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(surface);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  if (!WritePhotoPng(folder + "/photo.png") || !WritePhotoJpeg(folder + "/photo.jpg") ||
      !WriteLabelPdf(folder + "/label.pdf")) {
    std::fprintf(stderr, "%s: cannot write the documents into %s\n", argv[0], folder.c_str());
    return 1;
  }
  return 0;
}
