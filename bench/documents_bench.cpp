// Throughput of reading documents and checking pages: the row-by-row box scaler, a PNG decoded
// straight onto a plate (one pixel per dot, and fitted), a PDF page rendered at 300 dpi, and the
// pre-flight check of a full 40 x 150 mm page. Reported as pixels per second of the source.
#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <png.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "job/documents.h"
#include "job/picture_scale-private.h"
#include "job/preflight.h"
#include "job/readers-private.h"

namespace {

// A 2400 x 2400 RGB PNG in memory: blocks of ink colours over noise, so rows do not compress to
// nothing.
const std::vector<uint8_t>& Png() {
  // Built on the first call and kept until the program ends, so the benchmarks that read it share
  // one picture and its encoding stays out of their timed loops.
  static const std::vector<uint8_t> bytes = [] {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng takes a plain function pointer, so the lambda captures nothing and gets the vector
    // back through the io pointer.
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, size_t n) {
          auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
          v->insert(v->end(), data, data + n);
        },
        nullptr);
    constexpr int kSide = 2400;
    png_set_IHDR(png, info, kSide, kSide, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // A fixed seed gives the same picture in each run, which keeps results comparable.
    std::mt19937 rng(1);
    std::vector<uint8_t> row(3 * kSide);
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        // Squares of 100 pixels alternate like a chessboard: (250, 230) gives 2 + 2, even, so pure
        // red; (250, 130) gives 2 + 1, odd, so noise.
        const bool block = (x / 100 + y / 100) % 2 == 0;
        row[3 * x] = block ? 255 : uint8_t(rng());
        row[3 * x + 1] = block ? 0 : uint8_t(rng());
        row[3 * x + 2] = block ? 0 : uint8_t(rng());
      }
      png_write_row(png, row.data());
    }
    // Writes out the remaining compressed data and the end chunk; before this call the vector does
    // not hold a complete PNG.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
  }();
  return bytes;
}

// Plate sizes are in thousandths of a millimetre, the last pair in dots. At 300 dpi 40 mm is about
// 472 dots.
const kelvra::job::Geometry kPlate =
    kelvra::job::MakeGeometry(SIZEL{40000, 150000}, false, false, SIZEL{472, 1776});

// Shrinks a square source to 472 x 472. The same row is fed each time, so no large source picture
// has to be held in memory.
void BM_ScaleRows(benchmark::State& state) {
  const int side = static_cast<int>(state.range(0));
  std::vector<uint8_t> row(3 * size_t(side));
  for (size_t i = 0; i < row.size(); ++i) row[i] = uint8_t(i * 7);
  for (auto _ : state) {
    // Made anew in each iteration because a scaler takes one picture's rows from top to bottom;
    // its setup is therefore part of the time.
    kelvra::job::RowScaler scaler(side, side, 472, 472, RECTL{0, 0, 472, 472});
    for (int y = 0; y < side; ++y) scaler.AddRow(row.data());
    benchmark::DoNotOptimize(scaler.Take());
  }
  // Widened before multiplying: 6000 x 6000 is 36 million pixels per iteration, which would soon
  // overflow 32 bits.
  state.SetItemsProcessed(state.iterations() * int64_t(side) * side);
}
BENCHMARK(BM_ScaleRows)->Arg(1000)->Arg(6000)->Unit(benchmark::kMillisecond);

// Argument 0 decodes at 2400 x 2400 and keeps only a plate-sized corner; argument 1 scales the
// whole picture to 472 x 472. Opening the file is not timed.
void BM_ReadPng(benchmark::State& state) {
  const bool fit = state.range(0) != 0;
  auto reader = kelvra::job::OpenPng(Png(), "bench.png");
  const auto& shape = reader->pages()[0];
  for (auto _ : state) {
    const int w = fit ? 472 : shape.pixelWidth, h = fit ? 472 : shape.pixelHeight;
    const RECTL keep = fit ? RECTL{0, 0, w, h} : RECTL{0, 0, 472, 1776};
    benchmark::DoNotOptimize(reader->Decode(0, w, h, keep));
  }
  // Counts the whole source in both cases, although argument 0 keeps only 838,272 of its 5,760,000
  // pixels.
  state.SetItemsProcessed(state.iterations() * int64_t(shape.pixelWidth) * shape.pixelHeight);
}
BENCHMARK(BM_ReadPng)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_RenderPdf(benchmark::State& state) {
  static const std::vector<uint8_t> pdf = [] {
    std::vector<uint8_t> out;
    // PDF points per millimetre, so the page is about 113 x 425 points.
    constexpr double kMm = 72 / 25.4;
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(
        [](void* closure, const unsigned char* data, unsigned int n) {
          auto* v = static_cast<std::vector<uint8_t>*>(closure);
          v->insert(v->end(), data, data + n);
          return CAIRO_STATUS_SUCCESS;
        },
        &out, 40 * kMm, 150 * kMm);
    cairo_t* cr = cairo_create(surface);
    // Ten discs to a row-like run, each 2 points lower than the last, in a cycle of black, red,
    // green and yellow. The last centre is (100, 408), so with radius 6 all stay on the page.
    for (int i = 0; i < 200; ++i) {
      cairo_set_source_rgb(cr, i % 2, (i / 2) % 2, 0);
      cairo_arc(cr, 10 + (i % 10) * 10, 10 + i * 2, 6, 0, 6.283);
      cairo_fill(cr);
    }
    cairo_destroy(cr);
    // Makes cairo write the rest of the PDF through the callback, so it must happen while the
    // vector is still there and before it is returned.
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return out;
  }();
  auto reader = kelvra::job::OpenPdf(pdf, "bench.pdf");
  for (auto _ : state)
    benchmark::DoNotOptimize(reader->Decode(0, 472, 1772, RECTL{0, 0, 472, 1771}));
  // A PDF page has no pixels of its own, so the rate counts the dots kept.
  state.SetItemsProcessed(state.iterations() * 472 * 1771);
}
BENCHMARK(BM_RenderPdf)->Unit(benchmark::kMillisecond);

void BM_CheckPage(benchmark::State& state) {
  auto reader = kelvra::job::OpenPng(Png(), "bench.png");
  kelvra::job::Canvas canvas;
  canvas.width = kPlate.canvas.right;
  canvas.height = kPlate.canvas.bottom;
  const kelvra::engine::Image image = reader->Decode(0, 2400, 2400, RECTL{0, 0, 472, 1776});
  // Copies row by row because the image's stride may be longer than its visible width, while the
  // canvas holds its rows without gaps. The canvas must not be larger than the rectangle decoded
  // above.
  for (int y = 0; y < canvas.height; ++y) {
    const uint8_t* row = image.pixels.data() + size_t(y) * image.stride;
    canvas.page.insert(canvas.page.end(), row, row + 3 * size_t(canvas.width));
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelvra::job::CheckPage(1, canvas, {}, kPlate, {}));
  }
  state.SetItemsProcessed(state.iterations() * int64_t(canvas.width) * canvas.height);
}
BENCHMARK(BM_CheckPage)->Unit(benchmark::kMillisecond);

// The pre-flight check as kelvra print runs it, a band at a time, of a whole 80 x 500 mm plate
// covered by a photo-like picture (smooth colours with grain, most pixels counted one by one).
void BM_PreflightPhoto(benchmark::State& state) {
  const kelvra::job::Geometry plate =
      kelvra::job::MakeGeometry(SIZEL{80000, 500000}, false, false, SIZEL{704, 5912});
  auto photo = std::make_shared<kelvra::engine::Image>(
      kelvra::job::WhiteImage(plate.plate.cx, plate.plate.cy));
  std::mt19937 rng(3);
  for (int y = 0; y < photo->height; ++y) {
    uint8_t* row = photo->pixels.data() + size_t(y) * photo->stride;
    for (int x = 0; x < photo->width; ++x) {
      // The cast comes before the subtraction: the generator's values are unsigned, and 0 - 4
      // would wrap. The grain runs from -4 to 4 and is shared by the three channels.
      const int grain = int(rng() % 9) - 4;
      // Each channel is a slow wave around 128. At x = 472, y = 0 the angle is 3, so red is 128 +
      // 16 plus grain. The extremes, 4 and 252, stay within a byte.
      row[3 * x] = uint8_t(
          std::clamp(128 + int(120 * std::sin(6.0 * x / 944 + 9.0 * y / 5905)) + grain, 0, 255));
      row[3 * x + 1] = uint8_t(
          std::clamp(128 + int(120 * std::sin(4.0 * x / 944 - 13.0 * y / 5905)) + grain, 0, 255));
      row[3 * x + 2] = uint8_t(
          std::clamp(128 + int(120 * std::sin(7.0 * x / 944 + 5.0 * y / 5905)) + grain, 0, 255));
    }
  }
  kelvra::engine::ImageOp op;
  op.image = photo;
  kelvra::job::CheckedPage page;
  page.page.ops.push_back(op);
  page.items.push_back(kelvra::job::PageItem{"the picture photo.jpg",
                                             RECTL{0, 0, photo->width, photo->height}, false});
  for (auto _ : state) {
    benchmark::DoNotOptimize(kelvra::job::Preflight({page}, plate, {true, 0}));
  }
  // Counts the canvas, not the photo, which covers the full plate and is wider than the 704 dots
  // given for the head.
  state.SetItemsProcessed(state.iterations() * int64_t(plate.canvas.right) * plate.canvas.bottom);
}
BENCHMARK(BM_PreflightPhoto)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
