// kelvra devmode default|convert|show: device-mode records through the interface module's
// DrvConvertDevMode, and a field-by-field description of a record file.
#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "job/devmode.h"
#include "platform/kernel.h"
#include "platform/winddiui.h"
#include "settings/devmode_record.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

namespace {

// The driver's default record for a printer, as DrvConvertDevMode(CDM_DRIVER_DEFAULT) makes it.
std::vector<uint8_t> DefaultRecord(Cli& cli, const std::string& printer) {
  // DrvConvertDevMode comes back as an untyped export, so the cast to PFN_DrvConvertDevMode is
  // what fixes its signature here; the convert command makes the same cast.
  auto convert = reinterpret_cast<PFN_DrvConvertDevMode>(cli.InterfaceExport("DrvConvertDevMode"));
  std::u16string name = Widen(printer);
  std::vector<uint8_t> record(kRecordSize, 0);
  // size goes in as the buffer's capacity and comes back as the length of the record made, hence
  // its address in the call and the resize afterwards.
  LONG size = static_cast<LONG>(record.size());
  if (!convert(name.data(), nullptr, reinterpret_cast<DEVMODEW*>(record.data()), &size,
               CDM_DRIVER_DEFAULT)) {
    // Failure is an exception, so callers need no check of their own for an empty record.
    throw CliError("the driver made no default device mode for printer " + Quoted(printer) + ": " +
                   DescribeError(GetLastError()));
  }
  record.resize(static_cast<size_t>(size));
  return record;
}

// The kind decides how many bytes ShowField reads. U16, Version and I16 take 2 bytes and U32 and
// Mask take 4, whatever the field's width says; only WideText and Hex go by the width. A table
// entry's kind must therefore fit its member.
enum class Kind { U16, Version, I16, U32, WideText, Mask, Hex };

// offset counts from the start of the part the field belongs to, public or private, so ShowRecord
// adds the matching base pointer before it calls ShowField.
struct Field {
  const char* name;
  size_t offset;
  size_t width;
  Kind kind;
};

// The member's own name becomes the label in the text and the key in the JSON, so renaming a
// struct member changes the command's output. Offset and width come from the compiler and follow
// the struct by themselves.
#define PUBLIC_FIELD(f, kind) \
  { #f, offsetof(DEVMODEW, f), sizeof(DEVMODEW::f), kind }
// The text output follows this order. The JSON does not, since nlohmann::json sorts an object's
// keys.
const Field kPublicFields[] = {
    PUBLIC_FIELD(dmDeviceName, Kind::WideText),
    PUBLIC_FIELD(dmSpecVersion, Kind::Version),
    PUBLIC_FIELD(dmDriverVersion, Kind::Version),
    PUBLIC_FIELD(dmSize, Kind::U16),
    PUBLIC_FIELD(dmDriverExtra, Kind::U16),
    PUBLIC_FIELD(dmFields, Kind::U32),
    PUBLIC_FIELD(dmOrientation, Kind::I16),
    PUBLIC_FIELD(dmPaperSize, Kind::I16),
    PUBLIC_FIELD(dmPaperLength, Kind::I16),
    PUBLIC_FIELD(dmPaperWidth, Kind::I16),
    PUBLIC_FIELD(dmScale, Kind::I16),
    PUBLIC_FIELD(dmCopies, Kind::I16),
    PUBLIC_FIELD(dmDefaultSource, Kind::I16),
    PUBLIC_FIELD(dmPrintQuality, Kind::I16),
    PUBLIC_FIELD(dmColor, Kind::I16),
    PUBLIC_FIELD(dmDuplex, Kind::I16),
    PUBLIC_FIELD(dmYResolution, Kind::I16),
    PUBLIC_FIELD(dmTTOption, Kind::I16),
    PUBLIC_FIELD(dmCollate, Kind::I16),
    PUBLIC_FIELD(dmFormName, Kind::WideText),
    PUBLIC_FIELD(dmLogPixels, Kind::U16),
    PUBLIC_FIELD(dmBitsPerPel, Kind::U32),
    PUBLIC_FIELD(dmPelsWidth, Kind::U32),
    PUBLIC_FIELD(dmPelsHeight, Kind::U32),
    PUBLIC_FIELD(dmNup, Kind::U32),
    PUBLIC_FIELD(dmDisplayFrequency, Kind::U32),
    PUBLIC_FIELD(dmICMMethod, Kind::U32),
    PUBLIC_FIELD(dmICMIntent, Kind::U32),
    PUBLIC_FIELD(dmMediaType, Kind::U32),
    PUBLIC_FIELD(dmDitherType, Kind::U32),
    PUBLIC_FIELD(dmReserved1, Kind::U32),
    PUBLIC_FIELD(dmReserved2, Kind::U32),
    PUBLIC_FIELD(dmPanningWidth, Kind::U32),
    PUBLIC_FIELD(dmPanningHeight, Kind::U32),
};
#undef PUBLIC_FIELD

#define PRIVATE_FIELD(f, kind) \
  { #f, offsetof(PLATEPRIVATE, f), sizeof(PLATEPRIVATE::f), kind }
// Offsets here count from the first private byte, which lies dmSize bytes into the record.
const Field kPrivateFields[] = {
    PRIVATE_FIELD(signature, Kind::Hex),      PRIVATE_FIELD(appliedItems, Kind::Mask),
    PRIVATE_FIELD(plateName, Kind::WideText), PRIVATE_FIELD(plateIndex, Kind::U32),
    PRIVATE_FIELD(plateKind, Kind::U32),      PRIVATE_FIELD(feedMode, Kind::U32),
    PRIVATE_FIELD(mirror, Kind::U32),         PRIVATE_FIELD(monoColor, Kind::U32),
    PRIVATE_FIELD(darkness, Kind::U32),       PRIVATE_FIELD(dither, Kind::U32),
    PRIVATE_FIELD(copies, Kind::U32),         PRIVATE_FIELD(changedItems, Kind::Mask),
    PRIVATE_FIELD(sheetMark, Kind::U16),      PRIVATE_FIELD(reserved, Kind::Hex),
};
#undef PRIVATE_FIELD

struct BitName {
  DWORD bit;
  const char* name;
};
// Names for the bits of dmFields. A bit with no entry is not lost: BitNames reports it in the
// hexadecimal remainder.
const BitName kFieldBits[] = {
    {DM_ORIENTATION, "DM_ORIENTATION"},
    {DM_PAPERSIZE, "DM_PAPERSIZE"},
    {DM_PAPERLENGTH, "DM_PAPERLENGTH"},
    {DM_PAPERWIDTH, "DM_PAPERWIDTH"},
    {DM_SCALE, "DM_SCALE"},
    {DM_COPIES, "DM_COPIES"},
    {DM_DEFAULTSOURCE, "DM_DEFAULTSOURCE"},
    {DM_PRINTQUALITY, "DM_PRINTQUALITY"},
    {DM_COLOR, "DM_COLOR"},
    {DM_DUPLEX, "DM_DUPLEX"},
    {DM_YRESOLUTION, "DM_YRESOLUTION"},
    {DM_TTOPTION, "DM_TTOPTION"},
    {DM_COLLATE, "DM_COLLATE"},
    {DM_FORMNAME, "DM_FORMNAME"},
};
// Names for the bits of the two Mask fields, appliedItems and changedItems.
const BitName kItemBits[] = {
    {ITEM_PLATE, "ITEM_PLATE"},   {ITEM_PLATEKIND, "ITEM_PLATEKIND"},
    {ITEM_MIRROR, "ITEM_MIRROR"}, {ITEM_MONOCOLOR, "ITEM_MONOCOLOR"},
    {ITEM_FEED, "ITEM_FEED"},     {ITEM_DARKNESS, "ITEM_DARKNESS"},
    {ITEM_DITHER, "ITEM_DITHER"}, {ITEM_COPIES, "ITEM_COPIES"},
};

// Names come out in table order, not bit order. For example, dmFields 0x2000003 gives
// DM_ORIENTATION, DM_PAPERSIZE and then "0x2000000", because the last bit is not in kFieldBits.
std::vector<std::string> BitNames(DWORD value, const BitName* names, size_t count) {
  std::vector<std::string> out;
  for (size_t i = 0; i < count; ++i) {
    if (value & names[i].bit) {
      out.push_back(names[i].name);
      // Clearing each named bit leaves in value just the bits that have no name, which the check
      // after the loop reports as one number.
      value &= ~names[i].bit;
    }
  }
  if (value != 0) {
    char rest[16];
    std::snprintf(rest, sizeof(rest), "0x%X", value);
    out.push_back(rest);
  }
  return out;
}

// An empty list gives "0", which agrees with BitNames: it returns no names only when the value is
// zero.
std::string Join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : " | ") + p;
  return out.empty() ? "0" : out;
}

// Bytes are written in memory order, two digits each, so 0a ff becomes "0aff". A number stored
// little-endian therefore reads back to front. A length of zero gives an empty string.
std::string HexBytes(const uint8_t* p, size_t n) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof(b), "%02x", p[i]);
    out += b;
  }
  return out;
}

// One field's value as JSON and as text.
struct Shown {
  nlohmann::json json;
  std::string text;
};

// p must point at f.width readable bytes, which ShowRecord checks before each call. bits is
// consulted for U32 alone and may be null, in which case the value is shown as a plain number.
Shown ShowField(const Field& f, const uint8_t* p, const BitName* bits, size_t bitCount) {
  switch (f.kind) {
    case Kind::U16: {
      uint16_t v;
      // The values are copied out with memcpy because a field in a raw byte buffer need not be
      // aligned for its type.
      std::memcpy(&v, p, 2);
      return {v, std::to_string(v)};
    }
    case Kind::Version: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      char hex[8];
      std::snprintf(hex, sizeof(hex), "0x%04X", v);
      // The JSON gets the hexadecimal string too, not a number, so 0x0401 looks the same in both
      // outputs.
      return {hex, hex};
    }
    case Kind::I16: {
      // Signed, because some of these members use negative codes: a dmPrintQuality stored as fc ff
      // is -4, not 65532.
      int16_t v;
      std::memcpy(&v, p, 2);
      return {v, std::to_string(v)};
    }
    case Kind::U32: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      if (bits != nullptr) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%X", v);
        const std::vector<std::string> names = BitNames(v, bits, bitCount);
        return {{{"value", v}, {"bits", names}}, std::string(hex) + " (" + Join(names) + ")"};
      }
      return {v, std::to_string(v)};
    }
    case Kind::Mask: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      char hex[16];
      std::snprintf(hex, sizeof(hex), "0x%X", v);
      // The item table is fixed here; the bits argument plays no part for a Mask.
      const std::vector<std::string> names = BitNames(v, kItemBits, std::size(kItemBits));
      return {{{"value", v}, {"bits", names}}, std::string(hex) + " (" + Join(names) + ")"};
    }
    case Kind::WideText: {
      // The width must be even. With 15 bytes the string would get 7 characters, 14 bytes, and the
      // copy below would write one byte too many. ShowRecord rounds a shortened field down for
      // this reason.
      std::u16string text(f.width / 2, u'\0');
      std::memcpy(text.data(), p, f.width);
      const std::string s = Narrow(text.c_str(), text.size());
      return {s, "\"" + s + "\""};
    }
    case Kind::Hex: {
      if (f.width == 4 && std::memcmp(p, "PRIV", 4) == 0) return {"PRIV", "\"PRIV\""};
      bool zero = true;
      // An all-zero field is shortened to "zero" in the text, while the JSON keeps every digit.
      for (size_t i = 0; i < f.width; ++i) zero = zero && p[i] == 0;
      const std::string hex = HexBytes(p, f.width);
      return {hex, zero ? "zero" : hex};
    }
  }
  // Reached only if kind holds a value outside the enum, since each enumerator returns above.
  return {nullptr, ""};
}

// The record must hold at least kDevmodeHeaderSize bytes, and also the dmSize + dmDriverExtra
// bytes its header announces, because the reads below go by those two sizes.
void ShowRecord(const Cli& cli, const std::string& path, const std::vector<uint8_t>& record) {
  DEVMODEW header;
  // Only the first kDevmodeHeaderSize bytes of header are filled, so no member beyond them may be
  // read from it.
  std::memcpy(&header, record.data(), job::kDevmodeHeaderSize);
  const size_t publicSize = header.dmSize;
  const size_t privateSize = header.dmDriverExtra;
  // The private part starts where the record's own dmSize ends, not at sizeof(DEVMODEW), so a
  // record with a shorter public part is still split in the right place.
  const uint8_t* priv = record.data() + publicSize;

  nlohmann::json pub = nlohmann::json::object();
  nlohmann::json prv = nlohmann::json::object();
  std::string text = path + ": device mode, " + std::to_string(record.size()) + " bytes (" +
                     std::to_string(publicSize) + " public + " + std::to_string(privateSize) +
                     " private)\n";
  // A field is shown only when the record holds it whole.
  text += "public part:\n";
  for (const Field& f : kPublicFields) {
    // With dmSize 188, dmDisplayFrequency (184 + 4) is still shown, but dmICMMethod (188 + 4) is
    // left out.
    if (f.offset + f.width > publicSize) continue;
    const bool isFields = std::strcmp(f.name, "dmFields") == 0;
    const Shown s = ShowField(f, record.data() + f.offset, isFields ? kFieldBits : nullptr,
                              isFields ? std::size(kFieldBits) : 0);
    pub[f.name] = s.json;
    text += "  " + std::string(f.name) + ": " + s.text + "\n";
  }
  // The size is tested first so that the comparison does not run past a private part of fewer than
  // four bytes.
  const bool ours = privateSize >= 4 && std::memcmp(priv, "PRIV", 4) == 0;
  if (!ours) {
    text += "private part: " + std::to_string(privateSize) + " bytes, not this driver's" +
            (privateSize > 0 ? ": " + HexBytes(priv, privateSize) : std::string()) + "\n";
    // "driver": false appears only in this branch; a record of this driver has its field names
    // here and no such key.
    prv = {{"driver", false}, {"bytes", HexBytes(priv, privateSize)}};
  } else {
    text += "private part:\n";
    // Taken by value because the width may be cut below, and the table must stay as it is.
    for (Field f : kPrivateFields) {
      std::string note;
      // The older form's 32 private bytes end inside plateName: show the part it holds.
      if (f.kind == Kind::WideText && f.offset < privateSize && f.offset + f.width > privateSize) {
        // Rounded down to whole two-byte characters: 25 bytes left give a width of 24, so 12
        // characters.
        f.width = (privateSize - f.offset) & ~size_t{1};
        note = " (first " + std::to_string(f.width / 2) + " characters)";
      }
      // The width is zero when just one byte of the text was left. Other kinds are never shown in
      // part.
      if (f.width == 0 || f.offset + f.width > privateSize) continue;
      const Shown s = ShowField(f, priv + f.offset, nullptr, 0);
      prv[f.name] = s.json;
      // The note about a shortened name goes into the text only; the JSON carries the shortened
      // string without a mark.
      text += "  " + std::string(f.name) + ": " + s.text + note + "\n";
    }
  }
  if (cli.json) {
    const nlohmann::json out = {
        {"file", path}, {"size", record.size()}, {"public", pub}, {"private", prv}};
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::fputs(text.c_str(), stdout);
  }
}

}  // namespace

// The callbacks run when the command line is parsed, after this function has returned. They
// therefore share ownership of the option strings, while cli is held by reference and must outlive
// app.
void AddDevmodeCommands(CLI::App& app, Cli& cli) {
  CLI::App* devmode = app.add_subcommand("devmode", "device-mode records");
  devmode->require_subcommand(1);

  {
    CLI::App* def = devmode->add_subcommand("default", "write the driver's default device mode");
    auto printer = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    def->add_option("--printer", *printer, "printer (default: the store's default printer)");
    def->add_option("-o,--output", *out, "output file")->required();
    def->callback([&cli, printer, out] {
      const std::string name = cli.ResolvePrinter(*printer);
      const std::vector<uint8_t> record = DefaultRecord(cli, name);
      WriteOutputFile(*out, record.data(), record.size());
      if (cli.json) {
        std::printf("%s\n",
                    nlohmann::json{{"file", *out}, {"size", record.size()}, {"printer", name}}
                        .dump()
                        .c_str());
      } else {
        std::printf("wrote %zu bytes to %s\n", record.size(), out->c_str());
      }
    });
  }

  {
    CLI::App* conv = devmode->add_subcommand("convert", "convert a device mode to another version");
    auto in = std::make_shared<std::string>();
    auto to = std::make_shared<std::string>();
    auto out = std::make_shared<std::string>();
    auto printer = std::make_shared<std::string>();
    conv->add_option("IN", *in, "device-mode file")->required();
    conv->add_option("--to", *to, "current or 351")
        ->required()
        ->check(CLI::IsMember({"current", "351"}));
    conv->add_option("-o,--output", *out, "output file")->required();
    conv->add_option("--printer", *printer,
                     "printer whose defaults fill what the input lacks (--to current)");
    conv->callback([&cli, in, to, out, printer] {
      std::vector<uint8_t> input = job::ReadDevmodeFile(*in);
      auto convert =
          reinterpret_cast<PFN_DrvConvertDevMode>(cli.InterfaceExport("DrvConvertDevMode"));
      std::vector<uint8_t> output;
      LONG size = 0;
      DWORD mode = 0;
      if (*to == "351") {
        // The 351 form starts from zeros and needs no printer, so --printer has no effect on it.
        output.assign(kRecordSize351, 0);
        mode = CDM_CONVERT351;
      } else {
        // The current record starts from the driver's defaults, so fields an older input lacks
        // keep their default values.
        output = DefaultRecord(cli, cli.ResolvePrinter(*printer));
        mode = CDM_CONVERT;
      }
      // Taken after the branch because the capacity differs: kRecordSize351, or the length of the
      // default record.
      size = static_cast<LONG>(output.size());
      // No printer name is passed; for "current" the printer has already had its say through
      // DefaultRecord.
      if (!convert(nullptr, reinterpret_cast<DEVMODEW*>(input.data()),
                   reinterpret_cast<DEVMODEW*>(output.data()), &size, mode)) {
        // Saved first, because calls made while the message is built could change the last error.
        const DWORD error = GetLastError();
        throw CliError(Echo(*in) + ": the driver cannot convert this record (dmSpecVersion 0x" +
                       [&] {
                         char b[8];
                         std::snprintf(b, sizeof(b), "%04X",
                                       reinterpret_cast<DEVMODEW*>(input.data())->dmSpecVersion);
                         return std::string(b);
                       }() +
                       ", dmSize " +
                       std::to_string(reinterpret_cast<DEVMODEW*>(input.data())->dmSize) +
                       "): " + DescribeError(error));
      }
      output.resize(static_cast<size_t>(size));
      WriteOutputFile(*out, output.data(), output.size());
      if (cli.json) {
        std::printf(
            "%s\n",
            nlohmann::json{{"file", *out}, {"size", output.size()}, {"to", *to}}.dump().c_str());
      } else {
        std::printf("wrote %zu bytes to %s\n", output.size(), out->c_str());
      }
    });
  }

  {
    CLI::App* show = devmode->add_subcommand("show", "describe a device-mode file field by field");
    auto file = std::make_shared<std::string>();
    show->add_option("FILE", *file, "device-mode file")->required();
    // Needs neither a printer nor the interface module: ShowRecord uses cli only to choose between
    // JSON and text.
    show->callback([&cli, file] { ShowRecord(cli, *file, job::ReadDevmodeFile(*file)); });
  }
}

}  // namespace kelvra::cli
