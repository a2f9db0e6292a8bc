// The printer sheet played from a script: DrvDevicePropertySheets of the interface module run by
// the scripted front end, as the print subsystem opens it, with the user's part given as actions
// (platform/ui/scripted.h). Custom plates are added and removed through it; `kelvra sheet
// printer` shows it. REQUIRES: `handle` is an open handle of `printer` (for administration, when
// what the sheet applies is to be stored).
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"
#include "platform/ui/scripted.h"

namespace kelvra::job {

class Session;

kelvra::ui::SheetReport RunPrinterSheet(Session& session, const std::string& printer, HANDLE handle,
                                        std::vector<kelvra::ui::Action> actions);

}  // namespace kelvra::job
