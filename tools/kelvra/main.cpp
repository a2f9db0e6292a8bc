// kelvra: the plate printer driver from a shell. Each command group registers itself from its
// own file (commands.h); this file sets up the global options and the exit conventions:
// 0 success, 2 bad usage, 1 failure, with one line on stderr naming what was wrong.
//
// An option given an empty value is refused naming the option (an empty word is not "not
// given"). Every message is made one line (control characters shown escaped) and a message of
// the option parser is cut where it would echo a long value.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "job/words.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace {

// The longest message of the option parser shown whole.
constexpr size_t kParserMessageLimit = 200;

// Every option that takes a value, in every command, refuses an empty one. Positional arguments
// keep their own rules (an empty plate name is the New Plate dialog's to refuse).
void RefuseEmptyValues(CLI::App& app) {
  static const CLI::Validator kNotEmpty(
      [](std::string& value) {
        return value.empty() ? std::string("the value is empty") : std::string();
      },
      "");
  for (CLI::Option* option : app.get_options()) {
    if (option->get_positional() || option->get_type_size() == 0) continue;
    option->check(kNotEmpty);
  }
  for (CLI::App* command : app.get_subcommands({})) RefuseEmptyValues(*command);
}

void Report(const std::string& message) {
  std::fprintf(stderr, "kelvra: %s\n", kelvra::job::OneLine(message).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  kelvra::cli::Cli cli;
  CLI::App app{"kelvra: the plate printer driver from a shell", "kelvra"};
  app.require_subcommand(1);
  app.fallthrough();
  app.add_option("--store", cli.storePath,
                 "spooler store file (else $KELVRA_STORE, else the default store)");
  app.add_flag("--json", cli.json, "write the output as JSON");
  app.set_version_flag("--version", "kelvra " KELVRA_VERSION, "show the version and exit");

  kelvra::cli::AddPrinterCommands(app, cli);
  kelvra::cli::AddDevmodeCommands(app, cli);
  kelvra::cli::AddFormsCommands(app, cli);
  kelvra::cli::AddDecodeCommands(app, cli);
  kelvra::cli::AddCapsCommands(app, cli);
  kelvra::cli::AddSheetCommands(app, cli);
  kelvra::cli::AddPrintCommands(app, cli);
  kelvra::cli::AddCupsCommands(app, cli);
  kelvra::cli::AddPlatesCommands(app, cli);
  kelvra::cli::AddDocsCommands(app, cli);
  RefuseEmptyValues(app);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help
  } catch (const CLI::ParseError& e) {
    // An unknown word ends up unparsed; naming it says more than "a subcommand is required".
    const std::vector<std::string> rest = app.remaining();
    if (!rest.empty()) {
      Report("unknown command or argument " + kelvra::job::Quoted(rest.front()) +
             " (see kelvra --help)");
    } else {
      std::string message = e.what();
      if (message.size() > kParserMessageLimit) {
        message = message.substr(0, kParserMessageLimit) + "\xE2\x80\xA6";
      }
      Report(message + " (see kelvra --help)");
    }
    return 2;
  } catch (const kelvra::job::Error& e) {
    Report(e.what());
    return e.status();
  } catch (const std::exception& e) {
    Report(e.what());
    return 1;
  }
  return 0;
}
