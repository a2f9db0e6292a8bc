// PAPPL's raster path for the plate printer: PWG and Apple raster documents (PDF, PNG and JPEG
// go through document_filter.h instead).
//
//   rstartjob   the job's settings (print_job.h), the plate resolved once; PAPPL would print a
//               decoded picture once per copy, so the job's options are set to one copy once
//               the count is read: the printer makes the copies
//   rstartpage  checks the page header before any pixel memory is taken, by the job layer's
//               check that the CUPS filter uses too (job/raster_header.h): the pixel format, the
//               raster on the plate, and the job's pages together within job::kMaxJobPictureBytes
//   rwriteline  puts each line into the page's picture (job/raster_page.h)
//   rendpage    keeps the page: its picture one pixel per dot at the page's top-left
//   rendjob     prints all the pages as one job through the job layer (print_job.h)
//
// A job's page-ranges keep the pages of the stream within them (counted from 1): the others are
// read and let go, unchecked. A job none of whose pages is within them fails saying so, in the
// words of its page list (print_job.h's JobPageList).
//
// A refused header or a failed job fails the PAPPL job with one line naming why. The job's
// state is kept from rstartjob to rendjob, or to RasterJobEnded for a job PAPPL ends without
// calling rendjob (one canceled while it prints).
#pragma once

#include <pappl/pappl.h>

namespace kelvra::app {

// Sets the five raster callbacks of the driver data.
void SetRasterCallbacks(pappl_pr_driver_data_t* data);

// Lets go of what is left of a raster job that PAPPL has ended (the job-completed event).
void RasterJobEnded(pappl_job_t* job);

}  // namespace kelvra::app
