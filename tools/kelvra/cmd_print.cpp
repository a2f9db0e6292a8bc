// kelvra print [options] [IMAGE.png ...]: the main job, as option parsing over the job layer.
// Pictures and text become pages that the print host draws through the render module, with the
// device mode an application would get, and the printer's byte stream goes in one spooler job
// straight to a file, standard output or the printer's port (job/run.h).
//
// Nothing is half-written. Every option is checked and every picture read before the store is
// touched; the preview and the saved device mode are opened as temporaries beside their targets
// before the job runs (which proves their folders take files), written from the job's bytes as
// the job ends and renamed into place once the job itself is in place. When such a rename fails,
// what this run put in place is taken away again.
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "job/documents.h"
#include "job/job.h"
#include "platform/engine/host.h"
#include "platform/kernel/output_file.h"
#include "tools/decoder/decoder.h"
#include "tools/decoder/preview.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

namespace {

struct PrintArgs {
  std::vector<std::string> images;
  job::ChoiceWords choices;
  std::string devmode;
  bool fit = false;
  job::TextWords text;
  std::string output;  // empty: the printer's port; "-": standard output
  std::string preview;
  std::string saveDevmode;
  bool quiet = false;
};

// Removes a regular file this run put under `path`.
void TakeAway(const std::string& path) {
  struct stat placed {};
  if (::lstat(path.c_str(), &placed) == 0 && S_ISREG(placed.st_mode)) ::unlink(path.c_str());
}

void Open(kernel::OutputFile* file, const std::string& path) {
  if (!file->Open(path)) throw CliError(job::OneLine(file->error()));
}

void RunPrint(Cli& cli, const PrintArgs& a) {
  // Everything the options say is checked before anything is opened or written.
  if (a.images.empty() && a.text.texts.empty()) {
    throw UsageError("nothing to print: give IMAGE.png files or --text");
  }
  if (a.output == "-" && cli.json) {
    throw UsageError("--json and -o - both want standard output");
  }
  job::Choices choices = job::ParseChoices(a.choices);
  const std::vector<job::TextLine> lines = job::ParseTextLines(a.text);

  // Pages: one per picture, the text on the first (or on a page of its own).
  std::vector<engine::Page> pages;
  for (const std::string& path : a.images) {
    engine::ImageOp op;
    op.image = job::ReadPicture(path);
    op.fit = a.fit ? engine::ImageFit::kFitCentred : engine::ImageFit::kActualSize;
    op.at = POINTL{0, 0};
    pages.push_back(engine::Page{{op}});
  }
  if (!lines.empty()) {
    if (pages.empty()) pages.emplace_back();
    for (const engine::TextOp& op : job::LayOutText(lines)) pages.front().ops.push_back(op);
  }
  for (const engine::Page& page : pages) {
    std::string error;
    if (!engine::CheckPage(page, &error)) throw UsageError(job::OneLine(error));
  }
  if (!a.devmode.empty()) {
    choices.devmode = job::ReadDevmodeFile(a.devmode);
    choices.devmodeOrigin = a.devmode;
  }

  // The device mode, as an application gets it, with the options set.
  const job::Prepared prepared = job::Prepare(cli.session(), choices);

  kernel::OutputFile preview, savedDevmode;
  if (!a.preview.empty()) Open(&preview, a.preview);
  if (!a.saveDevmode.empty()) Open(&savedDevmode, a.saveDevmode);

  const job::Destination destination = a.output.empty()  ? job::Destination::PrinterPort()
                                       : a.output == "-" ? job::Destination::StandardOutput()
                                                         : job::Destination::File(a.output);
  job::RunOptions options;
  options.document = u"kelvra print";
  options.keepBytes = preview.isOpen();
  if (pages.size() > 1 && !a.quiet) {
    options.onPage = [](int page, int count) {
      std::fprintf(stderr, "kelvra: page %d of %d\n", page, count);
    };
  }
  // The preview and the device mode are written while the job is still to be completed, so a
  // failure there leaves no job behind either.
  options.beforeCommit = [&](const job::Outcome& sofar) {
    if (preview.isOpen()) {
      decoder::Job decoded;
      decoder::DecodeError decodeError;
      if (!decoder::DecodeJob(sofar.bytes, &decoded, &decodeError)) {
        throw CliError("the job cannot be read back for its preview: " + decodeError.what());
      }
      std::string error;
      if (!decoder::WritePreviewPng(decoded, &preview, &error)) {
        throw CliError(job::OneLine(error));
      }
    }
    if (savedDevmode.isOpen() &&
        !savedDevmode.Write(prepared.devmode.data(), prepared.devmode.size())) {
      throw CliError(job::OneLine(savedDevmode.error()));
    }
  };
  const job::Outcome outcome = job::Run(cli.session(), prepared, pages, destination, options);

  // The job is in place: the other files take their names.
  const bool toFile = destination.kind == job::Destination::Kind::kFile;
  bool previewPlaced = false;
  if (preview.isOpen()) {
    if (!preview.Commit()) {
      if (toFile) TakeAway(a.output);
      throw CliError(job::OneLine(preview.error()));
    }
    previewPlaced = true;
  }
  if (savedDevmode.isOpen() && !savedDevmode.Commit()) {
    if (toFile) TakeAway(a.output);
    if (previewPlaced) TakeAway(a.preview);
    throw CliError(job::OneLine(savedDevmode.error()));
  }

  if (outcome.toStandardOutput) return;
  const auto* record = reinterpret_cast<const DEVMODEW*>(prepared.devmode.data());
  if (cli.json) {
    nlohmann::json out = {
        {"printer", prepared.printer},
        {"output", outcome.destination},
        {"pages", outcome.pages},
        {"bytes", outcome.byteCount},
        {"page_size", {outcome.pageSize.cx, outcome.pageSize.cy}},
        {"form", Narrow(record->dmFormName, 32)},
        {"preview", a.preview.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.preview)},
        {"devmode",
         a.saveDevmode.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.saveDevmode)},
    };
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::printf("%d page%s of %ld x %ld dots, %zu bytes to %s\n", outcome.pages,
                outcome.pages == 1 ? "" : "s", static_cast<long>(outcome.pageSize.cx),
                static_cast<long>(outcome.pageSize.cy), outcome.byteCount,
                outcome.destination.c_str());
  }
}

}  // namespace

void AddPrintCommands(CLI::App& app, Cli& cli) {
  CLI::App* print = app.add_subcommand("print", "print pictures and text onto plates");
  auto a = std::make_shared<PrintArgs>();
  job::ChoiceWords& c = a->choices;
  print->add_option("IMAGE", a->images, "PNG pictures, one page each, one pixel per dot");
  print->add_option("--printer", c.printer, "printer (default: the store's default printer)");
  print->add_option("--devmode", a->devmode, "a device-mode file to start from (pdmIn)");
  print->add_option("--plate", c.plate,
                    "the plate by its form name, e.g. \"Plate(40mmX150mm)\" (default: the "
                    "printer's default plate)");
  print->add_flag("--landscape", c.landscape, "landscape orientation");
  print->add_option("--copies", c.copies, "copies, 1 to 999");
  CLI::Option* color = print->add_flag("--color", c.color, "colour: up to five ink planes");
  CLI::Option* mono = print->add_flag("--mono", c.mono, "monochrome: one black plane");
  color->excludes(mono);
  mono->excludes(color);
  print->add_option("--dither", c.halftone, "none, fine, coarse, line-art or error-diffusion");
  print->add_option("--density", c.density, "density, 1 to 5");
  print->add_flag("--mirror", c.mirror, "mirror image printing");
  print->add_option("--plate-type", c.plateType, "plate type by name, or 0 to 5");
  print->add_option("--feed", c.feed, "manual or auto");
  print->add_flag("--fit", a->fit, "scale each picture to the page, keeping its aspect");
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
  print->add_flag("-q,--quiet", a->quiet, "no progress lines");
  print->callback([&cli, a] { RunPrint(cli, *a); });
}

}  // namespace kelvra::cli
