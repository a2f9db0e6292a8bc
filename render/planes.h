// The plane pipeline: turning one drawn 24-bit page into the printer's one-bit dot planes and
// sending them, plane by plane, as plane headers and raster rows. Both rasterisers run it:
// PortraitColorPage (portrait.h) on the page as drawn, LandscapeColorPage (landscape.h) on the
// page turned by a quarter.
//
// For each ink plane the page needs (five in colour mode: black, red, green, blue, yellow; one
// black plane in monochrome) the pipeline sends a framing command, the plane header (command.h)
// and the plane's band of raster rows (raster_row.h). The band of a plane runs from the first row
// with a dot of it down to the last such row, plus the rows below that up to a whole number of
// 8-row groups before the foot of the image; its rows are always the ones the printer is told of.
//
// Job stream, for each page with anything to print and each of its planes in plane order:
//   "\x1bc" before every plane of a page but its first; "\x1bC" before the first plane of a page
//   when an earlier page of the document sent anything; nothing before the job's first plane;
//   then the plane header and its raster rows.
// Pages and planes with nothing to print send nothing.
//
// How a page is read: once. Every row is classified (page and text layer together) into the
// plane map, which holds for every plane and row the raster row's image area as it will be sent;
// the same pass notes each plane's first and last row, for a monochrome page whether it holds
// colour, and which blocks of 32 pixels held anything but white (the only ones the wipe after the
// page fills: on a label most of them are white).
// A landscape page is not turned: it is read as drawn, eight rows at a time, each pixel's dot put
// straight at its turned place (row_kernels.h). A monochrome page with colour whose `dither`
// setting is not "None" is halftoned as a whole: ordered dither is done in the same pass, error
// diffusion in a second pass over the band's rows only (it starts at the band's first row, which
// only the first pass knows), many rows at a time (diffusion.h). The rows of a plane then leave the
// map in as few spooler writes as fit its band: one for a band of whole raster rows, else one per
// 1024 rows.
//
// Memory: the caller takes the working block of PlaneWorkBytes for the page (the plane map,
// 5 × B bytes a row in colour, 2 × B in monochrome, and buffers of a few rows) and gives it back
// after the call: about 5/8 of a byte a dot for a page as wide as the head (more for a page of a
// few dots across), plus about a hundred kilobytes whatever its size. A halftoned page also
// takes its error buffer from the engine under the pool tag "Dtid" for the length of the call:
// for error diffusion the scratch of one block of rows diffused together (diffusion.h, some
// hundred kilobytes at most), else two rows of 32-bit errors.
//
// Integer arithmetic only. The pipeline keeps nothing after it returns; what it leaves in the
// device instance is the error flag after a failure.
#pragma once

#include "platform/engine.h"
#include "platform/types.h"
#include "render/pdev.h"

// The framing commands between planes and between pages.
inline constexpr BYTE kNextPlaneCommand[2] = {0x1B, 'c'};
inline constexpr BYTE kNextPageCommand[2] = {0x1B, 'C'};

// One page as drawn, ready for the pipeline: rows 3 × width bytes apart, top to bottom.
struct PageImages {
  const BYTE* page;  // the page pixels (not null for SendPagePlanes)
  const BYTE* text;  // the text layer's pixels (colour mode), or null when absent
  LONG width;        // of the page as drawn
  LONG height;
  bool turned;  // landscape: the pipeline works on the quarter-turned page (landscape.h)
  bool mirror;  // portrait: the mirrored row layout; landscape: the mirrored turn
};

// Bytes of the working block for a page of this shape in the instance's mode (colour or
// monochrome); 0 when the size cannot be represented in a ULONG.
// REQUIRES: images.width > 0, images.height > 0
ULONG PlaneWorkBytes(const PDEV* pdev, const PageImages& images);

// The plane pipeline for one page: classifies it into the plane map, decides halftoning, then
// for every plane present sends the framing command, the header (the bytes of HeaderPrint) and
// the rows: the framing command and header together with the first rows, in one spooler write
// (one more for every 1024 rows after them; a page as wide as the head sends them on their own,
// then its rows straight from the map). Sets *sentPlane when at least one plane was announced
// (also one of no rows), and *inkedBlocks to the ink blocks of the page as drawn (kInkedPage,
// kInkedText; InkBlocksOf(width) a row, row_kernels.h): where the wipe must fill. They lie in the
// working block. FALSE when the error buffer is refused, when the error flag was set already
// (nothing more is sent), or when a write fails or comes up short (rows never go out without
// their header); the error flag is then set and what was sent stays sent. The caller wipes and
// counts the page.
// REQUIRES: pdev is a live device instance with a printer; images.page is not null; work holds
// PlaneWorkBytes(pdev, images) bytes (a non-zero count)
BOOL SendPagePlanes(PDEV* pdev, const PageImages& images, BYTE* work, bool* sentPlane,
                    const BYTE** inkedBlocks);

// The text layer, locked for the length of one page, or absent. Absent when the device instance
// has none, the engine refuses the lock, or the layer's pixels do not match the page's shape
// (24 bits per pixel, the same size, rows 3 × width bytes apart). A refused lock is told apart:
// the layer then holds text that cannot reach the page, and the rasterisers fail the page.
class LockedTextLayer {
 public:
  LockedTextLayer(PDEV* pdev, LONG width, LONG height);
  ~LockedTextLayer();
  LockedTextLayer(const LockedTextLayer&) = delete;
  LockedTextLayer& operator=(const LockedTextLayer&) = delete;

  BYTE* pixels() const { return pixels_; }  // null when absent or without pixel memory
  // The device instance has a text layer and the engine refused to lock it.
  bool refused() const { return refused_; }
  // Fills the layer's pixel memory with white (0xFF) when it is locked and has some: all of it,
  // or (WipeInked) the blocks SendPagePlanes found inked (kInkedText).
  void Wipe();
  void WipeInked(const BYTE* blocks);
  // Unlocks now rather than at the end of the scope.
  void Unlock();

 private:
  SURFOBJ* locked_ = nullptr;
  BYTE* pixels_ = nullptr;
  bool refused_ = false;
};

// Whether a locked surface is a page the rasterisers can read: 24 bits per pixel, a positive
// size, and, when it has pixel memory, rows exactly 3 × width bytes apart from the first row.
bool IsRasterPage(const SURFOBJ* pso);

// Fills a locked surface's pixel memory, row stride × height bytes, with white (0xFF). Nothing
// happens for a surface without pixel memory.
void WipeSurface(SURFOBJ* pso);

// Fills with white the ink blocks of a locked surface that have `flag` (kInkedPage or kInkedText,
// row_kernels.h): after a page, the blocks of pixels that held anything but white. The rest are
// white already, so the result is WipeSurface's.
// REQUIRES: blocks holds InkBlocksOf(width) entries for every row of the surface; rows with pixel
// memory lie 3 × width bytes apart (IsRasterPage)
void WipeInkedBlocks(SURFOBJ* pso, const BYTE* blocks, BYTE flag);
