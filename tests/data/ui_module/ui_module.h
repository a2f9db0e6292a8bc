// A small module for the window manager and property sheet tests: a string table, a dialog 101
// like the interface module's "New Plate", a dialog procedure for it and a sheet entry point. It
// records what it was asked and what it saw in one log that the tests read.
//
// Modes, in the DEVICEPROPERTYHEADER's Flags: DPS_NOPERMISSION (the sheet without update
// permission), kUiTestBadRecord (hands over a COMPROPSHEETUI with a wrong cbSize), and
// kUiTestHoldOnce (the first APPLYNOW answers CPSUICB_ACTION_NO_APPLY_EXIT).
#pragma once

#include "platform/compstui.h"

#define kUiTestBadRecord 0x0100
#define kUiTestHoldOnce 0x0200

// Items of the test sheet, by position.
enum UiTestItem {
  kItemHeader,       // group header "Plate" (string 101)
  kItemPlateType,    // list "A" "B" "C": its change sets Copies to 5 (marked) and Mirror to 1 (not)
  kItemColor,        // 2 states "Monochrome" "Color": colour disables Dithering, mono enables it
  kItemDither,       // list "None" "Fine"
  kItemCopies,       // up-down 1..999 "Unit"
  kItemMirror,       // list "No" "Yes"
  kItemFeeding,      // list "Manual" "Auto": its change answers CPSUICB_ACTION_REINIT_ITEMS
  kItemOrientation,  // common UI texts, no OPTIF_CALLBACK
  kItemNewPlate,     // push button: runs dialog 101
  kItemRemovePlate,  // push button: asks "Remove Form(Tag) ?" with MB_OKCANCEL
  kItemSecret,       // hidden
  kItemLocked,       // disabled
  kItemCount
};

typedef struct UiTestLog {
  int reasons[16];  // entry-point reasons in order
  int reasonCount;
  LPARAM destroyParam;
  LONG initAddResult;  // pfnComPropSheet's return at INIT
  LONG initAddCode;    // what it stored in its result location
  LRESULT setResult;   // SETRESULT_INFO.Result
  LONG selAtSetResult[kItemCount];
  DWORD flagsAtSetResult[kItemCount];
  int cbReasons[64];  // callback reasons in order
  int cbItems[64];    // index of pCurItem
  LONG cbOldSel[64];
  int cbCount;
  HWND cbDialog;         // hDlg of the last callback
  INT_PTR dialogResult;  // what DialogBoxParamW returned to the push button
  int answer;            // what MessageBoxW returned to the push button
  // What the dialog procedure read when OK was accepted.
  UINT width, length;
  WCHAR name[32];
  int nameLength;
  int initDialogs;  // WM_INITDIALOG count
  LPARAM initParam;
} UiTestLog;

KV_API UiTestLog* UiTestGetLog(void);
KV_API void UiTestReset(void);
KV_API HMODULE UiTestModule(void);
KV_API LONG UiTestSheet(PROPSHEETUI_INFO* info, LPARAM lParam);
KV_API INT_PTR UiTestDialogProc(HWND hDlg, UINT msg, WPARAM wParam, LPARAM lParam);
