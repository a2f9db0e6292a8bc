// The pre-flight check: what will go wrong with a job, found before anything is written.
//
// Each page is drawn onto a canvas the way the print host and the render module draw it (pictures
// and rectangles onto the page; in colour text of an ink onto the text layer, in monochrome text
// that is not white in black), and the canvas is classified with the render module's own row
// kernels (ClassifyPixels), so the check and the job cannot disagree about which ink a pixel
// gets. The canvas covers the page and the plate together (geometry.h), so ink on a plate wider
// than the head is seen as well. Findings, each naming its page (1-based), what, where (a rectangle
// in mm from the plate's top-left, in the page's orientation), how much and a hint:
//
//   outside-plate         a picture or text larger than the plate, or lying partly off it: the mm
//                         cut on each side; past the canvas from the item's extent, within it
//                         from what prints of the item (a white margin is no loss)
//   beyond-head           ink on the plate where the 704-dot head does not reach: the dots lost
//   no-ink                visible colours that classify to no ink (lighter than the classification
//                         prints): they print nothing
//   other-ink             colours that classify to another ink than the one they look like (the
//                         nearest of the five inks and white): the dots per look and ink
//   colour-in-monochrome  colour in a monochrome job without halftoning: it prints solid black
//   empty-page            nothing prints on the plate
//
// The colour findings carry the job's dots per ink on that page. With halftoning on for a page
// (monochrome, a halftone chosen, colour present, as the render module decides it) light colours
// get dots, so no-ink is not looked for there.
//
// The check itself (CheckPage) is a pure function of pixels and geometry; ComposeCanvas draws
// with the engine's own drawing (pixman, EngTextOut with FreeType). Any thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "job/geometry.h"
#include "platform/engine/host.h"

namespace kelvra::job {

enum class FindingKind : uint8_t {
  kOutsidePlate,
  kBeyondHead,
  kNoInk,
  kOtherInk,
  kColourInMonochrome,
  kEmptyPage,
  kHalftoneInColour,  // the whole job (page 0): a halftone asked for a colour job does nothing
  kMissingCharacter,  // the whole job (page 0): a character of a text no installed font has
  // Plates made from a template (template_plate.h).
  kMissingField,
  kTextCut,
  kCodeValue,
  kCodeFit,
  kCodeModule,
  kQuietZone,
  kCodeInk,
};

// "outside-plate", "beyond-head", "no-ink", "other-ink", "colour-in-monochrome", "empty-page",
// "halftone-in-colour", "missing-character"; of templates "missing-field", "text-cut",
// "code-value", "code-fit", "code-module", "quiet-zone", "code-ink"
const char* FindingKindName(FindingKind kind);

// Dots per ink plane: black, red, green, blue, yellow (the plane indexes of render/classify.h).
using InkDots = std::array<int64_t, 5>;

struct Finding {
  FindingKind kind = FindingKind::kEmptyPage;
  int page = 0;
  std::string what;         // "the picture label.png", "light colours", ...
  RECTL where{0, 0, 0, 0};  // dots, from the plate's top-left
  int64_t dots = 0;         // the dots it concerns (0 where it is not a count of dots)
  InkDots inks{};           // the page's dots per ink (colour findings)
  std::string amount;       // "2.3 mm cut at the right", "1200 dots are lost"
  std::string hint;
  std::string message;  // the whole finding in one line, "page 1: ..."
};

struct CheckSettings {
  bool color = true;  // up to five inks; false: one black plane
  int halftone = 0;   // the device mode's dither value, 0 for none
};

// Something drawn on a page, for the outside-plate finding: what it is and where it lies on the
// page as a whole (also its parts beyond the page).
struct PageItem {
  std::string what;  // "the picture a.png", "the text \"Hello\""
  RECTL extent{0, 0, 0, 0};
  bool text = false;
};

// A page as the render module sees it, over the geometry's canvas: the page bitmap and, in colour
// mode with text, the text layer; rows of 3 x width bytes, red, green, blue.
struct Canvas {
  int width = 0, height = 0;
  std::vector<uint8_t> page;
  std::vector<uint8_t> text;  // empty: no text layer
};

// Draws a page's operations onto a white canvas of the geometry's size (see above). False with
// *error when the engine refuses an operation. REQUIRES: engine::CheckPage accepted the page
bool ComposeCanvas(const engine::Page& page, const Geometry& geometry,
                   const CheckSettings& settings, Canvas* canvas, std::string* error);

// The item of a text operation: its ink's bounding box.
PageItem TextItem(const engine::TextOp& op);

// The plane index (render/classify.h) of each of `width` pixels of a row (3 bytes a pixel: red,
// green, blue), found by the render module's row kernels as the job's pages are: what
// getIndexPlane gives pixel by pixel. Returns whether any pixel is not pure white (0xFF 0xFF 0xFF).
// REQUIRES: width >= 0; planes holds width bytes
bool ClassifyPixels(const uint8_t* rgb, LONG width, uint8_t* planes);

// The findings of one page, in the order of the list above.
// REQUIRES: canvas of geometry.canvas's size
std::vector<Finding> CheckPage(int pageNumber, const Canvas& canvas,
                               const std::vector<PageItem>& items, const Geometry& geometry,
                               const CheckSettings& settings);

// One page of a job to check: its operations and the items they draw; its number as the user
// counts the job's pages (0: its place in the list) and, when the job has several documents,
// which one it comes from ("b.pdf page 1"), shown after the number: "page 3 (b.pdf page 1): ...".
struct CheckedPage {
  engine::Page page;
  std::vector<PageItem> items;
  int number = 0;
  std::string source;
};

// Composes and checks every page, calling onPage (when given) before each, 1-based; throws
// Error when a page cannot be drawn. A page is drawn and checked 64 rows at a time, so no whole
// canvas is held; the findings are those ComposeCanvas and CheckPage give for the whole canvas.
std::vector<Finding> Preflight(const std::vector<CheckedPage>& pages, const Geometry& geometry,
                               const CheckSettings& settings,
                               const std::function<void(int page, int pages)>& onPage = {});

}  // namespace kelvra::job
