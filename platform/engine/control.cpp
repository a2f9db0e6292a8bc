// The engine's shared state and its control interface: fault injection and live counts.
#include "platform/engine/state-private.h"
#include "platform/engine_control.h"

namespace kelvra::engine {

// Owns the one engine state of the process and lets a caller arm failures in it and read its
// counts. The exported functions each hold the state's mutex for their whole body, so values set
// together are seen together by others that lock it. The setters just store numbers, and nothing
// fails inside them. Live counts are read from the tables of existing objects, while call counts
// are separate fields that run until KvEngResetFaults zeroes them.
EngineState& State() {
  // Never destroyed: blocks may still be freed by other libraries' static destructors.
  static EngineState* state = new EngineState;
  return *state;
}

}  // namespace kelvra::engine

using kelvra::engine::State;

// Disarms the faults and zeroes the call counters, but leaves the tables of blocks, palettes,
// surfaces, locks and devices alone. Objects that exist across a reset therefore still show in the
// live counts.
KV_EXPORT VOID KvEngResetFaults(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  st.failAlloc = {};
  st.failAllocTag = 0;
  st.failPalette = {};
  st.failBitmap = {};
  st.failLock = {};
  st.failWrite = {};
  st.shortWrite = {};
  st.shortKeep = 0;
  // The flag is needed beside the budget, because a budget of 0 with the flag set is a limit of no
  // bytes, not the absence of a limit.
  st.writeLimited = false;
  st.writeBudget = 0;
  st.allocCalls = 0;
  st.callsByTag.clear();
  st.writeCalls = 0;
  st.bytesWritten = 0;
  st.badFrees = 0;
  st.paletteCalls = 0;
  st.bitmapCalls = 0;
  st.lockCalls = 0;
}

KV_EXPORT VOID KvEngFailAlloc(ULONG nth, ULONG ulTag) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  // Replaces an earlier setting instead of adding to it. The countdown and its tag change under
  // one lock, so they are not seen mismatched.
  st.failAlloc.remaining = nth;
  st.failAllocTag = ulTag;
}

KV_EXPORT VOID KvEngFailCreatePalette(ULONG nth) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  st.failPalette.remaining = nth;
}

KV_EXPORT VOID KvEngFailCreateBitmap(ULONG nth) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  st.failBitmap.remaining = nth;
}

KV_EXPORT VOID KvEngFailLockSurface(ULONG nth) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  st.failLock.remaining = nth;
}

KV_EXPORT VOID KvEngFailWrite(ULONG nth) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  st.failWrite.remaining = nth;
}

KV_EXPORT VOID KvEngShortWrite(ULONG nth, DWORD cbKeep) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  st.shortWrite.remaining = nth;
  // Stored under the same lock as the countdown, as the two belong together.
  st.shortKeep = cbKeep;
}

KV_EXPORT VOID KvEngLimitWriteBytes(DWORD cbLimit) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  // A limit of 0 still switches limiting on. Another call sets the budget afresh, and
  // KvEngResetFaults switches the limit off.
  st.writeLimited = true;
  st.writeBudget = cbLimit;
}

KV_EXPORT ULONG KvEngLiveBlocks(ULONG ulTag) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  // Tag 0 asks for all blocks and is answered from the block table, not the per-tag map.
  if (ulTag == 0) return static_cast<ULONG>(st.blocks.size());
  // Uses find rather than operator[], so asking for an unknown tag gives 0 without adding an entry
  // to the map.
  auto it = st.liveByTag.find(ulTag);
  return it == st.liveByTag.end() ? 0 : it->second;
}

KV_EXPORT ULONG KvEngAllocCalls(ULONG ulTag) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  // Follows the same tag rule as KvEngLiveBlocks, but counts calls since the last reset, whether
  // or not their blocks still exist.
  if (ulTag == 0) return st.allocCalls;
  auto it = st.callsByTag.find(ulTag);
  return it == st.callsByTag.end() ? 0 : it->second;
}

KV_EXPORT ULONG KvEngBadFrees(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  return st.badFrees;
}

KV_EXPORT ULONG KvEngLivePalettes(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  // A snapshot: other threads may create or delete palettes as soon as the lock is released.
  return static_cast<ULONG>(st.palettes.size());
}

KV_EXPORT ULONG KvEngLiveBitmaps(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  return static_cast<ULONG>(st.surfaces.size());
}

KV_EXPORT ULONG KvEngLiveLocks(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  return static_cast<ULONG>(st.locks.size());
}

KV_EXPORT ULONG KvEngLiveDevices(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  return static_cast<ULONG>(st.devices.size());
}

KV_EXPORT ULONG KvEngWriteCalls(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  return st.writeCalls;
}

KV_EXPORT ULONGLONG KvEngBytesWritten(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  return st.bytesWritten;
}

KV_EXPORT ULONG KvEngCreatePaletteCalls(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  return st.paletteCalls;
}

KV_EXPORT ULONG KvEngCreateBitmapCalls(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  return st.bitmapCalls;
}

KV_EXPORT ULONG KvEngLockSurfaceCalls(void) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  return st.lockCalls;
}
