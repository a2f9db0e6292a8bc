// Fixed global blocks and private heaps.
//
// Every block and heap we hand out is recorded, so a pointer or handle that is not ours (or was
// already freed) is refused instead of corrupting memory. A heap keeps its blocks in a map from
// address to size; HeapDestroy frees them all at once.
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "platform/kernel.h"
#include "platform/kernel/alloc_fault-private.h"
#include "platform/kernel_control.h"

namespace {

// Hands out memory blocks through malloc and calloc, and takes a pointer or handle back only if a
// registry still lists it. Global blocks sit in one process-wide map, while each heap holds its
// own blocks, byte count and mutex. Heap calls first look the handle up under gMutex, release it,
// then work under the heap's mutex. AddHeapBlocks takes gMutex while that mutex is held, so
// nothing may lock a heap's mutex while holding gMutex.
struct Heap {
  std::mutex mutex;
  SIZE_T maximum = 0;  // 0: no bound
  // Sum of the requested sizes, so a zero-byte block adds 0. With a bound set it stays at or below
  // maximum, which keeps maximum - used from wrapping.
  SIZE_T used = 0;
  std::unordered_map<void*, SIZE_T> blocks;
};

std::mutex gMutex;  // guards the two registries below
std::unordered_map<void*, SIZE_T> gGlobalBlocks;
std::unordered_set<Heap*> gHeaps;
// Changed under gMutex too, so the total can be read without visiting each heap's mutex.
DWORD gHeapBlocks = 0;  // blocks live in all heaps

// A zero-byte request still gets a distinct block.
void* RawAlloc(SIZE_T bytes, bool zero) {
  SIZE_T n = bytes == 0 ? 1 : bytes;
  return zero ? std::calloc(1, n) : std::malloc(n);
}

// The handle is only compared as a set key, not dereferenced, so a null or stale value simply
// yields null.
Heap* FindHeap(HANDLE h) {
  auto* heap = static_cast<Heap*>(h);
  std::lock_guard<std::mutex> lock(gMutex);
  return gHeaps.count(heap) ? heap : nullptr;
}

// Locks gMutex itself, so a caller already holding it would deadlock; HeapDestroy therefore
// adjusts the count directly.
void AddHeapBlocks(long delta) {
  std::lock_guard<std::mutex> lock(gMutex);
  gHeapBlocks = static_cast<DWORD>(static_cast<long>(gHeapBlocks) + delta);
}

}  // namespace

KV_API HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if ((uFlags & ~static_cast<UINT>(GMEM_ZEROINIT)) != GMEM_FIXED) {
    // Only fixed blocks exist here.
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // An injected failure gives null just as real exhaustion does, so both take the error path
  // below.
  void* block =
      kelvra::kernel::TakeAllocation() ? RawAlloc(dwBytes, uFlags & GMEM_ZEROINIT) : nullptr;
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(gMutex);
  gGlobalBlocks.emplace(block, dwBytes);
  return block;
}

KV_API HGLOBAL GlobalFree(HGLOBAL hMem) {
  if (!hMem) return nullptr;
  {
    // The entry goes before the memory is freed; otherwise another thread could be given the same
    // address while the old entry still stood.
    std::lock_guard<std::mutex> lock(gMutex);
    if (gGlobalBlocks.erase(hMem) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return hMem;
    }
  }
  std::free(hMem);
  return nullptr;
}

KV_API HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize) {
  (void)flOptions;
  // The initial size is only checked against the bound; nothing is reserved for it.
  if (dwMaximumSize != 0 && dwInitialSize > dwMaximumSize) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!kelvra::kernel::TakeAllocation()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* heap = new (std::nothrow) Heap;
  if (!heap) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  heap->maximum = dwMaximumSize;
  std::lock_guard<std::mutex> lock(gMutex);
  gHeaps.insert(heap);
  return heap;
}

KV_API LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes) {
  Heap* heap = FindHeap(hHeap);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(heap->mutex);
  // Subtracting avoids the overflow that used + dwBytes could hit. With maximum 100 and used 60,
  // 40 bytes pass and 41 are refused. A request over the bound still counts as an attempt.
  if (!kelvra::kernel::TakeAllocation() ||
      (heap->maximum != 0 && dwBytes > heap->maximum - heap->used)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  void* block = RawAlloc(dwBytes, dwFlags & HEAP_ZERO_MEMORY);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  heap->blocks.emplace(block, dwBytes);
  heap->used += dwBytes;
  AddHeapBlocks(1);
  return block;
}

KV_API LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes) {
  Heap* heap = FindHeap(hHeap);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(heap->mutex);
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SIZE_T old = it->second;
  // The block's old size is given back before the bound is tested: with maximum 100, used 80 and
  // old 30, it may grow to 50.
  SIZE_T othersUsed = heap->used - old;
  if (!kelvra::kernel::TakeAllocation() ||
      (heap->maximum != 0 && dwBytes > heap->maximum - othersUsed)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;  // the old block stays as it was
  }
  void* block = std::realloc(lpMem, dwBytes == 0 ? 1 : dwBytes);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Growing from 8 to 20 bytes clears bytes 8 to 19.
  if ((dwFlags & HEAP_ZERO_MEMORY) && dwBytes > old) {
    std::memset(static_cast<char*>(block) + old, 0, dwBytes - old);
  }
  // Erased first because realloc may return the same address, and emplace would then keep the old
  // size.
  heap->blocks.erase(it);
  heap->blocks.emplace(block, dwBytes);
  heap->used = othersUsed + dwBytes;
  return block;
}

KV_API BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem) {
  (void)dwFlags;
  Heap* heap = FindHeap(hHeap);
  if (!heap) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!lpMem) return TRUE;
  std::lock_guard<std::mutex> lock(heap->mutex);
  auto it = heap->blocks.find(lpMem);
  if (it == heap->blocks.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  heap->used -= it->second;
  heap->blocks.erase(it);
  std::free(lpMem);
  AddHeapBlocks(-1);
  return TRUE;
}

KV_API BOOL HeapDestroy(HANDLE hHeap) {
  auto* heap = static_cast<Heap*>(hHeap);
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // Unregistering comes first, so later lookups refuse the handle and a second destroy fails.
    if (gHeaps.erase(heap) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    gHeapBlocks -= static_cast<DWORD>(heap->blocks.size());
  }
  for (auto& [block, size] : heap->blocks) std::free(block);
  delete heap;
  return TRUE;
}

KV_API DWORD KvKernelLiveBlocks(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  return static_cast<DWORD>(gGlobalBlocks.size());
}

KV_API DWORD KvKernelLiveHeaps(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  return static_cast<DWORD>(gHeaps.size());
}

KV_API DWORD KvKernelLiveHeapBlocks(void) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gHeapBlocks;
}
