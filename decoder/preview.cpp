// The preview picture of a decoded job: layout, rows and the PNG writer (see preview.h).
#include "preview.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include "platform/kernel/output_file.h"

namespace kelvra::decoder {
namespace {

// libpng refuses pictures taller than this.
constexpr std::int64_t kMaxPngRows = 0x7FFFFFFF;

struct PngErrorSink {
  char message[200] = "";
};

void OnPngError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<PngErrorSink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng hands the encoded bytes here; a failed write ends the picture through OnPngError.
void OnPngWrite(png_structp png, png_bytep data, png_size_t size) {
  auto* file = static_cast<kernel::OutputFile*>(png_get_io_ptr(png));
  if (!file->Write(data, size)) png_error(png, file->error().c_str());
}

void OnPngFlush(png_structp) {}

// Streams the picture into file. Only C frames lie between setjmp and the libpng calls that may
// jump back, and every C++ object used here lives in this frame or outlives it.
bool WriteRows(kernel::OutputFile* file, const Job& job, const PreviewLayout& layout,
               std::uint8_t* row, PngErrorSink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, sink, OnPngError, OnPngWarning);
  if (png == nullptr) {
    std::snprintf(sink->message, sizeof sink->message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    std::snprintf(sink->message, sizeof sink->message, "out of memory");
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, file, OnPngWrite, OnPngFlush);
  png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
  png_set_IHDR(png, info, png_uint_32(layout.width), png_uint_32(layout.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // A plate is a few flat colours: its rows compress well unfiltered and at zlib's fastest level,
  // while trying every filter on every row and compressing hard took most of a print's time.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_compression_level(png, Z_BEST_SPEED);
  png_write_info(png, info);
  for (std::int64_t y = 0; y < layout.height; ++y) {
    DrawPreviewRow(job, layout, y, std::span<std::uint8_t>(row, std::size_t(3 * kHeadDots)));
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

void Fill(std::span<std::uint8_t> rgb, Rgb colour) {
  for (std::size_t i = 0; i + 3 <= rgb.size(); i += 3) {
    std::copy(colour.begin(), colour.end(), rgb.begin() + std::ptrdiff_t(i));
  }
}

}  // namespace

Rgb InkColor(char plane) {
  switch (plane) {
    case 'k':
      return {0, 0, 0};
    case 'r':
      return {255, 0, 0};
    case 'g':
      return {0, 255, 0};
    case 'b':
      return {0, 0, 255};
    case 'y':
      return {255, 255, 0};
    default:
      return kPlateWhite;
  }
}

PreviewLayout LayoutPreview(const Job& job) {
  PreviewLayout layout;
  std::int64_t y = 0;
  for (std::size_t p = 0; p < job.pages.size(); ++p) {
    if (p > 0) y += kPageGap;
    layout.pageStart.push_back(y);
    y += job.pages[p].plateLength();
  }
  layout.height = job.pages.empty() ? 1 : y;
  return layout;
}

void DrawPreviewRow(const Job& job, const PreviewLayout& layout, std::int64_t y,
                    std::span<std::uint8_t> rgb) {
  Fill(rgb, kPlateWhite);
  if (job.pages.empty()) return;
  // The page whose rows or gap hold picture row y: the last one starting at or above it.
  const auto next = std::upper_bound(layout.pageStart.begin(), layout.pageStart.end(), y);
  const std::size_t p = std::size_t(next - layout.pageStart.begin()) - 1;
  const Page& page = job.pages[p];
  const std::int64_t plateRow = y - layout.pageStart[p];
  if (plateRow >= page.plateLength()) {
    Fill(rgb, kGapGrey);
    return;
  }
  for (const Plane& plane : page.planes) {
    const std::int64_t i = plateRow - plane.header.top;
    if (i < 0 || i >= plane.header.rows) continue;
    const Rgb ink = InkColor(plane.header.plane);
    for (int d = 0; d < kHeadDots; ++d) {
      if (plane.dot(int(i), d)) {
        std::copy(ink.begin(), ink.end(), rgb.begin() + 3 * d);
      }
    }
  }
}

bool WritePreviewPng(const Job& job, kernel::OutputFile* file, std::string* error) {
  const PreviewLayout layout = LayoutPreview(job);
  if (layout.height > kMaxPngRows) {
    *error = "preview " + file->target() + " would be " + std::to_string(layout.height) +
             " rows tall, more than a PNG can hold";
    file->Abort();
    return false;
  }
  std::vector<std::uint8_t> row(std::size_t(3 * kHeadDots));
  PngErrorSink sink;
  if (!WriteRows(file, job, layout, row.data(), &sink)) {
    // A failed write has its own message, naming the file; libpng's own faults get the name.
    *error = !file->error().empty() ? file->error()
                                    : file->target() + ": cannot be written: " + sink.message;
    file->Abort();
    return false;
  }
  return true;
}

bool WritePreviewPng(const Job& job, const std::string& path, std::string* error) {
  kernel::OutputFile file;
  if (!file.Open(path)) {
    *error = file.error();
    return false;
  }
  if (!WritePreviewPng(job, &file, error)) return false;
  if (!file.Commit()) {
    *error = file.error();
    return false;
  }
  return true;
}

}  // namespace kelvra::decoder
