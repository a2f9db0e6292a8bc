// Lines of text on a page: what the user typed for them, checked, and laid out as the print
// host's text operations.
//
// TextWords holds the words of the text options: each text line, and the fonts, sizes, colours
// and places given for them. Each of fonts, sizes and colours is given once for all lines or
// once per line; more than one value but not one per line is refused. Places (X,Y of a line's
// top-left, in millimetres) are given once per line, for the first lines; a line beyond them
// goes one line below the line before it (the first at the page's top-left).
//
// Layout in dots at 300 dpi: a size of P points is an em height of P × 300 / 72 dots; a line's
// baseline lies 0.8 em below its top, and the next line's top 1.2 em below this one's. These
// fixed shares keep the layout independent of font metrics.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/host.h"

namespace kelvra::job {

struct TextWords {
  std::vector<std::string> texts;
  std::vector<std::string> fonts;   // face names; empty list: the default face
  std::vector<std::string> sizes;   // points; empty list: 12
  std::vector<std::string> colors;  // black, red, green, blue, yellow, white or #RRGGBB
  std::vector<std::string> places;  // "X,Y" in millimetres, 0 to 1000 each
};

struct TextLine {
  std::string text;  // UTF-8
  std::string face;  // empty: the default face
  double points = 0;
  LONG heightDots = 0;
  engine::Rgb color;
  std::optional<POINTL> topLeftDots;  // its own place; otherwise below the previous line
};

// The lines, checked; throws UsageError naming the option and the value.
std::vector<TextLine> ParseTextLines(const TextWords& words);
// The text operations of the lines (see above).
std::vector<engine::TextOp> LayOutText(const std::vector<TextLine>& lines);

// "red", "#FF0000", ...; throws UsageError naming `option`.
engine::Rgb ParseColor(const std::string& option, const std::string& text);
// "X,Y" in millimetres as dots; throws UsageError naming `option`.
POINTL ParsePlace(const std::string& option, const std::string& text);

}  // namespace kelvra::job
