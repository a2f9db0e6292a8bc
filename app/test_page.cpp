// The printer's test page (see test_page.h).
#include "app/test_page.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <variant>

#include "app/print_job.h"
#include "app/state.h"
#include "job/error.h"
#include "job/plate_size.h"
#include "job/print.h"
#include "job/session.h"
#include "job/text.h"
#include "job/words.h"

namespace kelvra::app {
namespace {

constexpr double kDotsPerMillimetre = 300.0 / 25.4;

LONG Dots(double millimetres) {
  return static_cast<LONG>(std::lround(millimetres * kDotsPerMillimetre));
}

constexpr LONG kTickWidth = 2;
// Nothing but the rulers lies within this many millimetres of the top and left edges.
constexpr double kRulerMillimetres = 5;

// The ruler's tick length at a millimetre.
LONG TickLength(int millimetre) {
  if (millimetre % 10 == 0) return Dots(4);
  if (millimetre % 5 == 0) return Dots(2.5);
  return Dots(1.5);
}

// Ticks every millimetre along one edge (`alongTop`: along the top edge, the ticks hanging down
// from it; else along the left edge, pointing right), the centimetres numbered.
void AddRuler(engine::Page* page, SIZEL pageDots, bool alongTop) {
  const engine::Rgb black{0, 0, 0};
  const LONG extent = alongTop ? pageDots.cx : pageDots.cy;
  const LONG numberHeight = Dots(1.6);
  for (int mm = 0; RulerTickDot(mm) < extent; ++mm) {
    const LONG at = RulerTickDot(mm);
    const LONG end = std::min(at + kTickWidth, extent);
    const LONG length = TickLength(mm);
    page->ops.emplace_back(std::in_place_type<engine::RectOp>,
                           alongTop ? RECTL{at, 0, end, length} : RECTL{0, at, length, end}, black);
    if (mm % 10 != 0 || mm == 0) continue;
    // The number beside the long tick, in the 2.5 to 4 mm band that only long ticks reach.
    engine::TextOp number;
    number.text = std::to_string(mm / 10);
    number.height = numberHeight;
    number.color = black;
    number.origin = alongTop ? POINTL{at + kTickWidth + 3, Dots(4)}
                             : POINTL{Dots(2.6), at + kTickWidth + numberHeight * 3 / 4};
    page->ops.push_back(number);
  }
}

struct Ink {
  const char* name;
  const char* label;
};
constexpr Ink kInks[] = {
    {"black", "Black"}, {"red", "Red"}, {"green", "Green"}, {"blue", "Blue"}, {"yellow", "Yellow"}};

}  // namespace

int RulerTickDot(int millimetre) {
  return static_cast<int>(std::lround(millimetre * kDotsPerMillimetre));
}

engine::Page TestPage(const std::string& plateName, const std::string& sizeText, SIZEL pageDots) {
  engine::Page page;
  AddRuler(&page, pageDots, true);
  AddRuler(&page, pageDots, false);

  // The text: three lines of one height, as large as lets the longest fit the plate's width,
  // between 1 and 4 mm.
  const LONG left = Dots(kRulerMillimetres + 1);
  const LONG top = Dots(kRulerMillimetres + 1);
  const LONG width = std::max<LONG>(pageDots.cx - left - Dots(1), 1);
  // A glyph is about 0.6 em wide on average, so the longest line fits when its characters times
  // 0.6 em fill the width.
  size_t longest = std::string(kTestPageName).size();
  for (const std::string* line : {&plateName, &sizeText}) longest = std::max(longest, line->size());
  const LONG em = std::clamp<LONG>(static_cast<LONG>(width * 10 / (6 * static_cast<LONG>(longest))),
                                   Dots(1), Dots(4));
  const engine::Rgb black{0, 0, 0};
  LONG y = top;
  for (const std::string& line : {std::string(kTestPageName), plateName, sizeText}) {
    engine::TextOp text;
    text.text = line;
    text.height = em;
    text.color = black;
    text.origin = POINTL{left, y + em * 4 / 5};
    page.ops.push_back(text);
    y += em * 6 / 5;
  }

  // The inks: five squares, one under the other, as large as the rest of the plate allows (at
  // most 8 mm), 1 mm apart, each named on its right.
  const LONG gap = Dots(1);
  y += gap;
  const LONG room = (pageDots.cy - y - gap) / static_cast<LONG>(std::size(kInks)) - gap;
  const LONG side = std::clamp<LONG>(std::min(room, width / 2), 1, Dots(8));
  const LONG labelHeight = std::min(em, std::max<LONG>(side * 2 / 3, 1));
  for (const Ink& ink : kInks) {
    page.ops.emplace_back(std::in_place_type<engine::RectOp>, RECTL{left, y, left + side, y + side},
                          job::ParseColor("ink", ink.name));
    engine::TextOp label;
    label.text = ink.label;
    label.height = labelHeight;
    label.color = black;
    label.origin = POINTL{left + side + gap, y + side / 2 + labelHeight * 3 / 10};
    page.ops.push_back(label);
    y += side + gap;
  }
  return page;
}

const char* TestPageFile(pappl_printer_t* printer, char* buffer, size_t bufferSize) {
  try {
    // The job's settings as for an IPP job of the printer's defaults, in colour and portrait.
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    auto options = std::make_unique<pappl_pr_options_t>();
    options->media = data.media_default;
    options->copies = 1;
    options->print_color_mode = PAPPL_COLOR_MODE_COLOR;
    options->darkness_configured = data.darkness_configured;
    options->orientation_requested = IPP_ORIENT_PORTRAIT;
    const JobSettings settings = SettingsFromOptions(nullptr, *options);

    // The page is drawn for the plate the job prints on, over the part of the page that lies
    // on the plate (the page may reach beyond it by the head's whole bytes).
    struct TestPageSource : job::PageSource {
      void Begin(const job::JobLayout& layout) override {
        const job::Geometry& g = layout.geometry;
        page = TestPage(layout.plate.name, job::PlateSizeText(layout.plate.size),
                        SIZEL{std::min(g.page.cx, g.plate.cx), std::min(g.page.cy, g.plate.cy)});
      }
      int Count() const override { return 1; }
      bool Next(job::SourcePage* out) override {
        if (done) return false;
        done = true;
        out->checked.page = std::move(page);
        return true;
      }
      engine::Page page;
      bool done = false;
    } source;
    job::Request request;
    request.choices = settings.choices;
    request.plate = job::ResolvedPlate{settings.plate, settings.plateForThisJob};
    request.check = job::CheckPolicy::kNone;
    request.destination = job::Destination::Sink([](const uint8_t*, size_t) { return true; });
    request.keepBytes = true;
    request.document = u"Test Page";
    SessionLock lock;
    const job::Outcome outcome = job::Print(lock.session(), request, source).run;

    const std::string path =
        std::string(papplGetTempDir()) + "/kelvra-test-page-XXXXXX" + kTestPageSuffix;
    if (path.size() >= bufferSize) throw job::Error("the temporary folder's name is too long");
    std::snprintf(buffer, bufferSize, "%s", path.c_str());
    const int fd = mkostemps(buffer, static_cast<int>(std::strlen(kTestPageSuffix)), O_CLOEXEC);
    if (fd < 0) throw job::Error(path + " cannot be made: " + std::strerror(errno));
    const ssize_t written = write(fd, outcome.bytes.data(), outcome.bytes.size());
    const bool ok = written == static_cast<ssize_t>(outcome.bytes.size()) && close(fd) == 0;
    if (!ok) {
      if (written != static_cast<ssize_t>(outcome.bytes.size())) close(fd);
      unlink(buffer);
      throw job::Error(std::string(buffer) + " cannot be written");
    }
    return buffer;
  } catch (const std::exception& e) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The test page cannot be made: %s",
                    job::OneLine(e.what()).c_str());
    return nullptr;
  }
}

}  // namespace kelvra::app
