// kelvra print --template T.svg [--data ROWS] ...: one job of one plate per row, and
// kelvra template fields T.svg: what a template asks of its data.
//
// The template is parsed once (job/template.h), the data read whole (job/data_rows.h), and the
// plates planned: the selected rows (--rows), each as many times as its quantity (--copies-field),
// serial numbers counting the plates (--serial, also without data). Before the store's job is
// started every plate's fields and codes are checked (job/template_pages.h); a plate that cannot
// be made refuses the whole job (exit 1) with every such finding told. Then the plates are made,
// checked and printed one at a time as a stream (job::Print), so a job of thousands of plates
// holds one plate's pictures at a time. --check makes and checks every plate and prints
// nothing; --json gives one object per plate with its findings; --preview writes a contact
// sheet of the plates as printed (decoded from the job's bytes), in a grid about as wide as tall.
#pragma once

#include <string>

#include "job/choices.h"

namespace CLI {
class App;
}

namespace kelvra::cli {

struct Cli;

struct TemplateWords {
  std::string file;         // --template
  std::string data;         // --data: a CSV or JSON file, "-" for standard input
  std::string rows;         // --rows
  std::string copiesField;  // --copies-field
  std::string serial;       // --serial
};

// What `kelvra print` hands over for a template job: the words of its other options.
struct TemplatePrint {
  TemplateWords words;
  job::ChoiceWords choices;
  std::string devmode;
  std::string output;
  std::string preview;
  std::string saveDevmode;
  bool check = false;
  bool strict = false;
  bool quiet = false;
};

void AddTemplateOptions(CLI::App* print, TemplateWords* words);
// Throws job::Error / job::UsageError.
void RunTemplatePrint(Cli& cli, const TemplatePrint& request);

// kelvra template fields FILE
void AddTemplateCommands(CLI::App& app, Cli& cli);

}  // namespace kelvra::cli
