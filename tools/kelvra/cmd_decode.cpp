// kelvra decode JOB [--png OUT] [--plate PLATE [--landscape] [--mirror] [--printer P]] [--json]:
// reads a printer byte stream back into pages, planes and header fields, and draws it as the
// plates come out. The stream gives the plate's dots only, not its name nor how the page lay on
// the head; --plate (by form name or size, among the printer's plates) with the job's
// orientation and mirror printing draws and names the plate as `kelvra print --preview` does.
// The work is the decoder library's; this file only wires the options to it.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "decoder/summary.h"
#include "job/plate_size.h"
#include "job/plates.h"
#include "job/run.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

namespace {

struct DecodeArgs {
  decoder::DecodeOptions options;
  std::string plate, printer;
  bool landscape = false, mirror = false;
};

}  // namespace

void AddDecodeCommands(CLI::App& app, Cli& cli) {
  CLI::App* decode = app.add_subcommand("decode", "decode a printer byte stream");
  auto a = std::make_shared<DecodeArgs>();
  decode->add_option("JOB", a->options.job, "the byte stream of one job")->required();
  decode->add_option("--png", a->options.png, "also draw the plates as a PNG picture");
  CLI::Option* plate = decode->add_option(
      "--plate", a->plate,
      "the plate the job is for (name or WxL in mm): outlined and named in the picture");
  decode->add_flag("--landscape", a->landscape, "the job was printed lying (with --plate)")
      ->needs(plate);
  decode->add_flag("--mirror", a->mirror, "the job was printed mirrored (with --plate)")
      ->needs(plate);
  decode->add_option("--printer", a->printer, "printer whose plates --plate is among")
      ->needs(plate);
  decode->callback([&cli, a] {
    a->options.json = cli.json;
    if (!a->plate.empty()) {
      // The page the render module makes for that plate tells where it lies on the head.
      job::Choices choices;
      choices.printer = a->printer;
      choices.plate = a->plate;
      if (job::ParsePlateSize(choices.plate)) {
        choices.plate =
            job::PlateFormName(job::ListPlates(cli.session(), choices.printer), choices.plate,
                               cli.session().ResolvePrinter(choices.printer), a->printer);
      }
      choices.landscape = a->landscape;
      const job::Prepared prepared = job::Prepare(cli.session(), choices);
      const job::Plate& p = prepared.plate;
      a->options.plate =
          decoder::MakePlateFrame(p.name, job::PlateSizeText(p.size), p.size.cx, p.size.cy,
                                  prepared.landscape ? prepared.pageSize.cy : prepared.pageSize.cx,
                                  prepared.landscape, a->mirror);
    }
    std::string error;
    if (!decoder::RunDecode(a->options, std::cout, &error)) throw CliError(error);
    std::cout.flush();
  });
}

}  // namespace kelvra::cli
