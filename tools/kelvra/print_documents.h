// What `kelvra print` hands to job::Print (job/print.h), shared by its documents and its
// templates: the documents, the request, the progress line and the files beside the job.
//
// OpenDocuments reads every document's header and checks the document options before the store
// is touched: --pages (among all the job's pages, documents' pages in the order given, a page of
// text alone counting as one), --dpi ("file" or dots per inch), --fit and --portrait; the pages
// then come as job/document_pages.h makes them. PrintJob maps the other options to a request for
// job::Print: the plate by its name or size (a size no plate has is refused naming the nearest
// plates and the `kelvra forms add` line), --check or --strict, the output, the progress.
//
// Progress goes to standard error: on a terminal one line updated in place ("kelvra: reading
// page 2 of 5"), cleared at the end; elsewhere a plain "page n/N" line per page printed, for jobs
// of more than one page. Warnings clear the line first. --quiet silences both.
//
// --preview and --save-devmode are opened as temporaries beside their targets before
// the job runs (which proves their folders take files), written from the job's bytes as the job
// ends, before it is completed, and renamed into place once the job itself is in place. When
// such a rename fails, what this run put in place is taken away again.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "job/document_pages.h"
#include "job/print.h"
#include "platform/engine/host.h"

namespace kelvra::cli {

struct Cli;

struct DocumentWords {
  std::vector<std::string> files;
  std::string pages;  // --pages; empty: all
  std::string dpi;    // --dpi: "file" or a number; empty: one pixel per dot
  bool fit = false;
  bool portrait = false;
};

// Throws job::Error for a file, job::UsageError for an option.
job::DocumentPages OpenDocuments(const DocumentWords& words, std::vector<engine::TextOp> text);

class Progress {
 public:
  explicit Progress(bool quiet);
  ~Progress() { Clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // A phase of work on a page ("reading", "checking", "printing"), 1-based.
  void Step(const char* phase, int page, int pages);
  void Warn(const std::string& line);
  void Clear();

 private:
  bool quiet_;
  bool terminal_;
  bool shown_ = false;
};

// What the options of a print say, beyond the job's choices.
struct PrintWords {
  std::string printerOption;  // --printer as given
  std::string devmode;        // --devmode
  std::string output;         // -o; empty: the printer's port; "-": standard output
  std::string preview;        // --preview
  std::string saveDevmode;    // --save-devmode
  bool check = false;
  bool strict = false;
};

// Prints the job through job::Print, or with --check only checks it. The request is made from the
// options: the --devmode file read, the plate by its name or size, --check or --strict, the
// output, the progress. --preview (of a template job, a contact sheet of its plates) and
// --save-devmode are written from the job and put in place once the job is (see above). A job
// refused for its findings has them told as warnings first, then fails: exit 1 for plates that
// cannot be made, 4 under --strict (naming the page for a template's plates). Throws
// job::Error / UsageError.
job::PrintOutcome PrintJob(Cli& cli, job::Choices choices, const PrintWords& words,
                           job::PageSource& pages, bool templatePlates, Progress& progress);

}  // namespace kelvra::cli
