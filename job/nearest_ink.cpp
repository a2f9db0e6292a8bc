// The nearest colour that prints (see nearest_ink-private.h).
#include <cstdio>
#include <limits>

#include "job/nearest_ink-private.h"
#include "render/classify.h"

namespace kelvra::job {
namespace {

constexpr const char* kInkNames[] = {"black", "red", "green", "blue", "yellow"};

int Squared(int d) {
  return d * d;
}

std::string Hex(uint32_t rgb) {
  char text[8];
  std::snprintf(text, sizeof text, "#%06X", rgb & 0xFFFFFF);
  return text;
}

}  // namespace

NearestInk NearestPrintingColour(uint32_t rgb) {
  const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
  // A coarse search over a grid of every 8th level, then a fine one around the best grid point:
  // the classification's regions are a few wide boxes and half-spaces, far larger than a step.
  int best = std::numeric_limits<int>::max(), br = 0, bg = 0, bb = 0;
  auto consider = [&](int cr, int cg, int cb) {
    if (cr < 0 || cr > 255 || cg < 0 || cg > 255 || cb < 0 || cb > 255) return;
    const int d = Squared(cr - r) + Squared(cg - g) + Squared(cb - b);
    if (d >= best) return;
    if (getIndexPlane(BYTE(cr), BYTE(cg), BYTE(cb)) == PLANE_WHITE) return;
    best = d;
    br = cr;
    bg = cg;
    bb = cb;
  };
  for (int cr = 0; cr < 256; cr += 8)
    for (int cg = 0; cg < 256; cg += 8)
      for (int cb = 0; cb < 256; cb += 8) consider(cr, cg, cb);
  const int cr0 = br, cg0 = bg, cb0 = bb;
  for (int dr = -8; dr <= 8; ++dr)
    for (int dg = -8; dg <= 8; ++dg)
      for (int db = -8; db <= 8; ++db) consider(cr0 + dr, cg0 + dg, cb0 + db);
  return NearestInk{uint32_t(br) << 16 | uint32_t(bg) << 8 | uint32_t(bb),
                    getIndexPlane(BYTE(br), BYTE(bg), BYTE(bb))};
}

int NearestPrintingGrey(int level) {
  for (int v = level; v >= 0; --v) {
    if (getIndexPlane(BYTE(v), BYTE(v), BYTE(v)) != PLANE_WHITE) return v;
  }
  return 0;
}

std::string NearestInkHint(uint32_t rgb, bool color) {
  const NearestInk n = NearestPrintingColour(rgb);
  auto inkOf = [color](int plane) {
    return std::string(color ? kInkNames[plane] : "black in this monochrome job");
  };
  std::string hint = Hex(rgb) + " prints no ink; the nearest colour that prints is " + Hex(n.rgb) +
                     " (" + inkOf(n.plane) + ")";
  // A grey looks black: the nearest grey that prints is named too.
  const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
  if (r == g && g == b) {
    const int v = NearestPrintingGrey(r);
    const uint32_t grey = uint32_t(v) << 16 | uint32_t(v) << 8 | uint32_t(v);
    if (grey != n.rgb) hint += ", the nearest grey " + Hex(grey) + " (" + inkOf(PLANE_BLACK) + ")";
  }
  return hint;
}

}  // namespace kelvra::job
