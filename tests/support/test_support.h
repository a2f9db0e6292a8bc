// Shared test fixture: a fresh spooler store per test, fault injection reset, and the build's
// lib folder for loading modules by path.
//
// A TempStore makes a temporary folder, points the spooler at "<folder>/spooler.db" (created and
// seeded on first use) and turns every spooler, spoolss and kernel fault off; on destruction it
// does the same again, closes the store (leaving the spooler without one, so a later test cannot
// reach the user's own store by mistake) and removes the folder with everything in it. Use one
// per test, e.g. as a member of the test fixture (StoreTest) — never share one between tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/spooler.h"
#include "platform/types.h"

namespace kelvra::test {

// A new folder of this user's under $TMPDIR (else /tmp), named "<prefix>-XXXXXX" made unique;
// empty when it cannot be made.
std::string MakeTempFolder(const std::string& prefix);

// The build's folder of shared objects (libkelvra_*.so, the modules), without a trailing '/'.
const char* LibDir();
// LibDir() + "/" + fileName.
std::string LibPath(const std::string& fileName);
// The same as a zero-terminated wide string, for LoadLibraryW.
std::u16string LibPathW(const std::string& fileName);

class TempStore {
 public:
  TempStore();
  ~TempStore();
  TempStore(const TempStore&) = delete;
  TempStore& operator=(const TempStore&) = delete;

  const std::string& dir() const { return dir_; }    // the temporary folder
  const std::string& path() const { return path_; }  // the store file inside it
  std::string File(const std::string& name) const { return dir_ + "/" + name; }
  // The seeded printer's port: "<dir>/Plate Printer.prn".
  std::string DefaultPort() const { return File("Plate Printer.prn"); }

 private:
  std::string dir_;
  std::string path_;
};

// A printer handle closed at the end of the scope. admin: opened with PRINTER_ALL_ACCESS,
// else for use only. A null name opens the default printer.
class Printer {
 public:
  explicit Printer(bool admin = false, const char16_t* name = nullptr);
  ~Printer();
  Printer(const Printer&) = delete;
  Printer& operator=(const Printer&) = delete;
  HANDLE get() const { return handle_; }
  bool ok() const { return handle_ != nullptr; }

 private:
  HANDLE handle_ = nullptr;
};

// Fixture with a TempStore.
class StoreTest : public ::testing::Test {
 protected:
  TempStore store_;
};

// Whole file contents; empty when the file cannot be read.
std::vector<uint8_t> ReadFile(const std::string& path);
bool FileExists(const std::string& path);
void WriteFile(const std::string& path, const void* data, size_t size);

}  // namespace kelvra::test
