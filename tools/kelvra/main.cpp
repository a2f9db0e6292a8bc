// kelvra: the plate printer driver from a shell. Each command group registers itself from its
// own file (commands.h); this file sets up the global options and the exit conventions:
// 0 success, 2 bad usage, 1 failure, with one line on stderr naming what was wrong.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

int main(int argc, char** argv) {
  kelvra::cli::Cli cli;
  CLI::App app{"kelvra: the plate printer driver from a shell", "kelvra"};
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--store", cli.storePath,
                 "spooler store file (else $KELVRA_STORE, else the default store)");
  app.add_flag("--json", cli.json, "write the output as JSON");

  kelvra::cli::AddPrinterCommands(app, cli);
  kelvra::cli::AddDevmodeCommands(app, cli);
  kelvra::cli::AddFormsCommands(app, cli);
  kelvra::cli::AddDecodeCommands(app, cli);
  kelvra::cli::AddCapsCommands(app, cli);
  kelvra::cli::AddSheetCommands(app, cli);
  kelvra::cli::AddPrintCommands(app, cli);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help
  } catch (const CLI::ParseError& e) {
    // An unknown word ends up unparsed; naming it says more than "a subcommand is required".
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty()) {
      std::fprintf(stderr, "kelvra: unknown command or argument \"%s\" (see kelvra --help)\n",
                   rest.front().c_str());
    } else {
      std::fprintf(stderr, "kelvra: %s (see kelvra --help)\n", e.what());
    }
    return 2;
  } catch (const kelvra::cli::CliError& e) {
    std::fprintf(stderr, "kelvra: %s\n", e.what());
    return e.status();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kelvra: %s\n", e.what());
    return 1;
  }
  return 0;
}
