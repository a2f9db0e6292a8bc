// Preview of a decoded job: a picture of the plates as they come out of the printer.
//
// The picture is 704 pixels wide, one pixel per dot of the head, dot 0 on the left. Each page is
// as many rows high as its plate is long in dots (Page::plateLength), plate row 0 at the top, and
// the pages follow one under another with a band of kPageGap grey rows between them. The plate is
// white; each raster row of a plane paints its dots on plate row top + i in the plane's ink
// (black, red, green, blue, yellow), planes in stream order, so a later plane's dot covers an
// earlier one's. Rows that reach past the plate's end fall off it and are not drawn. A job without
// pages gives one white row.
//
// The drawing is pure (LayoutPreview, DrawPreviewRow); WritePreviewPng streams the rows into a PNG
// file, one row in memory at a time, through kelvra::kernel::OutputFile: a temporary beside the
// target renamed over it only when the whole picture was written, so a failure leaves no file
// behind and an existing target untouched, and a link, pipe, device or folder under the name is
// refused. A caller that commits the file itself (after other work) hands in an open OutputFile.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoder.h"

namespace kelvra::kernel {
class OutputFile;
}

namespace kelvra::decoder {

inline constexpr int kPageGap = 8;
using Rgb = std::array<std::uint8_t, 3>;
inline constexpr Rgb kPlateWhite = {255, 255, 255};
inline constexpr Rgb kGapGrey = {128, 128, 128};

// The ink of a plane letter; white for a letter that is not a plane's.
Rgb InkColor(char plane);

struct PreviewLayout {
  int width = kHeadDots;
  std::int64_t height = 0;              // picture rows
  std::vector<std::int64_t> pageStart;  // first picture row of each page
};

PreviewLayout LayoutPreview(const Job& job);

// Fills picture row y with width RGB pixels (red, green, blue per pixel).
// REQUIRES: layout = LayoutPreview(job), 0 <= y < layout.height, rgb.size() == 3 * kHeadDots
void DrawPreviewRow(const Job& job, const PreviewLayout& layout, std::int64_t y,
                    std::span<std::uint8_t> rgb);

// Writes the preview of job as an 8-bit RGB PNG to path. Returns false with a one-line message in
// *error ("PATH: cannot be written: ...", "preview ... too tall ...") when it cannot.
bool WritePreviewPng(const Job& job, const std::string& path, std::string* error);
// The same into an open file, which the caller commits. REQUIRES: file->isOpen().
bool WritePreviewPng(const Job& job, kernel::OutputFile* file, std::string* error);

}  // namespace kelvra::decoder
