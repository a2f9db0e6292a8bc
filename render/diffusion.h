// Error diffusion of a band of rows, many rows at a time: the dots errdifConv gives when the rows
// are visited in reading order, from a band's first row with no error carried into it.
//
// In one row each pixel waits on its left neighbour, so a row alone is one chain of dependent
// operations. The rows below wait only for the two pixels above them, so R rows can run side by
// side in the lanes of vectors, each two pixels behind the one above (the wavefront,
// diffusion_kernels.cpp), except for one thing: when the rows fill the image's width, a row's
// last pixel carries its error on to the first pixel of the next row (3/8) and of the row after
// it (2/8), and the wavefront starts a row long before the row above has ended. So every row
// but a block's first starts with a guess of that carry (what the same row of the block before
// needed: rows of a page tend to end alike; none in a band's first block), and is repaired once
// the true one is known: its pixels are decided again from its first, with the true carry and what
// the repaired row above carries down, until a pixel's error comes out as the guessed run had it,
// after the last pixel whose carry from above the repair changed. From there on the guessed run
// is the true one. Truncating integer division makes a wrong guess die out within a few dots,
// so the repair is short; a guess that never dies out only makes it run to the row's end.
//
// A block of rows keeps, for every step of the wavefront and every row, 2e + dot of the pixel
// the row visits then (e the pixel's error, dot 1 for a dot): from it come the dots, what a row
// carries down (3e of a pixel plus 2e of the one to its left) and the errors the repair compares.
//
// Integer arithmetic only; the caller owns every buffer.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/types.h"
#include "render/row_kernels.h"

// Error diffusion of the rows of one band, one block of k.diffusionRows rows after another.
class BandDiffusion {
 public:
  // 32-bit entries of the scratch for rows of `columns` pixels diffused by kernels k.
  static size_t ScratchEntries(const RowKernels& k, LONG columns);

  // A band of rows `columns` pixels long of an image `width` pixels wide (columns < width when
  // the head cuts the rows short; no row's error then reaches the next row). scratch holds
  // ScratchEntries(k, columns) entries, set to zero by the caller.
  // REQUIRES: 0 < columns <= width
  BandDiffusion(const RowKernels& k, LONG width, LONG columns, int32_t* scratch);

  // Rows diffused by one Diffuse call at most.
  LONG rows() const { return rows_; }

  // Pixels before a row's first and after its last that the wavefront reads too (their values do
  // not matter), for rows diffused by kernels k.
  static LONG Margin(const RowKernels& k) { return 2 * k.diffusionRows + 4; }

  // Diffuses the band's next `count` rows: the luminance of row j's column x is
  // luminance[j × rowStride + x]. Row j's dots go to natural + j × naturalStride as
  // natural bits (column x in bit x mod 8 of byte x / 8), ceil(columns / 8) bytes (and up to 8
  // bytes more of no meaning; bits beyond the columns in the last byte are 0). Only the last
  // call of a band may have count < rows().
  // REQUIRES: 0 < count <= rows(); the bytes at j × rowStride + x may be read for every
  // j < rows() and -Margin(k) <= x < columns + Margin(k)
  void Diffuse(const BYTE* luminance, size_t rowStride, LONG count, BYTE* natural,
               size_t naturalStride);

 private:
  // What row `row` of the block's wavefront holds at pixel x (2e + dot).
  int32_t& at(LONG row, LONG x) const {
    return skewed_[static_cast<size_t>(x + 2 * row) * rows_ + row];
  }
  // Repairs rows 1 .. count - 1; returns the last pixel of the last row whose error it changed
  // (-1: none).
  LONG Repair(const BYTE* luminance, size_t rowStride, LONG count);
  // Steps of the wavefront for rows of `columns` pixels.
  static LONG StepsOf(const RowKernels& k, LONG columns);

  const RowKernels& kernels_;
  LONG width_;
  LONG columns_;
  LONG rows_;
  LONG steps_;         // of the wavefront: columns + 2 (rows - 1), up to a multiple of 4
  int32_t* carried_;   // steps entries: what the band's rows above carry to the block's first row
  int32_t* guesses_;   // rows: what each row starts with from the ends of the rows above
  int32_t* skewed_;    // steps × rows: 2e + dot of each row at each step
  uint32_t* dots_;     // steps: bit j for a dot of row j at that step
  int32_t* lastDown_;  // steps: what the last row carries down at that step
  int32_t lastError_ = 0;  // error of the last pixel of the block's last row before
};

// The wavefront itself, each kernel set's diffuseWave (row_kernels.h): rows R = k.diffusionRows,
// row j's pixel x visited at step s = x + 2j, read from luminance + j × rowStride + x (each lane
// gathers its own, four pixels at once; outside a row's pixels whatever lies there is read and its
// result never used). steps is a multiple of 4. carried[s] is what the rows above carry to pixel s
// of row 0 (0 from s = columns on). Row j > 0 takes what row j - 1 carries down, and starts with
// guesses[j] for what the ends of the rows above carry to it (guesses[0] is 0, and every guess is
// 0 for rows cut short). out[s × R + j] receives 2e + dot of row j
// at step s, bit j of dots[s] the dot, and lastDown[s] what row R - 1 carries down at step s (3e of
// its pixel plus 2e of the one to the left). REQUIRES: out holds steps × R entries, guesses R
// entries, carried, dots
// and lastDown steps entries; luminance readable as BandDiffusion::Diffuse requires.
//
// k.packDiffusedRow(dots, j, columns, out): row j's natural bits from bit j of dots[x + 2j].
