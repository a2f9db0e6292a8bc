// What the fuzz targets share: one temporary store per process, the interface module loaded once,
// and a reader that takes control values off the front of an input.
//
// A target calls UseProcessStore() from LLVMFuzzerInitialize (or on its first input): it makes a
// private folder, points the spooler at "<folder>/spooler.db", opens it (creating and seeding
// it) and removes the folder when the process exits. Everything here is for one thread, the
// fuzzer's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/compstui.h"
#include "platform/types.h"

// A property a target checks: when it does not hold, the condition and its place are printed and
// the process aborts, which libFuzzer takes as a finding.
#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::kelvra::test::CheckFailed(#condition, __FILE__, __LINE__))

namespace kelvra::test {

[[noreturn]] void CheckFailed(const char* condition, const char* file, int line);

// The folder made for this process (created on first use), without a trailing '/'.
const std::string& ProcessFolder();
// Points the spooler at the process's store and opens it; aborts when it cannot be opened.
void UseProcessStore();
// The build's folder of shared objects, without a trailing '/'.
std::string LibDir();
// libkelvraprops.so from LibDir(), loaded once with LoadLibraryW; aborts when it cannot be.
HMODULE InterfaceModule();
// An export of the interface module; aborts when it is missing.
FARPROC InterfaceExport(const char* name);
// A handle on the store's default printer, opened once (for use, or for administration).
HANDLE DefaultPrinter(bool admin);
// A new handle on the default printer, which the caller closes; aborts when it cannot be had.
HANDLE OpenDefaultPrinter(bool admin);
// The header of a document call on `printer`, named `name`, with pdmOut `out` (may be empty: none)
// and no pdmIn. REQUIRES: name and out outlive the header.
DOCUMENTPROPERTYHEADER DocumentHeader(HANDLE printer, std::u16string& name,
                                      std::vector<std::uint8_t>& out, DWORD fMode);
// The default printer's name, zero-terminated in the returned string's buffer.
std::u16string& DefaultPrinterName();
// Installs the driver's built-in plates into the store, as the first sheet-less document call of
// the interface module does on an administration handle; aborts when the call fails.
void InstallBuiltinPlates();

// Takes values off the front of an input; once the input is used up every value is 0.
class InputReader {
 public:
  explicit InputReader(std::span<const std::uint8_t> input) : input_(input) {}
  std::uint8_t Byte() { return input_.empty() ? 0 : Take(1)[0]; }
  std::uint16_t Word() { return std::uint16_t(Byte() | (Byte() << 8)); }
  // The rest of the input.
  std::span<const std::uint8_t> Rest() { return Take(input_.size()); }

 private:
  std::span<const std::uint8_t> Take(std::size_t n);
  std::span<const std::uint8_t> input_;
};

// A device mode as a careful caller hands it over: a heap block of exactly the bytes its header
// declares (dmSize + dmDriverExtra, at least the 72 bytes up to and including dmFields' start so
// the sizes themselves can be read), the input copied in and the rest zero. An out-of-bounds read
// or write by the callee then meets the block's end, where AddressSanitizer watches.
std::vector<std::uint8_t> DeclaredRecord(std::span<const std::uint8_t> bytes);

}  // namespace kelvra::test
