// kelvra docs: the manual pages of kelvra(1) and rastertokelvra(8) and the bash completion of
// kelvra, written from the tables the programs parse their input with, so that none of them can
// say something the programs do not do. The build runs these; they are hidden from --help.
//
//   kelvra docs man -o kelvra.1             every command with its options, from the CLI11 tree
//   kelvra docs filter-man -o rastertokelvra.8   the queue's options, from the filter's table
//   kelvra docs bash-completion -o kelvra   commands and options for bash's programmable completion
//
// The command tree is walked from the root application: a command or option in the group ""
// is hidden (this one), as CLI11's own help hides it.
#include <CLI/CLI.hpp>
#include <memory>
#include <string>
#include <vector>

#include "cups/options.h"
#include "cups/ppd_writer.h"
#include "dist/manpage.h"
#include "job/settings_table.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"
#include "tools/kelvra/exit_status.h"

#ifndef KELVRA_VERSION
#error "KELVRA_VERSION must be the project's version"
#endif

namespace kelvra::cli {
namespace {

// Climbs the parent links until an application has none. The callbacks in AddDocsCommands hold
// just their own subcommand, while the pages need the whole tree; given the root itself, it
// returns it at once.
const CLI::App& Root(const CLI::App& app) {
  const CLI::App* at = &app;
  while (at->get_parent() != nullptr) at = at->get_parent();
  return *at;
}

// Direct children only, so callers recurse for deeper levels. The empty filter matters: CLI11 then
// returns every registered subcommand, whereas the overload without an argument returns those
// parsed on the current command line.
std::vector<const CLI::App*> VisibleCommands(const CLI::App& app) {
  std::vector<const CLI::App*> commands;
  for (const CLI::App* command : app.get_subcommands({})) {
    if (!command->get_group().empty()) commands.push_back(command);
  }
  return commands;
}

// Compares pointers, not names, so a renamed help flag is still recognised. An application without
// a help flag gives null there, which no option in its list equals.
bool IsHelp(const CLI::App& app, const CLI::Option* option) {
  return option == app.get_help_ptr() || option == app.get_help_all_ptr();
}

// The one place that decides which options get documented: Usage, AddCommands, KelvraPage and
// BashCompletion all go through it, so the manual and the completion agree. Positional arguments
// are included, and callers that want only dashed options must skip them.
std::vector<const CLI::Option*> VisibleOptions(const CLI::App& app) {
  std::vector<const CLI::Option*> options;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty()) continue;
    // --help is the root's only; every command takes it, which the page says once.
    if (IsHelp(app, option) && app.get_parent() != nullptr) continue;
    options.push_back(option);
  }
  return options;
}

// The option's names as one types them, with the value it takes: "-o, --output TEXT".
std::string Term(const CLI::Option* option) {
  if (option->get_positional()) return option->get_name();
  std::string term;
  // CLI11 stores names without their dashes, so these are added here. The separator depends on
  // whether term is still empty: for o and output the first loop gives "-o" and the second appends
  // ", --output", while an option with only a long name starts with "--".
  for (const std::string& name : option->get_snames()) term += (term.empty() ? "-" : ", -") + name;
  for (const std::string& name : option->get_lnames()) {
    term += (term.empty() ? "--" : ", --") + name;
  }
  if (option->get_expected_max() != 0) {  // not a flag
    const std::string type = option->get_type_name();
    term += " " + (type.empty() ? std::string("VALUE") : type);
  }
  return term;
}

// Builds the entry's text from the registered description plus notes in a fixed order: default,
// required, repeatable. The -o option of the docs writers, for instance, becomes "the file to
// write (required)". A maximum above one is what marks an option as repeatable, as with one bound
// to a vector.
std::string Describe(const CLI::Option* option) {
  std::string text = option->get_description();
  if (!option->get_default_str().empty()) text += " (default " + option->get_default_str() + ")";
  if (option->get_required()) text += " (required)";
  if (option->get_expected_max() > 1) text += " (repeatable)";
  return text;
}

// "kelvra cups install [OPTIONS]" or with its positional arguments.
std::string Usage(const CLI::App& command, const std::string& path) {
  std::string usage = path;
  // Two passes over the same list, because [OPTIONS] must appear once and ahead of the positional
  // arguments in whatever order they were registered. For decode, which has --png and a required
  // JOB, the result is "kelvra decode [OPTIONS] JOB"; an optional argument would stand in
  // brackets.
  bool takesOptions = false;
  for (const CLI::Option* option : VisibleOptions(command)) {
    if (!option->get_positional()) {
      takesOptions = true;
      continue;
    }
  }
  if (takesOptions) usage += " [OPTIONS]";
  for (const CLI::Option* option : VisibleOptions(command)) {
    if (!option->get_positional()) continue;
    std::string name = option->get_name();
    if (option->get_expected_max() > 1) name += "...";
    usage += option->get_required() ? " " + name : " [" + name + "]";
  }
  // Counts visible subcommands only, so a command whose children are all hidden doesn't promise a
  // COMMAND that the page never lists.
  if (!VisibleCommands(command).empty()) usage += " COMMAND";
  return usage;
}

// Each command that does something, depth first, as a subsection with its options.
void AddCommands(const CLI::App& command, const std::string& path, dist::Page& page) {
  // A hidden command is skipped together with everything beneath it, since the recursion never
  // enters it. It ends at commands without visible children.
  for (const CLI::App* sub : VisibleCommands(command)) {
    const std::string subPath = path + " " + sub->get_name();
    dist::Section section;
    section.subsection = true;
    section.title = Usage(*sub, subPath);
    section.paragraphs.push_back(sub->get_description());
    for (const CLI::Option* option : VisibleOptions(*sub)) {
      section.entries.push_back({Term(option), Describe(option)});
    }
    // Pushed before the recursion so that a command's section precedes those of its subcommands;
    // subPath carries the full path down to them.
    page.sections.push_back(section);
    AddCommands(*sub, subPath, page);
  }
}

// Sections appear in the order they are pushed. Commands, options and exit statuses come from the
// tables the program uses, but the description, environment and see-also texts are fixed here and
// must be kept in step by hand.
dist::Page KelvraPage(const CLI::App& root) {
  dist::Page page;
  page.name = "kelvra";
  page.section = 1;
  page.version = KELVRA_VERSION;
  page.summary = "the plate printer driver from a shell";
  page.synopsis = {"kelvra [GLOBAL OPTIONS] COMMAND [OPTIONS] [ARGUMENTS]", "kelvra --version",
                   "kelvra [COMMAND] --help"};

  dist::Section description{"Description", false, {}, {}};
  description.paragraphs = {
      "kelvra prints PDF, SVG, PNG and JPEG files and lines of text onto the plates of the plate "
      "printer, through the driver's render and interface modules: it checks a job before it "
      "prints, writes the printer's byte stream to a file or to the printer, and shows what "
      "would print. It also keeps the spooler store of printers, printer data and plate sizes, "
      "shows the driver's device modes, capabilities and property sheets, and adds the plate "
      "printer to CUPS."};
  page.sections.push_back(description);

  dist::Section global{"Global options", false, {}, {}};
  global.paragraphs = {"These come before the command's name and hold for every command."};
  // The root has no parent, so VisibleOptions keeps its --help here and drops it for each
  // subcommand.
  for (const CLI::Option* option : VisibleOptions(root)) {
    global.entries.push_back({Term(option), Describe(option)});
  }
  page.sections.push_back(global);

  dist::Section commands{"Commands", false, {}, {}};
  commands.paragraphs = {"Every command takes --help, which lists its options."};
  // Must be pushed before AddCommands runs, because the subsections added there belong under this
  // heading.
  page.sections.push_back(commands);
  AddCommands(root, "kelvra", page);

  dist::Section exit{"Exit status", false, {}, {}};
  for (const ExitStatus& e : kExitStatuses)
    exit.entries.push_back({std::to_string(e.status), e.text});
  exit.paragraphs = {kJsonErrorHelp};
  page.sections.push_back(exit);

  dist::Section environment{"Environment", false, {}, {}};
  environment.entries = {
      {"KELVRA_STORE", "the spooler store file, when --store is not given"},
      {"XDG_DATA_HOME",
       "the default store is $XDG_DATA_HOME/kelvra/spooler.db (else "
       "~/.local/share/kelvra/spooler.db)"},
      {"CUPS_SERVER", "the CUPS server that kelvra cups install and remove talk to"}};
  page.sections.push_back(environment);

  dist::Section see{"See also", false, {}, {}};
  see.paragraphs = {"kelvra-app(8), rastertokelvra(8), lpadmin(8), lp(1)"};
  page.sections.push_back(see);
  return page;
}

// Needs no command tree: the options are read from the job layer's settings table, and the rest is
// fixed text.
dist::Page FilterPage() {
  dist::Page page;
  page.name = "rastertokelvra";
  page.section = 8;
  page.version = KELVRA_VERSION;
  page.summary = "CUPS filter of the Kelvra plate printer";
  page.synopsis = {"rastertokelvra JOB USER TITLE COPIES OPTIONS [FILE]",
                   "rastertokelvra --version"};

  dist::Section description{"Description", false, {}, {}};
  description.paragraphs = {
      "rastertokelvra is the filter that CUPS runs for a queue made with the plate printer's "
      "PPD (kelvra cups install, or lpadmin -m kelvra/kelvra-plate.ppd). It reads CUPS raster "
      "pages from FILE or standard input and writes the printer's byte stream to standard "
      "output. Its arguments are those CUPS gives every filter: the job's number, its user, "
      "its title, the number of copies and its options; a person does not run it.",
      "Every page of a job must have the same size and settings: the job prints on one plate. "
      "The page size names a plate of the driver (the PPD's PageSize) or a custom size within "
      "the New Plate dialog's ranges. The settings travel in the raster page header, where "
      "CUPS puts them from the queue's options below; the filter needs neither the PPD nor "
      "the job's options.",
      "Errors are reported as CUPS reads them, on standard error as ERROR: lines, and the "
      "filter exits with status 1; a job that fails writes nothing more."};
  page.sections.push_back(description);

  dist::Section options{"Options of the queue", false, {}, {}};
  options.paragraphs = {"Given to lp or lpr as -o NAME=VALUE, or chosen in the print dialog."};
  for (const job::SettingId id : job::kHeaderSettings) {
    const job::Setting& rule = job::SettingOf(id);
    std::string values;
    // Both bounds are included: a rule with lo 0 and hi 2 lists three choices, joined by commas.
    for (int v = rule.lo; v <= rule.hi; ++v) {
      values += (values.empty() ? "" : ", ") + job::PpdChoice(rule, v);
    }
    options.entries.push_back({std::string(rule.ppdKeyword) + "=VALUE",
                               std::string("the driver's \"") + rule.caption + "\": " + values +
                                   " (raster header cupsInteger[" +
                                   std::to_string(rule.headerInteger) + "])"});
  }
  // PageSize takes a plate's name instead of a number from a range, so its entry is written out
  // here and not by the loop.
  options.entries.push_back(
      {"PageSize=NAME", "the plate, e.g. 40x150mm.Fullbleed; see lpoptions -l"});
  page.sections.push_back(options);

  dist::Section see{"See also", false, {}, {}};
  see.paragraphs = {"kelvra(1), kelvra-app(8), lpadmin(8), lpoptions(1), filter(7)"};
  page.sections.push_back(see);
  return page;
}

// The completion script: for each command path, the words that may follow it (its commands,
// then its options and the global ones), looked up as bash walks the line.
std::string BashCompletion(const CLI::App& root) {
  // Long names only, so a global option's short form is offered at the root but not after a
  // subcommand.
  std::vector<std::string> globals;
  for (const CLI::Option* option : VisibleOptions(root)) {
    for (const std::string& name : option->get_lnames()) globals.push_back("--" + name);
  }
  std::string commands;
  std::string options;
  // Single quotes keep bash from expanding the words. Nothing is escaped, so a command or option
  // name must not contain a single quote.
  auto quote = [](const std::string& words) { return "'" + words + "'"; };
  // A lambda can't refer to itself by name while its type is being deduced, so it receives itself
  // as self. The explicit void return type lets the recursive call compile before the body is
  // complete.
  auto walk = [&](auto&& self, const CLI::App& command, const std::string& path) -> void {
    std::string subs;
    for (const CLI::App* sub : VisibleCommands(command))
      subs += (subs.empty() ? "" : " ") + sub->get_name();
    std::string opts;
    for (const CLI::Option* option : VisibleOptions(command)) {
      if (option->get_positional()) continue;
      for (const std::string& name : option->get_lnames()) opts += " --" + name;
      for (const std::string& name : option->get_snames()) opts += " -" + name;
    }
    // The root's opts already hold its own options, so the globals are added only below it.
    if (command.get_parent() != nullptr) {
      for (const std::string& g : globals) opts += " " + g;
      opts += " --help";
    }
    // A command without subcommands still gets an entry, with an empty value. The script tests
    // whether the key is set, not whether it has text, and without the entry it would not advance
    // its path to that command.
    commands += "  [" + quote(path) + "]=" + quote(subs) + "\n";
    // Each name was added with a space in front, and substr(1) drops the first one. The empty case
    // is handled apart because substr(1) on an empty string throws.
    options += "  [" + quote(path) + "]=" + quote(opts.empty() ? "" : opts.substr(1)) + "\n";
    for (const CLI::App* sub : VisibleCommands(command))
      self(self, *sub, path + " " + sub->get_name());
  };
  walk(walk, root, "kelvra");

  std::string script =
      "# bash completion of kelvra(1), written from its own commands and options\n";
  // The -g makes the arrays global even when the script is sourced inside a function, as
  // completion loaders do; otherwise they would be gone by the time _kelvra runs.
  script += "declare -gA _kelvra_commands=(\n" + commands + ")\n";
  script += "declare -gA _kelvra_options=(\n" + options + ")\n";
  // Only a word that extends the path to a known key changes it, so options before a command are
  // passed over: in "kelvra --json print --" the path goes from "kelvra" to "kelvra print", whose
  // options are then offered. When nothing matches, the complete options fall back to bash's own
  // completion, such as file names.
  script += R"(_kelvra() {
  local cur=${COMP_WORDS[COMP_CWORD]} path=kelvra i
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [[ -n ${_kelvra_commands["$path ${COMP_WORDS[i]}"]+set} ]]; then
      path="$path ${COMP_WORDS[i]}"
    fi
  done
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "${_kelvra_options[$path]}" -- "$cur"))
  else
    COMPREPLY=($(compgen -W "${_kelvra_commands[$path]}" -- "$cur"))
  fi
}
complete -o bashdefault -o default -F _kelvra kelvra
)";
  return script;
}

void Write(const std::string& path, const std::string& text) {
  WriteOutputFile(path, text.data(), text.size());
}

}  // namespace

void AddDocsCommands(CLI::App& app, Cli&) {
  CLI::App* docs = app.add_subcommand("docs", "the manual pages and the shell completion");
  docs->group("");  // for the build, not for people
  // Exactly one writer per run: plain "kelvra docs" is an error, and the writers can share one
  // output string without overwriting each other's.
  docs->require_subcommand(1);
  // Parsing happens after this function has returned, and add_option keeps a reference to the
  // string. The copies of the pointer captured by the callbacks keep it alive.
  auto output = std::make_shared<std::string>();
  struct Writer {
    const char* name;
    const char* what;
    // A plain function pointer is enough, since the lambdas in the table capture nothing and
    // convert to it just as BashCompletion does.
    std::string (*make)(const CLI::App&);
  };
  // Has to be static: each callback keeps a reference to its element and uses it after this
  // function has returned.
  static const Writer kWriters[] = {
      {"man", "kelvra(1)",
       [](const CLI::App& root) { return dist::WriteManPage(KelvraPage(root)); }},
      {"filter-man", "rastertokelvra(8)",
       [](const CLI::App&) { return dist::WriteManPage(FilterPage()); }},
      {"bash-completion", "bash completion of kelvra", &BashCompletion},
  };
  for (const Writer& w : kWriters) {
    CLI::App* command = docs->add_subcommand(w.name, std::string("write ") + w.what);
    command->add_option("-o,--output", *output, "the file to write")->required();
    // The root is looked up and the tree walked when the callback runs, not at registration, so
    // commands added after docs are covered too.
    command->callback([command, output, &w] { Write(*output, w.make(Root(*command))); });
  }
}

}  // namespace kelvra::cli
