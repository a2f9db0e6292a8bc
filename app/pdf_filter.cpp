// The PDF filter (see pdf_filter.h).
#include "app/pdf_filter.h"

#include <memory>
#include <vector>

#include "app/print_job.h"
#include "job/documents.h"
#include "job/error.h"
#include "job/geometry.h"
#include "job/render_settings.h"

namespace kelvra::app {

// Every failure, also one inside PrintPages, arrives as an exception at the one handler at the
// end, which frees the options and returns false.
bool PdfFilter(pappl_job_t* job, pappl_device_t* device, void* /*data*/) {
  // Declared outside the try so that the handler can free it; null means there is nothing to free.
  pappl_pr_options_t* options = nullptr;
  DeviceTurn turn(papplJobGetPrinter(job));
  try {
    job::DocumentReader reader(job::ReadDocument(papplJobGetFilename(job)));
    if (reader.document().kind != job::DocumentKind::kPdf) {
      throw job::Error(std::string("the document is ") +
                       job::DocumentKindName(reader.document().kind) + ", not PDF");
    }
    // The document is opened first because the options are made for its page count.
    options = papplJobCreatePrintOptions(job, static_cast<unsigned>(reader.pageCount()), true);
    if (options == nullptr) throw job::Error("the job's options cannot be read");
    JobSettings settings = SettingsFromOptions(job, *options);
    job::LayoutOptions layout;
    layout.fit = options->print_scaling != PAPPL_SCALING_NONE;
    layout.portrait = options->orientation_requested == IPP_ORIENT_PORTRAIT;
    // Turns the plate only when neither landscape nor portrait was asked for. The first page
    // decides for the whole document, and the count is tested so that shape(0) has a page to read.
    if (!settings.choices.landscape && !layout.portrait && reader.pageCount() > 0 &&
        job::LiesDown(reader.shape(0), settings.plate.size)) {
      settings.choices.landscape = true;
    }
    papplJobDeletePrintOptions(options);
    // The settings and layout hold what is needed by now. Without the null, a later exception
    // would delete the options a second time.
    options = nullptr;
    papplJobSetImpressions(job, reader.pageCount());

    // The pages are made in a callback because their geometry depends on the prepared plate, page
    // size and orientation.
    PrintPages(job, device, settings, [&](const job::Prepared& prepared) {
      const job::RenderSettings render =
          job::ReadRenderSettings(prepared.handle.get(), prepared.devmode);
      const job::Geometry geometry = job::MakeGeometry(prepared.plate.size, prepared.landscape,
                                                       render.mirror, prepared.pageSize);
      std::vector<job::Placement> placements;
      for (int p = 0; p < reader.pageCount(); ++p) {
        placements.push_back(reader.Place(p, layout, geometry));
      }
      // All placements are checked together before the first page is decoded, so a document
      // refused here costs no decoding.
      job::CheckJobPictures(placements);
      std::vector<engine::Page> pages;
      for (int p = 0; p < reader.pageCount(); ++p) {
        const job::PagePicture picture = reader.Read(p, placements[static_cast<size_t>(p)]);
        engine::ImageOp op;
        op.image = picture.image;
        // The picture was read for its placement, so the engine must not scale it again.
        op.fit = engine::ImageFit::kActualSize;
        op.at = picture.at;
        pages.push_back(engine::Page{{op}});
      }
      return pages;
    });
    // Reached only when PrintPages returned without throwing.
    papplJobSetImpressionsCompleted(job, reader.pageCount());
    turn.Leave(true);
    return true;
  } catch (const std::exception& e) {
    if (options != nullptr) papplJobDeletePrintOptions(options);
    // An exception after a cancel is not reported as a failure of the job, though the filter still
    // returns false.
    if (!papplJobIsCanceled(job)) FailJob(job, e.what());
    turn.Leave(true);
    return false;
  }
}

}  // namespace kelvra::app
