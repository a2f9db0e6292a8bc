// EngTextOut: draws a string into a 24-bit surface.
//
// For now the substitute checks its arguments and draws nothing; glyph drawing with the font
// library comes with the page work.
#include "platform/engine.h"
#include "platform/kernel.h"

KV_API BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                       RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                       MIX mix) {
  (void)pco;
  (void)prclExtra;
  (void)prclOpaque;
  (void)pboOpaque;
  (void)pptlOrg;
  (void)mix;
  if (pso == nullptr || pstro == nullptr || pfo == nullptr || pboFore == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}
