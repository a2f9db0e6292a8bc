// kelvra print [options] [FILE ...]: the main job, as option parsing over the job layer.
// Documents (PNG, JPEG, PDF, SVG; print_documents.h) and text become a request and a page source
// for job::Print (job/print.h), which prints them through the render module with the device mode
// an application would get, in one spooler job straight to a file, standard output or the
// printer's port. Each page is checked as it is made (job/preflight.h): findings are warnings
// (told once the job is in place, so a failed job says only why it failed), or with --check the
// only output (exit 3 when there are any), or with --strict a refusal (exit 4; exit_status.h).
//
// Nothing is half-written. Every option is checked and every document's header read before the
// store is touched; a job that fails on any page leaves nothing under the output's name, and the
// preview and the saved device mode are put in place only once the job is (print_documents.h).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "job/document_pages.h"
#include "job/findings_json.h"
#include "job/job.h"
#include "job/print.h"
#include "platform/engine/host.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"
#include "tools/kelvra/exit_status.h"
#include "tools/kelvra/print_documents.h"
#include "tools/kelvra/print_template.h"

namespace kelvra::cli {

namespace {

struct PrintArgs {
  DocumentWords documents;
  job::ChoiceWords choices;
  std::string devmode;
  job::TextWords text;
  bool check = false;
  bool strict = false;
  std::string output;  // empty: the printer's port; "-": standard output
  std::string preview;
  std::string saveDevmode;
  bool quiet = false;
  TemplateWords templ;  // --template and its data (print_template.h)
};

// --check: the findings are the output; exit 3 when there are any.
void ReportCheck(Cli& cli, const PrintArgs& a, const job::PrintOutcome& checked) {
  const job::JobInfo& job = checked.job;
  const std::vector<job::Finding>& findings = checked.findings;
  const size_t pages = static_cast<size_t>(checked.pages);
  if (a.quiet) {
  } else if (cli.json) {
    const nlohmann::json out = {{"printer", job.printer},
                                {"plate", job.plate.name},
                                {"landscape", job.landscape},
                                {"pages", pages},
                                {"findings", job::FindingsJson(findings)}};
    std::printf("%s\n", out.dump(2).c_str());
  } else if (findings.empty()) {
    std::printf("no findings: %zu page%s on %s%s\n", pages, pages == 1 ? "" : "s",
                job.plate.name.c_str(), job.landscape ? " in landscape" : "");
  } else {
    for (const job::Finding& f : findings) std::printf("%s\n", job::OneLine(f.message).c_str());
  }
  if (!findings.empty()) {
    throw CliError(
        job::CountOf(findings.size(), "pre-flight finding") + "; nothing was written (--check)",
        kExitFindings);
  }
}

void RunPrint(Cli& cli, const PrintArgs& a) {
  if (!a.templ.file.empty()) {
    if (!a.documents.files.empty() || !a.text.texts.empty() || !a.documents.pages.empty()) {
      throw UsageError("--template makes the plates: give no files, --text or --pages with it");
    }
    RunTemplatePrint(cli, {a.templ, a.choices, a.devmode, a.output, a.preview, a.saveDevmode,
                           a.check, a.strict, a.quiet});
    return;
  }
  if (!a.templ.data.empty() || !a.templ.serial.empty() || !a.templ.rows.empty() ||
      !a.templ.copiesField.empty()) {
    throw UsageError("--data, --rows, --copies-field and --serial go with --template");
  }
  // Everything the options say is checked before anything is opened or written.
  if (a.documents.files.empty() && a.text.texts.empty()) {
    throw UsageError("nothing to print: give files (PNG, JPEG, PDF or SVG) or --text");
  }
  if (a.output == "-" && cli.json) {
    throw UsageError("--json and -o - both want standard output");
  }
  const job::Choices choices = job::ParseChoices(a.choices);
  DocumentWords documentWords = a.documents;
  documentWords.portrait = choices.orientation == job::kOrientationPortrait;
  documentWords.fit = choices.scaling == 1;
  const std::vector<job::TextLine> lines = job::ParseTextLines(a.text);
  std::vector<engine::TextOp> text = job::LayOutText(lines);
  {
    std::string error;
    if (!engine::CheckPage(engine::Page{{text.begin(), text.end()}}, &error)) {
      throw UsageError(job::OneLine(error));
    }
  }
  job::DocumentPages pages = OpenDocuments(documentWords, std::move(text));

  Progress progress(a.quiet);
  pages.SetReadingProgress(
      [&progress](int page, int count) { progress.Step("reading", page, count); });
  const job::PrintOutcome printed = PrintJob(
      cli, choices,
      {a.choices.printer, a.devmode, a.output, a.preview, a.saveDevmode, a.check, a.strict}, pages,
      false, progress);
  if (a.check) {
    ReportCheck(cli, a, printed);
    return;
  }
  // The findings are told once the job is in place, so a job that fails says only why.
  const std::vector<job::Finding>& findings = printed.findings;
  if (!cli.json) {
    for (const job::Finding& f : findings) progress.Warn(f.message);
  }
  const job::Outcome& outcome = printed.run;
  const job::JobInfo& job = printed.job;
  if (outcome.toStandardOutput || a.quiet) return;
  const auto* record = reinterpret_cast<const DEVMODEW*>(job.devmode.data());
  const RECTL& printable = job.geometry.printable;
  if (cli.json) {
    nlohmann::json out = {
        {"printer", job.printer},
        {"output", outcome.destination},
        {"pages", outcome.pages},
        {"bytes", outcome.byteCount},
        {"page_size", {outcome.pageSize.cx, outcome.pageSize.cy}},
        {"printable_size", {printable.right - printable.left, printable.bottom - printable.top}},
        {"form", Narrow(record->dmFormName, 32)},
        {"plate", job.plate.name},
        {"preview", a.preview.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.preview)},
        {"devmode",
         a.saveDevmode.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.saveDevmode)},
        {"findings", job::FindingsJson(findings)},
    };
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    // The dots the plate takes are the plate's (as `kelvra plates` gives them, within the
    // head); the page the render module draws is whole bytes longer: said which is which.
    std::printf(
        "%d page%s of %ld x %ld printable dots on %s (drawn on a page of %ld x %ld), %zu "
        "bytes to %s\n",
        outcome.pages, outcome.pages == 1 ? "" : "s",
        static_cast<long>(printable.right - printable.left),
        static_cast<long>(printable.bottom - printable.top), job.plate.name.c_str(),
        static_cast<long>(outcome.pageSize.cx), static_cast<long>(outcome.pageSize.cy),
        outcome.byteCount, outcome.destination.c_str());
  }
}

}  // namespace

void AddPrintCommands(CLI::App& app, Cli& cli) {
  CLI::App* print = app.add_subcommand("print", "print pictures and text onto plates");
  auto a = std::make_shared<PrintArgs>();
  job::ChoiceWords& c = a->choices;
  DocumentWords& d = a->documents;
  print->add_option("FILE", d.files,
                    "PNG or JPEG pictures (one page each, one pixel per dot), PDF documents (every "
                    "page a page) and SVG drawings, told apart by their content");
  print->add_option("--pages", d.pages, "the job's pages to print, e.g. 1-3,5");
  print->add_option("--printer", c.printer, "printer (default: the store's default printer)");
  print->add_option("--devmode", a->devmode, "a device-mode file to start from (pdmIn)");
  // The settings, from the job layer's table: an option taking a word, or a flag per value.
  for (const job::Setting& s : job::kSettings) {
    const size_t i = static_cast<size_t>(s.id);
    if (s.option != nullptr) print->add_option(s.option, c.words[i], s.help);
    std::vector<CLI::Option*> flags;
    std::string help = s.help;
    for (size_t v = 0; v < s.flags.size(); ++v) {
      if (*s.flags[v] == '\0') continue;
      // A help of several flags gives each its part, in the order of the flags.
      const size_t cut = help.find(" / ");
      flags.push_back(print->add_flag(s.flags[v], c.flags[i][v], help.substr(0, cut)));
      if (cut != std::string::npos) help = help.substr(cut + 3);
    }
    for (CLI::Option* a : flags) {
      for (CLI::Option* b : flags) {
        if (a != b) a->excludes(b);
      }
    }
  }
  print->add_option("--dpi", d.dpi,
                    "print pictures at the resolution they record (file) or at N dots per inch, "
                    "instead of one pixel per dot");
  job::TextWords& t = a->text;
  print->add_option("--text", t.texts, "a line of text (repeatable)")->allow_extra_args(false);
  print->add_option("--font", t.fonts, "font face (once, or once per --text)")
      ->allow_extra_args(false);
  print->add_option("--size", t.sizes, "text size in points (once, or once per --text)")
      ->allow_extra_args(false);
  print
      ->add_option("--text-color", t.colors,
                   "black, red, green, blue, yellow, white or #RRGGBB (once, or once per --text)")
      ->allow_extra_args(false);
  print->add_option("--at", t.places, "X,Y in millimetres of a text's top-left (once per --text)")
      ->allow_extra_args(false);
  print->add_option("-o,--output", a->output,
                    "job file, or - for standard output "
                    "(default: the printer's port)");
  print->add_option("--preview", a->preview, "also draw the job as a PNG picture");
  print->add_option("--save-devmode", a->saveDevmode, "also write the device mode used");
  CLI::Option* check = print->add_flag(
      "--check", a->check,
      "only check the job: list what will go wrong, write nothing (exit 3 when anything is found)");
  CLI::Option* strict =
      print->add_flag("--strict", a->strict, "refuse the job when the check finds anything");
  check->excludes(strict);
  strict->excludes(check);
  print->add_flag("-q,--quiet", a->quiet, "nothing but errors: no progress, warnings or summary");
  AddTemplateOptions(print, &a->templ);
  print->callback([&cli, a] { RunPrint(cli, *a); });
  AddTemplateCommands(app, cli);
}

}  // namespace kelvra::cli
