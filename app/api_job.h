// A job of the HTTP API in the job layer's terms: its settings as the words `kelvra print` takes,
// its documents held in memory, and the three things the API does with them.
//
//   Check     reads the documents onto the plate and runs the pre-flight check: nothing printed;
//   Preview   the same, then runs the job to memory and draws its plates as the Last Job page
//             draws them (a PNG);
//   Make      the same, the job's bytes for the printer: what `kelvra print` of the same
//             documents with the same settings writes, to be queued as one job of the printer.
//
// Documents are placed as `kelvra print` places them: pictures one pixel per dot unless `fit`,
// pages of PDF and SVG at their size; a document lying down on the plate turns the job to
// landscape unless `portrait`. Errors are job::Error (UsageError for settings or pages that do
// not fit), with the words of `kelvra print`. Each call takes the session lock for its work.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "job/choices.h"
#include "job/documents.h"
#include "job/preflight.h"

namespace kelvra::app {

struct ApiJob {
  job::ChoiceWords words;
  std::vector<job::Document> documents;
  bool fit = false;
  bool portrait = false;
};

struct ApiOutcome {
  std::string plate;  // the plate's form name
  bool landscape = false;
  int pages = 0;
  std::vector<job::Finding> findings;
  std::vector<uint8_t> bytes;  // Make: the job; Preview: the PNG
};

ApiOutcome CheckJob(const ApiJob& request);
ApiOutcome PreviewJob(const ApiJob& request);
ApiOutcome MakeJob(const ApiJob& request);

}  // namespace kelvra::app
