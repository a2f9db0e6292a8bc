// Where a job's page lies on its plate and under the print head, in the page's own dots.
//
// The render module makes a page of the plate's imageable area at 300 dots per inch: the plate's
// width cut to the head's 59.5 mm, rounded up to whole groups of 8 dots, the same in landscape,
// where the page is turned. Everything here is in the coordinates of that page as the
// document draws it: x to the right, y down, (0, 0) the page's top-left corner. In landscape the
// page's x runs along the plate's length.
//
// The plate's top-left corner in the document's orientation lies at plateAt: the page's (0, 0),
// except in an unmirrored landscape page higher than the plate is wide, whose plate lies on its
// last rows. The module turns page row y onto column H - 1 - y (H the page's height), so only
// there does the plate land on the columns a portrait page of the plate prints on, with the
// spare rows past the plate's last column as a portrait page's spare columns are.
//
//   page      the render module's bitmap (Prepared::pageSize)
//   plateAt   where the plate's top-left corner lies on the page
//   plate     the whole plate, turned with the page: it can be larger than the page (rows past a
//             length that is not a multiple of 8; a plate wider than the head) or smaller
//   head      the part of the page the head prints: in portrait the first 704 columns; in
//             landscape the page is turned so that its rows become the head's columns, and of
//             those the 704 nearest the page's bottom (mirrored: its top) are placed
//   printable page, plate and head together: where a dot can land on the plate
//   canvas    page and plate together: what the pre-flight check looks at
//
// Plain values and pure functions; any thread.
#pragma once

#include <string>

#include "platform/types.h"

namespace kelvra::job {

inline constexpr int kDotsPerInch = 300;
// Dots across the print head.
inline constexpr LONG kHeadWidthDots = 704;

struct Geometry {
  SIZEL page{0, 0};
  POINTL plateAt{0, 0};
  SIZEL plate{0, 0};
  SIZEL plateSize{0, 0};  // the plate in micrometres, turned with the page
  RECTL head{0, 0, 0, 0};
  RECTL printable{0, 0, 0, 0};
  RECTL canvas{0, 0, 0, 0};
  bool landscape = false;
};

// Dots of a length in micrometres, truncated, as the render module measures a plate.
constexpr LONG MicrometresToDots(LONG micrometres) {
  return static_cast<LONG>(static_cast<int64_t>(micrometres) * 3 / 254);
}
// Millimetres of a length in dots.
constexpr double DotsToMillimetres(double dots) {
  return dots * 25.4 / kDotsPerInch;
}

// Millimetres to a tenth, without a trailing ".0": "40", "12.5".
std::string MillimetresText(double mm);

// The geometry of a page of `page` dots on a plate of `plateSize` micrometres (width x length,
// as the forms database holds it), turned when `landscape`.
// REQUIRES: page and plateSize positive
Geometry MakeGeometry(SIZEL plateSize, bool landscape, bool mirror, SIZEL page);

// The part of a and b they share; empty (all 0) when they do not meet.
RECTL Intersect(const RECTL& a, const RECTL& b);
bool IsEmpty(const RECTL& r);
// The plate on the page: plate dots from plateAt.
RECTL PlateRect(const Geometry& g);
// A rectangle moved by (dx, dy).
RECTL Moved(const RECTL& r, LONG dx, LONG dy);

}  // namespace kelvra::job
