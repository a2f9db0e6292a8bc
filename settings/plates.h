// Plate sizes and forms: the built-in plate table, the numbering of forms, the lookup that
// resolves a device mode's form against the forms database, and the form description record.
//
// Plates are the forms of the spooler's forms database that carry FORM_PRINTER. Two numberings:
//   paper number - the 1-based position of a form in the whole enumeration (dmPaperSize);
//   plate list   - the FORM_PRINTER forms in enumeration order, counted from 0 (plateIndex,
//                  the printer-data value "PlateName").
// Every lookup and listing reads the forms database anew (GetDatabaseForms) and frees its buffer
// before it returns; nothing is held between calls. Lengths are micrometres, as the database
// holds them; dmPaperWidth / dmPaperLength are tenths of a millimetre.
#pragma once

#include "platform/spooler.h"
#include "platform/types.h"
#include "settings/devmode_record.h"
#include "settings/item_settings.h"

// Custom plates: the sizes the New Plate dialog accepts, in whole millimetres, and the size it
// offers first. These are the only limits of a custom plate; every front end checks sizes
// against them (job::ResolvePlate).
inline constexpr UINT kPlateWidthMin = 10;
inline constexpr UINT kPlateWidthMax = 80;
inline constexpr UINT kPlateLengthMin = 45;
inline constexpr UINT kPlateLengthMax = 500;
inline constexpr UINT kPlateWidthDefault = 40;
inline constexpr UINT kPlateLengthDefault = 150;

// One row of the built-in plate table: the string id of its name in the interface module's
// string table, the name itself, and its size in micrometres.
struct DEFFORM {
  UINT stringId;
  const WCHAR* name;
  LONG width;
  LONG length;
};
inline constexpr int kBuiltinPlateCount = 20;
// The twenty built-in plates, ids 201 to 220, in the order they are installed.
extern const DEFFORM defform[kBuiltinPlateCount];

// A copy of one forms-database entry: the FORM_INFO_1W fields, with pName pointing at the
// entry's own name buffer (not into the database buffer).
struct FORMENTRY {
  FORM_INFO_1W form;
  WCHAR name[32];
};

// The description of the current form that a render device instance keeps.
struct PRINTERFORMINFO {
  WCHAR formName[32];     // zero-filled
  CHAR formNameAnsi[32];  // the same name in the ANSI code page
  RECTL imageableArea;    // micrometres
  LONG paperWidth;        // micrometres
  LONG paperHeight;       // micrometres
  DWORD landscape;        // 0 here; the device instance sets 1 for landscape pages
};

// Results of ValidateDevModeForm.
inline constexpr int kFormFound = 0;
inline constexpr int kFormNotFound = 2;

// Reads the whole forms database at level 1 (two calls: size, then fill) into a new buffer from
// MyAllocMem and stores the number of entries through count (may be null). A list that grew
// between the calls is read again with the room it needs now, at most kFormReadAttempts fills.
// Null when the database cannot be read or no memory is available. The caller frees it with
// MyFreeMem.
inline constexpr int kFormReadAttempts = 8;
FORM_INFO_1W* GetDatabaseForms(HANDLE printer, DWORD* count);

// Resolves the form of `record` against the forms database. Returns kFormFound (0) after
// filling entry and updating record (dmPaperWidth, dmPaperLength, DM_FORMNAME, dmFormName and,
// in the interface build, dmPaperSize 0); kFormNotFound (2) with record unchanged.
// Interface build: only view->printer is used. Render build: the view is the device instance's;
// LoadItemRegistry(view) fills its item settings first, and the fall-backs of the render lookup
// (plateName) apply.
// REQUIRES: view->printer is an open printer handle; record is a full 396-byte record.
int ValidateDevModeForm(const ItemSettingsView* view, PLATEDEVMODE* record, FORMENTRY* entry);
// The same with just a printer handle (the interface module's form of the call). In the render
// build the item settings are loaded into a scratch view and dropped.
int ValidateDevModeForm(HANDLE printer, PLATEDEVMODE* record, FORMENTRY* entry);

// Every form is supported: returns TRUE, and fills info (when not null) from the form.
BOOL FormSupportedOnPrinter(const FORM_INFO_1W* form, PRINTERFORMINFO* info, DWORD flag);
// Copies ansiName (zero-terminated, at most 32 bytes kept) into formNameAnsi, then
// FillPrinterFormInfoCommon.
void FillStandardPrinterFormInfo(PRINTERFORMINFO* info, const FORM_INFO_1W* form,
                                 const CHAR* ansiName);
// formName, paperWidth / paperHeight (Size), imageableArea; landscape 0.
void FillPrinterFormInfoCommon(PRINTERFORMINFO* info, const FORM_INFO_1W* form);

// The plate at position plateIndex of the plate list of a forms buffer, or null when the list
// is shorter.
const FORM_INFO_1W* FindPlateInList(const FORM_INFO_1W* forms, DWORD count, DWORD plateIndex);

// Interface build only. Lists the plates of a forms buffer and returns how many there are.
// names: slots of 64 wide characters; paperNumbers: each plate's paper number; sizes: pairs of
// width and length in tenths of a millimetre. Any output may be null.
DWORD PsEnumPlateSizes(const FORM_INFO_1W* forms, DWORD count, WCHAR* names);
DWORD PsEnumPaperSizes(const FORM_INFO_1W* forms, DWORD count, WCHAR* names, WORD* paperNumbers,
                       LONG* sizes);
