// The session: the spooler store and the two driver modules of one process, as every front end
// reaches them.
//
// The store is chosen by Environment::storePath, else $KELVRA_STORE, else the spooler's default,
// and opened once, on first need; with Environment::memoryStoreFolder it is a new store held in
// memory for this process (a program that prints one job and keeps nothing, like the filter). The
// interface module (libkelvraprops.so) is loaded once with LoadLibraryW, as the print subsystem
// loads it, and reached through its exports only; the render module (libkelvrarender.so) is loaded
// once by the print host. Both come from Environment::libDir, else $KELVRA_LIB_DIR, else the folder
// of the platform's kernel library that this program loaded (the build's lib folder, or the
// installed private library folder).
//
// A Session and everything made from it belong to one thread at a time. Errors are job::Error
// naming the store file, the printer or the module.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/engine/host.h"
#include "platform/types.h"

namespace kelvra::job {

struct Environment {
  std::string storePath;  // empty: $KELVRA_STORE, else the spooler's default
  std::string libDir;     // empty: $KELVRA_LIB_DIR, else the kernel library's folder
  // Not empty: the store is a new one in memory (KvSpoolerUseMemoryStore), its printers' ports in
  // this absolute folder; storePath is then not used.
  std::string memoryStoreFolder;
};

class Session {
 public:
  explicit Session(Environment environment = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the store once; throws Error naming the store file when it is refused.
  void OpenStore();
  // True when the store holds a printer of that name (regardless of case).
  bool PrinterExists(const std::string& name);
  // `name` when the store has it, else throws; the store's default printer for an empty name.
  std::string ResolvePrinter(const std::string& name);

  // An export of the interface module; throws when the module or the export is missing.
  FARPROC InterfaceExport(const char* exportName);
  std::string InterfaceModulePath() const;
  std::string RenderModulePath() const;
  // The render module, loaded once by the print host; throws when it cannot be loaded.
  const engine::Driver& RenderDriver();
  // The names of the driver's built-in plates, from the interface module's string table.
  const std::vector<std::u16string>& BuiltinPlateNames();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelvra::job
