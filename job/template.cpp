// Templates (see template.h): parsed once with libxml2 into text cut at its fields.
#include "job/template.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "job/error.h"

namespace kelvra::job {
namespace {

// CSS counts 96 px to the inch, so one px is about 0.2646 mm.
constexpr double kMmPerPx = 25.4 / 96;
constexpr double kMarginMm = kMarginDots * 25.4 / 300;

// libxml2 hands out C objects with free functions of their own. These deleters let unique_ptr
// release them also when Fail throws in the middle of a parse.
struct DocDeleter {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ContextDeleter {
  void operator()(xmlParserCtxt* c) const { xmlFreeParserCtxt(c); }
};
struct BufferDeleter {
  void operator()(xmlBuffer* b) const { xmlBufferFree(b); }
};

// Copies the text and leaves ownership alone: a string libxml2 allocated must still be freed by
// the caller. Null becomes an empty string.
std::string Chars(const xmlChar* s) {
  return s == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(s));
}

// Six significant digits, with trailing zeros dropped: 40.0 is written as "40".
std::string Number(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// A 2-D affine transform: x' = a x + c y + e, y' = b x + d y + f.
struct Affine {
  // The defaults are the identity, so ParseTransform sets just the members a function changes, and
  // an empty list moves nothing.
  double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
  // The product applies the right-hand transform first, then this one. Walk relies on that order
  // when it writes parent * own.
  Affine operator*(const Affine& o) const {
    return {a * o.a + c * o.b, b * o.a + d * o.b,     a * o.c + c * o.d,
            b * o.c + d * o.d, a * o.e + c * o.f + e, b * o.e + d * o.f + f};
  }
  void Apply(double x, double y, double* ox, double* oy) const {
    *ox = a * x + c * y + e;
    *oy = b * x + d * y + f;
  }
};

// The numbers of a list separated by spaces and commas; nothing when one is not a number.
std::optional<std::vector<double>> Numbers(std::string_view text) {
  std::vector<double> out;
  // strtod needs a terminating zero, which a string_view does not promise.
  std::string s(text);
  const char* p = s.c_str();
  while (*p != 0) {
    while (*p == ' ' || *p == ',' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    if (*p == 0) break;
    char* end = nullptr;
    const double v = std::strtod(p, &end);
    // No progress means the text is not a number. The finite check also refuses "inf", "nan" and
    // overflows such as 1e999. An empty list is no failure: it returns an empty vector, which
    // callers sort out by its size.
    if (end == p || !std::isfinite(v)) return std::nullopt;
    out.push_back(v);
    p = end;
  }
  return out;
}

// An SVG transform list; nothing when it cannot be read.
std::optional<Affine> ParseTransform(std::string_view text) {
  Affine m;
  size_t i = 0;
  constexpr double kPi = 3.14159265358979323846;
  while (i < text.size()) {
    while (i < text.size() && (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ','))
      ++i;
    if (i >= text.size()) break;
    const size_t open = text.find('(', i), close = text.find(')', i);
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
      return std::nullopt;
    }
    std::string name(text.substr(i, open - i));
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    const auto args = Numbers(text.substr(open + 1, close - open - 1));
    if (!args) return std::nullopt;
    const std::vector<double>& v = *args;
    Affine t;
    if (name == "matrix" && v.size() == 6) {
      // SVG's six matrix numbers come in the same order as the members a to f.
      t = {v[0], v[1], v[2], v[3], v[4], v[5]};
    } else if (name == "translate" && (v.size() == 1 || v.size() == 2)) {
      t.e = v[0];
      t.f = v.size() == 2 ? v[1] : 0;
    } else if (name == "scale" && (v.size() == 1 || v.size() == 2)) {
      t.a = v[0];
      // A single scale factor holds for both axes, while a single translate distance leaves y at
      // 0.
      t.d = v.size() == 2 ? v[1] : v[0];
    } else if (name == "rotate" && (v.size() == 1 || v.size() == 3)) {
      const double r = v[0] * kPi / 180, cs = std::cos(r), sn = std::sin(r);
      Affine rot{cs, sn, -sn, cs, 0, 0};
      if (v.size() == 3) {
        // Turning about a point moves that point to the origin, turns, and moves it back. For
        // rotate(90 10 0) the origin goes to (-10, 0), then (0, -10), then (10, -10), while (10,
        // 0) stays where it is.
        rot = Affine{1, 0, 0, 1, v[1], v[2]} * rot * Affine{1, 0, 0, 1, -v[1], -v[2]};
      }
      t = rot;
    } else if (name == "skewX" && v.size() == 1) {
      t.c = std::tan(v[0] * kPi / 180);
    } else if (name == "skewY" && v.size() == 1) {
      t.b = std::tan(v[0] * kPi / 180);
    } else {
      return std::nullopt;
    }
    // Multiplying on the right makes the last function of the list act first, as SVG has it:
    // "translate(10) scale(2)" takes x = 1 to 2 and then to 12.
    m = m * t;
    i = close + 1;
  }
  return m;
}

// A length in user units (px); in mm when `mm`. Nothing for a percentage or a word.
std::optional<double> Length(std::string_view text, bool mm) {
  std::string s(text);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  if (end == s.c_str() || !std::isfinite(v)) return std::nullopt;
  // Whatever follows the number is the unit, compared exactly: "10mm" is read, but "10 mm", "10MM"
  // and "100%" give nothing.
  const std::string unit(end);
  double px = 0;
  if (unit.empty() || unit == "px") {
    px = v;
  } else if (unit == "mm") {
    px = v / kMmPerPx;
  } else if (unit == "cm") {
    px = v * 10 / kMmPerPx;
  } else if (unit == "in") {
    px = v * 96;
  } else if (unit == "pt") {
    // There are 72 points to the inch, so 36pt is 48 px.
    px = v * 96 / 72;
  } else if (unit == "pc") {
    px = v * 16;
  } else {
    return std::nullopt;
  }
  // Each unit passes through px first, so one step back gives mm: 1in is 96 px, which is 25.4 mm.
  return mm ? px * kMmPerPx : px;
}

}  // namespace

// Does the work of one parse. Run checks the drawing, moves its codes into codes_ and writes the
// size and the two field texts into the Template; Template::Parse then takes codes_ and gathers
// the field names.
class TemplateParser {
 public:
  explicit TemplateParser(const std::string& name) : name_(name) {}

  // Takes a null node too, and then leaves the line out. It always throws, so callers need no
  // return after it; strings from libxml2 are copied and freed before a check can fail, or they
  // would leak here.
  [[noreturn]] void Fail(const xmlNode* node, const std::string& what) const {
    const long line = node != nullptr ? xmlGetLineNo(node) : 0;
    throw Error("template " + name_ + (line > 0 ? " line " + std::to_string(line) : "") + ": " +
                what);
  }

  // A link or a style's url() may only point into the drawing or hold its data.
  static bool Inside(std::string_view target) {
    // Skips blanks and an opening quote, so url('#a') is judged by its #. An empty target passes
    // as well.
    size_t i = 0;
    while (i < target.size() && (target[i] == ' ' || target[i] == '\'' || target[i] == '"')) ++i;
    target.remove_prefix(i);
    return target.empty() || target.front() == '#' || target.rfind("data:", 0) == 0;
  }

  void CheckStyle(const xmlNode* node, std::string_view css) const {
    // CSS ignores letter case, so the search runs on a lowered copy. Lowering goes byte by byte
    // and keeps the length, so offsets found there also cut the original text.
    std::string lower(css);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower.find("@import") != std::string::npos) Fail(node, "a style may not @import");
    for (size_t at = lower.find("url("); at != std::string::npos; at = lower.find("url(", at + 4)) {
      // When the bracket is never closed, the rest of the text counts as the target.
      const size_t close = lower.find(')', at);
      const std::string_view target = std::string_view(css).substr(
          at + 4, close == std::string::npos ? std::string::npos : close - at - 4);
      // Links are checked once, at parse time. A field here would be filled later, with a target
      // this check never saw.
      if (target.find("{{") != std::string_view::npos) {
        Fail(node, "a field may not make a style's url()");
      }
      if (!Inside(target)) {
        Fail(node, "a style's url(" + std::string(target) +
                       ") points outside the template; only #id and data: are drawn");
      }
    }
  }

  void CheckAttributes(xmlNode* node) const {
    for (xmlAttr* a = node->properties; a != nullptr; a = a->next) {
      // This is the local name, without its prefix, so xlink:href is checked like a plain href.
      const std::string name = Chars(a->name);
      // Joins the attribute's text nodes into a new string, with entity references replaced, which
      // must be given back to xmlFree.
      xmlChar* raw = xmlNodeListGetString(node->doc, a->children, 1);
      const std::string value = Chars(raw);
      xmlFree(raw);
      if (name == "href") {
        if (value.find("{{") != std::string::npos) Fail(node, "a field may not make a link");
        if (!Inside(value)) {
          Fail(node, "the link " + value.substr(0, 80) +
                         " points outside the template; only #id and data: are drawn");
        }
      }
      if (name == "style") CheckStyle(node, value);
    }
  }

  // Takes out what a filled drawing must not hold (comments, processing instructions), checks
  // links and styles, and gathers the codes, which leave the drawing.
  void Walk(xmlNode* parent, const Affine& ctm, bool nested) {
    xmlNode* next = nullptr;
    for (xmlNode* n = parent->children; n != nullptr; n = next) {
      // Taken before the body runs, because n may be unlinked and freed below.
      next = n->next;
      switch (n->type) {
        case XML_COMMENT_NODE:
        case XML_PI_NODE:
          // xmlFreeNode does not detach a node, so it is unlinked first; otherwise its neighbours
          // would keep pointers to freed memory.
          xmlUnlinkNode(n);
          xmlFreeNode(n);
          continue;
        case XML_ENTITY_REF_NODE:
        case XML_ENTITY_NODE:
          Fail(n, "entities are not allowed in a template");
        case XML_ELEMENT_NODE:
          break;
        default:
          // Text and CDATA stay in the drawing as they are; fields in them are found later, in the
          // written-out text.
          continue;
      }
      CheckAttributes(n);
      const std::string element = Chars(n->name);
      if (element == "style") {
        xmlChar* raw = xmlNodeGetContent(n);
        const std::string text = Chars(raw);
        xmlFree(raw);
        CheckStyle(n, text);
      }
      Affine here = ctm;
      if (xmlChar* t = xmlGetProp(n, BAD_CAST "transform")) {
        const std::string text = Chars(t);
        xmlFree(t);
        const auto m = ParseTransform(text);
        if (!m) Fail(n, "cannot read the transform \"" + text + "\"");
        // Points of the element go through its own transform first, then through those of its
        // ancestors, and end in mm because the map from Run is the outermost factor.
        here = ctm * *m;
      }
      if (xmlHasProp(n, BAD_CAST "data-kelvra-code") != nullptr) {
        // TakeCode copies what it needs, so the element can be freed right after. Its children go
        // with it and are not walked.
        TakeCode(n, here, nested);
        xmlUnlinkNode(n);
        xmlFreeNode(n);
        continue;
      }
      // An inner svg sets up a viewport of its own, which ctm does not take into account. The flag
      // stays set for everything below it, and TakeCode refuses codes there.
      Walk(n, here, nested || element == "svg");
    }
  }

  // An absent attribute and an empty one both give an empty string; where the difference matters,
  // the code asks xmlHasProp first.
  std::string Prop(xmlNode* n, const char* name) const {
    xmlChar* v = xmlGetProp(n, BAD_CAST name);
    std::string s = Chars(v);
    xmlFree(v);
    return s;
  }

  // Turns one marked rect into an entry of codes_, or fails with a message that names the code.
  // Nothing is stored until the last check has passed.
  void TakeCode(xmlNode* n, const Affine& ctm, bool nested) {
    TemplateCode code;
    const std::string kindWord = Prop(n, "data-kelvra-code");
    const auto kind = ParseCodeKind(kindWord);
    if (!kind) Fail(n, "unknown code \"" + kindWord + "\" (give " + CodeKindNames() + ")");
    code.kind = *kind;
    const std::string id = Prop(n, "id");
    // Built early because the messages below start with it. A code without an id is named by its
    // line instead.
    code.what = "the " + std::string(CodeKindName(code.kind)) + " code " +
                (id.empty() ? "on line " + std::to_string(xmlGetLineNo(n)) : "\"" + id + "\"");
    if (Chars(n->name) != "rect") {
      Fail(n, code.what + " is a <" + Chars(n->name) + ">; only a <rect> can be a code");
    }
    if (nested) Fail(n, code.what + " lies inside a nested <svg>; put it in the drawing itself");
    code.valueSource = Prop(n, "data-kelvra-value");
    if (code.valueSource.empty()) Fail(n, code.what + " has no data-kelvra-value");
    // Parsed apart from the drawing, since the element leaves the tree before the drawing is
    // written out.
    code.value = ParseFieldText(code.valueSource,
                                "template " + name_ + " line " + std::to_string(xmlGetLineNo(n)));
    if (xmlHasProp(n, BAD_CAST "data-kelvra-text") != nullptr) {
      const std::string t = Prop(n, "data-kelvra-text");
      if (t != "on" && t != "off") {
        Fail(n, code.what + ": data-kelvra-text is \"" + t + "\"; give on or off");
      }
      // Without the attribute, showText keeps the default from TemplateCode; the ink below works
      // the same way.
      code.showText = t == "on";
    }
    if (xmlHasProp(n, BAD_CAST "data-kelvra-ink") != nullptr) {
      static constexpr struct {
        const char* name;
        engine::Rgb rgb;
      } kInks[] = {{"black", {0, 0, 0}},
                   {"red", {255, 0, 0}},
                   {"green", {0, 255, 0}},
                   {"blue", {0, 0, 255}},
                   {"yellow", {255, 255, 0}}};
      const std::string ink = Prop(n, "data-kelvra-ink");
      bool known = false;
      for (const auto& k : kInks) {
        if (ink == k.name) {
          code.ink = k.name;
          code.inkColour = k.rgb;
          known = true;
        }
      }
      if (!known) {
        Fail(n, code.what + ": data-kelvra-ink is \"" + ink +
                    "\"; give black, red, green, blue or yellow");
      }
    }
    double v[4];
    const char* names[] = {"x", "y", "width", "height"};
    for (int i = 0; i < 4; ++i) {
      const std::string text = Prop(n, names[i]);
      // The place is worked out once, at parse time, when no field has a value yet.
      if (text.find("{{") != std::string::npos) {
        Fail(n, code.what + ": a field may not place a code (" + names[i] + ")");
      }
      // A missing x or y is 0, as in SVG. A missing width or height is passed on as empty text,
      // which Length cannot read, so it fails.
      const auto len = text.empty() && i < 2 ? std::optional<double>(0) : Length(text, false);
      if (!len) Fail(n, code.what + ": cannot read " + names[i] + " \"" + text + "\"");
      v[i] = *len;
    }
    if (v[2] <= 0 || v[3] <= 0) Fail(n, code.what + " has no area");
    // The bounds start inside out, so the first corner replaces all four.
    double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
    for (int corner = 0; corner < 4; ++corner) {
      double x = 0, y = 0;
      // Bit 0 of corner picks the right edge and bit 1 the bottom one, so 0 to 3 visit the four
      // corners. The box around the mapped corners is kept: a rect of 20 by 10 mm turned by 90
      // degrees becomes 10 wide and 20 high.
      ctm.Apply(v[0] + (corner & 1 ? v[2] : 0), v[1] + (corner & 2 ? v[3] : 0), &x, &y);
      x0 = std::min(x0, x);
      y0 = std::min(y0, y);
      x1 = std::max(x1, x);
      y1 = std::max(y1, y);
    }
    // Measured from the corner of the plate: the map holds no margin, which is added only around
    // the drawing.
    code.xMm = x0;
    code.yMm = y0;
    code.widthMm = x1 - x0;
    code.heightMm = y1 - y0;
    codes_.push_back(std::move(code));
  }

  // The order matters. The size and the map are read from the root's attributes first, Walk then
  // uses the map and takes the codes out, and only after that are the root's attributes
  // overwritten and the tree written out.
  void Run(std::span<const uint8_t> bytes, Template* out) {
    std::unique_ptr<xmlParserCtxt, ContextDeleter> ctxt(xmlNewParserCtxt());
    if (!ctxt) throw Error("template " + name_ + ": out of memory");
    // No network, no entity substitution, no DTD loading; libxml2's size limits stay on.
    std::unique_ptr<xmlDoc, DocDeleter> doc(xmlCtxtReadMemory(
        ctxt.get(), reinterpret_cast<const char*>(bytes.data()), static_cast<int>(bytes.size()),
        nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
      const xmlError* e = xmlCtxtGetLastError(ctxt.get());
      // libxml2 ends its messages with a line break, which is trimmed below.
      std::string why = e != nullptr && e->message != nullptr ? e->message : "not XML";
      while (!why.empty() && (why.back() == '\n' || why.back() == ' ')) why.pop_back();
      throw Error("template " + name_ +
                  (e != nullptr && e->line > 0 ? " line " + std::to_string(e->line) : "") +
                  ": not well-formed XML: " + why);
    }
    if (doc->intSubset != nullptr) {
      // Catches entities that are declared in the DOCTYPE, even when the drawing never uses them;
      // Walk looks only below the root element.
      for (xmlNode* n = doc->intSubset->children; n != nullptr; n = n->next) {
        if (n->type == XML_ENTITY_DECL) Fail(n, "entities are not allowed in a template");
      }
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    // The null test comes first, so an empty document never reaches root->name.
    if (root == nullptr || Chars(root->name) != "svg") Fail(root, "not an SVG drawing (no <svg>)");

    // The drawing's size and the map from its user units to mm.
    const std::string w = Prop(root, "width"), h = Prop(root, "height");
    // A viewBox that is missing, unreadable or without area counts as not given and is no error by
    // itself.
    const auto viewBox = Numbers(Prop(root, "viewBox"));
    const bool hasViewBox =
        viewBox && viewBox->size() == 4 && (*viewBox)[2] > 0 && (*viewBox)[3] > 0;
    std::optional<double> wm = w.empty() ? std::nullopt : Length(w, true);
    std::optional<double> hm = h.empty() ? std::nullopt : Length(h, true);
    // A size that is given but unreadable, such as 100%, fails here and does not fall back to the
    // viewBox.
    if (!w.empty() && !wm) Fail(root, "cannot read the drawing's width \"" + w + "\"");
    if (!h.empty() && !hm) Fail(root, "cannot read the drawing's height \"" + h + "\"");
    if (hasViewBox) {
      const double vw = (*viewBox)[2], vh = (*viewBox)[3];
      if (!wm && !hm) {
        // With no size at all, a viewBox unit counts as one px: 96 by 192 units make 25.4 by 50.8
        // mm.
        wm = vw * kMmPerPx;
        hm = vh * kMmPerPx;
      }
      // One given side sets the other by the viewBox's proportions: a height of 150 mm with a
      // viewBox of 400 by 1500 gives a width of 40 mm.
      if (!wm) wm = *hm * vw / vh;
      if (!hm) hm = *wm * vh / vw;
    }
    if (!wm || !hm || *wm <= 0 || *hm <= 0) {
      Fail(root, "the drawing has no size (give its svg element a width and a height in mm)");
    }
    out->widthMm_ = *wm;
    out->heightMm_ = *hm;
    Affine map;
    if (hasViewBox) {
      const double vx = (*viewBox)[0], vy = (*viewBox)[1], vw = (*viewBox)[2], vh = (*viewBox)[3];
      double sx = *wm / vw, sy = *hm / vh;
      double tx = 0, ty = 0;
      if (Prop(root, "preserveAspectRatio").rfind("none", 0) != 0) {
        // xMidYMid meet: one scale, the drawing centred.
        const double s = std::min(sx, sy);
        // For 40 by 150 mm and a viewBox of 100 by 300, the scales are 0.4 and 0.5. The smaller
        // one fills the width and makes the drawing 120 mm high, so ty is 15.
        tx = (*wm - vw * s) / 2;
        ty = (*hm - vh * s) / 2;
        sx = sy = s;
      }
      // Subtracting the scaled origin puts the viewBox's corner at (tx, ty), also when it does not
      // start at 0 0.
      map = Affine{sx, 0, 0, sy, tx - vx * sx, ty - vy * sy};
    } else {
      map = Affine{kMmPerPx, 0, 0, kMmPerPx, 0, 0};
    }
    // Walk looks at children, so the root's own links and style are checked here.
    CheckAttributes(root);
    Walk(root, map, false);

    // The plate's drawing placed at the centre of one with the margin around it.
    if (!hasViewBox) {
      // The outer drawing counts in mm, so without a viewBox the content's px would be drawn as
      // mm. This one keeps the old scale: a width of 40 mm becomes 151.181 units.
      xmlSetProp(root, BAD_CAST "viewBox",
                 BAD_CAST("0 0 " + Number(*wm / kMmPerPx) + " " + Number(*hm / kMmPerPx)).c_str());
    }
    // Numbers without a unit are units of the outer viewBox, which are mm.
    xmlSetProp(root, BAD_CAST "x", BAD_CAST Number(kMarginMm).c_str());
    xmlSetProp(root, BAD_CAST "y", BAD_CAST Number(kMarginMm).c_str());
    xmlSetProp(root, BAD_CAST "width", BAD_CAST Number(*wm).c_str());
    xmlSetProp(root, BAD_CAST "height", BAD_CAST Number(*hm).c_str());
    // A nested svg is clipped to its box by default; this lets content that runs over the plate's
    // edge show in the margin.
    xmlSetProp(root, BAD_CAST "overflow", BAD_CAST "visible");
    std::unique_ptr<xmlBuffer, BufferDeleter> buffer(xmlBufferCreate());
    // Writes the root element alone, without XML declaration or DOCTYPE, so it can be set inside
    // another svg. Format 0 adds no white space, which could change the text.
    if (!buffer || xmlNodeDump(buffer.get(), doc.get(), root, 0, 0) < 0) {
      throw Error("template " + name_ + ": out of memory");
    }
    const std::string inner = Chars(xmlBufferContent(buffer.get()));
    // The margin lies on both sides, hence twice. Size and viewBox use the same numbers, which
    // makes one outer unit one mm.
    const double ow = *wm + 2 * kMarginMm, oh = *hm + 2 * kMarginMm;
    const std::string open =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
        Number(ow) + "mm\" height=\"" + Number(oh) + "mm\" viewBox=\"0 0 " + Number(ow) + " " +
        Number(oh) + "\">";
    // Hidden elements keep their place, so text stands exactly where it does in the full drawing.
    // The braces here are never doubled, so ParseFieldText does not take them for a field.
    const std::string hideAllButText =
        "<style>* { visibility: hidden !important; } "
        "text, text * { visibility: visible !important; }</style>";
    // Fields are looked for in the written-out XML, which finds them in attributes and in text
    // alike.
    out->drawing_ = ParseFieldText(open + inner + "</svg>", "template " + name_);
    out->textOnly_ = ParseFieldText(open + hideAllButText + inner + "</svg>", "template " + name_);
  }

  std::vector<TemplateCode> codes_;

 private:
  std::string name_;
};

namespace {

void AddFields(const FieldText& text, std::vector<std::string>* fields) {
  for (const FieldText::Part& p : text.parts) {
    // Literal parts have an empty field name and are passed over. Each name is kept once, in order
    // of first appearance.
    if (!p.field.empty() && std::find(fields->begin(), fields->end(), p.field) == fields->end()) {
      fields->push_back(p.field);
    }
  }
}

size_t CodePoints(const std::string& s) {
  // In UTF-8, the bytes after a character's first have the form 10xxxxxx and are not counted: a
  // two-byte letter counts as 1.
  return static_cast<size_t>(
      std::count_if(s.begin(), s.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

}  // namespace

// Both kinds of quote are replaced, so a value fits into text and into an attribute with either
// quote. Working character by character keeps the & of an added entity from being escaped again.
std::string EscapeXml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Cuts text into literal and field parts: "Lot {{n:05}}" becomes the literal "Lot " and the field
// n with width 5 and zeros. A field that is not closed, has no name or has a bad format throws,
// with `where` opening the message.
FieldText ParseFieldText(std::string_view text, const std::string& where) {
  FieldText out;
  size_t i = 0;
  std::string literal;
  while (i < text.size()) {
    const size_t open = text.find("{{", i);
    if (open == std::string_view::npos) {
      literal += text.substr(i);
      break;
    }
    literal += text.substr(i, open - i);
    const size_t close = text.find("}}", open + 2);
    const std::string_view shown = text.substr(open, std::min<size_t>(40, text.size() - open));
    if (close == std::string_view::npos) {
      throw Error(where + ": the field " + std::string(shown) + " is not closed with }}");
    }
    std::string inside(text.substr(open + 2, close - open - 2));
    auto trim = [](std::string s) {
      while (!s.empty() && s.front() == ' ') s.erase(s.begin());
      while (!s.empty() && s.back() == ' ') s.pop_back();
      return s;
    };
    FieldText::Part part;
    const size_t colon = inside.find(':');
    part.field = trim(inside.substr(0, colon));
    // Markup characters in a name mean that the braces span tags or entities of the drawing, as in
    // {{<tspan>lot</tspan>}}.
    if (part.field.empty() || part.field.find_first_of("{}<>&\"") != std::string::npos) {
      throw Error(where + ": {{" + inside + "}} names no field");
    }
    if (colon != std::string::npos) {
      const std::string format = trim(inside.substr(colon + 1));
      // Two digits at most keep the width to 99, and stoi below can neither fail nor overflow.
      const bool digits =
          !format.empty() && format.size() <= 2 &&
          std::all_of(format.begin(), format.end(), [](char c) { return c >= '0' && c <= '9'; });
      if (!digits || std::stoi(format) == 0) {
        throw Error(where + ": {{" + inside + "}} has the format \"" + format +
                    "\"; give a width such as 05 or 5");
      }
      // A leading zero asks for zeros: 05 pads to five with zeros, 5 with spaces, and 10 to ten
      // with spaces.
      part.zeros = format.size() > 1 && format[0] == '0';
      part.width = std::stoi(format);
    }
    if (!literal.empty()) {
      FieldText::Part lit;
      lit.literal = std::move(literal);
      out.parts.push_back(std::move(lit));
      // A moved-from string has no promised content, so it is cleared before it gathers the next
      // literal.
      literal.clear();
    }
    out.parts.push_back(std::move(part));
    i = close + 2;
  }
  if (!literal.empty()) {
    FieldText::Part lit;
    lit.literal = std::move(literal);
    out.parts.push_back(std::move(lit));
  }
  return out;
}

std::string FieldText::Fill(const FieldValues& values, bool escape) const {
  std::string out;
  for (const Part& p : parts) {
    if (p.field.empty()) {
      out += p.literal;
      continue;
    }
    const auto it = values.find(p.field);
    // A field without a value is filled as empty text, and a width still pads it: with 05 it
    // becomes 00000. Template::Missing finds such fields beforehand.
    std::string v = it == values.end() ? std::string() : it->second;
    const size_t n = CodePoints(v);
    if (p.width > 0 && n < static_cast<size_t>(p.width)) {
      const size_t pad = static_cast<size_t>(p.width) - n;
      // Zeros go after a sign, as printf puts them.
      const size_t at = p.zeros && !v.empty() && (v[0] == '-' || v[0] == '+') ? 1 : 0;
      // For "-7" with 05, three zeros go in at position 1 and give "-0007".
      v.insert(at, pad, p.zeros ? '0' : ' ');
    }
    // Escaping comes after padding, so an & counts as one character of the width and not as the
    // five of its entity.
    out += escape ? EscapeXml(v) : v;
  }
  return out;
}

Template Template::Parse(std::span<const uint8_t> bytes, const std::string& name) {
  Template t;
  t.name_ = name;
  TemplateParser parser(name);
  parser.Run(bytes, &t);
  t.codes_ = std::move(parser.codes_);
  // The text-only drawing is not searched, as it is built from the same inner text. The codes are,
  // because their values left the drawing.
  AddFields(t.drawing_, &t.fields_);
  for (const TemplateCode& c : t.codes_) AddFields(c.value, &t.fields_);
  return t;
}

std::vector<std::string> Template::Missing(const FieldValues& values) const {
  std::vector<std::string> out;
  for (const std::string& f : fields_) {
    // A field given with an empty value is not missing; only an absent name is.
    if (values.find(f) == values.end()) out.push_back(f);
  }
  return out;
}

std::string Template::Fill(const FieldValues& values) const {
  // The result is XML, so values are escaped; otherwise a value holding < or & could break the
  // drawing.
  return drawing_.Fill(values, true);
}

std::string Template::TextOnly(const FieldValues& values) const {
  return textOnly_.Fill(values, true);
}

}  // namespace kelvra::job
