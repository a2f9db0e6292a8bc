// kelvra print --template: plates from a template and data (see print_template.h).
#include "tools/kelvra/print_template.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "job/data_rows.h"
#include "job/documents.h"
#include "job/findings_json.h"
#include "job/job.h"
#include "job/print.h"
#include "job/template.h"
#include "job/template_pages.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/exit_status.h"
#include "tools/kelvra/print_documents.h"

namespace kelvra::cli {
namespace {

// Shared by the print path and `template fields`, so both read under the same size cap. The path
// goes through Echo before Parse gets it as the template's name.
job::Template ReadTemplate(const std::string& path) {
  const std::vector<uint8_t> bytes =
      job::ReadRegularFile(path, job::kMaxDocumentBytes, "a template");
  return job::Template::Parse(bytes, Echo(path));
}

// Describes plate i of the plan as one JSON object. The index i counts from 0 and must be within
// pages.plates(); the findings are the caller's slice for this plate alone.
nlohmann::json PlateJson(const job::TemplatePages& pages, size_t i,
                         const std::vector<job::Finding>& findings) {
  const job::PlatePlan& p = pages.plates()[i];
  // Stays null when there is no data table or the plan gives the plate a negative row, as a job
  // from serial numbers alone has no row to name.
  nlohmann::json row = nullptr;
  if (pages.data() != nullptr && p.row >= 0) {
    // p.row is an index into the rows held in memory; what is reported is the number the row
    // itself carries, which need not equal that index.
    row = pages.data()->rows[static_cast<size_t>(p.row)].number;
  }
  // The page is told from 1, so plate 0 is page 1. Both arms of the serial's choice are wrapped as
  // json because a conditional expression needs one common type.
  return {{"page", i + 1},
          {"row", row},
          {"copy", p.copy},
          {"serial", p.serial ? nlohmann::json(*p.serial) : nlohmann::json(nullptr)},
          {"findings", job::FindingsJson(findings)}};
}

// The findings per plate, in plate order, for --json.
nlohmann::json PlatesJson(const job::TemplatePages& pages, const job::PrintOutcome& printed) {
  // Made an array at the start so that a job without plates gives [] and not null.
  nlohmann::json plates = nlohmann::json::array();
  size_t begin = 0;
  // pageEnds[i] is the running total of findings once plate i is done, so plate i owns the
  // findings from the previous end up to, but not including, its own. With ends 2, 2, 5 the first
  // plate gets findings 0 and 1, the second none, the third 2 to 4. The ends must never fall or
  // pass findings.size(), or the iterator range is invalid.
  for (size_t i = 0; i < printed.pageEnds.size(); ++i) {
    const auto first = printed.findings.begin();
    const std::vector<job::Finding> own(first + static_cast<std::ptrdiff_t>(begin),
                                        first + static_cast<std::ptrdiff_t>(printed.pageEnds[i]));
    plates.push_back(PlateJson(pages, i, own));
    begin = printed.pageEnds[i];
  }
  return plates;
}

}  // namespace

// The options write straight into *w when the command line is parsed, so w must outlive that
// parse. An option not given leaves its string as it was, and RunTemplatePrint takes an empty data
// or serial as absent.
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
  // Refused before any file is read: the job's bytes and the JSON text would otherwise be mixed in
  // one stream.
  if (r.output == "-" && cli.json) throw UsageError("--json and -o - both want standard output");
  const job::Choices choices = job::ParseChoices(r.choices);
  const job::Template tmpl = ReadTemplate(r.words.file);
  job::PlanOptions planOptions;
  planOptions.rows = r.words.rows;
  planOptions.copiesField = r.words.copiesField;
  // Left at its default when no serial was given, so ParseSerial never sees an empty word.
  if (!r.words.serial.empty()) planOptions.serial = job::ParseSerial(r.words.serial);
  std::optional<job::DataTable> data;
  if (!r.words.data.empty()) data = job::ReadData(r.words.data);
  // Null means no data. The pointer looks into the local `data`, which is declared before `pages`
  // and so outlives it; PlateJson still reads rows through pages.data() after printing.
  const job::DataTable* table = data ? &*data : nullptr;
  job::TemplatePages pages(tmpl, table, job::PlanTemplatePlates(table, planOptions));

  Progress progress(r.quiet);
  // The braced values are matched by position, and several neighbours are strings, so a swapped
  // pair would still compile.
  const job::PrintOutcome printed = PrintJob(
      cli, choices,
      {r.choices.printer, r.devmode, r.output, r.preview, r.saveDevmode, r.check, r.strict}, pages,
      true, progress);
  const job::JobInfo& job = printed.job;
  const size_t count = pages.plates().size();

  // --check: every plate made and checked, nothing printed.
  if (r.check) {
    const std::vector<job::Finding>& all = printed.findings;
    // Deliberately empty: quiet drops the report, but control still reaches the throw below, so
    // the findings show in the exit status.
    if (r.quiet) {
    } else if (cli.json) {
      const nlohmann::json out = {{"printer", job.printer},
                                  {"plate", job.plate.name},
                                  {"landscape", job.landscape},
                                  {"template", tmpl.name()},
                                  {"pages", count},
                                  {"plates", PlatesJson(pages, printed)}};
      std::printf("%s\n", out.dump(2).c_str());
    } else if (all.empty()) {
      std::printf("no findings: %s on %s%s\n", job::CountOf(count, "plate").c_str(),
                  job.plate.name.c_str(), job.landscape ? " in landscape" : "");
    } else {
      for (const job::Finding& f : all) std::printf("%s\n", job::OneLine(f.message).c_str());
    }
    // Comes after the report so that the JSON object or the messages are already written when the
    // error leaves with kExitFindings.
    if (!all.empty()) {
      throw CliError(
          job::CountOf(all.size(), "pre-flight finding") + "; nothing was written (--check)",
          kExitFindings);
    }
    return;
  }

  // With --json the findings are told per plate in the object below instead.
  if (!cli.json) {
    for (const job::Finding& f : printed.findings) progress.Warn(f.message);
  }
  const job::Outcome& outcome = printed.run;
  // When the job itself went to standard output, a summary there would be added to its bytes.
  // Quiet also suppresses the JSON object, not only the text.
  if (outcome.toStandardOutput || r.quiet) return;
  if (cli.json) {
    // Here the page count comes from the finished run, whereas the --check object counts the
    // planned plates.
    const nlohmann::json out = {
        {"printer", job.printer},
        {"output", outcome.destination},
        {"pages", outcome.pages},
        {"bytes", outcome.byteCount},
        {"page_size", {outcome.pageSize.cx, outcome.pageSize.cy}},
        {"plate", job.plate.name},
        {"template", tmpl.name()},
        {"preview", r.preview.empty() ? nlohmann::json(nullptr) : nlohmann::json(r.preview)},
        {"plates", PlatesJson(pages, printed)},
    };
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::printf("%s of %ld x %ld dots from template %s, %zu bytes to %s\n",
                job::CountOf(static_cast<size_t>(outcome.pages), "plate").c_str(),
                static_cast<long>(outcome.pageSize.cx), static_cast<long>(outcome.pageSize.cy),
                tmpl.name().c_str(), outcome.byteCount, outcome.destination.c_str());
  }
}

void AddTemplateCommands(CLI::App& app, Cli& cli) {
  CLI::App* group = app.add_subcommand("template", "SVG templates for plates from data");
  // Exactly one subcommand is needed, so `kelvra template` alone is a usage error from the parser.
  group->require_subcommand(1);
  CLI::App* fields = group->add_subcommand("fields", "list the fields and codes a template uses");
  // The callback runs during parsing, after this function has returned. The option is bound to the
  // string and the lambda holds a copy of the pointer, which keeps the string alive until then;
  // cli is held by reference and must outlive the app's parse.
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
      // "no text" is added only for kinds that IsLinear accepts; for other kinds a false showText
      // goes unmentioned here, though the JSON form gives it for every code.
      std::printf("code %s %s at %s, %s mm, %s x %s mm, ink %s%s\n", job::CodeKindName(c.kind),
                  c.valueSource.c_str(), job::MillimetresText(c.xMm).c_str(),
                  job::MillimetresText(c.yMm).c_str(), job::MillimetresText(c.widthMm).c_str(),
                  job::MillimetresText(c.heightMm).c_str(), c.ink.c_str(),
                  job::IsLinear(c.kind) && !c.showText ? ", no text" : "");
    }
  });
}

}  // namespace kelvra::cli
