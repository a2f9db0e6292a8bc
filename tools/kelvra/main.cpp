// kelvra: the plate printer driver from a shell. Each command group registers itself from its
// own file (commands.h); this file sets up the global options and the exit conventions
// (exit_status.h), with one line on stderr naming what was wrong, or under --json one JSON
// object {"error": ..., "kind": ...}. A mistyped command or option is answered with the nearest
// ones that exist ("did you mean").
//
// An option given an empty value is refused naming the option (an empty word is not "not
// given"). Every message is made one line (control characters shown escaped) and a message of
// the option parser is cut where it would echo a long value.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "job/did_you_mean.h"
#include "job/words.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"
#include "tools/kelvra/exit_status.h"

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

// Whether the command line asks for JSON, read from the words themselves: a refusal of the
// parser comes before the flag is set.
bool WantsJson(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

bool gJson = false;

int Report(const std::string& message, int status) {
  const std::string line = kelvra::job::OneLine(message);
  if (gJson) {
    const nlohmann::json error = {{"error", line}, {"kind", kelvra::cli::ExitKind(status)}};
    std::fprintf(stderr, "%s\n",
                 error.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
  } else {
    std::fprintf(stderr, "kelvra: %s\n", line.c_str());
  }
  return status;
}

// The command being parsed when the parser stopped: the deepest one chosen.
const CLI::App* ChosenCommand(const CLI::App& app) {
  const CLI::App* at = &app;
  for (;;) {
    const auto chosen = const_cast<CLI::App*>(at)->get_subcommands();
    if (chosen.empty()) return at;
    at = chosen.back();
  }
}

// "kelvra print" for the command at.
std::string CommandName(const CLI::App* at) {
  std::string name;
  for (; at != nullptr; at = at->get_parent())
    name = at->get_name() + (name.empty() ? "" : " ") + name;
  return name;
}

// The refusal of an unknown word: an option is looked for among the chosen command's options and
// the global ones, a command among the chosen command's commands.
std::string UnknownWord(const CLI::App& app, const std::string& word) {
  const CLI::App* at = ChosenCommand(app);
  std::vector<std::string> candidates;
  const bool option = word.size() > 1 && word[0] == '-';
  const std::string name = option ? word.substr(0, word.find('=')) : word;
  if (option) {
    for (const CLI::App* command = at; command != nullptr; command = command->get_parent()) {
      for (const CLI::Option* o : command->get_options()) {
        for (const std::string& l : o->get_lnames()) candidates.push_back("--" + l);
        for (const std::string& s : o->get_snames()) candidates.push_back("-" + s);
      }
    }
  } else {
    for (const CLI::App* command : at->get_subcommands({}))
      candidates.push_back(command->get_name());
  }
  const std::string help = CommandName(at) + " --help";
  return std::string(option ? "unknown option " : "unknown command or argument ") +
         kelvra::job::Quoted(name) + (at != &app ? " of " + CommandName(at) : std::string()) +
         kelvra::job::DidYouMean(kelvra::job::NearestWords(name, candidates), false) + " (see " +
         help + ")";
}

}  // namespace

int main(int argc, char** argv) {
  gJson = WantsJson(argc, argv);
  kelvra::cli::Cli cli;
  CLI::App app{"kelvra: the plate printer driver from a shell", "kelvra"};
  app.footer(kelvra::cli::ExitStatusHelp());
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
    if (!rest.empty()) return Report(UnknownWord(app, rest.front()), kelvra::cli::kExitUsage);
    std::string message = e.what();
    if (message.size() > kParserMessageLimit) {
      message = message.substr(0, kParserMessageLimit) + "\xE2\x80\xA6";
    }
    return Report(message + " (see " + CommandName(ChosenCommand(app)) + " --help)",
                  kelvra::cli::kExitUsage);
  } catch (const kelvra::job::Error& e) {
    return Report(e.what(), e.status());
  } catch (const std::exception& e) {
    return Report(e.what(), kelvra::cli::kExitRefused);
  }
  return 0;
}
