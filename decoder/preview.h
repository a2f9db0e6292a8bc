// Preview of a decoded job: a picture of the plates as they come out of the printer.
//
// Each page is drawn as its plate where it lies across the head: the plate's width across (one
// pixel per dot; the plate's left edge as it comes out on the left), its length down (plate row 0
// at the top), on a dark background with a border of kBorder pixels around every plate; pages
// follow one under another, a border between them. So the picture is kBorder + plate width +
// kBorder pixels wide, whatever the head's width: picture column c shows head dot
// firstDot - kBorder + c.
//
//   plate      white; each raster row of a plane paints its dots on plate row top + i in the
//              plane's ink (black, red, green, blue, yellow), planes in stream order, so a later
//              plane's dot covers an earlier one's. Dots that fall off the plate (rows past its
//              length, dots beside it) are not drawn: the printer puts them nowhere.
//   margins    the part of the plate the head cannot reach (a plate wider than the head):
//              kMarginGrey
//   outline    the ring of pixels just outside the plate (x = -1 and x = width, y = -1 and
//              y = length in plate pixels, corners included): kOutline
//   head       the head's dots 0 to 703 as a bar of kHeadBarRows rows in the border above each
//              plate, kHeadBarGap rows above the outline, cut at the picture's edges: kHeadCyan
//
// Where the plate lies on the head follows from the page the render module made: the page's
// columns (in landscape its rows) are placed centred on the head in whole bytes (see
// PlateFirstDot), and the page's first column is the plate's edge (in landscape its first row,
// or its last when unmirrored).
//
// None of the frame's colours is an ink's. The plate comes from a PlateFrame: its name, its size
// as the user knows it and its dots; a frame made from the stream alone (FrameOfStream) knows
// only the dots that the plane headers give (plate width, plate length).
//
// The picture is a palette PNG (4 bits per pixel, the colours of kPalette) with text chunks
// "Plate" (the plate's name, UTF-8), "Plate size" ("40 x 150 mm, 472 x 1771 dots") and
// "Printable" (the dots the head can print on the plate, "472 x 1771 dots").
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

inline constexpr int kBorder = 16;
inline constexpr int kHeadBarRows = 4;
inline constexpr int kHeadBarGap = 4;

using Rgb = std::array<std::uint8_t, 3>;
inline constexpr Rgb kPlateWhite = {255, 255, 255};
inline constexpr Rgb kBackground = {64, 64, 64};
inline constexpr Rgb kOutline = {255, 0, 255};
inline constexpr Rgb kMarginGrey = {176, 176, 176};
inline constexpr Rgb kHeadCyan = {0, 200, 255};

// The picture's colours by palette index: the plate, the five inks by plane index + 1, then the
// frame's.
enum PaletteIndex : std::uint8_t {
  kPaletteWhite = 0,
  kPaletteInk = 1,  // + plane index
  kPaletteBackground = 6,
  kPaletteOutline = 7,
  kPaletteMargin = 8,
  kPaletteHead = 9,
};
inline constexpr int kPaletteSize = 10;
extern const std::array<Rgb, kPaletteSize> kPalette;

// The ink of a plane letter; white for a letter that is not a plane's.
Rgb InkColor(char plane);

// The plate a job was printed on, as the preview draws and names it.
struct PlateFrame {
  std::string name;      // the plate's form name; empty when not known
  std::string sizeText;  // "40 x 150 mm"; empty when not known
  int widthDots = 0;     // the whole plate across the head, in dots
  int lengthDots = 0;    // the whole plate along the feed, in dots; 0: each page's own
  int firstDot = 0;      // the head dot of the plate's left edge as it comes out (may be < 0)
};

// The head dot on which the plate's left edge (as it comes out) lies, for a plate plateWidth
// dots wide whose page is pageAcross dots across the head (a portrait page's width, a landscape
// page's height). The page's image area of B = min(ceil(W / 8), 88) bytes, W = min(pageAcross,
// 704) in portrait, has L = (88 - B) / 2 empty bytes on the side of the head's last dot, so its
// first column lies on dot D = 8 * (88 - L - B). Portrait: D, mirrored 8 * (88 - L) - plateWidth
// (the plate's column 0 at the image area's far end). Landscape, where page row y is turned onto
// column H - 1 - y (H = pageAcross) and mirrored onto column y: D, the plate lying on the page's
// last rows when it is narrower (job/geometry.h), and D + H - plateWidth when it is wider;
// mirrored D.
// REQUIRES: plateWidth > 0, pageAcross > 0
int PlateFirstDot(int plateWidth, int pageAcross, bool landscape, bool mirror);

// The frame of a plate of widthUm x lengthUm micrometres (as the forms database holds it,
// whatever the page's orientation), measured in dots as the render module measures a plate, on
// a page pageAcross dots across the head.
PlateFrame MakePlateFrame(std::string name, std::string sizeText, std::int64_t widthUm,
                          std::int64_t lengthUm, int pageAcross, bool landscape, bool mirror);
// The frame the stream itself gives: the plate width of the first plane header, each page's
// plate length, placed as an upright page without mirror image printing would be; no name. A
// job without pages gives a frame of the head's width, 1 row long.
PlateFrame FrameOfStream(const Job& job);

struct PreviewLayout {
  int width = 0;                        // picture columns
  std::int64_t height = 0;              // picture rows
  int plateWidth = 0;                   // plate columns, from picture column kBorder
  int firstDot = 0;                     // head dot of plate column 0
  std::vector<std::int64_t> pageStart;  // picture row of each page's plate row 0
  std::vector<int> pageLength;          // plate rows of each page
};

// REQUIRES: frame.widthDots > 0
PreviewLayout LayoutPreview(const Job& job, const PlateFrame& frame);

// Fills picture row y with layout.width palette indices. A job without pages is drawn as one
// empty plate.
// REQUIRES: layout = LayoutPreview(job, frame), 0 <= y < layout.height,
//           row.size() == layout.width
void DrawPreviewRow(const Job& job, const PreviewLayout& layout, std::int64_t y,
                    std::span<std::uint8_t> row);

// Writes the preview of job on its plate as a palette PNG to path. Returns false with a one-line
// message in *error ("PATH: cannot be written: ...", "preview ... too tall ...") when it cannot.
bool WritePreviewPng(const Job& job, const PlateFrame& frame, const std::string& path,
                     std::string* error);
// The same into an open file, which the caller commits. REQUIRES: file->isOpen().
bool WritePreviewPng(const Job& job, const PlateFrame& frame, kernel::OutputFile* file,
                     std::string* error);

// A contact sheet: the job's plates as the preview draws them, in a grid of `columns` (page p in
// column p % columns, row p / columns), tiles sharing their borders; the text chunks are the
// preview's. ContactSheetColumns gives the columns that make the sheet about as wide as it is
// tall, at most kMaxSheetWidth pixels wide. Takes the job's pages (moved into the columns).
// Same errors and file handling as WritePreviewPng. REQUIRES: file->isOpen()
inline constexpr int kMaxSheetWidth = 16000;
int ContactSheetColumns(const Job& job, const PlateFrame& frame);
bool WriteContactSheetPng(Job job, const PlateFrame& frame, int columns, kernel::OutputFile* file,
                          std::string* error);

}  // namespace kelvra::decoder
