// The last job of each printer, kept for its "Last Job" page: the bytes the printer got and the
// plate they were made for, drawn into the preview picture (app/state.h's PreviewPath) only when
// the page or its picture is asked for, not for every job. Drawing costs as much as a label job
// itself, and most jobs are never looked at.
//
// KeepLastJob replaces what a printer kept before and removes its picture, so no older job's
// picture is ever shown for a newer job; DrawLastJob draws what is kept, once, giving the picture
// the time the job was kept as its modification time. Both may be called from any thread.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <vector>

#include "decoder/preview.h"

namespace kelvra::app {

// Keeps the bytes the printer got and the plate's frame (null: the frame the stream itself
// gives) as the printer's last job.
void KeepLastJob(pappl_printer_t* printer, const std::vector<uint8_t>& bytes,
                 const decoder::PlateFrame* frame);

// Draws the printer's kept job into its preview picture when it has not been drawn yet. A job
// that cannot be drawn is logged and leaves no picture.
void DrawLastJob(pappl_printer_t* printer);

}  // namespace kelvra::app
