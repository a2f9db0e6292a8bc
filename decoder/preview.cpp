// The preview picture of a decoded job: layout, rows and the PNG writer (see preview.h).
#include "preview.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <functional>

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

// The text chunks, kept as C strings for the libpng calls.
struct PngTexts {
  std::string name, size, printable;
};

// Rows compressed in one call to zlib: libpng's own row writer calls it once a row, and those
// calls cost as much again as the compression.
constexpr int kBatchRows = 64;
constexpr std::size_t kChunkBytes = std::size_t{1} << 16;

// The buffers of the picture's data: a row of palette indices, a batch of rows as the PNG holds
// them (a filter byte, then two pixels a byte) and the compressed bytes of one IDAT chunk.
struct PngData {
  z_stream zlib{};
  std::vector<std::uint8_t> row, rows, chunk;
};

// Compresses what zlib holds and writes every full chunk, and at Z_FINISH the last one.
void Deflate(png_structp png, PngData* d, int flush) {
  for (;;) {
    if (deflate(&d->zlib, flush) == Z_STREAM_ERROR) png_error(png, "zlib failed");
    const std::size_t used = kChunkBytes - d->zlib.avail_out;
    const bool done = flush == Z_FINISH ? d->zlib.avail_out != 0 : d->zlib.avail_in == 0;
    if (d->zlib.avail_out == 0 || (done && flush == Z_FINISH && used > 0)) {
      png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), d->chunk.data(), used);
      d->zlib.next_out = d->chunk.data();
      d->zlib.avail_out = static_cast<uInt>(kChunkBytes);
    }
    if (done) return;
  }
}

// Streams the picture into file. Only C frames and frames of trivially destructible objects lie
// between setjmp and the libpng calls that may jump back, and every C++ object used here lives in
// the caller's frame.
bool WriteRows(kernel::OutputFile* file, int width, std::int64_t height,
               const std::function<void(std::int64_t, std::span<std::uint8_t>)>& draw,
               const PngTexts& texts, PngData* data, PngErrorSink* sink) {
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
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 4, PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_color palette[kPaletteSize];
  for (int i = 0; i < kPaletteSize; ++i) {
    palette[i] = png_color{kPalette[std::size_t(i)][0], kPalette[std::size_t(i)][1],
                           kPalette[std::size_t(i)][2]};
  }
  png_set_PLTE(png, info, palette, kPaletteSize);
  png_text text[3] = {};
  int count = 0;
  if (!texts.name.empty()) {
    // The name may be any UTF-8: an international text chunk, uncompressed.
    text[count].compression = PNG_ITXT_COMPRESSION_NONE;
    text[count].key = const_cast<char*>("Plate");
    text[count].text = const_cast<char*>(texts.name.c_str());
    text[count].itxt_length = texts.name.size();
    ++count;
  }
  text[count].compression = PNG_TEXT_COMPRESSION_NONE;
  text[count].key = const_cast<char*>("Plate size");
  text[count].text = const_cast<char*>(texts.size.c_str());
  ++count;
  text[count].compression = PNG_TEXT_COMPRESSION_NONE;
  text[count].key = const_cast<char*>("Printable");
  text[count].text = const_cast<char*>(texts.printable.c_str());
  ++count;
  png_set_text(png, info, text, count);
  png_write_info(png, info);
  // The image data, written here as IDAT chunks: each row unfiltered (filter byte 0) with two
  // pixels a byte, the first in the high half, compressed at zlib's fastest level. A plate is a
  // few flat colours: its rows compress well so, while trying every filter on every row and
  // compressing hard took most of a print's time.
  const std::size_t stride = 1 + std::size_t(width + 1) / 2;
  std::uint8_t* row = data->row.data();
  data->zlib.next_out = data->chunk.data();
  data->zlib.avail_out = static_cast<uInt>(kChunkBytes);
  int batch = 0;
  for (std::int64_t y = 0; y < height; ++y) {
    draw(y, std::span<std::uint8_t>(row, std::size_t(width)));
    std::uint8_t* packed = data->rows.data() + std::size_t(batch) * stride;
    packed[0] = 0;
    const int pairs = width / 2;
    for (int i = 0; i < pairs; ++i) {
      packed[1 + i] = std::uint8_t(row[2 * i] << 4 | row[2 * i + 1]);
    }
    if (width % 2 != 0) packed[1 + pairs] = std::uint8_t(row[2 * pairs] << 4);
    if (++batch == kBatchRows || y + 1 == height) {
      data->zlib.next_in = data->rows.data();
      data->zlib.avail_in = static_cast<uInt>(std::size_t(batch) * stride);
      Deflate(png, data, Z_NO_FLUSH);
      batch = 0;
    }
  }
  Deflate(png, data, Z_FINISH);
  png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The whole picture into file, aborted with a one-line message in *error when it cannot be.
bool WritePicture(kernel::OutputFile* file, int width, std::int64_t height,
                  const std::function<void(std::int64_t, std::span<std::uint8_t>)>& draw,
                  const PngTexts& texts, std::string* error) {
  PngData data;
  data.row.resize(std::size_t(width));
  data.rows.resize(std::size_t(kBatchRows) * (1 + std::size_t(width + 1) / 2));
  data.chunk.resize(kChunkBytes);
  PngErrorSink sink;
  bool written = false;
  if (deflateInit(&data.zlib, Z_BEST_SPEED) != Z_OK) {
    std::snprintf(sink.message, sizeof sink.message, "out of memory");
  } else {
    written = WriteRows(file, width, height, draw, texts, &data, &sink);
    deflateEnd(&data.zlib);
  }
  if (!written) {
    // A failed write has its own message, naming the file; libpng's own faults get the name.
    *error = !file->error().empty() ? file->error()
                                    : file->target() + ": cannot be written: " + sink.message;
    file->Abort();
  }
  return written;
}

void Fill(std::span<std::uint8_t> row, std::int64_t from, std::int64_t to, std::uint8_t index) {
  from = std::max<std::int64_t>(from, 0);
  to = std::min<std::int64_t>(to, std::int64_t(row.size()));
  if (from < to) std::fill(row.begin() + from, row.begin() + to, index);
}

std::string DotsText(int width, int length) {
  return std::to_string(width) + " x " + std::to_string(length) + " dots";
}

}  // namespace

const std::array<Rgb, kPaletteSize> kPalette = {
    kPlateWhite,      Rgb{0, 0, 0},  // black
    Rgb{255, 0, 0},                  // red
    Rgb{0, 255, 0},                  // green
    Rgb{0, 0, 255},                  // blue
    Rgb{255, 255, 0},                // yellow
    kBackground,      kOutline,     kMarginGrey, kHeadCyan,
};

Rgb InkColor(char plane) {
  const int index = PlaneIndex(plane);
  return index < 0 ? kPlateWhite : kPalette[std::size_t(kPaletteInk + index)];
}

int PlateFirstDot(int plateWidth, int pageAcross, bool landscape, bool mirror) {
  const int rowBytes = int(kRowBytes);
  const int across = landscape ? pageAcross : std::min(pageAcross, kHeadDots);
  const int bytes = std::min((across + 7) / 8, rowBytes);
  const int left = (rowBytes - bytes) / 2;
  const int first = 8 * (rowBytes - left - bytes);
  if (!landscape) return mirror ? 8 * (rowBytes - left) - plateWidth : first;
  // Unmirrored, a plate narrower than the page lies on its last rows, which turn onto the first
  // dots; a wider one has its last rows beyond the page.
  return mirror ? first : first + std::min(0, across - plateWidth);
}

PlateFrame MakePlateFrame(std::string name, std::string sizeText, std::int64_t widthUm,
                          std::int64_t lengthUm, int pageAcross, bool landscape, bool mirror) {
  // Dots truncated, 300 to the inch, as the render module measures a plate for its headers.
  const int width = int(widthUm * 3 / 254), length = int(lengthUm * 3 / 254);
  return PlateFrame{std::move(name), std::move(sizeText), width, length,
                    PlateFirstDot(width, pageAcross, landscape, mirror)};
}

PlateFrame FrameOfStream(const Job& job) {
  PlateFrame frame;
  frame.widthDots = job.pages.empty() ? kHeadDots : job.pages[0].planes[0].header.width;
  frame.lengthDots = job.pages.empty() ? 1 : 0;
  // An upright page is the plate's width rounded up to whole bytes.
  frame.firstDot = PlateFirstDot(frame.widthDots, (frame.widthDots + 7) / 8 * 8, false, false);
  return frame;
}

PreviewLayout LayoutPreview(const Job& job, const PlateFrame& frame) {
  PreviewLayout layout;
  layout.plateWidth = frame.widthDots;
  layout.firstDot = frame.firstDot;
  layout.width = kBorder + frame.widthDots + kBorder;
  std::int64_t y = kBorder;
  const std::size_t pages = std::max<std::size_t>(job.pages.size(), 1);
  for (std::size_t p = 0; p < pages; ++p) {
    // A page whose headers give no plate length (a negative remaining length) is drawn 1 row long.
    const int length = std::max(1, frame.lengthDots > 0   ? frame.lengthDots
                                   : p < job.pages.size() ? job.pages[p].plateLength()
                                                          : 1);
    layout.pageStart.push_back(y);
    layout.pageLength.push_back(length);
    y += length + kBorder;
  }
  layout.height = y;
  return layout;
}

void DrawPreviewRow(const Job& job, const PreviewLayout& layout, std::int64_t y,
                    std::span<std::uint8_t> row) {
  Fill(row, 0, layout.width, kPaletteBackground);
  // The page whose plate or border above it holds picture row y (the last whose border starts
  // at or above it), unless y is the outline row under the page before.
  const auto next = std::upper_bound(layout.pageStart.begin(), layout.pageStart.end(), y + kBorder);
  std::size_t p = std::size_t(std::max<std::ptrdiff_t>(next - layout.pageStart.begin() - 1, 0));
  if (p > 0 && y - layout.pageStart[p - 1] <= layout.pageLength[p - 1]) --p;
  const std::int64_t plateRow = y - layout.pageStart[p];
  const int length = layout.pageLength[p], width = layout.plateWidth;
  // Picture column of plate column 0 and of head dot 0.
  const std::int64_t left = kBorder, head = kBorder - std::int64_t(layout.firstDot);
  const std::int64_t barTop = -1 - kHeadBarGap - kHeadBarRows;
  if (plateRow >= barTop && plateRow < barTop + kHeadBarRows) {
    Fill(row, head, head + kHeadDots, kPaletteHead);
    return;
  }
  if (plateRow < -1 || plateRow > length) return;
  if (plateRow == -1 || plateRow == length) {
    Fill(row, left - 1, left + width + 1, kPaletteOutline);
    return;
  }
  row[std::size_t(left - 1)] = kPaletteOutline;
  row[std::size_t(left + width)] = kPaletteOutline;
  // The dots of the plate the head reaches, as plate columns.
  const std::int64_t reachFrom = std::max<std::int64_t>(0, -std::int64_t(layout.firstDot));
  const std::int64_t reachTo = std::min<std::int64_t>(width, kHeadDots - layout.firstDot);
  Fill(row, left, left + width, kPaletteMargin);
  Fill(row, left + reachFrom, left + reachTo, kPaletteWhite);
  if (p >= job.pages.size()) return;
  for (const Plane& plane : job.pages[p].planes) {
    const std::int64_t i = plateRow - plane.header.top;
    if (i < 0 || i >= plane.header.rows) continue;
    const std::uint8_t ink = std::uint8_t(kPaletteInk + PlaneIndex(plane.header.plane));
    const std::span<const std::uint8_t, kRowBytes> bits = plane.row(int(i));
    // Byte b holds dots 8 * (87 - b) to 8 * (87 - b) + 7, the first of them in its top bit.
    for (int b = 0; b < int(kRowBytes); ++b) {
      const std::uint8_t byte = bits[std::size_t(b)];
      if (byte == 0) continue;
      const int first = 8 * (int(kRowBytes) - 1 - b);
      for (int k = 0; k < 8; ++k) {
        const std::int64_t column = first + k - std::int64_t(layout.firstDot);
        if ((byte & (0x80u >> k)) != 0 && column >= 0 && column < width) {
          row[std::size_t(left + column)] = ink;
        }
      }
    }
  }
}

namespace {

PngTexts TextsOf(const PlateFrame& frame, int length) {
  PngTexts texts;
  texts.name = frame.name;
  texts.size = DotsText(frame.widthDots, length);
  if (!frame.sizeText.empty()) texts.size = frame.sizeText + ", " + texts.size;
  const int reach =
      std::min(frame.widthDots, kHeadDots - frame.firstDot) - std::max(0, -frame.firstDot);
  texts.printable = DotsText(std::max(reach, 0), length);
  return texts;
}

}  // namespace

bool WritePreviewPng(const Job& job, const PlateFrame& frame, kernel::OutputFile* file,
                     std::string* error) {
  const PreviewLayout layout = LayoutPreview(job, frame);
  if (layout.height > kMaxPngRows) {
    *error = "preview " + file->target() + " would be " + std::to_string(layout.height) +
             " rows tall, more than a PNG can hold";
    file->Abort();
    return false;
  }
  const auto draw = [&](std::int64_t y, std::span<std::uint8_t> r) {
    DrawPreviewRow(job, layout, y, r);
  };
  return WritePicture(file, layout.width, layout.height, draw, TextsOf(frame, layout.pageLength[0]),
                      error);
}

bool WritePreviewPng(const Job& job, const PlateFrame& frame, const std::string& path,
                     std::string* error) {
  kernel::OutputFile file;
  if (!file.Open(path)) {
    *error = file.error();
    return false;
  }
  if (!WritePreviewPng(job, frame, &file, error)) return false;
  if (!file.Commit()) {
    *error = file.error();
    return false;
  }
  return true;
}

int ContactSheetColumns(const Job& job, const PlateFrame& frame) {
  const std::int64_t n = std::int64_t(std::max<std::size_t>(job.pages.size(), 1));
  const std::int64_t w = kBorder + frame.widthDots,
                     h = kBorder + std::max(1, frame.lengthDots > 0 ? frame.lengthDots
                                               : job.pages.empty()  ? 1
                                                                    : job.pages[0].plateLength());
  // Columns c of tiles w wide make a sheet about as wide as it is tall: c x w ~ (n / c) x h.
  std::int64_t c = std::llround(std::sqrt(double(n) * double(h) / double(w)));
  c = std::clamp<std::int64_t>(c, 1, n);
  c = std::min<std::int64_t>(c, std::max<std::int64_t>(1, kMaxSheetWidth / w));
  return int(c);
}

bool WriteContactSheetPng(Job job, const PlateFrame& frame, int columns, kernel::OutputFile* file,
                          std::string* error) {
  // Column c holds the pages c, c + columns, ...; each column is laid out as a preview of its own.
  columns = std::max(1, columns);
  std::vector<Job> parts(static_cast<std::size_t>(columns));
  for (std::size_t p = 0; p < job.pages.size(); ++p) {
    parts[p % std::size_t(columns)].pages.push_back(std::move(job.pages[p]));
  }
  job.pages.clear();
  std::vector<PreviewLayout> layouts;
  std::int64_t height = 0;
  for (const Job& part : parts) {
    layouts.push_back(LayoutPreview(part, frame));
    // An empty column (fewer pages than columns) is drawn as background only.
    if (!part.pages.empty()) height = std::max(height, layouts.back().height);
  }
  // Neighbouring tiles share the border between them.
  const int tile = layouts[0].width - kBorder;
  const int width = tile * columns + kBorder;
  if (height > kMaxPngRows) {
    *error = "contact sheet " + file->target() + " would be " + std::to_string(height) +
             " rows tall, more than a PNG can hold";
    file->Abort();
    return false;
  }
  std::vector<std::uint8_t> one(static_cast<std::size_t>(layouts[0].width));
  const auto draw = [&](std::int64_t y, std::span<std::uint8_t> r) {
    Fill(r, 0, width, kPaletteBackground);
    for (std::size_t c = 0; c < parts.size(); ++c) {
      if (parts[c].pages.empty() || y >= layouts[c].height) continue;
      DrawPreviewRow(parts[c], layouts[c], y, one);
      // The tile's left border is its neighbour's right one.
      std::copy(one.begin() + kBorder, one.end(), r.begin() + std::ptrdiff_t(c) * tile + kBorder);
    }
  };
  return WritePicture(file, width, height, draw, TextsOf(frame, layouts[0].pageLength[0]), error);
}

}  // namespace kelvra::decoder
