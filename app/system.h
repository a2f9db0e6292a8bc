// The system of the printer application: PAPPL's system object made from the command line and
// the environment (see main.cpp for the options), with the state folder (state.h), listening,
// logging, the administrator's password, the driver, the PDF filter and our web pages, and the
// test printer of KELVRA_APP_PRINTER_URI.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace kelvra::app {

// The state folder, absolute, as the environment names it: $KELVRA_APP_STATE, else
// $XDG_STATE_HOME/kelvra-app, else ~/.local/state/kelvra-app; "" when none of them is set.
std::string StateDirName();

// The local control socket of the server of a state folder: <state>/kelvra-app.sock, or, where
// that path is too long for a socket, one named from the folder in the temporary folder. Every
// sub-command of that state folder reaches the server through it (main.cpp).
std::string ControlSocketPath(const std::string& stateDir);

// Stores the administrator's password's hash in the state folder (mode 0600, written whole or
// not at all), where the next start takes it from; throws std::runtime_error naming the file.
void StorePasswordHash(const std::string& hash);
// Whether the password was given at this start (KELVRA_APP_ADMIN_PASSWORD, which the
// configuration's password file and systemd's credential set): then it is set anew at every
// start.
bool PasswordFromEnvironment();

// papplMainloop's system callback; null (with a message on standard error) when the system
// cannot be made.
pappl_system_t* SystemCallback(int numOptions, cups_option_t* options, void* data);

}  // namespace kelvra::app
