// The documents of `kelvra print` and what the job is found to hold before it prints.
//
// OpenDocuments reads every document's header and checks the document options before the store
// is touched: --pages (among all the job's pages, documents' pages in the order given, a page of
// text alone counting as one), --dpi ("file" or dots per inch), --fit and --portrait.
// ReadPages then places every selected page on the prepared plate (refusing one that does not
// fit before any is decoded), decodes them, and puts the text on the first page (or on a page of
// its own); each page comes with the items the pre-flight check measures.
//
// Progress goes to standard error: on a terminal one line updated in place ("kelvra: reading
// page 2 of 5"), cleared at the end; elsewhere a plain "page n/N" line per page printed, for jobs
// of more than one page. Warnings clear the line first. --quiet silences both.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "job/documents.h"
#include "job/preflight.h"
#include "platform/engine/host.h"

namespace kelvra::cli {

struct DocumentWords {
  std::vector<std::string> files;
  std::string pages;  // --pages; empty: all
  std::string dpi;    // --dpi: "file" or a number; empty: one pixel per dot
  bool fit = false;
  bool portrait = false;
};

// A page of the job: which document and page it is (document -1 for a page of text alone) and
// its number among all the job's pages, as --pages counts them.
struct JobPage {
  int document = -1;
  int page = 0;
  int number = 1;
};

struct Documents {
  std::vector<job::DocumentReader> readers;
  std::vector<JobPage> pages;  // the pages selected, in order
  job::LayoutOptions layout;
};

// Throws job::Error for a file, job::UsageError for an option.
Documents OpenDocuments(const DocumentWords& words, bool hasText);

// Whether the job's first selected page with a physical size lies down on a plate of that size
// (job::LiesDown), unless --portrait was given.
bool DocumentsCallForLandscape(const Documents& documents, SIZEL plateSize);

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

// The pages read and laid out, with their items. Throws job::Error / job::UsageError.
std::vector<job::CheckedPage> ReadPages(Documents& documents, const job::Geometry& geometry,
                                        const std::vector<engine::TextOp>& text,
                                        Progress& progress);

nlohmann::json FindingsJson(const std::vector<job::Finding>& findings);

}  // namespace kelvra::cli
