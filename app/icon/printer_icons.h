// The printer icon as PNG files at PAPPL's three sizes (printer_icon.h), compiled into kelvra-app
// from the source that make_icons writes at build time. The driver hands them to PAPPL
// (pappl_pr_driver_data_t::icons), which serves them as the printer's printer-icons.
#pragma once

#include <cstddef>

namespace kelvra::app::icon {

struct Png {
  const unsigned char* data;
  size_t size;
};

// Small (48), medium (128) and large (512 pixels), in PAPPL's order.
extern const Png kPrinterIcons[3];

}  // namespace kelvra::app::icon
