// kelvra forms list: the forms database as a printer sees it, with paper numbers.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "job/printer.h"
#include "platform/spooler.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

namespace {

// Micrometres as millimetres with up to three decimals ("40", "12.5", "0.001").
std::string Millimetres(LONG micrometres) {
  const bool negative = micrometres < 0;
  // Widened before the sign is changed, since the lowest LONG has no positive counterpart in its
  // own type.
  long long v = negative ? -static_cast<long long>(micrometres) : micrometres;
  // The sign is written separately because the whole part may be zero: -500 gives "-" and "0",
  // then ".5".
  std::string out = (negative ? "-" : "") + std::to_string(v / 1000);
  long long fraction = v % 1000;
  if (fraction != 0) {
    char digits[8];
    // Padded to three digits so that leading zeros count: 1005 has the fraction 5, written "005",
    // giving "1.005". Trailing zeros are then dropped, so 12500 goes from "500" to "5" and gives
    // "12.5".
    std::snprintf(digits, sizeof(digits), "%03lld", fraction);
    std::string f = digits;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

double MillimetresValue(LONG micrometres) {
  // Dividing by a double keeps the fraction, which the JSON carries as a number rather than as
  // text.
  return micrometres / 1000.0;
}

std::string FlagName(DWORD flags) {
  // The value is compared whole, not bit by bit: FORM_USER is zero and could not be tested as a
  // bit.
  switch (flags) {
    case FORM_USER:
      return "user";
    case FORM_BUILTIN:
      return "builtin";
    case FORM_PRINTER:
      return "printer";
    default:
      return "0x" + std::to_string(flags);
  }
}

}  // namespace

void AddFormsCommands(CLI::App& app, Cli& cli) {
  CLI::App* forms = app.add_subcommand("forms", "the forms database and the plates");
  forms->require_subcommand(1);

  CLI::App* list = forms->add_subcommand("list", "list every form with its paper number");
  auto printer = std::make_shared<std::string>();
  list->add_option("--printer", *printer, "printer (default: the store's default printer)");
  list->callback([&cli, printer] {
    const std::string name = cli.ResolvePrinter(*printer);
    const job::PrinterHandle h = job::OpenPrinter(name, job::Access::kUse);
    const std::vector<job::Form> entries = job::ReadForms(h.get());

    nlohmann::json out = nlohmann::json::array();
    // The heading is kept out of JSON mode, where standard output must hold a single document.
    if (!cli.json)
      std::printf(
          "paper  flags    name                              size (mm)      imageable area (mm)\n");
    // The paper number is the form's position counted from 1, so sorting or filtering entries
    // before this loop would change the numbers shown.
    for (size_t i = 0; i < entries.size(); ++i) {
      const job::Form& f = entries[i];
      const std::string formName = Narrow(f.name);
      if (cli.json) {
        out.push_back(
            {{"paper", i + 1},
             {"flags", FlagName(f.flags)},
             {"name", formName},
             {"width_mm", MillimetresValue(f.size.cx)},
             {"length_mm", MillimetresValue(f.size.cy)},
             {"imageable_mm",
              {MillimetresValue(f.imageableArea.left), MillimetresValue(f.imageableArea.top),
               MillimetresValue(f.imageableArea.right),
               MillimetresValue(f.imageableArea.bottom)}}});
        continue;
      }
      const std::string size = Millimetres(f.size.cx) + " x " + Millimetres(f.size.cy);
      const std::string area =
          Millimetres(f.imageableArea.left) + "," + Millimetres(f.imageableArea.top) + " - " +
          Millimetres(f.imageableArea.right) + "," + Millimetres(f.imageableArea.bottom);
      // The column widths are minimums; a longer name is printed whole and pushes the rest of its
      // row to the right.
      std::printf("%5zu  %-7s  %-32s  %-13s  %s\n", i + 1, FlagName(f.flags).c_str(),
                  formName.c_str(), size.c_str(), area.c_str());
    }
    // Printed once after the loop, so an empty database still gives a valid document, "[]".
    if (cli.json) std::printf("%s\n", out.dump(2).c_str());
  });
}

}  // namespace kelvra::cli
