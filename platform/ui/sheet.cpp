// The common property sheet UI host: pages, items as shown, the user's actions with their
// callbacks, and CommonPropertySheetUIW, which runs the print subsystem's call sequence.
#include "platform/ui/sheet.h"

#include <cstring>
#include <mutex>
#include <unordered_set>

#include "platform/kernel.h"
#include "platform/ui/frontend.h"
#include "platform/ui/window-private.h"
#include "platform/utf.h"

namespace kelvra::ui {
namespace {

using kelvra::platform::ToUtf8;

// Texts that a caller hands over by pointer are read up to this many characters.
constexpr size_t kMaxItemText = 4096;
// A sheet whose front end keeps acting without closing it is cancelled after this many steps.
constexpr int kMaxSheetSteps = 100000;

struct CommonString {
  UINT id;
  const char16_t* text;
};

constexpr CommonString kCommonStrings[] = {
    {IDS_CPSUI_SETUP, u"Setup"},
    {IDS_CPSUI_MORE, u"More..."},
    {IDS_CPSUI_CHANGE, u"Change"},
    {IDS_CPSUI_OPTION, u"Option"},
    {IDS_CPSUI_PROPERTIES, u"Properties"},
    {IDS_CPSUI_DEFAULTDOCUMENT, u"Default Document Properties"},
    {IDS_CPSUI_DOCUMENT, u"Document Properties"},
    {IDS_CPSUI_ADVANCEDOCUMENT, u"Advanced Document Properties"},
    {IDS_CPSUI_PRINTER, u"Printer Properties"},
    {IDS_CPSUI_AUTOSELECT, u"Auto Select"},
    {IDS_CPSUI_PAPER_OUTPUT, u"Paper/Output"},
    {IDS_CPSUI_GRAPHIC, u"Graphic"},
    {IDS_CPSUI_OPTIONS, u"Options"},
    {IDS_CPSUI_ADVANCED, u"Advanced"},
    {IDS_CPSUI_FALSE, u"False"},
    {IDS_CPSUI_TRUE, u"True"},
    {IDS_CPSUI_NO, u"No"},
    {IDS_CPSUI_YES, u"Yes"},
    {IDS_CPSUI_OFF, u"Off"},
    {IDS_CPSUI_ON, u"On"},
    {IDS_CPSUI_DEFAULT, u"Default"},
    {IDS_CPSUI_ERROR, u"Error"},
    {IDS_CPSUI_NONE, u"None"},
    {IDS_CPSUI_ORIENTATION, u"Orientation"},
    {IDS_CPSUI_SCALING, u"Scaling"},
    {IDS_CPSUI_NUM_OF_COPIES, u"Number of Copies"},
    {IDS_CPSUI_SOURCE, u"Paper Source"},
    {IDS_CPSUI_PRINTQUALITY, u"Print Quality"},
    {IDS_CPSUI_RESOLUTION, u"Resolution"},
    {IDS_CPSUI_COLOR_APPERANCE, u"Color Appearance"},
    {IDS_CPSUI_DUPLEX, u"Duplex"},
    {IDS_CPSUI_TTOPTION, u"TrueType Font"},
    {IDS_CPSUI_FORMNAME, u"Paper Size"},
    {IDS_CPSUI_ICM, u"Image Color Management"},
    {IDS_CPSUI_ICMMETHOD, u"ICM Method"},
    {IDS_CPSUI_ICMINTENT, u"ICM Intent"},
    {IDS_CPSUI_MEDIA, u"Media Type"},
    {IDS_CPSUI_DITHERING, u"Dithering"},
    {IDS_CPSUI_PORTRAIT, u"Portrait"},
    {IDS_CPSUI_LANDSCAPE, u"Landscape"},
};

// Guards the set below. Sheets register and unregister under it, and LookUpSheet reads under it.
std::mutex gSheetsLock;
// The set is created on first use and never deleted, so a sheet that closes while static objects
// are being destroyed can still reach it.
std::unordered_set<Sheet*>& LiveSheets() {
  static auto* sheets = new std::unordered_set<Sheet*>;
  return *sheets;
}

// Returns false so that a refusing method can store its message and leave in one `return
// Fail(...)`. A null `error` drops the message.
bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// Folds A to Z and drops each '&', so "&Paper Size" and "paper size" both become "paper size".
// Bytes outside ASCII pass through unchanged, which keeps UTF-8 text intact.
std::string Lower(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '&') continue;
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

// Exact equality is tested first and spares the two temporary strings that folding builds.
bool SameText(std::string_view a, std::string_view b) {
  return a == b || Lower(a) == Lower(b);
}

// For these types `Sel` is an index into pOptParam, and Describe turns the parameters into
// choices. Edit boxes and push buttons are left out on purpose, since their parameters are not
// choices.
bool IsListType(int type) {
  return type == TVOT_2STATES || type == TVOT_3STATES || type == TVOT_LISTBOX ||
         type == TVOT_COMBOBOX || type == TVOT_NSTATES_EX || type == TVOT_CHKBOX;
}

// For these types `Sel` is the number itself, and the parameters have fixed roles: the first
// carries the unit text, the second the range.
bool IsNumberType(int type) {
  return type == TVOT_UDARROW || type == TVOT_TRACKBAR || type == TVOT_SCROLLBAR;
}

// Puts captions and choices in double quotes for the error messages; quotes inside the text are
// not escaped.
std::string Quote(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// Checks one COMPROPSHEETUI before the sheet takes it.
LONG Validate(const COMPROPSHEETUI* cps) {
  // The size is tested before other fields are read, because a shorter record may not contain
  // them. Larger records are accepted. The same rule holds for the item, type and parameter
  // records below.
  if (cps == nullptr || cps->cbSize < sizeof(COMPROPSHEETUI)) return ERR_CPSUI_INVALID_PDATA;
  if (cps->hInstCaller == nullptr) return ERR_CPSUI_NULL_HINST;
  if (cps->pOptItem == nullptr || cps->cOptItem == 0) return ERR_CPSUI_NULL_POPTITEM;
  for (WORD i = 0; i < cps->cOptItem; ++i) {
    const OPTITEM& item = cps->pOptItem[i];
    if (item.cbSize < sizeof(OPTITEM)) return ERR_CPSUI_INVALID_OPTITEM_CBSIZE;
    const OPTTYPE* type = item.pOptType;
    // An item without a type is a valid group header and has nothing further to check.
    if (type == nullptr) continue;
    if (type->cbSize < sizeof(OPTTYPE)) return ERR_CPSUI_INVALID_OPTTYPE_CBSIZE;
    if (type->Type > TVOT_LAST) return ERR_CPSUI_INVALID_TVOT_TYPE;
    // A null parameter array is accepted as long as Count is 0.
    if (type->Count > 0 && type->pOptParam == nullptr) return ERR_CPSUI_NULL_POPTPARAM;
    // Describe reads params[1] of a number item and Press reads pOptParam[0] of a push button, so
    // these minimum counts keep both reads inside the array.
    if ((IsNumberType(type->Type) && type->Count < 2) ||
        (type->Type == TVOT_PUSHBUTTON && type->Count < 1)) {
      return ERR_CPSUI_INVALID_OPTTYPE_COUNT;
    }
    for (WORD k = 0; k < type->Count; ++k) {
      if (type->pOptParam[k].cbSize < sizeof(OPTPARAM)) return ERR_CPSUI_INVALID_OPTPARAM_CBSIZE;
    }
    // This has to follow the count check, which guarantees that a push button has a first
    // parameter.
    if (type->Type == TVOT_PUSHBUTTON && type->pOptParam[0].Style > PUSHBUTTON_TYPE_HTSETUP) {
      return ERR_CPSUI_INVALID_PUSHBUTTON_TYPE;
    }
  }
  return 0;
}

}  // namespace

// Scans the table from the front. The result points at a string literal, so it stays valid for the
// life of the program and must not be freed.
const char16_t* CommonUiString(UINT id) {
  for (const CommonString& s : kCommonStrings) {
    if (s.id == id) return s.text;
  }
  return nullptr;
}

// The sheet's own address serves as the hComPropSheet handle. Registering it here is what lets
// ComPropSheet recognise the handle later.
Sheet::Sheet(HWND owner) : window_(CreateSheetWindow(owner, u"")) {
  std::lock_guard<std::mutex> lock(gSheetsLock);
  LiveSheets().insert(this);
}

// The sheet leaves the live set before its window goes, so a late call with its handle finds
// nothing. The lock is released before the window registry takes its own.
Sheet::~Sheet() {
  {
    std::lock_guard<std::mutex> lock(gSheetsLock);
    LiveSheets().erase(this);
  }
  DestroySheetWindow(window_);
}

// Resolves the three forms a text field can take: null gives an empty string, a small integer is a
// string id, and anything else points at wide characters. `page` supplies the string table for ids
// that belong to the caller's module.
std::string Sheet::Text(const Page& page, LPCWSTR text) const {
  if (text == nullptr) return "";
  if (IS_INTRESOURCE(text)) {
    UINT id = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(text));
    // Ids from IDS_CPSUI_STRID_FIRST up belong to the common UI's table, lower ones to the page's
    // module. An id with no string is shown as a number, so a missing id 120 reads "#120" instead
    // of vanishing.
    if (id >= IDS_CPSUI_STRID_FIRST) {
      const char16_t* s = CommonUiString(id);
      return s != nullptr ? ToUtf8(s) : "#" + std::to_string(id);
    }
    const StringResource* s =
        page.hasResources ? page.resources.FindString(static_cast<WORD>(id)) : nullptr;
    return s != nullptr ? ToUtf8(s->text) : "#" + std::to_string(id);
  }
  // The length is counted here and passed on explicitly, so a longer text is cut at the limit and
  // needs no terminator within it.
  size_t n = 0;
  while (n < kMaxItemText && text[n] != 0) ++n;
  return ToUtf8(std::u16string_view(text, n));
}

// Builds a fresh snapshot of one item from the caller's live records and changes nothing. Reread
// stores the result in the page's views; both indexes must be in range.
ItemView Sheet::Describe(size_t pageIndex, size_t itemIndex) const {
  const Page& page = pages_[pageIndex];
  const OPTITEM& item = page.cps->pOptItem[itemIndex];
  ItemView v;
  v.page = pageIndex;
  v.index = itemIndex;
  v.caption = Text(page, item.pName);
  v.level = item.Level;
  v.sel = item.Sel;
  v.flags = item.Flags;
  v.hidden = (item.Flags & OPTIF_HIDE) != 0;
  v.disabled = (item.Flags & OPTIF_DISABLED) != 0;
  v.dmPubId = item.DMPubID;
  v.userData = item.UserData;
  // The extension pointer stands for either a check box or a push button, and OPTIF_EXT_IS_EXTPUSH
  // tells which. A hidden extension is treated as if there were none.
  if (item.pExtChkBox != nullptr && !(item.Flags & OPTIF_EXT_IS_EXTPUSH) &&
      !(item.Flags & OPTIF_EXT_HIDE)) {
    v.hasExtendedCheck = true;
    v.extendedChecked = (item.Flags & OPTIF_ECB_CHECKED) != 0;
  }
  const OPTTYPE* type = item.pOptType;
  // A group header stops here and keeps type -1, which Select uses to refuse it.
  if (type == nullptr) return v;
  v.type = type->Type;
  // Either the item or its type can disable it, and the view merges both into one flag.
  if (type->Flags & OPTTF_TYPE_DISABLED) v.disabled = true;
  // With a Count of 0 the array pointer is not used, and the branches below are skipped.
  const OPTPARAM* params = type->Count > 0 ? type->pOptParam : nullptr;
  // The second parameter holds the range in fields otherwise used for an icon and a user value:
  // IconID 1 with lParam 999 gives 1 to 999.
  if (IsNumberType(type->Type) && params != nullptr && type->Count >= 2) {
    v.unit = Text(page, params[0].pData);
    v.lower = static_cast<LONG>(params[1].IconID);
    v.upper = static_cast<LONG>(params[1].lParam);
    v.selText = std::to_string(item.Sel);
  } else if (type->Type == TVOT_PUSHBUTTON && params != nullptr) {
    v.pushStyle = params[0].Style;
  } else if (IsListType(type->Type) && params != nullptr) {
    // Hidden choices stay in the list, marked as hidden, so that a position in `choices` equals
    // the value stored in `Sel`. Dropping them would shift the later indexes.
    for (WORD k = 0; k < type->Count; ++k) {
      ChoiceView c;
      c.text = Text(page, params[k].pData);
      c.icon = params[k].IconID;
      c.hidden = (params[k].Flags & OPTPF_HIDE) != 0;
      c.disabled = (params[k].Flags & OPTPF_DISABLED) != 0;
      v.choices.push_back(std::move(c));
    }
    // A `Sel` outside the list, such as -1, or 3 with three choices, leaves the text empty.
    if (item.Sel >= 0 && static_cast<size_t>(item.Sel) < v.choices.size()) {
      v.selText = v.choices[static_cast<size_t>(item.Sel)].text;
    }
  }
  return v;
}

// Joins the views of the pages into the one list the front end reads. Pointers from FindItem and
// references into Items() do not survive this call, so look items up again after an action.
void Sheet::Rebuild() {
  items_.clear();
  for (const Page& p : pages_) items_.insert(items_.end(), p.views.begin(), p.views.end());
}

// With `all` set, every item of the page is described anew. Otherwise just the items marked
// OPTIF_CHANGED are, and the others keep showing their old state even if their records differ.
void Sheet::Reread(size_t pageIndex, bool all) {
  Page& page = pages_[pageIndex];
  size_t count = page.cps->cOptItem;
  if (all) page.views.resize(count);
  // The item count is read again from the caller's record and may have grown since the last full
  // read, hence the second bound on the existing views.
  for (size_t i = 0; i < count && i < page.views.size(); ++i) {
    OPTITEM& item = page.cps->pOptItem[i];
    if (!all && !(item.Flags & OPTIF_CHANGED)) continue;
    page.views[i] = Describe(pageIndex, i);
    // Clearing the mark in the caller's record means the next partial read picks up just what is
    // marked after this point.
    item.Flags &= ~static_cast<DWORD>(OPTIF_CHANGED);
  }
  Rebuild();
}

// Validates first, so a refused page leaves the sheet as it was. The pointer is kept, not a copy,
// so `cps` and its items must stay in place until DropPages.
LONG Sheet::AddPage(COMPROPSHEETUI* cps) {
  LONG check = Validate(cps);
  if (check != 0) return check;
  Page page;
  page.cps = cps;
  std::string ignored;
  // A module without readable resources is no reason to refuse the page; its string ids then show
  // as "#" and the number.
  page.hasResources = LoadModuleResources(cps->hInstCaller, &page.resources, &ignored);
  for (WORD i = 0; i < cps->cOptItem; ++i) {
    // Records the state that Revert goes back to. It is taken once here, so a later reread does
    // not move the point of return.
    page.openedSel.push_back(cps->pOptItem[i].Sel);
    page.openedChecked.push_back((cps->pOptItem[i].Flags & OPTIF_ECB_CHECKED) != 0);
  }
  // The first page added names the caller; later pages do not replace it.
  if (pages_.empty()) callerName_ = Text(page, cps->pCallerName);
  pages_.push_back(std::move(page));
  size_t index = pages_.size() - 1;
  // The page must already be in `pages_`, because Reread and Describe reach it by index.
  Reread(index, true);
  return 0;
}

// Forgets the pages without freeing or reading the caller's records. The callback history stays.
void Sheet::DropPages() {
  pages_.clear();
  items_.clear();
}

// The header may name its title by id in its own module, so a temporary page carries that module's
// resources for Text to search.
void Sheet::SetHeader(const PROPSHEETUI_INFO_HEADER& header) {
  headerFlags_ = header.Flags;
  Page none;
  none.hasResources =
      header.hInst != nullptr && LoadModuleResources(header.hInst, &none.resources, nullptr);
  title_ = Text(none, header.pTitle);
  // The title came from wide text through ToUtf8, so it is well formed.
  if (window_ != nullptr) kelvra::platform::ToUtf16(title_, &window_->text);
}

// Reading the request also clears it. An accept that a callback turns down is therefore not tried
// again until the front end asks anew.
bool Sheet::TakeAcceptRequest() {
  bool r = acceptRequested_;
  acceptRequested_ = false;
  return r;
}

bool Sheet::TakeCancelRequest() {
  bool r = cancelRequested_;
  cancelRequested_ = false;
  return r;
}

// The range test comes first, so an index beyond the last page gives false instead of reading past
// the vector.
bool Sheet::CanUpdate(size_t page) const {
  return page < pages_.size() && (pages_[page].cps->Flags & CPSUIF_UPDATE_PERMISSION) != 0;
}

// Takes the first visible match in page order. When two items share a caption, the later one
// cannot be reached by it unless the first is hidden.
const ItemView* Sheet::FindItem(std::string_view caption) const {
  for (const ItemView& v : items_) {
    if (!v.hidden && SameText(v.caption, caption)) return &v;
  }
  return nullptr;
}

// Turns a caption into page and item positions, which stay usable when the views are rebuilt. The
// outputs are written on success only.
bool Sheet::Locate(std::string_view caption, size_t* page, size_t* index,
                   std::string* error) const {
  const ItemView* v = FindItem(caption);
  if (v == nullptr) return Fail(error, "the sheet shows no item " + Quote(caption));
  *page = v->page;
  *index = v->index;
  return true;
}

// Tests the page's permission before the item's own state, so an item that fails both is reported
// as lacking permission.
bool Sheet::MayChange(size_t page, const ItemView& view, std::string* error) const {
  if (!CanUpdate(page)) {
    return Fail(error, "the sheet does not allow changes (no update permission), so " +
                           Quote(view.caption) + " cannot be changed");
  }
  if (view.disabled) return Fail(error, "item " + Quote(view.caption) + " is disabled");
  return true;
}

// Calls the page's callback, logs the call and then rereads as the answer demands. Without a
// callback it logs nothing and answers CPSUICB_ACTION_NONE.
LONG Sheet::CallBack(size_t pageIndex, WORD reason, OPTITEM* current, LONG oldSel) {
  Page& page = pages_[pageIndex];
  if (page.cps->pfnCallBack == nullptr) return CPSUICB_ACTION_NONE;
  CPSUICBPARAM cb;
  std::memset(&cb, 0, sizeof cb);
  cb.cbSize = sizeof cb;
  cb.Reason = reason;
  cb.hDlg = window_;
  cb.pOptItem = page.cps->pOptItem;
  cb.cOptItem = page.cps->cOptItem;
  cb.pCurItem = current;
  cb.OldSel = oldSel;
  cb.UserData = page.cps->UserData;
  CallbackRecord record;
  record.page = pageIndex;
  record.reason = reason;
  // Caption and selection are taken before the call, because the callback may alter the item it is
  // given.
  record.item = current != nullptr ? Text(page, current->pName) : "";
  record.sel = current != nullptr ? current->Sel : 0;
  LONG action = page.cps->pfnCallBack(&cb);
  record.action = action;
  record.result = cb.Result;
  callbacks_.push_back(std::move(record));
  if (pageIndex >= pages_.size()) return action;  // the pages went away during the call
  // Pages are reached by index from here on: the callback can add a page through ComPropSheet,
  // which may move the vector and leave `page` dangling. Other answers leave the views as they
  // are.
  if (action == CPSUICB_ACTION_OPTIF_CHANGED) Reread(pageIndex, false);
  if (action == CPSUICB_ACTION_REINIT_ITEMS) Reread(pageIndex, true);
  return action;
}

// Stores the new selection in the caller's record, then in the view, then tells the callback,
// which thus sees the new value in `Sel` and the former one in OldSel. Range and permission are
// the caller's job.
bool Sheet::WriteSel(size_t pageIndex, size_t index, LONG sel) {
  Page& page = pages_[pageIndex];
  OPTITEM& item = page.cps->pOptItem[index];
  // Choosing the current value counts as success but raises no callback.
  if (item.Sel == sel) return true;
  LONG old = item.Sel;
  item.Sel = sel;
  // The sheet shows the user's choice at once; what the callback changes shows as it says.
  ItemView& view = page.views[index];
  view.sel = sel;
  if (IsNumberType(view.type)) {
    view.selText = std::to_string(sel);
  } else {
    view.selText = sel >= 0 && static_cast<size_t>(sel) < view.choices.size()
                       ? view.choices[static_cast<size_t>(sel)].text
                       : "";
  }
  Rebuild();
  // The call comes last, after the view is up to date, because its answer may reread the item and
  // must win over the text set above.
  if (item.Flags & OPTIF_CALLBACK) CallBack(pageIndex, CPSUICB_REASON_SEL_CHANGED, &item, old);
  return true;
}

// Finds the item, then matches the text against its visible choices. Number items accept digits as
// the choice and go on to SetNumber.
bool Sheet::Select(std::string_view caption, std::string_view choice, std::string* error) {
  size_t p, i;
  if (!Locate(caption, &p, &i, error)) return false;
  const ItemView view = pages_[p].views[i];
  if (view.type == -1 || view.type == TVOT_PUSHBUTTON || view.type == TVOT_EDITBOX) {
    return Fail(error, "item " + Quote(view.caption) + " has no choices");
  }
  if (IsNumberType(view.type)) {
    LONG value;
    if (!ParseLong(choice, &value)) {
      return Fail(error, "item " + Quote(view.caption) + " takes a number, not " + Quote(choice));
    }
    // SetNumber makes its own permission and range checks, so none are needed before this.
    return SetNumber(caption, value, error);
  }
  if (!MayChange(p, view, error)) return false;
  for (size_t k = 0; k < view.choices.size(); ++k) {
    const ChoiceView& c = view.choices[k];
    // A hidden choice is passed over and the search goes on, whereas a matching disabled one ends
    // it with its own message.
    if (c.hidden || !SameText(c.text, choice)) continue;
    if (c.disabled) {
      return Fail(error, "choice " + Quote(choice) + " of " + Quote(view.caption) + " is disabled");
    }
    // `k` counts hidden choices too. With choices A, hidden B and C, selecting C writes 2, the
    // index the caller's records use.
    return WriteSel(p, i, static_cast<LONG>(k));
  }
  // The message lists the visible choices, including disabled ones, to show what could have been
  // meant.
  std::string offered;
  for (const ChoiceView& c : view.choices) {
    if (c.hidden) continue;
    offered += (offered.empty() ? "" : ", ") + Quote(c.text);
  }
  return Fail(error, "item " + Quote(view.caption) + " has no choice " + Quote(choice) +
                         " (choices: " + (offered.empty() ? "none" : offered) + ")");
}

bool Sheet::SetNumber(std::string_view caption, LONG value, std::string* error) {
  size_t p, i;
  if (!Locate(caption, &p, &i, error)) return false;
  const ItemView view = pages_[p].views[i];
  if (!IsNumberType(view.type)) {
    return Fail(error, "item " + Quote(view.caption) + " does not take a number");
  }
  if (!MayChange(p, view, error)) return false;
  // Both ends belong to the range: with 1 to 999, the values 1 and 999 pass while 0 and 1000 are
  // refused.
  if (value < view.lower || value > view.upper) {
    return Fail(error, "item " + Quote(view.caption) + " takes " + std::to_string(view.lower) +
                           " to " + std::to_string(view.upper) + ", not " + std::to_string(value));
  }
  return WriteSel(p, i, value);
}

// Works on the flag bit in the caller's record and leaves `Sel` alone, which is why the callback
// receives the current `Sel` as the old one.
bool Sheet::SetExtendedCheck(std::string_view caption, bool checked, std::string* error) {
  size_t p, i;
  if (!Locate(caption, &p, &i, error)) return false;
  const ItemView view = pages_[p].views[i];
  if (!view.hasExtendedCheck) {
    return Fail(error, "item " + Quote(view.caption) + " has no extended check box");
  }
  if (!MayChange(p, view, error)) return false;
  if (view.flags & OPTIF_EXT_DISABLED) {
    return Fail(error, "the check box of " + Quote(view.caption) + " is disabled");
  }
  OPTITEM& item = pages_[p].cps->pOptItem[i];
  if (((item.Flags & OPTIF_ECB_CHECKED) != 0) == checked) return true;
  // Flipping the bit is right here because the line above returned if it already had the wanted
  // value.
  item.Flags ^= OPTIF_ECB_CHECKED;
  pages_[p].views[i].extendedChecked = checked;
  Rebuild();
  if (item.Flags & OPTIF_CALLBACK) CallBack(p, CPSUICB_REASON_ECB_CHANGED, &item, item.Sel);
  return true;
}

bool Sheet::Press(std::string_view caption, std::string* error) {
  size_t p, i;
  if (!Locate(caption, &p, &i, error)) return false;
  // This is a copy because the caption is needed for a message after the dialog has run, and code
  // run by the dialog may have replaced the views by then.
  const ItemView view = pages_[p].views[i];
  if (view.type != TVOT_PUSHBUTTON) {
    return Fail(error, "item " + Quote(view.caption) + " is not a push button");
  }
  OPTITEM& item = pages_[p].cps->pOptItem[i];
  // OTS_PUSH_ENABLE_ALWAYS lifts the permission check but not the disabled check further down.
  bool always = (item.pOptType->Style & OTS_PUSH_ENABLE_ALWAYS) != 0;
  if (!always && !CanUpdate(p)) {
    return Fail(error, "the sheet does not allow changes (no update permission), so " +
                           Quote(view.caption) + " cannot be pressed");
  }
  if (view.disabled) return Fail(error, "push button " + Quote(view.caption) + " is disabled");
  const OPTPARAM& param = item.pOptType->pOptParam[0];
  // Such a button calls back whether or not the item carries OPTIF_CALLBACK, since the call is its
  // whole action.
  if (param.Style == PUSHBUTTON_TYPE_CALLBACK) {
    CallBack(p, CPSUICB_REASON_PUSHBUTTON, &item, item.Sel);
    return true;
  }
  if (param.Style == PUSHBUTTON_TYPE_DLGPROC && param.pData != nullptr) {
    CPSUICBPARAM cb;
    std::memset(&cb, 0, sizeof cb);
    cb.cbSize = sizeof cb;
    cb.Reason = CPSUICB_REASON_DLGPROC;
    cb.hDlg = window_;
    cb.pOptItem = pages_[p].cps->pOptItem;
    cb.cOptItem = pages_[p].cps->cOptItem;
    cb.pCurItem = &item;
    cb.UserData = pages_[p].cps->UserData;
    // For this button style pData holds the dialog procedure's address instead of a text.
    DLGPROC proc = reinterpret_cast<DLGPROC>(reinterpret_cast<void*>(param.pData));
    // The template id comes from lParam, and `cb` reaches the procedure as the WM_INITDIALOG
    // parameter. `cb` may live on this stack because the call returns only after the dialog has
    // ended.
    INT_PTR r = DialogBoxParamW(pages_[p].cps->hInstCaller,
                                MAKEINTRESOURCEW(static_cast<WORD>(param.lParam)), window_, proc,
                                reinterpret_cast<LPARAM>(&cb));
    if (r == -1) {
      return Fail(error, "the dialog " + std::to_string(param.lParam) + " of " +
                             Quote(view.caption) + " could not be opened");
    }
    return true;
  }
  return Fail(error, "push button " + Quote(view.caption) + " has no action this sheet can run");
}

// Puts back the selections and check marks saved by AddPage on the pages that allow updates,
// skipping the rest. It fails when no page allows them.
bool Sheet::Revert(std::string* error) {
  bool any = false;
  for (size_t p = 0; p < pages_.size(); ++p) any = any || CanUpdate(p);
  if (!any) return Fail(error, "the sheet does not allow changes (no update permission)");
  for (size_t p = 0; p < pages_.size(); ++p) {
    if (!CanUpdate(p)) continue;
    Page& page = pages_[p];
    // The caller's count can differ from what was saved, so only positions present in both are
    // restored.
    size_t count = std::min<size_t>(page.cps->cOptItem, page.openedSel.size());
    for (size_t i = 0; i < count; ++i) {
      OPTITEM& item = page.cps->pOptItem[i];
      item.Sel = page.openedSel[i];
      if (page.openedChecked[i]) {
        item.Flags |= OPTIF_ECB_CHECKED;
      } else {
        item.Flags &= ~static_cast<DWORD>(OPTIF_ECB_CHECKED);
      }
    }
    // The views are refreshed before the callback, so its answer builds on the restored state.
    Reread(p, true);
    // The call concerns the whole page, so the first item stands in as the current one. Validate
    // guarantees that a page was added with at least one.
    CallBack(p, CPSUICB_REASON_ITEMS_REVERTED, page.cps->pOptItem, page.cps->pOptItem[0].Sel);
  }
  return true;
}

// The sheet stays open after this, so the answer from ApplyForClose about closing is not used.
bool Sheet::Apply(std::string* error) {
  bool any = false;
  for (size_t p = 0; p < pages_.size(); ++p) any = any || CanUpdate(p);
  if (!any) return Fail(error, "the sheet does not allow changes (no update permission)");
  ApplyForClose();
  return true;
}

// One refusal does not stop the round: if page 0 answers CPSUICB_ACTION_NO_APPLY_EXIT, page 1 is
// still applied and the result is false. With no updatable page it returns true, so OK can close a
// read-only sheet.
bool Sheet::ApplyForClose() {
  bool close = true;
  for (size_t p = 0; p < pages_.size(); ++p) {
    if (!CanUpdate(p)) continue;
    OPTITEM* first = pages_[p].cps->pOptItem;
    LONG action = CallBack(p, CPSUICB_REASON_APPLYNOW, first, first->Sel);
    if (action == CPSUICB_ACTION_NO_APPLY_EXIT) close = false;
  }
  return close;
}

namespace {

// The handle is compared as an address and not followed, so a stale or foreign value gives null.
Sheet* LookUpSheet(HANDLE h) {
  std::lock_guard<std::mutex> lock(gSheetsLock);
  auto* s = static_cast<Sheet*>(h);
  return LiveSheets().count(s) != 0 ? s : nullptr;
}

// The function handed to the caller as pfnComPropSheet, through which it adds its pages. Unknown
// handles and functions give 0.
LONG_PTR CALLBACK ComPropSheet(HANDLE hComPropSheet, UINT function, LPARAM lParam1,
                               LPARAM lParam2) {
  Sheet* sheet = LookUpSheet(hComPropSheet);
  if (sheet == nullptr) return 0;
  switch (function) {
    case CPSFUNC_ADD_PCOMPROPSHEETUIW: {
      LONG r = sheet->AddPage(reinterpret_cast<COMPROPSHEETUI*>(lParam1));
      // The optional LONG receives the ERR_CPSUI code on refusal and 1 on success.
      if (lParam2 != 0) *reinterpret_cast<LONG*>(lParam2) = r != 0 ? r : 1;
      // The page count after adding serves as the page's nonzero result: 1 for the first page, 2
      // for the second. Zero means refused.
      return r != 0 ? 0 : static_cast<LONG_PTR>(sheet->PageCount());
    }
    case CPSFUNC_GET_PAGECOUNT:
      return static_cast<LONG_PTR>(sheet->PageCount());
    default:
      return 0;
  }
}

}  // namespace

}  // namespace kelvra::ui

// Drives the entry point through INIT, GET_INFO_HEADER, SET_RESULT and DESTROY, with the front
// end's steps between the header and the result. The call blocks until the sheet closes.
KV_API LONG WINAPI CommonPropertySheetUIW(HWND hWndOwner, PFNPROPSHEETUI pfnPropSheetUI,
                                          LPARAM lParam, LPDWORD pResult) {
  if (pfnPropSheetUI == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return ERR_CPSUI_GETLASTERROR;
  }
  // LookUpWindow has set the last error that the returned code refers to.
  if (hWndOwner != nullptr && kelvra::ui::LookUpWindow(hWndOwner) == nullptr) {
    return ERR_CPSUI_GETLASTERROR;
  }
  // The sheet lives on this stack, so the handle in `info` is good for the duration of this call.
  kelvra::ui::Sheet sheet(hWndOwner);
  PROPSHEETUI_INFO info;
  std::memset(&info, 0, sizeof info);
  info.cbSize = sizeof info;
  info.Version = PROPSHEETUI_INFO_VERSION;
  info.Flags = PSUIINFO_UNICODE;
  info.hComPropSheet = &sheet;
  info.pfnComPropSheet = kelvra::ui::ComPropSheet;
  info.lParamInit = lParam;

  info.Reason = PROPSHEETUI_REASON_INIT;
  // The entry point adds its pages during this call. Only a positive answer means success, and
  // after a failure no DESTROY follows.
  LONG init = pfnPropSheetUI(&info, lParam);
  if (init <= 0) {
    // The caller has released what it built; its pages must not be touched any more.
    sheet.DropPages();
    return init < 0 ? init : ERR_CPSUI_GETLASTERROR;
  }

  PROPSHEETUI_INFO_HEADER header;
  std::memset(&header, 0, sizeof header);
  header.cbSize = sizeof header;
  header.hWndParent = hWndOwner;
  info.Reason = PROPSHEETUI_REASON_GET_INFO_HEADER;
  LONG got = pfnPropSheetUI(&info, reinterpret_cast<LPARAM>(&header));
  // INIT has succeeded by now, so DESTROY must be sent even on this early exit; otherwise the
  // caller could not release its data.
  if (got <= 0 || sheet.PageCount() == 0) {
    info.Reason = PROPSHEETUI_REASON_DESTROY;
    pfnPropSheetUI(&info, 0);
    return got <= 0 ? ERR_CPSUI_GETLASTERROR : ERR_CPSUI_NO_PROPSHEETPAGE;
  }
  sheet.SetHeader(header);

  bool accepted = false;
  for (int step = 0;; ++step) {
    kelvra::ui::FrontEnd* fe = kelvra::ui::CurrentFrontEnd();
    // A missing front end, too many steps or a front end that declines to go on all leave the loop
    // with `accepted` still false, which closes the sheet as cancelled.
    if (fe == nullptr || step >= kelvra::ui::kMaxSheetSteps || !fe->StepSheet(sheet)) break;
    // Cancel is looked at first, so it wins when one step asks for both, and nothing is applied.
    if (sheet.TakeCancelRequest()) break;
    if (sheet.TakeAcceptRequest() && sheet.ApplyForClose()) {
      accepted = true;
      break;
    }
  }
  // The front end hears of the closing while the pages are still present and can read the final
  // items.
  if (kelvra::ui::FrontEnd* fe = kelvra::ui::CurrentFrontEnd()) fe->SheetClosing(sheet, accepted);

  SETRESULT_INFO result;
  std::memset(&result, 0, sizeof result);
  result.cbSize = sizeof result;
  result.hSetResult = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(1));
  result.Result = accepted ? CPSUI_OK : CPSUI_CANCEL;
  info.Reason = PROPSHEETUI_REASON_SET_RESULT;
  pfnPropSheetUI(&info, reinterpret_cast<LPARAM>(&result));

  info.Reason = PROPSHEETUI_REASON_DESTROY;
  pfnPropSheetUI(&info, accepted ? 1 : 0);
  // The caller may have freed its records during DESTROY, so the pointers to them are dropped at
  // once.
  sheet.DropPages();
  // Read after DESTROY, so a value the entry point stores during that last call still counts. The
  // earlier error returns leave *pResult untouched.
  if (pResult != nullptr) *pResult = static_cast<DWORD>(info.Result);
  return accepted ? CPSUI_OK : CPSUI_CANCEL;
}
