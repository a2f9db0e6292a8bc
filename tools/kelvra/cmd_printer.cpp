// kelvra printer add|list|remove|data: the printers of the spooler store and their printer data.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

namespace {

// Value that --driver holds when the option is not given; AddPrinterCommands puts it in the
// option's string before parsing.
constexpr const char* kDefaultDriver = "Kelvra Plate Printer";

// One printer copied out of the store's enumeration, so the rows stay usable after the callback's
// pointers are gone.
struct PrinterRow {
  std::string name, driver, port;
  bool isDefault;
};

// Opens the store, then collects a row for each printer that the enumeration reports. A failed
// enumeration throws, so a caller never gets a partial list; a store without printers gives an
// empty one.
std::vector<PrinterRow> ListPrinters(Cli& cli) {
  cli.OpenStore();
  std::vector<PrinterRow> rows;
  const BOOL ok = KvSpoolerForEachPrinter(
      [](void* context, const char* name, const char* driver, const char* port, BOOL isDefault) {
        // The lambda captures nothing, so that it converts to the plain function pointer the
        // enumeration takes; the vector comes in through the context pointer. Comparing with FALSE
        // yields a real bool, because a BOOL in a braced initializer would be a narrowing
        // conversion.
        static_cast<std::vector<PrinterRow>*>(context)->push_back(
            {name, driver, port, isDefault != FALSE});
      },
      &rows);
  if (!ok) throw CliError("cannot list the printers: " + DescribeError(GetLastError()));
  return rows;
}

// One printer-data value with its raw bytes. The type is kept beside them because DecodeValue
// picks the reading from both the type and the size.
struct DataValue {
  std::string name;
  DWORD type;
  std::vector<uint8_t> bytes;
};

// Types without a case of their own print as "unknown"; their bytes still appear, since
// DecodeValue falls back to hex.
const char* TypeName(DWORD type) {
  switch (type) {
    case REG_SZ:
      return "REG_SZ";
    case REG_BINARY:
      return "REG_BINARY";
    case REG_DWORD:
      return "REG_DWORD";
    case REG_NONE:
      return "REG_NONE";
    default:
      return "unknown";
  }
}

// Two lower-case digits per byte with a space between bytes: 0x0a, 0xff becomes "0a ff". The high
// four bits come first, and an empty value gives an empty string.
std::string Hex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 15]);
  }
  return out;
}

// A REG_SZ value as text: up to its terminator, or its whole length when it has none.
std::string StringValue(const std::vector<uint8_t>& bytes) {
  // Halving the size counts whole UTF-16 units, so an odd last byte is left out: 5 bytes give 2
  // units, and 4 bytes are copied. The copy also avoids reading the byte buffer through a char16_t
  // pointer, for which it may not be aligned.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  return Narrow(text.c_str(), text.size());
}

// The value decoded by its type, for text and JSON output.
nlohmann::json DecodeValue(const DataValue& v) {
  // The size is checked before four bytes are copied into n. A REG_DWORD of another length is not
  // read as a number and ends up as hex below.
  if (v.type == REG_DWORD && v.bytes.size() == 4) {
    DWORD n;
    std::memcpy(&n, v.bytes.data(), 4);
    return n;
  }
  if (v.type == REG_SZ) return StringValue(v.bytes);
  return Hex(v.bytes);
}

}  // namespace

void AddPrinterCommands(CLI::App& app, Cli& cli) {
  CLI::App* printer = app.add_subcommand("printer", "printers of the spooler store");
  // Naming the group alone is a parse error; one of its subcommands has to follow.
  printer->require_subcommand(1);

  {
    CLI::App* add = printer->add_subcommand("add", "add a printer");
    // The callbacks run during parsing, after this function has returned. The strings the options
    // write into are therefore shared, and each callback's copy of the pointer keeps them alive.
    auto name = std::make_shared<std::string>();
    auto driver = std::make_shared<std::string>(kDefaultDriver);
    auto port = std::make_shared<std::string>();
    add->add_option("NAME", *name, "printer name")->required();
    // capture_default_str records the string's present content for the help text, so the default
    // has to be in place before this call.
    add->add_option("--driver", *driver, "driver name")->capture_default_str();
    add->add_option("--port", *port, "port: a file path, or - for standard output");
    add->callback([&cli, name, driver, port] {
      cli.OpenStore();
      // An empty port is passed as null, which sets "no port given" apart from a port name.
      if (!KvSpoolerAddPrinter(name->c_str(), driver->c_str(),
                               port->empty() ? nullptr : port->c_str())) {
        // The code is saved at once, because later calls may change the last error before it is
        // tested and described.
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) {
          throw CliError("a printer named " + Quoted(*name) + " already exists");
        }
        throw CliError("cannot add printer " + Quoted(*name) + ": " + DescribeError(error));
      }
      if (cli.json) {
        std::printf("%s\n", nlohmann::json{{"added", *name}, {"driver", *driver}}.dump().c_str());
      } else {
        std::printf("added printer \"%s\" (driver \"%s\")\n", name->c_str(), driver->c_str());
      }
    });
  }

  {
    CLI::App* list = printer->add_subcommand("list", "list the printers");
    list->callback([&cli] {
      const std::vector<PrinterRow> rows = ListPrinters(cli);
      if (cli.json) {
        // Starts as an array, so that a store without printers prints [] and not null.
        nlohmann::json out = nlohmann::json::array();
        for (const PrinterRow& r : rows) {
          out.push_back(
              {{"name", r.name}, {"driver", r.driver}, {"port", r.port}, {"default", r.isDefault}});
        }
        std::printf("%s\n", out.dump(2).c_str());
        return;
      }
      for (const PrinterRow& r : rows) {
        std::printf("%s%s\tdriver: %s\tport: %s\n", r.isDefault ? "* " : "  ", r.name.c_str(),
                    r.driver.c_str(), r.port.c_str());
      }
    });
  }

  {
    CLI::App* remove = printer->add_subcommand("remove", "remove a printer and its data");
    auto name = std::make_shared<std::string>();
    remove->add_option("NAME", *name, "printer name")->required();
    remove->callback([&cli, name] {
      // Looked up first, so that a mistyped name gets its own message instead of a failed
      // removal's error text.
      if (!cli.PrinterExists(*name)) throw CliError("no printer named " + Quoted(*name));
      if (!KvSpoolerRemovePrinter(name->c_str())) {
        throw CliError("cannot remove printer " + Quoted(*name) + ": " +
                       DescribeError(GetLastError()));
      }
      if (cli.json) {
        std::printf("%s\n", nlohmann::json{{"removed", *name}}.dump().c_str());
      } else {
        std::printf("removed printer \"%s\"\n", name->c_str());
      }
    });
  }

  {
    CLI::App* data = printer->add_subcommand("data", "show every printer-data value");
    auto name = std::make_shared<std::string>();
    data->add_option("NAME", *name, "printer name (default: the store's default printer)");
    data->callback([&cli, name] {
      const std::string printerName = cli.ResolvePrinter(*name);
      std::vector<DataValue> values;
      const BOOL ok = KvSpoolerForEachPrinterData(
          printerName.c_str(),
          [](void* context, const WCHAR* valueName, DWORD type, const BYTE* bytes, DWORD size) {
            // Name and bytes are copied here; the values are printed only after the enumeration
            // has ended.
            static_cast<std::vector<DataValue>*>(context)->push_back(
                {Narrow(valueName), type, std::vector<uint8_t>(bytes, bytes + size)});
          },
          &values);
      if (!ok) {
        throw CliError("cannot read the printer data of " + Quoted(printerName) + ": " +
                       DescribeError(GetLastError()));
      }
      if (cli.json) {
        nlohmann::json out = nlohmann::json::object();
        for (const DataValue& v : values) {
          // Keyed by value name, so the JSON lists the values sorted by name, while the text
          // output keeps the order of the enumeration.
          out[v.name] = {
              {"type", TypeName(v.type)}, {"size", v.bytes.size()}, {"value", DecodeValue(v)}};
        }
        std::printf("%s\n",
                    nlohmann::json{{"printer", printerName}, {"data", out}}.dump(2).c_str());
        return;
      }
      std::printf("printer data of \"%s\": %zu values\n", printerName.c_str(), values.size());
      for (const DataValue& v : values) {
        const nlohmann::json decoded = DecodeValue(v);
        // A string is taken out as it is, since dump() would put JSON quotes and escapes around
        // it. A number has no string form, so dump() writes it, for example 42.
        const std::string text = decoded.is_string() ? decoded.get<std::string>() : decoded.dump();
        std::printf("  %-16s %-10s %4zu  %s\n", v.name.c_str(), TypeName(v.type), v.bytes.size(),
                    text.c_str());
      }
    });
  }
}

}  // namespace kelvra::cli
