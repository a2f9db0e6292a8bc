// The user's side of the window manager (platform/ui/frontend.h): the thread's front end, the
// answers a message box offers, what a dialog shows, finding its controls by their labels, and the
// typing, clicking and arrow presses a front end performs, each checked as a real user's would be.
#include "platform/ui/frontend.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/kernel.h"
#include "platform/ui/window-private.h"
#include "platform/utf.h"

namespace kelvra::ui {
namespace {

// One slot per thread, so a front end installed on one thread is not seen by dialogs run on
// another. The pointer is only borrowed: whoever installed it must put back the earlier one before
// the object dies.
thread_local FrontEnd* gFrontEnd = nullptr;

// Lets a caller refuse and explain in one statement, since the result is always false; a null
// error just drops the message.
bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// "Plate Name(&N)" -> "plate name": without a trailing "(&X)", without "&", in lower case.
std::u16string Normalise(std::u16string_view s) {
  std::u16string t(s);
  if (t.size() >= 4 && t[t.size() - 4] == u'(' && t[t.size() - 3] == u'&' && t.back() == u')') {
    t.resize(t.size() - 4);
  }
  std::u16string out;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == u'&') {
      // A doubled ampersand stands for a literal one, so "Cut && Fold" becomes "cut & fold", while
      // a single one is a mnemonic mark and vanishes.
      if (i + 1 < t.size() && t[i + 1] == u'&') out.push_back(u'&'), ++i;
      continue;
    }
    out.push_back(AsciiLower(t[i]));
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  return out;
}

bool LabelMatches(std::u16string_view text, std::u16string_view wanted) {
  if (text == wanted) return true;
  return Normalise(text) == Normalise(wanted);
}

// Nine digits at most keeps the value below 2147483647, so the std::stoi calls on such labels
// cannot throw. A longer run of digits is looked up as text instead.
bool IsDigits(std::string_view s) {
  if (s.empty() || s.size() > 9) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The button type is a value within the style's low bits, not a flag, hence the mask and
// comparison. Group boxes count as buttons by kind but cannot be pressed, so the searches and
// ClickButton exclude them.
bool IsGroupBox(const KvWindow* w) {
  return w->kind == KvWindowKind::kButton && (w->style & BS_TYPEMASK) == BS_GROUPBOX;
}

// The check shared by typing, clicking and arrows. A disabled parent blocks its controls even when
// they are enabled themselves.
bool UserMayUse(KvWindow* w, std::string* error) {
  const char* what = w->kind == KvWindowKind::kEdit     ? "edit control "
                     : w->kind == KvWindowKind::kUpDown ? "up-down control "
                                                        : "control ";
  std::string name = what + std::to_string(w->id);
  if (!w->visible) return Fail(error, name + " is hidden");
  if (!w->enabled || (w->parent != nullptr && !w->parent->enabled)) {
    return Fail(error, name + " is disabled");
  }
  return true;
}

}  // namespace

FrontEnd::~FrontEnd() = default;
void FrontEnd::DialogEnding(HWND, INT_PTR) {}
void FrontEnd::SheetClosing(Sheet&, bool) {}

FrontEnd* SetFrontEnd(FrontEnd* frontEnd) {
  FrontEnd* before = gFrontEnd;
  gFrontEnd = frontEnd;
  return before;
}

FrontEnd* CurrentFrontEnd() {
  return gFrontEnd;
}

// Masking drops the icon and default-button bits, so MB_YESNO with a question icon is judged as
// plain MB_YESNO. An unknown type offers nothing.
bool OffersAnswer(UINT type, int answer) {
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return answer == IDOK;
    case MB_OKCANCEL:
      return answer == IDOK || answer == IDCANCEL;
    case 2:  // abort, retry, ignore
      return answer == IDABORT || answer == IDRETRY || answer == IDIGNORE;
    case MB_YESNOCANCEL:
      return answer == IDYES || answer == IDNO || answer == IDCANCEL;
    case MB_YESNO:
      return answer == IDYES || answer == IDNO;
    case 5:  // retry, cancel
      return answer == IDRETRY || answer == IDCANCEL;
    default:
      return false;
  }
}

// For each type OffersAnswer knows, the result is a button the box has: IDABORT or IDNO where
// there is no Cancel. Unknown types get IDCANCEL.
int SafeAnswer(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OK:
      return IDOK;
    case 2:
      return IDABORT;
    case MB_YESNO:
      return IDNO;
    default:
      return IDCANCEL;
  }
}

// Fills a local copy and moves it out at the end, so *state is untouched on failure. Texts are
// copies, but the hwnd fields point at the live controls and hold only as long as those exist.
bool DescribeDialog(HWND hwnd, DialogState* state) {
  KvWindow* dlg = LookUpDialog(hwnd);
  if (dlg == nullptr || state == nullptr) return false;
  DialogState s;
  s.hwnd = dlg;
  s.templateId = dlg->templateId;
  s.caption = dlg->text;
  s.visible = dlg->visible;
  for (auto& c : dlg->children) {
    ControlState cs;
    cs.hwnd = c.get();
    cs.id = c->id;
    cs.className = c->className;
    cs.text = c->text;
    cs.style = c->style;
    cs.visible = c->visible;
    cs.enabled = c->enabled;
    cs.focused = FocusedWindow() == c.get();
    if (c->kind == KvWindowKind::kEdit) cs.limit = c->limit;
    if (c->kind == KvWindowKind::kUpDown) {
      cs.lower = c->lower, cs.upper = c->upper, cs.pos = CurrentPos(c.get());
      cs.buddyId = c->buddy != nullptr ? c->buddy->id : 0;
    }
    s.controls.push_back(std::move(cs));
  }
  *state = std::move(s);
  return true;
}

HWND FindControl(HWND hwnd, std::string_view label) {
  KvWindow* dlg = LookUpDialog(hwnd);
  if (dlg == nullptr) return nullptr;
  // An id lookup returns whatever control has that id, without the group box and static label
  // handling below.
  if (IsDigits(label)) return ChildById(dlg, std::stoi(std::string(label)));
  std::u16string wanted;
  if (!kelvra::platform::ToUtf16(label, &wanted)) return nullptr;  // no control has such a label
  for (auto& c : dlg->children) {
    // A group box may carry the same text as a real control, so it is passed over rather than
    // ending the search.
    if (!LabelMatches(c->text, wanted) || IsGroupBox(c.get())) continue;
    if (c->kind != KvWindowKind::kStatic) return c.get();
    // A label names the input control on its line, the nearest one to its right.
    KvWindow* best = nullptr;
    for (auto& d : dlg->children) {
      if (d->kind == KvWindowKind::kStatic || IsGroupBox(d.get()) || d->x < c->x) continue;
      // Vertical spans must overlap, touching is not enough: a label at y 10 with height 8 covers
      // 10 to 18, so an edit at y 8 with height 12 matches and one at y 18 does not.
      bool overlaps = d->y < c->y + c->cy && c->y < d->y + d->cy;
      if (overlaps && (best == nullptr || d->x < best->x)) best = d.get();
    }
    // A static label with nothing beside it does not end the search; a later control with the same
    // text can still match.
    if (best != nullptr) return best;
  }
  return nullptr;
}

HWND FindButton(HWND hwnd, std::string_view label) {
  KvWindow* dlg = LookUpDialog(hwnd);
  if (dlg == nullptr) return nullptr;
  if (IsDigits(label)) {
    KvWindow* c = ChildById(dlg, std::stoi(std::string(label)));
    // The id path applies the same test as the text path, so an id of an edit control or group box
    // gives null.
    return c != nullptr && c->kind == KvWindowKind::kButton && !IsGroupBox(c) ? c : nullptr;
  }
  std::u16string wanted;
  if (!kelvra::platform::ToUtf16(label, &wanted)) return nullptr;
  for (auto& c : dlg->children) {
    if (c->kind == KvWindowKind::kButton && !IsGroupBox(c.get()) && LabelMatches(c->text, wanted)) {
      return c.get();
    }
  }
  return nullptr;
}

bool TypeText(HWND hwnd, std::u16string_view text, std::string* error, std::u16string* taken) {
  KvWindow* w = LookUpWindow(hwnd);
  if (w == nullptr) return Fail(error, "no such control");
  if (w->kind != KvWindowKind::kEdit) {
    return Fail(error, "control " + std::to_string(w->id) + " is not an edit control");
  }
  if (!UserMayUse(w, error)) return false;
  if (w->style & ES_READONLY) {
    return Fail(error, "edit control " + std::to_string(w->id) + " is read-only");
  }
  std::u16string typed;
  bool stopped = false;
  for (char16_t c : text) {
    // Refused characters are skipped before the limit is looked at, so they use up no room. With
    // limit 2 on a digits-only control, "1a00" takes 1, skips a, takes 0 and stops at the last 0,
    // leaving "10".
    if ((w->style & ES_NUMBER) && (c < u'0' || c > u'9')) continue;
    if (typed.size() >= w->limit) {
      stopped = true;
      break;
    }
    typed.push_back(c);
  }
  SetFocusedWindow(w);
  // Refused characters do not make the call fail; comparing this with the text passed in is how a
  // caller learns of them.
  if (taken != nullptr) *taken = typed;
  bool changed = typed != w->text;
  // The text is stored before the notification so that the dialog procedure reads the new value.
  // Typing the same text again sends no EN_CHANGE.
  w->text = typed;
  if (changed) Notify(w, EN_CHANGE);
  if (stopped) Notify(w, EN_MAXTEXT);
  return true;
}

bool ClickButton(HWND hwnd, std::string* error) {
  KvWindow* w = LookUpWindow(hwnd);
  if (w == nullptr) return Fail(error, "no such control");
  if (w->kind != KvWindowKind::kButton || IsGroupBox(w)) {
    return Fail(error, "control " + std::to_string(w->id) + " is not a button");
  }
  if (!UserMayUse(w, error)) return false;
  SetFocusedWindow(w);
  // The click is delivered purely as a notification; no check mark or other button state is
  // changed here.
  Notify(w, BN_CLICKED);
  return true;
}

bool ClickArrows(HWND hwnd, int steps, std::string* error) {
  KvWindow* w = LookUpWindow(hwnd);
  if (w == nullptr) return Fail(error, "no such control");
  if (w->kind != KvWindowKind::kUpDown) {
    return Fail(error, "control " + std::to_string(w->id) + " is not an up-down control");
  }
  if (!UserMayUse(w, error)) return false;
  // "Up" moves toward the upper bound, whichever way round the range is.
  int direction = w->upper >= w->lower ? 1 : -1;
  int count = steps < 0 ? -steps : steps;
  if (steps < 0) direction = -direction;
  for (int i = 0; i < count; ++i) {
    // The position is read afresh for each click, and held in a long so that one step past the end
    // of the SHORT range can still be compared with the bounds.
    long next = static_cast<long>(CurrentPos(w)) + direction;
    long lo = std::min<long>(w->lower, w->upper), hi = std::max<long>(w->lower, w->upper);
    if (next < lo || next > hi) {
      // In a range of 0 to 10, a step up from 10 gives 11, which stays at 10 without UDS_WRAP and
      // becomes 0 with it.
      if (!(w->style & UDS_WRAP))
        next = std::clamp(next, lo, hi);
      else
        next = next < lo ? hi : lo;
    }
    SetPos(w, static_cast<SHORT>(next), true);
  }
  return true;
}

bool ParseLong(std::string_view text, LONG* value) {
  size_t begin = 0, end = text.size();
  while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
  while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  std::string_view s = text.substr(begin, end - begin);
  // Eleven characters fit a sign and ten digits, as in "-2147483648", and keep the sum below far
  // from overflowing a long long. Leading zeros count too.
  if (s.empty() || s.size() > 11) return false;
  size_t i = 0;
  bool negative = false;
  if (s[0] == '-' || s[0] == '+') negative = s[i++] == '-';
  // A sign with no digits after it is not a number.
  if (i == s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  if (negative) v = -v;
  // Tested after the sign is applied, because -2147483648 fits while 2147483648 does not. *value
  // is written only on success.
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *value = static_cast<LONG>(v);
  return true;
}

}  // namespace kelvra::ui
