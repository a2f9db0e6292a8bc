// Fuzz target of the byte-stream decoder, with the summary and the preview behind `kelvra decode`.
//
// Whatever the input, decoding must not crash; a refusal names an offset inside the input (or
// its end) and leaves the job empty; an accepted stream writes back to exactly the same bytes from
// the decoded fields, which shows that nothing was skipped or misread. An accepted job is then
// summarised (text and JSON, one entry per page and plane), and its preview is drawn: every row
// for a short job, written as a PNG file, or a few rows of a long one. Every preview pixel is one
// of the palette's colours.
#include "decoder/decoder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "decoder/preview.h"
#include "decoder/summary.h"
#include "fuzz_support.h"

namespace {

using kelvra::decoder::Framing;
using kelvra::decoder::Job;

// Jobs up to this many preview rows are written out whole as PNG files.
constexpr std::int64_t kWrittenPreviewRows = 64;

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

void CheckSummary(const Job& job) {
  const std::string text = kelvra::decoder::DescribeJob(job, "job.prn");
  FUZZ_CHECK(!text.empty() && text.back() == '\n');
  const nlohmann::json json = kelvra::decoder::JobToJson(job);
  FUZZ_CHECK(json.at("pages").size() == job.pages.size());
  for (std::size_t p = 0; p < job.pages.size(); ++p) {
    FUZZ_CHECK(json["pages"][p].at("planes").size() == job.pages[p].planes.size());
  }
  FUZZ_CHECK(!json.dump().empty());
}

void CheckPreview(const Job& job) {
  const kelvra::decoder::PlateFrame frame = kelvra::decoder::FrameOfStream(job);
  const auto layout = kelvra::decoder::LayoutPreview(job, frame);
  FUZZ_CHECK(layout.height >= 1 &&
             layout.pageStart.size() == std::max<std::size_t>(job.pages.size(), 1));
  std::vector<std::uint8_t> row(std::size_t(layout.width));
  auto draw = [&](std::int64_t y) {
    kelvra::decoder::DrawPreviewRow(job, layout, y, row);
    for (std::uint8_t index : row) FUZZ_CHECK(index < kelvra::decoder::kPaletteSize);
  };
  if (layout.height <= kWrittenPreviewRows) {
    for (std::int64_t y = 0; y < layout.height; ++y) draw(y);
    std::string error;
    FUZZ_CHECK(kelvra::decoder::WritePreviewPng(
        job, frame, kelvra::test::ProcessFolder() + "/preview.png", &error));
    return;
  }
  for (std::int64_t y : {std::int64_t(0), layout.height / 2, layout.height - 1}) draw(y);
  for (std::int64_t start : layout.pageStart) draw(start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Job job;
  kelvra::decoder::DecodeError error;
  if (!kelvra::decoder::DecodeJob({data, size}, &job, &error)) {
    FUZZ_CHECK(error.offset <= size && job.pages.empty() && !error.what().empty());
    return 0;
  }
  FUZZ_CHECK(Encode(job) == std::vector<std::uint8_t>(data, data + size));
  CheckSummary(job);
  CheckPreview(job);
  return 0;
}
