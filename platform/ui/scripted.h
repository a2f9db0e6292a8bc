// The scripted front end: runs a property sheet (and the dialogs and message boxes it opens) from
// a list of actions, as a user would, and reports what the sheet showed.
//
// Actions are taken in order. A sheet action (select, number, check, press, revert, apply, ok,
// cancel) goes to the sheet; while a dialog is open, press, type and arrows go to the dialog, and
// a sheet action first closes the dialog as if its Cancel was pressed. An answer action answers
// the next message box; a message box whose next action is not an answer gets its safe answer
// (IDOK for MB_OK, else IDCANCEL, or IDNO for yes/no boxes), which the report marks as not
// scripted. "ok" answers IDYES and "cancel" IDNO in a yes/no box.
//
// The first action that cannot be carried out (no such item or choice, a disabled item, no
// permission, no dialog or message box to act on) stops the script: the error names it, every open
// dialog is cancelled and the sheet is cancelled, so nothing the script did not ask for is
// accepted. When the actions run out the sheet is cancelled as well; actions left over after the
// sheet closed are reported as an error too.
//
// Typical use (tests, `kelvra sheet`):
//   DOCUMENTPROPERTYHEADER header = {...};
//   kelvra::ui::SheetReport r = kelvra::ui::RunSheet(module, "DrvDocumentPropertySheets",
//       reinterpret_cast<LPARAM>(&header),
//       {kelvra::ui::Action::Select("Plate type", "Roll sheets(Dull)"),
//       kelvra::ui::Action::Accept()});
//   // r.status == CPSUI_OK, r.error.empty(), r.items[...] shows each item's final state.
//
// For a dialog on its own, construct a ScriptedFrontEnd (it installs itself for the thread until
// destroyed), call DialogBoxParamW, and read Report().
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/frontend.h"
#include "platform/ui/sheet.h"

namespace kelvra::ui {

struct KV_EXPORT Action {
  enum class Kind {
    kSelect,     // target: item caption, text: choice (a number for number items)
    kSetNumber,  // target: item caption, number
    kCheck,      // target: item caption, number: 1 checked, 0 not (extended check box)
    kPress,      // target: sheet push button caption, or dialog button text or id
    kType,       // target: dialog control id or label, text: what is typed
    kArrows,     // target: up-down control (id, or label of its buddy), number: steps (+ up)
    kAnswer,     // number: IDOK, IDCANCEL, IDYES, IDNO, ...
    kRevert,
    kApply,
    kAccept,
    kCancel,
  };
  Kind kind = Kind::kCancel;
  std::string target;
  std::string text;
  LONG number = 0;

  static Action Select(std::string caption, std::string choice);
  static Action SetNumber(std::string caption, LONG value);
  static Action Check(std::string caption, bool checked);
  static Action Press(std::string target);
  static Action Type(std::string control, std::string text);
  static Action Arrows(std::string control, int steps);
  static Action Answer(int button);
  static Action Revert();
  static Action Apply();
  static Action Accept();
  static Action Cancel();

  // A short description for messages, e.g. select "Feeding=Auto".
  std::string Describe() const;
};

// Reads an action from its text form: "select CAPTION=CHOICE", "number CAPTION=N",
// "check CAPTION=on|off", "press TARGET", "type CONTROL=TEXT", "arrows CONTROL=N",
// "answer ok|cancel|yes|no", "revert", "apply", "ok", "cancel".
KV_EXPORT bool ParseAction(std::string_view text, Action* action, std::string* error);

struct MessageRecord {
  std::string text;
  std::string caption;
  UINT type = 0;
  int answer = 0;
  bool scripted = false;  // false when the safe answer was given
};

struct ControlRecord {
  int id = 0;
  std::string className;
  std::string text;
  bool visible = false;
  bool enabled = true;
  bool focused = false;
  size_t limit = 0;
  SHORT lower = 0, upper = 0, pos = 0;
  int buddyId = 0;
};

struct DialogRecord {
  WORD templateId = 0;
  std::string caption;
  INT_PTR result = 0;                   // the value given to EndDialog
  std::vector<ControlRecord> controls;  // as they were when the dialog ended
};

struct SheetReport {
  // CommonPropertySheetUIW's result: CPSUI_OK, CPSUI_CANCEL, or a negative ERR_CPSUI_... when the
  // sheet could not be opened (the entry point failed INIT, or added no valid sheet).
  LONG status = ERR_CPSUI_GETLASTERROR;
  DWORD result = 0;  // PROPSHEETUI_INFO.Result as the entry point left it
  std::string title;
  std::string callerName;
  WORD headerFlags = 0;
  std::vector<ItemView> items;  // what the sheet showed when it closed
  std::vector<CallbackRecord> callbacks;
  std::vector<MessageRecord> messages;
  std::vector<DialogRecord> dialogs;
  // Typing that a control did not take whole (beyond its limit, or not digits for a digits-only
  // control), as a user would have seen it: "type "Width=100": control 1001 took "10"".
  std::vector<std::string> notes;
  size_t performed = 0;  // actions carried out
  std::string error;     // why the script stopped; empty when every action was carried out

  // The item with this caption (hidden ones too), or null.
  const ItemView* Item(std::string_view caption) const;
};

class KV_EXPORT ScriptedFrontEnd : public FrontEnd {
 public:
  // Installs itself as the thread's front end; the destructor puts back the one before.
  explicit ScriptedFrontEnd(std::vector<Action> actions);
  ~ScriptedFrontEnd() override;
  ScriptedFrontEnd(const ScriptedFrontEnd&) = delete;
  ScriptedFrontEnd& operator=(const ScriptedFrontEnd&) = delete;

  const SheetReport& Report() const { return report_; }
  SheetReport& Report() { return report_; }
  bool Finished() const { return next_ >= actions_.size(); }

  bool StepDialog(HWND dialog) override;
  void DialogEnding(HWND dialog, INT_PTR result) override;
  int AnswerMessageBox(const MessageBoxRequest& request) override;
  bool StepSheet(Sheet& sheet) override;
  void SheetClosing(Sheet& sheet, bool accepted) override;

 private:
  bool Stop(const Action& action, const std::string& why);
  bool stopped() const { return !report_.error.empty(); }

  std::vector<Action> actions_;
  size_t next_ = 0;
  SheetReport report_;
  FrontEnd* before_ = nullptr;
};

// Opens a sheet through its entry point with the print subsystem's call sequence
// (CommonPropertySheetUIW) and runs the actions on it.
KV_EXPORT SheetReport RunSheet(PFNPROPSHEETUI entry, LPARAM header, std::vector<Action> actions,
                               HWND owner = nullptr);
// The same with the entry point found by name in a loaded module (e.g. "DrvDevicePropertySheets").
KV_EXPORT SheetReport RunSheet(HMODULE module, const char* entryName, LPARAM header,
                               std::vector<Action> actions, HWND owner = nullptr);

// A readable listing of a report: the items with their choices and state, messages, dialogs and
// the result.
KV_EXPORT std::string FormatReport(const SheetReport& report);

}  // namespace kelvra::ui
