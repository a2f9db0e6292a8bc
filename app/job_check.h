// The job's own attributes checked when it is submitted (Print-Job, Create-Job, Validate-Job), so
// a value the printer does not know is refused at once, not accepted and then aborted when the
// job starts. PAPPL checks the standard attributes it knows; this check adds those whose values
// only the settings table knows (job/settings_table.h):
//
//   kelvra-halftone              one keyword of the table's halftones
//   kelvra-mirror                one boolean
//   media-col's media-type       one keyword of the table's plate types
//   media-col's media-source     one keyword of the table's feeds
//
// A value outside them is refused with client-error-attributes-or-values-not-supported, the
// attribute in the unsupported-attributes group and a status-message in the table's words
// (`kelvra-halftone "dots" is not one of none, fine, ...`), the words the job would have been
// aborted with before.
//
// Needs the PAPPL of scripts/pappl (papplSystemSetJobValidateCallback); with another PAPPL nothing
// is checked at submission and such a job is refused when it starts, as the job's settings are
// read (print_job.h). Any thread.
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace kelvra::app {

// The refusal of the first attribute of `request` the printer does not take (above), or ""; with
// *attribute the attribute to name in the unsupported group.
std::string CheckJobAttributes(ipp_t* request, ipp_attribute_t** attribute);

// Sets the check as the system's job attributes check (PAPPL's callback).
void SetJobCheck(pappl_system_t* system);

}  // namespace kelvra::app
