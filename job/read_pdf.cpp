// PDF documents, read with poppler (its C++ interface) from memory. Every page is a page of the
// document; its size is its crop box as displayed (turned by the page's /Rotate), in mm. A page
// is rendered with poppler's Splash renderer at the resolution that gives the size asked for
// (300 dpi exactly for a page printed one to one, see DrawnDots),
// only the rectangle that is kept, on white paper and without anti-aliasing: the printer's dots
// are black or white, so a crisp edge prints as drawn rather than as a fringe of greys split at
// the classification's threshold.
//
// poppler reports problems through one process-wide callback. All poppler calls here take one
// lock, set the callback to collect the messages of that call, and restore it afterwards; a
// document whose cross-reference table poppler has to rebuild is refused as damaged.
//
// Some damaged files keep poppler's parser busy for minutes, and some pages draw without end;
// poppler has no way to stop either. Documents are therefore read by this code in a child process
// with time and memory limits (reader_child.h), never in the job's own process.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-image.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "job/error.h"
#include "job/picture_scale-private.h"
#include "job/reader_module-private.h"
#include "job/readers-private.h"

namespace kelvra::job {
namespace {

constexpr double kMillimetresPerPoint = 25.4 / 72.0;

std::mutex& PopplerLock() {
  static std::mutex lock;
  return lock;
}

void Collect(const std::string& message, void* closure) {
  auto* messages = static_cast<std::vector<std::string>*>(closure);
  if (messages->size() < 8) messages->push_back(message);
}

void Ignore(const std::string&, void*) {}

// Holds the lock and sends poppler's messages to `messages` for as long as it lives.
class PopplerCall {
 public:
  explicit PopplerCall(std::vector<std::string>* messages) : guard_(PopplerLock()) {
    messages->clear();
    poppler::set_debug_error_function(Collect, messages);
  }
  ~PopplerCall() { poppler::set_debug_error_function(Ignore, nullptr); }
  PopplerCall(const PopplerCall&) = delete;
  PopplerCall& operator=(const PopplerCall&) = delete;

 private:
  std::lock_guard<std::mutex> guard_;
};

bool Mentions(const std::vector<std::string>& messages, const char* word) {
  for (const std::string& m : messages) {
    if (m.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string FirstMessage(const std::vector<std::string>& messages, const char* otherwise) {
  if (messages.empty()) return otherwise;
  std::string m = messages.front();
  while (!m.empty() && (m.back() == '\n' || m.back() == '.')) m.pop_back();
  for (char& c : m) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return m;
}

bool Turned(const poppler::page& page) {
  const auto o = page.orientation();
  return o == poppler::page::landscape || o == poppler::page::seascape;
}

// Loads the document and reads its pages' sizes; throws Error naming what is wrong.
// REQUIRES: the poppler lock is held (a PopplerCall collecting into `messages`).
std::unique_ptr<poppler::document> Open(std::span<const uint8_t> data, const std::string& prefix,
                                        const std::vector<std::string>& messages,
                                        std::vector<PageShape>* pages) {
  std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(
      reinterpret_cast<const char*>(data.data()), static_cast<int>(data.size())));
  if (document == nullptr) {
    throw Error(prefix + "damaged: " + FirstMessage(messages, "poppler cannot read it"));
  }
  if (Mentions(messages, "damaged") || Mentions(messages, "reconstruct")) {
    throw Error(prefix + "damaged: " + FirstMessage(messages, "its index is broken"));
  }
  if (document->is_locked()) throw Error(prefix + "is protected by a password");
  const int count = document->pages();
  if (count <= 0) throw Error(prefix + "has no pages");
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<poppler::page> page(document->create_page(i));
    if (page == nullptr) throw Error(prefix + "page " + std::to_string(i + 1) + " is damaged");
    const poppler::rectf box = page->page_rect(poppler::crop_box);
    double w = box.width() * kMillimetresPerPoint, h = box.height() * kMillimetresPerPoint;
    if (Turned(*page)) std::swap(w, h);
    if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) {
      throw Error(prefix + "page " + std::to_string(i + 1) + " has no size");
    }
    PageShape shape;
    shape.widthMm = w;
    shape.heightMm = h;
    pages->push_back(shape);
  }
  return document;
}

class PdfReader : public Reader {
 public:
  PdfReader(std::span<const uint8_t> data, const std::string& name)
      : prefix_("PDF file " + name + ": ") {
    if (data.size() > static_cast<size_t>(INT_MAX)) throw Error(prefix_ + "too large");
    PopplerCall call(&messages_);
    document_ = Open(data, prefix_, messages_, &pages_);
  }

  ~PdfReader() override {
    PopplerCall call(&messages_);
    document_.reset();
  }

  engine::Image Decode(int pageIndex, int outWidth, int outHeight, const RECTL& keepIn) override {
    const RECTL keep{std::max<LONG>(keepIn.left, 0), std::max<LONG>(keepIn.top, 0),
                     std::min<LONG>(keepIn.right, outWidth),
                     std::min<LONG>(keepIn.bottom, outHeight)};
    if (keep.left >= keep.right || keep.top >= keep.bottom) return WhiteImage(0, 0);
    const PageShape& shape = pages_[pageIndex];
    // The resolution that makes the page outWidth x outHeight dots: 300 dpi for a page printed
    // one to one (DrawnDots).
    const double xres = DrawnDots(shape.widthMm, outWidth) * 25.4 / shape.widthMm;
    const double yres = DrawnDots(shape.heightMm, outHeight) * 25.4 / shape.heightMm;

    PopplerCall call(&messages_);
    std::unique_ptr<poppler::page> page(document_->create_page(pageIndex));
    if (page == nullptr) {
      throw Error(prefix_ + "page " + std::to_string(pageIndex + 1) + " is damaged");
    }
    poppler::page_renderer renderer;
    renderer.set_render_hints(0);
    renderer.set_paper_color(0xFFFFFFFFu);
    renderer.set_image_format(poppler::image::format_rgb24);
    const int w = keep.right - keep.left, h = keep.bottom - keep.top;
    const poppler::image image =
        renderer.render_page(page.get(), xres, yres, keep.left, keep.top, w, h);
    if (!image.is_valid() || image.width() != w || image.height() != h) {
      throw Error(prefix_ + "page " + std::to_string(pageIndex + 1) +
                  " cannot be drawn: " + FirstMessage(messages_, "poppler drew nothing"));
    }
    // format_rgb24 holds each pixel as three bytes, red, green, blue.
    engine::Image out = WhiteImage(w, h);
    for (int y = 0; y < h; ++y) {
      std::memcpy(out.pixels.data() + static_cast<size_t>(y) * out.stride,
                  image.const_data() + static_cast<size_t>(y) * image.bytes_per_row(),
                  3 * static_cast<size_t>(w));
    }
    return out;
  }

 private:
  std::string prefix_;
  std::vector<std::string> messages_;
  std::unique_ptr<poppler::document> document_;
};

}  // namespace

std::unique_ptr<Reader> in_module::OpenPdf(std::span<const uint8_t> bytes,
                                           const std::string& name) {
  return std::make_unique<PdfReader>(bytes, name);
}

}  // namespace kelvra::job
