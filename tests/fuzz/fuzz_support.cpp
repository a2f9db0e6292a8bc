/*
 * Set-up shared by the fuzz targets, built on function-local statics: the folder, store, module,
 * printer name and shared handles are each made on first use and kept for the life of the process.
 * Asking for a printer handle pulls in the printer name, which opens the store, which makes the
 * folder, so callers need no set order among these. A failed step of set-up ends in an abort
 * rather than an error value.
 */
#include "fuzz_support.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/devmode.h"
#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"

#ifndef KELVRA_LIB_DIR
#error "KELVRA_LIB_DIR must name the build's lib folder"
#endif

namespace kelvra::test {
namespace {

// std::abort runs no atexit handlers, so after a failed set-up or check the process folder stays
// on disk.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "fuzz target set-up: %s\n", what.c_str());
  std::abort();
}

void RemoveProcessFolder() {
  KvSpoolerSetStorePath("");
  std::error_code ignored;
  std::filesystem::remove_all(ProcessFolder(), ignored);
}

}  // namespace

void CheckFailed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::abort();
}

const std::string& ProcessFolder() {
  static const std::string folder = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/kelvra-fuzz-XXXXXX";
    // mkdtemp overwrites the six X's in place, so pattern then holds the real folder name.
    if (mkdtemp(pattern.data()) == nullptr) Die("cannot make a folder from " + pattern);
    return pattern;
  }();
  return folder;
}

void UseProcessStore() {
  static const bool opened = [] {
    const std::string path = ProcessFolder() + "/spooler.db";
    KvSpoolerSetStorePath(path.c_str());
    if (!KvSpoolerOpenStore()) Die("cannot open the store " + path);
    // Registered after ProcessFolder() has built its string. Exit work runs in reverse order, so
    // the handler still finds that string alive.
    std::atexit(RemoveProcessFolder);
    return true;
  }();
  (void)opened;
}

std::string LibDir() {
  return KELVRA_LIB_DIR;
}

HMODULE InterfaceModule() {
  static HMODULE module = [] {
    const std::string path = LibDir() + "/libkelvraprops.so";
    const std::u16string wide(path.begin(), path.end());  // the build path is ASCII
    HMODULE m = LoadLibraryW(wide.c_str());
    if (m == nullptr) Die("cannot load " + path);
    return m;
  }();
  return module;
}

FARPROC InterfaceExport(const char* name) {
  FARPROC f = GetProcAddress(InterfaceModule(), name);
  if (f == nullptr) Die(std::string("libkelvraprops.so has no ") + name);
  return f;
}

// Callers share this one string, so a write through the reference changes the name that later
// calls see.
std::u16string& DefaultPrinterName() {
  static std::u16string name = [] {
    UseProcessStore();
    char buffer[256];
    if (KvSpoolerGetDefaultPrinter(buffer, sizeof buffer) == 0) Die("the store has no printer");
    const std::string narrow = buffer;  // the seeded name is ASCII
    return std::u16string(narrow.begin(), narrow.end());
  }();
  return name;
}

HANDLE OpenDefaultPrinter(bool admin) {
  PRINTER_DEFAULTSW defaults{};
  defaults.DesiredAccess = admin ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE;
  HANDLE h = nullptr;
  if (!OpenPrinterW(DefaultPrinterName().c_str(), &h, &defaults)) {
    Die("cannot open the default printer");
  }
  return h;
}

HANDLE DefaultPrinter(bool admin) {
  // The first call opens both handles, whichever one it asks for.
  static HANDLE handles[2] = {OpenDefaultPrinter(false), OpenDefaultPrinter(true)};
  return handles[admin ? 1 : 0];
}

DOCUMENTPROPERTYHEADER DocumentHeader(HANDLE printer, std::u16string& name,
                                      std::vector<std::uint8_t>& out, DWORD fMode) {
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof header;
  header.hPrinter = printer;
  header.pszPrinterName = name.data();
  // An empty vector's data() need not be null, so the "no output" case is spelled out.
  header.pdmOut = out.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(out.data());
  header.fMode = fMode;
  return header;
}

void InstallBuiltinPlates() {
  auto sheets = reinterpret_cast<PFNPROPSHEETUI>(InterfaceExport("DrvDocumentPropertySheets"));
  std::u16string name = DefaultPrinterName();
  HANDLE printer = OpenDefaultPrinter(true);
  std::vector<std::uint8_t> out(396);
  // DM_COPY without DM_PROMPT asks for the output record and shows no sheet.
  DOCUMENTPROPERTYHEADER header = DocumentHeader(printer, name, out, DM_COPY);
  const LONG result = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  ClosePrinter(printer);
  if (result != 1) Die("the sheet-less document call failed");
}

std::span<const std::uint8_t> InputReader::Take(std::size_t n) {
  // subspan past the end is undefined, hence the clamp: with 3 bytes left, Take(5) yields those 3
  // and leaves the input empty.
  n = std::min(n, input_.size());
  auto head = input_.first(n);
  input_ = input_.subspan(n);
  return head;
}

std::vector<std::uint8_t> DeclaredRecord(std::span<const std::uint8_t> bytes) {
  constexpr std::size_t kSizesEnd = offsetof(DEVMODEW, dmFields);
  // Zeroed so that an input too short to reach a size field declares 0 for it.
  std::uint8_t header[kSizesEnd] = {};
  std::memcpy(header, bytes.data(), std::min(bytes.size(), kSizesEnd));
  WORD size = 0, extra = 0;
  std::memcpy(&size, header + offsetof(DEVMODEW, dmSize), sizeof size);
  std::memcpy(&extra, header + offsetof(DEVMODEW, dmDriverExtra), sizeof extra);
  // Sizes 220 and 100 give 320 bytes: a 500-byte input is cut to 320, a 90-byte one gets 230 zeros
  // after it. Sizes 10 and 0 give the minimum, 72.
  std::vector<std::uint8_t> record(std::max<std::size_t>(kSizesEnd, std::size_t(size) + extra));
  std::memcpy(record.data(), bytes.data(), std::min(bytes.size(), record.size()));
  return record;
}

}  // namespace kelvra::test
