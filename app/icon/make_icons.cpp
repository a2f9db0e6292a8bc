// make_icons OUT.cpp: writes the C++ source of the printer icon's PNG files (printer_icons.h),
// drawn by printer_icon.h at each of PAPPL's sizes and encoded with libpng. Run by the build.
#include <png.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "app/icon/printer_icon.h"

namespace {

using kelvra::app::icon::Rgba;

// Draws the icon at each size in kSizes, encodes it as PNG in memory and writes the bytes out as
// C++ arrays with a table that points at them. The whole source is built as a string before a file
// is opened, so an icon that fails to encode leaves no output. libpng hands its data to this
// callback, which appends it to the vector given as the io pointer.
void Append(png_structp png, png_bytep data, png_size_t size) {
  auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + size);
}

// The icon at `size` as an 8-bit RGBA PNG; empty when libpng fails.
std::vector<unsigned char> EncodePng(int size) {
  const std::vector<Rgba> pixels = kelvra::app::icon::IconPixels(size);
  std::vector<unsigned char> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
  // libpng reports a later error by jumping back here, so one branch frees both structs; testing
  // info first keeps png_jmpbuf from a null png.
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, Append, nullptr);
  png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 9);
  png_write_info(png, info);
  for (int y = 0; y < size; ++y) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(&pixels[static_cast<size_t>(y) * size]));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

}  // namespace

int main(int argc, char* argv[]) {
  // EncodePng passes rows of Rgba to libpng as raw bytes, four to a pixel.
  static_assert(sizeof(Rgba) == 4);
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_icons OUT.cpp\n");
    return 2;
  }
  std::string source =
      "// Written by make_icons (app/icon/make_icons.cpp) at build time.\n"
      "#include \"app/icon/printer_icons.h\"\n\nnamespace kelvra::app::icon {\nnamespace {\n";
  // The extent is fixed: a fourth size in kSizes would give too many initialisers for the
  // generated file to compile.
  std::string table = "const Png kPrinterIcons[3] = {";
  for (const int size : kelvra::app::icon::kSizes) {
    const std::vector<unsigned char> png = EncodePng(size);
    if (png.empty()) {
      std::fprintf(stderr, "make_icons: the %d-pixel icon cannot be encoded\n", size);
      return 1;
    }
    const std::string name = "kIcon" + std::to_string(size);
    source += "const unsigned char " + name + "[] = {";
    for (size_t i = 0; i < png.size(); ++i) {
      source += (i % 24 == 0 ? "\n    " : "") + std::to_string(png[i]) + ",";
    }
    source += "\n};\n";
    table += "{" + name + ", sizeof " + name + "}, ";
  }
  source += "}  // namespace\n\n" + table + "};\n\n}  // namespace kelvra::app::icon\n";
  // Written under a temporary name and renamed when complete, so a failed write does not leave a
  // truncated OUT.cpp.
  const std::string part = std::string(argv[1]) + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out << source;
    // Flushing brings out write errors while they can still be reported; the block then closes the
    // file before the rename.
    if (!out.flush()) {
      std::fprintf(stderr, "make_icons: %s cannot be written\n", part.c_str());
      return 1;
    }
  }
  if (std::rename(part.c_str(), argv[1]) != 0) {
    std::fprintf(stderr, "make_icons: %s cannot be written\n", argv[1]);
    return 1;
  }
  return 0;
}
