// The test module of ui_module.h: resources, a New Plate style dialog procedure, a sheet.
#include "ui_module.h"

#include <cstring>
#include <new>
#include <string>

#include "platform/kernel.h"
#include "platform/resource.h"
#include "platform/winuser.h"

namespace {

// Builds a sheet of printer options and a plate entry dialog, and records in gLog what happens to
// them so that a test can check it. UiTestSheet drives a sheet's life: INIT allocates a SheetState
// and adds it through pfnComPropSheet, SET_RESULT copies out the selections, and DESTROY frees the
// state. In between, SheetCallback answers item events, and its New Plate button opens
// UiTestDialogProc. DllInitialize has to store gModule first, because strings and dialogs are
// loaded through it. gLog is shared by all openings and carries over until UiTestReset.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kEdit = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
// UDS_AUTOBUDDY attaches the arrows to the control created just before them, so in a dialog's
// control list each up-down must directly follow its edit box.
constexpr DWORD kUpDown =
    kChild | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_AUTOBUDDY | UDS_ARROWKEYS | UDS_NOTHOUSANDS;

// With the terminator, string 151 exactly fills a 64-character buffer, while 150 is too long for
// one and 152 is empty.
constexpr kelvra::platform::String kStrings[] = {
    {100, u"Plate Printer Driver"},
    {101, u"Plate"},
    {115, u"New PLATE SIZE"},
    {118, u"Unit"},
    {119, u"Remove PLATE SIZE"},
    {123, u"Monochrome"},
    {124, u"Color"},
    {136, u"Invalid Parameter"},
    {137, u"Invalid Parameter"},
    {138, u"Invalid Parameter(Name)"},
    {150, u"0123456789012345678901234567890123456789012345678901234567890123456789"},  // 70
    {151, u"012345678901234567890123456789012345678901234567890123456789012"},         // 63
    {152, u""},
};

constexpr kelvra::platform::Control kNewPlate[] = {
    {IDOK, WC_BUTTONW, u"OK", 7, 128, 50, 14, kChild | WS_TABSTOP | BS_DEFPUSHBUTTON},
    {IDCANCEL, WC_BUTTONW, u"Cancel", 81, 128, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
    {1005, WC_BUTTONW, u"Default(&D)", 159, 128, 50, 14, kChild | WS_TABSTOP | BS_PUSHBUTTON},
    {IDC_STATIC, WC_BUTTONW, u"Custom Plate", 7, 15, 227, 93, kChild | BS_GROUPBOX},
    {IDC_STATIC, WC_STATICW, u"Plate Name(&N)", 13, 35, 47, 8, kChild | SS_LEFT},
    {IDC_STATIC, WC_STATICW, u"Width(&W)", 13, 59, 25, 8, kChild | SS_LEFT},
    {IDC_STATIC, WC_STATICW, u"Length(&L)", 13, 83, 30, 8, kChild | SS_LEFT},
    {1000, WC_EDITW, u"", 70, 32, 151, 14, kEdit},
    {1001, WC_EDITW, u"", 70, 56, 40, 14, kEdit | ES_NUMBER},
    {1003, UPDOWN_CLASSW, u"", 111, 56, 9, 14, kUpDown},
    {1002, WC_EDITW, u"", 70, 80, 40, 14, kEdit | ES_NUMBER},
    {1004, UPDOWN_CLASSW, u"", 111, 80, 10, 14, kUpDown},
    {IDC_STATIC, WC_STATICW, u"[10-80]mm", 129, 59, 33, 8, kChild | SS_LEFT},
    {IDC_STATIC, WC_STATICW, u"[60-500]mm(Manual)\n[45-500]mm(Auto)", 129, 78, 95, 19,
     kChild | SS_LEFT},
};

// Dialog 101 and string 101 do not clash, since each resource type has its own ids.
constexpr kelvra::platform::Dialog kDialogs[] = {
    {101, u"New Plate", DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 241,
     149, u"MS Shell Dlg", 9, kNewPlate},
};

KV_MODULE_RESOURCES(kStrings, kDialogs);

HMODULE gModule = nullptr;
UiTestLog gLog;

// Puts a small resource id where a string pointer is expected; Choices recognises such values by
// their being below 0x10000.
#define ID(n) reinterpret_cast<LPTSTR>(static_cast<ULONG_PTR>(n))

// Everything one opening of the test sheet owns.
struct SheetState {
  // The record points into the arrays below, so a SheetState must stay at one address for as long
  // as the sheet uses it.
  COMPROPSHEETUI cps;
  OPTITEM items[kItemCount];
  OPTTYPE types[kItemCount];
  OPTPARAM params[kItemCount][3];
  // Room for three choices per item, each up to 15 characters and a terminator.
  WCHAR texts[kItemCount][3][16];
  EXTCHKBOX remember;
  bool holdOnce;
};

// Fills an item's type and its choices from the list. The arrays set the limits: at most three
// texts, of at most 15 characters each.
void Choices(SheetState* s, int item, BYTE type, std::initializer_list<const char16_t*> texts) {
  OPTTYPE& t = s->types[item];
  t.cbSize = sizeof t;
  t.Type = type;
  t.Count = static_cast<WORD>(texts.size());
  t.pOptParam = s->params[item];
  int k = 0;
  for (const char16_t* text : texts) {
    OPTPARAM& p = s->params[item][k];
    p.cbSize = sizeof p;
    // Resource ids and nullptr are stored as they are; reading them as text would dereference an
    // invalid address.
    if (reinterpret_cast<ULONG_PTR>(text) < 0x10000) {
      p.pData = const_cast<LPTSTR>(text);
    } else {
      // Counts the terminator and two bytes per character: "Manual" copies (6 + 1) * 2 = 14 bytes.
      std::memcpy(s->texts[item][k], text, (std::char_traits<char16_t>::length(text) + 1) * 2);
      p.pData = s->texts[item][k];
    }
    p.IconID = IDI_CPSUI_OPTION;
    ++k;
  }
  s->items[item].pOptType = &t;
}

void Item(SheetState* s, int item, LPTSTR name, BYTE level, DWORD flags, LONG sel) {
  OPTITEM& i = s->items[item];
  i.cbSize = sizeof i;
  i.pName = name;
  i.Level = level;
  i.Flags = flags;
  i.Sel = sel;
  i.UserData = static_cast<ULONG_PTR>(item);
}

SheetState* BuildSheet(bool permission, bool badRecord) {
  auto* s = new (std::nothrow) SheetState;
  if (s == nullptr) return nullptr;
  // Both helpers set only some fields, so the rest must start as zero: null pointers, no styles
  // and holdOnce false.
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  // The header gets no Choices call, so its pOptType stays null and Sel carries an icon id instead
  // of a selection. The level 2 items that follow nest under it.
  Item(s, kItemHeader, ID(101), 1, OPTIF_CALLBACK, IDI_CPSUI_PAPER_OUTPUT);
  Item(s, kItemPlateType, const_cast<LPTSTR>(u"Plate type"), 2, OPTIF_CALLBACK, 0);
  Choices(s, kItemPlateType, TVOT_LISTBOX, {u"A", u"B", u"C"});
  Item(s, kItemColor, const_cast<LPTSTR>(u"Color"), 2, OPTIF_CALLBACK, 0);
  Choices(s, kItemColor, TVOT_2STATES, {ID(123), ID(124)});
  Item(s, kItemDither, const_cast<LPTSTR>(u"Dithering"), 2, OPTIF_CALLBACK, 0);
  Choices(s, kItemDither, TVOT_LISTBOX, {u"None", u"Fine"});
  Item(s, kItemCopies, const_cast<LPTSTR>(u"Copies"), 2, OPTIF_CALLBACK, 1);
  Choices(s, kItemCopies, TVOT_UDARROW, {ID(118), nullptr});
  // For an up-down arrow the second parameter holds the range, here 1 to 999. This must come after
  // Choices, which writes IDI_CPSUI_OPTION into the same IconID.
  s->params[kItemCopies][1].IconID = 1;
  s->params[kItemCopies][1].lParam = 999;
  Item(s, kItemMirror, const_cast<LPTSTR>(u"Mirror"), 2, OPTIF_CALLBACK, 0);
  Choices(s, kItemMirror, TVOT_LISTBOX, {u"No", u"Yes"});
  Item(s, kItemFeeding, const_cast<LPTSTR>(u"Feeding"), 2, OPTIF_CALLBACK, 0);
  Choices(s, kItemFeeding, TVOT_LISTBOX, {u"Manual", u"Auto"});
  s->remember.cbSize = sizeof s->remember;
  s->remember.pTitle = const_cast<LPTSTR>(u"Remember");
  s->items[kItemFeeding].pExtChkBox = &s->remember;
  // Without OPTIF_CALLBACK, changing the orientation does not reach SheetCallback.
  Item(s, kItemOrientation, ID(IDS_CPSUI_ORIENTATION), 2, 0, 0);
  Choices(s, kItemOrientation, TVOT_2STATES, {ID(IDS_CPSUI_PORTRAIT), ID(IDS_CPSUI_LANDSCAPE)});
  Item(s, kItemNewPlate, ID(115), 2, OPTIF_CALLBACK, 0);
  Choices(s, kItemNewPlate, TVOT_PUSHBUTTON, {nullptr});
  s->params[kItemNewPlate][0].Style = PUSHBUTTON_TYPE_CALLBACK;
  Item(s, kItemRemovePlate, ID(119), 2, OPTIF_CALLBACK, 0);
  Choices(s, kItemRemovePlate, TVOT_PUSHBUTTON, {nullptr});
  s->params[kItemRemovePlate][0].Style = PUSHBUTTON_TYPE_CALLBACK;
  Item(s, kItemSecret, const_cast<LPTSTR>(u"Secret"), 2, OPTIF_CALLBACK | OPTIF_HIDE, 0);
  Choices(s, kItemSecret, TVOT_LISTBOX, {u"X"});
  Item(s, kItemLocked, const_cast<LPTSTR>(u"Locked"), 2, OPTIF_CALLBACK | OPTIF_DISABLED, 0);
  Choices(s, kItemLocked, TVOT_LISTBOX, {u"X", u"Y"});

  COMPROPSHEETUI& c = s->cps;
  // A size of 8 is smaller than the structure, which lets a test see how a malformed record is
  // received; the outcome lands in initAddResult and initAddCode.
  c.cbSize = badRecord ? 8 : sizeof c;
  c.Flags = permission ? CPSUIF_UPDATE_PERMISSION : 0;
  c.hInstCaller = gModule;
  c.pCallerName = ID(100);
  // SheetCallback gets its SheetState back from this value.
  c.UserData = reinterpret_cast<ULONG_PTR>(s);
  c.pOptItem = s->items;
  c.cOptItem = kItemCount;
  c.pDlgPage = CPSUI_PDLGPAGE_PRINTERPROP;
  c.IconID = IDI_CPSUI_PRINTER;
  c.CallerVersion = 0x0114;
  return s;
}

void Record(PCPSUICBPARAM p) {
  // The log holds 64 callbacks; later ones are dropped whole, and cbDialog then keeps its last
  // value.
  if (gLog.cbCount >= 64) return;
  gLog.cbReasons[gLog.cbCount] = p->Reason;
  // Pointer subtraction gives the item's index; -1 means the callback came without a current item.
  gLog.cbItems[gLog.cbCount] =
      p->pCurItem != nullptr ? static_cast<int>(p->pCurItem - p->pOptItem) : -1;
  gLog.cbOldSel[gLog.cbCount] = p->OldSel;
  ++gLog.cbCount;
  gLog.cbDialog = p->hDlg;
}

LONG CALLBACK SheetCallback(PCPSUICBPARAM p) {
  Record(p);
  auto* s = reinterpret_cast<SheetState*>(p->UserData);
  OPTITEM* items = p->pOptItem;
  switch (p->Reason) {
    case CPSUICB_REASON_SEL_CHANGED: {
      int which = static_cast<int>(p->pCurItem - items);
      if (which == kItemPlateType) {
        // Copies is marked for the sheet to read again; Mirror is changed silently.
        items[kItemCopies].Sel = 5;
        items[kItemCopies].Flags |= OPTIF_CHANGED;
        items[kItemMirror].Sel = 1;
        return CPSUICB_ACTION_OPTIF_CHANGED;
      }
      if (which == kItemColor) {
        // Selection 1 is string 124, "Color", which disables Dithering; selection 0, "Monochrome",
        // enables it again.
        if (p->pCurItem->Sel == 1) {
          items[kItemDither].Flags |= OPTIF_DISABLED;
        } else {
          items[kItemDither].Flags &= ~static_cast<DWORD>(OPTIF_DISABLED);
        }
        items[kItemDither].Flags |= OPTIF_CHANGED;
        return CPSUICB_ACTION_OPTIF_CHANGED;
      }
      if (which == kItemFeeding) return CPSUICB_ACTION_REINIT_ITEMS;
      // Items without a rule of their own just mark themselves as changed.
      p->pCurItem->Flags |= OPTIF_CHANGED;
      return CPSUICB_ACTION_OPTIF_CHANGED;
    }
    case CPSUICB_REASON_ECB_CHANGED:
      p->pCurItem->Flags |= OPTIF_CHANGED;
      return CPSUICB_ACTION_OPTIF_CHANGED;
    case CPSUICB_REASON_PUSHBUTTON:
      if (p->pCurItem == &items[kItemNewPlate]) {
        // The dialog is modal, so p is still valid while the dialog procedure holds it as its init
        // parameter.
        gLog.dialogResult = DialogBoxParamW(gModule, MAKEINTRESOURCEW(101), p->hDlg,
                                            UiTestDialogProc, reinterpret_cast<LPARAM>(p));
      } else {
        gLog.answer = MessageBoxW(p->hDlg, u"Remove Form(Tag) ?", u"PLATE PRINTER", MB_OKCANCEL);
      }
      return CPSUICB_ACTION_OPTIF_CHANGED;
    case CPSUICB_REASON_APPLYNOW:
      p->Result = CPSUI_OK;
      // Clearing the flag before returning means only the first apply is held back; the next one
      // goes through.
      if (s->holdOnce) {
        s->holdOnce = false;
        return CPSUICB_ACTION_NO_APPLY_EXIT;
      }
      return CPSUICB_ACTION_ITEMS_APPLIED;
    case CPSUICB_REASON_ITEMS_REVERTED:
      return CPSUICB_ACTION_NONE;
    default:
      return CPSUICB_ACTION_NONE;
  }
}

void ShowError(HWND hDlg, UINT id) {
  WCHAR text[64];
  LoadStringW(gModule, id, text, 64);
  MessageBoxW(hDlg, text, u"Error", MB_OK);
}

}  // namespace

KV_API BOOL DllInitialize(HANDLE hModule, DWORD ulReason, LPVOID) {
  if (ulReason == DLL_PROCESS_ATTACH) gModule = static_cast<HMODULE>(hModule);
  return TRUE;
}

// The pointer stays valid across UiTestReset, which zeroes the same object in place.
KV_API UiTestLog* UiTestGetLog(void) {
  return &gLog;
}
KV_API void UiTestReset(void) {
  std::memset(&gLog, 0, sizeof gLog);
}
KV_API HMODULE UiTestModule(void) {
  return gModule;
}

KV_API INT_PTR UiTestDialogProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      ++gLog.initDialogs;
      gLog.initParam = lParam;
      SetWindowTextW(GetDlgItem(hDlg, 1000), u"");
      SetDlgItemInt(hDlg, 1001, 40, FALSE);
      SetDlgItemInt(hDlg, 1002, 150, FALSE);
      SendMessageW(GetDlgItem(hDlg, 1000), EM_LIMITTEXT, 50, 0);
      SendMessageW(GetDlgItem(hDlg, 1001), EM_LIMITTEXT, 2, 0);
      SendMessageW(GetDlgItem(hDlg, 1002), EM_LIMITTEXT, 3, 0);
      // MAKELONG takes the upper limit first, so this allows 10 to 80.
      SendMessageW(GetDlgItem(hDlg, 1003), UDM_SETRANGE, 0, MAKELONG(80, 10));
      SendMessageW(GetDlgItem(hDlg, 1004), UDM_SETRANGE, 0, MAKELONG(500, 45));
      ShowWindow(hDlg, SW_SHOW);
      SetFocus(GetDlgItem(hDlg, 1000));
      // Returning 0 keeps the focus set above; a nonzero result would let the dialog manager
      // choose the control.
      return 0;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case 1005:
          SetDlgItemInt(hDlg, 1001, 40, FALSE);
          SetDlgItemInt(hDlg, 1002, 150, FALSE);
          return 0;
        case IDCANCEL:
          EndDialog(hDlg, 2);
          return 1;
        case IDOK: {
          BOOL translated;
          // An empty or unreadable box gives 0, which the range check refuses, so translated needs
          // no test. Width 9 is refused, 10 and 80 pass.
          UINT width = GetDlgItemInt(hDlg, 1001, &translated, FALSE);
          if (width < 10 || width > 80) {
            ShowError(hDlg, 136);
            return 0;
          }
          UINT length = GetDlgItemInt(hDlg, 1002, &translated, FALSE);
          if (length < 45 || length > 500) {
            ShowError(hDlg, 137);
            return 0;
          }
          WCHAR name[32];
          // Copies at most 31 characters and a terminator; n is 0 for an empty name.
          int n = GetWindowTextW(GetDlgItem(hDlg, 1000), name, 32);
          if (n == 0) {
            ShowError(hDlg, 138);
            return 0;
          }
          // Reached only once all three checks pass, so a refused OK leaves the logged plate
          // untouched and the dialog open.
          gLog.width = width;
          gLog.length = length;
          std::memcpy(gLog.name, name, sizeof name);
          gLog.nameLength = n;
          EndDialog(hDlg, 1);
          return 1;
        }
        default:
          return 0;
      }
    default:
      return 0;
  }
}

KV_API LONG UiTestSheet(PROPSHEETUI_INFO* info, LPARAM lParam) {
  if (info == nullptr || info->lParamInit == 0) return -1;
  auto* header = reinterpret_cast<DEVICEPROPERTYHEADER*>(info->lParamInit);
  if (gLog.reasonCount < 16) gLog.reasons[gLog.reasonCount++] = info->Reason;
  switch (info->Reason) {
    case PROPSHEETUI_REASON_INIT: {
      SheetState* s = BuildSheet((header->Flags & DPS_NOPERMISSION) == 0,
                                 (header->Flags & kUiTestBadRecord) != 0);
      if (s == nullptr) return -1;
      s->holdOnce = (header->Flags & kUiTestHoldOnce) != 0;
      // Set before the record is handed over below, so that events can reach SheetCallback.
      s->cps.pfnCallBack = SheetCallback;
      LONG code = 0;
      LONG_PTR added =
          info->pfnComPropSheet(info->hComPropSheet, CPSFUNC_ADD_PCOMPROPSHEETUI,
                                reinterpret_cast<LPARAM>(&s->cps), reinterpret_cast<LPARAM>(&code));
      gLog.initAddResult = static_cast<LONG>(added);
      gLog.initAddCode = code;
      // The state is not yet stored in info->UserData here, so it has to be freed on the spot.
      if (added <= 0) {
        delete s;
        return -1;
      }
      // From here info owns the state, until DESTROY deletes it.
      info->UserData = reinterpret_cast<ULONG_PTR>(s);
      // Cancel is the result unless SET_RESULT replaces it.
      info->Result = CPSUI_CANCEL;
      return 1;
    }
    case PROPSHEETUI_REASON_GET_INFO_HEADER: {
      auto* h = reinterpret_cast<PROPSHEETUI_INFO_HEADER*>(lParam);
      h->Flags = PSUIHDRF_PROPTITLE | PSUIHDRF_NOAPPLYNOW;
      h->pTitle = header->pszPrinterName;
      h->hInst = gModule;
      h->IconID = IDI_CPSUI_PRINTER;
      return 1;
    }
    case PROPSHEETUI_REASON_SET_RESULT: {
      auto* s = reinterpret_cast<SheetState*>(info->UserData);
      auto* r = reinterpret_cast<SETRESULT_INFO*>(lParam);
      gLog.setResult = r->Result;
      // Copies the final selections and flags now, because DESTROY frees the items.
      for (int i = 0; i < kItemCount; ++i) {
        gLog.selAtSetResult[i] = s->items[i].Sel;
        gLog.flagsAtSetResult[i] = s->items[i].Flags;
      }
      info->Result = static_cast<ULONG_PTR>(r->Result);
      return 1;
    }
    case PROPSHEETUI_REASON_DESTROY:
      gLog.destroyParam = lParam;
      delete reinterpret_cast<SheetState*>(info->UserData);
      // Leaves no dangling pointer behind; a repeated DESTROY would delete null, which does
      // nothing.
      info->UserData = 0;
      return 1;
    default:
      return -1;
  }
}
