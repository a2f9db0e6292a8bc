// The window manager's own record of a window (HWND points at one), inside platform/ui only.
//
// A dialog window owns its controls; both live from DialogBoxParamW's start until it returns. A
// sheet window stands for the page of an open property sheet (the hDlg of its callbacks) and lives
// as long as the sheet. Every window is registered while it lives, and every call taking an HWND
// looks it up first, so a stale or foreign handle is refused instead of being followed.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/winuser.h"

enum class KvWindowKind { kDialog, kSheet, kButton, kStatic, kEdit, kUpDown, kOther };

struct KvWindow {
  KvWindowKind kind = KvWindowKind::kOther;
  KvWindow* parent = nullptr;  // the dialog of a control; the owner of a dialog or sheet
  int id = 0;
  std::u16string className;
  std::u16string text;
  DWORD style = 0;
  SHORT x = 0, y = 0, cx = 0, cy = 0;
  bool visible = false;
  bool enabled = true;

  // Edit controls: the most characters the user may type (EM_LIMITTEXT).
  size_t limit = 30000;

  // Up-down controls.
  SHORT lower = 100;  // the control's own defaults until UDM_SETRANGE
  SHORT upper = 0;
  SHORT pos = 0;
  KvWindow* buddy = nullptr;

  // Dialogs.
  std::vector<std::unique_ptr<KvWindow>> children;
  DLGPROC proc = nullptr;
  HINSTANCE module = nullptr;
  WORD templateId = 0;
  bool ended = false;
  INT_PTR result = 0;
};

namespace kelvra::ui {

// Registration of live windows.
void RegisterWindow(KvWindow* w);
void UnregisterWindow(KvWindow* w);
// Whether the window is live (no last-error change).
bool IsLive(const KvWindow* w);
// The window behind a handle, or null (last error ERROR_INVALID_WINDOW_HANDLE) when it is not live.
KvWindow* LookUpWindow(HWND hwnd);

// Creates and registers a sheet window (see sheet.cpp); DestroySheetWindow unregisters it.
KvWindow* CreateSheetWindow(HWND owner, const std::u16string& title);
void DestroySheetWindow(KvWindow* w);

// Calls the dialog procedure of `dialog` (null procedure: 0).
INT_PTR CallDialogProc(KvWindow* dialog, UINT msg, WPARAM wParam, LPARAM lParam);

// The dialog behind a handle, or null (last error ERROR_INVALID_WINDOW_HANDLE) when it is not a
// live dialog.
KvWindow* LookUpDialog(HWND hwnd);
// The control of `dialog` with this id, or null.
KvWindow* ChildById(KvWindow* dialog, int id);
// Tells the control's dialog procedure of `code` (WM_COMMAND with the control's id).
void Notify(KvWindow* control, WORD code);

// An up-down control's position, taken from its buddy's number when it shows one.
SHORT CurrentPos(const KvWindow* ud);
// Sets an up-down control's position; with UDS_SETBUDDYINT the buddy shows it, and with `notify`
// the buddy's dialog hears EN_CHANGE when its text changed.
void SetPos(KvWindow* ud, SHORT pos, bool notify);

// The calling thread's focus window (null for none), and setting it.
KvWindow* FocusedWindow();
void SetFocusedWindow(KvWindow* w);

inline char16_t AsciiLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c;
}

}  // namespace kelvra::ui
