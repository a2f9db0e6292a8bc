/*
 * Ties a directory's life to an object: the constructor stores the created name in path_, and the
 * destructor deletes that tree.
 */
#include "cups/temporary_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace kelvra::cups {

TemporaryFolder::TemporaryFolder(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  const std::string folder = base != nullptr && *base != 0 ? base : "/tmp";
  std::string pattern = folder + "/" + prefix + "-XXXXXX";
  // mkdtemp rewrites the six X characters in pattern itself, so path_ takes the string only
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder in " + folder + ": " +
                             std::strerror(errno));
  }
  path_ = pattern;
}

TemporaryFolder::~TemporaryFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace kelvra::cups
