// Fuzz target of the PNG reader: any bytes as a PNG file in memory.
//
// What must hold: a refusal is one line naming the file and leaves the picture empty; an
// accepted picture has sides from 1 to the reader's limit, a stride of 3 x width rounded up to a
// multiple of 4, and exactly stride x height bytes of pixels.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "platform/engine/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kelvra::engine::Image image;
  std::string error;
  if (!kelvra::engine::DecodePng({data, size}, "fuzz.png", &image, &error)) {
    FUZZ_CHECK(image.pixels.empty() && image.width == 0 && image.height == 0);
    FUZZ_CHECK(!error.empty() && error.find('\n') == std::string::npos &&
               error.find("fuzz.png") != std::string::npos);
    return 0;
  }
  FUZZ_CHECK(image.width >= 1 && image.height >= 1 &&
             image.width <= kelvra::engine::kMaxImageSide &&
             image.height <= kelvra::engine::kMaxImageSide);
  FUZZ_CHECK(image.stride == (3 * image.width + 3) / 4 * 4);
  FUZZ_CHECK(image.pixels.size() == std::size_t(image.stride) * std::size_t(image.height));
  return 0;
}
