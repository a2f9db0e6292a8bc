/*
 * Gives tests paths into the build's lib folder, temporary stores, printer handles and whole-file
 * reads and writes. A TempStore directs the spooler to a database path in a fresh folder and
 * resets its faults; its destructor resets them again, clears the path and deletes the folder.
 */
#include "test_support.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/kernel_control.h"
#include "platform/spooler_control.h"

#ifndef KELVRA_LIB_DIR
#error "KELVRA_LIB_DIR must name the build's lib folder"
#endif

namespace kelvra::test {

const char* LibDir() {
  return KELVRA_LIB_DIR;
}

std::string LibPath(const std::string& fileName) {
  return std::string(LibDir()) + "/" + fileName;
}

std::u16string LibPathW(const std::string& fileName) {
  std::string path = LibPath(fileName);
  return std::u16string(path.begin(), path.end());  // the build path is ASCII
}

std::string MakeTempFolder(const std::string& prefix) {
  const char* tmp = getenv("TMPDIR");
  std::string pattern = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in place, so pattern itself holds the folder's name afterwards.
  // Failure gives an empty string.
  return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

TempStore::TempStore() {
  dir_ = MakeTempFolder("kelvra-test");
  if (dir_.empty()) ADD_FAILURE() << "cannot make a temporary folder for the store";
  path_ = dir_ + "/spooler.db";
  KvSpoolerSetStorePath(path_.c_str());
  KvSpoolerResetFaults();
}

TempStore::~TempStore() {
  KvSpoolerResetFaults();
  // No store until the next test chooses one: a test never falls through to the user's own.
  KvSpoolerSetStorePath("");
  std::error_code ec;
  // The error_code form reports a failed removal without throwing, which a destructor must not do.
  std::filesystem::remove_all(dir_, ec);
}

// A failed open does not fail the test here; it leaves handle_ null, and the destructor then
// closes nothing.
Printer::Printer(bool admin, const char16_t* name) {
  PRINTER_DEFAULTSW defaults{};
  defaults.DesiredAccess = admin ? PRINTER_ALL_ACCESS : PRINTER_ACCESS_USE;
  if (!OpenPrinterW(name, &handle_, &defaults)) handle_ = nullptr;
}

Printer::~Printer() {
  if (handle_) ClosePrinter(handle_);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

void WriteFile(const std::string& path, const void* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), std::streamsize(size));
}

}  // namespace kelvra::test
