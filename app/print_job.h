// One print job of the application in the job layer's terms: the job's IPP choices (PAPPL's
// print options) become job::Choices, and the job's pages go through the job layer and the
// render module into the printer's PAPPL device, as `kelvra print` sends them to a file.
//
//   media        a plate by its media name (driver.h), else by its size (media-col, hundredths
//                of a mm) through job::ResolvePlate: the plate within 0.5 mm, else a custom
//                plate of the size rounded to whole millimetres for this job only
//                (job::JobPlate: the store's plate list stays as it was); a size beyond the
//                custom plate limits is refused naming it
//   the others   by the settings table's IPP attributes and values (job/settings_table.h):
//                media-type the plate type, media-source the feed, print-color-mode colour for
//                "color", monochrome for the others, the default for "auto", print-darkness with
//                printer-darkness-configured the density (driver.h), copies (the printer makes
//                them), kelvra-halftone and kelvra-mirror; a value the table does not know is
//                refused naming it
//
// PrintPages hands the job's settings and pages to job::Print (job/print.h), which prepares,
// lays out, checks and runs the job into memory; the bytes then go to the printer's device in one
// piece and the printer's last-job preview (state.h) is drawn from them. The pre-flight findings
// go to the job's log and come back with the outcome. Errors are job::Error with one line for
// the job's message; both functions take the session lock themselves. PrintPages lets it go
// while the pages are laid out (PageSource::Begin: a document's pages may take long to draw),
// during which the source takes it for any use of the store.
#pragma once

#include <pappl/pappl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "job/choices.h"
#include "job/plates.h"
#include "job/print.h"
#include "job/run.h"
#include "platform/engine/host.h"

namespace kelvra::decoder {
struct PlateFrame;
}

namespace kelvra::app {

struct JobSettings {
  job::Choices choices;
  job::Plate plate;              // the plate choices.plate names, or the size of one for this job
  bool plateForThisJob = false;  // a size of no plate: printed on a job::JobPlate
};

JobSettings SettingsFromOptions(pappl_job_t* job, const pappl_pr_options_t& options);

// The page list ("2-4", as job::DocumentPages and `kelvra print --pages` take it) of the job's
// page-ranges for a document of `pageCount` pages; "" (all pages) when it gives none. A range
// running past the last page ends there (as IPP has it); one that begins past it is kept, and
// refused by the page list naming it.
std::string JobPageList(pappl_job_t* job, int pageCount);

// Prints the pages; the outcome (run.byteCount: the bytes written to the device).
job::PrintOutcome PrintPages(pappl_job_t* job, pappl_device_t* device, const JobSettings& settings,
                             job::PageSource& pages);

// PAPPL 1.3 can start a second job of a printer while another one is starting (a Release-Job at
// that moment); both then print through the printer's one device, and the first to end closes it
// under the other. A job therefore holds a DeviceTurn from the start of its work to its end, and
// on leaving waits (at most kDeviceWaitMs) until no other job of the printer is still at work,
// so the device is handed back to PAPPL only once nobody writes to it. The bytes themselves go
// out one job after the other (PrintPages holds the session lock).
class DeviceTurn {
 public:
  static constexpr int kDeviceWaitMs = 60000;
  explicit DeviceTurn(pappl_printer_t* printer);
  ~DeviceTurn() { Leave(false); }
  DeviceTurn(const DeviceTurn&) = delete;
  DeviceTurn& operator=(const DeviceTurn&) = delete;
  // Leaves and, when `wait`, waits for the printer's other jobs; only the first call counts. A
  // job leaves with waiting once it is done with the device; without, when PAPPL has ended it.
  void Leave(bool wait);

 private:
  pappl_printer_t* printer_;
  bool left_ = false;
};

// Sends a whole job to the device (unless the job was canceled meanwhile) and writes the
// printer's last-job preview of it, on the plate `frame` when the caller knows it (else on the
// plate the stream gives); throws job::Error when the device takes less.
void SendJob(pappl_job_t* job, pappl_device_t* device, const std::vector<uint8_t>& bytes,
             const decoder::PlateFrame* frame = nullptr);

// Says why the job failed, in its message, its reasons and the log (app/job_reasons.h: the
// reason given, or the one the words say).
void FailJob(pappl_job_t* job, const std::string& why, pappl_jreason_t reason = PAPPL_JREASON_NONE);

}  // namespace kelvra::app
