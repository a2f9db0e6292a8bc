// The user's side of the window manager and the common property sheet UI: a front end.
//
// Modal dialogs, message boxes and property sheets run on the calling thread; whenever one waits
// for the user it asks the thread's front end (SetFrontEnd). A front end acts through the user
// input calls below (typing, pressing, arrows) and the Sheet's own actions (platform/ui/sheet.h),
// which behave as a user's input would: a disabled, hidden or read-only control refuses it, and
// the dialog procedure or sheet callback hears of it as it would of a real user.
//
// Without a front end (or when a front end gives up), a dialog is closed as if the user pressed
// Cancel, a message box gets its safe answer (IDOK for MB_OK, else IDCANCEL / IDNO) and a sheet is
// cancelled. The front end pointer is per thread and not owned.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"
#include "platform/winuser.h"

namespace kelvra::ui {

class Sheet;

struct MessageBoxRequest {
  HWND owner = nullptr;
  std::u16string text;
  std::u16string caption;
  UINT type = MB_OK;
};

class KV_EXPORT FrontEnd {
 public:
  virtual ~FrontEnd();
  // A modal dialog waits for the user. Perform one user action on it and return true, or return
  // false to close it (the dialog gets WM_COMMAND IDCANCEL; if it still does not end, it is ended
  // with IDCANCEL).
  virtual bool StepDialog(HWND dialog) = 0;
  // Called once the dialog procedure has ended the dialog, while its controls still exist.
  virtual void DialogEnding(HWND dialog, INT_PTR result);
  // The button the user chooses; an answer that the box does not offer counts as its safe answer.
  virtual int AnswerMessageBox(const MessageBoxRequest& request) = 0;
  // An open sheet waits for the user. Perform one action on it (or ask it to close with
  // Accept/Cancel) and return true, or return false to cancel the sheet.
  virtual bool StepSheet(Sheet& sheet) = 0;
  // Called once the sheet is closing (before SET_RESULT and DESTROY), while its items still exist.
  virtual void SheetClosing(Sheet& sheet, bool accepted);
};

// Installs `frontEnd` for this thread and returns the one installed before.
KV_EXPORT FrontEnd* SetFrontEnd(FrontEnd* frontEnd);
KV_EXPORT FrontEnd* CurrentFrontEnd();

// The safe answer of a message box of this type (IDOK for MB_OK, IDCANCEL or IDNO otherwise).
KV_EXPORT int SafeAnswer(UINT type);
// Whether a message box of this type offers the button `answer`.
KV_EXPORT bool OffersAnswer(UINT type, int answer);

// One control of a dialog as the user sees it.
struct ControlState {
  HWND hwnd = nullptr;
  int id = 0;
  std::u16string className;
  std::u16string text;
  DWORD style = 0;
  bool visible = false;
  bool enabled = true;
  bool focused = false;
  size_t limit = 0;                     // edit controls
  SHORT lower = 0, upper = 0, pos = 0;  // up-down controls
  int buddyId = 0;                      // up-down controls: the buddy's id, 0 without one
};

struct DialogState {
  HWND hwnd = nullptr;
  WORD templateId = 0;
  std::u16string caption;
  bool visible = false;
  std::vector<ControlState> controls;
};

// What a dialog shows now; false when `dialog` is not a live dialog.
KV_EXPORT bool DescribeDialog(HWND dialog, DialogState* state);

// The control a label names: the control with this text (compared without "&" mnemonics and
// without a trailing "(&X)", ignoring case), or, for a static label, the input control on its
// line to its right. A text of digits names the control with that id. Null when none.
KV_EXPORT HWND FindControl(HWND dialog, std::string_view label);
// The button with this text (compared as above) or, for digits, this id.
KV_EXPORT HWND FindButton(HWND dialog, std::string_view label);

// The user replaces an edit control's text by typing `text`: characters beyond the control's
// limit, and for ES_NUMBER controls characters other than digits, are refused. The dialog
// procedure receives EN_CHANGE (and EN_MAXTEXT when the limit stopped the typing). *taken, when
// given, receives the text the control took.
KV_EXPORT bool TypeText(HWND control, std::u16string_view text, std::string* error,
                        std::u16string* taken = nullptr);
// The user clicks a push button: the dialog procedure receives BN_CLICKED.
KV_EXPORT bool ClickButton(HWND control, std::string* error);
// The user clicks an up-down control's arrows `steps` times (positive: up, toward the upper bound;
// negative: down). The position stays within the range (or wraps with UDS_WRAP); with
// UDS_SETBUDDYINT the buddy shows the new number and the procedure receives its EN_CHANGE.
KV_EXPORT bool ClickArrows(HWND updown, int steps, std::string* error);

// Reads a number a front end was given as text: blanks around it, an optional sign, then decimal
// digits, within the range of a LONG. False for anything else.
KV_EXPORT bool ParseLong(std::string_view text, LONG* value);

}  // namespace kelvra::ui
