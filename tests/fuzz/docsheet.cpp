// Fuzz target of the sheet-less document call: a device mode from outside as pdmIn of
// DrvDocumentPropertySheets without a sheet, as an application asks for the driver's device mode.
//
// Input: 1 byte fMode (its bits as they are), 1 byte the handle (even: for use, odd: for
// administration), then the caller's record in a heap block of exactly the bytes its header
// declares (none when no byte is left). The output buffer is exactly the size the first call
// answers.
//
// What must hold: the size call answers 396; the copy call answers 1 or -1; a record handed out
// declares no more bytes than the buffer holds and, without pdmIn, is the whole current record
// (220 + 176 bytes). The interface module's kernel blocks and heaps are all given back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "platform/compstui.h"
#include "platform/devmode.h"
#include "platform/kernel_control.h"

namespace {}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelvra::test::UseProcessStore();
  kelvra::test::InterfaceModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static auto sheets =
      reinterpret_cast<PFNPROPSHEETUI>(kelvra::test::InterfaceExport("DrvDocumentPropertySheets"));
  kelvra::test::InputReader in({data, size});
  const DWORD fMode = in.Byte();
  const bool admin = (in.Byte() & 1) != 0;
  const auto rest = in.Rest();
  std::vector<std::uint8_t> record;
  if (!rest.empty()) record = kelvra::test::DeclaredRecord(rest);

  const DWORD blocks = KvKernelLiveBlocks(), heaps = KvKernelLiveHeaps();
  std::vector<std::uint8_t> none;
  DOCUMENTPROPERTYHEADER header = kelvra::test::DocumentHeader(
      kelvra::test::DefaultPrinter(admin), kelvra::test::DefaultPrinterName(), none, 0);
  header.pdmIn = record.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(record.data());
  const LONG needed = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  FUZZ_CHECK(needed == 396 && header.cbOut == 396);

  std::vector<std::uint8_t> output(static_cast<std::size_t>(needed));
  header.pdmOut = reinterpret_cast<DEVMODEW*>(output.data());
  header.fMode = fMode;
  const LONG result = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  if (fMode == 0) {
    FUZZ_CHECK(result == 396);
  } else {
    FUZZ_CHECK(result == 1 || result == -1);
  }
  if (result == 1 && (fMode & (DM_COPY | DM_UPDATE)) != 0) {
    const auto* out = reinterpret_cast<const DEVMODEW*>(output.data());
    FUZZ_CHECK(std::size_t(out->dmSize) + out->dmDriverExtra <= output.size());
    if (record.empty()) FUZZ_CHECK(out->dmSize == 220 && out->dmDriverExtra == 176);
  }
  FUZZ_CHECK(KvKernelLiveBlocks() == blocks && KvKernelLiveHeaps() == heaps);
  return 0;
}
