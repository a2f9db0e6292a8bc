// The two property-sheet entry points, the sheet context record they build, and the sheet-less
// document call that applications use to get the driver's device mode.
//
// The print subsystem opens the printer sheet through DrvDevicePropertySheets and the document
// sheet through DrvDocumentPropertySheets, each time with a PROPSHEETUI_INFO, for the reasons INIT,
// GET_INFO_HEADER, SET_RESULT and DESTROY. INIT builds a sheet context (FillUiData): a private heap
// that holds the UIDATA and everything packed for the sheet, which is handed to the common UI and
// comes back in PROPSHEETUI_INFO.UserData; DESTROY destroys the heap and with it the sheet
// context. Every call with a PROPSHEETUI_INFO checks the UIDATA's validity first. The document
// sheet writes its working device mode to the caller's pdmOut at SET_RESULT when the user
// accepted and fMode asks for it (DM_UPDATE or DM_COPY).
//
// Without a PROPSHEETUI_INFO the document call is sheet-less (SimpleDocumentProperties): it
// answers the device mode's size, or builds and destroys a sheet context within the call to hand
// out the driver's device mode merged with the printer's and the caller's. Building a sheet context
// also installs the built-in plates when the printer does not have them yet.
//
// Results: 1 for success, -1 for failure; the sheet-less call may answer the size 396.
#pragma once

#include "interface/uidata.h"
#include "platform/compstui.h"
#include "platform/spooler.h"
#include "platform/types.h"

// The icon of both sheets' headers.
inline constexpr ULONG_PTR kSheetHeaderIconId = 64049;

// Exported entry points, called as PFNPROPSHEETUI.
KV_API LONG DrvDevicePropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam);
KV_API LONG DrvDocumentPropertySheets(PPROPSHEETUI_INFO info, LPARAM lParam);

// Builds a sheet context for `printer`: the driver's defaults merged with the printer's default
// device mode (its appliedItems cleared first) and then with `input` (may be null), its form
// resolved, the built-in plates installed when missing, and the printer properties copied (at
// most 40 bytes, as far as the stored record's size says). Returns a valid UIDATA in its own heap,
// or null when the heap, the printer information, the driver name or the properties cannot be
// had; then nothing is left behind.
// REQUIRES: input, when given, holds its own dmSize + dmDriverExtra bytes.
UIDATA* FillUiData(HANDLE printer, const DEVMODEW* input);

// The sheet-less document call: sets header->cbOut to 396; returns 396 when fMode is 0 or there is
// no pdmOut; otherwise builds a sheet context, writes its device mode to pdmOut when fMode has
// DM_UPDATE or DM_COPY, destroys it and returns 1 (-1 when it could not be built, or when the
// device mode cannot be written at the size of a pdmIn that is no readable record). No sheet is
// shown, whatever fMode asks.
// REQUIRES: pdmOut, when given, holds the bytes the written record declares (396 without pdmIn).
LONG SimpleDocumentProperties(PDOCUMENTPROPERTYHEADER header);

// The printer's information at `level` (GetPrinterW, two calls) in a GlobalAlloc (GMEM_FIXED)
// block that the caller frees with GlobalFree, or null.
BYTE* MyGetPrinter(HANDLE printer, DWORD level);
