// The job layer: one road from what a user chose to the printer's bytes, shared by every front
// end (`kelvra print`, the CUPS filter, the printer application).
//
// A Session (session.h) is the store and the two driver modules of one process. Every front end
// prints through one call, job::Print (print.h): a request in the user's terms and a source of
// pages (document_pages.h, template_pages.h, or the front end's own). Below it, a job is made in
// two steps (run.h): Prepare checks the choices (choices.h), opens the printer once and makes the
// document's device mode (devmode.h); Run prints pages of pictures, rectangles and text
// (text.h lays text out) in one spooler job straight to its destination, handing the bytes to
// the caller as well. The printer's plates, and custom plates added or removed as the printer
// sheet does it, are in plates.h; printer handles and the forms database in printer.h; the
// conversions and option-word parsers every front end shares in words.h; errors in error.h.
//
// A Session and everything made from it belong to one thread at a time.
#pragma once

#include "job/choices.h"
#include "job/devmode.h"
#include "job/error.h"
#include "job/plates.h"
#include "job/print.h"
#include "job/printer.h"
#include "job/run.h"
#include "job/session.h"
#include "job/sheet.h"
#include "job/text.h"
#include "job/words.h"
