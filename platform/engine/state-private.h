// The engine substitute's process-wide state: live memory blocks by pool tag, palettes,
// bitmaps, locks and devices, the fault countdowns and the call counters.
//
// Everything here is guarded by `mutex`; callers hold it (std::lock_guard on EngineState::mutex)
// for every read or change. Engine operations never call out to the spooler or the kernel while
// holding it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "platform/engine.h"

// An engine device: what the host attached to the HDEV it passed to the driver.
struct KvDevice {
  DHPDEV dhpdev = nullptr;
};

// An engine bitmap. pixels holds cjBits bytes, allocated by the engine.
struct KvSurface {
  SIZEL size{};
  LONG stride = 0;  // bytes from one row to the next below it, always positive here
  ULONG cjBits = 0;
  BYTE* pixels = nullptr;
  FLONG fl = 0;  // BMF_TOPDOWN and the other creation flags
  HDEV hdev = nullptr;
  FLONG hooks = 0;
  ULONG locks = 0;
  ULONG uniq = 0;
};

struct KvPalette {
  ULONG iMode = 0;
  ULONG cColors = 0;
};

namespace kelvra::engine {

// A one-shot countdown: the Nth matching call from arming fails. 0 is disarmed.
struct Countdown {
  ULONG remaining = 0;
  // Counts one matching call; true when this is the call that fails.
  bool Fire() {
    if (remaining == 0) return false;
    return --remaining == 0;
  }
};

// What the print host hangs on a printer handle for the length of a job: every byte a module
// hands EngWritePrinter on that handle goes to `take`, after the spooler took it, or instead of
// the spooler when `divert` is set. `take` returning false fails that write (ERROR_WRITE_FAULT).
// It is called without the engine's lock held.
struct WriteTap {
  std::function<bool(const uint8_t* data, size_t size)> take;
  bool divert = false;
};

struct EngineState {
  std::mutex mutex;

  // Memory: live block -> its tag, and live counts per tag.
  std::unordered_map<void*, ULONG> blocks;
  std::unordered_map<ULONG, ULONG> liveByTag;
  std::unordered_map<ULONG, ULONG> callsByTag;
  ULONG allocCalls = 0;
  ULONG badFrees = 0;
  Countdown failAlloc;
  ULONG failAllocTag = 0;

  std::unordered_set<KvPalette*> palettes;
  std::unordered_set<KvSurface*> surfaces;
  std::unordered_map<SURFOBJ*, KvSurface*> locks;
  std::unordered_set<KvDevice*> devices;
  Countdown failPalette;
  Countdown failBitmap;
  Countdown failLock;
  ULONG paletteCalls = 0;
  ULONG bitmapCalls = 0;
  ULONG lockCalls = 0;

  // Writes.
  Countdown failWrite;
  Countdown shortWrite;
  DWORD shortKeep = 0;
  bool writeLimited = false;
  DWORD writeBudget = 0;
  ULONG writeCalls = 0;
  ULONGLONG bytesWritten = 0;

  // Write taps of the print host, by printer handle (see WriteTap).
  std::unordered_map<HANDLE, std::shared_ptr<const WriteTap>> taps;
};

EngineState& State();

// Hangs `tap` on the handle, or takes the handle's tap off when it is null.
void SetWriteTap(HANDLE printer, std::shared_ptr<const WriteTap> tap);

}  // namespace kelvra::engine
