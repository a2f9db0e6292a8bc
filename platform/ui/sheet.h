// The common property sheet UI host: an open property sheet as its front end sees and drives it.
//
// CommonPropertySheetUIW (platform/compstui.h) creates a Sheet, calls the caller's entry point for
// INIT and GET_INFO_HEADER, and keeps every COMPROPSHEETUI added with CPSFUNC_ADD_PCOMPROPSHEETUI
// (a "page") and its items in place until DESTROY; the records stay the caller's. The Sheet shows
// what a user would see: for each item the state read when the page was added, refreshed only for
// the items a callback marks OPTIF_CHANGED, or for all items after CPSUICB_ACTION_REINIT_ITEMS or
// a revert. The front end acts on it between its calls:
//
//   - Select / SetNumber write the choice into the item's `Sel` and, for an item with
//     OPTIF_CALLBACK, call back with CPSUICB_REASON_SEL_CHANGED (nothing happens when the choice
//     is the current one); SetExtendedCheck toggles OPTIF_ECB_CHECKED (CPSUICB_REASON_ECB_CHANGED);
//   - Press calls back with CPSUICB_REASON_PUSHBUTTON for a PUSHBUTTON_TYPE_CALLBACK button, or
//     runs the dialog of a PUSHBUTTON_TYPE_DLGPROC button;
//   - Revert restores the selections each page was added with and calls back with
//     CPSUICB_REASON_ITEMS_REVERTED;
//   - Apply calls each page back with CPSUICB_REASON_APPLYNOW (whatever PSUIHDRF_NOAPPLYNOW says:
//     it is the step the sheet's OK performs too);
//   - Accept asks to close with OK: the pages are applied first and a callback that answers
//     CPSUICB_ACTION_NO_APPLY_EXIT keeps the sheet open; Cancel closes without applying.
//
// An item that is hidden (OPTIF_HIDE) cannot be found, a disabled one (OPTIF_DISABLED,
// OPTTF_TYPE_DISABLED) refuses every change, and a page without CPSUIF_UPDATE_PERMISSION refuses
// every change, push (unless OTS_PUSH_ENABLE_ALWAYS), revert and apply. A refused action changes
// nothing and returns false with a message naming the item and the reason. Captions and choices
// are compared ignoring ASCII case and "&" mnemonics.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/compstui.h"
#include "platform/ui/resource_blob.h"

namespace kelvra::ui {

struct ChoiceView {
  std::string text;
  ULONG_PTR icon = 0;
  bool hidden = false;
  bool disabled = false;
};

struct ItemView {
  size_t page = 0;   // which COMPROPSHEETUI
  size_t index = 0;  // position in its pOptItem array
  std::string caption;
  int level = 0;
  int type = -1;                    // TVOT_..., -1 for a group header (no OPTTYPE)
  std::vector<ChoiceView> choices;  // list and state items
  LONG sel = 0;                     // choice index, number, or a group header's icon id
  std::string selText;              // the selected choice's text; the number of a number item
  std::string unit;                 // number items: the text shown behind the number
  LONG lower = 0, upper = 0;        // number items: the range
  int pushStyle = -1;               // push buttons: PUSHBUTTON_TYPE_...
  DWORD flags = 0;                  // OPTIF_... as last read
  bool disabled = false;
  bool hidden = false;
  BYTE dmPubId = 0;
  ULONG_PTR userData = 0;
  bool hasExtendedCheck = false;
  bool extendedChecked = false;
};

struct CallbackRecord {
  size_t page = 0;
  WORD reason = 0;       // CPSUICB_REASON_...
  std::string item;      // caption of pCurItem
  LONG sel = 0;          // pCurItem's Sel when called
  LONG action = 0;       // the callback's CPSUICB_ACTION_...
  ULONG_PTR result = 0;  // the parameter's Result after the call
};

class KV_EXPORT Sheet {
 public:
  explicit Sheet(HWND owner);
  ~Sheet();
  Sheet(const Sheet&) = delete;
  Sheet& operator=(const Sheet&) = delete;

  // What the sheet shows, every page's items in order.
  const std::vector<ItemView>& Items() const { return items_; }
  // The visible item with this caption, or null.
  const ItemView* FindItem(std::string_view caption) const;
  const std::vector<CallbackRecord>& Callbacks() const { return callbacks_; }
  const std::string& Title() const { return title_; }
  WORD HeaderFlags() const { return headerFlags_; }
  const std::string& CallerName() const { return callerName_; }
  size_t PageCount() const { return pages_.size(); }
  bool CanUpdate(size_t page) const;
  // The sheet page's window: hDlg of the callbacks, owner of their dialogs and message boxes.
  HWND Window() const { return window_; }

  bool Select(std::string_view caption, std::string_view choice, std::string* error);
  bool SetNumber(std::string_view caption, LONG value, std::string* error);
  bool SetExtendedCheck(std::string_view caption, bool checked, std::string* error);
  bool Press(std::string_view caption, std::string* error);
  bool Revert(std::string* error);
  bool Apply(std::string* error);
  void Accept() { acceptRequested_ = true; }
  void Cancel() { cancelRequested_ = true; }

  // ---- Used by CommonPropertySheetUIW ----
  // Takes a COMPROPSHEETUI; returns 0 or the ERR_CPSUI_... that refuses it.
  LONG AddPage(COMPROPSHEETUI* cps);
  void DropPages();
  void SetHeader(const PROPSHEETUI_INFO_HEADER& header);
  bool TakeAcceptRequest();
  bool TakeCancelRequest();
  // Applies every page that may be updated; false when a callback keeps the sheet open.
  bool ApplyForClose();

 private:
  struct Page {
    COMPROPSHEETUI* cps = nullptr;
    ParsedResources resources;
    bool hasResources = false;
    std::vector<LONG> openedSel;
    std::vector<bool> openedChecked;
    std::vector<ItemView> views;
  };

  std::string Text(const Page& page, LPCWSTR text) const;
  ItemView Describe(size_t pageIndex, size_t itemIndex) const;
  void Reread(size_t pageIndex, bool all);
  void Rebuild();
  LONG CallBack(size_t pageIndex, WORD reason, OPTITEM* current, LONG oldSel);
  bool Locate(std::string_view caption, size_t* page, size_t* index, std::string* error) const;
  bool MayChange(size_t page, const ItemView& view, std::string* error) const;
  bool WriteSel(size_t page, size_t index, LONG sel);

  HWND window_ = nullptr;
  std::vector<Page> pages_;
  std::vector<ItemView> items_;
  std::vector<CallbackRecord> callbacks_;
  std::string title_;
  std::string callerName_;
  WORD headerFlags_ = 0;
  bool acceptRequested_ = false;
  bool cancelRequested_ = false;
};

// The common UI's own text of an IDS_CPSUI_... id, or null.
KV_EXPORT const char16_t* CommonUiString(UINT id);

}  // namespace kelvra::ui
