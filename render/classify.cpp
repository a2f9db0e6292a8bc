// The scans of an image for a plane: whether it holds a pixel of the plane (checkcolor) and the
// band of rows it occupies (checkBitData), both pixel by pixel with getIndexPlane (classify.h)
// over the columns the head can place. They answer one question each and stop as soon as the
// answer is known; the page path (planes.h) answers all of them in its one pass instead and is
// checked against these.
#include "render/classify.h"

#include <stddef.h>

namespace {

// What a scan looks for: pixels of one plane index, or any pixel that is not white.
struct Wanted {
  int plane;
  bool anyInk;

  bool matches(int index) const { return anyInk ? index != PLANE_WHITE : index == plane; }
};

// The number of columns a scan examines: those the print head can place.
LONG scanColumns(LONG width) {
  return width < kHeadDots ? width : kHeadDots;
}

const BYTE* rowAt(const BYTE* image, LONG width, LONG row) {
  return image + static_cast<size_t>(row) * 3 * static_cast<size_t>(width);
}

// True when the first `columns` pixels of the row hold a wanted pixel; stops at the first one.
bool rowMatches(const BYTE* row, LONG columns, Wanted wanted) {
  for (LONG x = 0; x < columns; ++x, row += 3) {
    if (wanted.matches(getIndexPlane(row[0], row[1], row[2]))) return true;
  }
  return false;
}

}  // namespace

int checkcolor(const BYTE* image, LONG width, LONG height, int plane, int matchPlane) {
  if (image == nullptr || width <= 0 || height <= 0) return 0;
  const Wanted wanted{plane, matchPlane == 0};
  const LONG columns = scanColumns(width);
  for (LONG y = 0; y < height; ++y) {
    if (rowMatches(rowAt(image, width, y), columns, wanted)) return 1;
  }
  return 0;
}

int checkBitData(const BYTE* image, LONG width, LONG height, LONG* top, LONG* bottom, int plane) {
  if (image == nullptr) return 0;
  if (height <= 0) {
    *top = 0;
    *bottom = 0;
    return 0;
  }
  const Wanted wanted{plane, plane == PLANE_ANY};
  const LONG columns = width > 0 ? scanColumns(width) : 0;

  // The band is fixed by its first and its last matching row, so the rows between them need not
  // be looked at: search downward for the first, then upward from the foot for the last.
  LONG first = -1;
  for (LONG y = 0; y < height; ++y) {
    if (rowMatches(rowAt(image, width, y), columns, wanted)) {
      first = y;
      break;
    }
  }
  LONG last = 0;
  if (first >= 0) {
    last = first;
    for (LONG y = height - 1; y > first; --y) {
      if (rowMatches(rowAt(image, width, y), columns, wanted)) {
        last = y;
        break;
      }
    }
  }

  // Rows left out at the foot: a whole number of 8-row groups below the last matching row.
  const LONG below = height - 1 - last;
  *top = first >= 0 ? first : height - 1;
  *bottom = below - below % 8;
  return first >= 0 ? 1 : 0;
}
