// Test control of the kernel substitute: counters of live memory and injected allocation
// failures. Not a platform interface; only tests and tools call it.
//
// Every kernel allocation counts: GlobalAlloc, HeapCreate, HeapAlloc and HeapReAlloc.
// Counters and faults are process-wide.
#pragma once

#include "platform/types.h"

KV_BEGIN_C

// Fixed blocks from GlobalAlloc not yet given back with GlobalFree.
KV_EXPORT DWORD KvKernelLiveBlocks(void);
// Heaps from HeapCreate not yet destroyed.
KV_EXPORT DWORD KvKernelLiveHeaps(void);
// Blocks live in all heaps together.
KV_EXPORT DWORD KvKernelLiveHeapBlocks(void);
// Allocations attempted since the process started (or the last KvKernelResetFaults).
KV_EXPORT DWORD KvKernelAllocationCount(void);
// The nth allocation from now (1 = the very next) fails as if memory were exhausted; 0 turns
// the fault off. The fault fires once.
KV_EXPORT void KvKernelFailAllocation(DWORD n);
// Turns every kernel fault off and restarts the allocation count; leaves live memory alone.
KV_EXPORT void KvKernelResetFaults(void);

KV_END_C
