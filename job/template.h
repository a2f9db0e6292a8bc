// Templates: SVG drawings of a plate with fields filled from data and codes drawn in.
//
// A template is an SVG file at the plate's size (its <svg> element's width and height in mm, cm,
// in, pt, pc or px). Text and attribute values may hold fields, `{{name}}`, filled from a row of
// data; `{{name:05}}` pads the value to 5 characters with zeros on the left (`{{name:5}}` with
// spaces). Every value is XML-escaped where it lands, so a value is always text, never markup.
// An element marked as a code,
//
//   <rect x="52" y="2" width="16" height="16" data-kelvra-code="qr" data-kelvra-value="{{url}}"/>
//
// is taken out of the drawing and its code drawn into its rectangle instead (codes.h):
// data-kelvra-code names the kind, data-kelvra-value the value (fields filled, not escaped),
// data-kelvra-text "on" or "off" the human-readable line of a linear code (default on), and
// data-kelvra-ink the ink: black (the default), red, green, blue or yellow. Only a rect may be a
// code; its rectangle is found through the transforms of its ancestors and the drawing's viewBox.
//
// Parse reads the template once (libxml2, without the network, without entities and without
// DTDs): the drawing is kept as text cut at its fields, so filling a row only joins strings.
// Nothing in a template may make the SVG reader reach outside it: a link (href) other than to
// a part of the drawing (#id) or embedded data (data:), a url() in a style to anything else, an
// entity declaration or a field inside a link or a style's url() is refused.
//
// Fill gives the drawing of one row as an SVG document kMarginDots larger on every side than
// the plate, the plate's drawing at its centre with overflow visible, so what is cut at the
// plate's edge can be seen; TextOnly the same with everything but text hidden.
//
// A Template is immutable once parsed; any thread may fill it.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "job/codes.h"

namespace kelvra::job {

// A row's values by field name.
using FieldValues = std::map<std::string, std::string, std::less<>>;

// Text cut at its fields.
struct FieldText {
  struct Part {
    std::string literal;  // when field is empty
    std::string field;
    int width = 0;  // padding: 0 none
    bool zeros = false;
  };
  std::vector<Part> parts;

  // The text with every field filled, each value escaped for XML when `escape`.
  // REQUIRES: every field among values
  std::string Fill(const FieldValues& values, bool escape) const;
};

struct TemplateCode {
  CodeKind kind = CodeKind::kQr;
  std::string valueSource;  // data-kelvra-value as written
  FieldText value;
  bool showText = true;
  std::string ink = "black";  // black, red, green, blue, yellow
  engine::Rgb inkColour{0, 0, 0};
  double xMm = 0, yMm = 0, widthMm = 0, heightMm = 0;  // from the template's top-left
  std::string what;  // "the qr code on line 12" / "the qr code \"tag\""
};

// The margin around the plate in a filled drawing: 60 dots, 5.08 mm.
inline constexpr int kMarginDots = 60;

class TemplateParser;

class Template {
 public:
  // Throws Error naming the file and what is wrong ("tag.svg line 4: ...").
  static Template Parse(std::span<const uint8_t> bytes, const std::string& name);

  const std::string& name() const { return name_; }
  double widthMm() const { return widthMm_; }
  double heightMm() const { return heightMm_; }
  // Every field used, in the order of first use, in the drawing and the codes.
  const std::vector<std::string>& fields() const { return fields_; }
  const std::vector<TemplateCode>& codes() const { return codes_; }

  // The fields of this template that `values` lacks, in the order of fields().
  std::vector<std::string> Missing(const FieldValues& values) const;
  // The row's drawing (see above). REQUIRES: Missing(values) is empty
  std::string Fill(const FieldValues& values) const;
  std::string TextOnly(const FieldValues& values) const;

 private:
  friend class TemplateParser;
  std::string name_;
  double widthMm_ = 0, heightMm_ = 0;
  std::vector<std::string> fields_;
  std::vector<TemplateCode> codes_;
  FieldText drawing_, textOnly_;
};

// The field parts of a text written with {{...}}; throws Error naming `where` for a field that is
// not closed, empty, or badly formatted.
FieldText ParseFieldText(std::string_view text, const std::string& where);

// Text made safe for XML text and attribute values (& < > " ').
std::string EscapeXml(std::string_view text);

}  // namespace kelvra::job
