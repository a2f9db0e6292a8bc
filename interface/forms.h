// Plates in the forms database: installing the built-in plates, adding a custom plate through the
// New Plate dialog (dialog 101), and removing a plate.
//
// A plate is a form with FORM_PRINTER: Size = width x length in micrometres and ImageableArea
// 0, 0, width, length (the whole plate prints). The printer-data value "Forms?" (REG_DWORD)
// records whether the built-in plates are installed: 2 after they or a custom plate were added,
// 0 after any plate was removed; any value but 2 (or none) makes the next sheet context install
// them again. The driver keeps no list of its own: the forms database is the list.
//
// The dialog's parameter record (DLGPARAM, interface/uidata.h) is module-wide: the printer sheet's
// push-button callback fills it just before it runs the modal dialog, and AddformDlgProc keeps a
// pointer to it (pDlgParam) from WM_INITDIALOG on. One dialog runs at a time, on the sheet's
// thread; nothing here takes a lock.
#pragma once

#include "interface/uidata.h"
#include "platform/spooler.h"
#include "platform/types.h"
#include "platform/winuser.h"
#include "settings/plates.h"

// The printer-data value that says whether the built-in plates are installed, and its values.
inline constexpr WCHAR kFormsInstalledValue[] = u"Forms?";
inline constexpr DWORD kFormsInstalled = 2;
inline constexpr DWORD kFormsRemoved = 0;

// The ranges the New Plate dialog accepts and its defaults are the settings core's
// (settings/plates.h: kPlateWidthMin ...), the one set every front end checks custom sizes with.

// The module-wide parameter record of the New Plate dialog, and the one the running dialog uses.
extern DLGPARAM dlgParam;
extern DLGPARAM* pDlgParam;

// Installs the 20 built-in plates (names from strings 201 to 220) unless "Forms?" reads 2, then
// sets "Forms?" to 2. A plate the database refuses (one that exists already) is skipped. Returns 1.
int AddPrinterForms(HANDLE printer);

// Adds `form` to the forms database (its result is not examined) and sets "Forms?" to 2.
// Returns 1.
int AddPlateForms(HANDLE printer, FORM_INFO_1W* form);

// Deletes the first form whose name equals `name` exactly (letter case counts) and sets "Forms?"
// to 0. Nothing happens when the database cannot be read or holds no such form.
void RemovePrinterForms(HANDLE printer, const WCHAR* name);

// The New Plate dialog's procedure. WM_INITDIALOG takes the DLGPARAM in lParam. OK checks width
// (10-80), length (45-500) and name (the first 31 characters, not empty) in this order, showing
// string 136, 137 or 138 with caption "Error" and staying open on the first failure; otherwise it
// adds the plate "NAME(WWmmXLLLmm)" (cut to 31 characters) for the DLGPARAM's printer and ends the
// dialog with 1. Cancel ends it with 2; "Default(&D)" puts back 40 and 150. Returns 1 when it
// ended the dialog, else 0.
INT_PTR CALLBACK AddformDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// The plate form of a custom plate: Flags FORM_PRINTER, the given name, width x length in mm.
// The form keeps pointing at `name`.
FORM_INFO_1W MakePlateForm(WCHAR* name, LONG widthMm, LONG lengthMm);

// The name the dialog gives a custom plate: `name` in the ANSI code page (at most 31 bytes),
// formatted "%s(%2dmmX%3dmm)" and cut to 31 characters. Writes 32 characters into `out`.
// REQUIRES: out holds 32 characters.
void FormatPlateName(WCHAR* out, const WCHAR* name, UINT widthMm, UINT lengthMm);
