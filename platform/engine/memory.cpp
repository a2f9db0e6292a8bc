// EngAllocMem and EngFreeMem: blocks from the C heap, each remembered with its pool tag so that
// live blocks can be counted per tag and a foreign or repeated free is recognised and ignored.
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/engine.h"
#include "platform/engine/state-private.h"
#include "platform/kernel.h"

using kelvra::engine::State;

KV_API PVOID EngAllocMem(ULONG Flags, ULONG cjMemSize, ULONG ulTag) {
  auto& st = State();
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    ++st.allocCalls;
    ++st.callsByTag[ulTag];
    bool counted = st.failAllocTag == 0 || st.failAllocTag == ulTag;
    if (counted && st.failAlloc.Fire()) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
  }
  if (cjMemSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* block = (Flags & FL_ZERO_MEMORY) ? std::calloc(1, cjMemSize) : std::malloc(cjMemSize);
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  try {
    std::lock_guard<std::mutex> guard(st.mutex);
    st.blocks.emplace(block, ulTag);
    ++st.liveByTag[ulTag];
  } catch (...) {
    std::free(block);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return block;
}

KV_API VOID EngFreeMem(PVOID pv) {
  if (pv == nullptr) return;
  auto& st = State();
  {
    std::lock_guard<std::mutex> guard(st.mutex);
    auto it = st.blocks.find(pv);
    if (it == st.blocks.end()) {
      // Not a block of ours, or one already freed: freeing it would corrupt the heap.
      ++st.badFrees;
      return;
    }
    --st.liveByTag[it->second];
    st.blocks.erase(it);
  }
  std::free(pv);
}
