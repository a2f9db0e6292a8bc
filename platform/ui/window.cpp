// The window manager: string resources, modal dialogs from templates, dialog controls and message
// boxes. The user input a front end performs on them is in frontend.cpp.
#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/kernel.h"
#include "platform/ui/frontend.h"
#include "platform/ui/resource_blob.h"
#include "platform/ui/window-private.h"

namespace kelvra::ui {
namespace {

// Guards the registry alone, not the fields of the windows in it.
std::mutex gRegistryLock;
// Created on first use and never deleted, so windows can still be unregistered while static
// objects are being destroyed.
std::unordered_set<KvWindow*>& Registry() {
  static auto* registry = new std::unordered_set<KvWindow*>;
  return *registry;
}

// Each thread has its own focus, so reading and setting it needs no lock.
thread_local KvWindow* gFocus = nullptr;

// A modal loop that the front end keeps busy without ending it is given up after this many steps.
constexpr int kMaxDialogSteps = 100000;

// Class names compare without regard to ASCII case, so "Button" and "BUTTON" are the same. A
// control of an unknown class is still created and keeps its text and state.
KvWindowKind KindOfClass(std::u16string_view cls) {
  std::u16string lower;
  for (char16_t c : cls) lower.push_back(AsciiLower(c));
  if (lower == u"button") return KvWindowKind::kButton;
  if (lower == u"static") return KvWindowKind::kStatic;
  if (lower == u"edit") return KvWindowKind::kEdit;
  if (lower == u"msctls_updown32") return KvWindowKind::kUpDown;
  return KvWindowKind::kOther;
}

// Writes digits from the last to the first, putting a comma in front of each full group of three
// when more follow: 1234567 becomes "1,234,567". The loop runs at least once, so 0 gives "0".
std::u16string FormatNumber(long long v, bool thousands) {
  bool negative = v < 0;
  // The magnitude is formed by unsigned subtraction, because negating the smallest long long
  // directly would overflow.
  unsigned long long u =
      negative ? 0ull - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  std::u16string digits;
  int count = 0;
  do {
    if (thousands && count > 0 && count % 3 == 0) digits.insert(digits.begin(), u',');
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + u % 10));
    u /= 10;
    ++count;
  } while (u != 0);
  if (negative) digits.insert(digits.begin(), u'-');
  return digits;
}

// Reads a decimal number as GetDlgItemInt does: blanks around it, a minus sign only when signed.
bool ParseNumber(std::u16string_view s, bool isSigned, long long* value) {
  size_t i = 0, end = s.size();
  while (i < end && (s[i] == u' ' || s[i] == u'\t')) ++i;
  while (end > i && (s[end - 1] == u' ' || s[end - 1] == u'\t')) --end;
  bool negative = false;
  // A plus sign is accepted as well, under the same condition as the minus sign.
  if (i < end && isSigned && (s[i] == u'-' || s[i] == u'+')) {
    negative = s[i] == u'-';
    ++i;
  }
  // Refuses blank text and a sign with no digits after it.
  if (i == end) return false;
  unsigned long long v = 0;
  for (; i < end; ++i) {
    if (s[i] < u'0' || s[i] > u'9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - u'0');
    // Testing after every digit stops long input early, well before the 64-bit total could wrap.
    if (v > 0xFFFFFFFFull) return false;
  }
  // The negative side reaches one further: "-2147483648" is accepted, while "2147483648" passes
  // only when read as unsigned.
  if (isSigned) {
    if (!negative && v > static_cast<unsigned long long>(INT_MAX)) return false;
    if (negative && v > static_cast<unsigned long long>(INT_MAX) + 1) return false;
    *value = negative ? -static_cast<long long>(v) : static_cast<long long>(v);
  } else {
    *value = static_cast<long long>(v);
  }
  return true;
}

// The number an up-down's buddy shows; false without a buddy number or when it shows none.
bool BuddyPos(const KvWindow* ud, SHORT* pos) {
  if (ud->buddy == nullptr || !(ud->style & UDS_SETBUDDYINT)) return false;
  long long v;
  std::u16string t;
  // SetPos may have written thousands separators, which ParseNumber would refuse, so "1,500" is
  // read as 1500.
  for (char16_t c : ud->buddy->text) {
    if (c != u',') t.push_back(c);
  }
  // A position is a SHORT, so a buddy showing 40000 counts as showing no usable number.
  if (!ParseNumber(t, true, &v) || v < SHRT_MIN || v > SHRT_MAX) return false;
  *pos = static_cast<SHORT>(v);
  return true;
}

// The two ends are sorted first because a range may run backwards, as the default of lower 100 and
// upper 0 does. With it, 150 becomes 100 and -5 becomes 0.
SHORT ClampToRange(const KvWindow* ud, long v) {
  long lo = std::min<long>(ud->lower, ud->upper), hi = std::max<long>(ud->lower, ud->upper);
  return static_cast<SHORT>(std::clamp(v, lo, hi));
}

// Builds the window tree from the template without registering it or calling the procedure;
// DialogBoxParamW does both afterwards.
std::unique_ptr<KvWindow> BuildDialog(const DialogTemplate& t, HINSTANCE module, KvWindow* owner,
                                      DLGPROC proc) {
  auto dlg = std::make_unique<KvWindow>();
  dlg->kind = KvWindowKind::kDialog;
  dlg->parent = owner;
  dlg->text = std::u16string(t.caption);
  dlg->style = t.style;
  dlg->x = t.x, dlg->y = t.y, dlg->cx = t.cx, dlg->cy = t.cy;
  // The dialog stays invisible until WM_INITDIALOG has been handled, whatever the template's style
  // says.
  dlg->visible = false;
  dlg->enabled = (t.style & WS_DISABLED) == 0;
  dlg->proc = proc;
  dlg->module = module;
  dlg->templateId = t.id;
  for (const ControlTemplate& ct : t.controls) {
    auto c = std::make_unique<KvWindow>();
    c->kind = KindOfClass(ct.className);
    c->parent = dlg.get();
    c->id = ct.id;
    c->className = std::u16string(ct.className);
    c->text = std::u16string(ct.text);
    c->style = ct.style;
    c->x = ct.x, c->y = ct.y, c->cx = ct.cx, c->cy = ct.cy;
    c->visible = (ct.style & WS_VISIBLE) != 0;
    c->enabled = (ct.style & WS_DISABLED) == 0;
    // An auto-buddy control pairs with the control just before it in the template, so template
    // order matters. The raw pointer stays good as the list grows, because the list holds pointers
    // to the windows and not the windows themselves.
    if (c->kind == KvWindowKind::kUpDown && (ct.style & UDS_AUTOBUDDY) && !dlg->children.empty()) {
      c->buddy = dlg->children.back().get();
    }
    dlg->children.push_back(std::move(c));
  }
  return dlg;
}

// Takes the first control in template order that has WS_TABSTOP and is visible and enabled; null
// when none qualifies.
KvWindow* FirstTabStop(KvWindow* dlg) {
  for (auto& c : dlg->children) {
    if ((c->style & WS_TABSTOP) && c->visible && c->enabled) return c.get();
  }
  return nullptr;
}

// Looks at the dialog and its direct controls, which is enough because BuildDialog creates no
// deeper levels.
bool ContainsWindow(KvWindow* dlg, KvWindow* w) {
  if (w == dlg) return true;
  for (auto& c : dlg->children) {
    if (c.get() == w) return true;
  }
  return false;
}

}  // namespace

// When several controls share an id, the first in template order is found.
KvWindow* ChildById(KvWindow* dialog, int id) {
  for (auto& c : dialog->children) {
    if (c->id == id) return c.get();
  }
  return nullptr;
}

// A live window that is no dialog gets the same last error as a dead handle, so callers need a
// single null check.
KvWindow* LookUpDialog(HWND hwnd) {
  KvWindow* w = LookUpWindow(hwnd);
  if (w != nullptr && w->kind != KvWindowKind::kDialog) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  return w;
}

// The procedure runs before this returns and may change windows or end the dialog. Windows whose
// parent is not a dialog have nobody to tell.
void Notify(KvWindow* control, WORD code) {
  if (control->parent == nullptr || control->parent->kind != KvWindowKind::kDialog) return;
  CallDialogProc(control->parent, WM_COMMAND, MAKEWPARAM(control->id & 0xFFFF, code),
                 reinterpret_cast<LPARAM>(control));
}

// The up-down's position, taken from its buddy's number when it shows one.
SHORT CurrentPos(const KvWindow* ud) {
  SHORT pos;
  return BuddyPos(ud, &pos) ? pos : ud->pos;
}

// Stores the position as given; clamping to the range is left to the caller.
void SetPos(KvWindow* ud, SHORT pos, bool notify) {
  ud->pos = pos;
  if (ud->buddy != nullptr && (ud->style & UDS_SETBUDDYINT)) {
    std::u16string t = FormatNumber(pos, (ud->style & UDS_NOTHOUSANDS) == 0);
    // Unchanged text is not written again and raises no EN_CHANGE. The new text is in place before
    // the notification, so a handler that reads the buddy sees it.
    if (t != ud->buddy->text) {
      ud->buddy->text = t;
      if (notify && ud->buddy->kind == KvWindowKind::kEdit) Notify(ud->buddy, EN_CHANGE);
    }
  }
}

KvWindow* FocusedWindow() {
  return gFocus;
}

// Stores the window without checking it; SetFocus is the variant that looks the handle up first.
void SetFocusedWindow(KvWindow* w) {
  gFocus = w;
}

void RegisterWindow(KvWindow* w) {
  std::lock_guard<std::mutex> lock(gRegistryLock);
  Registry().insert(w);
}

void UnregisterWindow(KvWindow* w) {
  {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    Registry().erase(w);
  }
  // Clears the focus so it does not point at a window about to be freed. This reaches the calling
  // thread's focus only.
  if (gFocus == w) gFocus = nullptr;
}

// Only the address is compared, so a pointer to a window already freed may be passed.
bool IsLive(const KvWindow* w) {
  if (w == nullptr) return false;
  std::lock_guard<std::mutex> lock(gRegistryLock);
  return Registry().count(const_cast<KvWindow*>(w)) != 0;
}

// The handle is followed by callers only after its address was found here. Null takes the same
// error path as a dead handle.
KvWindow* LookUpWindow(HWND hwnd) {
  if (hwnd != nullptr) {
    std::lock_guard<std::mutex> lock(gRegistryLock);
    if (Registry().count(hwnd) != 0) return hwnd;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

// The owner is stored without a lookup, so it has to be checked beforehand. The result must go to
// DestroySheetWindow, which frees it.
KvWindow* CreateSheetWindow(HWND owner, const std::u16string& title) {
  auto* w = new KvWindow;
  w->kind = KvWindowKind::kSheet;
  w->parent = owner;
  w->text = title;
  w->visible = true;
  RegisterWindow(w);
  return w;
}

// Unregistering comes before the delete, so the registry holds no freed address in between. Null
// is accepted.
void DestroySheetWindow(KvWindow* w) {
  if (w == nullptr) return;
  UnregisterWindow(w);
  delete w;
}

INT_PTR CallDialogProc(KvWindow* dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (dialog->proc == nullptr) return 0;
  return dialog->proc(dialog, msg, wParam, lParam);
}

}  // namespace kelvra::ui

using kelvra::ui::LookUpWindow;

// ---- Platform operations ----

KV_API int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  // Ids are 16 bits wide, so a larger one is refused here instead of being cut to a different id
  // by the cast below.
  if (lpBuffer == nullptr || cchBufferMax < 0 || uID > 0xFFFF) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  kelvra::ui::ParsedResources res;
  std::string error;
  if (!kelvra::ui::LoadModuleResources(hInstance, &res, &error)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    return 0;
  }
  const kelvra::ui::StringResource* s = res.FindString(static_cast<WORD>(uID));
  if (s == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    return 0;
  }
  if (cchBufferMax == 0) {
    // The caller wants the text itself, read-only, in the blob (which lives with the module).
    const WCHAR* text = s->text.data();
    // With size 0, `lpBuffer` is really the address of a pointer, and the text's address is copied
    // into it. The length returned is needed to read the text, since no terminator is promised.
    std::memcpy(lpBuffer, &text, sizeof text);
    return static_cast<int>(s->text.size());
  }
  // One place is kept for the terminator: with room for 10, a text of 15 characters gives 9 plus
  // the zero and returns 9. Size 0 has been handled above, so the subtraction cannot go negative.
  size_t n = std::min(s->text.size(), static_cast<size_t>(cchBufferMax - 1));
  std::memcpy(lpBuffer, s->text.data(), n * sizeof(WCHAR));
  lpBuffer[n] = 0;
  return static_cast<int>(n);
}

// Runs a modal dialog: builds it, sends WM_INITDIALOG, then lets the front end act step by step
// until EndDialog marks it ended. It returns -1 with the last error set if the dialog cannot be
// created.
KV_API INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                      DLGPROC lpDialogFunc, LPARAM dwInitParam) {
  if (!IS_INTRESOURCE(lpTemplateName) || lpDialogFunc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  KvWindow* owner = nullptr;
  if (hWndParent != nullptr && (owner = LookUpWindow(hWndParent)) == nullptr) return -1;
  kelvra::ui::ParsedResources res;
  std::string error;
  if (!kelvra::ui::LoadModuleResources(hInstance, &res, &error)) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return -1;
  }
  const kelvra::ui::DialogTemplate* t =
      res.FindDialog(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(lpTemplateName)));
  if (t == nullptr) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return -1;
  }

  std::unique_ptr<KvWindow> dlg = kelvra::ui::BuildDialog(*t, hInstance, owner, lpDialogFunc);
  kelvra::ui::RegisterWindow(dlg.get());
  // Controls must be registered before the procedure first runs, because WM_INITDIALOG handlers
  // reach them through calls that look up each handle.
  for (auto& c : dlg->children) kelvra::ui::RegisterWindow(c.get());
  // Kept so that the focus can go back to where it was once the dialog is gone.
  KvWindow* focusBefore = kelvra::ui::gFocus;

  KvWindow* first = kelvra::ui::FirstTabStop(dlg.get());
  INT_PTR init = kelvra::ui::CallDialogProc(dlg.get(), WM_INITDIALOG,
                                            reinterpret_cast<WPARAM>(first), dwInitParam);
  // A procedure that returns nonzero from WM_INITDIALOG leaves the focus to the dialog manager.
  if (!dlg->ended && init != 0 && first != nullptr) kelvra::ui::gFocus = first;
  dlg->visible = true;

  // If the procedure called EndDialog during WM_INITDIALOG, the loop body does not run at all and
  // the front end gets no step.
  for (int step = 0; !dlg->ended; ++step) {
    kelvra::ui::FrontEnd* fe = kelvra::ui::CurrentFrontEnd();
    bool acted = fe != nullptr && step < kelvra::ui::kMaxDialogSteps && fe->StepDialog(dlg.get());
    // When there is no front end, it declines to act or the step limit is reached, the dialog is
    // dismissed as if Cancel had been clicked. The procedure may thus clean up and choose its own
    // result.
    if (!acted && !dlg->ended) {
      KvWindow* cancel = kelvra::ui::ChildById(dlg.get(), IDCANCEL);
      kelvra::ui::CallDialogProc(dlg.get(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                 reinterpret_cast<LPARAM>(cancel));
      // A procedure that ignores the Cancel command is ended by force, which guarantees that the
      // loop terminates.
      if (!dlg->ended) {
        dlg->ended = true;
        dlg->result = IDCANCEL;
      }
    }
  }
  // The front end is told while the dialog and its controls are still registered and readable.
  if (kelvra::ui::FrontEnd* fe = kelvra::ui::CurrentFrontEnd())
    fe->DialogEnding(dlg.get(), dlg->result);

  INT_PTR result = dlg->result;
  // Worked out before the windows are unregistered, because UnregisterWindow clears a focus that
  // lies on one of them.
  bool focusInside =
      kelvra::ui::gFocus != nullptr && kelvra::ui::ContainsWindow(dlg.get(), kelvra::ui::gFocus);
  for (auto& c : dlg->children) kelvra::ui::UnregisterWindow(c.get());
  kelvra::ui::UnregisterWindow(dlg.get());
  // A focus that was moved to a window outside the dialog is left there. Otherwise the earlier
  // focus returns, provided that window still exists.
  if (focusInside || kelvra::ui::gFocus == nullptr) {
    kelvra::ui::gFocus = kelvra::ui::IsLive(focusBefore) ? focusBefore : nullptr;
  }
  return result;
}

// This only marks the dialog. The procedure continues, and DialogBoxParamW destroys the windows
// after the current step returns. A second call before then replaces the result.
KV_API BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult) {
  KvWindow* dlg = kelvra::ui::LookUpDialog(hDlg);
  if (dlg == nullptr) return FALSE;
  dlg->ended = true;
  dlg->result = nResult;
  return TRUE;
}

// The last error tells the two failures apart: a bad dialog handle or an id that no control has.
KV_API HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem) {
  KvWindow* dlg = kelvra::ui::LookUpDialog(hDlg);
  if (dlg == nullptr) return nullptr;
  KvWindow* c = kelvra::ui::ChildById(dlg, nIDDlgItem);
  if (c == nullptr) SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return c;
}

// Only a dialog's controls have an id to report, so dialogs, sheet windows and dead handles give
// 0.
KV_API int WINAPI GetDlgCtrlID(HWND hWnd) {
  KvWindow* w = LookUpWindow(hWnd);
  return w != nullptr && w->parent != nullptr && w->parent->kind == KvWindowKind::kDialog &&
                 w->kind != KvWindowKind::kDialog
             ? w->id
             : 0;
}

// For a dialog or sheet window this is its owner, which may be null even though the handle is
// valid.
KV_API HWND WINAPI GetParent(HWND hWnd) {
  KvWindow* w = LookUpWindow(hWnd);
  return w != nullptr ? w->parent : nullptr;
}

KV_API BOOL WINAPI IsWindow(HWND hWnd) {
  return kelvra::ui::IsLive(hWnd) ? TRUE : FALSE;
}

// Sets the text without sending EN_CHANGE, even for an edit control. A null string empties it.
KV_API BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  KvWindow* w = LookUpWindow(hWnd);
  if (w == nullptr) return FALSE;
  w->text = lpString != nullptr ? std::u16string(lpString) : std::u16string();
  return TRUE;
}

// The result is cut to fit and terminated: "Letter" with nMaxCount 5 gives "Lett" and returns 4.
// An unusable buffer is refused before the handle is looked up.
KV_API int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  if (lpString == nullptr || nMaxCount <= 0) return 0;
  KvWindow* w = LookUpWindow(hWnd);
  if (w == nullptr) {
    lpString[0] = 0;
    return 0;
  }
  size_t n = std::min(w->text.size(), static_cast<size_t>(nMaxCount - 1));
  std::memcpy(lpString, w->text.data(), n * sizeof(WCHAR));
  lpString[n] = 0;
  return static_cast<int>(n);
}

KV_API int WINAPI GetWindowTextLengthW(HWND hWnd) {
  KvWindow* w = LookUpWindow(hWnd);
  return w != nullptr ? static_cast<int>(w->text.size()) : 0;
}

KV_API BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c != nullptr ? SetWindowTextW(c, lpString) : FALSE;
}

// A missing control leaves an empty string in the buffer, so the caller does not read old
// contents.
KV_API UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  if (c == nullptr) {
    if (lpString != nullptr && cchMax > 0) lpString[0] = 0;
    return 0;
  }
  return static_cast<UINT>(GetWindowTextW(c, lpString, cchMax));
}

KV_API BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  if (c == nullptr) return FALSE;
  // The sign flag decides how the same bits are read: 0xFFFFFFFF is written as "-1" when signed
  // and as "4294967295" when not.
  long long v = bSigned ? static_cast<long long>(static_cast<INT>(uValue)) : uValue;
  c->text = kelvra::ui::FormatNumber(v, false);
  return TRUE;
}

// Returns 0 both for failure and for a real zero, so *lpTranslated is what distinguishes them. It
// is set to FALSE first and to TRUE only once the text has been read.
KV_API UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned) {
  if (lpTranslated != nullptr) *lpTranslated = FALSE;
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  if (c == nullptr) return 0;
  long long v;
  if (!kelvra::ui::ParseNumber(c->text, bSigned != FALSE, &v)) return 0;
  if (lpTranslated != nullptr) *lpTranslated = TRUE;
  return static_cast<UINT>(v);
}

// Calls the target directly and returns its answer; nothing is queued. A dialog gets the message
// through its procedure, while other windows are handled here by kind and answer 0 to what they do
// not know.
KV_API LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  KvWindow* w = LookUpWindow(hWnd);
  if (w == nullptr) return 0;
  if (w->kind == KvWindowKind::kDialog) return kelvra::ui::CallDialogProc(w, Msg, wParam, lParam);
  switch (Msg) {
    case WM_SETTEXT:
      return SetWindowTextW(w, reinterpret_cast<LPCWSTR>(lParam));
    case WM_GETTEXT:
      return GetWindowTextW(w, reinterpret_cast<LPWSTR>(lParam), static_cast<int>(wParam));
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    default:
      break;
  }
  if (w->kind == KvWindowKind::kEdit) {
    if (Msg == EM_LIMITTEXT) {
      // A wParam of 0 asks for the largest limit instead of forbidding input.
      w->limit = wParam == 0 ? 0x7FFFFFFE : static_cast<size_t>(wParam);
      return 0;
    }
    if (Msg == EM_GETLIMITTEXT) return static_cast<LRESULT>(w->limit);
  }
  if (w->kind == KvWindowKind::kUpDown) {
    switch (Msg) {
      case UDM_SETRANGE:
        // The upper end is in the low word and the lower end in the high word, so MAKELONG(999, 1)
        // sets 1 to 999. UDM_GETRANGE packs them the same way.
        w->upper = static_cast<SHORT>(LOWORD(lParam));
        w->lower = static_cast<SHORT>(HIWORD(lParam));
        return 0;
      case UDM_GETRANGE:
        return static_cast<LRESULT>(static_cast<DWORD>(MAKELONG(w->upper, w->lower)));
      case UDM_SETPOS: {
        // The old position is the return value, so it must be read before SetPos rewrites the
        // buddy's text it may come from.
        SHORT before = kelvra::ui::CurrentPos(w);
        // The value is clamped to the range, and the buddy shows it without an EN_CHANGE, unlike a
        // change made with `notify` set.
        kelvra::ui::SetPos(w, kelvra::ui::ClampToRange(w, static_cast<SHORT>(LOWORD(lParam))),
                           false);
        return static_cast<LRESULT>(static_cast<WORD>(before));
      }
      case UDM_GETPOS: {
        // The high word is nonzero when the buddy shows no number.
        SHORT pos;
        bool shown = kelvra::ui::BuddyPos(w, &pos);
        // Failure is reported only where a buddy is meant to show the number. An up-down without
        // one returns its stored position with a zero high word.
        bool failed = !shown && w->buddy != nullptr && (w->style & UDS_SETBUDDYINT);
        if (!shown) pos = w->pos;
        return static_cast<LRESULT>(static_cast<DWORD>(MAKELONG(pos, failed ? 1 : 0)));
      }
      case UDM_SETBUDDY: {
        KvWindow* before = w->buddy;
        // A null handle detaches the buddy, and a handle that is not live has the same effect. The
        // previous buddy is returned.
        w->buddy = reinterpret_cast<HWND>(wParam) != nullptr
                       ? LookUpWindow(reinterpret_cast<HWND>(wParam))
                       : nullptr;
        return reinterpret_cast<LRESULT>(before);
      }
      case UDM_GETBUDDY:
        return reinterpret_cast<LRESULT>(w->buddy);
      default:
        break;
    }
  }
  return 0;
}

KV_API LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                          LPARAM lParam) {
  HWND c = GetDlgItem(hDlg, nIDDlgItem);
  return c != nullptr ? SendMessageW(c, Msg, wParam, lParam) : 0;
}

// The return value is the visibility before the call, not whether the call worked. Any command
// other than SW_HIDE shows the window.
KV_API BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow) {
  KvWindow* w = LookUpWindow(hWnd);
  if (w == nullptr) return FALSE;
  BOOL before = w->visible ? TRUE : FALSE;
  w->visible = nCmdShow != SW_HIDE;
  return before;
}

KV_API BOOL WINAPI IsWindowVisible(HWND hWnd) {
  KvWindow* w = LookUpWindow(hWnd);
  return w != nullptr && w->visible ? TRUE : FALSE;
}

// Returns TRUE if the window was disabled before, so FALSE can mean either that it was enabled or
// that the handle is not live.
KV_API BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable) {
  KvWindow* w = LookUpWindow(hWnd);
  if (w == nullptr) return FALSE;
  BOOL wasDisabled = w->enabled ? FALSE : TRUE;
  w->enabled = bEnable != FALSE;
  return wasDisabled;
}

KV_API BOOL WINAPI IsWindowEnabled(HWND hWnd) {
  KvWindow* w = LookUpWindow(hWnd);
  return w != nullptr && w->enabled ? TRUE : FALSE;
}

// Passing null clears the focus, while a dead handle leaves it unchanged. The previous focus is
// returned, and no message is sent to either window.
KV_API HWND WINAPI SetFocus(HWND hWnd) {
  KvWindow* w = nullptr;
  if (hWnd != nullptr && (w = LookUpWindow(hWnd)) == nullptr) return nullptr;
  KvWindow* before = kelvra::ui::gFocus;
  kelvra::ui::gFocus = w;
  return before;
}

KV_API HWND WINAPI GetFocus(void) {
  return kelvra::ui::gFocus;
}

KV_API int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
  // The standard button sets are numbered 0 to 5, MB_RETRYCANCEL being the last.
  if ((uType & MB_TYPEMASK) > 5) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (hWnd != nullptr && LookUpWindow(hWnd) == nullptr) return 0;
  kelvra::ui::MessageBoxRequest request;
  request.owner = hWnd;
  request.text = lpText != nullptr ? std::u16string(lpText) : std::u16string();
  request.caption = lpCaption != nullptr ? std::u16string(lpCaption) : std::u16string(u"Error");
  request.type = uType;
  kelvra::ui::FrontEnd* fe = kelvra::ui::CurrentFrontEnd();
  // Without a front end there is nobody to ask, so SafeAnswer picks the answer from the box type.
  int answer = fe != nullptr ? fe->AnswerMessageBox(request) : kelvra::ui::SafeAnswer(uType);
  // The caller must get an answer that matches a button of this box, so one the type does not
  // offer is replaced.
  if (!kelvra::ui::OffersAnswer(uType, answer)) answer = kelvra::ui::SafeAnswer(uType);
  return answer;
}
