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
#include "job/document_pages.h"
#include "job/error.h"
#include "job/print.h"
#include "job/session.h"
#include "job/template_pages.h"
#include "job/words.h"
#include "platform/kernel/output_file.h"

namespace kelvra::app {
namespace {

// Runs one API request through the job layer for one of three goals. CheckJob, PreviewJob and
// MakeJob hand the request to Work, which turns documents into pages itself and leaves templates
// to TemplateWork. Both paths end in Print, where the session lock is taken, so the words,
// template and rows have been parsed before the lock is held. A preview is drawn from the finished
// job's bytes, not from the pages, so it shows what the decoder reads back.
enum class Goal : uint8_t { kCheck, kPreview, kBytes };

// The preview PNG of a job's bytes, drawn into a temporary file of the previews folder and read
// back (the decoder writes pictures to files only).
std::vector<uint8_t> PreviewPng(const std::vector<uint8_t>& bytes,
                                const decoder::PlateFrame& frame) {
  decoder::Job decoded;
  decoder::DecodeError decodeError;
  if (!decoder::DecodeJob(bytes, &decoded, &decodeError)) {
    throw job::Error("the job cannot be read back for its preview: " + decodeError.what());
  }
  // mkstemp replaces the X's to make a unique name and creates the file. Only the name is needed,
  // so the descriptor is closed at once and the file is opened again through OutputFile.
  char path[4096];
  std::snprintf(path, sizeof path, "%s/api-preview-XXXXXX", PreviewDir().c_str());
  const int fd = mkstemp(path);
  if (fd < 0) throw job::Error("no room for the preview in " + PreviewDir());
  close(fd);
  // Unlinks the temporary on every way out from here, the throw below included. It is declared
  // before file, so it runs after file has been destroyed.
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

// The plate, pages and findings of a job, and its bytes (kBytes) or its preview (kPreview).
ApiOutcome Print(const ApiJob& request, job::Choices choices, job::PageSource& pages, Goal goal) {
  // portrait wins over a landscape word in the same request.
  if (request.portrait) choices.orientation = job::kOrientationPortrait;
  SessionLock lock;
  job::Session& session = lock.session();
  job::ResolvePlateChoice(session, &choices, request.words.printer);
  job::Request job;
  job.choices = std::move(choices);
  job.check = goal == Goal::kCheck ? job::CheckPolicy::kOnly : job::CheckPolicy::kWarn;
  // The sink accepts the output and drops it; the job's bytes are taken from printed.run.bytes,
  // which keepBytes asks for.
  job.destination = job::Destination::Sink([](const uint8_t*, size_t) { return true; });
  job.keepBytes = true;
  job.document = u"kelvra print";
  const job::PrintOutcome printed = job::Print(session, job, pages);
  ApiOutcome out;
  out.plate = printed.job.plate.name;
  out.landscape = printed.job.landscape;
  out.pages = printed.pages;
  out.findings = printed.findings;
  if (goal == Goal::kBytes) out.bytes = printed.run.bytes;
  if (goal == Goal::kPreview) {
    const decoder::PlateFrame frame = job::PreviewFrame(printed.job);
    // Drawing needs only the bytes and the frame, so the session is given up meanwhile and must
    // not be used until it is retaken. Retake's destructor takes it back even when PreviewPng
    // throws, and runs before lock's own destructor because it is declared later.
    lock.Release();
    struct Retake {
      SessionLock& lock;
      ~Retake() { lock.Retake(); }
    } retake{lock};
    out.bytes = PreviewPng(printed.run.bytes, frame);
  }
  return out;
}

// A template given as text wins over a name, which is then not looked up. The page source is built
// from tmpl and from a pointer into request.data, and both outlive the call to Print.
ApiOutcome TemplateWork(const ApiJob& request, Goal goal) {
  const job::Choices choices = job::ParseChoices(request.words);
  const job::Template tmpl = [&] {
    if (!request.templateText.empty()) {
      return job::Template::Parse(
          std::span(reinterpret_cast<const uint8_t*>(request.templateText.data()),
                    request.templateText.size()),
          "the built-in template");
    }
    // LoadTemplate reports a missing template as a UsageError; asking for the text first turns
    // that case into a 404. An empty stored file counts as missing too.
    if (TemplateText(request.templateName).empty()) {
      throw ApiError(HTTP_STATUS_NOT_FOUND,
                     "there is no template \"" + request.templateName + "\"");
    }
    return LoadTemplate(request.templateName);
  }();
  job::PlanOptions options;
  options.copiesField = request.copiesField;
  if (!request.serial.empty()) options.serial = job::ParseSerial(request.serial);
  const job::DataTable* data = request.data ? &*request.data : nullptr;
  job::TemplatePages pages(tmpl, data, job::PlanTemplatePlates(data, options));
  return Print(request, choices, pages, goal);
}

ApiOutcome Work(const ApiJob& request, Goal goal) {
  if (!request.templateName.empty() || !request.templateText.empty()) {
    if (!request.documents.empty()) {
      throw job::UsageError("give a template or documents, not both");
    }
    return TemplateWork(request, goal);
  }
  // These members mean something only to TemplateWork, so they are refused here rather than
  // silently ignored.
  if (request.data || !request.copiesField.empty() || !request.serial.empty()) {
    throw job::UsageError("rows, data, copies_field and serial need a template");
  }
  // Everything the request says is checked before the store is touched.
  if (request.documents.empty()) throw job::UsageError("nothing to print: give a document");
  const job::Choices choices = job::ParseChoices(request.words);
  std::vector<job::DocumentReader> readers;
  for (const job::Document& d : request.documents) readers.emplace_back(d);
  job::LayoutOptions layout;
  layout.fit = request.fit;
  layout.portrait = request.portrait;
  job::DocumentPages pages(std::move(readers), layout);
  pages.SetReadAhead(true);  // every page checked before any is printed, as `kelvra print` does
  return Print(request, choices, pages, goal);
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
