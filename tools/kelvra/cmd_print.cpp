// kelvra print [options] [IMAGE.png ...]: the main job. Pictures and text become pages that the
// print host draws through the render module, with the device mode an application would get, and
// the printer's byte stream goes to a file, standard output or the printer's port.
//
// The device mode comes from the interface module's sheet-less DrvDocumentPropertySheets with
// DM_COPY (the printer's default device mode merged in, the built-in plates installed on first
// use), with --devmode FILE as pdmIn. The options then set its public fields (form name,
// orientation, copies) and its private settings, each private one with its item bit in
// appliedItems (and changedItems, so a document sheet opened on the record later keeps it).
//
// Nothing is half-written. Every option is checked and every picture read before the store is
// touched; the job is rendered into a private temporary folder; the preview and the saved device
// mode are staged as temporary files beside their targets. Only when all of that worked is the job
// handed to the spooler for its destination (a file job there is written to NAME.part and renamed
// when it ends) and the staged files renamed into place.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/compstui.h"
#include "platform/engine/host.h"
#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/winddiui.h"
#include "settings/devmode_record.h"
#include "tools/decoder/decoder.h"
#include "tools/decoder/preview.h"
#include "tools/decoder/summary.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

namespace {

// ---- Options as given ------------------------------------------------------------------------

struct PrintArgs {
  std::vector<std::string> images;
  std::string printer;
  std::string devmode;
  std::string plate;
  bool landscape = false;
  std::string copies;
  bool color = false;
  bool mono = false;
  std::string dither;
  std::string density;
  bool mirror = false;
  std::string plateType;
  std::string feed;
  bool fit = false;
  std::vector<std::string> texts;
  std::vector<std::string> fonts;
  std::vector<std::string> sizes;
  std::vector<std::string> textColors;
  std::vector<std::string> ats;
  std::string output;  // empty: the printer's port; "-": standard output
  std::string preview;
  std::string saveDevmode;
  bool quiet = false;
};

// ---- Checked settings ------------------------------------------------------------------------

// What the options change in the device mode; an empty optional leaves the field as it is.
struct DevmodeChoices {
  std::string plate;  // empty: keep
  bool landscape = false;
  std::optional<int> copies;     // 1-999
  std::optional<int> monoColor;  // 0 monochrome, 1 colour
  std::optional<int> dither;     // 0-4
  std::optional<int> darkness;   // 1-5
  bool mirror = false;
  std::optional<int> plateKind;  // 0-5
  std::optional<int> feedMode;   // 0 manual, 1 auto
};

// One --text line, placed and sized.
struct TextLine {
  std::string text;
  std::string face;
  double points = 0;
  LONG heightDots = 0;
  engine::Rgb color;
  std::optional<POINTL> topLeftDots;  // from its own --at; otherwise below the previous line
};

constexpr double kDotsPerInch = 300.0;
constexpr double kMillimetresPerInch = 25.4;
constexpr double kPointsPerInch = 72.0;
constexpr double kDefaultPoints = 12.0;
// Where a line's baseline lies below its top, as a share of the em height, and how far the next
// line's top lies below this one's. Fixed shares keep the layout independent of font metrics.
constexpr double kBaselineShare = 0.8;
constexpr double kLineShare = 1.2;

constexpr const char* kDitherNames[] = {"none", "fine", "coarse", "line-art", "error-diffusion"};
// The plate type names of the device mode record's plateKind, 0 to 5.
constexpr const char* kPlateTypeNames[] = {"Rigid plastic(Polyacrylate)", "Rigid plastic(PVC)",
                                           "Roll sheets(Glossy)",         "Roll sheets(Dull)",
                                           "Soft plastic(PVC)",           "Sheets of labels"};

struct NamedColor {
  const char* name;
  engine::Rgb rgb;
};
constexpr NamedColor kTextColors[] = {
    {"black", {0, 0, 0}},  {"red", {255, 0, 0}},      {"green", {0, 255, 0}},
    {"blue", {0, 0, 255}}, {"yellow", {255, 255, 0}}, {"white", {255, 255, 255}},
};

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Quoted(const std::string& s) {
  return "\"" + s + "\"";
}

// A whole number from lo to hi, else a UsageError naming the option and its range.
int ParseWholeNumber(const std::string& option, const std::string& text, int lo, int hi) {
  const std::string range = std::to_string(lo) + " to " + std::to_string(hi);
  long value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec == std::errc::invalid_argument || p != end) {
    throw UsageError(option + " " + Quoted(text) + " is not a whole number (give " + range + ")");
  }
  if (ec == std::errc::result_out_of_range || value < lo || value > hi) {
    throw UsageError(option + " " + text + " is out of range (give " + range + ")");
  }
  return static_cast<int>(value);
}

// A finite decimal number, else a UsageError naming the option.
double ParseDecimal(const std::string& option, const std::string& text) {
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(begin, &end);
  if (text.empty() || end != begin + text.size() || errno == ERANGE || !std::isfinite(value) ||
      std::isspace(static_cast<unsigned char>(text[0]))) {
    throw UsageError(option + " " + Quoted(text) + " is not a number");
  }
  return value;
}

// The index of `text` among `names` (letter case ignored), or, when `allowNumber`, a number of
// that range; else a UsageError listing the choices.
int ParseChoice(const std::string& option, const std::string& text, const char* const* names,
                int count, bool allowNumber) {
  const std::string wanted = Lower(text);
  for (int i = 0; i < count; ++i) {
    if (wanted == Lower(names[i])) return i;
  }
  if (allowNumber && !text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    return ParseWholeNumber(option, text, 0, count - 1);
  }
  std::string list;
  for (int i = 0; i < count; ++i) list += (i == 0 ? "" : ", ") + std::string(names[i]);
  if (allowNumber) list += " or 0 to " + std::to_string(count - 1);
  throw UsageError(option + " " + Quoted(text) + " is not one of " + list);
}

engine::Rgb ParseColor(const std::string& text) {
  const std::string lower = Lower(text);
  for (const NamedColor& c : kTextColors) {
    if (lower == c.name) return c.rgb;
  }
  if (text.size() == 7 && text[0] == '#' &&
      text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos) {
    const unsigned long v = std::strtoul(text.c_str() + 1, nullptr, 16);
    return engine::Rgb{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v)};
  }
  throw UsageError("--text-color " + Quoted(text) +
                   " is not a colour (give black, red, green, blue, yellow, white or #RRGGBB)");
}

LONG MillimetresToDots(double mm) {
  return static_cast<LONG>(std::lround(mm * kDotsPerInch / kMillimetresPerInch));
}

// "X,Y" in millimetres, both at least 0 and at most 1000, as dots.
POINTL ParseAt(const std::string& text) {
  const size_t comma = text.find(',');
  if (comma == std::string::npos) {
    throw UsageError("--at " + Quoted(text) + " is not X,Y in millimetres");
  }
  const double x = ParseDecimal("--at", text.substr(0, comma));
  const double y = ParseDecimal("--at", text.substr(comma + 1));
  if (x < 0 || y < 0 || x > 1000 || y > 1000) {
    throw UsageError("--at " + text + " is out of range (give 0 to 1000 mm for X and Y)");
  }
  return POINTL{MillimetresToDots(x), MillimetresToDots(y)};
}

DevmodeChoices CheckDevmodeChoices(const PrintArgs& a) {
  DevmodeChoices c;
  c.plate = a.plate;
  if (!a.plate.empty() && Widen(a.plate).size() > 31) {
    throw UsageError("--plate " + Quoted(a.plate) + " is longer than 31 characters");
  }
  c.landscape = a.landscape;
  if (!a.copies.empty()) c.copies = ParseWholeNumber("--copies", a.copies, 1, 999);
  if (a.color) c.monoColor = 1;
  if (a.mono) c.monoColor = 0;
  if (!a.dither.empty()) c.dither = ParseChoice("--dither", a.dither, kDitherNames, 5, false);
  if (!a.density.empty()) c.darkness = ParseWholeNumber("--density", a.density, 1, 5);
  c.mirror = a.mirror;
  if (!a.plateType.empty()) {
    c.plateKind = ParseChoice("--plate-type", a.plateType, kPlateTypeNames, 6, true);
  }
  if (!a.feed.empty()) {
    static constexpr const char* kFeeds[] = {"manual", "auto"};
    c.feedMode = ParseChoice("--feed", a.feed, kFeeds, 2, false);
  }
  return c;
}

// Each of --font, --size, --text-color and --at may be given once for all texts or once per text
// in order; a text beyond the values given takes the last one (a text beyond the --at values goes
// one line below the text before it).
std::vector<TextLine> CheckTextLines(const PrintArgs& a) {
  auto nth = [](const std::vector<std::string>& values, size_t i) -> const std::string* {
    if (values.empty()) return nullptr;
    return &values[std::min(i, values.size() - 1)];
  };
  for (const std::string& face : a.fonts) {
    if (Widen(face).size() > 31) {
      throw UsageError("--font " + Quoted(face) + " is longer than 31 characters");
    }
  }
  std::vector<TextLine> lines;
  for (size_t i = 0; i < a.texts.size(); ++i) {
    TextLine line;
    line.text = a.texts[i];
    std::u16string wide;
    if (!engine::Utf8ToUtf16(line.text, &wide)) {
      throw UsageError("--text " + Quoted(line.text) + " is not valid UTF-8");
    }
    if (const std::string* face = nth(a.fonts, i)) line.face = *face;
    line.points = kDefaultPoints;
    if (const std::string* size = nth(a.sizes, i)) line.points = ParseDecimal("--size", *size);
    const double dots = line.points * kDotsPerInch / kPointsPerInch;
    if (line.points <= 0 || dots < 0.5 || dots > 65535) {
      throw UsageError("--size " + *nth(a.sizes, i) +
                       " is out of range (give more than 0 and at most 15728 points)");
    }
    line.heightDots = static_cast<LONG>(std::lround(dots));
    line.color = engine::Rgb{0, 0, 0};
    if (const std::string* color = nth(a.textColors, i)) line.color = ParseColor(*color);
    if (i < a.ats.size()) line.topLeftDots = ParseAt(a.ats[i]);
    lines.push_back(line);
  }
  return lines;
}

// The text operations of the lines: the first at its --at or the page's top-left, each later
// line without its own --at one line below the one before it.
std::vector<engine::TextOp> LayOutText(const std::vector<TextLine>& lines) {
  std::vector<engine::TextOp> ops;
  POINTL top{0, 0};
  LONG previousHeight = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const TextLine& line = lines[i];
    if (line.topLeftDots) {
      top = *line.topLeftDots;
    } else if (i > 0) {
      top.y += static_cast<LONG>(std::lround(previousHeight * kLineShare));
    }
    engine::TextOp op;
    op.text = line.text;
    op.face = line.face;
    op.height = line.heightDots;
    op.color = line.color;
    op.origin =
        POINTL{top.x, top.y + static_cast<LONG>(std::lround(line.heightDots * kBaselineShare))};
    ops.push_back(op);
    previousHeight = line.heightDots;
  }
  return ops;
}

// ---- Files -----------------------------------------------------------------------------------

std::string ErrnoText() {
  return std::strerror(errno);
}

// A private temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/kelvra-print-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw CliError("cannot make a temporary folder for the job: " + ErrnoText());
    }
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A file staged beside its target under a unique temporary name and renamed over the target by
// Commit; removed when it is not committed. Making one proves the target's folder takes files.
class StagedFile {
 public:
  explicit StagedFile(const std::string& target) : target_(target) {
    // The rename replaces whatever stands under the name itself: a folder cannot be replaced,
    // and a device, a pipe or a symbolic link (such as /dev/stdout) must not be.
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(target, ec);
    if (std::filesystem::is_directory(status)) {
      throw CliError(target + ": cannot be written: it is a folder");
    }
    if (std::filesystem::is_symlink(status)) {
      throw CliError(target + ": cannot be written: it is a symbolic link; name the file itself");
    }
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
      throw CliError(target + ": cannot be written: it is not a regular file");
    }
    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) throw CliError(target + ": cannot be written: " + ErrnoText());
    // The file gets the permissions an ordinary new file would have.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    ::close(fd);
    temporary_ = temporary;
  }
  ~StagedFile() {
    if (!committed_) ::unlink(temporary_.c_str());
  }
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;

  const std::string& path() const { return temporary_; }
  const std::string& target() const { return target_; }

  void Write(const void* data, size_t size) {
    std::ofstream out(temporary_, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    out.close();
    if (!out) throw CliError(target_ + ": cannot be written: " + ErrnoText());
  }
  void Commit() {
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
      throw CliError(target_ + ": cannot be written: " + ErrnoText());
    }
    committed_ = true;
  }

 private:
  std::string target_;
  std::string temporary_;
  bool committed_ = false;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CliError(path + ": cannot be read: " + ErrnoText());
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// ---- The spooler and the interface module -----------------------------------------------------

struct PrinterHandle {
  HANDLE handle = nullptr;
  ~PrinterHandle() {
    if (handle != nullptr) ClosePrinter(handle);
  }
};

// The printer's port, from its level-2 information.
std::string PrinterPort(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(needed);
  if (needed == 0 || !GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
    throw CliError("cannot read the printer's information: " + DescribeError(GetLastError()));
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  return info->pPortName != nullptr ? Narrow(info->pPortName) : std::string();
}

struct Plate {
  std::u16string name;
  DWORD index = 0;  // position in the plate list
  SIZEL size{0, 0};
};

// The printer's plates: the forms with FORM_PRINTER, in enumeration order.
std::vector<Plate> ReadPlates(HANDLE printer) {
  DWORD needed = 0, count = 0;
  std::vector<uint8_t> buffer;
  if (!EnumFormsW(printer, 1, nullptr, 0, &needed, &count)) {
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) {
      throw CliError("cannot read the forms database: " + DescribeError(error));
    }
    buffer.resize(needed);
    if (!EnumFormsW(printer, 1, buffer.data(), needed, &needed, &count)) {
      throw CliError("cannot read the forms database: " + DescribeError(GetLastError()));
    }
  }
  std::vector<Plate> plates;
  const auto* forms = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    if ((forms[i].Flags & FORM_PRINTER) == 0 || forms[i].pName == nullptr) continue;
    plates.push_back(Plate{forms[i].pName, static_cast<DWORD>(plates.size()), forms[i].Size});
  }
  return plates;
}

// Form names are compared without regard to letter case, as the forms database does.
bool SameFormName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

void CopyName(WCHAR* destination, const std::u16string& name, size_t chars) {
  const size_t n = std::min(name.size(), chars - 1);
  std::fill(destination, destination + chars, u'\0');
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), destination);
}

// Brings a device mode of another version or size to the current record (defaults where it
// says nothing), as the spooler converts a record before handing it to this driver version.
std::vector<uint8_t> CurrentRecord(Cli& cli, std::u16string printerName,
                                   const std::vector<uint8_t>& input, const std::string& file) {
  const auto* header = reinterpret_cast<const DEVMODEW*>(input.data());
  if (header->dmSize == kPublicSize && header->dmDriverExtra == kPrivateSize) return input;
  auto convert = reinterpret_cast<PFN_DrvConvertDevMode>(cli.InterfaceExport("DrvConvertDevMode"));
  std::vector<uint8_t> record(kRecordSize);
  auto* out = reinterpret_cast<DEVMODEW*>(record.data());
  LONG size = kRecordSize;
  if (!convert(printerName.data(), nullptr, out, &size, CDM_DRIVER_DEFAULT)) {
    throw CliError("the interface module cannot make a default device mode: " +
                   DescribeError(GetLastError()));
  }
  size = kRecordSize;
  if (!convert(printerName.data(), const_cast<DEVMODEW*>(header), out, &size, CDM_CONVERT)) {
    char version[8];
    std::snprintf(version, sizeof(version), "0x%04X", header->dmSpecVersion);
    throw CliError(file + ": not a device mode of a version this driver reads (dmSize " +
                   std::to_string(header->dmSize) + ", dmSpecVersion " + version + ")");
  }
  return record;
}

// The device mode as an application gets it: the sheet-less DrvDocumentPropertySheets, first
// for the size, then with DM_COPY (and the caller's record as pdmIn, when there is one).
std::vector<uint8_t> DocumentDevmode(Cli& cli, HANDLE printer, std::u16string printerName,
                                     std::vector<uint8_t>* input) {
  auto sheets = reinterpret_cast<PFNPROPSHEETUI>(cli.InterfaceExport("DrvDocumentPropertySheets"));
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof(header);
  header.hPrinter = printer;
  header.pszPrinterName = printerName.data();
  header.pdmIn = input != nullptr ? reinterpret_cast<DEVMODEW*>(input->data()) : nullptr;
  header.fMode = 0;
  const LONG size = sheets(nullptr, reinterpret_cast<LPARAM>(&header));
  if (size < static_cast<LONG>(kRecordSize)) {
    throw CliError("the interface module reports no device-mode size for printer \"" +
                   Narrow(printerName) + "\" (" + std::to_string(size) + ")");
  }
  std::vector<uint8_t> record(static_cast<size_t>(size));
  header.pdmOut = reinterpret_cast<DEVMODEW*>(record.data());
  header.fMode = DM_COPY;
  if (sheets(nullptr, reinterpret_cast<LPARAM>(&header)) <= 0) {
    throw CliError("the interface module cannot make the document's device mode for printer \"" +
                   Narrow(printerName) + "\": " + DescribeError(GetLastError()));
  }
  const auto* out = reinterpret_cast<const DEVMODEW*>(record.data());
  if (out->dmSize != kPublicSize || out->dmDriverExtra != kPrivateSize) {
    throw CliError("the interface module handed out a device mode of " +
                   std::to_string(out->dmSize) + " + " + std::to_string(out->dmDriverExtra) +
                   " bytes, not the current record");
  }
  record.resize(kRecordSize);
  return record;
}

// Sets the chosen fields. A plate that the printer does not have is refused, listing its plates.
void ApplyChoices(PLATEDEVMODE* record, const DevmodeChoices& c, const std::vector<Plate>& plates,
                  const std::string& printerName) {
  DEVMODEW& pub = record->dmPublic;
  PLATEPRIVATE& priv = record->dmPrivate;
  auto mark = [&priv](DWORD bit) {
    priv.appliedItems |= bit;
    priv.changedItems |= bit;
  };
  if (!c.plate.empty()) {
    const std::u16string wanted = Widen(c.plate);
    const Plate* found = nullptr;
    for (const Plate& p : plates) {
      if (SameFormName(p.name, wanted)) {
        found = &p;
        break;
      }
    }
    if (found == nullptr) {
      std::string list;
      for (const Plate& p : plates) list += (list.empty() ? "" : ", ") + Narrow(p.name);
      throw UsageError("printer \"" + printerName + "\" has no plate named " + Quoted(c.plate) +
                       (plates.empty() ? "; it has no plates" : "; its plates: " + list));
    }
    // The form name goes into dmFormName (the paper number would win over it when the record
    // comes back); the private plate fields agree with it, so a record that marks ITEM_PLATE
    // names the same plate.
    CopyName(pub.dmFormName, found->name, 32);
    pub.dmFields = (pub.dmFields | DM_FORMNAME) & ~DWORD{DM_PAPERSIZE};
    pub.dmPaperSize = 0;
    pub.dmPaperWidth = static_cast<SHORT>(found->size.cx / 100);
    pub.dmPaperLength = static_cast<SHORT>(found->size.cy / 100);
    CopyName(priv.plateName, found->name, 32);
    priv.plateIndex = found->index;
  }
  if (c.landscape) {
    pub.dmOrientation = DMORIENT_LANDSCAPE;
    pub.dmFields |= DM_ORIENTATION;
  }
  if (c.copies) {
    pub.dmCopies = static_cast<SHORT>(*c.copies);
    pub.dmFields |= DM_COPIES;
    priv.copies = static_cast<DWORD>(*c.copies);
    mark(ITEM_COPIES);
  }
  if (c.monoColor) {
    priv.monoColor = static_cast<DWORD>(*c.monoColor);
    pub.dmColor = *c.monoColor == 1 ? DMCOLOR_COLOR : DMCOLOR_MONOCHROME;
    pub.dmFields |= DM_COLOR;
    mark(ITEM_MONOCOLOR);
  }
  if (c.dither) {
    priv.dither = static_cast<DWORD>(*c.dither);
    mark(ITEM_DITHER);
  }
  if (c.darkness) {
    priv.darkness = static_cast<DWORD>(*c.darkness);
    mark(ITEM_DARKNESS);
  }
  if (c.mirror) {
    priv.mirror = 1;
    mark(ITEM_MIRROR);
  }
  if (c.plateKind) {
    priv.plateKind = static_cast<DWORD>(*c.plateKind);
    mark(ITEM_PLATEKIND);
  }
  if (c.feedMode) {
    priv.feedMode = static_cast<DWORD>(*c.feedMode);
    mark(ITEM_FEED);
  }
}

// Hands the job's bytes to the spooler for its destination: outputFile, or the printer's port
// when that is empty. A file destination is written whole or not at all by the spooler.
void Deliver(const std::u16string& printerName, const std::string& outputFile,
             const std::vector<uint8_t>& bytes, const std::string& destination) {
  PrinterHandle h;
  if (!OpenPrinterW(printerName.c_str(), &h.handle, nullptr)) {
    throw CliError("cannot open printer \"" + Narrow(printerName) +
                   "\": " + DescribeError(GetLastError()));
  }
  std::u16string document = u"kelvra print";
  std::u16string output = Widen(outputFile);
  DOC_INFO_1W info{document.data(), outputFile.empty() ? nullptr : output.data(), nullptr};
  if (StartDocPrinterW(h.handle, 1, reinterpret_cast<LPBYTE>(&info)) == 0) {
    throw CliError("cannot start the job for " + destination + ": " +
                   DescribeError(GetLastError()));
  }
  constexpr size_t kChunk = 64 * 1024;
  for (size_t at = 0; at < bytes.size(); at += kChunk) {
    const DWORD n = static_cast<DWORD>(std::min(kChunk, bytes.size() - at));
    DWORD written = 0;
    if (!WritePrinter(h.handle, const_cast<uint8_t*>(bytes.data() + at), n, &written) ||
        written != n) {
      const DWORD error = GetLastError();
      AbortPrinter(h.handle);
      throw CliError("cannot write the job to " + destination + ": " + DescribeError(error));
    }
  }
  if (!EndDocPrinter(h.handle)) {
    const DWORD error = GetLastError();
    AbortPrinter(h.handle);
    throw CliError("cannot finish the job for " + destination + ": " + DescribeError(error));
  }
}

bool IsStandardOutput(const std::string& port) {
  return port == "-" || port == "stdout";
}

std::string RenderModulePath(const Cli& cli) {
  const std::string props = cli.InterfaceModulePath();
  const size_t slash = props.rfind('/');
  return (slash == std::string::npos ? std::string(".") : props.substr(0, slash)) +
         "/libkelvrarender.so";
}

// ---- The command ------------------------------------------------------------------------------

void RunPrint(Cli& cli, const PrintArgs& a) {
  // Everything the options say is checked before anything is opened or written.
  if (a.images.empty() && a.texts.empty()) {
    throw UsageError("nothing to print: give IMAGE.png files or --text");
  }
  if (a.output == "-" && cli.json) {
    throw UsageError("--json and -o - both want standard output");
  }
  const DevmodeChoices choices = CheckDevmodeChoices(a);
  const std::vector<TextLine> lines = CheckTextLines(a);

  // Pages: one per picture, the text on the first (or on a page of its own).
  std::vector<engine::Page> pages;
  for (const std::string& path : a.images) {
    auto image = std::make_shared<engine::Image>();
    std::string error;
    if (!engine::LoadPng(path, image.get(), &error)) throw CliError(error);
    engine::ImageOp op;
    op.image = image;
    op.fit = a.fit ? engine::ImageFit::kFitCentred : engine::ImageFit::kActualSize;
    op.at = POINTL{0, 0};
    pages.push_back(engine::Page{{op}});
  }
  if (!lines.empty()) {
    if (pages.empty()) pages.emplace_back();
    for (const engine::TextOp& op : LayOutText(lines)) pages.front().ops.push_back(op);
  }
  for (const engine::Page& page : pages) {
    std::string error;
    if (!engine::CheckPage(page, &error)) throw UsageError(error);
  }
  std::vector<uint8_t> input;
  if (!a.devmode.empty()) input = ReadDevmodeFile(a.devmode);

  // The device mode, as an application gets it, with the options set.
  const std::string printerName = cli.ResolvePrinter(a.printer);
  const std::u16string printerWide = Widen(printerName);
  // The handle administers the printer, as its owner would: on first use the interface module
  // installs the built-in plates into the forms database through it, which a use-only handle may
  // not do. Where administration is refused, a use-only handle still prints.
  PrinterHandle printer;
  PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (!OpenPrinterW(printerWide.c_str(), &printer.handle, &admin) &&
      !OpenPrinterW(printerWide.c_str(), &printer.handle, nullptr)) {
    throw CliError("cannot open printer \"" + printerName + "\": " + DescribeError(GetLastError()));
  }
  if (!input.empty()) input = CurrentRecord(cli, printerWide, input, a.devmode);
  std::vector<uint8_t> devmode =
      DocumentDevmode(cli, printer.handle, printerWide, input.empty() ? nullptr : &input);
  auto* record = reinterpret_cast<PLATEDEVMODE*>(devmode.data());
  ApplyChoices(record, choices, ReadPlates(printer.handle), printerName);

  // Where the job goes; the staged files prove their folders take files before any rendering.
  const std::string port = a.output.empty() ? PrinterPort(printer.handle) : std::string();
  const bool toStdout = a.output == "-" || (a.output.empty() && IsStandardOutput(port));
  const std::string destination = a.output == "-"     ? "standard output"
                                  : !a.output.empty() ? a.output
                                  : toStdout          ? "the printer's port (standard output)"
                                                      : port;
  if (!a.output.empty() && a.output != "-") {
    StagedFile probe(a.output);
  }
  std::unique_ptr<StagedFile> preview, savedDevmode;
  if (!a.preview.empty()) preview = std::make_unique<StagedFile>(a.preview);
  if (!a.saveDevmode.empty()) savedDevmode = std::make_unique<StagedFile>(a.saveDevmode);

  // The job, rendered into a private folder.
  TempFolder folder;
  const std::string jobPath = folder.File("job.prn");
  engine::Driver driver;
  std::string error;
  if (!driver.Load(RenderModulePath(cli), &error)) throw CliError(error);
  engine::JobSettings settings;
  settings.printer = printerWide;
  settings.devmode = devmode;
  settings.outputFile = jobPath;
  settings.document = u"kelvra print";
  engine::Job job(driver);
  if (!job.Start(settings)) throw CliError("printing failed: " + job.error());
  const SIZEL pageSize = job.pageSize();
  for (size_t i = 0; i < pages.size(); ++i) {
    if (pages.size() > 1 && !a.quiet) {
      std::fprintf(stderr, "kelvra: page %zu of %zu\n", i + 1, pages.size());
    }
    if (!job.PrintPage(pages[i])) {
      throw CliError("printing page " + std::to_string(i + 1) + " failed: " + job.error());
    }
  }
  if (!job.Finish()) throw CliError("printing failed: " + job.error());
  const std::vector<uint8_t> bytes = ReadWholeFile(jobPath);

  if (preview) {
    decoder::Job decoded;
    decoder::DecodeError decodeError;
    if (!decoder::DecodeJob(bytes, &decoded, &decodeError)) {
      throw CliError("the job cannot be read back for its preview: " + decodeError.what());
    }
    if (!decoder::WritePreviewPng(decoded, preview->path(), &error)) {
      throw CliError(a.preview + ": " + error);
    }
  }
  if (savedDevmode) savedDevmode->Write(devmode.data(), devmode.size());

  // Everything is ready: the job goes out, then the staged files take their names.
  // A rename in the folder that just took a file hardly fails; when it does, what this run put
  // in place is taken away again.
  Deliver(printerWide, a.output, bytes, destination);
  bool previewPlaced = false;
  try {
    if (preview) {
      preview->Commit();
      previewPlaced = true;
    }
    if (savedDevmode) savedDevmode->Commit();
  } catch (const CliError&) {
    struct stat placed {};
    if (!a.output.empty() && a.output != "-" && ::lstat(a.output.c_str(), &placed) == 0 &&
        S_ISREG(placed.st_mode)) {
      ::unlink(a.output.c_str());
    }
    if (previewPlaced) ::unlink(a.preview.c_str());
    throw;
  }

  if (toStdout) return;
  const auto& pub = record->dmPublic;
  if (cli.json) {
    nlohmann::json out = {
        {"printer", printerName},
        {"output", destination},
        {"pages", pages.size()},
        {"bytes", bytes.size()},
        {"page_size", {pageSize.cx, pageSize.cy}},
        {"form", Narrow(pub.dmFormName, 32)},
        {"preview", a.preview.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.preview)},
        {"devmode",
         a.saveDevmode.empty() ? nlohmann::json(nullptr) : nlohmann::json(a.saveDevmode)},
    };
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    std::printf("%zu page%s of %ld x %ld dots, %zu bytes to %s\n", pages.size(),
                pages.size() == 1 ? "" : "s", static_cast<long>(pageSize.cx),
                static_cast<long>(pageSize.cy), bytes.size(), destination.c_str());
  }
}

}  // namespace

void AddPrintCommands(CLI::App& app, Cli& cli) {
  CLI::App* print = app.add_subcommand("print", "print pictures and text onto plates");
  auto a = std::make_shared<PrintArgs>();
  print->add_option("IMAGE", a->images, "PNG pictures, one page each, one pixel per dot");
  print->add_option("--printer", a->printer, "printer (default: the store's default printer)");
  print->add_option("--devmode", a->devmode, "a device-mode file to start from (pdmIn)");
  print->add_option("--plate", a->plate,
                    "the plate by its form name, e.g. \"Plate(40mmX150mm)\" (default: the "
                    "printer's default plate)");
  print->add_flag("--landscape", a->landscape, "landscape orientation");
  print->add_option("--copies", a->copies, "copies, 1 to 999");
  CLI::Option* color = print->add_flag("--color", a->color, "colour: up to five ink planes");
  CLI::Option* mono = print->add_flag("--mono", a->mono, "monochrome: one black plane");
  color->excludes(mono);
  mono->excludes(color);
  print->add_option("--dither", a->dither, "none, fine, coarse, line-art or error-diffusion");
  print->add_option("--density", a->density, "density, 1 to 5");
  print->add_flag("--mirror", a->mirror, "mirror image printing");
  print->add_option("--plate-type", a->plateType, "plate type by name, or 0 to 5");
  print->add_option("--feed", a->feed, "manual or auto");
  print->add_flag("--fit", a->fit, "scale each picture to the page, keeping its aspect");
  print->add_option("--text", a->texts, "a line of text (repeatable)")->allow_extra_args(false);
  print->add_option("--font", a->fonts, "font face (once, or once per --text)")
      ->allow_extra_args(false);
  print->add_option("--size", a->sizes, "text size in points (once, or once per --text)")
      ->allow_extra_args(false);
  print
      ->add_option("--text-color", a->textColors,
                   "black, red, green, blue, yellow, white or #RRGGBB (once, or once per --text)")
      ->allow_extra_args(false);
  print->add_option("--at", a->ats, "X,Y in millimetres of a text's top-left (once per --text)")
      ->allow_extra_args(false);
  print->add_option("-o,--output", a->output,
                    "job file, or - for standard output "
                    "(default: the printer's port)");
  print->add_option("--preview", a->preview, "also draw the job as a PNG picture");
  print->add_option("--save-devmode", a->saveDevmode, "also write the device mode used");
  print->add_flag("-q,--quiet", a->quiet, "no progress lines");
  print->callback([&cli, a] { RunPrint(cli, *a); });
}

}  // namespace kelvra::cli
