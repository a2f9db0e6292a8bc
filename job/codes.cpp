// Codes through libzint: the module matrix from zint_symbol::encoded_data, our own layout and
// drawing at whole dots per module (see codes.h).
#include "job/codes.h"

#include <zint.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "job/picture_scale-private.h"

namespace kelvra::job {
namespace {

// Encodes a value into a module matrix, finds where that matrix goes in a box of the plate, and
// paints it. The three steps run in order: EncodeCode fills a CodeSymbol through libzint,
// LayOutCode picks the module size and rectangles for it, and DrawCode needs both results. They
// share no state beyond a constant table of kinds, which also supplies names, message titles and
// quiet zones. Whether a kind is linear decides how its height is handled at each step.
struct KindInfo {
  CodeKind kind;
  const char* name;
  const char* title;  // for messages
  int symbology;
  QuietZone quiet;
};

// The quiet zone's numbers run left, right, top, bottom. Names must be lower case without
// separators, because ParseCodeKind strips and lowers its input before comparing.
constexpr KindInfo kKinds[] = {
    {CodeKind::kQr, "qr", "QR code", BARCODE_QRCODE, {4, 4, 4, 4}},
    {CodeKind::kDataMatrix, "datamatrix", "Data Matrix code", BARCODE_DATAMATRIX, {1, 1, 1, 1}},
    {CodeKind::kCode128, "code128", "Code 128", BARCODE_CODE128, {10, 10, 0, 0}},
    {CodeKind::kEan13, "ean13", "EAN-13", BARCODE_EANX, {11, 7, 0, 0}},
    {CodeKind::kUpcA, "upca", "UPC-A", BARCODE_UPCA, {9, 9, 0, 0}},
    {CodeKind::kCode39, "code39", "Code 39", BARCODE_CODE39, {10, 10, 0, 0}},
};

// A kind missing from the table gets the first row, so a new CodeKind needs its own row here.
const KindInfo& Info(CodeKind kind) {
  for (const KindInfo& k : kKinds) {
    if (k.kind == kind) return k;
  }
  return kKinds[0];
}

// Lets unique_ptr free the symbol on each way out of EncodeCode, the failing ones included.
struct SymbolDeleter {
  void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};

// An empty value is not a number, though all_of alone would say yes.
bool AllDigits(std::string_view v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Keeps messages short: at most 40 bytes of the value are quoted, with dots marking a cut.
std::string Shown(std::string_view value) {
  std::string s(value.substr(0, 40));
  if (value.size() > 40) s += "...";
  return "\"" + s + "\"";
}

}  // namespace

const char* CodeKindName(CodeKind kind) {
  return Info(kind).name;
}

std::optional<CodeKind> ParseCodeKind(std::string_view name) {
  std::string word;
  for (char c : name) {
    if (c != '-' && c != '_' && c != ' ') word += static_cast<char>(std::tolower(c));
  }
  for (const KindInfo& k : kKinds) {
    if (word == k.name) return k.kind;
  }
  return std::nullopt;
}

std::string CodeKindNames() {
  std::string s;
  const size_t n = std::size(kKinds);
  for (size_t i = 0; i < n; ++i) {
    s += kKinds[i].name;
    // With six names, i 0 to 3 are followed by a comma, i 4 by "or", and the last by nothing.
    if (i + 2 < n) s += ", ";
    if (i + 2 == n) s += " or ";
  }
  return s;
}

bool IsLinear(CodeKind kind) {
  return kind != CodeKind::kQr && kind != CodeKind::kDataMatrix;
}

QuietZone QuietZoneOf(CodeKind kind) {
  return Info(kind).quiet;
}

// *out is written only once libzint has succeeded, so a false return leaves it as it was.
bool EncodeCode(CodeKind kind, std::string_view value, CodeSymbol* out, std::string* error) {
  const KindInfo& info = Info(kind);
  // The digit codes are checked here, so the message says what they take.
  if (kind == CodeKind::kEan13 &&
      !(AllDigits(value) && (value.size() == 12 || value.size() == 13))) {
    *error = std::string(info.title) + " takes 12 or 13 digits, not " + Shown(value);
    return false;
  }
  if (kind == CodeKind::kUpcA &&
      !(AllDigits(value) && (value.size() == 11 || value.size() == 12))) {
    *error = std::string(info.title) + " takes 11 or 12 digits, not " + Shown(value);
    return false;
  }
  if (value.empty()) {
    *error = std::string(info.title) + " of an empty value";
    return false;
  }
  std::unique_ptr<zint_symbol, SymbolDeleter> s(ZBarcode_Create());
  if (!s) {
    *error = "out of memory encoding a " + std::string(info.title);
    return false;
  }
  s->symbology = info.symbology;
  s->input_mode = UNICODE_MODE;
  s->show_hrt = 1;
  const int result = ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(value.data()),
                                     static_cast<int>(value.size()));
  // Results below ZINT_ERROR are success or warnings; a warning still comes with a usable symbol.
  if (result >= ZINT_ERROR) {
    std::string why = s->errtxt;
    // libzint's messages start with a number in brackets: "Error 800: ...".
    if (const size_t colon = why.find(": ");
        why.rfind("Error ", 0) == 0 && colon != std::string::npos) {
      why = why.substr(colon + 2);
    }
    *error = std::string(info.title) + " cannot hold " + Shown(value) + ": " + why;
    return false;
  }
  out->kind = kind;
  out->width = s->width;
  // The bars of a linear code have no height of their own in modules; one row is kept and
  // LayOutCode gives it a height in dots.
  out->height = IsLinear(kind) ? 1 : s->rows;
  out->modules.assign(static_cast<size_t>(out->width) * out->height, 0);
  for (int y = 0; y < out->height; ++y) {
    for (int x = 0; x < out->width; ++x) {
      // encoded_data packs eight modules to a byte, lowest bit first: x = 10 is bit 2 of byte 1.
      out->modules[static_cast<size_t>(y) * out->width + x] =
          (s->encoded_data[y][x >> 3] >> (x & 7)) & 1;
    }
  }
  out->text = reinterpret_cast<const char*>(s->text);
  // Code 39's start and stop characters are not part of what people read.
  if (kind == CodeKind::kCode39 && out->text.size() >= 2 && out->text.front() == '*' &&
      out->text.back() == '*') {
    out->text = out->text.substr(1, out->text.size() - 2);
  }
  return true;
}

std::optional<CodeLayout> LayOutCode(const CodeSymbol& symbol, const RECTL& box, bool showText) {
  const LONG boxW = box.right - box.left, boxH = box.bottom - box.top;
  if (boxW <= 0 || boxH <= 0 || symbol.width <= 0 || symbol.height <= 0) return std::nullopt;
  CodeLayout l;
  const bool linear = IsLinear(symbol.kind);
  LONG barsH = 0;
  if (linear) {
    // Whole division rounds down: 95 modules in 400 dots get 4 dots each, 380 in all, which leaves
    // 10 dots on either side.
    l.module = static_cast<int>(boxW / symbol.width);
    if (l.module < 1) return std::nullopt;
    barsH = boxH;
    if (showText && !symbol.text.empty()) {
      // The text line takes a fifth of the height, 12 to 48 dots (1 to 4 mm), and one module of
      // space parts it from the bars.
      l.textHeight = std::clamp<LONG>(boxH / 5, 12, 48);
      const LONG line = l.textHeight * 5 / 4;
      barsH = boxH - line - l.module;
      if (barsH < 1) return std::nullopt;
    }
  } else {
    // Modules are square, so the tighter direction decides: 21 x 21 modules in 100 x 90 dots get 4
    // dots, making 84 x 84.
    l.module = static_cast<int>(std::min(boxW / symbol.width, boxH / symbol.height));
    if (l.module < 1) return std::nullopt;
    barsH = LONG{symbol.height} * l.module;
  }
  const LONG w = LONG{symbol.width} * l.module;
  const LONG left = box.left + (boxW - w) / 2;
  // Bars start at the box's top, since they and the text fill its height; a matrix code is centred
  // vertically too.
  const LONG top = linear ? box.top : box.top + (boxH - barsH) / 2;
  l.symbol = RECTL{left, top, left + w, top + barsH};
  if (l.textHeight > 0) {
    // Spans the whole box width, not just the bars, so the text may be wider than they are.
    l.text = RECTL{box.left, l.symbol.bottom + l.module, box.right, box.bottom};
  }
  const QuietZone q = QuietZoneOf(symbol.kind);
  l.quiet =
      RECTL{l.symbol.left - LONG{q.left} * l.module, l.symbol.top - LONG{q.top} * l.module,
            l.symbol.right + LONG{q.right} * l.module, l.symbol.bottom + LONG{q.bottom} * l.module};
  return l;
}

// The picture's size is a whole multiple of the module, so x / m and y / m stay inside the matrix.
// A layout made for another symbol would break that.
engine::Image DrawCode(const CodeSymbol& symbol, const CodeLayout& layout, engine::Rgb ink) {
  const int w = static_cast<int>(layout.symbol.right - layout.symbol.left);
  const int h = static_cast<int>(layout.symbol.bottom - layout.symbol.top);
  engine::Image image = WhiteImage(w, h);
  const int m = layout.module;
  for (int y = 0; y < h; ++y) {
    // A linear code's one row of bars runs down its whole height.
    const int my = IsLinear(symbol.kind) ? 0 : y / m;
    // Rows are found by stride, which need not equal three bytes times the width.
    uint8_t* row = image.pixels.data() + static_cast<size_t>(y) * image.stride;
    for (int x = 0; x < w; ++x) {
      if (!symbol.dark(x / m, my)) continue;
      row[3 * x] = ink.r;
      row[3 * x + 1] = ink.g;
      row[3 * x + 2] = ink.b;
    }
  }
  return image;
}

}  // namespace kelvra::job
