// The application's own web pages: the Plates page and the last job's preview page.
#pragma once

#include <pappl/pappl.h>

namespace kelvra::app {

// Adds the system's pages; called from the system callback before the system runs.
void AddWebPages(pappl_system_t* system);
// Adds a printer's pages; called right after the printer is created or loaded.
void AddPrinterWebPages(pappl_printer_t* printer);

}  // namespace kelvra::app
