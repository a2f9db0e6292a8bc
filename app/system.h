// The system of the printer application: PAPPL's system object made from the command line and
// the environment (see main.cpp for the options), with the state folder (state.h), listening,
// logging, the administrator's password, the driver, the PDF filter and our web pages, and the
// test printer of KELVRA_APP_PRINTER_URI.
#pragma once

#include <pappl/pappl.h>

namespace kelvra::app {

// papplMainloop's system callback; null (with a message on standard error) when the system
// cannot be made.
pappl_system_t* SystemCallback(int numOptions, cups_option_t* options, void* data);

}  // namespace kelvra::app
