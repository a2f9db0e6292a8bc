// Fuzz target of the interface module's device-mode entry points: a device mode from outside
// through DrvConvertDevMode and every DrvDeviceCapabilities query.
//
// Input: 1 byte conversion mode (0 CDM_CONVERT, 1 CDM_CONVERT351, 2 CDM_DRIVER_DEFAULT, else the
// byte itself as fMode), 2 bytes the output buffer's size (at most 1024), 8 bytes of the output's
// header for CDM_CONVERT (dmSpecVersion, dmDriverVersion, dmSize, dmDriverExtra), 1 byte the
// capability asked (0 to 23: that one; above: every capability that does not read the forms
// database, which answers the same whatever the record), 1 byte for the device name of the
// query (0 none, 1 the printer's, else N: the next 2 N bytes as UTF-16), then the caller's
// record (none when no byte is left). Every record lies in a heap block of exactly the bytes its
// header declares (DeclaredRecord), the output in a block of exactly the size given, so a read or
// write beyond either is an AddressSanitizer report.
//
// What must hold: a conversion that succeeds reports a size within the output buffer and leaves
// a record there whose header declares no more than that; every capability answers the same count
// with and without an output buffer, and fills no more than that count of entries.
#include "platform/devmode.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/winddiui.h"

namespace {

constexpr std::size_t kMaxOutput = 1024;

WORD ReadWord(const std::uint8_t* p) {
  WORD w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Bytes per entry of the capabilities that fill a buffer; 0 for those that answer a number.
std::size_t EntryBytes(WORD capability) {
  switch (capability) {
    case 2:  // DC_PAPERS: a paper number
    case 6:  // DC_BINS: a bin number
      return sizeof(WORD);
    case 3:   // DC_PAPERSIZE: width and length
    case 13:  // DC_ENUMRESOLUTIONS: x and y
      return 2 * sizeof(LONG);
    case 12:  // DC_BINNAMES
      return 24 * sizeof(WCHAR);
    case 14:  // DC_FILEDEPENDENCIES: the answer 0 still writes one empty name
    case 16:  // DC_PAPERNAMES
      return 64 * sizeof(WCHAR);
    default:
      return 0;
  }
}

void Convert(std::uint8_t modeByte, std::size_t outputSize,
             const std::array<std::uint8_t, 8>& header, std::vector<std::uint8_t>& record) {
  static auto convert =
      reinterpret_cast<PFN_DrvConvertDevMode>(kelvra::test::InterfaceExport("DrvConvertDevMode"));
  const DWORD fMode = modeByte == 0   ? CDM_CONVERT
                      : modeByte == 1 ? CDM_CONVERT351
                      : modeByte == 2 ? CDM_DRIVER_DEFAULT
                                      : modeByte;
  // A conversion's output header is set by the caller, so its buffer holds at least the header.
  if (fMode == CDM_CONVERT && outputSize > 0) {
    outputSize = std::max<std::size_t>(outputSize, offsetof(DEVMODEW, dmFields));
  }
  std::vector<std::uint8_t> output(outputSize);
  if (outputSize >= offsetof(DEVMODEW, dmFields)) {
    auto* out = reinterpret_cast<DEVMODEW*>(output.data());
    out->dmSpecVersion = ReadWord(header.data());
    out->dmDriverVersion = ReadWord(header.data() + 2);
    out->dmSize = ReadWord(header.data() + 4);
    out->dmDriverExtra = ReadWord(header.data() + 6);
  }
  LONG size = static_cast<LONG>(outputSize);
  auto* input = record.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(record.data());
  const BOOL ok =
      convert(kelvra::test::DefaultPrinterName().data(), input,
              output.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(output.data()), &size, fMode);
  if (ok) {
    FUZZ_CHECK(size > 0 && static_cast<std::size_t>(size) <= outputSize);
    const auto* out = reinterpret_cast<const DEVMODEW*>(output.data());
    FUZZ_CHECK(std::size_t(out->dmSize) + out->dmDriverExtra <= static_cast<std::size_t>(size));
  }
}

// The capabilities answered from the forms database; the record plays no part in them.
bool ReadsForms(WORD capability) {
  return capability == 2 || capability == 3 || capability == 4 || capability == 5 ||
         capability == 16;
}

void Capability(WORD capability, LPWSTR deviceName, std::vector<std::uint8_t>& record) {
  static auto capabilities = reinterpret_cast<PFN_DrvDeviceCapabilities>(
      kelvra::test::InterfaceExport("DrvDeviceCapabilities"));
  HANDLE printer = kelvra::test::DefaultPrinter(false);
  auto* caller = record.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(record.data());
  const LONG count = capabilities(printer, deviceName, capability, nullptr, caller);
  const std::size_t entry = EntryBytes(capability);
  if (entry == 0) return;
  FUZZ_CHECK(count >= -1 && count < 4096);
  std::vector<std::uint8_t> buffer(std::max<LONG>(count, 1) * entry);
  FUZZ_CHECK(capabilities(printer, deviceName, capability, buffer.data(), caller) == count);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  kelvra::test::UseProcessStore();
  kelvra::test::InterfaceModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvra::test::InputReader in({data, size});
  const std::uint8_t mode = in.Byte();
  const std::size_t outputSize = in.Word() % (kMaxOutput + 1);
  std::array<std::uint8_t, 8> header;
  for (std::uint8_t& b : header) b = in.Byte();
  const std::uint8_t capabilityByte = in.Byte();
  const std::uint8_t nameByte = in.Byte();
  std::u16string name;
  LPWSTR deviceName = nullptr;
  if (nameByte == 1) {
    deviceName = kelvra::test::DefaultPrinterName().data();
  } else if (nameByte > 1) {
    for (int i = 0; i < nameByte; ++i) name.push_back(char16_t(in.Word()));
    deviceName = name.data();  // zero-terminated by the string
  }
  // No bytes left: no record (pdmIn and the queries' record null).
  const auto rest = in.Rest();
  std::vector<std::uint8_t> record;
  if (!rest.empty()) record = kelvra::test::DeclaredRecord(rest);

  Convert(mode, outputSize, header, record);
  if (capabilityByte <= 23) {
    Capability(capabilityByte, deviceName, record);
  } else {
    for (WORD capability = 0; capability <= 23; ++capability) {
      if (!ReadsForms(capability)) Capability(capability, deviceName, record);
    }
  }
  return 0;
}
