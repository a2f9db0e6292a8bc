// Registration of the kelvra command groups. Each group lives in its own cmd_*.cpp and adds its
// subcommands to the application; main.cpp calls every Add*Commands once.
#pragma once

namespace CLI {
class App;
}

namespace kelvra::cli {

struct Cli;

void AddPrinterCommands(CLI::App& app, Cli& cli);  // printer add|list|remove|data
void AddDevmodeCommands(CLI::App& app, Cli& cli);  // devmode default|convert|show
void AddFormsCommands(CLI::App& app, Cli& cli);    // forms list
void AddDecodeCommands(CLI::App& app, Cli& cli);   // decode JOB [--png OUT]
void AddCapsCommands(CLI::App& app, Cli& cli);     // caps [CAPABILITY...]
// sheet printer|document, and forms add|remove (after AddFormsCommands)
void AddSheetCommands(CLI::App& app, Cli& cli);
void AddPrintCommands(CLI::App& app, Cli& cli);   // print [FILE...]
void AddPlatesCommands(CLI::App& app, Cli& cli);  // plates
void AddCupsCommands(CLI::App& app, Cli& cli);    // cups ppd|install|remove
// docs man|filter-man|bash-completion (hidden; after every other group, whose options it lists)
void AddDocsCommands(CLI::App& app, Cli& cli);

}  // namespace kelvra::cli
