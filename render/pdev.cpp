// The device instance's lifecycle and its private memory pool.
#include "render/pdev.h"

#include <cstring>

#include "render/devcaps.h"

// The link header of a pool block; padded so the caller's bytes that follow it are aligned for
// any type.
struct alignas(16) PoolBlock {
  PoolBlock* older;
};
static_assert(sizeof(PoolBlock) == 16);

namespace {

BYTE* callerBytes(PoolBlock* block) {
  return reinterpret_cast<BYTE*>(block) + sizeof(PoolBlock);
}

}  // namespace

HPOOL HEAPCREATE() {
  HPOOL pool = static_cast<HPOOL>(EngAllocMem(0, sizeof(POOL), kPoolTagPdev));
  if (pool == nullptr) return nullptr;
  pool->newest = nullptr;
  return pool;
}

void* HEAPALLOC(HPOOL pool, ULONG bytes) {
  // The engine takes a 32-bit byte count; refuse sizes that do not fit with the header.
  if (bytes > 0xFFFFFFFFu - sizeof(PoolBlock)) return nullptr;
  auto* block = static_cast<PoolBlock*>(
      EngAllocMem(0, static_cast<ULONG>(bytes + sizeof(PoolBlock)), kPoolTagPdev));
  if (block == nullptr) return nullptr;
  block->older = pool->newest;
  pool->newest = block;
  return callerBytes(block);
}

void HEAPFREE(HPOOL pool, void* p) {
  // Walk from the newest block; `link` is the head cell or the newer neighbour's link word.
  for (PoolBlock** link = &pool->newest; *link != nullptr; link = &(*link)->older) {
    PoolBlock* block = *link;
    if (callerBytes(block) == p) {
      *link = block->older;
      EngFreeMem(block);
      return;
    }
  }
}

void HEAPDESTROY(HPOOL pool) {
  PoolBlock* block = pool->newest;
  while (block != nullptr) {
    PoolBlock* older = block->older;
    EngFreeMem(block);
    block = older;
  }
  EngFreeMem(pool);
}

BOOL bValidatePDEV(const void* p) {
  if (p == nullptr) return FALSE;
  const PDEV* pdev = static_cast<const PDEV*>(p);
  return pdev->signature == kPdevSignature && pdev->endSignature == kPdevSignature;
}

void FreePdevMemory(PDEV* pdev) {
  if (pdev->printerProps != nullptr) EngFreeMem(pdev->printerProps);
  // The instance is a block of the pool: take what is needed before the pool goes.
  HPOOL pool = pdev->pool;
  pdev->signature = 0;
  pdev->endSignature = 0;
  HEAPDESTROY(pool);
}

DHPDEV APIENTRY DrvEnablePDEV(DEVMODEW* pdm, LPWSTR /*pwszLogAddress*/, ULONG /*cPat*/,
                              HSURF* /*phsurfPatterns*/, ULONG cjCaps, ULONG* pdevcaps,
                              ULONG cjDevInfo, DEVINFO* pdi, HDEV /*hdev*/, LPWSTR pwszDeviceName,
                              HANDLE hDriver) {
  HPOOL pool = HEAPCREATE();
  if (pool == nullptr) return nullptr;
  auto* pdev = static_cast<PDEV*>(HEAPALLOC(pool, sizeof(PDEV)));
  if (pdev == nullptr) {
    HEAPDESTROY(pool);
    return nullptr;
  }
  memset(pdev, 0, sizeof(PDEV));
  pdev->pool = pool;
  pdev->printer = hDriver;

  if (!FillPsDevData(pdev, pdm, pwszDeviceName)) {
    FreePdevMemory(pdev);
    return nullptr;
  }
  FillPsDevCaps(pdev, cjCaps, pdevcaps);
  if (!FillPsDevInfo(pdev, cjDevInfo, pdi)) {
    FreePdevMemory(pdev);
    return nullptr;
  }
  return reinterpret_cast<DHPDEV>(pdev);
}

VOID APIENTRY DrvCompletePDEV(DHPDEV dhpdev, HDEV hdev) {
  if (!bValidatePDEV(dhpdev)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  reinterpret_cast<PDEV*>(dhpdev)->engineDevice = hdev;
}

BOOL APIENTRY DrvResetPDEV(DHPDEV dhpdevOld, DHPDEV dhpdevNew) {
  // Nothing carries over: the new instance was built from the new device mode.
  if (!bValidatePDEV(dhpdevOld) || !bValidatePDEV(dhpdevNew)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return TRUE;
}

VOID APIENTRY DrvDisablePDEV(DHPDEV dhpdev) {
  if (!bValidatePDEV(dhpdev)) {
    EngSetLastError(ERROR_INVALID_PARAMETER);
    return;
  }
  PDEV* pdev = reinterpret_cast<PDEV*>(dhpdev);
  if (pdev->palette != nullptr) {
    EngDeletePalette(pdev->palette);
    pdev->palette = nullptr;
  }
  FreePdevMemory(pdev);
}
