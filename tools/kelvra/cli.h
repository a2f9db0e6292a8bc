// Shared context and conventions of the kelvra command.
//
// Every command reaches the spooler store chosen by the global --store PATH (else $KELVRA_STORE,
// else the spooler's default) and, for the driver's own work, the interface module
// libkelvraprops.so through its exports only, loaded with LoadLibraryW as the print subsystem
// would load it: from $KELVRA_LIB_DIR when set, else from the lib folder beside the executable
// (<exe dir>/../lib). --json switches every command's output to one JSON document.
//
// Errors: a command throws CliError (exit status 1) or UsageError (exit status 2) with one line
// that names what was wrong (file, field, value); main prints it on stderr as "kelvra: ...".
// Files are written whole or not at all (a temporary name in the same folder, then a rename).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/devmode.h"
#include "platform/types.h"

namespace kelvra::cli {

class CliError : public std::runtime_error {
 public:
  explicit CliError(const std::string& message, int status = 1)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class UsageError : public CliError {
 public:
  explicit UsageError(const std::string& message) : CliError(message, 2) {}
};

struct Cli {
  std::string storePath;  // --store; empty: $KELVRA_STORE or the spooler's default
  bool json = false;      // --json

  // Chooses and opens the store; throws CliError naming the store file when it is refused.
  void OpenStore();
  // `name` when given, else the store's default printer (CliError when the store has none).
  std::string ResolvePrinter(const std::string& name);
  // TRUE when the store holds a printer of that name (regardless of case).
  bool PrinterExists(const std::string& name);

  // Loads libkelvraprops.so once and returns the address of one of its exports; CliError when
  // the module or the export cannot be found.
  FARPROC InterfaceExport(const char* exportName);
  // The path the interface module is loaded from.
  std::string InterfaceModulePath() const;

  HMODULE interfaceModule = nullptr;
  bool storeOpen = false;
};

// UTF-8 <-> UTF-16 for names passed to the platform.
std::u16string Widen(const std::string& utf8);
std::string Narrow(const char16_t* utf16, size_t maxChars = SIZE_MAX);
std::string Narrow(const std::u16string& utf16);

// A platform error code in words, e.g. "error 5 (access denied)".
std::string DescribeError(DWORD error);

// Reads a device-mode file. Refused with CliError naming the file and the problem: unreadable,
// shorter than the header (72 bytes, through dmDriverExtra), a dmSize smaller than the header,
// or fewer bytes than its own dmSize + dmDriverExtra. Bytes after the declared record are
// dropped. The result holds exactly dmSize + dmDriverExtra bytes.
std::vector<uint8_t> ReadDevmodeFile(const std::string& path);
// Writes the record's dmSize + dmDriverExtra bytes to path, whole or not at all.
void WriteDevmodeFile(const std::string& path, const DEVMODEW* record);
// Writes bytes to path through a temporary file in the same folder and a rename.
void WriteFileAtomically(const std::string& path, const void* data, size_t size);

// The byte count of a device-mode header: everything through dmDriverExtra.
inline constexpr size_t kDevmodeHeaderSize = 72;

}  // namespace kelvra::cli
