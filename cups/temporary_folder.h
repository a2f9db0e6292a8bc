// A private temporary folder, made under $TMPDIR (else /tmp) with mode 0700 and removed with
// everything in it when the object goes. The CUPS filter keeps the job's spooler store in one;
// `kelvra cups` writes the PPD from a fresh store in one. One thread uses an object.
//
// A folder may also be removed when a signal ends the process (kAlsoOnSignals): CUPS cancels a
// job with SIGTERM, and a crash ends the process without running destructors. The handler only
// makes system calls that are safe in a signal handler (it lists the folder with getdents64
// through a descriptor opened beforehand, unlinks each entry and removes the folder), then lets
// the signal end the process as it would have. Those signals are held while the folder is made
// and the handler installed, and while the destructor removes it, so a signal at any moment
// finds either no folder or a folder the handler removes. One such folder of a process at a time.
#pragma once

#include <string>

namespace kelvra::cups {

class TemporaryFolder {
 public:
  enum Removal { kWhenDestroyed, kAlsoOnSignals };

  // Throws std::runtime_error naming the folder it could not make (or, with kAlsoOnSignals, could
  // not open for the handler). `prefix` begins the name. kAlsoOnSignals also removes the folder
  // when SIGTERM, SIGINT, SIGHUP or a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) ends the
  // process, until the object goes. REQUIRES: with kAlsoOnSignals, no other folder of this
  // process does so.
  explicit TemporaryFolder(const std::string& prefix, Removal removal = kWhenDestroyed);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  bool onSignals_ = false;
};

}  // namespace kelvra::cups
