// Option items: the name lists of a sheet context, the COMPROPSHEETUI that describes a sheet, and
// the OPTITEM / OPTTYPE / OPTPARAM records of the printer sheet and the document sheet.
//
// Everything built here lives in the sheet context's heap (UIDATA.heap) and is never freed one by
// one; destroying the heap ends it. The common UI uses the records in place until the sheet is
// destroyed.
//
// Packing runs twice over the same packer: a counting pass (ITEMPACK.nextItem null) that only
// counts items and OPTTYPE records, then a filling pass into arrays of exactly those sizes. A
// single-item packer whose OPTPARAM array cannot be allocated returns 0 without advancing or
// counting, so the next item takes its place and the sheet goes on without it.
//
// Captions and choice texts below 0x10000 are string ids: ids below 300 are strings of this
// module (resources.h), the others the common UI's own (IDS_CPSUI_...).
//
// Item templates (ITEMTEMPLATE) are rows of unsigned 16-bit words:
//   nameId, level (low byte), dmPubId (low byte), itemId, helpIndex, paramCount, type (TVOT_...),
//   then paramCount pairs (data: string id or 0 -> OPTPARAM.pData, icon -> OPTPARAM.IconID).
// For an up-down item the first pair is the text behind the number and the icon, the second the
// lower bound in IconID; the packer sets the upper bound in that OPTPARAM's lParam.
#pragma once

#include "interface/uidata.h"
#include "platform/compstui.h"
#include "platform/types.h"

// The cursor handed to the item packers.
typedef struct _ITEMPACK {
  WORD itemCount;     // OPTITEM records counted or written
  WORD typeCount;     // OPTTYPE records counted or written
  POPTITEM nextItem;  // the next OPTITEM to write; null in the counting pass
  POPTTYPE nextType;  // the next OPTTYPE to write
  UIDATA* uiData;     // the sheet context
} ITEMPACK, *PITEMPACK;

// A sheet packer: packs all items of one sheet; returns 1, or 0 to fail the preparation.
typedef int (*PFNITEMPACKER)(PITEMPACK pack);

// Word positions of an ITEMTEMPLATE.
enum : int {
  kTemplateNameId = 0,
  kTemplateLevel = 1,
  kTemplateDmPubId = 2,
  kTemplateItemId = 3,
  kTemplateHelpIndex = 4,
  kTemplateParamCount = 5,
  kTemplateType = 6,
  kTemplateParams = 7,  // first (data, icon) pair
};
inline constexpr int kTemplateWords = kTemplateParams + 2 * 2;  // every template has two pairs
typedef WORD ITEMTEMPLATE[kTemplateWords];

// The module-wide templates of the copies, orientation and density items. The level and public
// id words of the copies and density templates are replaced by the packer's arguments.
enum : int { kItemInfoCopies = 0, kItemInfoOrientation = 1, kItemInfoDensity = 2 };
extern const ITEMTEMPLATE ItemInfo[3];

// The icon of both sheets (COMPROPSHEETUI.IconID, and the sheet header's IconID).
inline constexpr ULONG_PTR kSheetIconId = 64049;

// Upper bounds of the up-down items (the lower bound is 1 in both templates).
inline constexpr LPARAM kCopiesMax = 999;
inline constexpr LPARAM kDensityMax = 5;

// Fills the sheet context's name lists, describes the sheet (pageId: CPSUI_PDLGPAGE_PRINTERPROP
// or CPSUI_PDLGPAGE_DOCPROP) and packs its items with `packer`. Returns the COMPROPSHEETUI in the
// sheet context's heap, or null when the forms database cannot be read or holds no form, an
// allocation fails, or the packer fails. pfnCallBack is left null for the caller to set.
// REQUIRES: uiData is valid, with its heap and printer set.
PCOMPROPSHEETUI PrepareDataForCommonUi(UIDATA* uiData, PDLGPAGE pageId, PFNITEMPACKER packer);

// The two sheets. Both return 1 whatever their items' packers return.
int PackPrinterPropertyItems(PITEMPACK pack);
int PackDocumentPropertyItems(PITEMPACK pack);

// Single-item packers: 1 when the item was counted or written, 0 when its choices could not be
// allocated (nothing written, nothing counted).
int PackOptItemGroupHeader(PITEMPACK pack, WORD nameId, WORD iconId, DWORD helpIndex);
int PackItemPlateSize(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId);
int PackItemPlateKind(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId);
int PackItemBinName(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId);
int PackItemColor(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId);
int PackItemMirror(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId);
int PackItemDither(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId);
int PackItemCopies(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId);
int PackItemDarkness(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId);
// Portrait (0) unless dmFields has DM_ORIENTATION and dmOrientation is DMORIENT_LANDSCAPE (1).
int PackItemOrientation(PITEMPACK pack, const PLATEDEVMODE* devMode);
int PackItemAddForm(PITEMPACK pack, BYTE level, BYTE dmPubId);
int PackItemRemoveForm(PITEMPACK pack, BYTE level, BYTE dmPubId);
int PackOptItemTemplate(PITEMPACK pack, const WORD* itemTemplate, LONG sel);

// Sets the OPTTYPE's cbSize, Type and Count, allocates Count zeroed OPTPARAM records (each with
// its cbSize set) in `heap` and hangs them in pOptParam. Returns them, or null.
POPTPARAM FillOutOptType(POPTTYPE optType, BYTE type, WORD count, HANDLE heap);

// Rebuilds the plate-size item's choices and the sheet context's plateNames from the forms
// database after a plate was added or removed. 1 when done (or item is null); 0 when the database
// cannot be read or is empty, or memory runs out; then the list and the item stay as they were.
// The item's Sel is left to the caller.
// REQUIRES: uiData is valid; item, when given, is the OPT_PLATESIZE item of uiData's sheet.
int RePackItemPlateSize(POPTITEM item, UIDATA* uiData);
