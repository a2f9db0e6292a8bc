// The API's jobs through the job layer (see api_job.h).
#include "app/api_job.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/state.h"
#include "decoder/decoder.h"
#include "decoder/preview.h"
#include "job/error.h"
#include "job/geometry.h"
#include "job/plate_size.h"
#include "job/plates.h"
#include "job/render_settings.h"
#include "job/run.h"
#include "job/session.h"
#include "platform/kernel/output_file.h"

namespace kelvra::app {
namespace {

enum class Goal : uint8_t { kCheck, kPreview, kBytes };

std::string ItemName(const job::DocumentReader& reader, int page) {
  const job::Document& d = reader.document();
  if (!reader.sized()) return "the picture " + d.name;
  if (reader.pageCount() == 1 && d.kind == job::DocumentKind::kSvg) return "the drawing " + d.name;
  return "page " + std::to_string(page + 1) + " of " + d.name;
}

// The preview PNG of a job's bytes, drawn into a temporary file of the previews folder and read
// back (the decoder writes pictures to files only).
std::vector<uint8_t> PreviewPng(const std::vector<uint8_t>& bytes,
                                const decoder::PlateFrame& frame) {
  decoder::Job decoded;
  decoder::DecodeError decodeError;
  if (!decoder::DecodeJob(bytes, &decoded, &decodeError)) {
    throw job::Error("the job cannot be read back for its preview: " + decodeError.what());
  }
  char path[4096];
  std::snprintf(path, sizeof path, "%s/api-preview-XXXXXX", PreviewDir().c_str());
  const int fd = mkstemp(path);
  if (fd < 0) throw job::Error("no room for the preview in " + PreviewDir());
  close(fd);
  struct Remove {
    const char* path;
    ~Remove() { unlink(path); }
  } remove{path};
  kernel::OutputFile file;
  std::string error;
  if (!file.Open(path) || !decoder::WritePreviewPng(decoded, frame, &file, &error) ||
      !file.Commit()) {
    throw job::Error(error.empty() ? file.error() : error);
  }
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ApiOutcome Work(const ApiJob& request, Goal goal) {
  // Everything the request says is checked before the store is touched.
  if (request.documents.empty()) throw job::UsageError("nothing to print: give a document");
  job::Choices choices = job::ParseChoices(request.words);
  std::vector<job::DocumentReader> readers;
  for (const job::Document& d : request.documents) readers.emplace_back(d);
  job::LayoutOptions layout;
  layout.fit = request.fit;
  layout.portrait = request.portrait;

  ApiOutcome out;
  SessionLock lock;
  job::Session& session = lock.session();
  if (job::ParsePlateSize(choices.plate)) {
    choices.plate =
        job::PlateFormName(job::ListPlates(session, choices.printer), choices.plate,
                           session.ResolvePrinter(choices.printer), request.words.printer);
  }
  job::Prepared prepared = job::Prepare(session, choices);
  if (!choices.landscape && !layout.portrait) {
    for (const job::DocumentReader& r : readers) {
      if (!r.sized()) continue;
      if (job::LiesDown(r.shape(0), prepared.plate.size)) {
        choices.landscape = true;
        prepared = job::Prepare(session, choices);
      }
      break;
    }
  }
  const job::RenderSettings settings =
      job::ReadRenderSettings(prepared.handle.get(), prepared.devmode);
  const job::Geometry geometry = job::MakeGeometry(prepared.plate.size, prepared.landscape,
                                                   settings.mirror, prepared.pageSize);

  // Every page is placed before any is decoded, so a page that does not fit is refused first.
  std::vector<job::Placement> placements;
  for (const job::DocumentReader& r : readers) {
    for (int p = 0; p < r.pageCount(); ++p) placements.push_back(r.Place(p, layout, geometry));
  }
  job::CheckJobPictures(placements);
  std::vector<job::CheckedPage> checked;
  size_t at = 0;
  for (job::DocumentReader& r : readers) {
    for (int p = 0; p < r.pageCount(); ++p, ++at) {
      const job::PagePicture picture = r.Read(p, placements[at]);
      job::CheckedPage page;
      engine::ImageOp op;
      op.image = picture.image;
      op.fit = engine::ImageFit::kActualSize;
      op.at = picture.at;
      page.page.ops.push_back(op);
      page.items.push_back(job::PageItem{ItemName(r, p), picture.extent, false});
      page.number = static_cast<int>(at) + 1;
      if (readers.size() > 1) {
        page.source =
            r.document().name + (r.pageCount() > 1 ? " page " + std::to_string(p + 1) : "");
      }
      checked.push_back(std::move(page));
    }
  }
  out.findings = job::Preflight(checked, geometry, {settings.color, settings.halftone});
  out.plate = prepared.plate.name;
  out.landscape = prepared.landscape;
  out.pages = static_cast<int>(checked.size());
  if (goal == Goal::kCheck) return out;

  std::vector<engine::Page> pages;
  for (const job::CheckedPage& page : checked) pages.push_back(page.page);
  job::RunOptions options;
  options.document = u"kelvra print";
  options.keepBytes = true;
  const job::Outcome outcome =
      job::Run(session, prepared, pages,
               job::Destination::Sink([](const uint8_t*, size_t) { return true; }), options);
  if (goal == Goal::kBytes) {
    out.bytes = outcome.bytes;
    return out;
  }
  const job::Plate& plate = prepared.plate;
  const decoder::PlateFrame frame = decoder::MakePlateFrame(
      plate.name, job::PlateSizeText(plate.size), plate.size.cx, plate.size.cy,
      prepared.landscape ? prepared.pageSize.cy : prepared.pageSize.cx, prepared.landscape,
      settings.mirror);
  lock.Release();
  struct Retake {
    SessionLock& lock;
    ~Retake() { lock.Retake(); }
  } retake{lock};
  out.bytes = PreviewPng(outcome.bytes, frame);
  return out;
}

}  // namespace

ApiOutcome CheckJob(const ApiJob& request) {
  return Work(request, Goal::kCheck);
}
ApiOutcome PreviewJob(const ApiJob& request) {
  return Work(request, Goal::kPreview);
}
ApiOutcome MakeJob(const ApiJob& request) {
  return Work(request, Goal::kBytes);
}

}  // namespace kelvra::app
