// kelvra forms list: the forms database as a printer sees it, with paper numbers.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/spooler.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

namespace {

// Micrometres as millimetres with up to three decimals ("40", "12.5", "0.001").
std::string Millimetres(LONG micrometres) {
  const bool negative = micrometres < 0;
  long long v = negative ? -static_cast<long long>(micrometres) : micrometres;
  std::string out = (negative ? "-" : "") + std::to_string(v / 1000);
  long long fraction = v % 1000;
  if (fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof(digits), "%03lld", fraction);
    std::string f = digits;
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  return out;
}

double MillimetresValue(LONG micrometres) {
  return micrometres / 1000.0;
}

std::string FlagName(DWORD flags) {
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

// Closes the printer handle however the command ends.
struct PrinterHandle {
  HANDLE handle = nullptr;
  ~PrinterHandle() {
    if (handle != nullptr) ClosePrinter(handle);
  }
};

}  // namespace

void AddFormsCommands(CLI::App& app, Cli& cli) {
  CLI::App* forms = app.add_subcommand("forms", "the forms database and the plates");
  forms->require_subcommand(1);

  CLI::App* list = forms->add_subcommand("list", "list every form with its paper number");
  auto printer = std::make_shared<std::string>();
  list->add_option("--printer", *printer, "printer (default: the store's default printer)");
  list->callback([&cli, printer] {
    const std::string name = cli.ResolvePrinter(*printer);
    std::u16string wide = Widen(name);
    PrinterHandle h;
    if (!OpenPrinterW(wide.c_str(), &h.handle, nullptr)) {
      throw CliError("cannot open printer \"" + name + "\": " + DescribeError(GetLastError()));
    }
    DWORD needed = 0, count = 0;
    std::vector<uint8_t> buffer;
    if (!EnumFormsW(h.handle, 1, nullptr, 0, &needed, &count)) {
      const DWORD error = GetLastError();
      if (error != ERROR_INSUFFICIENT_BUFFER) {
        throw CliError("cannot read the forms database: " + DescribeError(error));
      }
      buffer.resize(needed);
      if (!EnumFormsW(h.handle, 1, buffer.data(), needed, &needed, &count)) {
        throw CliError("cannot read the forms database: " + DescribeError(GetLastError()));
      }
    }
    const auto* entries = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());

    nlohmann::json out = nlohmann::json::array();
    if (!cli.json)
      std::printf(
          "paper  flags    name                              size (mm)      imageable area (mm)\n");
    for (DWORD i = 0; i < count; ++i) {
      const FORM_INFO_1W& f = entries[i];
      const std::string formName = f.pName != nullptr ? Narrow(f.pName) : "";
      if (cli.json) {
        out.push_back(
            {{"paper", i + 1},
             {"flags", FlagName(f.Flags)},
             {"name", formName},
             {"width_mm", MillimetresValue(f.Size.cx)},
             {"length_mm", MillimetresValue(f.Size.cy)},
             {"imageable_mm",
              {MillimetresValue(f.ImageableArea.left), MillimetresValue(f.ImageableArea.top),
               MillimetresValue(f.ImageableArea.right),
               MillimetresValue(f.ImageableArea.bottom)}}});
        continue;
      }
      const std::string size = Millimetres(f.Size.cx) + " x " + Millimetres(f.Size.cy);
      const std::string area =
          Millimetres(f.ImageableArea.left) + "," + Millimetres(f.ImageableArea.top) + " - " +
          Millimetres(f.ImageableArea.right) + "," + Millimetres(f.ImageableArea.bottom);
      std::printf("%5u  %-7s  %-32s  %-13s  %s\n", i + 1, FlagName(f.Flags).c_str(),
                  formName.c_str(), size.c_str(), area.c_str());
    }
    if (cli.json) std::printf("%s\n", out.dump(2).c_str());
  });
}

}  // namespace kelvra::cli
