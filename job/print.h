// One print job from start to end: job::Print(session, request, pages).
//
// Every front end (kelvra print and its templates, the CUPS filter, the printer application and
// its HTTP API) maps what it was given to a Request and hands its pages over as a PageSource;
// Print does the rest, in this order and nowhere else:
//
//   prepare          the choices checked, the printer opened once and the document's device mode
//                    made (run.h's Prepare), on the request's plate: one of the printer's, or a
//                    plate of its size for this job only (plates.h, JobPlate), which is in the
//                    store only while the job is prepared and while it runs;
//   orientation      unless the request says portrait or landscape, a job whose pages lie down
//                    on the plate (PageSource::CallsForLandscape) is prepared again in landscape;
//   geometry         the page, the plate and the head (geometry.h), with the settings the render
//                    module will print with (render_settings.h);
//   job-wide limits  PageSource::Begin lays the job onto the plate: it places every page and
//                    refuses what does not fit or is beyond a bound before any page is made;
//   pre-flight       each page checked as it is made (preflight.h), by the request's policy;
//   run              the pages pulled one at a time into one spooler job (run.h's Run) to the
//                    request's destination; a page is let go once it is printed, so a job of any
//                    length holds one page at a time (unless its source holds them all: then
//                    every page is checked before the first is printed).
//
// A failure at any step leaves nothing under the destination's name. Errors are job::Error
// (UsageError for what the user gave that cannot print), and Refused for a job refused for its
// findings. One thread at a time uses the session; see Request::unlocked for a caller that lets
// others use it while the pages are laid out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "decoder/preview.h"
#include "job/choices.h"
#include "job/error.h"
#include "job/geometry.h"
#include "job/plate_size.h"
#include "job/plates.h"
#include "job/preflight.h"
#include "job/render_settings.h"
#include "job/run.h"

namespace kelvra::job {

class Session;

// What the pre-flight check does with a job.
enum class CheckPolicy : uint8_t {
  kNone,    // no check: the pages are printed as they come
  kWarn,    // every page checked; the findings come back with the outcome
  kOnly,    // every page made and checked, nothing printed
  kStrict,  // every page checked; the first page with findings refuses the job (Refused)
};

// The job as Print settled it, for the caller's messages, preview and saved device mode.
struct JobInfo {
  std::string printer;
  Plate plate;  // a plate for this job only has the name it had in the store meanwhile
  bool plateForThisJob = false;
  bool landscape = false;
  SIZEL pageSize{0, 0};  // the page the render module makes, in dots
  Geometry geometry;
  RenderSettings settings;
  std::vector<uint8_t> devmode;  // the document's device mode
};

// What Begin is told: where the pages go and what the check will be.
struct JobLayout {
  Plate plate;  // the plate the job prints on (its name, for pages that show it)
  Geometry geometry;
  CheckSettings settings;
  CheckPolicy check = CheckPolicy::kWarn;
};

// One page as its source makes it: the page with the items the check measures (and its number
// and source as the findings name it), and what the source found on it itself (a template
// plate's codes). A page that cannot be made (`made` false; only under kOnly, where a source
// tells why instead of refusing the job) has its findings alone.
struct SourcePage {
  CheckedPage checked;
  std::vector<Finding> findings;
  bool made = true;
};

// The pages of a job, pulled one at a time. The calls come in this order: CallsForLandscape (at
// most once, when the request leaves the orientation to the pages), Begin once, then Next until
// it returns false. What a call throws ends the job and is thrown on by Print.
class PageSource {
 public:
  virtual ~PageSource() = default;
  // Whether the pages call for landscape on a plate of plateSize micrometres (width x length):
  // a document drawn lying down.
  virtual bool CallsForLandscape(SIZEL /*plateSize*/) const { return false; }
  // The job laid onto its plate (see above); throws for a page that does not fit or a bound.
  virtual void Begin(const JobLayout& /*layout*/) {}
  // The number of pages, when known before they are made; 0 when not.
  virtual int Count() const { return 0; }
  // Whether Begin made every page already (they are held until printed): then every page is
  // checked before the first is printed, so a job refused on its last page prints nothing at all,
  // not even its first page into the spooler.
  virtual bool Held() const { return false; }
  // Makes the next page into *page; false when there are no more.
  virtual bool Next(SourcePage* page) = 0;
};

struct Request {
  Choices choices;  // the settings; choices.plate is a form name when `plate` is not given
  // The plate as job::ResolvePlate resolved it: one of the printer's, or a size for this job
  // only. Empty: choices.plate as it stands (empty: the document's plate).
  std::optional<ResolvedPlate> plate;
  CheckPolicy check = CheckPolicy::kWarn;
  Destination destination = Destination::PrinterPort();
  bool keepBytes = false;               // PrintOutcome::run.bytes holds the whole job
  std::u16string document = u"Kelvra";  // the spooler job's document name
  // The work as it goes: phase "reading" (a page made; not for a source that holds its pages,
  // which reads them in Begin), "checking", "printing"; page 1-based, pages the source's Count()
  // (0 when not known).
  std::function<void(const char* phase, int page, int pages)> progress;
  // After the last byte, before the job is completed (run.h's RunOptions::beforeCommit); what it
  // throws aborts the job and is thrown on.
  std::function<void(const JobInfo& job, const Outcome& sofar)> beforeCommit;
  // When given, Begin runs inside it: the caller lets go of its hold on the session for that time
  // (the application draws a document's pages without the session lock), and a plate for this
  // job only is out of the store meanwhile, so no one else sees it.
  std::function<void(const std::function<void()>& work)> unlocked;
};

struct PrintOutcome {
  JobInfo job;
  Outcome run;                    // empty under kOnly
  std::vector<Finding> findings;  // in page order, the job's own with its first page
  std::vector<size_t> pageEnds;   // page i's findings end at findings[pageEnds[i]]
  int pages = 0;                  // the pages made (under kOnly, checked)
  bool printed = false;
};

// The job refused for its findings: a plate that cannot be made (kCannotMake, before anything
// is printed, with every such finding of the job), or under kStrict the first page with findings
// (with the job's findings up to it). what() is one line: "the finding's message", or "3 plate
// findings refuse the job; nothing was printed: the first's message", or "2 pre-flight findings
// on page 4; nothing was printed".
class Refused : public Error {
 public:
  enum class Why : uint8_t { kCannotMake, kStrict };
  Refused(Why why, int page, std::vector<Finding> findings);
  Why why() const { return why_; }
  int page() const { return page_; }
  const std::vector<Finding>& findings() const { return findings_; }

 private:
  Why why_;
  int page_;
  std::vector<Finding> findings_;
};

PrintOutcome Print(Session& session, const Request& request, PageSource& pages);

// The pages of a list, for a caller that has them already (the application's raster jobs).
class ListedPages : public PageSource {
 public:
  explicit ListedPages(std::vector<engine::Page> pages) : pages_(std::move(pages)) {}
  int Count() const override { return static_cast<int>(pages_.size()); }
  bool Next(SourcePage* page) override;

 private:
  std::vector<engine::Page> pages_;
  size_t next_ = 0;
};

// A plate chosen by its size (plate_size.h: "40x150", "40x150mm.Fullbleed", ...) becomes the form
// name of the printer's plate of that size, else is refused naming the nearest plates and the
// `kelvra forms add` line (kRefuse: the command line and the HTTP API); a name stays as it is.
// printerOption: the printer as the user named it, for that line.
void ResolvePlateChoice(Session& session, Choices* choices, const std::string& printerOption);

// The plate of a job as its preview draws it (decoder/preview.h).
decoder::PlateFrame PreviewFrame(const JobInfo& job);

// "1 pre-flight finding", "3 plate findings": a count and a word, plural when it is not 1.
std::string CountOf(size_t n, const char* word);

}  // namespace kelvra::job
