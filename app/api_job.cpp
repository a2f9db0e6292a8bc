// The API's jobs through the job layer (see api_job.h).
#include "app/api_job.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "app/api_error.h"
#include "app/api_templates.h"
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
#include "job/template_plate.h"
#include "job/words.h"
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

// The preview of a job's bytes on the prepared plate.
std::vector<uint8_t> PreviewOf(SessionLock& lock, const job::Prepared& prepared, bool mirror,
                               const std::vector<uint8_t>& bytes) {
  const job::Plate& plate = prepared.plate;
  const decoder::PlateFrame frame = decoder::MakePlateFrame(
      plate.name, job::PlateSizeText(plate.size), plate.size.cx, plate.size.cy,
      prepared.landscape ? prepared.pageSize.cy : prepared.pageSize.cx, prepared.landscape, mirror);
  lock.Release();
  struct Retake {
    SessionLock& lock;
    ~Retake() { lock.Retake(); }
  } retake{lock};
  return PreviewPng(bytes, frame);
}

std::string Plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The plates of a template job and what each is made from (as `kelvra print --template`).
struct Plan {
  const job::DataTable* data = nullptr;
  std::vector<job::PlatePlan> plates;
  job::FieldValues Values(size_t i) const { return job::PlateValues(data, plates[i]); }
  std::string Source(size_t i) const { return job::PlateSource(data, plates[i]); }
};

Plan MakePlan(const ApiJob& r) {
  Plan plan;
  job::PlanOptions options;
  options.copiesField = r.copiesField;
  if (!r.serial.empty()) options.serial = job::ParseSerial(r.serial);
  if (!r.data) {
    if (!r.copiesField.empty()) throw job::UsageError("--copies-field needs --data");
    if (!options.serial) {
      plan.plates.push_back(job::PlatePlan{});  // one plate of the template as it stands
    } else {
      plan.plates = job::PlanPlates(nullptr, options);
    }
    return plan;
  }
  plan.data = &*r.data;
  plan.plates = job::PlanPlates(plan.data, options);
  return plan;
}

job::CheckedPlate MakeAndCheck(const job::TemplateLayout& layout, const Plan& plan, size_t i,
                               const job::CheckSettings& settings) {
  return job::MakeCheckedPlate(layout, plan.Values(i), static_cast<int>(i) + 1, plan.Source(i),
                               settings);
}

ApiOutcome TemplateWork(const ApiJob& request, Goal goal) {
  job::Choices choices = job::ParseChoices(request.words);
  const job::Template tmpl = [&] {
    if (!request.templateText.empty()) {
      return job::Template::Parse(
          std::span(reinterpret_cast<const uint8_t*>(request.templateText.data()),
                    request.templateText.size()),
          "the built-in template");
    }
    if (TemplateText(request.templateName).empty()) {
      throw ApiError(HTTP_STATUS_NOT_FOUND,
                     "there is no template \"" + request.templateName + "\"");
    }
    return LoadTemplate(request.templateName);
  }();
  const Plan plan = MakePlan(request);

  ApiOutcome out;
  SessionLock lock;
  job::Session& session = lock.session();
  if (job::ParsePlateSize(choices.plate)) {
    choices.plate =
        job::PlateFormName(job::ListPlates(session, choices.printer), choices.plate,
                           session.ResolvePrinter(choices.printer), request.words.printer);
  }
  job::Prepared prepared = job::Prepare(session, choices);
  if (!choices.landscape && !request.portrait && job::TemplateLiesDown(tmpl, prepared.plate.size)) {
    choices.landscape = true;
    prepared = job::Prepare(session, choices);
  }
  const job::RenderSettings settings =
      job::ReadRenderSettings(prepared.handle.get(), prepared.devmode);
  const job::Geometry geometry = job::MakeGeometry(prepared.plate.size, prepared.landscape,
                                                   settings.mirror, prepared.pageSize);
  const job::TemplateLayout layout = job::LayOutTemplate(tmpl, geometry);
  const job::CheckSettings checkSettings{settings.color, settings.halftone};
  const size_t count = plan.plates.size();
  out.plate = prepared.plate.name;
  out.landscape = prepared.landscape;
  out.pages = static_cast<int>(count);

  if (goal == Goal::kCheck) {
    for (size_t i = 0; i < count; ++i) {
      job::CheckedPlate plate = MakeAndCheck(layout, plan, i, checkSettings);
      out.findings.insert(out.findings.end(), plate.findings.begin(), plate.findings.end());
    }
    return out;
  }
  // Every plate's fields and codes before anything is made: one that cannot be made refuses the
  // job.
  {
    std::vector<job::Finding> refusals;
    for (size_t i = 0; i < count; ++i) {
      const job::CodePlan codes =
          job::PlanCodes(layout, plan.Values(i), static_cast<int>(i + 1), plan.Source(i));
      refusals.insert(refusals.end(), codes.refusals.begin(), codes.refusals.end());
    }
    if (refusals.size() == 1) throw job::Error(job::OneLine(refusals[0].message));
    if (!refusals.empty()) {
      throw job::Error(
          Plural(refusals.size(), "plate finding") +
          " refuse the job; nothing was printed: " + job::OneLine(refusals[0].message));
    }
  }
  job::RunOptions options;
  options.document = u"kelvra print";
  options.keepBytes = true;
  const job::Outcome outcome = job::Run(
      session, prepared, static_cast<int>(count),
      [&](int index) {
        job::CheckedPlate plate =
            MakeAndCheck(layout, plan, static_cast<size_t>(index), checkSettings);
        if (!plate.made) throw job::Error(job::OneLine(plate.findings.front().message));
        out.findings.insert(out.findings.end(), plate.findings.begin(), plate.findings.end());
        return std::move(plate.page);
      },
      job::Destination::Sink([](const uint8_t*, size_t) { return true; }), options);
  if (goal == Goal::kBytes) {
    out.bytes = outcome.bytes;
    return out;
  }
  out.bytes = PreviewOf(lock, prepared, settings.mirror, outcome.bytes);
  return out;
}

ApiOutcome Work(const ApiJob& request, Goal goal) {
  if (!request.templateName.empty() || !request.templateText.empty()) {
    if (!request.documents.empty()) {
      throw job::UsageError("give a template or documents, not both");
    }
    return TemplateWork(request, goal);
  }
  if (request.data || !request.copiesField.empty() || !request.serial.empty()) {
    throw job::UsageError("rows, data, copies_field and serial need a template");
  }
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
  out.bytes = PreviewOf(lock, prepared, settings.mirror, outcome.bytes);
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
