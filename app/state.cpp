// The application's state folder and its one session (see state.h).
#include "app/state.h"

#include <sys/stat.h>

#include <memory>

#include "app/driver.h"

namespace kelvra::app {
namespace {

std::string& Dir() {
  static std::string dir;
  return dir;
}

std::mutex& SessionMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void SetStateDir(const std::string& dir) {
  Dir() = dir;
}

const std::string& StateDir() {
  return Dir();
}

std::string StateFile() {
  return Dir() + "/kelvra-app.state";
}

std::string SpoolDir() {
  return Dir() + "/spool";
}

std::string StorePath() {
  return Dir() + "/spooler.db";
}

std::string PreviewDir() {
  return Dir() + "/previews";
}

SessionLock::SessionLock() : lock_(SessionMutex()) {
  // Made on first use, under the lock; it lives as long as the process.
  static job::Session* session = new job::Session(job::Environment{StorePath(), ""});
  session_ = session;
}

void PlatesChanged(pappl_printer_t* printer) {
  RefreshMedia(printer);
}

std::string PreviewPath(pappl_printer_t* printer) {
  return PreviewDir() + "/printer-" + std::to_string(papplPrinterGetID(printer)) + ".png";
}

std::string LastPreviewPng(pappl_printer_t* printer) {
  const std::string path = PreviewPath(printer);
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) ? path : "";
}

}  // namespace kelvra::app
