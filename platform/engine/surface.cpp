// Palettes, bitmaps, surfaces and their locks, and the engine devices the host creates.
//
// A bitmap is a KvSurface whose HSURF is its address; it is only ever looked up in the live set,
// so a stale or foreign handle is refused rather than followed. Each EngLockSurface hands out a
// SURFOBJ of its own, filled at that moment, so the device instance it reports is the one
// attached to the surface's device when the lock was taken.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "image.h"
#include "platform/engine.h"
#include "platform/engine/state-private.h"
#include "platform/engine_control.h"
#include "platform/kernel.h"

using kelvra::engine::State;

namespace {

KvSurface* AsSurface(HSURF h) {
  return reinterpret_cast<KvSurface*>(h);
}
HSURF AsHandle(KvSurface* s) {
  return reinterpret_cast<HSURF>(s);
}
KvPalette* AsPalette(HPALETTE h) {
  return reinterpret_cast<KvPalette*>(h);
}
KvDevice* AsDevice(HDEV h) {
  return reinterpret_cast<KvDevice*>(h);
}

}  // namespace

// ---- Palettes -------------------------------------------------------------------------------

KV_API HPALETTE EngCreatePalette(ULONG iMode, ULONG cColors, ULONG* pulColors, FLONG flRed,
                                 FLONG flGreen, FLONG flBlue) {
  (void)pulColors;
  (void)flRed;
  (void)flGreen;
  (void)flBlue;
  auto& st = State();
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    ++st.paletteCalls;
    if (st.failPalette.Fire()) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  if (iMode != PAL_INDEXED && iMode != PAL_BITFIELDS && iMode != PAL_RGB && iMode != PAL_BGR) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* pal = new (std::nothrow) KvPalette{iMode, cColors};
  if (pal == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> guard(st.mutex);
    st.palettes.insert(pal);
  } catch (...) {
    delete pal;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return reinterpret_cast<HPALETTE>(pal);
}

KV_API BOOL EngDeletePalette(HPALETTE hpal) {
  auto& st = State();
  KvPalette* pal = AsPalette(hpal);
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    if (st.palettes.erase(pal) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  delete pal;
  return TRUE;
}

// ---- Bitmaps --------------------------------------------------------------------------------

KV_API HBITMAP EngCreateBitmap(SIZEL sizl, LONG lWidth, ULONG iFormat, FLONG fl, PVOID pvBits) {
  auto& st = State();
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    ++st.bitmapCalls;
    if (st.failBitmap.Fire()) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  if (lWidth == 0) lWidth = sizl.cx;
  // Only what a 24-bit printer page needs: engine-owned memory, 3 bytes a pixel.
  if (iFormat != BMF_24BPP || pvBits != nullptr || sizl.cx <= 0 || sizl.cy <= 0 ||
      lWidth < sizl.cx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Row stride and total size must fit a LONG and a ULONG (lDelta, cjBits).
  const uint64_t stride = 3 * static_cast<uint64_t>(lWidth);
  const uint64_t total = stride * static_cast<uint64_t>(sizl.cy);
  if (stride > INT32_MAX || total > UINT32_MAX) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* surf = new (std::nothrow) KvSurface;
  if (surf == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  surf->size = sizl;
  surf->stride = static_cast<LONG>(stride);
  surf->cjBits = static_cast<ULONG>(total);
  surf->fl = fl;
  surf->pixels =
      static_cast<BYTE*>((fl & BMF_NOZEROINIT) ? std::malloc(total) : std::calloc(1, total));
  // A page bitmap is wiped whole before a page is drawn: in huge pages that is a few faults.
  kelvra::engine::AdviseHugePages(surf->pixels, total);
  if (surf->pixels == nullptr) {
    delete surf;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> guard(st.mutex);
    st.surfaces.insert(surf);
  } catch (...) {
    std::free(surf->pixels);
    delete surf;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return AsHandle(surf);
}

KV_API BOOL EngAssociateSurface(HSURF hsurf, HDEV hdev, FLONG flHooks) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  KvSurface* surf = AsSurface(hsurf);
  if (st.surfaces.count(surf) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (hdev != nullptr && st.devices.count(AsDevice(hdev)) == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  surf->hdev = hdev;
  surf->hooks = flHooks;
  return TRUE;
}

KV_API BOOL EngDeleteSurface(HSURF hsurf) {
  auto& st = State();
  KvSurface* surf = AsSurface(hsurf);
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    auto it = st.surfaces.find(surf);
    if (it == st.surfaces.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    if (surf->locks != 0) {
      // A locked surface's SURFOBJ still points at the pixels.
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    st.surfaces.erase(it);
  }
  std::free(surf->pixels);
  delete surf;
  return TRUE;
}

KV_API SURFOBJ* EngLockSurface(HSURF hsurf) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  KvSurface* surf = AsSurface(hsurf);
  if (st.surfaces.count(surf) == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  ++st.lockCalls;
  if (st.failLock.Fire()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* so = new (std::nothrow) SURFOBJ{};
  if (so == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  so->hsurf = hsurf;
  so->hdev = surf->hdev;
  so->dhpdev = surf->hdev != nullptr ? AsDevice(surf->hdev)->dhpdev : nullptr;
  so->sizlBitmap = surf->size;
  so->cjBits = surf->cjBits;
  so->pvBits = surf->pixels;
  if (surf->fl & BMF_TOPDOWN) {
    so->pvScan0 = surf->pixels;
    so->lDelta = surf->stride;
  } else {
    // Bottom-up: the top row is the last one in memory.
    so->pvScan0 = surf->pixels + static_cast<size_t>(surf->stride) * (surf->size.cy - 1);
    so->lDelta = -surf->stride;
  }
  so->iUniq = ++surf->uniq;
  so->iBitmapFormat = BMF_24BPP;
  so->iType = STYPE_BITMAP;
  so->fjBitmap = static_cast<USHORT>(surf->fl & BMF_TOPDOWN);
  try {
    st.locks.emplace(so, surf);
  } catch (...) {
    delete so;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  ++surf->locks;
  return so;
}

KV_API VOID EngUnlockSurface(SURFOBJ* pso) {
  if (pso == nullptr) return;
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  auto it = st.locks.find(pso);
  if (it == st.locks.end()) return;  // not a lock of ours, or unlocked already
  --it->second->locks;
  st.locks.erase(it);
  delete pso;
}

// ---- Engine devices -------------------------------------------------------------------------

KV_EXPORT HDEV KvEngCreateDevice(void) {
  auto* dev = new (std::nothrow) KvDevice;
  if (dev == nullptr) return nullptr;
  auto& st = State();
  try {
    std::lock_guard<std::mutex> guard(st.mutex);
    st.devices.insert(dev);
  } catch (...) {
    delete dev;
    return nullptr;
  }
  return reinterpret_cast<HDEV>(dev);
}

KV_EXPORT VOID KvEngSetDeviceInstance(HDEV hdev, DHPDEV dhpdev) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  if (st.devices.count(AsDevice(hdev)) != 0) AsDevice(hdev)->dhpdev = dhpdev;
}

KV_EXPORT DHPDEV KvEngGetDeviceInstance(HDEV hdev) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  return st.devices.count(AsDevice(hdev)) != 0 ? AsDevice(hdev)->dhpdev : nullptr;
}

KV_EXPORT BOOL KvEngDeleteDevice(HDEV hdev) {
  auto& st = State();
  KvDevice* dev = AsDevice(hdev);
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    if (st.devices.erase(dev) == 0) return FALSE;
    // Surfaces associated with it lose the association, so no lock reaches a freed device.
    for (KvSurface* surf : st.surfaces) {
      if (surf->hdev == hdev) surf->hdev = nullptr;
    }
  }
  delete dev;
  return TRUE;
}
