// Fuzz target of the render module's device instance: a device mode from outside as the
// application's record of DrvEnablePDEV, which the graphics engine hands over as it got it.
//
// Input: the record, in a heap block of exactly the bytes its header declares (none when the
// input is empty). The module is loaded once through the print host's Driver, as the engine
// loads it; each input enables a device instance on the store's default printer, completes and
// disables it.
//
// What must hold: an instance that is made tells a page of at least one dot each way and no more
// than MaxPageDots of the record allows (its side at its resolution), and once it is disabled no
// engine block, palette or device of it is left. With KELVRA_FUZZ_SHOW set in
// the environment, the page size of every input is printed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/engine.h"
#include "platform/engine/host.h"
#include "platform/engine_control.h"

namespace {

// The longest plate, in tenths of a millimetre.
constexpr long kLongestPlate = 5000;

// The most dots a page side can have for this record: its longest side (the longest plate, or a
// longer paper width or length the record states, in tenths of a millimetre) at its resolution
// (dmPrintQuality when the record holds one of 100 dots an inch or more, else 300), rounded up.
ULONG MaxPageDots(const std::vector<std::uint8_t>& record) {
  auto field = [&record](std::size_t offset) -> long {
    if (record.size() < offset + 2) return 0;
    return static_cast<std::int16_t>(record[offset] | (record[offset + 1] << 8));
  };
  const long side = std::max({kLongestPlate, field(80), field(82)});
  const long quality = field(90) >= 100 ? field(90) : 300;
  return static_cast<ULONG>(side * quality / 254 + 1);
}

// A driver function of the table as what it is (through void (*)(), which any function pointer
// converts to and from without a warning).
template <typename F>
F As(PFN function) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(function));
}

const kelvra::engine::Driver& RenderModule() {
  static kelvra::engine::Driver driver;
  if (!driver.loaded()) {
    std::string error;
    FUZZ_CHECK(driver.Load(kelvra::test::LibDir() + "/libkelvrarender.so", &error));
  }
  return driver;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelvra::test::UseProcessStore();
  kelvra::test::InstallBuiltinPlates();  // the module finds its plates in the forms database
  RenderModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const kelvra::engine::Driver& driver = RenderModule();
  std::vector<std::uint8_t> record;
  if (size > 0) record = kelvra::test::DeclaredRecord({data, size});
  const ULONG blocks = KvEngLiveBlocks(0), palettes = KvEngLivePalettes();

  GDIINFO gdi{};
  DEVINFO devInfo{};
  HDEV hdev = KvEngCreateDevice();
  FUZZ_CHECK(hdev != nullptr);
  auto enable = As<PFN_DrvEnablePDEV>(driver.Function(INDEX_DrvEnablePDEV));
  DHPDEV pdev =
      enable(record.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(record.data()), nullptr, 0,
             nullptr, sizeof gdi, reinterpret_cast<ULONG*>(&gdi), sizeof devInfo, &devInfo, hdev,
             kelvra::test::DefaultPrinterName().data(), kelvra::test::DefaultPrinter(false));
  if (std::getenv("KELVRA_FUZZ_SHOW") != nullptr) {
    std::fprintf(stderr, pdev != nullptr ? "page of %lu x %lu dots\n" : "no instance\n",
                 static_cast<unsigned long>(gdi.ulHorzRes),
                 static_cast<unsigned long>(gdi.ulVertRes));
  }
  if (pdev != nullptr) {
    FUZZ_CHECK(gdi.ulHorzRes >= 1 && gdi.ulVertRes >= 1);
    FUZZ_CHECK(gdi.ulHorzRes <= MaxPageDots(record) && gdi.ulVertRes <= MaxPageDots(record));
    KvEngSetDeviceInstance(hdev, pdev);
    As<PFN_DrvCompletePDEV>(driver.Function(INDEX_DrvCompletePDEV))(pdev, hdev);
    As<PFN_DrvDisablePDEV>(driver.Function(INDEX_DrvDisablePDEV))(pdev);
  }
  KvEngDeleteDevice(hdev);
  FUZZ_CHECK(KvEngLiveBlocks(0) == blocks && KvEngLivePalettes() == palettes);
  return 0;
}
