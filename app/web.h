// The application's own web pages, beside PAPPL's standard ones.
//
// Every printer's home page (PRINTER/) is ours: its status for everyone, and its actions (hold
// new jobs, identify, test page, pause and resume, delete) only for those who may change things
// (app/web_auth.h); PAPPL's own does them for anyone who sends its form. Every printer gets two
// more pages, linked from its home page:
//   PRINTER/plates     "Plates": the printer's plates (name, size in mm, built-in or custom, which
//                      one is the default), a form that adds a custom plate and a button that
//                      removes each custom one. Adding and removing go through the job layer's
//                      plate code, so they follow the same rules and give the same words as
//                      `kelvra forms add/remove`; afterwards the printer's media list is made
//                      anew. The page follows the rule of app/web_auth.h, as PAPPL's own
//                      settings pages do, and every change needs the form's session value
//                      (CSRF token).
//   PRINTER/last-job   "Last Job": the picture of the last job's plates as the decoder draws it
//                      (PRINTER/last-job.png, image/png), with the inks' colours named; shown
//                      under the same rule as PAPPL's Jobs page.
// (PRINTER is the printer's web path, "/NAME".) The system gets one page of ours:
//   /security          "Security": sets or changes the administrator's password (the current
//                      one asked for once one is set), under the same rule and session value.
// The system gets the strings that give the
// driver's own attributes (halftone, mirror) and the plate types people's words on the
// printing-defaults and media pages, a footer, and the checked login of app/web_auth.h.
//
// PAPPL calls the pages from its client threads, any number at a time; what they share (the
// store's session) is reached through app/state.h, which serialises it.
#pragma once

#include <pappl/pappl.h>

namespace kelvra::app {

// The strings, the footer and the login of the web interface. REQUIRES: before papplSystemRun.
void AddWebPages(pappl_system_t* system);
// The printer's home, "Plates" and "Last Job" pages and their links; for every printer, whether
// made at start-up from the state file or later.
void AddPrinterWebPages(pappl_printer_t* printer);

}  // namespace kelvra::app
