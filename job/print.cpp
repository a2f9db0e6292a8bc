// job::Print: prepare, orientation, geometry, job-wide limits, pre-flight, run (see print.h).
#include "job/print.h"

#include <memory>
#include <utility>

#include "job/session.h"
#include "job/words.h"

namespace kelvra::job {
namespace {

std::string RefusalText(Refused::Why why, int page, const std::vector<Finding>& findings) {
  const std::string first = findings.empty() ? std::string() : OneLine(findings.front().message);
  if (why == Refused::Why::kCannotMake) {
    if (findings.size() == 1) return first;
    return CountOf(findings.size(), "plate finding") +
           " refuse the job; nothing was printed: " + first;
  }
  return CountOf(findings.size(), "pre-flight finding") + " on page " + std::to_string(page) +
         "; nothing was printed";
}

}  // namespace

std::string CountOf(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

Refused::Refused(Why why, int page, std::vector<Finding> findings)
    : Error(RefusalText(why, page, findings)),
      why_(why),
      page_(page),
      findings_(std::move(findings)) {}

bool ListedPages::Next(SourcePage* page) {
  if (next_ == pages_.size()) return false;
  page->checked.page = std::move(pages_[next_++]);
  return true;
}

void ResolvePlateChoice(Session& session, Choices* choices, const std::string& printerOption) {
  if (!ParsePlateSize(choices->plate)) return;
  choices->plate = PlateFormName(ListPlates(session, choices->printer), choices->plate,
                                 session.ResolvePrinter(choices->printer), printerOption);
}

decoder::PlateFrame PreviewFrame(const JobInfo& job) {
  return decoder::MakePlateFrame(
      job.plate.name, PlateSizeText(job.plate.size), job.plate.size.cx, job.plate.size.cy,
      job.landscape ? job.pageSize.cy : job.pageSize.cx, job.landscape, job.settings.mirror);
}

PrintOutcome Print(Session& session, const Request& request, PageSource& pages) {
  const auto progress = [&](const char* phase, int page, int count) {
    if (request.progress) request.progress(phase, page, count);
  };

  // Prepare, on the request's plate. A plate for this job only is added to the store for as
  // long as the job is prepared and runs (declared first, so it goes after the printer handle).
  Choices choices = request.choices;
  std::unique_ptr<JobPlate> custom;
  std::string customName;
  const bool forThisJob = request.plate && request.plate->forThisJob;
  if (request.plate && !forThisJob) choices.plate = request.plate->plate.name;
  const auto addPlate = [&] {
    if (!forThisJob) return;
    custom = std::make_unique<JobPlate>(session, choices.printer, request.plate->plate.size);
    if (!customName.empty() && custom->name() != customName) {
      throw Error("the custom plate " + customName + " for this job is taken meanwhile");
    }
    customName = custom->name();
    choices.plate = customName;
  };
  const int orientation = choices.orientation.value_or(kOrientationAuto);
  if (orientation == kOrientationLandscape) choices.landscape = true;
  addPlate();
  Prepared prepared = Prepare(session, choices);

  // Orientation: pages lying down on the plate turn a job whose orientation is left to them.
  if (!choices.landscape && orientation == kOrientationAuto &&
      pages.CallsForLandscape(prepared.plate.size)) {
    choices.landscape = true;
    prepared = Prepare(session, choices);
  }

  // Geometry, with the settings the render module will print with.
  PrintOutcome out;
  JobInfo& info = out.job;
  info.printer = prepared.printer;
  info.plate = prepared.plate;
  info.plateForThisJob = forThisJob;
  info.landscape = prepared.landscape;
  info.pageSize = prepared.pageSize;
  info.devmode = prepared.devmode;
  info.settings = ReadRenderSettings(prepared.handle.get(), prepared.devmode);
  info.geometry = MakeGeometry(prepared.plate.size, prepared.landscape, info.settings.mirror,
                               prepared.pageSize);
  JobLayout layout;
  layout.plate = info.plate;
  layout.geometry = info.geometry;
  layout.settings = CheckSettings{info.settings.color, info.settings.halftone};
  layout.check = request.check;

  // Job-wide limits: every page laid onto the plate before any is made.
  if (request.unlocked) {
    custom.reset();
    request.unlocked([&] { pages.Begin(layout); });
    if (request.check != CheckPolicy::kOnly) addPlate();
  } else {
    pages.Begin(layout);
  }

  // Pre-flight: each page checked as it is made. That halftoning does nothing in a colour job is
  // a finding of the whole job, told once, with the first page.
  const int count = pages.Count();
  bool jobWideTold = false;
  const auto make = [&](SourcePage* page) -> bool {
    const int n = out.pages + 1;
    // A source that holds its pages read them in Begin and told so itself.
    if (!pages.Held() && (count == 0 || n <= count)) progress("reading", n, count);
    if (!pages.Next(page)) return false;
    ++out.pages;
    if (page->checked.number == 0) page->checked.number = n;
    std::vector<Finding> found = std::move(page->findings);
    if (page->made && request.check != CheckPolicy::kNone) {
      progress("checking", n, count);
      for (Finding& f : Preflight({page->checked}, layout.geometry, layout.settings)) {
        if (f.kind == FindingKind::kHalftoneInColour && jobWideTold) continue;
        found.push_back(std::move(f));
      }
      jobWideTold = true;
    }
    if (!page->made && request.check != CheckPolicy::kOnly) {
      throw Refused(Refused::Why::kCannotMake, n, std::move(found));
    }
    if (request.check == CheckPolicy::kStrict && !found.empty()) {
      throw Refused(Refused::Why::kStrict, n, std::move(found));
    }
    out.findings.insert(out.findings.end(), std::make_move_iterator(found.begin()),
                        std::make_move_iterator(found.end()));
    out.pageEnds.push_back(out.findings.size());
    return true;
  };

  // Pages the source holds are all checked before the first is printed.
  std::vector<SourcePage> held;
  if (request.check == CheckPolicy::kOnly || pages.Held()) {
    for (SourcePage page; make(&page); page = SourcePage{}) {
      if (request.check != CheckPolicy::kOnly) held.push_back(std::move(page));
    }
    if (out.pages == 0) throw UsageError("nothing to print: the job has no pages");
    if (request.check == CheckPolicy::kOnly) return out;
  }

  // Run: one spooler job, the pages pulled one at a time.
  RunOptions options;
  options.keepBytes = request.keepBytes;
  options.document = request.document;
  options.onPage = [&](int page, int) { progress("printing", page, count); };
  if (request.beforeCommit) {
    options.beforeCommit = [&](const Outcome& sofar) { request.beforeCommit(info, sofar); };
  }
  size_t printedPages = 0;
  out.run = Run(
      session, prepared,
      [&](engine::Page* page) {
        if (pages.Held()) {
          if (printedPages == held.size()) return false;
          *page = std::move(held[printedPages++].checked.page);
          return true;
        }
        SourcePage made;
        if (!make(&made)) return false;
        *page = std::move(made.checked.page);
        return true;
      },
      request.destination, options);
  out.printed = true;
  return out;
}

}  // namespace kelvra::job
