// What the render module will print a job with: colour or monochrome, the halftone and mirror
// printing, as it settles them when the job starts. The printer's own settings come from its
// printer data (the properties record "PrinterData" when it is stored, else the single values
// "MonoColor" and "Dither", else monochrome without halftoning; "Mirror", else off), and the
// document's settings marked in its device mode's appliedItems replace them.
//
// Read through the spooler with an open printer handle; one thread at a time per handle.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/types.h"

namespace kelvra::job {

struct RenderSettings {
  bool color = false;  // up to five inks; false: one black plane
  int halftone = 0;    // the dither value, 0 for none
  bool mirror = false;
};

// REQUIRES: devmode holds a current 396-byte record
RenderSettings ReadRenderSettings(HANDLE printer, const std::vector<uint8_t>& devmode);

}  // namespace kelvra::job
