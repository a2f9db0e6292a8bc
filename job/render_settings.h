// What the render module will print a job with: colour or monochrome, the halftone and mirror
// printing, as it settles them when the job starts. The printer's own settings come from its
// printer data (the properties record "PrinterData" when it is stored, else the single values
// "MonoColor" and "Dither", else monochrome without halftoning; "Mirror", else off), and the
// document's settings marked in its device mode's appliedItems replace them. Both steps are the
// settings core's, in the build the render module holds (GetPrinterProperties,
// ApplyDocumentProperties, LoadItemRegistry), so the two cannot disagree.
//
// Read through the spooler with an open printer handle; one thread at a time per handle. The
// record is held in the engine's memory (pool tag "Dpsm") while it is read, and given back.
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

// Throws Error when no memory is left for the properties record.
// REQUIRES: devmode holds a current 396-byte record
RenderSettings ReadRenderSettings(HANDLE printer, const std::vector<uint8_t>& devmode);

}  // namespace kelvra::job
