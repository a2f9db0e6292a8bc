// Documents' pages as a job's page source (see document_pages.h).
#include "job/document_pages.h"

#include <utility>

namespace kelvra::job {
namespace {

// What a page is called in the check's findings.
std::string ItemName(const DocumentReader& reader, int page) {
  // An unsized document is a picture whatever its page count; an SVG is called a drawing only when
  // it has a single page.
  const Document& d = reader.document();
  if (!reader.sized()) return "the picture " + d.name;
  if (reader.pageCount() == 1 && d.kind == DocumentKind::kSvg) return "the drawing " + d.name;
  return "page " + std::to_string(page + 1) + " of " + d.name;
}

}  // namespace

DocumentPages::DocumentPages(std::vector<DocumentReader> readers, const LayoutOptions& layout,
                             const std::string& pageList, std::vector<engine::TextOp> text)
    : readers_(std::move(readers)), layout_(layout), text_(std::move(text)) {
  std::vector<JobPage> all;
  for (size_t d = 0; d < readers_.size(); ++d) {
    for (int p = 0; p < readers_[d].pageCount(); ++p) {
      // The number runs on across documents: after a 3-page first document, the second one's first
      // page is number 4. Page lists count the same way.
      all.push_back(JobPage{static_cast<int>(d), p, static_cast<int>(all.size()) + 1});
    }
  }
  // Without this page, text given with no documents would have nowhere to go.
  if (all.empty() && !text_.empty()) all.push_back(JobPage{});
  if (pageList.empty()) {
    pages_ = std::move(all);
  } else {
    for (int n : ParsePageList(pageList, static_cast<int>(all.size()))) {
      // ParsePageList refuses numbers outside 1 to all.size(), so the index holds. A page named
      // twice is printed twice, in the order of the list.
      pages_.push_back(all[static_cast<size_t>(n - 1)]);
    }
  }
}

bool DocumentPages::CallsForLandscape(SIZEL plateSize) const {
  if (layout_.portrait) return false;
  // The first page with a physical size decides.
  for (const JobPage& p : pages_) {
    // Pages of text alone and pictures have no physical size and are passed over; if nothing else
    // is selected, the job stays upright.
    if (p.document < 0) continue;
    const DocumentReader& reader = readers_[static_cast<size_t>(p.document)];
    if (reader.sized()) return LiesDown(reader.shape(p.page), plateSize);
  }
  return false;
}

void DocumentPages::Begin(const JobLayout& layout) {
  // Every page is placed before any is decoded, so a page that does not fit is refused first.
  placements_.clear();
  plateAt_ = layout.geometry.plateAt;
  for (const JobPage& p : pages_) {
    if (p.document < 0) {
      // An empty placement keeps placements_ in step with pages_, since Next looks both up with
      // the same index.
      placements_.emplace_back();
      continue;
    }
    const DocumentReader& reader = readers_[static_cast<size_t>(p.document)];
    LayoutOptions options = layout_;
    // The rule sets fit in this page's own copy of the options, so layout_ stays as given and each
    // page can be decided differently.
    if (fitRule_) options.fit = fitRule_(reader, p.page, layout.geometry);
    placements_.push_back(reader.Place(p.page, options, layout.geometry));
  }
  CheckJobPictures(placements_);
  if (!readAhead_) return;
  for (size_t i = 0; i < pages_.size(); ++i) {
    const JobPage& p = pages_[i];
    if (reading_) reading_(static_cast<int>(i + 1), Count());
    // One entry per selected page, text pages included, so that held_[i] belongs to pages_[i].
    held_.push_back(p.document < 0
                        ? PagePicture{}
                        : readers_[static_cast<size_t>(p.document)].Read(p.page, placements_[i]));
  }
}

bool DocumentPages::Next(SourcePage* out) {
  if (next_ == pages_.size()) return false;
  // The index moves on before the page is read, so a read that throws is not tried again by the
  // next call.
  const size_t i = next_++;
  const JobPage& p = pages_[i];
  CheckedPage& page = out->checked;
  page.number = p.number;
  if (p.document >= 0) {
    DocumentReader& reader = readers_[static_cast<size_t>(p.document)];
    PagePicture picture = readAhead_ ? std::move(held_[i]) : reader.Read(p.page, placements_[i]);
    engine::ImageOp op;
    op.image = std::move(picture.image);
    // The reader has already delivered the picture in its final dots; scaling again here would
    // blur it.
    op.fit = engine::ImageFit::kActualSize;
    op.at = picture.at;
    page.page.ops.push_back(std::move(op));
    // The extent, not the size of the decoded part, goes to the check, so a picture cut at the
    // canvas is still measured whole.
    page.items.push_back(PageItem{ItemName(reader, p.page), picture.extent, false});
    if (readers_.size() > 1) {
      page.source = reader.document().name +
                    (reader.pageCount() > 1 ? " page " + std::to_string(p.page + 1) : "");
    }
  }
  // The first selected page carries the text, whichever page of a document that is.
  if (i == 0) {
    // op is a copy: text_ keeps its origins relative to the plate, and the shifted copy serves
    // both the page and the item measured.
    for (engine::TextOp op : text_) {
      op.origin = POINTL{op.origin.x + plateAt_.x, op.origin.y + plateAt_.y};
      page.page.ops.push_back(op);
      page.items.push_back(TextItem(op));
    }
  }
  return true;
}

}  // namespace kelvra::job
