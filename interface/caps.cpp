// Capability queries and the fixed option lists.
#include "interface/caps.h"

#include "interface/resources.h"
#include "platform/kernel.h"
#include "platform/winuser.h"
#include "settings/devmode_record.h"
#include "settings/host.h"
#include "settings/plates.h"
#include "settings/strings.h"

namespace {

// Loads string `id` of the module and copies it into a slot of `slotChars` characters.
void LoadIntoSlot(WCHAR* slot, UINT id, int slotChars) {
  // Zeroed first, so an id that cannot be loaded yields an empty text. LoadStringW cuts longer
  // strings to 63 characters plus the terminator.
  WCHAR text[kOptionNameChars] = {};
  LoadStringW(ghInstance, id, text, kOptionNameChars);
  CopyStringW(slot, text, static_cast<size_t>(slotChars));
}

// Fills `count` slots of 64 characters from consecutive string ids; returns the count.
DWORD EnumStrings(WCHAR* names, const UINT* ids, DWORD count) {
  if (names != nullptr) {
    for (DWORD i = 0; i < count; ++i) {
      // Slots are addressed in characters, not bytes: entry 2 starts at character 128 however
      // short the texts before it are.
      LoadIntoSlot(names + i * kOptionNameChars, ids[i], kOptionNameChars);
    }
  }
  return count;
}

// Picks the queries that go to AnswerFormCapability instead of the switch in Answer. The two must
// agree: a code listed here without a case there answers -1, and a case there without a listing
// here is never reached.
bool IsFormCapability(WORD capability) {
  return capability == DC_PAPERS || capability == DC_PAPERSIZE || capability == DC_MINEXTENT ||
         capability == DC_MAXEXTENT || capability == DC_PAPERNAMES;
}

// The answers that read the forms database. -1 when it cannot be read or is empty.
LONG AnswerFormCapability(HANDLE printer, WORD capability, void* output) {
  DWORD count = 0;
  FORM_INFO_1W* forms = GetDatabaseForms(printer, &count);
  if (forms == nullptr) {
    return -1;
  }
  // Stays -1 for an empty database, so even the two extent queries, whose answers are constants,
  // need at least one form. The buffer is released below in either case.
  LONG answer = -1;
  if (count > 0) {
    switch (capability) {
      case DC_PAPERS:
        // One enumerator serves three queries: at most one of its name, number and size buffers is
        // given each time. When output is null all three are null and only the count comes back.
        answer = static_cast<LONG>(
            PsEnumPaperSizes(forms, count, nullptr, static_cast<WORD*>(output), nullptr));
        break;
      case DC_PAPERSIZE:
        answer = static_cast<LONG>(
            PsEnumPaperSizes(forms, count, nullptr, nullptr, static_cast<LONG*>(output)));
        break;
      case DC_PAPERNAMES:
        answer = static_cast<LONG>(
            PsEnumPaperSizes(forms, count, static_cast<WCHAR*>(output), nullptr, nullptr));
        break;
      case DC_MINEXTENT:
        answer = kMinExtent;
        break;
      case DC_MAXEXTENT:
        answer = kMaxExtent;
        break;
    }
  }
  MyFreeMem(forms);
  return answer;
}

// The merged record supplies only the field, size, version and TrueType answers; the others come
// from constants, the fixed lists or the forms database.
LONG Answer(HANDLE printer, WORD capability, void* output, const PLATEDEVMODE& record) {
  const DEVMODEW& pub = record.dmPublic;
  if (IsFormCapability(capability)) {
    return AnswerFormCapability(printer, capability, output);
  }
  switch (capability) {
    case DC_FIELDS:
      return static_cast<LONG>(pub.dmFields);
    case DC_BINS:
      return static_cast<LONG>(PsEnumBins(static_cast<WORD*>(output)));
    case DC_DUPLEX:
      return 0;
    case DC_SIZE:
      return pub.dmSize;
    case DC_EXTRA:
      return pub.dmDriverExtra;
    case DC_VERSION:
      return pub.dmSpecVersion;
    case DC_DRIVER:
      return pub.dmDriverVersion;
    case DC_BINNAMES:
      return static_cast<LONG>(PsEnumBinNames(static_cast<WCHAR*>(output)));
    case DC_ENUMRESOLUTIONS:
      return static_cast<LONG>(PsEnumResolutions(static_cast<LONG*>(output)));
    case DC_FILEDEPENDENCIES:
      if (output != nullptr) {
        *static_cast<WCHAR*>(output) = 0;
      }
      return 0;
    case DC_TRUETYPE:
      // Both bits together give 6, but only when the merged record has DM_TTOPTION among its
      // fields; otherwise the answer is 0.
      return (pub.dmFields & DM_TTOPTION) != 0 ? (DCTT_DOWNLOAD | DCTT_SUBDEV) : 0;
    case DC_ORIENTATION:
      return 270;
    case DC_COPIES:
      return 999;
  }
  return -1;
}

}  // namespace

KV_API LONG DrvDeviceCapabilities(HANDLE printer, LPWSTR deviceName, WORD capability, void* output,
                                  DEVMODEW* callerRecord) {
  // Every answer is computed against the defaults merged with the caller's record, so a record
  // that cannot be merged fails every query.
  auto* record = static_cast<PLATEDEVMODE*>(GlobalAlloc(GMEM_FIXED, sizeof(PLATEDEVMODE)));
  // GMEM_FIXED makes the returned handle the memory's own address, which is why it can be cast to
  // a record above and passed to GlobalFree below.
  if (record == nullptr) {
    return -1;
  }
  LONG answer = -1;
  SetDefaultDevMode(record, deviceName);
  // The defaults must be in place before the caller's record is merged over them. The range test
  // lets 1 to 18 through, so DC_BINADJUST (19) leaves answer at -1 and never reaches Answer.
  if (ValidateSetDevMode(record, callerRecord) && capability >= DC_FIELDS &&
      capability <= DC_COPIES) {
    answer = Answer(printer, capability, output, *record);
  }
  GlobalFree(record);
  return answer;
}

DWORD PsEnumPlateKind(WCHAR* names) {
  static constexpr UINT kIds[] = {IDS_KIND_POLYACRYLATE, IDS_KIND_RIGID_PVC, IDS_KIND_ROLL_GLOSSY,
                                  IDS_KIND_ROLL_DULL,    IDS_KIND_SOFT_PVC,  IDS_KIND_LABELS};
  return EnumStrings(names, kIds, 6);
}

DWORD PsEnumColor(WCHAR* names) {
  // Position 1 must remain the colour choice: DocPropSelChange disables the dithering item when
  // the selection is 1.
  static constexpr UINT kIds[] = {IDS_MONOCHROME, IDS_COLOR_CHOICE};
  return EnumStrings(names, kIds, 2);
}

DWORD PsEnumMirror(WCHAR* names) {
  static constexpr UINT kIds[] = {IDS_NO, IDS_YES};
  return EnumStrings(names, kIds, 2);
}

DWORD PsEnumDither(WCHAR* names) {
  static constexpr UINT kIds[] = {IDS_DITHER_NONE, IDS_DITHER_FINE, IDS_DITHER_COARSE,
                                  IDS_DITHER_LINEART, IDS_DITHER_ERRORDIFF};
  return EnumStrings(names, kIds, 5);
}

DWORD PsEnumBinNames(WCHAR* names) {
  // Built into the module as 8-bit texts, in the order of PsEnumBins.
  static const CHAR* const kBinNames[] = {"Manual", "Auto"};
  if (names != nullptr) {
    for (int i = 0; i < 2; ++i) {
      // The stride is kBinNameChars, not the 64 of the other name lists, so "Auto" starts at
      // character 24.
      CopyStr2Unicode(names + i * kBinNameChars, kBinNames[i], kBinNameChars);
    }
  }
  return 2;
}

DWORD PsEnumBins(WORD* bins) {
  if (bins != nullptr) {
    bins[0] = DMBIN_FORMSOURCE;
    bins[1] = DMBIN_MANUAL;
  }
  return 2;
}

DWORD PsEnumResolutions(LONG* resolutions) {
  if (resolutions != nullptr) {
    // Two LONGs form one entry, horizontal then vertical, so the returned count of 1 calls for
    // room for two values.
    resolutions[0] = 300;
    resolutions[1] = 300;
  }
  return 1;
}
