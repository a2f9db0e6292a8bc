// Fuzz target of a picture reader of the job layer (readers-private.h): any bytes as a document of
// one kind. The file is built once per kind, with KELVRA_FUZZ_READER naming the reader (OpenPng,
// OpenJpeg, OpenPdf or OpenSvg) and KELVRA_FUZZ_NAME the file name its messages carry.
//
// The header is read; then the first two pages are decoded, scaled to fit within kOutSide dots
// (keeping the aspect), keeping the bottom-right part from a quarter of each side on. A picture
// of more than kMaxDecodedPixels is not decoded: its size is within the reader's limits, so its
// cost is bounded too, but larger than a fuzzer can try in bulk.
//
// PDF and SVG documents are read by the child reader (reader_child.h), as every front end reads
// them, with limits low enough that no input comes near libFuzzer's own time-out: a file that
// makes the library run long, grow or crash is one more refusal here.
//
// What must hold: a refusal is one job::Error line naming the file; every page's size lies
// within the reader's limits; a decoded part is exactly the kept rectangle of the scaled page,
// with rows a multiple of 4 bytes apart, 3 bytes a pixel.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "job/documents.h"
#include "job/error.h"
#include "job/reader_module-private.h"
#include "job/readers-private.h"

#ifndef KELVRA_FUZZ_READER
#error "KELVRA_FUZZ_READER must name the reader (OpenPng, OpenJpeg, OpenPdf, OpenSvg)"
#endif

namespace {

// PDF and SVG read in this process, through the reader module (the targets pdf_in_process and
// svg_in_process): without the child's limits, but with the libraries' code in view of the
// fuzzer's coverage, so it finds the faults of our readers and the libraries' crashes.
template <kelvra::job::DocumentKind kKind>
std::unique_ptr<kelvra::job::Reader> InProcess(std::span<const std::uint8_t> bytes,
                                               const std::string& name) {
  return kelvra::job::OpenThroughModule(
      kelvra::job::ReaderModuleFolder() + "/" + kelvra::job::kReaderModuleName, kKind, bytes, name);
}
[[maybe_unused]] constexpr auto OpenPdfInProcess = InProcess<kelvra::job::DocumentKind::kPdf>;
[[maybe_unused]] constexpr auto OpenSvgInProcess = InProcess<kelvra::job::DocumentKind::kSvg>;

constexpr int kOutSide = 48;
constexpr std::uint64_t kMaxDecodedPixels = 4'000'000;
constexpr int kPagesDecoded = 2;

void CheckRefusal(const kelvra::job::Error& error) {
  const std::string what = error.what();
  FUZZ_CHECK(!what.empty() && what.find('\n') == std::string::npos);
  FUZZ_CHECK(what.find(KELVRA_FUZZ_NAME) != std::string::npos);
}

// The page's size in source pixels: a picture's own, a sized page's at 300 dots an inch.
void SourceSize(const kelvra::job::PageShape& shape, double* width, double* height) {
  if (shape.pixelWidth > 0) {
    *width = shape.pixelWidth;
    *height = shape.pixelHeight;
  } else {
    *width = shape.widthMm * 300 / 25.4;
    *height = shape.heightMm * 300 / 25.4;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Unless the run says otherwise (overwrite 0).
  setenv("KELVRA_DRAW_OPEN_SECONDS", "2", 0);
  setenv("KELVRA_DRAW_PAGE_SECONDS", "2", 0);
  setenv("KELVRA_DRAW_JOB_SECONDS", "4", 0);
  setenv("KELVRA_DRAW_MEMORY_MB", "512", 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<kelvra::job::Reader> reader;
  try {
    reader = KELVRA_FUZZ_READER({data, size}, KELVRA_FUZZ_NAME);
  } catch (const kelvra::job::Error& error) {
    CheckRefusal(error);
    return 0;
  }
  FUZZ_CHECK(reader != nullptr && !reader->pages().empty());
  for (const kelvra::job::PageShape& shape : reader->pages()) {
    FUZZ_CHECK(shape.pixelWidth >= 0 && shape.pixelWidth <= kelvra::job::kMaxPictureSide);
    FUZZ_CHECK(shape.pixelHeight >= 0 && shape.pixelHeight <= kelvra::job::kMaxPictureSide);
    FUZZ_CHECK((shape.pixelWidth > 0) == (shape.pixelHeight > 0));
  }
  const int pages = std::min<int>(kPagesDecoded, static_cast<int>(reader->pages().size()));
  for (int page = 0; page < pages; ++page) {
    const kelvra::job::PageShape& shape = reader->pages()[page];
    double width = 0, height = 0;
    SourceSize(shape, &width, &height);
    if (!(width >= 1 && height >= 1) || width * height > double(kMaxDecodedPixels)) continue;
    const double scale = std::min(1.0, kOutSide / std::max(width, height));
    const int outWidth = std::max(1, static_cast<int>(width * scale));
    const int outHeight = std::max(1, static_cast<int>(height * scale));
    const RECTL keep{outWidth / 4, outHeight / 4, outWidth, outHeight};
    kelvra::engine::Image image;
    try {
      image = reader->Decode(page, outWidth, outHeight, keep);
    } catch (const kelvra::job::Error& error) {
      CheckRefusal(error);
      return 0;
    }
    FUZZ_CHECK(image.width == keep.right - keep.left && image.height == keep.bottom - keep.top);
    FUZZ_CHECK(image.stride % 4 == 0 && image.stride >= 3 * image.width);
    FUZZ_CHECK(image.pixels.size() == std::size_t(image.stride) * std::size_t(image.height));
  }
  return 0;
}
