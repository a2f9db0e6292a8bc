// A tiny printer graphics module for the print host's tests. It logs every call the host makes,
// can be told to refuse any one of them, and sends each page's pixels as they are to the printer
// (a 8-byte header "PAGE" + width + height as 16-bit little-endian numbers, then the rows), so a
// test sees exactly what the host drew.
//
// Control (exported, found with dlsym on the same loaded module):
//   FakeReset(refuse, hookText)  forget the log; refuse = the name of the call to fail ("" for
//                                none); hookText = whether the page surface hooks text
//   FakeLog()                    the calls so far, one "name" per line (DrvEndDoc with its flags)
//   FakeLiveInstances()          device instances not yet disabled
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/engine.h"

namespace {

constexpr LONG kWidth = 64;
constexpr LONG kHeight = 40;

struct Instance {
  HANDLE printer = nullptr;
  HDEV hdev = nullptr;
  HSURF page = nullptr;
};

std::string gLog;
std::string gRefuse;
bool gHookText = true;
int gLive = 0;

// Logs the call; true when the test asked for it to fail.
bool Call(const std::string& name) {
  gLog += name + "\n";
  return gRefuse == name.substr(0, name.find('('));
}

Instance* From(SURFOBJ* pso) {
  return pso != nullptr ? reinterpret_cast<Instance*>(pso->dhpdev) : nullptr;
}

DHPDEV APIENTRY EnablePDEV(DEVMODEW*, LPWSTR, ULONG, HSURF*, ULONG, ULONG*, ULONG, DEVINFO*,
                           HDEV hdev, LPWSTR name, HANDLE printer) {
  if (Call("DrvEnablePDEV") || name == nullptr || printer == nullptr) return nullptr;
  auto* pdev = new Instance{printer, hdev, nullptr};
  ++gLive;
  return reinterpret_cast<DHPDEV>(pdev);
}

VOID APIENTRY CompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  Call("DrvCompletePDEV");
  reinterpret_cast<Instance*>(dhpdev)->hdev = hdev;
}

VOID APIENTRY DisablePDEV(DHPDEV dhpdev) {
  Call("DrvDisablePDEV");
  delete reinterpret_cast<Instance*>(dhpdev);
  --gLive;
}

HSURF APIENTRY EnableSurface(DHPDEV dhpdev) {
  if (Call("DrvEnableSurface")) return nullptr;
  auto* pdev = reinterpret_cast<Instance*>(dhpdev);
  pdev->page = EngCreateBitmap(SIZEL{kWidth, kHeight}, kWidth, BMF_24BPP, BMF_TOPDOWN, nullptr);
  if (pdev->page == nullptr) return nullptr;
  EngAssociateSurface(pdev->page, pdev->hdev, gHookText ? HOOK_TEXTOUT : 0);
  return pdev->page;
}

VOID APIENTRY DisableSurface(DHPDEV dhpdev) {
  Call("DrvDisableSurface");
  auto* pdev = reinterpret_cast<Instance*>(dhpdev);
  if (pdev->page != nullptr) EngDeleteSurface(pdev->page);
  pdev->page = nullptr;
}

BOOL APIENTRY StartDoc(SURFOBJ* pso, LPWSTR, DWORD) {
  // The lock must report this instance, which the host attached to its engine device.
  if (Call("DrvStartDoc") || From(pso) == nullptr) return FALSE;
  std::memset(pso->pvBits, 0xFF, pso->cjBits);
  return TRUE;
}

BOOL APIENTRY StartPage(SURFOBJ* pso) {
  return Call("DrvStartPage") || From(pso) == nullptr ? FALSE : TRUE;
}

BOOL APIENTRY SendPage(SURFOBJ* pso) {
  if (Call("DrvSendPage") || From(pso) == nullptr) return FALSE;
  const BYTE header[8] = {
      'P', 'A', 'G', 'E', BYTE(kWidth), BYTE(kWidth >> 8), BYTE(kHeight), BYTE(kHeight >> 8)};
  DWORD written = 0;
  if (!EngWritePrinter(From(pso)->printer, const_cast<BYTE*>(header), sizeof(header), &written) ||
      written != sizeof(header)) {
    return FALSE;
  }
  for (LONG y = 0; y < pso->sizlBitmap.cy; ++y) {
    BYTE* row = static_cast<BYTE*>(pso->pvScan0) + y * pso->lDelta;
    if (!EngWritePrinter(From(pso)->printer, row, DWORD(3 * kWidth), &written) ||
        written != DWORD(3 * kWidth)) {
      return FALSE;
    }
  }
  std::memset(pso->pvBits, 0xFF, pso->cjBits);
  return TRUE;
}

BOOL APIENTRY EndDoc(SURFOBJ*, FLONG fl) {
  return Call("DrvEndDoc(" + std::to_string(fl) + ")") ? FALSE : TRUE;
}

BOOL APIENTRY TextOut(SURFOBJ* pso, STROBJ* pstro, FONTOBJ* pfo, CLIPOBJ* pco, RECTL* prclExtra,
                      RECTL* prclOpaque, BRUSHOBJ* pboFore, BRUSHOBJ* pboOpaque, POINTL* pptlOrg,
                      MIX mix) {
  if (Call("DrvTextOut")) return FALSE;
  return EngTextOut(pso, pstro, pfo, pco, prclExtra, prclOpaque, pboFore, pboOpaque, pptlOrg, mix);
}

template <typename F>
PFN Entry(F f) {
  return reinterpret_cast<PFN>(reinterpret_cast<void (*)()>(f));
}

DRVFN gTable[] = {
    {INDEX_DrvEnablePDEV, Entry(EnablePDEV)},
    {INDEX_DrvCompletePDEV, Entry(CompletePDEV)},
    {INDEX_DrvDisablePDEV, Entry(DisablePDEV)},
    {INDEX_DrvEnableSurface, Entry(EnableSurface)},
    {INDEX_DrvDisableSurface, Entry(DisableSurface)},
    {INDEX_DrvTextOut, Entry(TextOut)},
    {INDEX_DrvSendPage, Entry(SendPage)},
    {INDEX_DrvStartPage, Entry(StartPage)},
    {INDEX_DrvStartDoc, Entry(StartDoc)},
    {INDEX_DrvEndDoc, Entry(EndDoc)},
};

}  // namespace

KV_API BOOL APIENTRY DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  Call("DrvEnableDriver(" + std::to_string(iEngineVersion) + ")");
  if (gRefuse == "DrvEnableDriver" || cj < sizeof(DRVENABLEDATA)) return FALSE;
  pded->iDriverVersion = DDI_DRIVER_VERSION_NT4;
  pded->c = sizeof(gTable) / sizeof(gTable[0]);
  pded->pdrvfn = gTable;
  return TRUE;
}

KV_API void FakeReset(const char* refuse, BOOL hookText) {
  gLog.clear();
  gRefuse = refuse;
  gHookText = hookText != FALSE;
}

KV_API const char* FakeLog(void) {
  return gLog.c_str();
}

KV_API int FakeLiveInstances(void) {
  return gLive;
}
