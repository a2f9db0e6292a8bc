// Reactions of the printer and document sheets to the user's changes, push buttons and applies.
#include "interface/callbacks.h"

#include <cstdio>

#include "interface/forms.h"
#include "interface/optitems.h"
#include "interface/resources.h"
#include "platform/winuser.h"
#include "settings/item_settings.h"
#include "settings/printer_properties.h"
#include "settings/strings.h"

namespace {

// The question before a plate is removed: at most 31 bytes of its name in the code page.
constexpr int kQuestionNameBytes = 32;
constexpr int kQuestionChars = 64;

// The choice `sel` of a list item, or null when the item has no such choice.
WCHAR* ChoiceText(const OPTITEM* item, LONG sel) {
  if (item == nullptr || item->pOptType == nullptr || item->pOptType->pOptParam == nullptr ||
      sel < 0 || sel >= item->pOptType->Count) {
    return nullptr;
  }
  return item->pOptType->pOptParam[sel].pData;
}

// "New PLATE SIZE": runs the New Plate dialog and, when it added a plate, selects the last entry
// of the rebuilt plate list, which is where the forms database enumerates a new form. The last
// entry is selected also when the database refused the new plate.
void NewPlate(UIDATA* ui, PCPSUICBPARAM param) {
  dlgParam.comPropSheet = ui->comPropSheet;
  dlgParam.comPropSheetHandle = ui->comPropSheetHandle;
  dlgParam.uiData = ui;
  dlgParam.callbackParam = param;
  const INT_PTR result = DialogBoxParamW(ghInstance, MAKEINTRESOURCEW(IDD_NEWPLATE), ui->dialog,
                                         AddformDlgProc, reinterpret_cast<LPARAM>(&dlgParam));
  if (result != IDOK) return;

  POPTITEM plates = FindOptItem(param->pOptItem, param->cOptItem, OPT_PLATESIZE);
  if (plates == nullptr) return;
  RePackItemPlateSize(plates, ui);
  const WORD count = plates->pOptType != nullptr ? plates->pOptType->Count : 0;
  if (count > 0) {
    plates->Sel = count - 1;
    ui->selectedPlateName = ChoiceText(plates, plates->Sel);
    ui->plateIndex = static_cast<DWORD>(plates->Sel);
  }
  plates->Flags |= OPTIF_CHANGED;
}

// "Remove PLATE SIZE": the plate last selected in this sheet, else the one the list shows, is
// removed from the forms database once the user confirms; then the first plate is selected.
void RemovePlate(UIDATA* ui, PCPSUICBPARAM param) {
  POPTITEM plates = FindOptItem(param->pOptItem, param->cOptItem, OPT_PLATESIZE);
  const WCHAR* name = ui->selectedPlateName;
  if (name == nullptr) {
    // A selection outside the list (a stored plate index beyond its end) names no plate.
    name = plates != nullptr ? ChoiceText(plates, plates->Sel) : nullptr;
    if (name == nullptr) return;
  }

  CHAR ansiName[kQuestionNameBytes];
  CopyUnicode2Str(ansiName, name, kQuestionNameBytes);
  CHAR question[kQuestionChars];
  std::snprintf(question, sizeof(question), "Remove Form(%s) ?", ansiName);
  WCHAR wideQuestion[kQuestionChars];
  CopyStr2Unicode(wideQuestion, question, kQuestionChars);
  if (MessageBoxW(ui->dialog, wideQuestion, u"PLATE PRINTER", MB_OKCANCEL) != IDOK) return;

  RemovePrinterForms(ui->printer, name);
  if (plates == nullptr) return;
  RePackItemPlateSize(plates, ui);
  plates->Sel = 0;
  ui->selectedPlateName = ChoiceText(plates, 0);
  ui->plateIndex = 0;
  plates->Flags |= OPTIF_CHANGED;
}

// Both callbacks start alike: the sheet context, its window, and its permission.
UIDATA* Begin(PCPSUICBPARAM param) {
  if (param == nullptr) return nullptr;
  auto* ui = reinterpret_cast<UIDATA*>(param->UserData);
  if (!IsValidUiData(ui)) return nullptr;
  ui->dialog = param->hDlg;
  return ui->permission != 0 ? ui : nullptr;
}

}  // namespace

POPTITEM FindOptItem(POPTITEM items, WORD count, ULONG_PTR itemId) {
  if (items == nullptr) return nullptr;
  for (WORD i = 0; i < count; ++i) {
    if (items[i].UserData == itemId) return &items[i];
  }
  return nullptr;
}

LONG PrnPropSelChange(UIDATA* ui, PCPSUICBPARAM param) {
  POPTITEM item = param->pCurItem;
  if (item->UserData == OPT_PLATESIZE) {
    if (WCHAR* name = ChoiceText(item, item->Sel)) {
      ui->selectedPlateName = name;
      ui->plateIndex = static_cast<DWORD>(item->Sel);
    }
  }
  item->Flags |= OPTIF_CHANGED;
  return CPSUICB_ACTION_OPTIF_CHANGED;
}

LONG PrnPropApplyNow(UIDATA* ui, PCPSUICBPARAM param) {
  const ItemSettingsView view = ItemSettingsOf(ui);
  SaveItemProperties(&view);
  param->Result = CPSUI_OK;
  return CPSUICB_ACTION_ITEMS_APPLIED;
}

LONG DocPropSelChange(UIDATA* ui, PCPSUICBPARAM param) {
  POPTITEM item = param->pCurItem;
  const LONG sel = item->Sel;
  const DWORD value = static_cast<DWORD>(sel);
  DEVMODEW& pub = ui->devMode.dmPublic;
  PLATEPRIVATE& priv = ui->devMode.dmPrivate;
  LONG action = CPSUICB_ACTION_OPTIF_CHANGED;

  switch (item->UserData) {
    case OPT_PLATESIZE:
      if (const WCHAR* name = ChoiceText(item, sel)) {
        CopyStringW(priv.plateName, name, 32);
        priv.plateIndex = value;
        priv.changedItems |= ITEM_PLATE;
      }
      break;
    case OPT_PLATEKIND:
      priv.plateKind = value;
      ui->plateKind = value;
      priv.changedItems |= ITEM_PLATEKIND;
      break;
    case OPT_FEED:
      priv.feedMode = value;
      ui->feedMode = value;
      priv.changedItems |= ITEM_FEED;
      break;
    case OPT_MIRROR:
      priv.mirror = value;
      ui->mirror = value;
      priv.changedItems |= ITEM_MIRROR;
      break;
    case OPT_DITHER:
      priv.dither = value;
      ui->properties.dither = value;
      priv.changedItems |= ITEM_DITHER;
      break;
    case OPT_ORIENTATION:
      // The orientation is a public field and has no item bit.
      pub.dmOrientation = sel == 0 ? DMORIENT_PORTRAIT : DMORIENT_LANDSCAPE;
      break;
    case OPT_COLOR: {
      priv.monoColor = value;
      ui->properties.monoColor = value;
      priv.changedItems |= ITEM_MONOCOLOR;
      // Dithering applies to monochrome only; its choice is kept either way.
      if (POPTITEM dither = FindOptItem(param->pOptItem, param->cOptItem, OPT_DITHER)) {
        if (sel == 1) {
          dither->Flags |= OPTIF_DISABLED;
        } else {
          dither->Flags &= ~static_cast<DWORD>(OPTIF_DISABLED);
        }
        dither->Flags |= OPTIF_CHANGED;
      }
      action = CPSUICB_ACTION_REINIT_ITEMS;
      break;
    }
    case OPT_DARKNESS:
      priv.darkness = value;
      ui->properties.darkness = value;
      priv.changedItems |= ITEM_DARKNESS;
      break;
    case OPT_COPIES:
      priv.copies = value;
      pub.dmCopies = static_cast<SHORT>(sel);
      ui->properties.copies = value;
      priv.changedItems |= ITEM_COPIES;
      break;
    default:
      break;
  }
  item->Flags |= OPTIF_CHANGED;
  return action;
}

LONG DocPropApplyChange(UIDATA* ui, POPTITEM /*currentItem*/) {
  const ItemSettingsView view = ItemSettingsOf(ui);
  SaveItemProperties(&view);
  SavePrinterProperties(ui->printer, &ui->properties, kPropertiesSize);
  return 1;
}

LONG CALLBACK PrinterPropertyCallback(PCPSUICBPARAM param) {
  UIDATA* ui = Begin(param);
  if (ui == nullptr) return CPSUICB_ACTION_NONE;
  switch (param->Reason) {
    case CPSUICB_REASON_SEL_CHANGED:
    case CPSUICB_REASON_ECB_CHANGED:
      return PrnPropSelChange(ui, param);
    case CPSUICB_REASON_PUSHBUTTON:
      if (param->pCurItem != nullptr) {
        if (param->pCurItem->UserData == OPT_NEWPLATE) {
          NewPlate(ui, param);
        } else if (param->pCurItem->UserData == OPT_REMOVEPLATE) {
          RemovePlate(ui, param);
        }
      }
      return CPSUICB_ACTION_OPTIF_CHANGED;
    case CPSUICB_REASON_APPLYNOW:
      return PrnPropApplyNow(ui, param);
    case CPSUICB_REASON_ITEMS_REVERTED:
      return CPSUICB_ACTION_OPTIF_CHANGED;
    default:
      return CPSUICB_ACTION_NONE;
  }
}

LONG CALLBACK DocPropertyCallback(PCPSUICBPARAM param) {
  UIDATA* ui = Begin(param);
  if (ui == nullptr) return CPSUICB_ACTION_NONE;
  switch (param->Reason) {
    case CPSUICB_REASON_SEL_CHANGED:
    case CPSUICB_REASON_ECB_CHANGED:
      return DocPropSelChange(ui, param);
    case CPSUICB_REASON_APPLYNOW: {
      PLATEPRIVATE& priv = ui->devMode.dmPrivate;
      priv.appliedItems = priv.changedItems;
      priv.sheetMark = kSheetMarkApplied;
      DocPropApplyChange(ui, param->pCurItem);
      return CPSUICB_ACTION_ITEMS_APPLIED;
    }
    case CPSUICB_REASON_ITEMS_REVERTED:
      return CPSUICB_ACTION_OPTIF_CHANGED;
    default:
      return CPSUICB_ACTION_NONE;
  }
}
