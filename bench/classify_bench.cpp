// Throughput of colour classification, the scans and each halftone method over a page of
// 704 × 5912 pixels (a full head width, 500 mm long at 300 dpi). Reported as ns per pixel.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "render/classify.h"
#include "render/halftone.h"

namespace {

constexpr LONG kWidth = 704;
constexpr LONG kHeight = 5912;
constexpr size_t kPixels = static_cast<size_t>(kWidth) * kHeight;

// A page with a bit of everything: white ground, soft gradients, saturated blocks and noise, so
// that every branch of the classification is taken in realistic proportions.
const std::vector<BYTE>& page() {
  static const std::vector<BYTE> pixels = [] {
    std::vector<BYTE> p(kPixels * 3, 0xFF);
    std::mt19937 rng(704);
    for (LONG y = 0; y < kHeight; ++y) {
      for (LONG x = 0; x < kWidth; ++x) {
        BYTE* px = &p[(static_cast<size_t>(y) * kWidth + x) * 3];
        switch ((y / 64 + x / 88) % 4) {
          case 0:  // white
            break;
          case 1:  // gradient
            px[0] = static_cast<BYTE>(x * 255 / kWidth);
            px[1] = static_cast<BYTE>(y % 256);
            px[2] = static_cast<BYTE>((x + y) % 256);
            break;
          case 2:  // saturated block
            px[0] = (y / 64) % 2 ? 255 : 0;
            px[1] = (x / 88) % 2 ? 255 : 0;
            px[2] = 0;
            break;
          default:  // noise
            px[0] = static_cast<BYTE>(rng());
            px[1] = static_cast<BYTE>(rng());
            px[2] = static_cast<BYTE>(rng());
        }
      }
    }
    return p;
  }();
  return pixels;
}

// Items per second, and the time per pixel (shown with its unit, for example "15.4ns").
void perPixel(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPixels);
  state.counters["per_pixel"] = benchmark::Counter(
      static_cast<double>(kPixels),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_GetIndexPlane(benchmark::State& state) {
  const BYTE* p = page().data();
  for (auto _ : state) {
    int counts[6] = {};
    for (size_t i = 0; i < kPixels; ++i)
      ++counts[getIndexPlane(p[3 * i], p[3 * i + 1], p[3 * i + 2])];
    benchmark::DoNotOptimize(counts);
  }
  perPixel(state);
}
BENCHMARK(BM_GetIndexPlane)->Unit(benchmark::kMillisecond);

// checkcolor over a page that holds no pixel of the plane: the scan runs to the end.
void BM_CheckColorFullScan(benchmark::State& state) {
  const std::vector<BYTE> white(kPixels * 3, 0xFF);
  for (auto _ : state) {
    benchmark::DoNotOptimize(checkcolor(white.data(), kWidth, kHeight, PLANE_RED, 1));
  }
  perPixel(state);
}
BENCHMARK(BM_CheckColorFullScan)->Unit(benchmark::kMillisecond);

void BM_DithConv(benchmark::State& state) {
  const BYTE* matrix = chooseHalftone(static_cast<DWORD>(state.range(0))).matrix;
  const BYTE* p = page().data();
  for (auto _ : state) {
    size_t dots = 0;
    for (LONG y = 0; y < kHeight; ++y) {
      const BYTE* row = p + static_cast<size_t>(y) * kWidth * 3;
      for (LONG x = 0; x < kWidth; ++x, row += 3) {
        dots += dithConv(row[0], row[1], row[2], x, y, matrix) == 0;
      }
    }
    benchmark::DoNotOptimize(dots);
  }
  perPixel(state);
}
BENCHMARK(BM_DithConv)->ArgName("dither")->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond);

void BM_ErrdifConv(benchmark::State& state) {
  const BYTE* p = page().data();
  std::vector<int32_t> buffer(errorBufferBytes(kWidth, kHeight) / sizeof(int32_t));
  for (auto _ : state) {
    state.PauseTiming();
    std::fill(buffer.begin(), buffer.end(), 0);
    state.ResumeTiming();
    size_t dots = 0;
    for (LONG y = 0; y < kHeight; ++y) {
      const BYTE* row = p + static_cast<size_t>(y) * kWidth * 3;
      for (LONG x = 0; x < kWidth; ++x, row += 3) {
        dots += errdifConv(row[0], row[1], row[2], x, y, kWidth, buffer.data()) == 0;
      }
    }
    benchmark::DoNotOptimize(dots);
  }
  perPixel(state);
}
BENCHMARK(BM_ErrdifConv)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
