// kelvra decode JOB [--png OUT] [--json]: reads a printer byte stream back into pages, planes and
// header fields, and draws it as the plates come out. The work is the decoder library's; this
// file only wires the options to it.
#include <CLI/CLI.hpp>
#include <iostream>
#include <memory>
#include <string>

#include "decoder/summary.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

void AddDecodeCommands(CLI::App& app, Cli& cli) {
  CLI::App* decode = app.add_subcommand("decode", "decode a printer byte stream");
  auto options = std::make_shared<decoder::DecodeOptions>();
  decode->add_option("JOB", options->job, "the byte stream of one job")->required();
  decode->add_option("--png", options->png, "also draw the plates as a PNG picture");
  decode->callback([&cli, options] {
    options->json = cli.json;
    std::string error;
    if (!decoder::RunDecode(*options, std::cout, &error)) throw CliError(error);
    std::cout.flush();
  });
}

}  // namespace kelvra::cli
