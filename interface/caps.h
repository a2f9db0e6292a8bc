// Capability queries of the interface module and the fixed option lists the property sheets show.
//
// DrvDeviceCapabilities answers every DC_ query of the driver against a temporary device mode
// made from the driver's defaults and merged with the caller's record, so a query sees the same
// settings the property sheets would. The temporary record and the forms buffer live only during
// the call; nothing is kept between queries.
//
// The option lists are rows of fixed-size wide-character slots; an entry's position is the value
// stored for it in the device mode and the printer data:
//   PsEnumPlateKind  6 slots of 64  strings 106-111 (plate types)
//   PsEnumColor      2 slots of 64  strings 123 "Monochrome", 124 "Color"
//   PsEnumMirror     2 slots of 64  strings 127 "No", 128 "Yes"
//   PsEnumDither     5 slots of 64  strings 131-135 (dithering)
//   PsEnumBinNames   2 slots of 24  "Manual", "Auto" (built-in 8-bit texts, widened)
//   PsEnumBins       2 WORDs        15 (DMBIN_FORMSOURCE), 4 (DMBIN_MANUAL), in the order of
//                                   PsEnumBinNames: bin 15 is "Manual", bin 4 is "Auto"
//   PsEnumResolutions 1 pair of LONGs 300, 300 dots per inch
// Each takes its output buffer (may be null) and returns the number of entries either way; with
// a null buffer nothing is loaded or written. Texts with a string id are loaded from the module's
// string table through ghInstance (resources.h).
#pragma once

#include "platform/devmode.h"
#include "platform/types.h"

// Capability codes (16-bit).
#define DC_FIELDS 1
#define DC_PAPERS 2
#define DC_PAPERSIZE 3
#define DC_MINEXTENT 4
#define DC_MAXEXTENT 5
#define DC_BINS 6
#define DC_DUPLEX 7
#define DC_SIZE 8
#define DC_EXTRA 9
#define DC_VERSION 10
#define DC_DRIVER 11
#define DC_BINNAMES 12
#define DC_ENUMRESOLUTIONS 13
#define DC_FILEDEPENDENCIES 14
#define DC_TRUETYPE 15
#define DC_PAPERNAMES 16
#define DC_ORIENTATION 17
#define DC_COPIES 18
#define DC_BINADJUST 19
#define DC_EMF_COMPLIANT 20
#define DC_DATATYPE_PRODUCED 21
#define DC_COLLATE 22

// DC_TRUETYPE answer bits.
#define DCTT_BITMAP 0x0000001L
#define DCTT_DOWNLOAD 0x0000002L
#define DCTT_SUBDEV 0x0000004L

// Slot sizes of the option lists, in wide characters.
inline constexpr int kOptionNameChars = 64;
inline constexpr int kBinNameChars = 24;
inline constexpr int kPaperNameChars = 64;

// Fixed answers of the extent queries: width in the low 16 bits, length in the high 16 bits,
// tenths of a millimetre (320 x 4800 and 640 x 4800).
inline constexpr LONG kMinExtent = 0x12C00140;
inline constexpr LONG kMaxExtent = 0x12C00280;

// Exported. Returns the answer to `capability` for the printer, or -1 for an error (no memory,
// a caller's record that cannot be merged, an unreadable or empty forms database for the form
// queries 2, 3, 4, 5 and 16) or a capability outside 1 to 18. `output` may be null for the
// queries that fill a buffer; then only the count is returned. `deviceName` and `callerRecord`
// may be null. Outputs: DC_PAPERS one WORD paper number per plate; DC_PAPERSIZE one pair of LONGs
// (width, length in tenths of a millimetre) per plate; DC_PAPERNAMES 64 wide characters per
// plate; DC_BINS, DC_BINNAMES, DC_ENUMRESOLUTIONS as the lists above; DC_FILEDEPENDENCIES sets
// the first wide character to zero.
// REQUIRES: output, when given, is large enough for the count the same query returns with a
// null output.
KV_API LONG DrvDeviceCapabilities(HANDLE printer, LPWSTR deviceName, WORD capability, void* output,
                                  DEVMODEW* callerRecord);

DWORD PsEnumPlateKind(WCHAR* names);
DWORD PsEnumColor(WCHAR* names);
DWORD PsEnumMirror(WCHAR* names);
DWORD PsEnumDither(WCHAR* names);
DWORD PsEnumBinNames(WCHAR* names);
DWORD PsEnumBins(WORD* bins);
DWORD PsEnumResolutions(LONG* resolutions);
