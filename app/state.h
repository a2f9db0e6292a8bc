// The printer application's state, shared by the system, the driver, the jobs and the web pages.
//
// Everything lives in one state folder, chosen once at start (app/system.h):
//
//   kelvra-app.state   PAPPL's state file (printers, defaults, the next job ids)
//   spool/             PAPPL's spool folder (the documents of queued jobs)
//   spooler.db         our spooler store: the printer, its data and its plates (forms)
//   previews/          the last job's preview of each printer, printer-ID.png
//   kelvra-app.log     PAPPL's log, unless a log file is named on the command line
//   admin-password.hash  the web interface password's hash, when one was set (app/system.h)
//
// Every PAPPL printer of the driver kelvra_plate prints on the store's default printer, so they
// share its plates and defaults. The process has one job-layer session for the store; any
// thread may use it while it holds a SessionLock (jobs run on PAPPL's job threads, web pages on
// its client threads), and holds it only for one piece of work. PlatesChanged and
// LastPreviewPng may be called from any thread.
#pragma once

#include <pappl/pappl.h>

#include <mutex>
#include <string>

#include "job/session.h"

namespace kelvra::app {

// REQUIRES: called once, before any of the others, with a folder that exists.
void SetStateDir(const std::string& dir);
const std::string& StateDir();
std::string StateFile();   // <state>/kelvra-app.state
std::string SpoolDir();    // <state>/spool
std::string StorePath();   // <state>/spooler.db
std::string PreviewDir();  // <state>/previews

// The session of the store, held for as long as the lock lives.
class SessionLock {
 public:
  SessionLock();
  job::Session& session() { return *session_; }
  // Lets the lock go for a piece of work that needs no store (drawing a document's pages, which
  // can take long), and takes it again. REQUIRES: Release while held, Retake after Release
  void Release() { lock_.unlock(); }
  void Retake() { lock_.lock(); }

 private:
  std::unique_lock<std::mutex> lock_;
  job::Session* session_;
};

// Refreshes the printer's media list (and default plate) from the store's plates; call it after
// adding or removing a plate. Takes the session lock itself: the caller must not hold it.
void PlatesChanged(pappl_printer_t* printer);

// Where the printer's last job preview (the decoder's picture of the bytes sent) is written:
// <state>/previews/printer-ID.png.
std::string PreviewPath(pappl_printer_t* printer);
// That path when a job has written it, else "".
std::string LastPreviewPng(pappl_printer_t* printer);

}  // namespace kelvra::app
