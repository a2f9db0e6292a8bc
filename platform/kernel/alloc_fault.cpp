// The kernel substitute's allocation counter and injected allocation fault. Every allocator
// (GlobalAlloc, HeapCreate, HeapAlloc, HeapReAlloc) asks TakeAllocation before it allocates; the
// control interface (KvKernelFailAllocation) names the attempt, counted from when it is set, that
// fails once as if memory were exhausted. One lock guards the counter, so attempts on any thread
// are counted in the order they take it.
#include <mutex>

#include "platform/kernel/alloc_fault-private.h"
#include "platform/kernel_control.h"

namespace kelvra::kernel {
namespace {

std::mutex gFaultMutex;
DWORD gAllocations = 0;  // attempts counted so far
DWORD gFailAt = 0;       // the attempt number that fails; 0 for none

}  // namespace

bool TakeAllocation() {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  ++gAllocations;
  if (gFailAt != 0 && gAllocations == gFailAt) {
    gFailAt = 0;
    return false;
  }
  return true;
}

}  // namespace kelvra::kernel

using namespace kelvra::kernel;

KV_API DWORD KvKernelAllocationCount(void) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  return gAllocations;
}

KV_API void KvKernelFailAllocation(DWORD n) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  gFailAt = n == 0 ? 0 : gAllocations + n;
}

KV_API void KvKernelResetFaults(void) {
  std::lock_guard<std::mutex> lock(gFaultMutex);
  gFailAt = 0;
  gAllocations = 0;
}
