// The dots of a job read back with the decoder, as one set, so that a test compares what a job
// printed with the dots it works out itself. Header-only: tests that include it link the decoder.
#pragma once

#include <cstddef>
#include <set>
#include <tuple>

#include "decoder.h"

namespace kelvra::test {

// (page, plane letter, plate row, head dot)
using Dot = std::tuple<int, char, int, int>;
using Dots = std::set<Dot>;

inline Dots JobDots(const kelvra::decoder::Job& job) {
  Dots dots;
  for (size_t p = 0; p < job.pages.size(); ++p) {
    for (const auto& plane : job.pages[p].planes) {
      for (int i = 0; i < plane.header.rows; ++i) {
        for (int d = 0; d < kelvra::decoder::kHeadDots; ++d) {
          if (plane.dot(i, d)) dots.insert({int(p), plane.header.plane, plane.header.top + i, d});
        }
      }
    }
  }
  return dots;
}

}  // namespace kelvra::test
