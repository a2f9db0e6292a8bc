// Option items of the printer and document property sheets.
#include "interface/optitems.h"

#include <cstring>

#include "interface/caps.h"
#include "interface/resources.h"
#include "platform/kernel.h"
#include "settings/host.h"
#include "settings/plates.h"

const ITEMTEMPLATE ItemInfo[3] = {
    // copies: "Copies", up-down 1 to 999 with the text "Unit"
    {IDS_COPIES, 1, DMPUB_COPIES_COLLATE, OPT_COPIES, 0, 2, TVOT_UDARROW, IDS_UNIT, IDI_CPSUI_COPY,
     0, 1},
    // orientation: portrait or landscape
    {static_cast<WORD>(IDS_CPSUI_ORIENTATION), 1, DMPUB_ORIENTATION, OPT_ORIENTATION, 0, 2,
     TVOT_2STATES, static_cast<WORD>(IDS_CPSUI_PORTRAIT), static_cast<WORD>(IDI_CPSUI_PORTRAIT),
     static_cast<WORD>(IDS_CPSUI_LANDSCAPE), static_cast<WORD>(IDI_CPSUI_LANDSCAPE)},
    // density: "Density", up-down 1 to 5 with the text " "
    {IDS_DENSITY, 1, DMPUB_NONE, OPT_DARKNESS, 0, 2, TVOT_UDARROW, IDS_DENSITY_UNIT,
     IDI_CPSUI_OPTION, 0, 1},
};

namespace {

// A string id in the place of a text pointer.
LPWSTR TextId(UINT id) {
  return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(id));
}

// The part of an item that every packer with an OPTTYPE fills the same way.
struct ItemHead {
  LPWSTR name;
  BYTE level;
  BYTE dmPubId;
  ULONG_PTR itemId;
  DWORD helpIndex;
  LONG sel;
  BYTE type;
  WORD style;  // OTS_... of the OPTTYPE
  WORD paramCount;
};

// Packs one item with an OPTTYPE. In the counting pass it only counts. In the filling pass it
// writes the OPTITEM and OPTTYPE, lets `fill` set each OPTPARAM (index, record) and advances.
// Returns 0, writing and counting nothing, when the OPTPARAM array cannot be allocated.
template <typename Fill>
int PackItem(PITEMPACK pack, const ItemHead& head, Fill fill) {
  if (pack->nextItem == nullptr) {
    ++pack->itemCount;
    ++pack->typeCount;
    return 1;
  }
  POPTTYPE optType = pack->nextType;
  POPTPARAM params = FillOutOptType(optType, head.type, head.paramCount, pack->uiData->heap);
  if (params == nullptr) {
    *optType = OPTTYPE{};  // the next item takes this record
    return 0;
  }
  optType->Style = head.style;
  for (WORD i = 0; i < head.paramCount; ++i) {
    fill(i, params[i]);
  }

  POPTITEM item = pack->nextItem;
  item->cbSize = sizeof(OPTITEM);
  item->Flags |= OPTIF_CALLBACK;
  item->Level = head.level;
  item->DMPubID = head.dmPubId;
  item->UserData = head.itemId;
  item->pName = head.name;
  item->Sel = head.sel;
  item->pOptType = optType;
  item->HelpIndex = head.helpIndex;

  ++pack->nextItem;
  ++pack->nextType;
  ++pack->itemCount;
  ++pack->typeCount;
  return 1;
}

// A list or two-state item whose choices are the slots of a name list, all with one icon or,
// when `icons` is given, with one icon each.
int PackNameList(PITEMPACK pack, ItemHead head, WCHAR* names, int slotChars, DWORD count,
                 ULONG_PTR icon, const ULONG_PTR* icons = nullptr) {
  head.paramCount = static_cast<WORD>(count);
  return PackItem(pack, head, [&](WORD i, OPTPARAM& param) {
    param.pData = names + static_cast<size_t>(i) * slotChars;
    param.IconID = icons != nullptr ? icons[i] : icon;
  });
}

// A push button that calls the sheet's callback: one OPTPARAM without data.
int PackPushButton(PITEMPACK pack, UINT nameId, ULONG_PTR itemId, BYTE level, BYTE dmPubId) {
  ItemHead head{TextId(nameId), level, dmPubId, itemId, 0, 0, TVOT_PUSHBUTTON, 0, 1};
  return PackItem(pack, head,
                  [](WORD, OPTPARAM& param) { param.Style = PUSHBUTTON_TYPE_CALLBACK; });
}

// Packs an up-down template with the caller's level and public id and sets its upper bound.
int PackUpDown(PITEMPACK pack, int templateIndex, LONG sel, BYTE level, BYTE dmPubId,
               LPARAM upper) {
  // The module-wide template stays untouched; the caller's words go into a copy.
  ITEMTEMPLATE words;
  std::memcpy(words, ItemInfo[templateIndex], sizeof(words));
  words[kTemplateLevel] = level;
  words[kTemplateDmPubId] = dmPubId;
  POPTITEM item = pack->nextItem;
  if (PackOptItemTemplate(pack, words, sel) == 0) {
    return 0;
  }
  if (item != nullptr) {
    item->pOptType->pOptParam[1].lParam = upper;
  }
  return 1;
}

// Allocates `bytes` zeroed bytes in the sheet context's heap. An empty list still gets a block,
// so that a null result always means no memory.
void* HeapAllocZeroed(HANDLE heap, SIZE_T bytes) {
  void* block = HeapAlloc(heap, HEAP_NO_SERIALIZE, bytes == 0 ? 1 : bytes);
  if (block != nullptr) {
    std::memset(block, 0, bytes == 0 ? 1 : bytes);
  }
  return block;
}

// Fills one fixed list of the sheet context: allocates its slots and fills them with `lister`.
template <typename Slot>
bool FillList(HANDLE heap, DWORD (*lister)(WCHAR*), DWORD* count, Slot** names) {
  DWORD n = lister(nullptr);
  auto* slots = static_cast<Slot*>(HeapAllocZeroed(heap, sizeof(Slot) * n));
  if (slots == nullptr) {
    return false;
  }
  lister(reinterpret_cast<WCHAR*>(slots));
  *count = n;
  *names = slots;
  return true;
}

// Reads the forms database and fills plateNames and plateCount. False when the database cannot
// be read or holds no form, or memory runs out.
bool FillPlateNames(UIDATA* ui) {
  DWORD count = 0;
  FORM_INFO_1W* forms = GetDatabaseForms(ui->printer, &count);
  if (forms == nullptr) {
    return false;
  }
  bool ok = false;
  if (count > 0) {
    DWORD n = PsEnumPlateSizes(forms, count, nullptr);
    auto* names = static_cast<LISTNAME*>(HeapAllocZeroed(ui->heap, sizeof(LISTNAME) * n));
    if (names != nullptr) {
      PsEnumPlateSizes(forms, count, reinterpret_cast<WCHAR*>(names));
      ui->plateCount = n;
      ui->plateNames = names;
      ok = true;
    }
  }
  MyFreeMem(forms);
  return ok;
}

}  // namespace

POPTPARAM FillOutOptType(POPTTYPE optType, BYTE type, WORD count, HANDLE heap) {
  optType->cbSize = sizeof(OPTTYPE);
  optType->Type = type;
  optType->Count = count;
  auto* params = static_cast<POPTPARAM>(HeapAllocZeroed(heap, sizeof(OPTPARAM) * count));
  if (params == nullptr) {
    return nullptr;
  }
  for (WORD i = 0; i < count; ++i) {
    params[i].cbSize = sizeof(OPTPARAM);
  }
  optType->pOptParam = params;
  return params;
}

int PackOptItemTemplate(PITEMPACK pack, const WORD* t, LONG sel) {
  ItemHead head{TextId(t[kTemplateNameId]),
                static_cast<BYTE>(t[kTemplateLevel] & 0xFF),
                static_cast<BYTE>(t[kTemplateDmPubId] & 0xFF),
                t[kTemplateItemId],
                t[kTemplateHelpIndex],
                sel,
                static_cast<BYTE>(t[kTemplateType]),
                0,
                t[kTemplateParamCount]};
  return PackItem(pack, head, [t](WORD i, OPTPARAM& param) {
    param.pData = TextId(t[kTemplateParams + 2 * i]);
    param.IconID = t[kTemplateParams + 2 * i + 1];
  });
}

int PackOptItemGroupHeader(PITEMPACK pack, WORD nameId, WORD iconId, DWORD helpIndex) {
  if (pack->nextItem == nullptr) {
    ++pack->itemCount;
    return 1;
  }
  POPTITEM item = pack->nextItem;
  item->cbSize = sizeof(OPTITEM);
  item->Flags |= OPTIF_CALLBACK;
  item->Level = 1;
  item->DMPubID = DMPUB_NONE;
  item->pName = TextId(nameId);
  item->Sel = iconId;
  item->pOptType = nullptr;
  item->HelpIndex = helpIndex;
  ++pack->nextItem;
  ++pack->itemCount;
  return 1;
}

int PackItemPlateSize(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId) {
  UIDATA* ui = pack->uiData;
  ItemHead head{TextId(IDS_CPSUI_FORMNAME),
                level,
                dmPubId,
                OPT_PLATESIZE,
                0,
                sel,
                TVOT_LISTBOX,
                OTS_LBCB_SORT,
                0};
  return PackNameList(pack, head, reinterpret_cast<WCHAR*>(ui->plateNames), kPlateNameChars,
                      ui->plateCount, IDI_CPSUI_STD_FORM);
}

int PackItemPlateKind(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId) {
  UIDATA* ui = pack->uiData;
  ItemHead head{TextId(IDS_PLATE_TYPE), level, dmPubId, OPT_PLATEKIND, 0, sel, TVOT_LISTBOX, 0, 0};
  return PackNameList(pack, head, reinterpret_cast<WCHAR*>(ui->kindNames), kListNameChars,
                      ui->kindCount, IDI_CPSUI_STD_FORM);
}

int PackItemBinName(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId) {
  UIDATA* ui = pack->uiData;
  ItemHead head{TextId(IDS_FEEDING), level, dmPubId, OPT_FEED, 0, sel, TVOT_LISTBOX, 0, 0};
  return PackNameList(pack, head, reinterpret_cast<WCHAR*>(ui->feedNames), kFeedNameChars,
                      ui->feedCount, IDI_CPSUI_PAPER_TRAY);
}

int PackItemColor(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId) {
  static constexpr ULONG_PTR kIcons[] = {IDI_CPSUI_MONO, IDI_CPSUI_COLOR};
  UIDATA* ui = pack->uiData;
  ItemHead head{TextId(IDS_COLOR), level, dmPubId, OPT_COLOR, 0, sel, TVOT_2STATES, 0, 0};
  // A two-state item has exactly the two choices its icons describe.
  DWORD count = ui->colorCount < 2 ? ui->colorCount : 2;
  return PackNameList(pack, head, reinterpret_cast<WCHAR*>(ui->colorNames), kListNameChars, count,
                      0, kIcons);
}

int PackItemMirror(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId) {
  UIDATA* ui = pack->uiData;
  ItemHead head{TextId(IDS_MIRROR), level, dmPubId, OPT_MIRROR, 0, sel, TVOT_LISTBOX, 0, 0};
  return PackNameList(pack, head, reinterpret_cast<WCHAR*>(ui->mirrorNames), kListNameChars,
                      ui->mirrorCount, IDI_CPSUI_OPTION2);
}

int PackItemDither(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId) {
  UIDATA* ui = pack->uiData;
  ItemHead head{TextId(IDS_DITHERING), level, dmPubId, OPT_DITHER, 0, sel, TVOT_LISTBOX, 0, 0};
  return PackNameList(pack, head, reinterpret_cast<WCHAR*>(ui->ditherNames), kListNameChars,
                      ui->ditherCount, IDI_CPSUI_OPTION2);
}

int PackItemCopies(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId) {
  return PackUpDown(pack, kItemInfoCopies, sel, level, dmPubId, kCopiesMax);
}

int PackItemDarkness(PITEMPACK pack, LONG sel, BYTE level, BYTE dmPubId) {
  return PackUpDown(pack, kItemInfoDensity, sel, level, dmPubId, kDensityMax);
}

int PackItemOrientation(PITEMPACK pack, const PLATEDEVMODE* devMode) {
  const DEVMODEW& pub = devMode->dmPublic;
  LONG sel = (pub.dmFields & DM_ORIENTATION) != 0 && pub.dmOrientation == DMORIENT_LANDSCAPE;
  return PackOptItemTemplate(pack, ItemInfo[kItemInfoOrientation], sel);
}

int PackItemAddForm(PITEMPACK pack, BYTE level, BYTE dmPubId) {
  return PackPushButton(pack, IDS_NEW_PLATE_SIZE, OPT_NEWPLATE, level, dmPubId);
}

int PackItemRemoveForm(PITEMPACK pack, BYTE level, BYTE dmPubId) {
  return PackPushButton(pack, IDS_REMOVE_PLATE_SIZE, OPT_REMOVEPLATE, level, dmPubId);
}

int PackPrinterPropertyItems(PITEMPACK pack) {
  UIDATA* ui = pack->uiData;
  PackOptItemGroupHeader(pack, IDS_PLATE, static_cast<WORD>(IDI_CPSUI_PAPER_OUTPUT), 0);
  PackItemPlateSize(pack, static_cast<LONG>(ui->plateIndex), 2, DMPUB_NONE);
  PackItemAddForm(pack, 2, DMPUB_NONE);
  PackItemRemoveForm(pack, 2, DMPUB_NONE);
  return 1;
}

int PackDocumentPropertyItems(PITEMPACK pack) {
  UIDATA* ui = pack->uiData;
  const PLATEPRIVATE& priv = ui->devMode.dmPrivate;
  PackItemPlateSize(pack, static_cast<LONG>(priv.plateIndex), 1, DMPUB_FORMNAME);
  PackItemPlateKind(pack, static_cast<LONG>(priv.plateKind), 1, DMPUB_MEDIATYPE);
  PackItemBinName(pack, static_cast<LONG>(priv.feedMode), 1, DMPUB_DEFSOURCE);
  PackItemCopies(pack, ui->devMode.dmPublic.dmCopies, 1, DMPUB_COPIES_COLLATE);
  PackItemOrientation(pack, &ui->devMode);
  PackItemColor(pack, static_cast<LONG>(priv.monoColor), 1, DMPUB_COLOR);
  // Dithering applies to monochrome only: in colour mode the item starts disabled.
  POPTITEM dither = pack->nextItem;
  if (PackItemDither(pack, static_cast<LONG>(priv.dither), 1, DMPUB_DITHERTYPE) != 0 &&
      dither != nullptr && priv.monoColor == 1) {
    dither->Flags |= OPTIF_DISABLED;
  }
  PackItemDarkness(pack, static_cast<LONG>(priv.darkness), 1, DMPUB_NONE);
  PackItemMirror(pack, static_cast<LONG>(priv.mirror), 1, DMPUB_NONE);
  return 1;
}

PCOMPROPSHEETUI PrepareDataForCommonUi(UIDATA* ui, PDLGPAGE pageId, PFNITEMPACKER packer) {
  HANDLE heap = ui->heap;

  // The name lists: the plate list from the forms database, then the fixed lists.
  if (!FillPlateNames(ui) || !FillList(heap, PsEnumBinNames, &ui->feedCount, &ui->feedNames) ||
      !FillList(heap, PsEnumPlateKind, &ui->kindCount, &ui->kindNames) ||
      !FillList(heap, PsEnumColor, &ui->colorCount, &ui->colorNames) ||
      !FillList(heap, PsEnumMirror, &ui->mirrorCount, &ui->mirrorNames) ||
      !FillList(heap, PsEnumDither, &ui->ditherCount, &ui->ditherNames)) {
    return nullptr;
  }

  auto* sheet = static_cast<PCOMPROPSHEETUI>(HeapAllocZeroed(heap, sizeof(COMPROPSHEETUI)));
  if (sheet == nullptr) {
    return nullptr;
  }
  sheet->cbSize = sizeof(COMPROPSHEETUI);
  sheet->Flags = ui->permission != 0 ? CPSUIF_UPDATE_PERMISSION : 0;
  sheet->hInstCaller = ghInstance;
  sheet->pCallerName = TextId(IDS_DRIVER_NAME);
  sheet->UserData = reinterpret_cast<ULONG_PTR>(ui);
  sheet->pHelpFile = nullptr;
  sheet->pDlgPage = pageId;
  sheet->cDlgPage = 0;
  sheet->IconID = kSheetIconId;
  sheet->pOptItemName = ui->driverName;
  sheet->CallerVersion = kDriverVersion;
  sheet->OptItemVersion = 0;

  // Counting pass, then the arrays, then the filling pass.
  ITEMPACK pack{};
  pack.uiData = ui;
  if (packer(&pack) == 0) {
    return nullptr;
  }
  auto* items = static_cast<POPTITEM>(HeapAllocZeroed(heap, sizeof(OPTITEM) * pack.itemCount));
  auto* types = static_cast<POPTTYPE>(HeapAllocZeroed(heap, sizeof(OPTTYPE) * pack.typeCount));
  if (items == nullptr || types == nullptr) {
    return nullptr;
  }
  pack.itemCount = 0;
  pack.typeCount = 0;
  pack.nextItem = items;
  pack.nextType = types;
  sheet->pOptItem = items;
  if (packer(&pack) == 0) {
    return nullptr;
  }
  sheet->cOptItem = pack.itemCount;
  return sheet;
}

int RePackItemPlateSize(POPTITEM item, UIDATA* ui) {
  if (item == nullptr) {
    return 1;
  }
  DWORD count = 0;
  FORM_INFO_1W* forms = GetDatabaseForms(ui->printer, &count);
  if (forms == nullptr) {
    return 0;
  }
  if (count == 0) {
    MyFreeMem(forms);
    return 0;
  }

  // New blocks first: when either cannot be had, the list and the item stay as they were (the
  // item's choices keep pointing into the old names).
  DWORD n = PsEnumPlateSizes(forms, count, nullptr);
  auto* names = static_cast<LISTNAME*>(HeapAllocZeroed(ui->heap, sizeof(LISTNAME) * n));
  auto* params = names == nullptr
                     ? nullptr
                     : static_cast<POPTPARAM>(HeapAllocZeroed(ui->heap, sizeof(OPTPARAM) * n));
  if (params == nullptr) {
    if (names != nullptr) {
      HeapFree(ui->heap, HEAP_NO_SERIALIZE, names);
    }
    MyFreeMem(forms);
    return 0;
  }
  PsEnumPlateSizes(forms, count, reinterpret_cast<WCHAR*>(names));
  MyFreeMem(forms);

  for (DWORD i = 0; i < n; ++i) {
    params[i].cbSize = sizeof(OPTPARAM);
    params[i].pData = names[i];
    params[i].IconID = IDI_CPSUI_STD_FORM;
  }
  // The old blocks stay in the heap until the sheet context ends, so a selected name that
  // pointed into the old list stays readable until the caller selects anew.
  POPTTYPE optType = item->pOptType;
  optType->Count = static_cast<WORD>(n);
  optType->pOptParam = params;
  ui->plateNames = names;
  ui->plateCount = n;
  return 1;
}
