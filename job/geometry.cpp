// The page, the plate and the head in page dots.
#include "job/geometry.h"

#include <algorithm>
#include <cstdio>

namespace kelvra::job {

RECTL Intersect(const RECTL& a, const RECTL& b) {
  const RECTL r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                std::min(a.bottom, b.bottom)};
  return IsEmpty(r) ? RECTL{0, 0, 0, 0} : r;
}

std::string MillimetresText(double mm) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.1f", mm);
  std::string s = text;
  if (s.size() > 2 && s.compare(s.size() - 2, 2, ".0") == 0) s.resize(s.size() - 2);
  return s == "-0" ? "0" : s;
}

bool IsEmpty(const RECTL& r) {
  return r.left >= r.right || r.top >= r.bottom;
}

RECTL PlateRect(const Geometry& g) {
  return RECTL{g.plateAt.x, g.plateAt.y, g.plateAt.x + g.plate.cx, g.plateAt.y + g.plate.cy};
}

RECTL Moved(const RECTL& r, LONG dx, LONG dy) {
  return RECTL{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

Geometry MakeGeometry(SIZEL plateSize, bool landscape, bool mirror, SIZEL page) {
  Geometry g;
  g.page = page;
  g.landscape = landscape;
  const LONG width = MicrometresToDots(plateSize.cx), length = MicrometresToDots(plateSize.cy);
  g.plate = landscape ? SIZEL{length, width} : SIZEL{width, length};
  g.plateSize = landscape ? SIZEL{plateSize.cy, plateSize.cx} : plateSize;
  if (!landscape) {
    g.head = RECTL{0, 0, std::min(page.cx, kHeadWidthDots), page.cy};
  } else if (!mirror) {
    // Turned, page row y becomes head column H - 1 - y: the top rows fall off a wide page.
    g.head = RECTL{0, std::max<LONG>(0, page.cy - kHeadWidthDots), page.cx, page.cy};
  } else {
    // Mirrored, page row y becomes head column y.
    g.head = RECTL{0, 0, page.cx, std::min(page.cy, kHeadWidthDots)};
  }
  // Unmirrored, the turn puts page row y on column H - 1 - y: the plate on the page's last rows
  // lands on the columns a portrait page uses.
  if (landscape && !mirror && page.cy > g.plate.cy) g.plateAt = POINTL{0, page.cy - g.plate.cy};
  const RECTL pageRect{0, 0, page.cx, page.cy}, plateRect = PlateRect(g);
  g.printable = Intersect(Intersect(pageRect, plateRect), g.head);
  g.canvas = RECTL{0, 0, std::max(page.cx, plateRect.right), std::max(page.cy, plateRect.bottom)};
  return g;
}

}  // namespace kelvra::job
