// kelvra print --template: plates from a template and data (see print_template.h).
#include "tools/kelvra/print_template.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "decoder/decoder.h"
#include "decoder/preview.h"
#include "job/data_rows.h"
#include "job/documents.h"
#include "job/job.h"
#include "job/plate_size.h"
#include "job/preflight.h"
#include "job/render_settings.h"
#include "job/template.h"
#include "job/template_plate.h"
#include "platform/kernel/output_file.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/exit_status.h"
#include "tools/kelvra/print_documents.h"

namespace kelvra::cli {
namespace {

void TakeAway(const std::string& path) {
  struct stat placed {};
  if (::lstat(path.c_str(), &placed) == 0 && S_ISREG(placed.st_mode)) ::unlink(path.c_str());
}

job::Template ReadTemplate(const std::string& path) {
  const std::vector<uint8_t> bytes =
      job::ReadRegularFile(path, job::kMaxDocumentBytes, "a template");
  return job::Template::Parse(bytes, Echo(path));
}

std::string Plural(size_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// The plates of a job and what each is made from.
struct Plan {
  std::optional<job::DataTable> data;
  std::vector<job::PlatePlan> plates;

  const job::DataTable* table() const { return data ? &*data : nullptr; }
  job::FieldValues Values(size_t i) const { return job::PlateValues(table(), plates[i]); }
  std::string Source(size_t i) const { return job::PlateSource(table(), plates[i]); }
};

Plan MakePlan(const TemplateWords& w) {
  Plan plan;
  job::PlanOptions options;
  options.rows = w.rows;
  options.copiesField = w.copiesField;
  if (!w.serial.empty()) options.serial = job::ParseSerial(w.serial);
  if (w.data.empty()) {
    if (!w.rows.empty()) throw UsageError("--rows needs --data");
    if (!w.copiesField.empty()) throw UsageError("--copies-field needs --data");
    if (!options.serial) {
      plan.plates.push_back(job::PlatePlan{});  // one plate of the template as it stands
      return plan;
    }
    plan.plates = job::PlanPlates(nullptr, options);
    return plan;
  }
  plan.data = job::ReadData(w.data);
  plan.plates = job::PlanPlates(&*plan.data, options);
  return plan;
}

nlohmann::json PlateJson(const Plan& plan, size_t i, const std::vector<job::Finding>& findings) {
  const job::PlatePlan& p = plan.plates[i];
  nlohmann::json row = nullptr;
  if (plan.data && p.row >= 0) row = plan.data->rows[static_cast<size_t>(p.row)].number;
  return {{"page", i + 1},
          {"row", row},
          {"copy", p.copy},
          {"serial", p.serial ? nlohmann::json(*p.serial) : nlohmann::json(nullptr)},
          {"findings", FindingsJson(findings)}};
}

job::CheckedPlate MakeAndCheck(const job::TemplateLayout& layout, const Plan& plan, size_t i,
                               const job::CheckSettings& settings) {
  return job::MakeCheckedPlate(layout, plan.Values(i), static_cast<int>(i) + 1, plan.Source(i),
                               settings);
}

void Open(kernel::OutputFile* file, const std::string& path) {
  if (!file->Open(path)) throw CliError(job::OneLine(file->error()));
}

}  // namespace

void AddTemplateOptions(CLI::App* print, TemplateWords* w) {
  print->add_option("--template", w->file,
                    "an SVG template of the plate's size: {{field}} filled from each row, "
                    "data-kelvra-code elements drawn as codes");
  print->add_option("--data", w->data,
                    "the template's rows: a CSV file (header row names the fields) or JSON (an "
                    "array of objects, or one object per line); - for standard input");
  print->add_option("--rows", w->rows, "the data's rows to print, e.g. 5-10,12");
  print->add_option("--copies-field", w->copiesField,
                    "a field holding each row's quantity of plates (0 to 999)");
  print->add_option("--serial", w->serial,
                    "serial numbers for {{serial}}, one per plate: FIRST-LAST (without --data, a "
                    "plate for each) or FIRST");
}

void RunTemplatePrint(Cli& cli, const TemplatePrint& r) {
  if (r.output == "-" && cli.json) throw UsageError("--json and -o - both want standard output");
  job::Choices choices = job::ParseChoices(r.choices);
  const job::Template tmpl = ReadTemplate(r.words.file);
  const Plan plan = MakePlan(r.words);
  if (!r.devmode.empty()) {
    choices.devmode = job::ReadDevmodeFile(r.devmode);
    choices.devmodeOrigin = r.devmode;
  }
  if (job::ParsePlateSize(choices.plate)) {
    choices.plate =
        job::PlateFormName(job::ListPlates(cli.session(), choices.printer), choices.plate,
                           cli.session().ResolvePrinter(choices.printer), r.choices.printer);
  }
  job::Prepared prepared = job::Prepare(cli.session(), choices);
  if (!choices.landscape && !r.portrait && job::TemplateLiesDown(tmpl, prepared.plate.size)) {
    choices.landscape = true;
    prepared = job::Prepare(cli.session(), choices);
  }
  const job::RenderSettings settings =
      job::ReadRenderSettings(prepared.handle.get(), prepared.devmode);
  const job::Geometry geometry = job::MakeGeometry(prepared.plate.size, prepared.landscape,
                                                   settings.mirror, prepared.pageSize);
  const job::TemplateLayout layout = job::LayOutTemplate(tmpl, geometry);
  const job::CheckSettings checkSettings{settings.color, settings.halftone};
  Progress progress(r.quiet);
  const size_t count = plan.plates.size();

  // --check: every plate made and checked, nothing printed.
  if (r.check) {
    std::vector<job::Finding> all;
    nlohmann::json plates = nlohmann::json::array();
    for (size_t i = 0; i < count; ++i) {
      progress.Step("checking", static_cast<int>(i + 1), static_cast<int>(count));
      job::CheckedPlate plate = MakeAndCheck(layout, plan, i, checkSettings);
      if (cli.json) plates.push_back(PlateJson(plan, i, plate.findings));
      all.insert(all.end(), plate.findings.begin(), plate.findings.end());
    }
    progress.Clear();
    if (r.quiet) {
    } else if (cli.json) {
      const nlohmann::json out = {{"printer", prepared.printer},
                                  {"plate", prepared.plate.name},
                                  {"landscape", prepared.landscape},
                                  {"template", tmpl.name()},
                                  {"pages", count},
                                  {"plates", plates}};
      std::printf("%s\n", out.dump(2).c_str());
    } else if (all.empty()) {
      std::printf("no findings: %s on %s%s\n", Plural(count, "plate").c_str(),
                  prepared.plate.name.c_str(), prepared.landscape ? " in landscape" : "");
    } else {
      for (const job::Finding& f : all) std::printf("%s\n", job::OneLine(f.message).c_str());
    }
    if (!all.empty()) {
      throw CliError(Plural(all.size(), "pre-flight finding") + "; nothing was written (--check)",
                     kExitFindings);
    }
    return;
  }

  // Every plate's fields and codes before anything is written: one that cannot be made refuses
  // the job, with all such findings told.
  {
    std::vector<job::Finding> refusals;
    for (size_t i = 0; i < count; ++i) {
      const job::CodePlan codes =
          job::PlanCodes(layout, plan.Values(i), static_cast<int>(i + 1), plan.Source(i));
      refusals.insert(refusals.end(), codes.refusals.begin(), codes.refusals.end());
    }
    if (!refusals.empty()) {
      for (const job::Finding& f : refusals) progress.Warn(f.message);
      if (refusals.size() == 1) throw CliError(job::OneLine(refusals[0].message), kExitRefused);
      throw CliError(
          Plural(refusals.size(), "plate finding") + " refuse the job; nothing was printed",
          kExitRefused);
    }
  }

  kernel::OutputFile preview, savedDevmode;
  if (!r.preview.empty()) Open(&preview, r.preview);
  if (!r.saveDevmode.empty()) Open(&savedDevmode, r.saveDevmode);
  const job::Destination destination = r.output.empty()  ? job::Destination::PrinterPort()
                                       : r.output == "-" ? job::Destination::StandardOutput()
                                                         : job::Destination::File(r.output);
  std::vector<job::Finding> findings;
  nlohmann::json plates = nlohmann::json::array();
  job::RunOptions options;
  options.document = u"kelvra print";
  options.keepBytes = preview.isOpen();
  options.onPage = [&](int page, int pages) { progress.Step("printing", page, pages); };
  options.beforeCommit = [&](const job::Outcome& sofar) {
    if (preview.isOpen()) {
      decoder::Job decoded;
      decoder::DecodeError decodeError;
      if (!decoder::DecodeJob(sofar.bytes, &decoded, &decodeError)) {
        throw CliError("the job cannot be read back for its preview: " + decodeError.what());
      }
      std::string error;
      const decoder::PlateFrame frame = decoder::MakePlateFrame(
          prepared.plate.name, job::PlateSizeText(prepared.plate.size), prepared.plate.size.cx,
          prepared.plate.size.cy, prepared.landscape ? prepared.pageSize.cy : prepared.pageSize.cx,
          prepared.landscape, settings.mirror);
      const int columns = decoder::ContactSheetColumns(decoded, frame);
      if (!decoder::WriteContactSheetPng(std::move(decoded), frame, columns, &preview, &error)) {
        throw CliError(job::OneLine(error));
      }
    }
    if (savedDevmode.isOpen() &&
        !savedDevmode.Write(prepared.devmode.data(), prepared.devmode.size())) {
      throw CliError(job::OneLine(savedDevmode.error()));
    }
  };
  const job::Outcome outcome = job::Run(
      cli.session(), prepared, static_cast<int>(count),
      [&](int index) {
        const size_t i = static_cast<size_t>(index);
        job::CheckedPlate plate = MakeAndCheck(layout, plan, i, checkSettings);
        if (!plate.made) throw CliError(job::OneLine(plate.findings.front().message), kExitRefused);
        if (r.strict && !plate.findings.empty()) {
          for (const job::Finding& f : plate.findings) progress.Warn(f.message);
          throw CliError(Plural(plate.findings.size(), "pre-flight finding") + " on page " +
                             std::to_string(index + 1) + "; nothing was printed (--strict)",
                         kExitStrict);
        }
        if (cli.json) plates.push_back(PlateJson(plan, i, plate.findings));
        findings.insert(findings.end(), plate.findings.begin(), plate.findings.end());
        return std::move(plate.page);
      },
      destination, options);
  progress.Clear();

  const bool toFile = destination.kind == job::Destination::Kind::kFile;
  bool previewPlaced = false;
  if (preview.isOpen()) {
    if (!preview.Commit()) {
      if (toFile) TakeAway(r.output);
      throw CliError(job::OneLine(preview.error()));
    }
    previewPlaced = true;
  }
  if (savedDevmode.isOpen() && !savedDevmode.Commit()) {
    if (toFile) TakeAway(r.output);
    if (previewPlaced) TakeAway(r.preview);
    throw CliError(job::OneLine(savedDevmode.error()));
  }
  if (!cli.json) {
    for (const job::Finding& f : findings) progress.Warn(f.message);
  }
  if (outcome.toStandardOutput || r.quiet) return;
  if (cli.json) {
    const nlohmann::json out = {
        {"printer", prepared.printer},
        {"output", outcome.destination},
        {"pages", outcome.pages},
        {"bytes", outcome.byteCount},
        {"page_size", {outcome.pageSize.cx, outcome.pageSize.cy}},
        {"plate", prepared.plate.name},
        {"template", tmpl.name()},
        {"preview", r.preview.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.preview)},
        {"plates", plates},
    };
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::printf("%s of %ld x %ld dots from template %s, %zu bytes to %s\n",
                Plural(static_cast<size_t>(outcome.pages), "plate").c_str(),
                static_cast<long>(outcome.pageSize.cx), static_cast<long>(outcome.pageSize.cy),
                tmpl.name().c_str(), outcome.byteCount, outcome.destination.c_str());
  }
}

void AddTemplateCommands(CLI::App& app, Cli& cli) {
  CLI::App* group = app.add_subcommand("template", "SVG templates for plates from data");
  group->require_subcommand(1);
  CLI::App* fields = group->add_subcommand("fields", "list the fields and codes a template uses");
  auto file = std::make_shared<std::string>();
  fields->add_option("FILE", *file, "the SVG template")->required();
  fields->callback([&cli, file] {
    const job::Template t = ReadTemplate(*file);
    if (cli.json) {
      nlohmann::json codes = nlohmann::json::array();
      for (const job::TemplateCode& c : t.codes()) {
        codes.push_back({{"kind", job::CodeKindName(c.kind)},
                         {"what", c.what},
                         {"value", c.valueSource},
                         {"text", c.showText},
                         {"ink", c.ink},
                         {"x_mm", c.xMm},
                         {"y_mm", c.yMm},
                         {"width_mm", c.widthMm},
                         {"height_mm", c.heightMm}});
      }
      const nlohmann::json out = {{"template", t.name()},
                                  {"width_mm", t.widthMm()},
                                  {"height_mm", t.heightMm()},
                                  {"fields", t.fields()},
                                  {"codes", codes}};
      std::printf("%s\n", out.dump(2).c_str());
      return;
    }
    std::printf("template %s: %s x %s mm\n", t.name().c_str(),
                job::MillimetresText(t.widthMm()).c_str(),
                job::MillimetresText(t.heightMm()).c_str());
    for (const std::string& f : t.fields()) std::printf("field %s\n", f.c_str());
    for (const job::TemplateCode& c : t.codes()) {
      std::printf("code %s %s at %s, %s mm, %s x %s mm, ink %s%s\n", job::CodeKindName(c.kind),
                  c.valueSource.c_str(), job::MillimetresText(c.xMm).c_str(),
                  job::MillimetresText(c.yMm).c_str(), job::MillimetresText(c.widthMm).c_str(),
                  job::MillimetresText(c.heightMm).c_str(), c.ink.c_str(),
                  job::IsLinear(c.kind) && !c.showText ? ", no text" : "");
    }
  });
}

}  // namespace kelvra::cli
