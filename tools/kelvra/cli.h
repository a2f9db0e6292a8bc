// Shared context and conventions of the kelvra command.
//
// Every command reaches the spooler store and the driver's modules through one job-layer
// session (job/session.h): the store chosen by the global --store PATH (else $KELVRA_STORE, else
// the spooler's default), the interface module libkelvraprops.so through its exports only, and
// the render module through the print host. --json switches every command's output to one JSON
// document.
//
// Errors: a command throws job::Error (exit status 1) or job::UsageError (exit status 2) with
// one line that names what was wrong (file, field, value); main prints it on stderr as
// "kelvra: ...". Every file a command writes is written whole or not at all through
// kelvra::kernel::OutputFile, which refuses links, pipes, devices and folders under the name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "job/error.h"
#include "job/session.h"
#include "job/words.h"
#include "platform/devmode.h"
#include "platform/types.h"

namespace kelvra::cli {

using CliError = job::Error;
using UsageError = job::UsageError;

using job::DescribeError;
using job::Echo;
using job::Narrow;
using job::Quoted;
using job::Widen;

struct Cli {
  std::string storePath;  // --store; empty: $KELVRA_STORE or the spooler's default
  bool json = false;      // --json

  // The session, made on first use with the store chosen.
  job::Session& session();

  void OpenStore() { session().OpenStore(); }
  std::string ResolvePrinter(const std::string& name) { return session().ResolvePrinter(name); }
  bool PrinterExists(const std::string& name) { return session().PrinterExists(name); }
  FARPROC InterfaceExport(const char* exportName) { return session().InterfaceExport(exportName); }

 private:
  std::unique_ptr<job::Session> session_;
};

// Writes bytes to path whole or not at all; CliError "PATH: cannot be written: ..." otherwise.
void WriteOutputFile(const std::string& path, const void* data, size_t size);
// Writes the record's dmSize + dmDriverExtra bytes to path, whole or not at all.
void WriteDevmodeFile(const std::string& path, const DEVMODEW* record);

}  // namespace kelvra::cli
