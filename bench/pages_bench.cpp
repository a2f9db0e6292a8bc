// Throughput of a whole page through the page rasterisers, writes to the spooler included:
// PortraitColorPage and LandscapeColorPage on the 40 × 150 mm and the 80 × 500 mm plates, for a
// colour page with text and graphics and for the same page in monochrome with each dither method
// (0 "None" classifies; 1-4 halftone, since the page holds colour). Reported as ns per pixel of
// the page and pages per second, both from the CPU time of the call (the wall time also holds
// the spooler's file writes, which a busy machine makes noisy).
//
// The device instance is built through DrvEnablePDEV for a printer of a temporary spooler store,
// with its page bitmap from DrvEnableSurface; each iteration draws the page (not timed), runs the
// rasteriser into a job on a temporary file, and drops the job (not timed).
//
// Baseline: medians of several repetitions,
//   kelvra_bench_pages --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/engine_control.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "render/landscape.h"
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

// The drawn page: a white ground with a red logo (a disc), a grey gradient band, a blue frame,
// and lines of "text": strokes of one-pixel-wide glyph bars, black and red, in the text layer
// for colour pages and on the page itself for monochrome ones (as DrvTextOut places them).
void drawPage(LONG width, LONG height, bool textOnPage, std::vector<BYTE>* page,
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

void copyInto(SURFOBJ* so, const std::vector<BYTE>& image) {
  memcpy(so->pvScan0, image.data(), image.size());
}

void BM_Page(benchmark::State& state, const char16_t* form, bool landscape, bool color,
             DWORD dither) {
  Device device(form, landscape, color, dither);
  if (!device.ok()) {
    state.SkipWithError("device instance or surfaces not made");
    return;
  }
  const LONG width = device.page->sizlBitmap.cx;
  const LONG height = device.page->sizlBitmap.cy;
  std::vector<BYTE> page, text;
  drawPage(width, height, device.text == nullptr, &page, &text);
  const std::string jobPath = store().dir + "/bench.prn";
  std::u16string job16(jobPath.begin(), jobPath.end());
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"bench"), job16.data(), nullptr};

  for (auto _ : state) {
    state.PauseTiming();
    copyInto(device.page, page);
    if (device.text != nullptr) copyInto(device.text, text);
    StartDocPrinterW(store().printer, 1, reinterpret_cast<LPBYTE>(&doc));
    device.pdev->pagesSent = 0;
    state.ResumeTiming();

    const BOOL ok = landscape ? LandscapeColorPage(device.page) : PortraitColorPage(device.page);

    state.PauseTiming();
    AbortPrinter(store().printer);
    if (!ok) {
      state.SkipWithError("the page failed");
      break;
    }
    state.ResumeTiming();
  }
  // The time per pixel, shown with its unit (for example "126ns"), and pages per second.
  state.counters["per_pixel"] = benchmark::Counter(
      static_cast<double>(width) * height,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["pages_per_s"] =
      benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height));
}

void registerAll() {
  struct Plate {
    const char* name;
    const char16_t* form;
  };
  const Plate plates[] = {{"40x150", u"Plate(40mmX150mm)"}, {"80x500", u"Plate(80mmX500mm)"}};
  struct Mode {
    const char* name;
    bool color;
    DWORD dither;
  };
  const Mode modes[] = {{"color", true, 0},         {"mono_none", false, 0},
                        {"mono_fine", false, 1},    {"mono_coarse", false, 2},
                        {"mono_lineart", false, 3}, {"mono_errordiff", false, 4}};
  for (bool landscape : {false, true}) {
    for (const Plate& plate : plates) {
      for (const Mode& mode : modes) {
        const std::string name =
            std::string(landscape ? "Landscape/" : "Portrait/") + plate.name + "/" + mode.name;
        benchmark::RegisterBenchmark(name.c_str(), BM_Page, plate.form, landscape, mode.color,
                                     mode.dither)
            ->Unit(benchmark::kMillisecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (store().printer == nullptr) return 1;
  registerAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
