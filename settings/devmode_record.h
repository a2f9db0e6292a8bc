// PLATEDEVMODE, the device-mode record of the plate printer, and the operations on it.
//
// A record is the public DEVMODEW (platform/devmode.h) followed by the driver's private part.
// The current record is 396 bytes: 220 public bytes (dmSpecVersion 0x0401, dmSize 220,
// dmDriverVersion 0x0114) and 176 private bytes (dmDriverExtra 176). The older form of the driver
// is 220 bytes: 188 public bytes (dmSpecVersion 0x0320, dmDriverVersion 0x0350) and 32 private
// bytes, which are the first 32 bytes of the current private part. Records travel between
// applications, the spooler and both modules and are kept in stores: the layout is fixed.
//
// Private part (offsets from its start, little-endian, unsigned unless noted):
//   signature 0 (4, the bytes "PRIV"), appliedItems 4 (4), plateName 8 (32 wide chars),
//   plateIndex 72, plateKind 76, feedMode 80, mirror 84, monoColor 88, darkness 92, dither 96,
//   copies 100, changedItems 104 (4 each), sheetMark 108 (2), reserved 110 (66, zero).
// The private part of a record is found at the record's start plus its dmSize, never at a fixed
// offset, because records of other versions have other public sizes.
//
// Ownership: the core keeps no state; every operation works on records its caller owns. A record
// that came from outside (an application, a file, another driver version) is read only within its
// own dmSize + dmDriverExtra bytes.
#pragma once

#include <bit>
#include <cstddef>

#include "platform/devmode.h"
#include "platform/types.h"

static_assert(std::endian::native == std::endian::little, "records are little-endian");

// Identification of the current record and of the older form.
inline constexpr WORD kDevmodeSpecVersion = 0x0401;
inline constexpr WORD kDriverVersion = 0x0114;
inline constexpr WORD kPublicSize = 220;
inline constexpr WORD kPrivateSize = 176;
inline constexpr WORD kRecordSize = kPublicSize + kPrivateSize;  // 396
inline constexpr WORD kSpecVersion351 = 0x0320;
inline constexpr WORD kDriverVersion351 = 0x0350;
inline constexpr WORD kPublicSize351 = 188;
inline constexpr WORD kPrivateSize351 = 32;
inline constexpr WORD kRecordSize351 = kPublicSize351 + kPrivateSize351;  // 220

// "PRIV" read as a little-endian 32-bit integer.
inline constexpr DWORD kPrivateSignature = 0x56495250;
// sheetMark values: made by SetDefaultDevMode, and applied by the document property sheet.
inline constexpr WORD kSheetMarkDefault = 999;
inline constexpr WORD kSheetMarkApplied = 666;

// dmFields of a default record: ORIENTATION, PAPERSIZE, PAPERLENGTH, PAPERWIDTH, SCALE, COPIES,
// DEFAULTSOURCE, PRINTQUALITY, COLOR, TTOPTION, FORMNAME.
inline constexpr DWORD kDefaultFields = 0x14F1F;

// Item mask bits (appliedItems, changedItems): which private settings override the printer's own.
#define ITEM_PLATE 0x01u      // plateName, plateIndex
#define ITEM_PLATEKIND 0x02u  // plateKind
#define ITEM_MIRROR 0x04u     // mirror
#define ITEM_MONOCOLOR 0x08u  // monoColor
#define ITEM_FEED 0x10u       // feedMode
#define ITEM_DARKNESS 0x20u   // darkness
#define ITEM_DITHER 0x40u     // dither
#define ITEM_COPIES 0x80u     // copies (and dmCopies)

// The render module's default form name: "Plate(40mm×150mm)" with U+00D7 between the sizes. It
// names no built-in plate.
inline constexpr WCHAR kRenderDefaultFormName[] = u"Plate(40mm\u00D7150mm)";

#pragma pack(push, 2)
typedef struct _PLATEPRIVATE {
  DWORD signature;     // "PRIV"
  DWORD appliedItems;  // ITEM_* bits honoured over the printer's settings
  WCHAR plateName[32];
  DWORD plateIndex;    // position in the plate list, from 0
  DWORD plateKind;     // 0-5
  DWORD feedMode;      // 0 manual, 1 auto
  DWORD mirror;        // 0 no, 1 yes
  DWORD monoColor;     // 0 monochrome, 1 colour
  DWORD darkness;      // 1-5
  DWORD dither;        // 0 none, 1 fine, 2 coarse, 3 line art, 4 error diffusion
  DWORD copies;        // 1-999
  DWORD changedItems;  // ITEM_* bits gathered while the document sheet is open
  WORD sheetMark;      // 999 or 666; nothing interprets it
  BYTE reserved[66];
} PLATEPRIVATE, *PPLATEPRIVATE;

typedef struct _PLATEDEVMODE {
  DEVMODEW dmPublic;
  PLATEPRIVATE dmPrivate;
} PLATEDEVMODE, *PPLATEDEVMODE;
#pragma pack(pop)

static_assert(sizeof(PLATEPRIVATE) == kPrivateSize);
static_assert(sizeof(PLATEDEVMODE) == kRecordSize);
static_assert(offsetof(PLATEDEVMODE, dmPrivate) == kPublicSize);
static_assert(offsetof(PLATEPRIVATE, appliedItems) == 4);
static_assert(offsetof(PLATEPRIVATE, plateName) == 8);
static_assert(offsetof(PLATEPRIVATE, plateIndex) == 72);
static_assert(offsetof(PLATEPRIVATE, plateKind) == 76);
static_assert(offsetof(PLATEPRIVATE, feedMode) == 80);
static_assert(offsetof(PLATEPRIVATE, mirror) == 84);
static_assert(offsetof(PLATEPRIVATE, monoColor) == 88);
static_assert(offsetof(PLATEPRIVATE, darkness) == 92);
static_assert(offsetof(PLATEPRIVATE, dither) == 96);
static_assert(offsetof(PLATEPRIVATE, copies) == 100);
static_assert(offsetof(PLATEPRIVATE, changedItems) == 104);
static_assert(offsetof(PLATEPRIVATE, sheetMark) == 108);
static_assert(offsetof(PLATEPRIVATE, reserved) == 110);
static_assert(offsetof(DEVMODEW, dmDriverVersion) == 66);
static_assert(offsetof(DEVMODEW, dmDriverExtra) == 70);
static_assert(offsetof(DEVMODEW, dmPaperSize) == 78);
static_assert(offsetof(DEVMODEW, dmScale) == 84);
static_assert(offsetof(DEVMODEW, dmCopies) == 86);
static_assert(offsetof(DEVMODEW, dmColor) == 92);
static_assert(offsetof(DEVMODEW, dmNup) == 180);
static_assert(offsetof(DEVMODEW, dmReserved2) == 208);

// Fills a whole 396-byte record with the driver's defaults and returns TRUE. deviceName (may be
// null) goes into dmDeviceName, at most 31 characters. The render build also sets dmFormName to
// kRenderDefaultFormName; the interface build leaves it empty.
// REQUIRES: record points at 396 writable bytes.
BOOL SetDefaultDevMode(PLATEDEVMODE* record, LPCWSTR deviceName);

// Merges a device mode from outside into a record that SetDefaultDevMode filled, by the module's
// merge rules. TRUE when callerRecord is null or was merged; FALSE (record unchanged) when its
// version cannot be determined or no temporary memory is available. callerRecord is read only
// within its own dmSize + dmDriverExtra bytes.
// REQUIRES: record is a full 396-byte record; callerRecord, when given, holds at least its
// header (72 bytes) and its own dmSize + dmDriverExtra bytes.
BOOL ValidateSetDevMode(PLATEDEVMODE* record, const DEVMODEW* callerRecord);

// Copies the settings of source into destination, whose header (dmSpecVersion, dmDriverVersion,
// dmSize, dmDriverExtra) the caller has set: the common part of the public fields and of the
// private parts. Returns the number of bytes copied, or -1 (nothing changed) when either
// version cannot be determined. Results of 0 or less mean failure.
// REQUIRES: each record holds its own dmSize + dmDriverExtra bytes.
LONG ConvertDevmode(const DEVMODEW* source, DEVMODEW* destination);

// The dmSpecVersion a record stands for: 0 for null or a dmSize below 72 (the header up to
// dmFields); by dmSize 188 -> 0x0320, 212 -> 0x0400, 220 -> 0x0401; any other size -> the
// record's own dmSpecVersion.
WORD CheckDevmodeVersion(const DEVMODEW* record);

// Tells the two failures of ValidateSetDevMode apart: true when the merge of callerRecord failed
// for want of memory (a record whose version can be determined fails for nothing else), false
// when the record cannot be read and was rightly left out. A module that goes on with its
// defaults after a lack of memory would print or hand out what the caller did not ask for.
inline bool MergeFailedForWantOfMemory(const DEVMODEW* callerRecord) {
  return callerRecord != nullptr && CheckDevmodeVersion(callerRecord) != 0;
}

// Where a record's private part begins: its start plus its dmSize.
inline BYTE* PrivatePart(DEVMODEW* record) {
  return reinterpret_cast<BYTE*>(record) + record->dmSize;
}
inline const BYTE* PrivatePart(const DEVMODEW* record) {
  return reinterpret_cast<const BYTE*>(record) + record->dmSize;
}
// The total bytes a record declares: dmSize + dmDriverExtra.
inline DWORD DeclaredSize(const DEVMODEW* record) {
  return DWORD{record->dmSize} + record->dmDriverExtra;
}
