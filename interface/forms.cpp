// Built-in and custom plates in the forms database, and the New Plate dialog.
#include "interface/forms.h"

#include <cstdio>
#include <cstring>

#include "interface/resources.h"
#include "platform/spooler.h"
#include "settings/host.h"
#include "settings/plates.h"
#include "settings/printer_data.h"
#include "settings/strings.h"

DLGPARAM dlgParam = {};
DLGPARAM* pDlgParam = nullptr;

namespace {

// Room for a text of the string table: at most 63 characters and the terminator.
constexpr int kStringChars = 64;
// A form name as the dialog reads and makes it: at most 31 characters and the terminator.
constexpr int kFormNameChars = 32;

// Shows one of the dialog's refusals (string 136, 137 or 138) over the dialog.
void ShowRefusal(HWND dialog, UINT stringId) {
  WCHAR text[kStringChars] = {};
  LoadStringW(ghInstance, stringId, text, kStringChars);
  MessageBoxW(dialog, text, u"Error", MB_OK);
}

// The OK button: checks the fields in order and adds the plate. TRUE when the dialog may end.
BOOL AcceptNewPlate(HWND dialog) {
  const UINT width = GetDlgItemInt(dialog, IDC_PLATE_WIDTH, nullptr, FALSE);
  if (width < kPlateWidthMin || width > kPlateWidthMax) {
    ShowRefusal(dialog, IDS_BAD_WIDTH);
    return FALSE;
  }
  // The lower bound is the automatic feed's; the manual feed's 60 mm is not enforced here.
  const UINT length = GetDlgItemInt(dialog, IDC_PLATE_LENGTH, nullptr, FALSE);
  if (length < kPlateLengthMin || length > kPlateLengthMax) {
    ShowRefusal(dialog, IDS_BAD_LENGTH);
    return FALSE;
  }
  WCHAR name[kFormNameChars] = {};
  GetWindowTextW(GetDlgItem(dialog, IDC_PLATE_NAME), name, kFormNameChars);
  if (name[0] == 0) {
    ShowRefusal(dialog, IDS_BAD_NAME);
    return FALSE;
  }

  WCHAR formName[kFormNameChars];
  FormatPlateName(formName, name, width, length);
  FORM_INFO_1W form = MakePlateForm(formName, static_cast<LONG>(width), static_cast<LONG>(length));
  if (pDlgParam != nullptr && pDlgParam->uiData != nullptr &&
      pDlgParam->uiData->printer != nullptr) {
    AddPlateForms(pDlgParam->uiData->printer, &form);
  }
  return TRUE;
}

}  // namespace

FORM_INFO_1W MakePlateForm(WCHAR* name, LONG widthMm, LONG lengthMm) {
  FORM_INFO_1W form = {};
  form.Flags = FORM_PRINTER;
  form.pName = name;
  form.Size.cx = widthMm * 1000;
  form.Size.cy = lengthMm * 1000;
  form.ImageableArea.left = 0;
  form.ImageableArea.top = 0;
  form.ImageableArea.right = widthMm * 1000;
  form.ImageableArea.bottom = lengthMm * 1000;
  return form;
}

void FormatPlateName(WCHAR* out, const WCHAR* name, UINT widthMm, UINT lengthMm) {
  // The name goes through the code page (characters it lacks become its default character) and
  // a byte formatter, in the manner of the built-in names such as "Plate(20mmX 80mm)".
  CHAR ansiName[kFormNameChars];
  CopyUnicode2Str(ansiName, name, kFormNameChars);
  CHAR formatted[kFormNameChars + 32];
  std::snprintf(formatted, sizeof(formatted), "%s(%2ummX%3umm)", ansiName, widthMm, lengthMm);
  CopyStr2Unicode(out, formatted, kFormNameChars);
}

int AddPlateForms(HANDLE printer, FORM_INFO_1W* form) {
  AddFormW(printer, 1, reinterpret_cast<LPBYTE>(form));
  WritePrinterDword(printer, kFormsInstalledValue, kFormsInstalled);
  return 1;
}

int AddPrinterForms(HANDLE printer) {
  DWORD installed = 0;
  if (ReadPrinterDword(printer, kFormsInstalledValue, &installed) && installed == kFormsInstalled) {
    return 1;
  }
  for (const DEFFORM& row : defform) {
    WCHAR name[kStringChars] = {};
    if (LoadStringW(ghInstance, row.stringId, name, kStringChars) == 0) {
      // Without the module's string table (a module handle not yet known) the table's own name
      // is the same text.
      CopyStringW(name, row.name, kStringChars);
    }
    FORM_INFO_1W form = {};
    form.Flags = FORM_PRINTER;
    form.pName = name;
    form.Size.cx = row.width;
    form.Size.cy = row.length;
    form.ImageableArea.right = row.width;
    form.ImageableArea.bottom = row.length;
    AddFormW(printer, 1, reinterpret_cast<LPBYTE>(&form));
  }
  WritePrinterDword(printer, kFormsInstalledValue, kFormsInstalled);
  return 1;
}

void RemovePrinterForms(HANDLE printer, const WCHAR* name) {
  if (name == nullptr) return;
  DWORD count = 0;
  FORM_INFO_1W* forms = GetDatabaseForms(printer, &count);
  if (forms == nullptr) return;
  for (DWORD i = 0; i < count; ++i) {
    const WCHAR* formName = forms[i].pName;
    if (formName == nullptr) continue;
    size_t k = 0;
    while (formName[k] != 0 && formName[k] == name[k]) ++k;
    if (formName[k] == name[k]) {
      DeleteFormW(printer, formName);
      WritePrinterDword(printer, kFormsInstalledValue, kFormsRemoved);
      break;
    }
  }
  MyFreeMem(forms);
}

INT_PTR CALLBACK AddformDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG: {
      pDlgParam = reinterpret_cast<DLGPARAM*>(lParam);
      HWND nameEdit = GetDlgItem(dialog, IDC_PLATE_NAME);
      SetWindowTextW(nameEdit, u"");
      SetDlgItemInt(dialog, IDC_PLATE_WIDTH, kPlateWidthDefault, FALSE);
      SetDlgItemInt(dialog, IDC_PLATE_LENGTH, kPlateLengthDefault, FALSE);
      SendMessageW(nameEdit, EM_LIMITTEXT, 50, 0);
      SendDlgItemMessageW(dialog, IDC_PLATE_WIDTH, EM_LIMITTEXT, 2, 0);
      SendDlgItemMessageW(dialog, IDC_PLATE_LENGTH, EM_LIMITTEXT, 3, 0);
      SendDlgItemMessageW(dialog, IDC_WIDTH_SPIN, UDM_SETRANGE, 0,
                          MAKELPARAM(kPlateWidthMax, kPlateWidthMin));
      SendDlgItemMessageW(dialog, IDC_LENGTH_SPIN, UDM_SETRANGE, 0,
                          MAKELPARAM(kPlateLengthMax, kPlateLengthMin));
      ShowWindow(dialog, SW_SHOW);
      SetFocus(nameEdit);
      return 0;
    }
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_DEFAULT:
          // The sizes go back to their defaults; the name stays as typed.
          SetDlgItemInt(dialog, IDC_PLATE_WIDTH, kPlateWidthDefault, FALSE);
          SetDlgItemInt(dialog, IDC_PLATE_LENGTH, kPlateLengthDefault, FALSE);
          return 0;
        case IDCANCEL:
          EndDialog(dialog, IDCANCEL);
          return 1;
        case IDOK:
          if (!AcceptNewPlate(dialog)) return 0;
          EndDialog(dialog, IDOK);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}
