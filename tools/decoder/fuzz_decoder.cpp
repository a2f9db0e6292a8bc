// Fuzzer of the byte-stream decoder. Whatever the input, decoding must not crash, a refusal must
// name an offset inside the input (or its end), and an accepted stream must write back to exactly
// the same bytes from the decoded fields, which shows that nothing was skipped or misread.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder.h"
#include "preview.h"

namespace {

using kelvra::decoder::Framing;
using kelvra::decoder::Job;

std::string Field(int value) {
  std::string text = std::to_string(value);
  if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
  return text.substr(0, 4);
}

std::vector<std::uint8_t> Encode(const Job& job) {
  std::string out;
  for (const auto& page : job.pages) {
    for (const auto& plane : page.planes) {
      if (plane.framing == Framing::kSamePage)
        out +=
            "\x1b"
            "c";
      if (plane.framing == Framing::kNextPage)
        out +=
            "\x1b"
            "C";
      const auto& h = plane.header;
      out += std::string("\x1bg") + h.feed + h.plateType + h.darkness + Field(h.copies) +
             Field(h.width) + Field(h.top) + Field(h.remaining) + Field(h.rows) + h.plane;
      out.append(plane.rows.begin(), plane.rows.end());
    }
  }
  if (job.ended)
    out +=
        "\x1b"
        "E";
  return std::vector<std::uint8_t>(out.begin(), out.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Job job;
  kelvra::decoder::DecodeError error;
  if (!kelvra::decoder::DecodeJob({data, size}, &job, &error)) {
    if (error.offset > size || !job.pages.empty()) std::abort();
    return 0;
  }
  if (Encode(job) != std::vector<std::uint8_t>(data, data + size)) std::abort();
  // Draw a few rows of the preview, the first page's and the last one's.
  const auto layout = kelvra::decoder::LayoutPreview(job);
  std::vector<std::uint8_t> row(3 * kelvra::decoder::kHeadDots);
  for (std::int64_t y : {std::int64_t(0), layout.height / 2, layout.height - 1}) {
    kelvra::decoder::DrawPreviewRow(job, layout, y, row);
  }
  return 0;
}
