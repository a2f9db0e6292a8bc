// The render module's only entry point and its driver function table.
#include "platform/engine.h"
#include "render/pdev.h"

namespace {

// A table entry's function pointer; the engine casts it back to the function's own type. The
// detour through void (*)(), the generic function pointer type, says the cast is meant.
using GenericFunction = void (*)();

// The graphics functions the module offers, in this order, by their published INDEX numbers.
// The table is constant: the module keeps no writable module-wide data.
const DRVFN gadrvfn[] = {
    {INDEX_DrvEnablePDEV, reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvEnablePDEV))},
    {INDEX_DrvResetPDEV, reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvResetPDEV))},
    {INDEX_DrvCompletePDEV,
     reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvCompletePDEV))},
    {INDEX_DrvDisablePDEV,
     reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvDisablePDEV))},
    {INDEX_DrvEnableSurface,
     reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvEnableSurface))},
    {INDEX_DrvDisableSurface,
     reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvDisableSurface))},
    {INDEX_DrvTextOut, reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvTextOut))},
    {INDEX_DrvSendPage, reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvSendPage))},
    {INDEX_DrvStartPage, reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvStartPage))},
    {INDEX_DrvStartDoc, reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvStartDoc))},
    {INDEX_DrvEndDoc, reinterpret_cast<PFN>(reinterpret_cast<GenericFunction>(&DrvEndDoc))},
};
constexpr ULONG kDriverFunctions = sizeof(gadrvfn) / sizeof(gadrvfn[0]);
static_assert(kDriverFunctions == 11);

// The published numbers the engine calls the table's functions by.
static_assert(INDEX_DrvEnablePDEV == 0 && INDEX_DrvCompletePDEV == 1 && INDEX_DrvDisablePDEV == 2 &&
                  INDEX_DrvEnableSurface == 3 && INDEX_DrvDisableSurface == 4 &&
                  INDEX_DrvResetPDEV == 7 && INDEX_DrvTextOut == 23 && INDEX_DrvSendPage == 32 &&
                  INDEX_DrvStartPage == 33 && INDEX_DrvEndDoc == 34 && INDEX_DrvStartDoc == 35,
              "engine.h carries other INDEX numbers than the engine calls the driver by");

}  // namespace

BOOL APIENTRY DrvEnableDriver(ULONG iEngineVersion, ULONG cj, DRVENABLEDATA* pded) {
  // The caller's record must hold every field written below; on 64-bit that is 16 bytes, not
  // the 12 of the platform's 32-bit layout, whose pointer field would otherwise be written past
  // the end of what the caller declared.
  if (iEngineVersion < DDI_DRIVER_VERSION_NT4 || cj < sizeof(DRVENABLEDATA)) {
    EngSetLastError(ERROR_BAD_DRIVER_LEVEL);
    return FALSE;
  }
  if (pded == nullptr) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  pded->iDriverVersion = DDI_DRIVER_VERSION_NT4;
  pded->c = kDriverFunctions;
  pded->pdrvfn = const_cast<DRVFN*>(gadrvfn);
  return TRUE;
}
