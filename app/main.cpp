// kelvra-app: the plate printer as a driverless IPP Everywhere printer application, on PAPPL.
//
// papplMainloop gives it PAPPL's sub-commands (server, add, delete, devices, drivers, jobs,
// submit, status, shutdown, ...); `kelvra-app server` runs the printer application:
//
//   KELVRA_APP_STATE=/tmp/x kelvra-app server -o server-port=8000
//
// The configuration file /etc/kelvra-app.conf holds the same settings (app/config.h).
//
// Options (-o NAME=VALUE):
//   server-port=PORT       the port to listen on (default 8000)
//   listen-hostname=HOST   the address to listen on (default 127.0.0.1, loopback only; "*" for
//                          every address); printer URIs name it
//   log-file=PATH          PAPPL's log (default <state>/kelvra-app.log; "-" for standard error)
//   log-level=LEVEL        fatal, error, warn, info (default) or debug
//   log-max-size=BYTES     the log's size at which it is moved to <log>.O and begun anew
//                          (default 1 MiB, PAPPL's; 0: never)
//
// Environment:
//   KELVRA_APP_STATE       the state folder (default $XDG_STATE_HOME/kelvra-app, else
//                          ~/.local/state/kelvra-app): PAPPL's state file, the spool folder, our
//                          spooler store and the last jobs' previews (app/state.h), and the
//                          control socket kelvra-app.sock through which the sub-commands
//                          (status, submit, jobs, ...) of this state folder reach its server
//   KELVRA_APP_PRINTER_URI a device URI (file:///path/out.prn, socket://host:9100, usb://...):
//                          when the state holds no printer, the printer "Plate_Printer" of driver
//                          kelvra_plate is made on it at start. This is how printers on a file:
//                          device are made, which `add -v` cannot make. Jobs go to
//                          ipp://HOST:PORT/ipp/print/Plate_Printer (PAPPL's resource path of a
//                          printer, /ipp/print/NAME).
//   KELVRA_APP_ADMIN_PASSWORD
//                          the web interface's administrator password. It is hashed at start
//                          (papplSystemHashPassword), the hash stored in
//                          <state>/admin-password.hash (mode 0600) and given to PAPPL
//                          (papplSystemSetPassword), and the variable removed from the
//                          environment; the password itself is never stored or logged. A later
//                          start without the variable takes the stored hash. Who may change
//                          what with and without it: app/web_auth.h. For the other
//                          sub-commands it is the password they give the server when a change
//                          asks for it (without it, they ask on the terminal).
//
// Devices: usb:// for the real printer, socket:// and file:// as PAPPL provides them (no scheme
// of our own is registered: one would disable PAPPL's file: scheme).
#include <pappl/pappl.h>
#include <stdlib.h>

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/driver.h"
#include "app/system.h"
#include "app/web_auth.h"

int main(int argc, char* argv[]) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("kelvra-app %s\n", KELVRA_VERSION);
    return 0;
  }
  // The configuration file (app/config.h) adds to the server's options and environment.
  std::vector<std::string> args(argv, argv + argc);
  try {
    args = kelvra::app::ApplyConfig(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvra-app: %s\n", e.what());
    return 1;
  }
  // PAPPL's control socket is named from the state folder (our patch of PAPPL reads
  // KELVRA_APP_SOCKET), so that the server and sub-commands of one state folder meet there and
  // two servers beside each other, as root or not, never take each other's.
  if (const std::string state = kelvra::app::StateDirName(); !state.empty()) {
    setenv("KELVRA_APP_SOCKET", kelvra::app::ControlSocketPath(state).c_str(), 1);
  }
  // A sub-command that changes something gives the server the password when it asks.
  kelvra::app::AnswerPasswordRequests(args);
  std::vector<char*> pointers;
  for (std::string& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return papplMainloop(static_cast<int>(args.size()), pointers.data(), KELVRA_VERSION, nullptr,
                       kelvra::app::kDriverCount, kelvra::app::Drivers(), nullptr,
                       kelvra::app::DriverCallback, nullptr, nullptr, kelvra::app::SystemCallback,
                       nullptr, nullptr);
}
