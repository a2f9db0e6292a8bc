// PDEV, the render module's device instance, and the private memory pool it lives in.
//
// DrvEnablePDEV builds one PDEV per printer device context and the engine hands it back, as its
// DHPDEV, to every later call (directly, or as the dhpdev of the page surface). The instance
// lives until DrvDisablePDEV. It owns its printer properties record (a block of its own from
// EngAllocMem) and its pool; the instance itself is the first block of that pool, so destroying
// the pool frees the instance. The engine makes one call at a time into an instance; instances
// are independent, and the module keeps no writable module-wide data.
//
// Pool layout: a head cell holding a pointer to the newest block, and a singly linked chain of
// blocks from newest to oldest. Each block is a 16-byte link header (the pointer to the next
// older block, or null, then padding so the caller's bytes keep the alignment any type needs)
// followed by the caller's bytes. The head cell and every block come from EngAllocMem with
// flags 0 (no zero fill) and the pool tag 'Dpsh'.
#pragma once

#include "platform/engine.h"
#include "platform/types.h"
#include "settings/devmode_record.h"
#include "settings/item_settings.h"
#include "settings/plates.h"
#include "settings/printer_properties.h"

// Pool tags of the render module's memory: four characters as one little-endian DWORD.
inline constexpr ULONG kPoolTagPdev = 0x68737044;       // 'Dpsh': the instance's pool
inline constexpr ULONG kPoolTagSettings = 0x6D737044;   // 'Dpsm': records of the settings core
inline constexpr ULONG kPoolTagDiffusion = 0x64697444;  // 'Dtid': the error-diffusion buffer

// "DDSP" read as a little-endian DWORD; marks a live device instance at both ends of the record.
inline constexpr DWORD kPdevSignature = 0x50534444;

// Status flag: a write to the printer failed. Set for good: no command byte is written and
// pages and text are refused for the rest of the instance's life.
inline constexpr DWORD PDEV_STATE_ERROR = 8;

// Width of the print head in micrometres (59.5 mm); a wider plate is printed on its first 59.5 mm.
inline constexpr LONG kHeadWidthLimit = 59500;

struct PoolBlock;
// The head cell of a pool.
struct POOL {
  PoolBlock* newest;
};
typedef POOL* HPOOL;

// The device instance. Set to zero when it is created; FillPsDevData fills the settings.
struct PDEV {
  DWORD signature;                  // kPdevSignature while the instance is live
  PLATEDEVMODE devMode;             // driver defaults merged with the caller's device mode
  PRINTERPROPERTIES* printerProps;  // this instance's copy: monoColor (1 colour), darkness, dither
  HPOOL pool;                       // the pool the instance is the first block of
  HANDLE printer;                   // every spooler call of the module uses it
  LONG copies;                      // dmCopies of devMode, sent in every plane header
  DWORD plateIndex;                 // item setting "PlateName": default plate in the plate list
  DWORD plateKind;                  // item setting "PlateKind", 0-5
  DWORD feedMode;                   // item setting "BinName": 0 manual, other values automatic
  DWORD mirror;                     // item setting "Mirror": non-zero mirrors the image
  HDEV engineDevice;                // from DrvCompletePDEV
  HSURF pageSurface;                // the page bitmap
  HSURF textSurface;                // the text layer (colour mode only), or 0
  SURFOBJ* lockedText;              // the text layer while DrvTextOut draws into it
  HPALETTE palette;                 // the RGB palette announced in DEVINFO
  DWORD state;                      // status flags (PDEV_STATE_ERROR)
  PRINTERFORMINFO formInfo;         // the current plate, after the head cut and landscape turn
  DWORD pagesSent;                  // pages of the document that sent at least one plane
  DWORD dataSent;                   // 1 once a page sent anything
  DWORD fullPaperWidth;             // plate width before the head cut, or 0 when not cut
  DWORD endSignature;               // kPdevSignature again
};

// The view through which the settings core reads the instance's item settings and device mode.
inline ItemSettingsView PdevItemView(PDEV* pdev) {
  ItemSettingsView view;
  view.printer = pdev->printer;
  view.plateIndex = &pdev->plateIndex;
  view.plateKind = &pdev->plateKind;
  view.feedMode = &pdev->feedMode;
  view.mirror = &pdev->mirror;
  view.devMode = &pdev->devMode;
  return view;
}

// Pool operations. HEAPCREATE returns a new, empty pool or null. HEAPALLOC returns `bytes`
// caller's bytes of a new block, not zeroed, or null (also when the size cannot be represented).
// HEAPFREE gives back the block whose caller's bytes begin at p; a pointer no block of the pool
// carries leaves the pool unchanged. HEAPDESTROY frees every block, newest first, then the head.
// REQUIRES: pool (for HEAPALLOC, HEAPFREE, HEAPDESTROY) came from HEAPCREATE and is live.
HPOOL HEAPCREATE();
void* HEAPALLOC(HPOOL pool, ULONG bytes);
void HEAPFREE(HPOOL pool, void* p);
void HEAPDESTROY(HPOOL pool);

// TRUE when p is not null and both signatures hold "DDSP".
BOOL bValidatePDEV(const void* p);

// Frees the printer properties record and the pool, and with it the instance.
// REQUIRES: pdev is the first block of its own pool.
void FreePdevMemory(PDEV* pdev);

// The device-instance functions of the driver function table.
DHPDEV APIENTRY DrvEnablePDEV(DEVMODEW* pdm, LPWSTR pwszLogAddress, ULONG cPat,
                              HSURF* phsurfPatterns, ULONG cjCaps, ULONG* pdevcaps, ULONG cjDevInfo,
                              DEVINFO* pdi, HDEV hdev, LPWSTR pwszDeviceName, HANDLE hDriver);
VOID APIENTRY DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev);
BOOL APIENTRY DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew);
VOID APIENTRY DrvDisablePDEV(DHPDEV dhpdev);

// The surface, document and page functions of the driver function table.
HSURF APIENTRY DrvEnableSurface(DHPDEV dhpdev);
VOID APIENTRY DrvDisableSurface(DHPDEV dhpdev);
BOOL APIENTRY DrvStartDoc(SURFOBJ* pso, LPWSTR pwszDocName, DWORD dwJobId);
BOOL APIENTRY DrvStartPage(SURFOBJ* pso);
BOOL APIENTRY DrvSendPage(SURFOBJ* pso);
BOOL APIENTRY DrvEndDoc(SURFOBJ* pso, FLONG fl);
BOOL APIENTRY DrvTextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                         RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                         MIX mix);
