// The built-in plate table, the forms database read, and the form lookup of a device mode.
#include "settings/plates.h"

#include <cstring>

#include "settings/host.h"
#include "settings/item_settings.h"
#include "settings/strings.h"

// Holds the built-in plates, with sizes in thousandths of a millimetre, and resolves a device
// mode's form against the spooler's forms database. ValidateDevModeForm reads the database into a
// temporary buffer, searches it by name or paper number under the rules of the current build,
// writes the match back into the record and frees the buffer. The remaining functions describe a
// single form or find a plate by its list position.
const DEFFORM defform[kBuiltinPlateCount] = {
    {201, u"Plate(20mmX 80mm)", 20000, 80000},  {202, u"Plate(20mmX100mm)", 20000, 100000},
    {203, u"Plate(30mmX100mm)", 30000, 100000}, {204, u"Plate(30mmX150mm)", 30000, 150000},
    {205, u"Plate(30mmX200mm)", 30000, 200000}, {206, u"Plate(40mmX100mm)", 40000, 100000},
    {207, u"Plate(40mmX150mm)", 40000, 150000}, {208, u"Plate(40mmX200mm)", 40000, 200000},
    {209, u"Plate(40mmX250mm)", 40000, 250000}, {210, u"Plate(40mmX300mm)", 40000, 300000},
    {211, u"Plate(50mmX150mm)", 50000, 150000}, {212, u"Plate(50mmX200mm)", 50000, 200000},
    {213, u"Plate(50mmX250mm)", 50000, 250000}, {214, u"Plate(50mmX300mm)", 50000, 300000},
    {215, u"Plate(60mmX150mm)", 60000, 150000}, {216, u"Plate(60mmX200mm)", 60000, 200000},
    {217, u"Plate(60mmX250mm)", 60000, 250000}, {218, u"Plate(60mmX300mm)", 60000, 300000},
    {219, u"Plate(70mmX300mm)", 70000, 300000}, {220, u"Plate(80mmX500mm)", 80000, 500000},
};

FORM_INFO_1W* GetDatabaseForms(HANDLE printer, DWORD* count) {
  DWORD needed = 0;
  DWORD returned = 0;
  // The sizing call must fail for want of a buffer; anything else means no usable database.
  if (MyEnumForms(printer, 1, nullptr, 0, &needed, &returned) ||
      MyGetLastError() != ERROR_INSUFFICIENT_BUFFER || needed == 0) {
    return nullptr;
  }
  // Another process may add forms between the two calls: a fill that finds the buffer too small
  // reports the size the list has now, and is asked again with that much room.
  for (int attempt = 1;; ++attempt) {
    auto* forms = static_cast<FORM_INFO_1W*>(MyAllocMem(needed));
    if (forms == nullptr) return nullptr;
    if (MyEnumForms(printer, 1, reinterpret_cast<BYTE*>(forms), needed, &needed, &returned)) {
      if (count != nullptr) *count = returned;
      return forms;
    }
    const DWORD error = MyGetLastError();
    MyFreeMem(forms);
    if (error != ERROR_INSUFFICIENT_BUFFER || needed == 0 || attempt == kFormReadAttempts) {
      return nullptr;
    }
  }
}

namespace {

// Letter case folding for form names: ASCII and the Latin-1 letters.
WCHAR FoldCase(WCHAR c) {
  if (c >= u'A' && c <= u'Z') return static_cast<WCHAR>(c + 32);
  // 0xD7 is the multiplication sign, not a letter; adding 32 would turn it into the division sign,
  // 0xF7. It therefore never matches the X in the built-in names.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<WCHAR>(c + 32);
  return c;
}

// Whole-string comparison without regard to letter case. `name` is a fixed field of at most
// `limit` characters that need not be terminated inside it.
bool SameName(const WCHAR* name, size_t limit, const WCHAR* formName) {
  if (formName == nullptr) return false;
  size_t i = 0;
  for (; i < limit && name[i] != 0; ++i) {
    if (formName[i] == 0 || FoldCase(name[i]) != FoldCase(formName[i])) return false;
  }
  // The form name must end where the field's text ends, so a mere prefix is no match. A field
  // filled to its limit matches only a form name of exactly that length.
  return formName[i] == 0;
}

// The first entry, in enumeration order, whose name matches; -1 when none does.
LONG FindByName(const FORM_INFO_1W* forms, DWORD count, const WCHAR* name, size_t limit) {
  for (DWORD i = 0; i < count; ++i) {
    if (SameName(name, limit, forms[i].pName)) return static_cast<LONG>(i);
  }
  return -1;
}

LONG FindByPaperNumber(const DEVMODEW& pub, DWORD count) {
  // Paper numbers are 1-based positions in the whole enumeration: with 120 forms, number 120 gives
  // index 119, while 0 and 121 give -1.
  if ((pub.dmFields & DM_PAPERSIZE) && pub.dmPaperSize >= 1 &&
      static_cast<DWORD>(pub.dmPaperSize) <= count) {
    return pub.dmPaperSize - 1;
  }
  return -1;
}

LONG FindInterfaceForm(const FORM_INFO_1W* forms, DWORD count, const PLATEDEVMODE& record) {
  const DEVMODEW& pub = record.dmPublic;
  // A form name takes precedence over a paper number, and a name that is not found ends the search
  // without trying the number. ITEM_PLATE counts only when DM_FORMNAME is set.
  if (pub.dmFields & DM_FORMNAME) {
    if (record.dmPrivate.appliedItems & ITEM_PLATE) {
      return FindByName(forms, count, record.dmPrivate.plateName, 32);
    }
    return FindByName(forms, count, pub.dmFormName, CCHFORMNAME);
  }
  return FindByPaperNumber(pub, count);
}

// The render lookup tries the document's form first, and the private plate name whenever that
// finds nothing.
LONG FindRenderForm(const FORM_INFO_1W* forms, DWORD count, const PLATEDEVMODE& record) {
  const DEVMODEW& pub = record.dmPublic;
  const bool platePicked = (record.dmPrivate.appliedItems & ITEM_PLATE) != 0;
  LONG found = -1;
  if (pub.dmFields & DM_FORMNAME) {
    found = platePicked ? FindByName(forms, count, record.dmPrivate.plateName, 32)
                        : FindByName(forms, count, pub.dmFormName, CCHFORMNAME);
  } else if (platePicked) {
    found = FindByName(forms, count, record.dmPrivate.plateName, 32);
  } else {
    found = FindByPaperNumber(pub, count);
  }
  // This fallback ignores the ITEM_PLATE mark. A default render record, whose form name matches no
  // built-in plate, can still resolve through its private plateName.
  if (found < 0) found = FindByName(forms, count, record.dmPrivate.plateName, 32);
  return found;
}

void FillFoundForm(const FORM_INFO_1W& form, PLATEDEVMODE* record, FORMENTRY* entry) {
  if (entry != nullptr) {
    entry->form = form;
    CopyStringW(entry->name, form.pName, 32);
    // The copied structure still points at the name inside the forms buffer, which is freed right
    // after this; the entry must point at its own copy.
    entry->form.pName = entry->name;
  }
  DEVMODEW& pub = record->dmPublic;
  // The public fields hold tenths of a millimetre, so a 40000 by 150000 form is stored as 400 by
  // 1500.
  pub.dmPaperWidth = static_cast<SHORT>(form.Size.cx / 100);
  pub.dmPaperLength = static_cast<SHORT>(form.Size.cy / 100);
  // The form is now identified by name, and 0 is a number FindByPaperNumber never accepts.
  if constexpr (kInterfaceBuild) pub.dmPaperSize = 0;
  pub.dmFields |= DM_FORMNAME;
  CopyStringW(pub.dmFormName, form.pName, CCHFORMNAME);
}

}  // namespace

int ValidateDevModeForm(const ItemSettingsView* view, PLATEDEVMODE* record, FORMENTRY* entry) {
  DWORD count = 0;
  FORM_INFO_1W* forms = GetDatabaseForms(view->printer, &count);
  if (forms == nullptr || count == 0) {
    MyFreeMem(forms);
    return kFormNotFound;
  }

  LONG found = -1;
  if constexpr (kRenderBuild) {
    // The device instance's item settings are loaded here, overridden by this record's marks.
    ItemSettingsView device = *view;
    // Only the copy of the view is changed, but its pointers are still the caller's, so the load
    // below updates the caller's own item fields, whether or not a form is found afterwards.
    if (device.devMode == nullptr) device.devMode = record;
    LoadItemRegistry(&device);
    found = FindRenderForm(forms, count, *record);
  } else {
    found = FindInterfaceForm(forms, count, *record);
  }

  // The match must be copied out before the buffer is freed.
  if (found >= 0) FillFoundForm(forms[found], record, entry);
  MyFreeMem(forms);
  return found >= 0 ? kFormFound : kFormNotFound;
}

int ValidateDevModeForm(HANDLE printer, PLATEDEVMODE* record, FORMENTRY* entry) {
  ItemSettings scratch;
  const ItemSettingsView view = scratch.View(printer, record);
  return ValidateDevModeForm(&view, record, entry);
}

BOOL FormSupportedOnPrinter(const FORM_INFO_1W* form, PRINTERFORMINFO* info, DWORD /*flag*/) {
  CHAR ansiName[32];
  CopyUnicode2Str(ansiName, form->pName, 32);
  if (info != nullptr) FillStandardPrinterFormInfo(info, form, ansiName);
  return TRUE;
}

void FillStandardPrinterFormInfo(PRINTERFORMINFO* info, const FORM_INFO_1W* form,
                                 const CHAR* ansiName) {
  CopyStringA(info->formNameAnsi, ansiName, sizeof(info->formNameAnsi));
  FillPrinterFormInfoCommon(info, form);
}

void FillPrinterFormInfoCommon(PRINTERFORMINFO* info, const FORM_INFO_1W* form) {
  CopyStringW(info->formName, form->pName, 32);
  // Sizes stay in thousandths of a millimetre here, unlike the tenths in the device mode.
  info->paperWidth = form->Size.cx;
  info->paperHeight = form->Size.cy;
  info->imageableArea = form->ImageableArea;
  info->landscape = 0;
}

// Counts only FORM_PRINTER entries, the same order PsEnumPlateSizes lists. If entries 0, 2 and 5
// carry the flag, plateIndex 1 gives entry 2 and plateIndex 3 gives null. The result points into
// forms and lives no longer than that buffer.
const FORM_INFO_1W* FindPlateInList(const FORM_INFO_1W* forms, DWORD count, DWORD plateIndex) {
  DWORD position = 0;
  for (DWORD i = 0; i < count; ++i) {
    if ((forms[i].Flags & FORM_PRINTER) == 0) continue;
    if (position == plateIndex) return &forms[i];
    ++position;
  }
  return nullptr;
}
