// The surface, document and page functions of the driver function table, until the page
// rasterisers exist: each refuses its work, so an engine that tries to print gets a clean
// failure instead of a half-made job.
#include "render/pdev.h"

HSURF APIENTRY DrvEnableSurface(DHPDEV /*dhpdev*/) {
  return nullptr;
}

VOID APIENTRY DrvDisableSurface(DHPDEV /*dhpdev*/) {}

BOOL APIENTRY DrvStartDoc(SURFOBJ* /*pso*/, LPWSTR /*pwszDocName*/, DWORD /*dwJobId*/) {
  return FALSE;
}

BOOL APIENTRY DrvStartPage(SURFOBJ* /*pso*/) {
  return FALSE;
}

BOOL APIENTRY DrvSendPage(SURFOBJ* /*pso*/) {
  return FALSE;
}

BOOL APIENTRY DrvEndDoc(SURFOBJ* /*pso*/, FLONG /*fl*/) {
  return FALSE;
}

BOOL APIENTRY DrvTextOut(SURFOBJ* /*pso*/, STROBJ* /*pstro*/, FONTOBJ* /*pfo*/, CLIPOBJ* /*pco*/,
                         RECTL* /*prclExtra*/, RECTL* /*prclOpaque*/, BRUSHOBJ* /*pboFore*/,
                         BRUSHOBJ* /*pboOpaque*/, POINTL* /*pptlOrg*/, MIX /*mix*/) {
  return FALSE;
}
