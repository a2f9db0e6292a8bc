// The scripted front end and RunSheet.
#include "platform/ui/scripted.h"

#include "platform/kernel.h"
#include "platform/utf.h"

namespace kelvra::ui {
namespace {

using kelvra::platform::ToUtf8;

// Puts quotes around the text without escaping quotes inside it; the result is meant for reading,
// not for parsing back.
std::string Quote(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// Tells which actions belong to a sheet alone. kPress is left out because both a dialog and a
// sheet can carry it out.
bool IsSheetAction(Action::Kind k) {
  switch (k) {
    case Action::Kind::kSelect:
    case Action::Kind::kSetNumber:
    case Action::Kind::kCheck:
    case Action::Kind::kRevert:
    case Action::Kind::kApply:
    case Action::Kind::kAccept:
    case Action::Kind::kCancel:
      return true;
    default:
      return false;
  }
}

const char* AnswerName(int answer) {
  switch (answer) {
    case IDOK:
      return "ok";
    case IDCANCEL:
      return "cancel";
    case IDYES:
      return "yes";
    case IDNO:
      return "no";
    case IDABORT:
      return "abort";
    case IDRETRY:
      return "retry";
    case IDIGNORE:
      return "ignore";
    default:
      return "?";
  }
}

// The scripted answer in terms of the buttons this box has.
int MapAnswer(UINT type, int answer) {
  if ((type & MB_TYPEMASK) == MB_YESNO || (type & MB_TYPEMASK) == MB_YESNOCANCEL) {
    // A script can say "ok" without knowing how the box is worded: on a yes/no box IDOK becomes
    // IDYES.
    if (answer == IDOK) return IDYES;
    // Only the box without a Cancel button turns IDCANCEL into IDNO; MB_YESNOCANCEL has a Cancel
    // of its own.
    if (answer == IDCANCEL && (type & MB_TYPEMASK) == MB_YESNO) return IDNO;
  }
  return answer;
}

const char* TypeName(int type) {
  switch (type) {
    case -1:
      return "header";
    case TVOT_2STATES:
      return "2states";
    case TVOT_3STATES:
      return "3states";
    case TVOT_UDARROW:
      return "updown";
    case TVOT_TRACKBAR:
      return "trackbar";
    case TVOT_SCROLLBAR:
      return "scrollbar";
    case TVOT_LISTBOX:
      return "listbox";
    case TVOT_COMBOBOX:
      return "combobox";
    case TVOT_EDITBOX:
      return "editbox";
    case TVOT_PUSHBUTTON:
      return "pushbutton";
    case TVOT_CHKBOX:
      return "checkbox";
    // Any type without a case of its own ends up here, not only one with many states.
    default:
      return "nstates";
  }
}

}  // namespace

// This and the functions after it fill only the fields their kind uses: target names the control
// or item, text holds a choice or typed text, and number holds a value, a step count, a check
// state or a button id.
Action Action::Select(std::string caption, std::string choice) {
  Action a;
  a.kind = Kind::kSelect;
  a.target = std::move(caption);
  a.text = std::move(choice);
  return a;
}

Action Action::SetNumber(std::string caption, LONG value) {
  Action a;
  a.kind = Kind::kSetNumber;
  a.target = std::move(caption);
  a.number = value;
  return a;
}

Action Action::Check(std::string caption, bool checked) {
  Action a;
  a.kind = Kind::kCheck;
  a.target = std::move(caption);
  // The check state travels in number, and StepSheet turns it back into a bool by comparing with
  // 0.
  a.number = checked ? 1 : 0;
  return a;
}

Action Action::Press(std::string target) {
  Action a;
  a.kind = Kind::kPress;
  a.target = std::move(target);
  return a;
}

Action Action::Type(std::string control, std::string text) {
  Action a;
  a.kind = Kind::kType;
  a.target = std::move(control);
  a.text = std::move(text);
  return a;
}

Action Action::Arrows(std::string control, int steps) {
  Action a;
  a.kind = Kind::kArrows;
  a.target = std::move(control);
  a.number = steps;
  return a;
}

Action Action::Answer(int button) {
  Action a;
  a.kind = Kind::kAnswer;
  a.number = button;
  return a;
}

Action Action::Revert() {
  Action a;
  a.kind = Kind::kRevert;
  return a;
}

Action Action::Apply() {
  Action a;
  a.kind = Kind::kApply;
  return a;
}

Action Action::Accept() {
  Action a;
  a.kind = Kind::kAccept;
  return a;
}

Action Action::Cancel() {
  Action a;
  a.kind = Kind::kCancel;
  return a;
}

// Uses the verbs that ParseAction reads, so a message resembles the script. The quotes are only
// for display, as ParseAction does not remove them.
std::string Action::Describe() const {
  switch (kind) {
    case Kind::kSelect:
      return "select " + Quote(target + "=" + text);
    case Kind::kSetNumber:
      return "number " + Quote(target + "=" + std::to_string(number));
    case Kind::kCheck:
      return "check " + Quote(target + "=" + (number ? "on" : "off"));
    case Kind::kPress:
      return "press " + Quote(target);
    case Kind::kType:
      return "type " + Quote(target + "=" + text);
    case Kind::kArrows:
      return "arrows " + Quote(target + "=" + std::to_string(number));
    case Kind::kAnswer:
      return std::string("answer ") + AnswerName(static_cast<int>(number));
    case Kind::kRevert:
      return "revert";
    case Kind::kApply:
      return "apply";
    case Kind::kAccept:
      return "ok";
    case Kind::kCancel:
      return "cancel";
  }
  return "?";
}

bool ParseAction(std::string_view text, Action* action, std::string* error) {
  // Every failure goes through here and returns before *action is assigned, so the caller's action
  // stays unchanged. The message repeats the text as it was given, before trimming.
  auto fail = [&](std::string why) {
    if (error != nullptr) *error = "action " + Quote(text) + ": " + why;
    return false;
  };
  std::string t = Trim(text);
  // Only a space ends the verb. Without one, the whole text is the verb and rest is empty.
  size_t space = t.find(' ');
  std::string verb = t.substr(0, space);
  std::string rest = space == std::string::npos ? "" : Trim(t.substr(space + 1));
  // The first "=" divides the pair, so the right side may contain more of them but the left side
  // cannot: "type 101=a=b" types "a=b" into control 101. Blanks next to the "=" are kept in both
  // halves.
  size_t eq = rest.find('=');
  std::string left = eq == std::string::npos ? rest : rest.substr(0, eq);
  std::string right = eq == std::string::npos ? "" : rest.substr(eq + 1);
  // Only the left side must be filled. "type 101=" is valid and empties the control.
  auto needPair = [&]() { return eq != std::string::npos && !left.empty(); };
  LONG n;
  if (verb == "select") {
    if (!needPair()) return fail("expected select CAPTION=CHOICE");
    *action = Action::Select(left, right);
  } else if (verb == "number") {
    // ParseLong runs only when the pair is complete, and n is used only after it has succeeded.
    if (!needPair() || !ParseLong(right, &n)) return fail("expected number CAPTION=N");
    *action = Action::SetNumber(left, n);
  } else if (verb == "check") {
    if (!needPair() || (right != "on" && right != "off")) {
      return fail("expected check CAPTION=on|off");
    }
    *action = Action::Check(left, right == "on");
  } else if (verb == "press") {
    if (rest.empty()) return fail("expected press TARGET");
    *action = Action::Press(rest);
  } else if (verb == "type") {
    if (!needPair()) return fail("expected type CONTROL=TEXT");
    *action = Action::Type(left, right);
  } else if (verb == "arrows") {
    if (!needPair() || !ParseLong(right, &n)) return fail("expected arrows CONTROL=N");
    *action = Action::Arrows(left, static_cast<int>(n));
  } else if (verb == "answer") {
    static const struct {
      const char* name;
      int id;
    } kAnswers[] = {{"ok", IDOK}, {"cancel", IDCANCEL}, {"yes", IDYES}, {"no", IDNO}};
    for (const auto& a : kAnswers) {
      if (rest == a.name) {
        *action = Action::Answer(a.id);
        return true;
      }
    }
    return fail("expected answer ok|cancel|yes|no");
  } else if (verb == "revert" && rest.empty()) {
    *action = Action::Revert();
  } else if (verb == "apply" && rest.empty()) {
    *action = Action::Apply();
  } else if ((verb == "ok" || verb == "accept") && rest.empty()) {
    *action = Action::Accept();
  } else if (verb == "cancel" && rest.empty()) {
    *action = Action::Cancel();
  } else {
    return fail(
        "unknown action (select, number, check, press, type, arrows, answer, revert, "
        "apply, ok, cancel)");
  }
  return true;
}

// Returns the first item when several share a caption. The pointer lasts only as long as the
// report's items stay unchanged.
const ItemView* SheetReport::Item(std::string_view caption) const {
  for (const ItemView& v : items) {
    if (v.caption == caption) return &v;
  }
  return nullptr;
}

// Building the object installs it for the current thread, and the previous front end is kept for
// the destructor to put back. Such objects must therefore be destroyed on the same thread and in
// the reverse order of their construction.
ScriptedFrontEnd::ScriptedFrontEnd(std::vector<Action> actions)
    : actions_(std::move(actions)), before_(SetFrontEnd(this)) {}

ScriptedFrontEnd::~ScriptedFrontEnd() {
  SetFrontEnd(before_);
}

// Counts actions from 1, so with next_ at 2 the message says action 3. next_ must point at the
// failing action when this is called, which is why callers step it back first. The result is
// always false, so callers can return it directly.
bool ScriptedFrontEnd::Stop(const Action& action, const std::string& why) {
  report_.error = "action " + std::to_string(next_ + 1) + " (" + action.Describe() + "): " + why;
  return false;
}

bool ScriptedFrontEnd::StepDialog(HWND dialog) {
  // Returning false closes the dialog, so a script that has run out or failed does not leave it
  // waiting.
  if (stopped() || next_ >= actions_.size()) return false;
  const Action& a = actions_[next_];
  // next_ is not moved here, so the same action is still waiting for StepSheet once the dialog has
  // closed.
  if (IsSheetAction(a.kind)) return false;  // the user leaves the dialog with Cancel
  std::string why;
  switch (a.kind) {
    case Action::Kind::kAnswer:
      return Stop(a, "no message box is open to answer");
    case Action::Kind::kPress: {
      HWND button = FindButton(dialog, a.target);
      if (button == nullptr) return Stop(a, "the dialog has no button " + Quote(a.target));
      // Advanced before the click, because the click may open a message box or another dialog
      // inside this call, and that must take the action after this one. If the click is refused,
      // the step is taken back.
      ++next_;
      if (!ClickButton(button, &why)) {
        --next_;
        return Stop(a, why);
      }
      ++report_.performed;
      return true;
    }
    case Action::Kind::kType: {
      HWND control = FindControl(dialog, a.target);
      if (control == nullptr) return Stop(a, "the dialog has no control " + Quote(a.target));
      ++next_;
      std::u16string taken;
      std::u16string wanted;
      if (!kelvra::platform::ToUtf16(a.text, &wanted)) {
        --next_;
        return Stop(a, "the text " + Quote(kelvra::platform::Printable(a.text)) +
                           " is not valid UTF-8: " + kelvra::platform::DescribeMalformed(a.text));
      }
      // The dialog procedure hears of the typing inside this call and may open a message box, so
      // next_ is already past this action.
      if (!TypeText(control, wanted, &why, &taken)) {
        --next_;
        return Stop(a, why);
      }
      // Text that was cut or filtered is noted, not treated as an error, and the script goes on.
      // With a limit of 3, typing "12345" leaves a note that the control took "123".
      if (taken != wanted) {
        report_.notes.push_back(a.Describe() + ": control " +
                                std::to_string(GetDlgCtrlID(control)) + " took " +
                                Quote(ToUtf8(taken)));
      }
      ++report_.performed;
      return true;
    }
    case Action::Kind::kArrows: {
      HWND control = FindControl(dialog, a.target);
      // A label names the buddy; its arrows are the up-down control that takes it as buddy.
      DialogState state;
      // If the label leads to edit control 101, an up-down control with buddyId 101 takes its
      // place. Without such a control the edit control remains, and ClickArrows refuses it by its
      // kind.
      if (control != nullptr && DescribeDialog(dialog, &state)) {
        int id = GetDlgCtrlID(control);
        for (const ControlState& c : state.controls) {
          // The test for 0 is needed because 0 means no buddy; without it, a control with id 0
          // would match every control that has none.
          if (c.buddyId == id && c.buddyId != 0 && c.hwnd != control) control = c.hwnd;
        }
      }
      // Tested only after the search for the buddy, which skips a null control by itself.
      if (control == nullptr) return Stop(a, "the dialog has no control " + Quote(a.target));
      ++next_;
      if (!ClickArrows(control, static_cast<int>(a.number), &why)) {
        --next_;
        return Stop(a, why);
      }
      ++report_.performed;
      return true;
    }
    default:
      return false;
  }
}

// Copies the final state into the report while the controls still exist. Records are added as
// dialogs end, so a dialog opened from another one comes before it in the list.
void ScriptedFrontEnd::DialogEnding(HWND dialog, INT_PTR result) {
  DialogState state;
  if (!DescribeDialog(dialog, &state)) return;
  DialogRecord r;
  r.templateId = state.templateId;
  r.caption = ToUtf8(state.caption);
  r.result = result;
  for (const ControlState& c : state.controls) {
    ControlRecord cr;
    cr.id = c.id;
    cr.className = ToUtf8(c.className);
    cr.text = ToUtf8(c.text);
    cr.visible = c.visible;
    cr.enabled = c.enabled;
    cr.focused = c.focused;
    cr.limit = c.limit;
    cr.lower = c.lower, cr.upper = c.upper, cr.pos = c.pos;
    cr.buddyId = c.buddyId;
    r.controls.push_back(std::move(cr));
  }
  report_.dialogs.push_back(std::move(r));
}

int ScriptedFrontEnd::AnswerMessageBox(const MessageBoxRequest& request) {
  MessageRecord m;
  m.text = ToUtf8(request.text);
  m.caption = ToUtf8(request.caption);
  m.type = request.type;
  // The safe answer is set first and replaced only when the script has a fitting one, so every way
  // through returns a button.
  m.answer = SafeAnswer(request.type);
  // Only an answer action that is next in line is used. Any other action stays where it is for the
  // dialog or sheet behind the box, and the box gets its safe answer.
  if (!stopped() && next_ < actions_.size() && actions_[next_].kind == Action::Kind::kAnswer) {
    int answer = MapAnswer(request.type, static_cast<int>(actions_[next_].number));
    if (!OffersAnswer(request.type, answer)) {
      // The script stops here, but the box still needs a result, so it is recorded and closed with
      // the safe answer.
      Stop(actions_[next_], "the message box " + Quote(m.text) + " has no such button");
    } else {
      m.answer = answer;
      m.scripted = true;
      ++next_;
      ++report_.performed;
    }
  }
  report_.messages.push_back(m);
  return m.answer;
}

bool ScriptedFrontEnd::StepSheet(Sheet& sheet) {
  // Returning false cancels the sheet, so a script that ends without "ok" leaves it cancelled.
  if (stopped() || next_ >= actions_.size()) return false;
  const Action& a = actions_[next_];
  std::string why;
  bool ok = true;
  // The action counts as performed before it runs: what it opens takes the next actions.
  ++next_;
  ++report_.performed;
  switch (a.kind) {
    case Action::Kind::kSelect:
      ok = sheet.Select(a.target, a.text, &why);
      break;
    case Action::Kind::kSetNumber:
      ok = sheet.SetNumber(a.target, a.number, &why);
      break;
    case Action::Kind::kCheck:
      ok = sheet.SetExtendedCheck(a.target, a.number != 0, &why);
      break;
    case Action::Kind::kPress:
      ok = sheet.Press(a.target, &why);
      break;
    case Action::Kind::kRevert:
      ok = sheet.Revert(&why);
      break;
    case Action::Kind::kApply:
      ok = sheet.Apply(&why);
      break;
    case Action::Kind::kAccept:
      // Accept and Cancel give no result to check, so ok stays true and the action counts as
      // performed.
      sheet.Accept();
      break;
    case Action::Kind::kCancel:
      sheet.Cancel();
      break;
    case Action::Kind::kType:
    case Action::Kind::kArrows:
      // Typing and arrows need a dialog, so they fail here and do not wait for one to open later.
      ok = false;
      why = "no dialog is open";
      break;
    case Action::Kind::kAnswer:
      ok = false;
      why = "no message box is open to answer";
      break;
  }
  if (!ok) {
    // Undoes both counts, so that Stop names the failing action and the report does not count it.
    --next_;
    --report_.performed;
    return Stop(actions_[next_], why);
  }
  // The action itself may succeed while a dialog or message box it opened has stopped the script;
  // the sheet is then cancelled too.
  return !stopped();
}

// Everything is copied now because the sheet's items do not outlast the closing.
void ScriptedFrontEnd::SheetClosing(Sheet& sheet, bool) {
  report_.items = sheet.Items();
  report_.callbacks = sheet.Callbacks();
  report_.title = sheet.Title();
  report_.callerName = sheet.CallerName();
  report_.headerFlags = sheet.HeaderFlags();
}

SheetReport RunSheet(PFNPROPSHEETUI entry, LPARAM header, std::vector<Action> actions, HWND owner) {
  // The count is taken before the vector is moved into the front end, since the test at the end
  // still needs it.
  size_t count = actions.size();
  // Must be in place before the sheet opens, because the call below returns only after the whole
  // script has played out inside it.
  ScriptedFrontEnd fe(std::move(actions));
  DWORD result = 0;
  LONG status = CommonPropertySheetUIW(owner, entry, header, &result);
  SheetReport report = fe.Report();
  report.status = status;
  report.result = result;
  // The first error wins: a failure recorded by the script is not replaced by a message about the
  // sheet or the actions left over.
  if (status < 0 && report.error.empty()) {
    report.error = "the sheet could not be opened (error " + std::to_string(status) + ")";
  } else if (report.error.empty() && report.performed < count) {
    report.error = std::to_string(count - report.performed) +
                   " action(s) left when the sheet closed, from action " +
                   std::to_string(report.performed + 1);
  }
  return report;
}

SheetReport RunSheet(HMODULE module, const char* entryName, LPARAM header,
                     std::vector<Action> actions, HWND owner) {
  FARPROC proc =
      module != nullptr && entryName != nullptr ? GetProcAddress(module, entryName) : nullptr;
  // No sheet is opened and no action runs in this case; the caller learns of it only through the
  // report's error.
  if (proc == nullptr) {
    SheetReport report;
    report.error = std::string("the module has no entry point ") +
                   (entryName != nullptr ? entryName : "(none)");
    return report;
  }
  return RunSheet(reinterpret_cast<PFNPROPSHEETUI>(proc), header, std::move(actions), owner);
}

std::string FormatReport(const SheetReport& r) {
  std::string out;
  out += "sheet: " + Quote(r.title) + "\n";
  for (const ItemView& v : r.items) {
    // Two spaces per level, with levels below 1 treated as 1. At level 2 an item is indented by 4
    // spaces and its choices by 8.
    out += std::string(static_cast<size_t>(v.level > 0 ? v.level : 1) * 2, ' ');
    out += Quote(v.caption) + " [" + TypeName(v.type) + "]";
    // Headers, whose type is -1, and push buttons have no selection to show.
    if (v.type >= 0 && v.type != TVOT_PUSHBUTTON) out += " = " + Quote(v.selText);
    if (v.type == TVOT_UDARROW || v.type == TVOT_TRACKBAR || v.type == TVOT_SCROLLBAR) {
      out += " (" + std::to_string(v.lower) + ".." + std::to_string(v.upper) +
             (v.unit.empty() ? "" : " " + v.unit) + ")";
    }
    if (v.disabled) out += " disabled";
    if (v.hidden) out += " hidden";
    out += "\n";
    for (size_t k = 0; k < v.choices.size(); ++k) {
      const ChoiceView& c = v.choices[k];
      // Hidden choices are left out, but k still counts them, so the comparison with v.sel marks
      // the right line.
      if (c.hidden) continue;
      out += std::string(static_cast<size_t>(v.level > 0 ? v.level : 1) * 2 + 4, ' ');
      out += (static_cast<LONG>(k) == v.sel ? "* " : "- ") + Quote(c.text);
      out += c.disabled ? " disabled\n" : "\n";
    }
  }
  for (const MessageRecord& m : r.messages) {
    out += "message " + Quote(m.caption) + ": " + Quote(m.text) + " -> " + AnswerName(m.answer) +
           (m.scripted ? "\n" : " (default)\n");
  }
  for (const DialogRecord& d : r.dialogs) {
    out += "dialog " + std::to_string(d.templateId) + " " + Quote(d.caption) + " ended with " +
           std::to_string(d.result) + "\n";
    for (const ControlRecord& c : d.controls) {
      // The class name is compared exactly, so only these three spellings are recognised. Other
      // controls are left out of the text but stay in the report.
      if (c.className == "EDIT" || c.className == "Edit" || c.className == "edit") {
        out += "    control " + std::to_string(c.id) + " = " + Quote(c.text) + "\n";
      }
    }
  }
  // Only CPSUI_OK and CPSUI_CANCEL get a word; any other status is printed as an error with its
  // number.
  out += std::string("result: ") +
         (r.status == CPSUI_OK       ? "ok"
          : r.status == CPSUI_CANCEL ? "cancel"
                                     : "error " + std::to_string(r.status)) +
         "\n";
  for (const std::string& n : r.notes) out += "note: " + n + "\n";
  if (!r.error.empty()) out += "error: " + r.error + "\n";
  return out;
}

}  // namespace kelvra::ui
