// PAPPL's raster path for the plate printer: PWG and Apple raster documents (PDF, PNG and JPEG
// go through document_filter.h instead).
//
//   rstartjob   the job's settings (print_job.h), the plate resolved once; PAPPL would print a
//               decoded picture once per copy, so the job's options are set to one copy once
//               the count is read: the printer makes the copies
//   rstartpage  checks the page header before any pixel memory is taken: 8 bits a sample, sRGB,
//               RGB or grey, chunked, 300 x 300 dpi, 1 to 6000 pixels each way, at most 1 mm
//               larger than the plate either way, and the job's pages together within
//               job::kMaxJobPictureBytes
//   rwriteline  puts each line into the page's picture (job/raster_page.h)
//   rendpage    keeps the page: its picture one pixel per dot at the page's top-left
//   rendjob     prints all the pages as one job through the job layer (print_job.h)
//
// A refused header or a failed job fails the PAPPL job with one line naming why. The job's
// state is kept from rstartjob to rendjob, or to RasterJobEnded for a job PAPPL ends without
// calling rendjob (one canceled while it prints).
#pragma once

#include <pappl/pappl.h>

#include <string>

namespace kelvra::app {

// Sets the five raster callbacks of the driver data.
void SetRasterCallbacks(pappl_pr_driver_data_t* data);

// Lets go of what is left of a raster job that PAPPL has ended (the job-completed event).
void RasterJobEnded(pappl_job_t* job);

// Why a raster page header is refused ("cupsBitsPerColor 16 is not 8"), or "" when it is taken.
// plateWidth and plateLength in micrometres.
std::string CheckRasterHeader(const cups_page_header2_t& header, long plateWidth, long plateLength);

}  // namespace kelvra::app
