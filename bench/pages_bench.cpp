// Throughput of a whole page through the page rasterisers, writes to the spooler included,
// measured against a memcpy of the page bitmap.
//
// The first row is the reference: a memcpy of one 80 × 500 mm page bitmap (704 × 5912 pixels,
// 12.5 MB) into another. Then PortraitColorPage and LandscapeColorPage on the 40 × 150 mm and the
// 80 × 500 mm plates, for a label-like colour page (a logo, a gradient band, a frame, and lines
// of text in the text layer), a photo-like colour page (every pixel a different mid-tone, all five
// planes on every row), and the label-like page in monochrome with each dither method (0 "None"
// classifies; 1-4 halftone, since the page holds colour); and the step-by-step path on the two
// 80 × 500 mm colour pages, for comparison. Every row shows ns per dot of the page (per_dot) and
// that time as a multiple of the reference's (x_memcpy), both from the CPU time of the call (the
// wall time also holds the spooler's file writes, which a busy machine makes noisy), and the
// spooler writes a page took (writes).
//
// The device instance is built through DrvEnablePDEV for a printer of a temporary spooler store,
// with its page bitmap from DrvEnableSurface; each iteration draws the page (not timed), runs the
// rasteriser into a job on a temporary file, and drops the job (not timed).
//
// The figures to quote are medians of several repetitions:
//   kelvra_bench_pages --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/engine_control.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "render/landscape.h"
#include "render/oracle/stepwise_pages.h"
#include "render/pdev.h"
#include "render/portrait.h"

namespace {

// A temporary store with the two plates, made once for the whole program.
struct Store {
  std::string dir;
  HANDLE printer = nullptr;

  Store() {
    char pattern[] = "/tmp/kelvra-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    dir = pattern;
    KvSpoolerSetStorePath((dir + "/spooler.db").c_str());
    PRINTER_DEFAULTSW defaults{};
    defaults.DesiredAccess = PRINTER_ALL_ACCESS;
    if (!OpenPrinterW(u"Plate Printer", &printer, &defaults)) printer = nullptr;
    addPlate(u"Plate(40mmX150mm)", 40000, 150000);
    addPlate(u"Plate(80mmX500mm)", 80000, 500000);
  }
  ~Store() {
    if (printer != nullptr) ClosePrinter(printer);
    KvSpoolerSetStorePath("");
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
  }
  void addPlate(const std::u16string& name, LONG width, LONG length) {
    FORM_INFO_1W form{
        FORM_PRINTER, const_cast<LPWSTR>(name.c_str()), {width, length}, {0, 0, width, length}};
    AddFormW(printer, 1, reinterpret_cast<LPBYTE>(&form));
  }
};

Store& store() {
  static Store s;
  return s;
}

// A device instance with its surfaces, the page surface locked as the engine hands it over.
struct Device {
  HDEV hdev = nullptr;
  PDEV* pdev = nullptr;
  SURFOBJ* page = nullptr;
  SURFOBJ* text = nullptr;

  Device(const char16_t* form, bool landscape, bool color, DWORD dither) {
    BYTE bytes[396] = {};
    DEVMODEW& dm = *reinterpret_cast<DEVMODEW*>(bytes);
    dm.dmSpecVersion = 0x0401;
    dm.dmDriverVersion = 0x0114;
    dm.dmSize = 220;
    dm.dmDriverExtra = 176;
    dm.dmFields = DM_ORIENTATION | DM_SCALE | DM_COPIES | DM_PRINTQUALITY | DM_FORMNAME;
    dm.dmOrientation = landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    dm.dmScale = 100;
    dm.dmCopies = 1;
    dm.dmPrintQuality = 300;
    memcpy(dm.dmFormName, form, std::char_traits<char16_t>::length(form) * 2);
    memcpy(bytes + 220, "PRIV", 4);
    GDIINFO gdi{};
    DEVINFO devinfo{};
    hdev = KvEngCreateDevice();
    pdev = reinterpret_cast<PDEV*>(DrvEnablePDEV(
        &dm, nullptr, 0, nullptr, sizeof(gdi), reinterpret_cast<ULONG*>(&gdi), sizeof(devinfo),
        &devinfo, hdev, const_cast<LPWSTR>(u"Plate Printer"), store().printer));
    if (pdev == nullptr) return;
    DrvCompletePDEV(reinterpret_cast<DHPDEV>(pdev), hdev);
    KvEngSetDeviceInstance(hdev, reinterpret_cast<DHPDEV>(pdev));
    pdev->printerProps->monoColor = color ? 1 : 0;
    pdev->printerProps->dither = dither;
    if (DrvEnableSurface(reinterpret_cast<DHPDEV>(pdev)) == nullptr) return;
    page = EngLockSurface(pdev->pageSurface);
    if (pdev->textSurface != nullptr) text = EngLockSurface(pdev->textSurface);
  }
  ~Device() {
    if (page != nullptr) EngUnlockSurface(page);
    if (text != nullptr) EngUnlockSurface(text);
    if (pdev != nullptr) {
      DrvDisableSurface(reinterpret_cast<DHPDEV>(pdev));
      DrvDisablePDEV(reinterpret_cast<DHPDEV>(pdev));
    }
    if (hdev != nullptr) KvEngDeleteDevice(hdev);
  }
  bool ok() const { return page != nullptr; }
};

void setPixel(BYTE* image, LONG width, LONG x, LONG y, BYTE r, BYTE g, BYTE b) {
  BYTE* p = image + 3 * (static_cast<size_t>(y) * width + x);
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

// The label-like page: a white ground with a red logo (a disc), a grey gradient band, a blue
// frame, and lines of "text": strokes of one-pixel-wide glyph bars, black and red, in the text
// layer for colour pages and on the page itself for monochrome ones (as DrvTextOut places them).
void drawLabel(LONG width, LONG height, bool textOnPage, std::vector<BYTE>* page,
               std::vector<BYTE>* text) {
  page->assign(3 * static_cast<size_t>(width) * height, 0xFF);
  text->assign(page->size(), 0xFF);
  const LONG r = std::min(width, height) / 5;
  const LONG cx = width / 2, cy = height / 3;
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      const LONG dx = x - cx, dy = y - cy;
      if (dx * dx + dy * dy < r * r) setPixel(page->data(), width, x, y, 220, 20, 30);
      if (y > height / 2 && y < height / 2 + height / 10) {
        const BYTE v = static_cast<BYTE>(x * 255 / width);
        setPixel(page->data(), width, x, y, v, v, v);
      }
      if (x < 4 || y < 4 || x >= width - 4 || y >= height - 4) {
        setPixel(page->data(), width, x, y, 0, 0, 200);
      }
    }
  }
  std::vector<BYTE>& ink = textOnPage ? *page : *text;
  const LONG lineHeight = 40;
  for (LONG line = 0; line < 6; ++line) {
    const LONG top = height * 3 / 4 + line * lineHeight - 120;
    if (top < 0 || top + 30 >= height) continue;
    for (LONG y = top; y < top + 30; ++y) {
      for (LONG x = 20; x < width - 20; ++x) {
        // Glyph-like strokes: bars two pixels wide every five columns, gaps between words.
        if ((x % 5) < 2 && (x / 60) % 4 != 3) {
          const bool red = line % 3 == 2;
          setPixel(ink.data(), width, x, y, red ? 255 : 0, 0, 0);
        }
      }
    }
  }
}

// The photo-like page: smooth colour fields over the whole page with a little grain, so that
// every pixel is a different mid-tone and every plane has dots on every row; a caption in the
// text layer.
void drawPhoto(LONG width, LONG height, bool textOnPage, std::vector<BYTE>* page,
               std::vector<BYTE>* text) {
  page->assign(3 * static_cast<size_t>(width) * height, 0xFF);
  text->assign(page->size(), 0xFF);
  uint32_t grain = 12345;
  for (LONG y = 0; y < height; ++y) {
    for (LONG x = 0; x < width; ++x) {
      grain = grain * 1103515245u + 12345u;
      const int noise = static_cast<int>((grain >> 16) % 24) - 12;
      auto wave = [](LONG t, LONG period) {
        const LONG phase = t % period;
        return static_cast<int>(phase < period / 2 ? phase * 510 / period
                                                   : (period - phase) * 510 / period);
      };
      const int r = wave(x + y / 2, 397) + noise;
      const int g = wave(y + x / 3, 613) + noise;
      const int b = wave(x * 2 + y, 887) + noise;
      setPixel(page->data(), width, x, y, static_cast<BYTE>(std::clamp(r, 0, 255)),
               static_cast<BYTE>(std::clamp(g, 0, 255)), static_cast<BYTE>(std::clamp(b, 0, 255)));
    }
  }
  std::vector<BYTE>& ink = textOnPage ? *page : *text;
  for (LONG y = height - 60; y < height - 30 && y > 0; ++y) {
    for (LONG x = 20; x < width - 20; ++x) {
      if ((x % 5) < 2) setPixel(ink.data(), width, x, y, 0, 0, 0);
    }
  }
}

void copyInto(SURFOBJ* so, const std::vector<BYTE>& image) {
  memcpy(so->pvScan0, image.data(), image.size());
}

enum class Picture { kLabel, kPhoto };
enum class Path { kPage, kStepwise };

void BM_Page(benchmark::State& state, const char16_t* form, bool landscape, bool color,
             DWORD dither, Picture picture, Path path) {
  Device device(form, landscape, color, dither);
  if (!device.ok()) {
    state.SkipWithError("device instance or surfaces not made");
    return;
  }
  const LONG width = device.page->sizlBitmap.cx;
  const LONG height = device.page->sizlBitmap.cy;
  std::vector<BYTE> page, text;
  (picture == Picture::kPhoto ? drawPhoto : drawLabel)(width, height, device.text == nullptr, &page,
                                                       &text);
  const std::string jobPath = store().dir + "/bench.prn";
  std::u16string job16(jobPath.begin(), jobPath.end());
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"bench"), job16.data(), nullptr};
  BOOL (*send)(SURFOBJ*) = nullptr;
  if (path == Path::kPage) {
    send = landscape ? LandscapeColorPage : PortraitColorPage;
  } else {
    send = landscape ? StepwiseLandscapePage : StepwisePortraitPage;
  }

  ULONGLONG writes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    copyInto(device.page, page);
    if (device.text != nullptr) copyInto(device.text, text);
    StartDocPrinterW(store().printer, 1, reinterpret_cast<LPBYTE>(&doc));
    device.pdev->pagesSent = 0;
    const ULONG callsBefore = KvEngWriteCalls();
    state.ResumeTiming();

    const BOOL ok = send(device.page);

    state.PauseTiming();
    writes += KvEngWriteCalls() - callsBefore;
    AbortPrinter(store().printer);
    if (!ok) {
      state.SkipWithError("the page failed");
      break;
    }
    state.ResumeTiming();
  }
  state.counters["per_dot"] = benchmark::Counter(
      static_cast<double>(width) * height,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["dots"] = static_cast<double>(width) * height;
  // Spooler writes a page: each is a system call, which costs a small plate much of its time.
  state.counters["writes"] =
      benchmark::Counter(static_cast<double>(writes), benchmark::Counter::kAvgIterations);
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

// The reference: one page bitmap of 704 × 5912 pixels copied into another.
void BM_Memcpy(benchmark::State& state) {
  const size_t dots = 704 * 5912;
  std::vector<BYTE> from(3 * dots, 0x5A), to(3 * dots, 0);
  for (auto _ : state) {
    memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.counters["per_dot"] =
      benchmark::Counter(static_cast<double>(dots), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
  state.counters["dots"] = static_cast<double>(dots);
  state.SetLabel("704x5912");
}

constexpr const char* kReference = "Memcpy/80x500";

// Adds to every row its time per dot as a multiple of the reference row's (of the same kind: a
// single run, or the same aggregate of repetitions) and drops the helper count of dots.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown = runs;
    for (Run& run : shown) {
      const double dots = run.counters.count("dots") ? run.counters["dots"].value : 0;
      run.counters.erase("dots");
      if (dots <= 0 || run.iterations == 0) continue;
      // Aggregate rows carry their own per-dot figure; single runs are worked out from the time.
      const double perDot = run.run_type == Run::RT_Aggregate ? run.counters["per_dot"].value
                                                              : run.GetAdjustedCPUTime() / dots;
      const std::string kind = run.run_type == Run::RT_Aggregate ? run.aggregate_name : "";
      if (run.run_name.function_name == kReference) reference_[kind] = perDot;
      if (reference_.count(kind) && run.aggregate_name != "cv") {
        run.counters["x_memcpy"] = perDot / reference_[kind];
      }
    }
    ConsoleReporter::ReportRuns(shown);
  }

 private:
  std::map<std::string, double> reference_;
};

void registerAll() {
  benchmark::RegisterBenchmark(kReference, BM_Memcpy)->Unit(benchmark::kMillisecond);
  struct Plate {
    const char* name;
    const char16_t* form;
  };
  const Plate plates[] = {{"40x150", u"Plate(40mmX150mm)"}, {"80x500", u"Plate(80mmX500mm)"}};
  struct Mode {
    const char* name;
    bool color;
    DWORD dither;
    Picture picture;
  };
  const Mode modes[] = {
      {"color", true, 0, Picture::kLabel},          {"color_photo", true, 0, Picture::kPhoto},
      {"mono_none", false, 0, Picture::kLabel},     {"mono_fine", false, 1, Picture::kLabel},
      {"mono_coarse", false, 2, Picture::kLabel},   {"mono_lineart", false, 3, Picture::kLabel},
      {"mono_errordiff", false, 4, Picture::kLabel}};
  for (bool landscape : {false, true}) {
    for (const Plate& plate : plates) {
      for (const Mode& mode : modes) {
        const std::string name =
            std::string(landscape ? "Landscape/" : "Portrait/") + plate.name + "/" + mode.name;
        benchmark::RegisterBenchmark(name.c_str(), BM_Page, plate.form, landscape, mode.color,
                                     mode.dither, mode.picture, Path::kPage)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
  for (bool landscape : {false, true}) {
    for (Picture picture : {Picture::kLabel, Picture::kPhoto}) {
      const std::string name = std::string("Stepwise/") + (landscape ? "Landscape" : "Portrait") +
                               "/80x500/" + (picture == Picture::kPhoto ? "color_photo" : "color");
      benchmark::RegisterBenchmark(name.c_str(), BM_Page, plates[1].form, landscape, true, 0,
                                   picture, Path::kStepwise)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (store().printer == nullptr) return 1;
  registerAll();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
