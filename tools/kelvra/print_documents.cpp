// Documents onto pages for `kelvra print`, its progress line and its findings as JSON.
#include "tools/kelvra/print_documents.h"

#include <unistd.h>

#include <cmath>

#include "job/error.h"
#include "job/words.h"

namespace kelvra::cli {
namespace {

// Inclusive bounds are not assumed here: both values go to ParseWholeNumber as the limits for a
// numeric --dpi, and the word "file" never reaches them.
constexpr int kMinDpi = 10, kMaxDpi = 9600;

// Scales to tenths, rounds to a whole number and scales back: 12.34 becomes 123.4, then 123, then
// 12.3. Halves go away from zero.
double Tenth(double mm) {
  return std::round(mm * 10) / 10;
}

// What a page is called in the check's findings.
std::string ItemName(const job::DocumentReader& reader, int page) {
  // The unsized case is tested first, so a picture is never called a page. The page index counts
  // from 0, hence the +1 in the last form.
  const job::Document& d = reader.document();
  if (!reader.sized()) return "the picture " + d.name;
  if (reader.pageCount() == 1 && d.kind == job::DocumentKind::kSvg) return "the drawing " + d.name;
  return "page " + std::to_string(page + 1) + " of " + d.name;
}

}  // namespace

// The --dpi value is parsed before any file is opened, so a bad one throws without a read. The
// full page list is then built across all files, because --pages counts over the whole job.
Documents OpenDocuments(const DocumentWords& words, bool hasText) {
  Documents docs;
  if (words.dpi == "file") {
    docs.layout.resolution = job::Resolution::kFromFile;
  } else if (!words.dpi.empty()) {
    docs.layout.resolution = job::Resolution::kGiven;
    docs.layout.dpi = job::ParseWholeNumber("--dpi", words.dpi, kMinDpi, kMaxDpi);
  }
  docs.layout.fit = words.fit;
  docs.layout.portrait = words.portrait;
  std::vector<JobPage> all;
  for (const std::string& file : words.files) {
    docs.readers.emplace_back(job::ReadDocument(file));
    const int index = static_cast<int>(docs.readers.size()) - 1;
    for (int p = 0; p < docs.readers.back().pageCount(); ++p) {
      // The number is the list size before the push plus one. With files of 2 and 3 pages, the
      // second file's first page becomes {1, 0, 3}.
      all.push_back(JobPage{index, p, static_cast<int>(all.size()) + 1});
    }
  }
  if (all.empty() && hasText) all.push_back(JobPage{});
  if (words.pages.empty()) {
    docs.pages = std::move(all);
  } else {
    // The n - 1 index relies on ParsePageList returning numbers from 1 to the size it is given.
    // Each entry keeps its job-wide number: in the example above, --pages 4 selects {1, 1, 4},
    // which is still reported as page 4.
    for (int n : job::ParsePageList(words.pages, static_cast<int>(all.size()))) {
      docs.pages.push_back(all[static_cast<size_t>(n - 1)]);
    }
  }
  return docs;
}

bool DocumentsCallForLandscape(const Documents& documents, SIZEL plateSize) {
  if (documents.layout.portrait) return false;
  // The first page with a physical size decides.
  for (const JobPage& p : documents.pages) {
    // A text page has document -1, which would turn into a huge index in the cast below.
    if (p.document < 0) continue;
    const job::DocumentReader& reader = documents.readers[static_cast<size_t>(p.document)];
    if (reader.sized()) return job::LiesDown(reader.shape(p.page), plateSize);
  }
  return false;
}

// It is standard error that is tested, so redirecting standard output leaves the updating line in
// place.
Progress::Progress(bool quiet) : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1) {}

void Progress::Step(const char* phase, int page, int pages) {
  if (quiet_) return;
  if (terminal_) {
    // The carriage return and erase code wipe the previous text, so a shorter line leaves no tail
    // behind.
    std::fprintf(stderr, "\r\x1b[Kkelvra: %s page %d of %d", phase, page, pages);
    std::fflush(stderr);
    // Only "printing" is logged here, so the earlier phases do not repeat the same page numbers in
    // a log.
    shown_ = true;
  } else if (pages > 1 && std::string(phase) == "printing") {
    std::fprintf(stderr, "page %d/%d\n", page, pages);
  }
}

void Progress::Warn(const std::string& line) {
  if (quiet_) return;
  Clear();
  std::fprintf(stderr, "kelvra: warning: %s\n", job::OneLine(line).c_str());
}

// Only the terminal branch of Step sets shown_, so no escape codes reach a redirected stream, and
// repeated calls, including the destructor's, do nothing.
void Progress::Clear() {
  if (!shown_) return;
  std::fprintf(stderr, "\r\x1b[K");
  std::fflush(stderr);
  shown_ = false;
}

std::vector<job::CheckedPage> ReadPages(Documents& documents, const job::Geometry& geometry,
                                        const std::vector<engine::TextOp>& text,
                                        Progress& progress) {
  // Every page is placed before any is decoded, so a page that does not fit is refused first.
  std::vector<job::Placement> placements;
  for (const JobPage& p : documents.pages) {
    // The blank placement of a text page keeps placements and documents.pages at matching indexes,
    // which the loop below depends on.
    placements.push_back(p.document < 0 ? job::Placement{}
                                        : documents.readers[static_cast<size_t>(p.document)].Place(
                                              p.page, documents.layout, geometry));
  }
  job::CheckJobPictures(placements);
  std::vector<job::CheckedPage> pages;
  const int count = static_cast<int>(documents.pages.size());
  for (int i = 0; i < count; ++i) {
    const JobPage& p = documents.pages[static_cast<size_t>(i)];
    progress.Step("reading", i + 1, count);
    job::CheckedPage out;
    out.number = p.number;
    if (p.document >= 0) {
      job::DocumentReader& reader = documents.readers[static_cast<size_t>(p.document)];
      const job::PagePicture picture = reader.Read(p.page, placements[static_cast<size_t>(i)]);
      engine::ImageOp op;
      op.image = picture.image;
      // Place has already applied the layout options, so the engine must not scale the picture
      // again.
      op.fit = engine::ImageFit::kActualSize;
      op.at = picture.at;
      out.page.ops.push_back(op);
      out.items.push_back(job::PageItem{ItemName(reader, p.page), picture.extent, false});
      // The count is of opened documents, not selected ones, so the source is named even if
      // --pages leaves pages from just one of them.
      if (documents.readers.size() > 1) {
        out.source = reader.document().name +
                     (reader.pageCount() > 1 ? " page " + std::to_string(p.page + 1) : "");
      }
    }
    pages.push_back(std::move(out));
  }
  if (!text.empty()) {
    // Calling front() on an empty vector is undefined, so a page is made first. Otherwise the text
    // follows the picture in the ops of the first selected page, which need not be page 1 of the
    // job.
    if (pages.empty()) pages.emplace_back();
    for (const engine::TextOp& op : text) {
      pages.front().page.ops.push_back(op);
      pages.front().items.push_back(job::TextItem(op));
    }
  }
  return pages;
}

nlohmann::json FindingsJson(const std::vector<job::Finding>& findings) {
  // The order must match that of Finding::inks, since the loop below pairs names and values by
  // index.
  static constexpr const char* kInks[] = {"black", "red", "green", "blue", "yellow"};
  // Starting from an explicit array makes no findings come out as [] instead of null.
  nlohmann::json list = nlohmann::json::array();
  for (const job::Finding& f : findings) {
    nlohmann::json item = {
        {"page", f.page},
        {"kind", job::FindingKindName(f.kind)},
        {"what", f.what},
        {"where_mm",
         {{"left", Tenth(job::DotsToMillimetres(f.where.left))},
          {"top", Tenth(job::DotsToMillimetres(f.where.top))},
          {"right", Tenth(job::DotsToMillimetres(f.where.right))},
          {"bottom", Tenth(job::DotsToMillimetres(f.where.bottom))}}},
        {"dots", f.dots},
        {"amount", f.amount},
        {"hint", f.hint},
        {"message", f.message},
    };
    // Other kinds have no "inks" key at all, so a consumer must check for it.
    if (f.kind == job::FindingKind::kNoInk || f.kind == job::FindingKind::kOtherInk) {
      nlohmann::json inks = nlohmann::json::object();
      for (int i = 0; i < 5; ++i) inks[kInks[i]] = f.inks[static_cast<size_t>(i)];
      item["inks"] = inks;
    }
    list.push_back(item);
  }
  return list;
}

}  // namespace kelvra::cli
