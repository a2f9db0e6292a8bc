// Control of the graphics engine substitute, for the print host and for tests: engine devices,
// fault injection and counts of what is alive. Not part of the platform's interface; a printer
// graphics module never calls these.
//
// Engine devices. The engine hands a driver an HDEV in DrvEnablePDEV and DrvCompletePDEV. In the
// substitute an HDEV is a small record the host creates with KvEngCreateDevice; once the driver
// has returned its device instance (DHPDEV), the host attaches it with KvEngSetDeviceInstance.
// EngAssociateSurface records the HDEV on the surface, and EngLockSurface then reports both the
// HDEV and the device instance attached to it at that moment (SURFOBJ hdev and dhpdev).
//
// Fault injection. A countdown of N means: the Nth matching call from now fails (1 = the very
// next one), once; 0 disarms it. Each countdown is independent. KvEngResetFaults disarms them all
// and zeroes the call counters; it frees nothing and leaves the live counts as they are.
//
// All functions may be called from any thread; the engine's state is guarded by one lock.
#pragma once

#include "platform/engine.h"

KV_BEGIN_C

// ---- Engine devices -------------------------------------------------------------------------

KV_EXPORT HDEV KvEngCreateDevice(void);
KV_EXPORT VOID KvEngSetDeviceInstance(HDEV hdev, DHPDEV dhpdev);
KV_EXPORT DHPDEV KvEngGetDeviceInstance(HDEV hdev);
// Surfaces associated with the device lose the association (their locks then report NULL
// hdev and dhpdev). FALSE for a device we did not create.
KV_EXPORT BOOL KvEngDeleteDevice(HDEV hdev);

// ---- Fault injection ------------------------------------------------------------------------

KV_EXPORT VOID KvEngResetFaults(void);

// The Nth EngAllocMem from now returns NULL. With ulTag non-zero only allocations of that tag
// are counted (and only such an allocation fails).
KV_EXPORT VOID KvEngFailAlloc(ULONG nth, ULONG ulTag);
// The Nth EngCreatePalette / EngCreateBitmap / EngLockSurface from now is refused.
KV_EXPORT VOID KvEngFailCreatePalette(ULONG nth);
KV_EXPORT VOID KvEngFailCreateBitmap(ULONG nth);
KV_EXPORT VOID KvEngFailLockSurface(ULONG nth);
// The Nth EngWritePrinter from now writes nothing and returns FALSE (last error
// ERROR_WRITE_FAULT).
KV_EXPORT VOID KvEngFailWrite(ULONG nth);
// The Nth EngWritePrinter from now writes only its first cbKeep bytes (fewer than asked) and
// returns TRUE with *pcWritten = cbKeep, as a device that took part of the data.
KV_EXPORT VOID KvEngShortWrite(ULONG nth, DWORD cbKeep);
// From now on at most cbLimit more bytes go through EngWritePrinter: the write that reaches the
// limit is shortened to it (TRUE with the smaller count), every later one fails as above.
// KvEngResetFaults lifts the limit.
KV_EXPORT VOID KvEngLimitWriteBytes(DWORD cbLimit);

// ---- Counts ---------------------------------------------------------------------------------

// Live blocks of EngAllocMem not yet freed: of one tag, or of all tags when ulTag is 0.
KV_EXPORT ULONG KvEngLiveBlocks(ULONG ulTag);
// Calls of EngAllocMem since the last KvEngResetFaults (failed ones included): of one tag, or
// all when ulTag is 0. A test runs an operation once to learn N, then fails each call in turn.
KV_EXPORT ULONG KvEngAllocCalls(ULONG ulTag);
// EngFreeMem calls with a pointer that was not a live block (foreign, or freed already); such a
// call is ignored rather than passed on to the C heap. Reset by KvEngResetFaults.
KV_EXPORT ULONG KvEngBadFrees(void);
KV_EXPORT ULONG KvEngLivePalettes(void);
KV_EXPORT ULONG KvEngLiveBitmaps(void);  // bitmaps (surfaces) not yet deleted
KV_EXPORT ULONG KvEngLiveLocks(void);    // SURFOBJs from EngLockSurface not yet unlocked
KV_EXPORT ULONG KvEngLiveDevices(void);
// Calls of EngCreatePalette, EngCreateBitmap and EngLockSurface (refused ones included) since the
// last KvEngResetFaults, to learn how many there are to fail in turn.
KV_EXPORT ULONG KvEngCreatePaletteCalls(void);
KV_EXPORT ULONG KvEngCreateBitmapCalls(void);
KV_EXPORT ULONG KvEngLockSurfaceCalls(void);
// Calls of EngWritePrinter and bytes it reported written since the last KvEngResetFaults.
KV_EXPORT ULONG KvEngWriteCalls(void);
KV_EXPORT ULONGLONG KvEngBytesWritten(void);

KV_END_C
