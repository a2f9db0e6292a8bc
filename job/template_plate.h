// One plate from a template and a row: the drawing filled and read, the codes drawn in, and the
// checks that only a template can have.
//
// A job from a template lays the template on the plate once (TemplateLayout: the template must be
// the plate's size, or its turned size for a landscape job, within 1 mm, as a document page). Then
// per plate:
//
//   PlanCodes(layout, values)   the codes encoded and placed, and what refuses the plate before
//                               anything is drawn: a field the row lacks (missing-field), a value
//                               a code cannot hold (code-value), a code that does not fit its
//                               rectangle at 1 dot per module (code-fit); and the warnings a code
//                               gets from its layout alone: modules under 2 dots (code-module),
//                               red or yellow ink, which scanners cannot tell from white
//                               (code-ink);
//   MakePlate(layout, plan, values)
//                               the drawing read at 300 dpi with kMarginDots around the plate
//                               (what lands in that margin is cut: text-cut for text, else
//                               outside-plate), the page: the drawing cut to the plate, each code
//                               a picture of whole-dot modules, its human-readable line as text;
//                               and the quiet-zone finding for a code whose quiet zone runs off
//                               the plate or into other ink.
//
// The page then goes through the pre-flight check like any other, with the items returned;
// MakeCheckedPlate does all three steps for one plate.
// Findings name the plate as the pre-flight check names a page: "page 3 (row 2): ...".
//
// A layout is immutable; MakePlate reads the drawing through the document readers (documents.h)
// and belongs to one thread at a time.
#pragma once

#include <string>
#include <vector>

#include "job/codes.h"
#include "job/geometry.h"
#include "job/preflight.h"
#include "job/template.h"
#include "platform/engine/host.h"

namespace kelvra::job {

struct TemplateLayout {
  const Template* tmpl = nullptr;
  Geometry geometry;
  int widthDots = 0, heightDots = 0;  // the template's size in dots
};

// The template's size against the plate (geometry.plateSize, turned with the page); UsageError
// naming both sizes when it is neither. REQUIRES: tmpl outlives the layout
TemplateLayout LayOutTemplate(const Template& tmpl, const Geometry& geometry);

// Whether a template of this size calls for landscape on a plate of plateSize (micrometres).
bool TemplateLiesDown(const Template& tmpl, SIZEL plateSize);

struct PlacedCode {
  const TemplateCode* code = nullptr;
  std::string value;
  CodeSymbol symbol;
  CodeLayout layout;
  RECTL box{0, 0, 0, 0};  // the rectangle on the page, in dots
};

struct CodePlan {
  std::vector<PlacedCode> codes;
  std::vector<Finding> refusals;  // the plate cannot be made
  std::vector<Finding> warnings;
};

// `number` and `source` name the plate in findings ("page 3 (row 2)").
CodePlan PlanCodes(const TemplateLayout& layout, const FieldValues& values, int number,
                   const std::string& source);

struct TemplatePlate {
  engine::Page page;
  std::vector<PageItem> items;
  std::vector<Finding> findings;  // text-cut, outside-plate, quiet-zone
};

// REQUIRES: plan.refusals empty. Throws Error when the drawing cannot be read.
TemplatePlate MakePlate(const TemplateLayout& layout, const CodePlan& plan,
                        const FieldValues& values, int number, const std::string& source);

// One plate planned, made and checked: its page (when `made`) and all its findings, the code
// refusals alone when there are any. In a monochrome job a code's ink is no finding (every ink
// prints black there).
struct CheckedPlate {
  engine::Page page;
  std::vector<Finding> findings;
  bool made = false;
};
CheckedPlate MakeCheckedPlate(const TemplateLayout& layout, const FieldValues& values, int number,
                              const std::string& source, const CheckSettings& settings);

}  // namespace kelvra::job
