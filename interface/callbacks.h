// The sheet callbacks: what the printer sheet and the document sheet do when the user changes an
// item, presses a push button, reverts or applies.
//
// The common UI calls PrinterPropertyCallback or DocPropertyCallback with a CPSUICBPARAM whose
// UserData is the sheet context (UIDATA). Both take the sheet page's window into `dialog` first
// and, without `permission`, do nothing at all (CPSUICB_ACTION_NONE). Every change lands in the
// sheet context: the working device mode with its item mask `changedItems`, the properties copy
// and the item settings. Applying writes them to the printer's data; the printer sheet's push
// buttons add and remove plates in the forms database (interface/forms.h). The working device
// mode reaches the caller only when the user accepts the document sheet (interface/sheets.h).
//
// Results are CPSUICB_ACTION_...: OPTIF_CHANGED (1) asks the common UI to re-read the items this
// callback marked OPTIF_CHANGED, REINIT_ITEMS (2) to re-read all of them, ITEMS_APPLIED (4) after
// an apply. Saves report no failure: a value the spooler refuses stays as stored.
#pragma once

#include "interface/uidata.h"
#include "platform/compstui.h"
#include "platform/types.h"

// The callbacks the sheets install in their COMPROPSHEETUI.
LONG CALLBACK PrinterPropertyCallback(PCPSUICBPARAM param);
LONG CALLBACK DocPropertyCallback(PCPSUICBPARAM param);

// Printer sheet: a choice of the plate list becomes selectedPlateName and plateIndex; the current
// item is marked OPTIF_CHANGED. Returns CPSUICB_ACTION_OPTIF_CHANGED.
// REQUIRES: uiData is valid; param->pCurItem is one of its sheet's items.
LONG PrnPropSelChange(UIDATA* uiData, PCPSUICBPARAM param);

// Printer sheet apply: saves the item settings ("Mirror", "PlateName", "PlateNameSz" when a plate
// was selected, "PlateKind", "BinName") and sets param->Result to CPSUI_OK. Returns
// CPSUICB_ACTION_ITEMS_APPLIED.
LONG PrnPropApplyNow(UIDATA* uiData, PCPSUICBPARAM param);

// Document sheet: the new selection of the current item goes into the working device mode (and,
// for the printer-wide settings, into the properties copy and item settings) with its item mask
// bit; orientation has no bit. The colour item disables (colour) or enables (monochrome) the
// dithering item and returns CPSUICB_ACTION_REINIT_ITEMS; everything else
// CPSUICB_ACTION_OPTIF_CHANGED.
LONG DocPropSelChange(UIDATA* uiData, PCPSUICBPARAM param);

// Document sheet save: the item settings and the 40-byte properties copy become the printer's
// ("MonoColor", "Darkness", "Dither", "Copies", "PrinterData"). Returns 1.
LONG DocPropApplyChange(UIDATA* uiData, POPTITEM currentItem);

// The first of `count` items whose UserData is `itemId`, or null.
POPTITEM FindOptItem(POPTITEM items, WORD count, ULONG_PTR itemId);
