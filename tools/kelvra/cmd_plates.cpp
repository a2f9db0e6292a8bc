// kelvra plates: every plate of a printer with its size in mm and in dots, the width the head
// prints of it (704 dots at most), whether it is built in or custom, and which one is the
// printer's default (the plate a job prints on when it names none). Reading the plates through
// the document sheet's first use installs the built-in plates, as printing would.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "job/geometry.h"
#include "job/job.h"
#include "job/plate_size.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

void AddPlatesCommands(CLI::App& app, Cli& cli) {
  CLI::App* plates =
      app.add_subcommand("plates", "the printer's plates, their sizes and the default");
  auto printer = std::make_shared<std::string>();
  plates->add_option("--printer", *printer, "printer (default: the store's default printer)");
  plates->callback([&cli, printer] {
    job::Choices choices;
    choices.printer = *printer;
    const job::Prepared prepared = job::Prepare(cli.session(), choices);
    const std::vector<job::Plate> list = job::ReadPlates(cli.session(), prepared.handle.get());

    nlohmann::json out = nlohmann::json::array();
    if (!cli.json) {
      std::printf("   %-32s %-14s %-13s %-18s %s\n", "plate", "size (mm)", "dots", "printed width",
                  "kind");
    }
    for (const job::Plate& p : list) {
      const LONG width = job::MicrometresToDots(p.size.cx),
                 length = job::MicrometresToDots(p.size.cy);
      const LONG printed = std::min(width, job::kHeadWidthDots);
      const bool isDefault = p.index == prepared.plate.index;
      if (cli.json) {
        out.push_back({{"name", p.name},
                       {"index", p.index},
                       {"width_mm", p.size.cx / 1000.0},
                       {"length_mm", p.size.cy / 1000.0},
                       {"width_dots", width},
                       {"length_dots", length},
                       {"printed_width_dots", printed},
                       {"printed_width_mm", std::round(job::DotsToMillimetres(printed) * 10) / 10},
                       {"builtin", p.builtin},
                       {"default", isDefault}});
        continue;
      }
      const std::string size = job::PlateSizeText(p.size);
      const std::string dots = std::to_string(width) + " x " + std::to_string(length);
      const std::string head = std::to_string(printed) + " dots (" +
                               job::MillimetresText(job::DotsToMillimetres(printed)) + " mm)";
      std::printf("%s  %-32s %-14s %-13s %-18s %s\n", isDefault ? "*" : " ", p.name.c_str(),
                  size.substr(0, size.size() - 3).c_str(), dots.c_str(), head.c_str(),
                  p.builtin ? "built-in" : "custom");
    }
    if (cli.json) std::printf("%s\n", out.dump(2).c_str());
  });
}

}  // namespace kelvra::cli
