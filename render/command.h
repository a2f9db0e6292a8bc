// The printer command stream: the plane header, the two write primitives every command byte goes
// through, and the small formatter that turns numbers into header text.
//
// Every command starts with ESC (0x1B) and a letter. The plane header is 26 bytes of text, no
// terminator:
//   "\x1bg" (2), feeding "K" manual / "U" automatic (1), plate type letter (1), first character of
//   the darkness in decimal (1), copies (4), plate width in dots (4), top row (4), plate length in
//   dots minus top minus rows (4), rows that follow (4), plane letter (1).
// Each 4-character field is the signed decimal text of its value, padded on the left with "0"
// to 4 characters and cut to its first 4 when longer: 1 -> "0001", -5 -> "00-5", 12345 -> "1234".
// Width and length are those of the plate as the forms database holds it, whatever the page's
// orientation, and the width is the full width even when the page was cut to the head width.
// The framing commands "\x1bc", "\x1bC" and the end of job "\x1bE" go through pswrite too.
//
// Writes are not buffered: every pswrite is one EngWritePrinter call on the instance's printer
// handle, and pswritezero writes each pad character with a call of its own. (The page path sends
// a plane's framing command, header and rows in as few writes as it can, FormatPlaneHeader
// giving it the header's bytes; the bytes are the same.) When a write fails
// or comes up short the instance's error flag (PDEV_STATE_ERROR) is set, and from then on, for
// the rest of the instance's life, nothing more is written and every write returns FALSE.
//
// The formatter works in the caller's buffer and allocates nothing.
#pragma once

#include <cstdarg>

#include "platform/engine.h"
#include "platform/types.h"
#include "render/pdev.h"

// Writes `count` bytes as they are. FALSE, writing nothing, once the error flag is set; FALSE and
// the flag set when the engine refuses the bytes or writes fewer than `count`.
// REQUIRES: pdev is a live device instance.
BOOL pswrite(PDEV* pdev, const void* bytes, DWORD count);

// Writes the NUL-terminated `text` as a field of exactly `width` characters: one "0" per missing
// character, each in a write of its own, then the first min(length, width) characters in one
// write. FALSE (and the error flag set) as soon as a write fails; FALSE without writing when the
// flag is already set.
// REQUIRES: pdev is a live device instance; text is NUL-terminated.
BOOL pswritezero(PDEV* pdev, const char* text, int width);

// The plate type letter of a plateKind (0-5 "a", "v", "g", "d", "s", "l"; any other "a") and
// the plane letter of a plane index in colour mode (0-4 "k", "r", "g", "b", "y"; any other "k").
char PlateKindLetter(DWORD plateKind);
char PlaneLetter(int plane, BOOL color);

// Writes the plane header of `plane` for the device instance the surface belongs to (its
// dhpdev): `top` is the first page row the plane's rows start at, `rows` the number of raster
// rows that follow. TRUE when all 26 bytes were written.
// REQUIRES: pso->dhpdev is a live device instance with its settings filled.
BOOL HeaderPrint(SURFOBJ* pso, int plane, LONG top, LONG rows);

// Bytes of a plane header.
inline constexpr DWORD kPlaneHeaderBytes = 26;

// The 26 bytes HeaderPrint writes, into `out`, written nowhere: the page path sends a plane's
// header together with its first rows, in one write.
// REQUIRES: pdev is a live device instance with its settings filled.
void FormatPlaneHeader(const PDEV* pdev, int plane, LONG top, LONG rows,
                       BYTE out[kPlaneHeaderBytes]);

// Formats into `buffer`, terminates it with NUL and returns the characters before the NUL. A "%"
// and the character after it are replaced; each conversion takes the next 32-bit value (a
// pointer for "s"):
//   d, l  signed decimal              u  unsigned decimal
//   x, X  unsigned hexadecimal, upper-case digits, at least 2 digits
//   c     the value's lowest byte     s  the NUL-terminated string the value points to
//   b     "true" for non-zero, "false" for 0
//   f     signed fixed point with 8 fraction bits: "-" when negative, the integer part, and when
//         the fraction byte is not 0, "." and (fraction × 100000 / 256 + 50) / 100 thousandths
//         without trailing zeros (128 -> ".5", 64 -> ".25", 1 -> ".004")
//   any other character stands for itself and takes no value ("%%" gives "%"); a "%" at the very
//   end of the format is dropped. There are no flags, widths, precisions or size prefixes.
// REQUIRES: buffer is large enough for the result (a "%d" needs at most 12 bytes).
int VSPRINTF(char* buffer, const char* format, va_list values);
int SPRINTF(char* buffer, const char* format, ...);
