// SVG documents, read with librsvg from memory and drawn with cairo. The document is one page of
// its physical size: the width and height of its <svg> element in mm, cm, in, pt, pc or px (96 px
// to the inch); a side given in percent or missing follows the viewBox's aspect, and a document
// with neither is measured by its viewBox in px. It is drawn into that size at the resolution
// asked for (300 dpi exactly for a page printed one to one, see DrawnDots), only the rectangle
// that is kept, on white and without anti-aliasing (a user style
// sheet asks for crisp edges, as the printer's dots are black or white).
//
// Nothing outside the document is loaded: it is read without a base location, so references to
// other files stay empty (images embedded as data: URLs are drawn). librsvg keeps its XML
// parser's safety limits on.
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "job/error.h"
#include "job/picture_scale-private.h"
#include "job/reader_module-private.h"
#include "job/readers-private.h"

namespace kelvra::job {
namespace {

constexpr char kCrispStyle[] =
    "* { shape-rendering: crispEdges !important; text-rendering: optimizeSpeed !important; }";

struct GErrorDeleter {
  void operator()(GError* e) const { g_error_free(e); }
};
struct ObjectDeleter {
  void operator()(void* o) const { g_object_unref(o); }
};
struct SurfaceDeleter {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

std::string Words(GError* error, const char* otherwise) {
  std::unique_ptr<GError, GErrorDeleter> owned(error);
  std::string m = error != nullptr && error->message != nullptr ? error->message : otherwise;
  for (char& c : m) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  while (!m.empty() && (m.back() == ' ' || m.back() == '.')) m.pop_back();
  return m;
}

// A length in mm; nothing for units without a physical size (percent, em, ex).
std::optional<double> Millimetres(const RsvgLength& length) {
  const double v = length.length;
  switch (length.unit) {
    case RSVG_UNIT_MM:
      return v;
    case RSVG_UNIT_CM:
      return v * 10;
    case RSVG_UNIT_IN:
      return v * 25.4;
    case RSVG_UNIT_PT:
      return v * 25.4 / 72;
    case RSVG_UNIT_PC:
      return v * 25.4 / 6;
    case RSVG_UNIT_PX:
      return v * 25.4 / 96;
    default:
      return std::nullopt;
  }
}

class SvgReader : public Reader {
 public:
  SvgReader(std::span<const uint8_t> data, const std::string& name)
      : prefix_("SVG file " + name + ": ") {
    GError* error = nullptr;
    handle_.reset(rsvg_handle_new_from_data(data.data(), data.size(), &error));
    if (handle_ == nullptr) throw Error(prefix_ + "damaged: " + Words(error, "unreadable"));
    if (!rsvg_handle_set_stylesheet(handle(), reinterpret_cast<const guint8*>(kCrispStyle),
                                    sizeof(kCrispStyle) - 1, &error)) {
      throw Error(prefix_ + Words(error, "cannot be styled"));
    }

    gboolean hasWidth = FALSE, hasHeight = FALSE, hasViewBox = FALSE;
    RsvgLength width{}, height{};
    RsvgRectangle viewBox{};
    rsvg_handle_get_intrinsic_dimensions(handle(), &hasWidth, &width, &hasHeight, &height,
                                         &hasViewBox, &viewBox);
    // Sides in mm; 0 for one without a physical size.
    double w = hasWidth ? Millimetres(width).value_or(0) : 0;
    double h = hasHeight ? Millimetres(height).value_or(0) : 0;
    if (hasViewBox && viewBox.width > 0 && viewBox.height > 0) {
      if (w > 0 && h <= 0) h = w * viewBox.height / viewBox.width;
      if (h > 0 && w <= 0) w = h * viewBox.width / viewBox.height;
      if (w <= 0 && h <= 0) {
        w = viewBox.width * 25.4 / 96;
        h = viewBox.height * 25.4 / 96;
      }
    }
    if (!(w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h))) {
      throw Error(prefix_ + "has no size (give its svg element a width and a height)");
    }
    PageShape shape;
    shape.widthMm = w;
    shape.heightMm = h;
    pages_.push_back(shape);
  }

  engine::Image Decode(int, int outWidth, int outHeight, const RECTL& keepIn) override {
    const RECTL keep{std::max<LONG>(keepIn.left, 0), std::max<LONG>(keepIn.top, 0),
                     std::min<LONG>(keepIn.right, outWidth),
                     std::min<LONG>(keepIn.bottom, outHeight)};
    if (keep.left >= keep.right || keep.top >= keep.bottom) return WhiteImage(0, 0);
    const int w = keep.right - keep.left, h = keep.bottom - keep.top;
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
      throw std::bad_alloc();
    }
    {
      std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
      cairo_set_source_rgb(cr.get(), 1, 1, 1);
      cairo_paint(cr.get());
      cairo_set_antialias(cr.get(), CAIRO_ANTIALIAS_NONE);
      cairo_translate(cr.get(), -keep.left, -keep.top);
      // The document fills a viewport of the page's size in dots: 300 dpi exactly for a page
      // printed one to one (DrawnDots).
      const PageShape& shape = pages_[0];
      const RsvgRectangle viewport{0, 0, DrawnDots(shape.widthMm, outWidth),
                                   DrawnDots(shape.heightMm, outHeight)};
      GError* error = nullptr;
      if (!rsvg_handle_render_document(handle(), cr.get(), &viewport, &error)) {
        const std::string why = Words(error, "librsvg drew nothing");
        // librsvg's word for an allocation that failed.
        if (why.find("NoMemory") != std::string::npos) throw std::bad_alloc();
        throw Error(prefix_ + "cannot be drawn: " + why);
      }
    }
    cairo_surface_flush(surface.get());
    // CAIRO_FORMAT_RGB24 holds each pixel as a 32-bit xRGB in the machine's byte order.
    engine::Image out = WhiteImage(w, h);
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < h; ++y) {
      const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
      uint8_t* o = out.pixels.data() + static_cast<size_t>(y) * out.stride;
      for (int x = 0; x < w; ++x, o += 3) {
        o[0] = static_cast<uint8_t>(row[x] >> 16);
        o[1] = static_cast<uint8_t>(row[x] >> 8);
        o[2] = static_cast<uint8_t>(row[x]);
      }
    }
    return out;
  }

 private:
  RsvgHandle* handle() const { return static_cast<RsvgHandle*>(handle_.get()); }

  std::string prefix_;
  std::unique_ptr<void, ObjectDeleter> handle_;
};

}  // namespace

std::unique_ptr<Reader> in_module::OpenSvg(std::span<const uint8_t> bytes,
                                           const std::string& name) {
  return std::make_unique<SvgReader>(bytes, name);
}

}  // namespace kelvra::job
