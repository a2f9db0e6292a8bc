// The printer's plates and custom plates through the printer sheet (see plates.h).
#include "job/plates.h"

#include <algorithm>

#include "job/devmode.h"
#include "job/error.h"
#include "job/plate_name.h"
#include "job/session.h"
#include "job/sheet.h"
#include "job/words.h"
#include "platform/compstui.h"
#include "platform/winddiui.h"
#include "platform/winuser.h"

namespace kelvra::job {

namespace {

// The New Plate dialog's controls.
constexpr const char* kNameControl = "1000";
constexpr const char* kWidthControl = "1001";
constexpr const char* kLengthControl = "1002";

// Form names are compared without regard to letter case, as the forms database does.
bool SameFormName(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool DigitsOnly(const std::string& s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

std::string PlateList(const std::vector<Plate>& plates) {
  std::string list;
  for (const Plate& p : plates) list += (list.empty() ? "" : ", ") + p.name;
  return list;
}

}  // namespace

kelvra::ui::SheetReport RunPrinterSheet(Session& session, const std::string& printer, HANDLE handle,
                                        std::vector<kelvra::ui::Action> actions) {
  auto entry = reinterpret_cast<PFNPROPSHEETUI>(session.InterfaceExport("DrvDevicePropertySheets"));
  std::u16string name = Widen(printer);
  DEVICEPROPERTYHEADER header{};
  header.cbSize = sizeof header;
  header.hPrinter = handle;
  header.pszPrinterName = name.data();
  return kelvra::ui::RunSheet(entry, reinterpret_cast<LPARAM>(&header), std::move(actions));
}

kelvra::ui::SheetReport RunDocumentSheet(Session& session, const std::string& printer,
                                         HANDLE handle, std::vector<kelvra::ui::Action> actions) {
  auto entry =
      reinterpret_cast<PFNPROPSHEETUI>(session.InterfaceExport("DrvDocumentPropertySheets"));
  std::u16string name = Widen(printer);
  std::vector<uint8_t> out(1024);
  DOCUMENTPROPERTYHEADER header{};
  header.cbSize = sizeof header;
  header.hPrinter = handle;
  header.pszPrinterName = name.data();
  header.pdmOut = reinterpret_cast<DEVMODEW*>(out.data());
  header.fMode = DM_PROMPT;
  return kelvra::ui::RunSheet(entry, reinterpret_cast<LPARAM>(&header), std::move(actions));
}

std::vector<Plate> ReadPlates(Session& session, HANDLE printer) {
  const std::vector<std::u16string>& builtin = session.BuiltinPlateNames();
  std::vector<Plate> plates;
  for (const Form& form : ReadForms(printer)) {
    if ((form.flags & FORM_PRINTER) == 0 || form.name.empty()) continue;
    Plate plate;
    plate.name = Narrow(form.name);
    plate.index = static_cast<int>(plates.size());
    plate.size = form.size;
    plate.builtin = std::any_of(builtin.begin(), builtin.end(), [&form](const std::u16string& b) {
      return SameFormName(b, form.name);
    });
    plates.push_back(std::move(plate));
  }
  return plates;
}

std::vector<Plate> ListPlates(Session& session, const std::string& printerName) {
  // As on a job's first use: the document's device mode, made on a handle that administers the
  // printer where that is granted, installs the built-in plates into a new store's database.
  const std::string printer = session.ResolvePrinter(printerName);
  const PrinterHandle handle = OpenPrinter(printer, Access::kAdministerOrUse);
  DocumentDevmode(session, handle.get(), printer, nullptr);
  return ReadPlates(session, handle.get());
}

const Plate* FindPlate(const std::vector<Plate>& plates, const std::string& name) {
  const std::u16string wanted = Widen(name);
  for (const Plate& p : plates) {
    if (SameFormName(Widen(p.name), wanted)) return &p;
  }
  return nullptr;
}

std::string AddCustomPlate(Session& session, const std::string& printerName,
                           const std::string& plate, const std::string& width,
                           const std::string& length) {
  if (!DigitsOnly(width)) throw UsageError("width " + Quoted(width) + ": expected millimetres");
  if (!DigitsOnly(length)) throw UsageError("length " + Quoted(length) + ": expected millimetres");
  // The dialog's fields hold 2 and 3 digits: a longer number is out of range whatever it is.
  if (width.size() > kWidthDigits) {
    throw Error("Invalid Parameter: width " + Echo(width) + " mm (plates are 10 to 80 mm wide)");
  }
  if (length.size() > kLengthDigits) {
    throw Error("Invalid Parameter: length " + Echo(length) + " mm (plates are 45 to 500 mm long)");
  }
  // The name is checked where it arrives, by the rule every front end shows (plate_name.h): the
  // dialog would cut a longer name or turn a character it cannot keep into "?".
  CheckPlateName(plate);
  const std::string printer = session.ResolvePrinter(printerName);
  const PrinterHandle h = OpenPrinter(printer, Access::kAdminister);
  const std::vector<Plate> before = ReadPlates(session, h.get());

  const kelvra::ui::SheetReport r = RunPrinterSheet(
      session, printer, h.get(),
      {kelvra::ui::Action::Press("New PLATE SIZE"), kelvra::ui::Action::Type(kNameControl, plate),
       kelvra::ui::Action::Type(kWidthControl, width),
       kelvra::ui::Action::Type(kLengthControl, length), kelvra::ui::Action::Press("OK"),
       kelvra::ui::Action::Cancel()});
  if (r.status < 0) throw Error("the printer sheet could not be opened: " + OneLine(r.error));
  if (!r.messages.empty()) {
    // The dialog refused the plate and said why, in its own words.
    throw Error(OneLine(r.messages.front().text) + " (New Plate: name " + Quoted(plate) +
                ", width " + width + " mm, length " + length + " mm)");
  }
  if (!r.error.empty()) throw Error(OneLine(r.error));

  // The plate that came: a plate of this size that was not there before. Another process may
  // add plates at the same time; of several such plates, the one named after the typed name.
  const LONG widthUm = std::stol(width) * 1000, lengthUm = std::stol(length) * 1000;
  const std::vector<Plate> after = ReadPlates(session, h.get());
  const Plate* added = nullptr;
  for (const Plate& p : after) {
    if (p.size.cx != widthUm || p.size.cy != lengthUm) continue;
    const bool old = std::any_of(before.begin(), before.end(),
                                 [&p](const Plate& b) { return b.name == p.name; });
    if (old) continue;
    if (added == nullptr || (p.name.rfind(plate, 0) == 0 && added->name.rfind(plate, 0) != 0)) {
      added = &p;
    }
  }
  if (added == nullptr) {
    throw Error("the forms database did not take the plate " + Quoted(plate) +
                " (is there a form of that name already?)");
  }
  return added->name;
}

void RemoveCustomPlate(Session& session, const std::string& printerName, const std::string& plate) {
  const std::string printer = session.ResolvePrinter(printerName);
  const PrinterHandle h = OpenPrinter(printer, Access::kAdminister);
  auto present = [&plate](const std::vector<Plate>& plates) {
    return std::any_of(plates.begin(), plates.end(),
                       [&plate](const Plate& p) { return p.name == plate; });
  };
  const std::vector<Plate> before = ReadPlates(session, h.get());
  if (!present(before)) {
    throw Error("no plate named " + Quoted(plate) +
                " (plates: " + (before.empty() ? "none" : PlateList(before)) + ")");
  }
  const kelvra::ui::SheetReport r =
      RunPrinterSheet(session, printer, h.get(),
                      {kelvra::ui::Action::Select("Paper Size", plate),
                       kelvra::ui::Action::Press("Remove PLATE SIZE"),
                       kelvra::ui::Action::Answer(IDOK), kelvra::ui::Action::Cancel()});
  if (r.status < 0) throw Error("the printer sheet could not be opened: " + OneLine(r.error));
  if (!r.error.empty()) throw Error(OneLine(r.error));
  if (present(ReadPlates(session, h.get()))) {
    throw Error("the forms database kept the plate " + Quoted(plate));
  }
}

JobPlate::JobPlate(Session& session, const std::string& printer, SIZEL size)
    : session_(session), printer_(printer) {
  name_ = AddCustomPlate(session, printer, "Custom", std::to_string(size.cx / 1000),
                         std::to_string(size.cy / 1000));
}

JobPlate::~JobPlate() {
  try {
    RemoveCustomPlate(session_, printer_, name_);
  } catch (const std::exception&) {
    // The job is over either way; the plate stays listed, which the next job's size finds.
  }
}

}  // namespace kelvra::job
