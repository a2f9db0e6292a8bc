// The program behind a fuzz target in a build without libFuzzer: runs the target once on each
// file named, or on every file under each folder named (in name order), and fails when it found
// no input at all, so a lost corpus does not pass unseen. Options (arguments beginning with '-',
// as libFuzzer takes them) are ignored. A finding shows as the target's own abort or sanitizer
// report; the file being run is printed first. Under a sanitizer, as under libFuzzer, a single
// allocation above kMallocLimit is a finding too (an input that asks for gigabytes).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// The sanitizers' allocation hooks; absent (null) in a build without one.
extern "C" __attribute__((weak)) int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, std::size_t),
    void (*free_hook)(const volatile void*));

namespace {

// libFuzzer's limit in scripts/fuzz.sh (-rss_limit_mb=1536, which also bounds one malloc).
constexpr std::size_t kMallocLimit = std::size_t{1536} << 20;

void CheckAllocation(const volatile void*, std::size_t size) {
  if (size <= kMallocLimit) return;
  // Inside the allocator: no stdio, which may allocate.
  static const char kMessage[] = "one allocation over the 1536 MB limit\n";
  if (write(2, kMessage, sizeof(kMessage) - 1) < 0) {
  }
  std::abort();
}

void IgnoreFree(const volatile void*) {}

}  // namespace
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
  if (__sanitizer_install_malloc_and_free_hooks != nullptr) {
    __sanitizer_install_malloc_and_free_hooks(CheckAllocation, IgnoreFree);
  }
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::filesystem::path> inputs;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-') continue;
    const std::filesystem::path path = argv[i];
    if (std::filesystem::is_directory(path)) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) inputs.push_back(entry.path());
      }
    } else {
      inputs.push_back(path);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  if (inputs.empty()) {
    std::fprintf(stderr, "%s: no inputs\n", argv[0]);
    return 1;
  }
  for (const auto& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
      return 1;
    }
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                          std::istreambuf_iterator<char>());
    std::fprintf(stderr, "running %s (%zu bytes)\n", path.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
  }
  std::fprintf(stderr, "%zu inputs ran\n", inputs.size());
  return 0;
}
