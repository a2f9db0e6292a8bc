// The build's CUPS filter where CUPS's unprivileged user can run it: the filter and the libraries
// and modules of the build's lib folder, copied into a temporary folder of mode 0755 (a build
// under /root is out of that user's reach). The copy finds what it loads beside it as the build's
// filter does (bin/ and lib/ side by side). The folder goes with the object.
//
// Header-only; tests that include it link kelvra_cups (its TemporaryFolder).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "cups/temporary_folder.h"
#include "test_support.h"

namespace kelvra::test {

class StagedFilter {
 public:
  explicit StagedFilter(const std::string& filter) : folder_("kelvra-staged-filter") {
    namespace fs = std::filesystem;
    chmod(folder_.path().c_str(), 0755);
    fs::create_directories(folder_.File("bin"));
    fs::create_directories(folder_.File("lib"));
    fs::copy_file(filter, path());
    for (const fs::directory_entry& e : fs::directory_iterator(LibDir())) {
      if (e.path().extension() == ".so") {
        fs::copy_file(e.path(), folder_.File("lib/" + e.path().filename().string()));
      }
    }
  }
  std::string path() const { return folder_.File("bin/rastertokelvra"); }
  std::string folder() const { return folder_.File("bin"); }

 private:
  kelvra::cups::TemporaryFolder folder_;
};

}  // namespace kelvra::test
