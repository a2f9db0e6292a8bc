// The printer application behind CUPS: a private cupsd (tests/support/cupsd.h) with a driverless
// `everywhere` queue whose device is a real kelvra-app (tests/support/app_server.h), a PDF printed
// with `lp`, and what the application's printer received decoded with the decoder.
//
// The dots the job must hold are worked out here: the PDF page is the 40 x 150 mm plate, its
// boxes given in dots at 300 dpi from the page's top-left; on a 40 mm plate (472 dots of the
// 704-dot head, centred) page column x prints as head dot 120 + x.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app_server.h"
#include "cupsd.h"
#include "decoder.h"
#include "job_dots.h"
#include "make_documents.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using kelvra::test::Cupsd;
using kelvra::test::Dots;

// The page of the 40 x 150 mm plate: a black square and a red bar.
kelvra::test::PdfPage Page() {
  return {40, 150, {{100, 200, 150, 150, {0, 0, 0}}, {59, 1181, 236, 118, {255, 0, 0}}}};
}

TEST(AppBehindCups, AnEverywhereQueuePrintsAPdfThroughTheApplication) {
  AppServer app;
  std::string error;
  ASSERT_TRUE(app.Start(&error)) << error;
  Cupsd cupsd;
  ASSERT_TRUE(cupsd.Start({}, &error)) << error;
  // lpadmin asks the application for its attributes and makes the queue's PPD from them.
  ASSERT_TRUE(cupsd.AddEverywhereQueue("Plate", app.printerUri(), &error)) << error;
  const std::string pdf = cupsd.File("squares.pdf");
  kelvra::test::WritePdf(pdf, {Page()});

  struct Case {
    const char* why;
    std::vector<std::string> options;
    char barInk;  // the square is black in both
  } cases[] = {
      {"the queue's default, monochrome", {"media=om_plate-40mmx150mm_40x150mm"}, 'k'},
      // As a print dialog asks for colour: the queue's PPD option, which CUPS's ipp backend
      // sends as print-color-mode=color (a print-color-mode option of lp's own is overridden
      // by the PPD's default).
      {"colour", {"media=om_plate-40mmx150mm_40x150mm", "ColorModel=RGB"}, 'r'},
  };
  size_t before = 0;  // the printer's file: device keeps every job, one after the other
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const int id = cupsd.Submit("Plate", pdf, c.options, &error);
    ASSERT_GT(id, 0) << error;
    const Cupsd::JobOutcome outcome = cupsd.WaitForJob("Plate", id, 60000);
    ASSERT_TRUE(outcome.finished) << outcome.error << "\n" << cupsd.JobLog(id);
    ASSERT_EQ(outcome.state, "completed") << outcome.reasons << "\n" << cupsd.JobLog(id);

    // CUPS's ipp backend waits for the application's job to end; the job is then whole.
    const std::vector<uint8_t> file = kelvra::test::ReadFile(app.outputPath());
    ASSERT_GT(file.size(), before);
    const std::vector<uint8_t> bytes(file.begin() + static_cast<std::ptrdiff_t>(before),
                                     file.end());
    before = file.size();
    kelvra::decoder::Job job;
    kelvra::decoder::DecodeError decodeError;
    ASSERT_TRUE(kelvra::decoder::DecodeJob(bytes, &job, &decodeError)) << decodeError.what() << "\n"
                                                                       << app.LogTail();
    ASSERT_EQ(job.pages.size(), 1u);
    for (const auto& plane : job.pages[0].planes) {
      EXPECT_EQ(plane.header.width, 472);
      EXPECT_EQ(plane.header.plateLength(), 1771);
    }

    // Where a box's edges fall between two dots depends on how the page is rasterised, so every
    // dot inside a box less one dot along each edge must be there, in the box's ink, and none
    // may lie outside the boxes grown by one dot.
    const Dots dots = kelvra::test::JobDots(job);
    Dots inner, outer;
    for (const kelvra::test::Box& b : Page().boxes) {
      const char ink = b.color.r == 0 ? 'k' : c.barInk;
      for (int y = b.y - 1; y <= b.y + b.height; ++y) {
        for (int x = b.x - 1; x <= b.x + b.width; ++x) {
          const bool edge =
              y < b.y + 1 || y >= b.y + b.height - 1 || x < b.x + 1 || x >= b.x + b.width - 1;
          outer.insert({0, ink, y, 120 + x});
          if (!edge) inner.insert({0, ink, y, 120 + x});
        }
      }
    }
    EXPECT_TRUE(std::includes(dots.begin(), dots.end(), inner.begin(), inner.end()))
        << dots.size() << " dots printed\n"
        << cupsd.JobLog(id);
    EXPECT_TRUE(std::includes(outer.begin(), outer.end(), dots.begin(), dots.end()))
        << dots.size() << " dots printed\n"
        << cupsd.JobLog(id);
  }
}

}  // namespace
