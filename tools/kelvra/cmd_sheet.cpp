// kelvra sheet printer|document: opens a property sheet through the interface module's export, as
// the print subsystem does, and plays the user's part from the command line with the scripted
// front end. kelvra forms add|remove: the printer sheet's "New PLATE SIZE" and "Remove PLATE
// SIZE" buttons, with the New Plate dialog and the removal question, for one plate.
//
// The actions of `kelvra sheet` run in the order given: --select, --press, --dialog (a run of
// --dialog entries is followed by the dialog's OK), --answer (the next message box), --apply, and
// finally --ok or --cancel (the default). A document sheet hands out its device mode through
// --devmode-out only when it was accepted; the file is then written whole.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "job/job.h"
#include "job/plate_name.h"
#include "platform/compstui.h"
#include "platform/ui/scripted.h"
#include "tools/kelvra/cli.h"
#include "tools/kelvra/commands.h"

namespace kelvra::cli {

namespace {

// The room a device mode handed out may need: the current record, or the caller's own when
// that declares more.
constexpr size_t kRecordBytes = 396;

// Turns an option type into the word used for "type" in the JSON report. Types that behave alike
// share one word, so a two-state and a three-state item both read "states". -1 marks a header row,
// which is no TVOT_ type; a type without a case here becomes "other".
const char* TypeName(int type) {
  switch (type) {
    case -1:
      return "header";
    case TVOT_2STATES:
    case TVOT_3STATES:
      return "states";
    case TVOT_UDARROW:
      return "number";
    case TVOT_LISTBOX:
    case TVOT_COMBOBOX:
      return "list";
    case TVOT_PUSHBUTTON:
      return "button";
    default:
      return "other";
  }
}

// Whatever is neither CPSUI_OK nor CPSUI_CANCEL reads "error", so the negative codes that
// RunSheetCommand treats as a failed opening need no names of their own.
const char* StatusName(LONG status) {
  return status == CPSUI_OK ? "ok" : status == CPSUI_CANCEL ? "cancel" : "error";
}

// Builds the --json form of a closed sheet: the items, message boxes and dialogs, each in the
// order the report holds them.
nlohmann::json ReportJson(const kelvra::ui::SheetReport& r) {
  nlohmann::json items = nlohmann::json::array();
  for (const kelvra::ui::ItemView& v : r.items) {
    nlohmann::json item = {{"caption", v.caption},
                           {"type", TypeName(v.type)},
                           {"level", v.level},
                           {"disabled", v.disabled}};
    // Headers (-1) and push buttons hold no selection, so both keys are left out for them instead
    // of being null. A reader of the JSON has to test for the keys.
    if (v.type >= 0 && v.type != TVOT_PUSHBUTTON) {
      item["selection"] = v.selText;
      item["sel"] = v.sel;
    }
    // A number item gives its two bounds as "range" and never "choices". Other items list their
    // choices by text, and the key is absent when there are none.
    if (v.type == TVOT_UDARROW) {
      item["range"] = {v.lower, v.upper};
    } else if (!v.choices.empty()) {
      nlohmann::json choices = nlohmann::json::array();
      for (const kelvra::ui::ChoiceView& c : v.choices) choices.push_back(c.text);
      item["choices"] = choices;
    }
    items.push_back(item);
  }
  nlohmann::json messages = nlohmann::json::array();
  for (const kelvra::ui::MessageRecord& m : r.messages) {
    messages.push_back({{"caption", m.caption}, {"text", m.text}, {"answer", m.answer}});
  }
  nlohmann::json dialogs = nlohmann::json::array();
  for (const kelvra::ui::DialogRecord& d : r.dialogs) {
    nlohmann::json fields = nlohmann::json::object();
    for (const kelvra::ui::ControlRecord& c : d.controls) {
      // The comparison is case-sensitive, hence both spellings of the edit control's class. Only
      // edit controls are reported, keyed by control id as a string because JSON object keys are
      // strings; if two shared an id, the later text would replace the earlier one.
      if (c.className == "EDIT" || c.className == "Edit") fields[std::to_string(c.id)] = c.text;
    }
    dialogs.push_back(
        {{"id", d.templateId}, {"caption", d.caption}, {"result", d.result}, {"fields", fields}});
  }
  // "error" is always present, and null when the report has no error text.
  return {{"title", r.title},
          {"status", StatusName(r.status)},
          {"items", items},
          {"messages", messages},
          {"dialogs", dialogs},
          {"error", r.error.empty() ? nlohmann::json() : nlohmann::json(r.error)}};
}

// What `kelvra sheet` was asked to do.
struct SheetOptions {
  std::string printer;
  std::string devmodeIn;
  std::string devmodeOut;
  bool show = false;
  // The parser gathers the values separately for each option, which loses the order between
  // different options. ScriptOf restores it with the Option pointers below.
  std::vector<std::string> selects;
  std::vector<std::string> presses;
  std::vector<std::string> dialogEntries;
  std::vector<std::string> answers;
  bool apply = false;
  bool ok = false;
  bool cancel = false;
  // Set by AddSheetSubcommand and owned by the CLI::App. They serve as identities, compared with
  // the entries of parse_order(), so every option that makes an action with a place in the order
  // needs one.
  CLI::Option* selectOption = nullptr;
  CLI::Option* pressOption = nullptr;
  CLI::Option* dialogOption = nullptr;
  CLI::Option* answerOption = nullptr;
  CLI::Option* applyOption = nullptr;
};

// "LEFT=RIGHT" split at the first '='; UsageError naming the option otherwise.
std::pair<std::string, std::string> SplitPair(const std::string& text, const char* option,
                                              const char* form) {
  // "Size=A=B" gives "Size" and "A=B", so the right side may contain '='. The left side must not
  // be empty, but the right side may: "Size=" gives an empty text.
  const size_t eq = text.find('=');
  if (eq == std::string::npos || eq == 0) {
    throw UsageError(std::string(option) + " " + Quoted(text) + ": expected " + form);
  }
  return {text.substr(0, eq), text.substr(eq + 1)};
}

// The actions in the order the options were given.
std::vector<kelvra::ui::Action> ScriptOf(const CLI::App& command, const SheetOptions& o) {
  // Walks the parse order with one cursor per value list, so that the nth occurrence of an option
  // takes its nth value. For --select A=1 --press P --select B=2 the select cursor goes 0, then 1,
  // and the actions come out as Select A, Press P, Select B.
  std::vector<kelvra::ui::Action> actions;
  size_t select = 0, press = 0, dialog = 0, answer = 0;
  const std::vector<CLI::Option*>& order = command.parse_order();
  for (size_t i = 0; i < order.size(); ++i) {
    const CLI::Option* opt = order[i];
    if (opt == o.selectOption && select < o.selects.size()) {
      auto [caption, choice] = SplitPair(o.selects[select++], "--select", "CAPTION=CHOICE");
      actions.push_back(kelvra::ui::Action::Select(caption, choice));
    } else if (opt == o.pressOption && press < o.presses.size()) {
      actions.push_back(kelvra::ui::Action::Press(o.presses[press++]));
    } else if (opt == o.dialogOption && dialog < o.dialogEntries.size()) {
      auto [control, text] = SplitPair(o.dialogEntries[dialog++], "--dialog", "CONTROL=TEXT");
      actions.push_back(kelvra::ui::Action::Type(control, text));
      // The dialog's OK ends a run of entries.
      if (i + 1 == order.size() || order[i + 1] != o.dialogOption) {
        // For --dialog a=1 --dialog b=2 --press P the script is Type, Type, Press OK, Press P. The
        // run ends at the last option or when the next entry is a different option of this
        // command, even one that makes no action, such as --show.
        actions.push_back(kelvra::ui::Action::Press("OK"));
      }
    } else if (opt == o.answerOption && answer < o.answers.size()) {
      const std::string& a = o.answers[answer++];
      // The IsMember check on --answer lets only "ok" and "cancel" through, so anything but "ok"
      // here is "cancel".
      actions.push_back(kelvra::ui::Action::Answer(a == "ok" ? IDOK : IDCANCEL));
    } else if (opt == o.applyOption) {
      actions.push_back(kelvra::ui::Action::Apply());
    }
  }
  // Every script ends by closing the sheet, wherever --ok stood on the command line. Without --ok
  // it is cancelled, even after an --apply.
  actions.push_back(o.ok ? kelvra::ui::Action::Accept() : kelvra::ui::Action::Cancel());
  return actions;
}

// JSON carries the full report whether or not --show was given. Plain output without --show still
// prints the message boxes, so what the sheet told or asked the user is seen.
void PrintReport(const Cli& cli, const kelvra::ui::SheetReport& r, bool show) {
  if (cli.json) {
    std::printf("%s\n", ReportJson(r).dump(2).c_str());
  } else if (show) {
    std::fputs(kelvra::ui::FormatReport(r).c_str(), stdout);
  } else {
    for (const kelvra::ui::MessageRecord& m : r.messages) {
      std::printf("message \"%s\": \"%s\"\n", m.caption.c_str(), m.text.c_str());
    }
  }
}

void RunSheetCommand(Cli& cli, const CLI::App& command, const SheetOptions& o, bool document) {
  if (o.ok && o.cancel) throw UsageError("--ok and --cancel exclude each other");
  if (!document && (!o.devmodeIn.empty() || !o.devmodeOut.empty())) {
    throw UsageError("--devmode-in and --devmode-out belong to the document sheet");
  }
  // Built before the printer is opened, so a malformed --select or --dialog is refused before any
  // sheet runs.
  std::vector<kelvra::ui::Action> actions = ScriptOf(command, o);
  const std::string printer = cli.ResolvePrinter(o.printer);
  const job::PrinterHandle h = job::OpenPrinter(printer, job::Access::kAdminister);

  kelvra::ui::SheetReport report;
  std::vector<uint8_t> in;
  // Declared outside the branch because the sheet writes into it through pdmOut and it is read
  // again after the report has been printed.
  std::vector<uint8_t> out;
  if (document) {
    if (!o.devmodeIn.empty()) in = job::ReadDevmodeFile(o.devmodeIn);
    // Takes the larger size, filled with zeros: no input or one of 300 bytes gives 396, an input
    // of 500 bytes gives 500.
    out.assign(in.size() > kRecordBytes ? in.size() : kRecordBytes, 0);
    auto entry = reinterpret_cast<PFNPROPSHEETUI>(cli.InterfaceExport("DrvDocumentPropertySheets"));
    // The header only points at this string, at both buffers and at the handle in h, so all of
    // them must stay alive and unresized until RunSheet returns. pszPrinterName takes a pointer to
    // non-const, hence the named local.
    std::u16string name = Widen(printer);
    DOCUMENTPROPERTYHEADER header{};
    header.cbSize = sizeof header;
    header.hPrinter = h.get();
    header.pszPrinterName = name.data();
    // Without --devmode-in the buffer is empty and the sheet gets a null pdmIn, not a pointer to
    // no bytes.
    header.pdmIn = in.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(in.data());
    header.pdmOut = reinterpret_cast<DEVMODEW*>(out.data());
    // DM_PROMPT asks for the sheet to be shown. DM_COPY, which asks for the result in pdmOut, is
    // added only when --devmode-out wants it.
    header.fMode = DM_PROMPT | (o.devmodeOut.empty() ? 0 : DM_COPY);
    report = kelvra::ui::RunSheet(entry, reinterpret_cast<LPARAM>(&header), std::move(actions));
  } else {
    report = job::RunPrinterSheet(cli.session(), printer, h.get(), std::move(actions));
  }

  // Printed before the checks below, so the messages and dialogs of a run that failed are still
  // shown.
  PrintReport(cli, report, o.show);
  if (report.status < 0) {
    throw CliError("the " + std::string(document ? "document" : "printer") +
                   " sheet could not be opened: " + job::OneLine(report.error));
  }
  // A sheet that did open can still carry an error. It is thrown before the device mode is
  // handled, so no file is written after one.
  if (!report.error.empty()) throw CliError(job::OneLine(report.error));
  if (document && !o.devmodeOut.empty()) {
    // Cancelling is an error only when a file was asked for; without --devmode-out a cancelled
    // sheet ends normally.
    if (report.status != CPSUI_OK) {
      throw CliError("the sheet was cancelled; " + Echo(o.devmodeOut) + " was not written");
    }
    WriteDevmodeFile(o.devmodeOut, reinterpret_cast<const DEVMODEW*>(out.data()));
  }
}

void AddSheetSubcommand(CLI::App& sheet, Cli& cli, const char* name, const char* help,
                        bool document) {
  CLI::App* command = sheet.add_subcommand(name, help);
  // The parser keeps references to these fields and fills them during parsing, long after this
  // function has returned. The callback's copy of the shared pointer keeps them alive as long as
  // the command.
  auto o = std::make_shared<SheetOptions>();
  command->add_option("--printer", o->printer, "printer (default: the store's default printer)");
  if (document) {
    command->add_option("--devmode-in", o->devmodeIn, "device mode the document brings");
    command->add_option("--devmode-out", o->devmodeOut,
                        "write the device mode here when the sheet is accepted");
  }
  command->add_flag("--show", o->show, "list what the sheet shows when it closes");
  o->selectOption = command->add_option("--select", o->selects,
                                        "choose CHOICE for the item CAPTION (\"CAPTION=CHOICE\")");
  o->pressOption = command->add_option("--press", o->presses, "press a push button of the sheet");
  o->dialogOption = command->add_option(
      "--dialog", o->dialogEntries,
      "type TEXT into the open dialog's CONTROL (\"CONTROL=TEXT\"); the dialog's OK follows");
  o->answerOption = command->add_option("--answer", o->answers, "answer the next message box")
                        ->check(CLI::IsMember({"ok", "cancel"}));
  // One value per occurrence, so that the actions keep the order in which they were given.
  for (CLI::Option* each : {o->selectOption, o->pressOption, o->dialogOption, o->answerOption}) {
    each->allow_extra_args(false);
  }
  o->applyOption = command->add_flag("--apply", o->apply, "apply the sheet");
  command->add_flag("--ok", o->ok, "accept the sheet at the end");
  command->add_flag("--cancel", o->cancel, "cancel the sheet at the end (the default)");
  command->callback([&cli, command, o, document] { RunSheetCommand(cli, *command, *o, document); });
}

// kelvra forms add: the New Plate dialog from the printer sheet's button.
void AddPlate(Cli& cli, const std::string& printer, const std::string& plate,
              const std::string& width, const std::string& length) {
  // Accepts "40" but refuses "", "-40", "4.5" and "40 ". Only the form is checked here; the size
  // is passed on as text.
  auto digitsOnly = [](const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digitsOnly(width)) throw UsageError("--width " + Quoted(width) + ": expected millimetres");
  if (!digitsOnly(length)) {
    throw UsageError("--length " + Quoted(length) + ": expected millimetres");
  }
  // The name reported is the one this call returns, not the one typed.
  const std::string added = job::AddCustomPlate(cli.session(), printer, plate, width, length);
  if (cli.json) {
    std::printf("%s\n", nlohmann::json({{"added", added}}).dump(2).c_str());
  } else {
    std::printf("added plate \"%s\"\n", added.c_str());
  }
}

// kelvra forms remove: the plate chosen in the printer sheet, removed with its question answered.
void RemovePlate(Cli& cli, const std::string& printer, const std::string& plate) {
  // A failure thrown here skips the output below, so "removed" is printed only after the call has
  // returned.
  job::RemoveCustomPlate(cli.session(), printer, plate);
  if (cli.json) {
    std::printf("%s\n", nlohmann::json({{"removed", plate}}).dump(2).c_str());
  } else {
    std::printf("removed plate \"%s\"\n", plate.c_str());
  }
}

}  // namespace

void AddSheetCommands(CLI::App& app, Cli& cli) {
  CLI::App* sheet =
      app.add_subcommand("sheet", "open a property sheet as the print subsystem does");
  // Exactly one of the two sheets has to be named; `kelvra sheet` alone is a parse error.
  sheet->require_subcommand(1);
  AddSheetSubcommand(*sheet, cli, "printer", "the printer sheet: default plate, custom plates",
                     false);
  AddSheetSubcommand(*sheet, cli, "document", "the document sheet of a device mode", true);

  // Beside `forms list`, which registers the group.
  CLI::App* forms = nullptr;
  // get_subcommand throws for an unknown name instead of returning null, so the catch is the
  // ordinary path when the group does not exist yet.
  try {
    forms = app.get_subcommand("forms");
  } catch (const CLI::OptionNotFound&) {
    forms = app.add_subcommand("forms", "the forms database and the plates");
  }

  CLI::App* add = forms->add_subcommand("add", "add a custom plate through the New Plate dialog");
  // Sized in full at once, because each add_option below keeps a reference to its element. Growing
  // the vector later would leave those references dangling.
  auto addArgs = std::make_shared<std::vector<std::string>>(4);  // printer, name, width, length
  add->add_option("NAME", (*addArgs)[1], "the plate's name: " + job::PlateNameRule())->required();
  // Width and length are bound as strings, so the parser checks neither digits nor range; AddPlate
  // looks at the digits.
  add->add_option("--width", (*addArgs)[2], "width in mm, 10 to 80")->required();
  add->add_option("--length", (*addArgs)[3], "length in mm, 45 to 500")->required();
  add->add_option("--printer", (*addArgs)[0], "printer (default: the store's default printer)");
  add->callback([&cli, addArgs] {
    AddPlate(cli, (*addArgs)[0], (*addArgs)[1], (*addArgs)[2], (*addArgs)[3]);
  });

  CLI::App* remove = forms->add_subcommand("remove", "remove a plate, as the printer sheet does");
  auto removeArgs = std::make_shared<std::vector<std::string>>(2);  // printer, name
  remove->add_option("NAME", (*removeArgs)[1], "the plate's name, exactly")->required();
  remove->add_option("--printer", (*removeArgs)[0],
                     "printer (default: the store's default printer)");
  // Runs inside app.parse, so what RemovePlate throws reaches the handlers in main, which turn it
  // into a message and an exit status.
  remove->callback([&cli, removeArgs] { RemovePlate(cli, (*removeArgs)[0], (*removeArgs)[1]); });
}

}  // namespace kelvra::cli
