// Graphics engine services: the records a printer graphics module exchanges with the engine and
// the engine operations it may call (memory, palettes, bitmaps and surfaces, text output, writes
// to the printer, printer data, forms, code-page conversion, the last-error code).
//
// The records carry the platform's published field names in the published order, in our own
// 64-bit layout (natural alignment, pointers 8 bytes). Handles are opaque pointers. Every
// operation has C linkage and is exported from libkelvra_engine.so under its platform name.
//
// Ownership: a printer graphics module offers its functions through the DRVFN table of the
// DRVENABLEDATA that DrvEnableDriver fills; the engine calls them by their INDEX numbers. Memory
// from EngAllocMem belongs to the caller until EngFreeMem. Palettes belong to the caller until
// EngDeletePalette, bitmaps until EngDeleteSurface. A SURFOBJ from EngLockSurface stays valid
// until EngUnlockSurface; a bitmap's pixel memory belongs to the engine and lives as long as
// the bitmap.
//
// Our FONTOBJ and STROBJ end with a few substitute fields (named kv...) that carry what
// EngTextOut needs to draw with a font library: the face name, the height in dots, the string.
//
// The engine makes one call at a time into a device instance; the engine's own operations may
// be called from any thread (the last-error code is per thread).
#pragma once

#include "platform/devmode.h"
#include "platform/types.h"

KV_BEGIN_C

// ---- Handles and small types ---------------------------------------------------------------

typedef struct KvDriverPdev* DHPDEV;  // the driver's device instance, opaque to the engine
typedef struct KvDriverSurf* DHSURF;  // a driver's private surface, opaque to the engine
typedef struct KvDevice* HDEV;        // the engine's device (see EngAssociateSurface)
typedef struct KvSurface* HSURF;      // an engine surface
typedef HSURF HBITMAP;                // an engine bitmap is a surface
typedef struct KvPalette* HPALETTE;
typedef ULONG MIX;
typedef ULONG HGLYPH;
typedef LONG FIX;     // 28.4 fixed point
typedef LONG LDECI4;  // fixed point with four decimal places
typedef LONG_PTR (*PFN)(void);

// ---- Driver function table -----------------------------------------------------------------

typedef struct _DRVFN {
  ULONG iFunc;  // an INDEX_Drv* number
  PFN pfn;
} DRVFN, *PDRVFN;

// iDriverVersion (4 bytes), c (4 bytes), pdrvfn (8 bytes): 16 bytes on 64-bit. The count and
// version lead, so a caller that hands over the first 12 bytes of the platform's 32-bit
// layout still reaches both.
typedef struct tagDRVENABLEDATA {
  ULONG iDriverVersion;
  ULONG c;
  DRVFN* pdrvfn;
} DRVENABLEDATA, *PDRVENABLEDATA;

#define DDI_DRIVER_VERSION_NT4 0x00020000
#define DDI_DRIVER_VERSION DDI_DRIVER_VERSION_NT4
#define ENGINE_VERSION_NT4 DDI_DRIVER_VERSION_NT4

// Published INDEX numbers of the driver functions.
#define INDEX_DrvEnablePDEV 0L
#define INDEX_DrvCompletePDEV 1L
#define INDEX_DrvDisablePDEV 2L
#define INDEX_DrvEnableSurface 3L
#define INDEX_DrvDisableSurface 4L
#define INDEX_DrvAssertMode 5L
#define INDEX_DrvResetPDEV 7L
#define INDEX_DrvDisableDriver 8L
#define INDEX_DrvRealizeBrush 12L
#define INDEX_DrvStrokePath 14L
#define INDEX_DrvFillPath 15L
#define INDEX_DrvPaint 17L
#define INDEX_DrvBitBlt 18L
#define INDEX_DrvCopyBits 19L
#define INDEX_DrvStretchBlt 20L
#define INDEX_DrvTextOut 23L
#define INDEX_DrvEscape 24L
#define INDEX_DrvLineTo 31L
#define INDEX_DrvSendPage 32L
#define INDEX_DrvStartPage 33L
#define INDEX_DrvEndDoc 34L
#define INDEX_DrvStartDoc 35L

// ---- Device capabilities (GDIINFO) ----------------------------------------------------------

typedef struct _CIECHROMA {
  LDECI4 x;
  LDECI4 y;
  LDECI4 Y;
} CIECHROMA;

typedef struct _COLORINFO {
  CIECHROMA Red;
  CIECHROMA Green;
  CIECHROMA Blue;
  CIECHROMA Cyan;
  CIECHROMA Magenta;
  CIECHROMA Yellow;
  CIECHROMA AlignmentWhite;
  LDECI4 RedGamma;
  LDECI4 GreenGamma;
  LDECI4 BlueGamma;
  LDECI4 MagentaInCyanDye;
  LDECI4 YellowInCyanDye;
  LDECI4 CyanInMagentaDye;
  LDECI4 YellowInMagentaDye;
  LDECI4 CyanInYellowDye;
  LDECI4 MagentaInYellowDye;
} COLORINFO, *PCOLORINFO;

// The NT 4.0 record. Every field is 4 bytes (POINTL and SIZEL 8, COLORINFO 120); 264 bytes.
typedef struct _GDIINFO {
  ULONG ulVersion;
  ULONG ulTechnology;
  ULONG ulHorzSize;  // a printer reports a negative value here: micrometres
  ULONG ulVertSize;
  ULONG ulHorzRes;
  ULONG ulVertRes;
  ULONG cBitsPixel;
  ULONG cPlanes;
  ULONG ulNumColors;
  ULONG flRaster;
  ULONG ulLogPixelsX;
  ULONG ulLogPixelsY;
  ULONG flTextCaps;
  ULONG ulDACRed;
  ULONG ulDACGreen;
  ULONG ulDACBlue;
  ULONG ulAspectX;
  ULONG ulAspectY;
  ULONG ulAspectXY;
  LONG xStyleStep;
  LONG yStyleStep;
  LONG denStyleStep;
  POINTL ptlPhysOffset;
  SIZEL szlPhysSize;
  ULONG ulNumPalReg;
  COLORINFO ciDevice;
  ULONG ulDevicePelsDPI;
  ULONG ulPrimaryOrder;
  ULONG ulHTPatternSize;
  ULONG ulHTOutputFormat;
  ULONG flHTFlags;
  ULONG ulVRefresh;
  ULONG ulBltAlignment;
  ULONG ulPanningHorzRes;
  ULONG ulPanningVertRes;
} GDIINFO, *PGDIINFO;

#define GDI_DRIVER_VERSION 0x4000

#define DT_PLOTTER 0
#define DT_RASDISPLAY 1
#define DT_RASPRINTER 2
#define DT_RASCAMERA 3
#define DT_CHARSTREAM 4

// flTextCaps
#define TC_OP_CHARACTER 0x00000001
#define TC_OP_STROKE 0x00000002
#define TC_CP_STROKE 0x00000004
#define TC_CR_90 0x00000008
#define TC_CR_ANY 0x00000010
#define TC_SF_X_YINDEP 0x00000020
#define TC_SA_DOUBLE 0x00000040
#define TC_SA_INTEGER 0x00000080
#define TC_SA_CONTIN 0x00000100
#define TC_EA_DOUBLE 0x00000200
#define TC_IA_ABLE 0x00000400
#define TC_UA_ABLE 0x00000800
#define TC_SO_ABLE 0x00001000
#define TC_RA_ABLE 0x00002000
#define TC_VA_ABLE 0x00004000
#define TC_RESERVED 0x00008000
#define TC_SCROLLBLT 0x00010000

// ulPrimaryOrder
#define PRIMARY_ORDER_ABC 0
#define PRIMARY_ORDER_ACB 1
#define PRIMARY_ORDER_BAC 2
#define PRIMARY_ORDER_BCA 3
#define PRIMARY_ORDER_CBA 4
#define PRIMARY_ORDER_CAB 5

// ulHTPatternSize
#define HT_PATSIZE_2x2 0
#define HT_PATSIZE_2x2_M 1
#define HT_PATSIZE_4x4 2
#define HT_PATSIZE_4x4_M 3
#define HT_PATSIZE_6x6 4
#define HT_PATSIZE_6x6_M 5
#define HT_PATSIZE_8x8 6
#define HT_PATSIZE_8x8_M 7
#define HT_PATSIZE_10x10 8
#define HT_PATSIZE_10x10_M 9
#define HT_PATSIZE_12x12 10
#define HT_PATSIZE_12x12_M 11
#define HT_PATSIZE_14x14 12
#define HT_PATSIZE_14x14_M 13
#define HT_PATSIZE_16x16 14
#define HT_PATSIZE_16x16_M 15

// ulHTOutputFormat
#define HT_FORMAT_1BPP 0
#define HT_FORMAT_4BPP 2
#define HT_FORMAT_4BPP_IRGB 3
#define HT_FORMAT_8BPP 4
#define HT_FORMAT_16BPP 5
#define HT_FORMAT_24BPP 6
#define HT_FORMAT_32BPP 7

// flHTFlags
#define HT_FLAG_SQUARE_DEVICE_PEL 0x00000001
#define HT_FLAG_HAS_BLACK_DYE 0x00000002
#define HT_FLAG_ADDITIVE_PRIMS 0x00000004
#define HT_FLAG_OUTPUT_CMY 0x00000100

// ---- Device information (DEVINFO) -----------------------------------------------------------

#define LF_FACESIZE 32

// lfHeight, lfWidth, lfEscapement, lfOrientation, lfWeight (4 bytes each), eight single bytes,
// then the face name of 32 wide characters: 92 bytes.
typedef struct tagLOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
} LOGFONTW, *PLOGFONTW;

#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_PITCH 0
#define FIXED_PITCH 1
#define VARIABLE_PITCH 2
#define CLIP_DEFAULT_PRECIS 0
#define CLIP_CHARACTER_PRECIS 1
#define CLIP_STROKE_PRECIS 2
#define DEFAULT_QUALITY 0
#define DRAFT_QUALITY 1
#define PROOF_QUALITY 2
#define ANSI_CHARSET 0

typedef struct _DEVINFO {
  FLONG flGraphicsCaps;
  LOGFONTW lfDefaultFont;
  LOGFONTW lfAnsiVarFont;
  LOGFONTW lfAnsiFixFont;
  ULONG cFonts;
  ULONG iDitherFormat;
  USHORT cxDither;
  USHORT cyDither;
  HPALETTE hpalDefault;
} DEVINFO, *PDEVINFO;

// flGraphicsCaps
#define GCAPS_BEZIERS 0x00000001
#define GCAPS_GEOMETRICWIDE 0x00000002
#define GCAPS_ALTERNATEFILL 0x00000004
#define GCAPS_WINDINGFILL 0x00000008
#define GCAPS_HALFTONE 0x00000010
#define GCAPS_COLOR_DITHER 0x00000020
#define GCAPS_HORIZSTRIKE 0x00000040
#define GCAPS_VERTSTRIKE 0x00000080
#define GCAPS_OPAQUERECT 0x00000100
#define GCAPS_VECTORFONT 0x00000200
#define GCAPS_MONO_DITHER 0x00000400
#define GCAPS_ASYNCCHANGE 0x00000800
#define GCAPS_ASYNCMOVE 0x00001000
#define GCAPS_DONTJOURNAL 0x00002000
#define GCAPS_DIRECTDRAW 0x00004000
#define GCAPS_ARBRUSHOPAQUE 0x00008000
#define GCAPS_PANNING 0x00010000
#define GCAPS_HIGHRESTEXT 0x00040000
#define GCAPS_PALMANAGED 0x00080000
#define GCAPS_DITHERONREALIZE 0x00200000
#define GCAPS_NO64BITMEMACCESS 0x00400000
#define GCAPS_FORCEDITHER 0x00800000
#define GCAPS_GRAY16 0x01000000

// ---- Bitmaps, surfaces, palettes ------------------------------------------------------------

// iBitmapFormat
#define BMF_1BPP 1L
#define BMF_4BPP 2L
#define BMF_8BPP 3L
#define BMF_16BPP 4L
#define BMF_24BPP 5L
#define BMF_32BPP 6L
#define BMF_4RLE 7L
#define BMF_8RLE 8L

// fjBitmap and the flags of EngCreateBitmap
#define BMF_TOPDOWN 0x0001
#define BMF_NOZEROINIT 0x0002
#define BMF_DONTCACHE 0x0004
#define BMF_USERMEM 0x0008
#define BMF_KMSECTION 0x0010

// iType
#define STYPE_BITMAP 0
#define STYPE_DEVICE 1
#define STYPE_DEVBITMAP 3

// EngAssociateSurface hooks: the driver functions the engine calls for drawing on the surface.
#define HOOK_BITBLT 0x00000001
#define HOOK_STRETCHBLT 0x00000002
#define HOOK_PLGBLT 0x00000004
#define HOOK_TEXTOUT 0x00000008
#define HOOK_PAINT 0x00000010
#define HOOK_STROKEPATH 0x00000020
#define HOOK_FILLPATH 0x00000040
#define HOOK_STROKEANDFILLPATH 0x00000080
#define HOOK_LINETO 0x00000100
#define HOOK_COPYBITS 0x00000400
#define HOOK_MOVEPANNING 0x00000800
#define HOOK_SYNCHRONIZE 0x00001000
#define HOOK_STRETCHBLTROP 0x00002000
#define HOOK_SYNCHRONIZEACCESS 0x00004000
#define HOOK_FLAGS 0x00007dff

// EngCreatePalette modes
#define PAL_INDEXED 0x00000001
#define PAL_BITFIELDS 0x00000002
#define PAL_RGB 0x00000004
#define PAL_BGR 0x00000008

// A locked surface. For a bitmap from EngCreateBitmap: hsurf is its handle; dhpdev and hdev
// come from EngAssociateSurface (NULL before it); sizlBitmap is its size in pixels; pvBits the
// first byte of its pixel memory and cjBits that memory's size; pvScan0 the first byte of the
// top row and lDelta the distance between rows in bytes (3 x width for our 24 bpp top-down
// bitmaps); iBitmapFormat BMF_24BPP; iType STYPE_BITMAP; fjBitmap BMF_TOPDOWN.
typedef struct _SURFOBJ {
  DHSURF dhsurf;
  HSURF hsurf;
  DHPDEV dhpdev;
  HDEV hdev;
  SIZEL sizlBitmap;
  ULONG cjBits;
  PVOID pvBits;
  PVOID pvScan0;
  LONG lDelta;
  ULONG iUniq;
  ULONG iBitmapFormat;
  USHORT iType;
  USHORT fjBitmap;
} SURFOBJ, *PSURFOBJ;

// ---- Drawing objects ------------------------------------------------------------------------

// A brush. iSolidColor is the colour of a solid brush as the surface's palette codes it; for
// PAL_RGB that is red in the lowest byte, then green, then blue. 0xFFFFFFFF means "not solid".
typedef struct _BRUSHOBJ {
  ULONG iSolidColor;
  PVOID pvRbrush;
  FLONG flColorType;
} BRUSHOBJ, *PBRUSHOBJ;

// A clip region. iDComplexity DC_TRIVIAL means no clipping; DC_RECT clips to rclBounds.
typedef struct _CLIPOBJ {
  ULONG iUniq;
  RECTL rclBounds;
  BYTE iDComplexity;
  BYTE iFComplexity;
  BYTE iMode;
  BYTE fjOptions;
} CLIPOBJ, *PCLIPOBJ;

#define DC_TRIVIAL 0
#define DC_RECT 1
#define DC_COMPLEX 3

typedef struct _XLATEOBJ {
  ULONG iUniq;
  FLONG flXlate;
  USHORT iSrcType;
  USHORT iDstType;
  ULONG cEntries;
  ULONG* pulXlate;
} XLATEOBJ, *PXLATEOBJ;

typedef struct _PATHOBJ {
  FLONG fl;
  ULONG cCurves;
} PATHOBJ, *PPATHOBJ;

typedef struct _GLYPHBITS {
  POINTL ptlOrigin;
  SIZEL sizlBitmap;
  BYTE aj[1];
} GLYPHBITS;

typedef union _GLYPHDEF {
  GLYPHBITS* pgb;
  PATHOBJ* ppo;
} GLYPHDEF;

// One glyph of a string: hg identifies the glyph (in the substitute: the character code),
// ptl is the glyph's origin on the baseline, in surface pixels.
typedef struct _GLYPHPOS {
  HGLYPH hg;
  GLYPHDEF* pgdf;
  POINTL ptl;
} GLYPHPOS, *PGLYPHPOS;

// A string to draw. cGlyphs characters; pwszOrg points at them (not necessarily terminated).
// pgp, when present, gives each glyph's position; when pgp is NULL the text begins with its
// baseline origin at kvOrigin and each glyph advances by the font's own metrics (or by
// ulCharInc when that is non-zero). rclBkGround bounds the whole string.
typedef struct _STROBJ {
  ULONG cGlyphs;
  FLONG flAccel;
  ULONG ulCharInc;
  RECTL rclBkGround;
  GLYPHPOS* pgp;
  LPWSTR pwszOrg;
  // Substitute field: the baseline origin of the first glyph when pgp is NULL.
  POINTL kvOrigin;
} STROBJ, *PSTROBJ;

// A realized font. The published fields come first; the substitute fields after them tell
// EngTextOut which font to draw with: kvFaceName, a zero-terminated face name such as
// u"DejaVu Sans" (an empty name means the default face), and kvHeight, the em height in device
// pixels that the host chose.
typedef struct _FONTOBJ {
  ULONG iUniq;
  ULONG iFace;
  ULONG cxMax;
  FLONG flFontType;
  ULONG_PTR iTTUniq;
  ULONG_PTR iFile;
  SIZEL sizLogResPpi;
  ULONG ulStyleSize;
  PVOID pvConsumer;
  PVOID pvProducer;
  // Substitute fields.
  WCHAR kvFaceName[LF_FACESIZE];
  LONG kvHeight;
} FONTOBJ, *PFONTOBJ;

// Mixes (foreground in the low byte): R2_COPYPEN draws the brush colour.
#define R2_COPYPEN 13

// ---- Driver functions (the entries of the DRVFN table) ---------------------------------------

typedef DHPDEV(APIENTRY* PFN_DrvEnablePDEV)(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat,
                                            HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps,
                                            ULONG cjDevInfo, DEVINFO* pdi, HDEV hdev,
                                            LPWSTR pwszDeviceName, HANDLE hDriver);
typedef VOID(APIENTRY* PFN_DrvCompletePDEV)(DHPDEV dhpdev, HDEV hdev);
typedef VOID(APIENTRY* PFN_DrvDisablePDEV)(DHPDEV dhpdev);
typedef BOOL(APIENTRY* PFN_DrvResetPDEV)(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
typedef HSURF(APIENTRY* PFN_DrvEnableSurface)(DHPDEV dhpdev);
typedef VOID(APIENTRY* PFN_DrvDisableSurface)(DHPDEV dhpdev);
typedef BOOL(APIENTRY* PFN_DrvTextOut)(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco,
                                       RECTL* prclExtra, RECTL* prclOpaque, BRUSHOBJ* pboFore,
                                       BRUSHOBJ* pboOpaque, POINTL* pptlOrg, MIX mix);
typedef BOOL(APIENTRY* PFN_DrvStartDoc)(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
typedef BOOL(APIENTRY* PFN_DrvEndDoc)(SURFOBJ* pso, FLONG fl);
typedef BOOL(APIENTRY* PFN_DrvStartPage)(SURFOBJ* pso);
typedef BOOL(APIENTRY* PFN_DrvSendPage)(SURFOBJ* pso);
typedef BOOL(APIENTRY* PFN_DrvEnableDriver)(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);

// DrvEndDoc flags
#define ED_ABORTDOC 0x00000001

// The one export of a printer graphics module.
KV_EXPORT BOOL APIENTRY DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded);

// ---- Engine operations ----------------------------------------------------------------------

// Memory. ulTag is four characters as one little-endian DWORD ('D','p','s','h' is 0x68737044).
// REQUIRES: cjMemSize > 0. Returns NULL when the memory is refused.
#define FL_ZERO_MEMORY 0x00000001
// A pool tag from its four characters, first character in the lowest byte.
#define KV_POOL_TAG(a, b, c, d) \
  ((ULONG)(BYTE)(a) | ((ULONG)(BYTE)(b) << 8) | ((ULONG)(BYTE)(c) << 16) | ((ULONG)(BYTE)(d) << 24))
KV_API PVOID EngAllocMem(ULONG Flags, ULONG cjMemSize, ULONG ulTag);
KV_API VOID EngFreeMem(PVOID pv);  // NULL is ignored

// Palettes. Returns 0 when refused.
KV_API HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                                 FLONG flGreen, FLONG flBlue);
KV_API BOOL EngDeletePalette(HPALETTE hpal);

// Bitmaps. The substitute makes BMF_24BPP bitmaps only: sizl.cx x sizl.cy pixels, the
// allocation width lWidth in pixels (0 means sizl.cx), rows 3 x lWidth bytes apart with no
// padding, top-down when fl has BMF_TOPDOWN (else the top row is last in memory and lDelta is
// negative), pixel memory allocated by the engine (pvBits must be NULL) and zeroed unless fl has
// BMF_NOZEROINIT. Refused (0, last error ERROR_INVALID_PARAMETER): another format, pvBits given,
// a width or height of 0 or less, lWidth < sizl.cx, a row stride that does not fit a LONG or a
// byte count that does not fit a ULONG. No memory: 0, last error ERROR_NOT_ENOUGH_MEMORY.
KV_API HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits);
// Records hdev and the hooks for a surface; a later EngLockSurface reports hdev and the device
// instance the host attached to it (engine_control.h, KvEngSetDeviceInstance). hdev must be
// NULL or a device from KvEngCreateDevice (else FALSE, ERROR_INVALID_PARAMETER).
KV_API BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks);
// Deletes a bitmap and its pixel memory. Fails while the surface is locked.
KV_API BOOL EngDeleteSurface(HSURF hsurf);
KV_API SURFOBJ* EngLockSurface(HSURF hsurf);  // NULL when refused or unknown
KV_API VOID EngUnlockSurface(SURFOBJ* pso);

// Text output: draws the string into the 24 bpp surface in the foreground brush's colour.
KV_API BOOL EngTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                       RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                       MIX mix);

// The printer. hPrinter is a spooler printer handle. EngWritePrinter appends to the printer's
// current job; TRUE with *pcWritten == cbBuf means everything was written.
KV_API BOOL EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, DWORD* pcWritten);
// Returns ERROR_SUCCESS, or the spooler's error (ERROR_MORE_DATA with *pcjNeeded when the
// buffer is too small, ERROR_FILE_NOT_FOUND when there is no such value).
KV_API DWORD EngGetPrinterData(HANDLE hPrinter, LPWSTR pValueName, DWORD* pType, LPBYTE pData,
                               DWORD cjSize, DWORD* pcjNeeded);
// Level 1: FORM_INFO_1W records. Without a buffer big enough: FALSE, last error
// ERROR_INSUFFICIENT_BUFFER and *pcbNeeded the size needed.
KV_API BOOL EngEnumForms(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                         LPDWORD pcReturned);

// Converts BytesInUnicodeString / 2 wide characters to the ANSI code page (1252), writing at
// most MaxBytesInMultiByteString bytes; the output is terminated only if the input's count
// included its terminator. BytesInMultiByteString, if given, receives the bytes written.
KV_API VOID EngUnicodeToMultiByteN(LPSTR MultiByteString, ULONG MaxBytesInMultiByteString,
                                   ULONG* BytesInMultiByteString, PWSTR UnicodeString,
                                   ULONG BytesInUnicodeString);

// The calling thread's last-error code, shared with the kernel substitute's GetLastError.
KV_API ULONG EngGetLastError(void);
KV_API VOID EngSetLastError(ULONG iError);

KV_END_C

#ifdef __cplusplus
static_assert(sizeof(DRVFN) == 16);
static_assert(sizeof(DRVENABLEDATA) == 16, "on 64-bit DRVENABLEDATA is 16 bytes");
static_assert(offsetof(DRVENABLEDATA, iDriverVersion) == 0);
static_assert(offsetof(DRVENABLEDATA, c) == 4);
static_assert(offsetof(DRVENABLEDATA, pdrvfn) == 8);
static_assert(sizeof(COLORINFO) == 4 * 30);
static_assert(sizeof(GDIINFO) == 264);
static_assert(offsetof(GDIINFO, ptlPhysOffset) == 88);
static_assert(offsetof(GDIINFO, ciDevice) == 108);
static_assert(sizeof(LOGFONTW) == 92);
static_assert(offsetof(DEVINFO, hpalDefault) == 296);
static_assert(sizeof(DEVINFO) == 304);
static_assert(KV_POOL_TAG('D', 'p', 's', 'h') == 0x68737044);
#endif
