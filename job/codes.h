// Codes on plates: QR, Data Matrix, Code 128, EAN-13, UPC-A and Code 39, encoded with libzint and
// drawn at whole dots per module.
//
// EncodeCode turns a value into the code's module matrix (width x height modules, row by row,
// 1 for a dark module; a linear code is one row, its bars as wide as they run). LayOutCode puts
// that matrix into a rectangle of the plate: the module is the largest whole number of dots at
// which the code fits the rectangle (a linear code fits its width; its bars take the rectangle's
// height, less the line of human-readable text below them when that is shown), and the code is
// centred in the rectangle. So a code never blurs: every module is m x m dots (a bar m dots per
// module wide). A code that does not fit at 1 dot per module is not laid out.
//
// Each kind has its quiet zone, the light margin a scanner needs around it, in modules: QR 4 on
// every side, Data Matrix 1, Code 128 and Code 39 10 left and right, EAN-13 11 left and 7 right,
// UPC-A 9 left and right. The zone lies outside the rectangle; the template checks
// (template_plate.h) look at what lies in it.
//
// Pure functions; any thread (libzint keeps no global state).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/image.h"
#include "platform/types.h"

namespace kelvra::job {

enum class CodeKind : uint8_t { kQr, kDataMatrix, kCode128, kEan13, kUpcA, kCode39 };

// "qr", "datamatrix", "code128", "ean13", "upca", "code39"
const char* CodeKindName(CodeKind kind);
// A kind by its name as templates write it (also "data-matrix", "ean-13", "upc-a", "code-128",
// "code-39", any case); nothing for another word.
std::optional<CodeKind> ParseCodeKind(std::string_view name);
// The names, for messages: "qr, datamatrix, code128, ean13, upca or code39".
std::string CodeKindNames();
bool IsLinear(CodeKind kind);

struct QuietZone {
  int left = 0, right = 0, top = 0, bottom = 0;  // modules
};
QuietZone QuietZoneOf(CodeKind kind);

struct CodeSymbol {
  CodeKind kind = CodeKind::kQr;
  int width = 0, height = 0;     // modules; a linear code is 1 high
  std::vector<uint8_t> modules;  // width x height, row by row, 1 dark
  std::string text;              // the human-readable text of a linear code (UTF-8)
  bool dark(int x, int y) const { return modules[static_cast<size_t>(y) * width + x] != 0; }
};

// Encodes `value` (UTF-8). False with *error saying what libzint refused ("EAN-13 takes 12 or 13
// digits, not \"12AB\""), naming neither file nor row (the caller adds them).
bool EncodeCode(CodeKind kind, std::string_view value, CodeSymbol* symbol, std::string* error);

struct CodeLayout {
  int module = 0;            // dots per module, >= 1
  RECTL symbol{0, 0, 0, 0};  // the modules (bars) on the plate, in dots
  RECTL text{0, 0, 0, 0};    // the human-readable line's box; empty when not shown
  LONG textHeight = 0;       // its em height in dots
  RECTL quiet{0, 0, 0, 0};   // the symbol and its quiet zone
};

// The layout of `symbol` in `box` (dots), with the human-readable text of a linear code when
// `showText`. Nothing when it does not fit at 1 dot per module (or the box leaves no room for
// bars under the text).
std::optional<CodeLayout> LayOutCode(const CodeSymbol& symbol, const RECTL& box, bool showText);

// The symbol's modules as a picture of layout.symbol's size: `ink` on white.
// REQUIRES: layout from LayOutCode(symbol, ...)
engine::Image DrawCode(const CodeSymbol& symbol, const CodeLayout& layout, engine::Rgb ink);

}  // namespace kelvra::job
