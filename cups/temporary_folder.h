// A private temporary folder, made under $TMPDIR (else /tmp) with mode 0700 and removed with
// everything in it when the object goes. The CUPS filter keeps the job's spooler store in one;
// `kelvra cups` writes the PPD from a fresh store in one. One thread uses an object.
#pragma once

#include <string>

namespace kelvra::cups {

class TemporaryFolder {
 public:
  // Throws std::runtime_error naming the folder it could not make. `prefix` begins the name.
  explicit TemporaryFolder(const std::string& prefix);
  ~TemporaryFolder();
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kelvra::cups
