// Listings of the plates of a forms buffer (interface build).
#include "settings/host.h"
#include "settings/plates.h"
#include "settings/strings.h"

// Lists the forms flagged FORM_PRINTER into arrays the caller supplies and returns how many were
// listed. Output arrays may be null, so a first call can count and a second fill.
static_assert(kInterfaceBuild, "the plate listings belong to the interface build");

namespace {
constexpr size_t kNameSlot = 64;  // wide characters per listed name
}

DWORD PsEnumPlateSizes(const FORM_INFO_1W* forms, DWORD count, WCHAR* names) {
  DWORD listed = 0;
  for (DWORD i = 0; i < count; ++i) {
    if ((forms[i].Flags & FORM_PRINTER) == 0) continue;
    // Slots are packed by listed position, not form index: the second listed name starts at
    // character 64.
    if (names != nullptr) CopyStringW(names + listed * kNameSlot, forms[i].pName, kNameSlot);
    ++listed;
  }
  return listed;
}

DWORD PsEnumPaperSizes(const FORM_INFO_1W* forms, DWORD count, WCHAR* names, WORD* paperNumbers,
                       LONG* sizes) {
  DWORD listed = 0;
  for (DWORD i = 0; i < count; ++i) {
    PRINTERFORMINFO scratch;
    if ((forms[i].Flags & FORM_PRINTER) == 0 || !FormSupportedOnPrinter(&forms[i], &scratch, 1)) {
      continue;
    }
    if (sizes != nullptr) {
      // Thousandths of a millimetre become tenths: 40000 gives 400.
      sizes[2 * listed] = forms[i].Size.cx / 100;
      sizes[2 * listed + 1] = forms[i].Size.cy / 100;
    }
    if (names != nullptr) CopyStringW(names + listed * kNameSlot, forms[i].pName, kNameSlot);
    // The number counts skipped forms too, because FindByPaperNumber turns it back into an index
    // by subtracting 1.
    if (paperNumbers != nullptr) paperNumbers[listed] = static_cast<WORD>(i + 1);
    ++listed;
  }
  return listed;
}
