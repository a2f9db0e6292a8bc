// A job of the HTTP API in the job layer's terms: its settings as the words `kelvra print` takes,
// its documents held in memory, and the three things the API does with them.
//
//   Check     reads the documents onto the plate and runs the pre-flight check: nothing printed;
//   Preview   the same, then runs the job to memory and draws its plates as the Last Job page
//             draws them (a PNG);
//   Make      the same, the job's bytes for the printer: what `kelvra print` of the same
//             documents with the same settings writes, to be queued as one job of the printer.
//
// Each goes through job::Print (job/print.h) as `kelvra print` does: Check with the check alone,
// Preview and Make into memory. Documents are placed as `kelvra print` places them: pictures one
// pixel per dot unless `fit`, pages of PDF and SVG at their size; a document lying down on the
// plate turns the job to landscape unless `portrait`. A template job checks every plate's fields
// and codes first: a plate that cannot be made refuses Preview and Make (job::Error with the words
// of `kelvra print
// --template`), while Check tells it among the findings. Errors are job::Error (UsageError for
// settings or pages that do not fit), with the words of `kelvra print`; ApiError 404 for a
// template that is not stored. Each call takes the session lock for its work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "job/choices.h"
#include "job/data_rows.h"
#include "job/documents.h"
#include "job/preflight.h"

namespace kelvra::app {

struct ApiJob {
  job::ChoiceWords words;
  std::vector<job::Document> documents;
  bool fit = false;
  bool portrait = false;
  // A job from a stored template (api_templates.h) instead of documents: one plate per row (or
  // per quantity, or per serial number), as `kelvra print --template` makes them.
  std::string templateName;
  std::string templateText;  // a template given whole instead of by name (its SVG)
  std::optional<job::DataTable> data;
  std::string copiesField;
  std::string serial;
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
