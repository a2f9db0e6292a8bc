// The pages of documents as a job's page source (print.h): the documents a user prints (PNG,
// JPEG, PDF, SVG; documents.h), the pages of them selected, and lines of text on the first page.
//
// The job's pages are the documents' pages in the order given; a job of text alone has one page.
// CallsForLandscape: the first selected page with a physical size lies down on the plate
// (job::LiesDown), unless the layout says portrait. Begin places every selected page on the
// plate, refusing one that does not fit, and checks the pictures of the whole job against
// kMaxJobPictureBytes, all before any pixel is decoded. Next decodes one page and lets the
// reader's copy go; with read-ahead every page is decoded in Begin instead and held until it is
// printed (Held: each page is checked before any is printed; and a caller may decode without the
// session lock, print.h's Request::unlocked).
//
// Each page comes with the items the pre-flight check measures ("the picture a.png", "page 2 of
// b.pdf", the text lines) and, in a job of several documents, which one it is ("b.pdf page 2").
// One thread at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "job/documents.h"
#include "job/print.h"
#include "platform/engine/host.h"

namespace kelvra::job {

// A page of the job: which document and page it is (document -1 for a page of text alone) and
// its number among all the job's pages, as a page list counts them.
struct JobPage {
  int document = -1;
  int page = 0;
  int number = 1;
};

class DocumentPages : public PageSource {
 public:
  // `pageList` selects among all the documents' pages ("1-3,5"; empty: all); text goes onto the
  // first page. Throws UsageError for a list that does not fit the pages.
  DocumentPages(std::vector<DocumentReader> readers, const LayoutOptions& layout,
                const std::string& pageList = "", std::vector<engine::TextOp> text = {});

  // Whether a page is fitted onto the plate, by a rule of the caller's (the application's
  // print-scaling) instead of the layout's `fit`.
  using FitRule = std::function<bool(const DocumentReader& reader, int page, const Geometry&)>;
  void SetFitRule(FitRule rule) { fitRule_ = std::move(rule); }
  void SetReadAhead(bool readAhead) { readAhead_ = readAhead; }
  // Told before each page is read ahead (1-based, of Count()), for a progress line.
  void SetReadingProgress(std::function<void(int page, int pages)> reading) {
    reading_ = std::move(reading);
  }

  bool CallsForLandscape(SIZEL plateSize) const override;
  void Begin(const JobLayout& layout) override;
  int Count() const override { return static_cast<int>(pages_.size()); }
  bool Held() const override { return readAhead_; }
  bool Next(SourcePage* page) override;

  const std::vector<DocumentReader>& readers() const { return readers_; }
  const std::vector<JobPage>& pages() const { return pages_; }

 private:
  std::vector<DocumentReader> readers_;
  std::vector<JobPage> pages_;
  LayoutOptions layout_;
  std::vector<engine::TextOp> text_;  // placed from the plate's top-left
  POINTL plateAt_{0, 0};              // the plate on the page (Geometry::plateAt)
  FitRule fitRule_;
  bool readAhead_ = false;
  std::function<void(int page, int pages)> reading_;
  std::vector<Placement> placements_;
  std::vector<PagePicture> held_;  // read ahead
  size_t next_ = 0;
};

}  // namespace kelvra::job
