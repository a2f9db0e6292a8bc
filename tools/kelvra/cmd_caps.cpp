// kelvra caps: the interface module's answers to the device capability queries, with every
// output buffer decoded. The module is reached only through its export DrvDeviceCapabilities.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "job/devmode.h"
#include "job/printer.h"
#include "platform/winddiui.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

namespace {

// How a capability's output buffer is laid out.
enum class Output {
  // The answer is the whole result; no buffer is asked for.
  None,
  PaperNumbers,
  // Two LONGs per entry, width then length, in tenths of a millimetre.
  Sizes,
  // No buffer: the answer itself packs the width in its low 16 bits and the length above them.
  Extent,
  Bins,
  BinNames,
  Resolutions,
  Names,
  Fields,
  Version
};

// Ties a capability's name to the code sent to the module and to the way Query decodes the answer.
// The name must be upper case and start with DC_, since FindCapability compares against that form;
// it is also the JSON key.
struct Capability {
  const char* name;
  WORD code;
  Output output;
};

// Every capability the driver answers, in code order.
constexpr Capability kCapabilities[] = {
    {"DC_FIELDS", 1, Output::Fields},
    {"DC_PAPERS", 2, Output::PaperNumbers},
    {"DC_PAPERSIZE", 3, Output::Sizes},
    {"DC_MINEXTENT", 4, Output::Extent},
    {"DC_MAXEXTENT", 5, Output::Extent},
    {"DC_BINS", 6, Output::Bins},
    {"DC_DUPLEX", 7, Output::None},
    {"DC_SIZE", 8, Output::None},
    {"DC_EXTRA", 9, Output::None},
    {"DC_VERSION", 10, Output::Version},
    {"DC_DRIVER", 11, Output::Version},
    {"DC_BINNAMES", 12, Output::BinNames},
    {"DC_ENUMRESOLUTIONS", 13, Output::Resolutions},
    {"DC_FILEDEPENDENCIES", 14, Output::None},
    {"DC_TRUETYPE", 15, Output::None},
    {"DC_PAPERNAMES", 16, Output::Names},
    {"DC_ORIENTATION", 17, Output::None},
    {"DC_COPIES", 18, Output::None},
};

// Slot widths in wide characters. They size the buffers and set the step between names, so they
// must match what the module writes, or names would be cut in the wrong places.
constexpr size_t kPaperNameChars = 64;
constexpr size_t kBinNameChars = 24;

// dmFields bit names, lowest bit first.
constexpr struct {
  DWORD bit;
  const char* name;
} kFieldNames[] = {
    {DM_ORIENTATION, "ORIENTATION"},
    {DM_PAPERSIZE, "PAPERSIZE"},
    {DM_PAPERLENGTH, "PAPERLENGTH"},
    {DM_PAPERWIDTH, "PAPERWIDTH"},
    {DM_SCALE, "SCALE"},
    {DM_COPIES, "COPIES"},
    {DM_DEFAULTSOURCE, "DEFAULTSOURCE"},
    {DM_PRINTQUALITY, "PRINTQUALITY"},
    {DM_COLOR, "COLOR"},
    {DM_DUPLEX, "DUPLEX"},
    {DM_YRESOLUTION, "YRESOLUTION"},
    {DM_TTOPTION, "TTOPTION"},
    {DM_COLLATE, "COLLATE"},
    {DM_FORMNAME, "FORMNAME"},
};

// "DC_PAPERS", "dc_papers" and "PAPERS" all name DC_PAPERS.
const Capability* FindCapability(std::string name) {
  // The unsigned char parameter matters: toupper is undefined for negative char values, which
  // bytes above 127 can be.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (name.rfind("DC_", 0) != 0) name = "DC_" + name;
  for (const Capability& c : kCapabilities) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Tenths of a millimetre as millimetres ("40", "12.5").
std::string Tenths(LONG tenths) {
  // Division drops the sign when the whole part is zero, so it is put back at the end: -5 gives
  // "0", then "0.5", then "-0.5". For -125 the whole part is already "-12", and the result is
  // "-12.5".
  std::string out = std::to_string(tenths / 10);
  if (tenths % 10 != 0) out += "." + std::to_string((tenths < 0 ? -tenths : tenths) % 10);
  if (tenths < 0 && tenths > -10) out = "-" + out;
  return out;
}

std::string Hex(DWORD v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", v);
  return text;
}

// Names in slots of `slotChars` wide characters, each cut at its zero or the slot's end.
std::vector<std::string> SlotNames(const std::vector<WCHAR>& buffer, LONG count, size_t slotChars) {
  std::vector<std::string> names;
  // A count of zero or below, as from a failed second call, gives an empty list.
  for (LONG i = 0; i < count; ++i) {
    names.push_back(Narrow(buffer.data() + static_cast<size_t>(i) * slotChars, slotChars));
  }
  return names;
}

// Asks one capability: first for the count, then, when the answer fills a buffer, into a buffer
// of that many entries. Adds the decoded answer to `json` and, for text, prints it.
void Query(PFN_DrvDeviceCapabilities caps, HANDLE printer, std::u16string& deviceName,
           DEVMODEW* record, const Capability& c, bool asJson, nlohmann::json& json) {
  LPWSTR device = deviceName.data();
  const LONG answer = caps(printer, device, c.code, nullptr, record);
  nlohmann::json entry = {{"answer", answer}};
  std::vector<std::string> lines;  // decoded output, one line each

  // A list answer of 0 (or an error) is decoded as an empty list.
  const size_t n = answer > 0 ? static_cast<size_t>(answer) : 0;
  // Makes the second call, or none when there is nothing to fetch. The result is capped at the
  // first answer, which sized the buffer: if the module says 5 and then 7, 5 entries are read, not
  // 7. An error stays negative, so the decoding loops below do not run.
  auto ask = [&](void* output) {
    return n == 0 ? 0 : std::min<LONG>(caps(printer, device, c.code, output, record), answer);
  };
  // After an error the JSON entry holds the answer alone, with no decoded keys.
  if (answer != -1) {
    switch (c.output) {
      case Output::PaperNumbers: {
        std::vector<WORD> papers(n);
        LONG got = ask(papers.data());
        // Drops the entries the second call did not report, so that leftover zeros do not show up
        // as paper numbers.
        papers.resize(got > 0 ? static_cast<size_t>(got) : 0);
        entry["papers"] = papers;
        std::string line;
        for (WORD p : papers) line += (line.empty() ? "" : " ") + std::to_string(p);
        lines.push_back(line);
        break;
      }
      case Output::Sizes: {
        std::vector<LONG> sizes(2 * n);
        LONG got = ask(sizes.data());
        nlohmann::json list = nlohmann::json::array();
        for (LONG i = 0; i < got; ++i) {
          LONG w = sizes[2 * i], l = sizes[2 * i + 1];
          list.push_back({w / 10.0, l / 10.0});
          lines.push_back(Tenths(w) + " x " + Tenths(l) + " mm");
        }
        entry["sizes_mm"] = list;
        break;
      }
      case Output::Extent: {
        lines.push_back(Hex(static_cast<DWORD>(answer)));
        // For an answer of 0x02BC0190 the low half is 400 and the high half 700, shown as "40 x 70
        // mm".
        const LONG w = static_cast<LONG>(answer & 0xFFFF), l = static_cast<LONG>(answer >> 16);
        entry["width_mm"] = w / 10.0;
        entry["length_mm"] = l / 10.0;
        lines.push_back(Tenths(w) + " x " + Tenths(l) + " mm");
        break;
      }
      case Output::Bins: {
        std::vector<WORD> bins(n);
        LONG got = ask(bins.data());
        bins.resize(got > 0 ? static_cast<size_t>(got) : 0);
        entry["bins"] = bins;
        std::string line;
        for (WORD b : bins) line += (line.empty() ? "" : " ") + std::to_string(b);
        lines.push_back(line);
        break;
      }
      case Output::BinNames:
      case Output::Names: {
        const size_t slot = c.output == Output::Names ? kPaperNameChars : kBinNameChars;
        // Zero-filled, so a slot the module leaves alone reads as an empty name.
        std::vector<WCHAR> buffer(n * slot, 0);
        LONG got = ask(buffer.data());
        std::vector<std::string> names = SlotNames(buffer, got, slot);
        entry["names"] = names;
        lines = names;
        break;
      }
      case Output::Resolutions: {
        std::vector<LONG> pairs(2 * n);
        LONG got = ask(pairs.data());
        nlohmann::json list = nlohmann::json::array();
        for (LONG i = 0; i < got; ++i) {
          list.push_back({pairs[2 * i], pairs[2 * i + 1]});
          lines.push_back(std::to_string(pairs[2 * i]) + " x " + std::to_string(pairs[2 * i + 1]) +
                          " dpi");
        }
        entry["resolutions_dpi"] = list;
        break;
      }
      case Output::Fields: {
        std::vector<std::string> names;
        std::string line = Hex(static_cast<DWORD>(answer));
        // The answer is a bit mask here, not a count: 0x00000103 prints as "0x00000103 ORIENTATION
        // PAPERSIZE COPIES". A set bit missing from the table shows in the hex value only.
        for (const auto& f : kFieldNames) {
          if ((static_cast<DWORD>(answer) & f.bit) != 0) {
            names.push_back(f.name);
            line += " " + std::string(f.name);
          }
        }
        entry["fields"] = names;
        lines.push_back(line);
        break;
      }
      case Output::Version:
        lines.push_back(Hex(static_cast<DWORD>(answer)));
        break;
      case Output::None:
        break;
    }
  }

  if (asJson) {
    // Keyed by name, so a capability asked for twice appears once in the JSON, though twice in the
    // text output.
    json[c.name] = entry;
    return;
  }
  std::printf("%-20s %d%s\n", c.name, static_cast<int>(answer), answer == -1 ? " (error)" : "");
  for (const std::string& line : lines) {
    // An empty paper or bin list still yields one empty line, which is dropped here. Empty names
    // are dropped too, while the JSON keeps them.
    if (!line.empty()) std::printf("  %s\n", line.c_str());
  }
}

}  // namespace

void AddCapsCommands(CLI::App& app, Cli& cli) {
  CLI::App* caps = app.add_subcommand(
      "caps", "answer device capability queries (all when none is named), outputs decoded");
  // The option values are shared pointers because parsing fills them after this function has
  // returned; the callback's copies keep them alive until it runs. cli is captured by reference
  // and must outlive the parse.
  auto names = std::make_shared<std::vector<std::string>>();
  auto printer = std::make_shared<std::string>();
  auto devmode = std::make_shared<std::string>();
  caps->add_option("CAPABILITY", *names, "capabilities by DC_ name, e.g. DC_PAPERS");
  caps->add_option("--printer", *printer, "printer (default: the store's default printer)");
  caps->add_option("--devmode", *devmode, "a device-mode file to merge into the query");
  caps->callback([&cli, names, printer, devmode] {
    std::vector<const Capability*> chosen;
    // All names are checked before the printer is opened, so a misspelt one fails before anything
    // is printed.
    for (const std::string& n : *names) {
      const Capability* c = FindCapability(n);
      if (c == nullptr) throw UsageError("unknown capability " + Quoted(n));
      chosen.push_back(c);
    }
    if (chosen.empty()) {
      for (const Capability& c : kCapabilities) chosen.push_back(&c);
    }

    // Owns the bytes that callerRecord points into, so it must stay alive and unresized until the
    // last query.
    std::vector<uint8_t> record;
    if (!devmode->empty()) record = job::ReadDevmodeFile(*devmode);

    const std::string name = cli.ResolvePrinter(*printer);
    // A writable copy of the name, because the module's export takes a non-const device string.
    std::u16string wide = Widen(name);
    const job::PrinterHandle h = job::OpenPrinter(name, job::Access::kUse);
    auto query =
        reinterpret_cast<PFN_DrvDeviceCapabilities>(cli.InterfaceExport("DrvDeviceCapabilities"));

    nlohmann::json json = nlohmann::json::object();
    DEVMODEW* callerRecord = record.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(record.data());
    for (const Capability* c : chosen) {
      Query(query, h.get(), wide, callerRecord, *c, cli.json, json);
    }
    // Query prints text as it goes but only collects JSON, so the single document is written after
    // the last answer.
    if (cli.json) std::printf("%s\n", json.dump(2).c_str());
  });
}

}  // namespace kelvra::cli
