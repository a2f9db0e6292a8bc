// Window manager: string resources, modal dialogs built from a module's templates, dialog
// controls (edit, static, button, up-down) and message boxes.
//
// Every window is owned by the window manager (platform/ui). A dialog window and its controls live
// from DialogBoxParamW's start until it returns; handles of an ended dialog are refused afterwards.
// The user's side (typing, pressing, answering a message box) comes from the thread's front end
// (platform/ui/frontend.h); with none installed, a dialog is closed as if cancelled right after
// WM_INITDIALOG, and a message box is answered with its default button (IDOK, or IDCANCEL for
// MB_OKCANCEL).
//
// Texts are wide (char16_t). Buffer sizes count characters and include the terminating zero: a
// buffer of N characters receives at most N - 1 characters plus the zero, and the count copied is
// returned. All calls run on the thread that drives the dialog; nothing here is thread-safe.
#pragma once

#include "platform/types.h"

typedef INT_PTR(CALLBACK* DLGPROC)(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Messages.
#define WM_SETTEXT 0x000C
#define WM_GETTEXT 0x000D
#define WM_GETTEXTLENGTH 0x000E
#define WM_CLOSE 0x0010
#define WM_INITDIALOG 0x0110
#define WM_COMMAND 0x0111
#define WM_USER 0x0400
#define EM_LIMITTEXT 0x00C5
#define EM_SETLIMITTEXT EM_LIMITTEXT
#define EM_GETLIMITTEXT 0x00D5
// Up-down control: UDM_SETRANGE takes MAKELONG(upper, lower) in lParam; UDM_GETRANGE returns it.
#define UDM_SETRANGE (WM_USER + 101)
#define UDM_GETRANGE (WM_USER + 102)
#define UDM_SETPOS (WM_USER + 103)
#define UDM_GETPOS (WM_USER + 104)
#define UDM_SETBUDDY (WM_USER + 105)
#define UDM_GETBUDDY (WM_USER + 106)

// Notifications, in the high word of WM_COMMAND's wParam (the low word is the control id).
#define BN_CLICKED 0
#define EN_SETFOCUS 0x0100
#define EN_KILLFOCUS 0x0200
#define EN_CHANGE 0x0300
#define EN_UPDATE 0x0400
#define EN_MAXTEXT 0x0501

// A resource name below 0x10000 is an id (MAKEINTRESOURCEW), not a pointer to a name.
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)

#define MAKEWPARAM(lo, hi) ((WPARAM)(DWORD)MAKELONG(lo, hi))
#define MAKELPARAM(lo, hi) ((LPARAM)(DWORD)MAKELONG(lo, hi))

// ShowWindow commands.
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5

// MessageBoxW types and answers.
#define MB_OK 0x00000000L
#define MB_OKCANCEL 0x00000001L
#define MB_YESNOCANCEL 0x00000003L
#define MB_YESNO 0x00000004L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONHAND 0x00000010L
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONASTERISK 0x00000040L
#define MB_ICONINFORMATION MB_ICONASTERISK
#define MB_DEFBUTTON1 0x00000000L
#define MB_DEFBUTTON2 0x00000100L
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDC_STATIC (-1)

// Last-error codes of the window manager.
#ifndef ERROR_INVALID_WINDOW_HANDLE
#define ERROR_INVALID_WINDOW_HANDLE 1400L
#endif
#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421L
#endif
#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814L
#endif

// Window styles (dialog templates).
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define DS_SETFONT 0x00000040L
#define DS_MODALFRAME 0x00000080L
#define DS_3DLOOK 0x00000004L
// Button styles (the low four bits are the button's kind).
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_CHECKBOX 0x00000002L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_RADIOBUTTON 0x00000004L
#define BS_GROUPBOX 0x00000007L
#define BS_AUTORADIOBUTTON 0x00000009L
#define BS_TYPEMASK 0x0000000FL
// Static and edit styles.
#define SS_LEFT 0x00000000L
#define SS_CENTER 0x00000001L
#define SS_RIGHT 0x00000002L
#define ES_LEFT 0x00000000L
#define ES_MULTILINE 0x00000004L
#define ES_AUTOHSCROLL 0x00000080L
#define ES_READONLY 0x00000800L
#define ES_NUMBER 0x00002000L
// Up-down styles.
#define UDS_WRAP 0x0001
#define UDS_SETBUDDYINT 0x0002
#define UDS_ALIGNRIGHT 0x0004
#define UDS_ALIGNLEFT 0x0008
#define UDS_AUTOBUDDY 0x0010
#define UDS_ARROWKEYS 0x0020
#define UDS_HORZ 0x0040
#define UDS_NOTHOUSANDS 0x0080

// Window classes a dialog template may name.
#define WC_BUTTONW u"BUTTON"
#define WC_STATICW u"STATIC"
#define WC_EDITW u"EDIT"
#define UPDOWN_CLASSW u"msctls_updown32"

KV_BEGIN_C

// Copies string `uID` of the module's string table into `lpBuffer` (at most cchBufferMax - 1
// characters, then a zero) and returns the count copied; 0 when the module has no such string or
// no string table. With cchBufferMax 0, stores a read-only pointer to the text (not
// zero-terminated) into *(LPWSTR*)lpBuffer and returns its length.
KV_API int WINAPI LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

// Runs the dialog template `lpTemplateName` (MAKEINTRESOURCEW(id)) of `hInstance` modally: sends
// WM_INITDIALOG with dwInitParam, then lets the front end act until the procedure calls EndDialog,
// and returns the value given to EndDialog; -1 when the template is missing or malformed.
KV_API INT_PTR WINAPI DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent,
                                      DLGPROC lpDialogFunc, LPARAM dwInitParam);
KV_API BOOL WINAPI EndDialog(HWND hDlg, INT_PTR nResult);
KV_API HWND WINAPI GetDlgItem(HWND hDlg, int nIDDlgItem);
KV_API int WINAPI GetDlgCtrlID(HWND hWnd);
KV_API HWND WINAPI GetParent(HWND hWnd);
KV_API BOOL WINAPI IsWindow(HWND hWnd);

KV_API BOOL WINAPI SetWindowTextW(HWND hWnd, LPCWSTR lpString);
// Copies at most nMaxCount - 1 characters of the window's text and a zero; returns the count.
KV_API int WINAPI GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
KV_API int WINAPI GetWindowTextLengthW(HWND hWnd);
KV_API BOOL WINAPI SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
KV_API UINT WINAPI GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
// Sets the control's text to the decimal form of uValue (as a signed number when bSigned).
KV_API BOOL WINAPI SetDlgItemInt(HWND hDlg, int nIDDlgItem, UINT uValue, BOOL bSigned);
// Reads the control's text as a decimal number (surrounding blanks allowed; a sign only when
// bSigned). Text that is not such a number, or does not fit, reads as 0 with *lpTranslated FALSE.
KV_API UINT WINAPI GetDlgItemInt(HWND hDlg, int nIDDlgItem, BOOL* lpTranslated, BOOL bSigned);

KV_API LRESULT WINAPI SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
KV_API LRESULT WINAPI SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam,
                                          LPARAM lParam);
// Returns whether the window was visible before.
KV_API BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
KV_API BOOL WINAPI IsWindowVisible(HWND hWnd);
KV_API BOOL WINAPI EnableWindow(HWND hWnd, BOOL bEnable);
KV_API BOOL WINAPI IsWindowEnabled(HWND hWnd);
// Returns the window that had the focus before, or null.
KV_API HWND WINAPI SetFocus(HWND hWnd);
KV_API HWND WINAPI GetFocus(void);

// Shows a message box and returns the button chosen (IDOK, IDCANCEL, ...); 0 on failure. A null
// caption shows as "Error".
KV_API int WINAPI MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

KV_END_C
