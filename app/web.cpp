// The application's own web pages (see web.h): none yet.
#include "app/web.h"

namespace kelvra::app {

void AddWebPages(pappl_system_t* /*system*/) {}

void AddPrinterWebPages(pappl_printer_t* /*printer*/) {}

}  // namespace kelvra::app
