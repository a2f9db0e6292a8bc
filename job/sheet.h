// The driver's sheets played from a script, with the user's part given as actions
// (platform/ui/scripted.h), as the print subsystem opens them:
//
//   RunPrinterSheet   DrvDevicePropertySheets: custom plates are added and removed through it;
//                     `kelvra sheet printer` shows it;
//   RunDocumentSheet  DrvDocumentPropertySheets with the printer's default device mode (DM_PROMPT):
//                     the driver's captions, choices and defaults as a person sees them, which
//                     the CUPS queue's PPD and the printer application's options are read from.
//
// REQUIRES: `handle` is an open handle of `printer` (for administration, when what the sheet
// applies is to be stored).
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/ui/scripted.h"

namespace kelvra::job {

class Session;

kelvra::ui::SheetReport RunPrinterSheet(Session& session, const std::string& printer, HANDLE handle,
                                        std::vector<kelvra::ui::Action> actions);
kelvra::ui::SheetReport RunDocumentSheet(Session& session, const std::string& printer,
                                         HANDLE handle, std::vector<kelvra::ui::Action> actions);

}  // namespace kelvra::job
