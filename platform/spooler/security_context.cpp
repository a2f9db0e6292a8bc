// The per-thread security context behind the "spoolss.dll" substitute.
//
// A thread starts in the client's context. RevertToPrinterSelf records the context it leaves
// under a fresh token and puts the thread in the spooler's own; ImpersonatePrinterClient takes
// the token back (once) and restores what it recorded.
#include <map>
#include <mutex>

#include "platform/kernel.h"
#include "platform/spooler/state-private.h"
#include "platform/spooler_control.h"

namespace {

thread_local DWORD tContext = KV_CONTEXT_CLIENT;

std::mutex gTokenMutex;
std::map<uintptr_t, DWORD> gTokens;  // token -> the context it restores
uintptr_t gNextToken = 0x5E1F0010;
bool gFailNextImpersonate = false;

}  // namespace

namespace kelvra::spooler {

void ResetSecurityContext() {
  std::lock_guard<std::mutex> lock(gTokenMutex);
  gTokens.clear();
  gFailNextImpersonate = false;
  tContext = KV_CONTEXT_CLIENT;
}

}  // namespace kelvra::spooler

KV_API DWORD KvSpoolssCurrentContext(void) {
  return tContext;
}

KV_API DWORD KvSpoolssOutstandingTokens(void) {
  std::lock_guard<std::mutex> lock(gTokenMutex);
  return static_cast<DWORD>(gTokens.size());
}

KV_API void KvSpoolssFailNextImpersonate(BOOL fail) {
  std::lock_guard<std::mutex> lock(gTokenMutex);
  gFailNextImpersonate = fail != FALSE;
}

KV_API HANDLE KvSpoolssRevertToPrinterSelf(void) {
  std::lock_guard<std::mutex> lock(gTokenMutex);
  uintptr_t token = gNextToken;
  gNextToken += 0x10;
  gTokens.emplace(token, tContext);
  tContext = KV_CONTEXT_PRINTER_SELF;
  return reinterpret_cast<HANDLE>(token);
}

KV_API BOOL KvSpoolssImpersonatePrinterClient(HANDLE hToken) {
  std::lock_guard<std::mutex> lock(gTokenMutex);
  auto it = gTokens.find(reinterpret_cast<uintptr_t>(hToken));
  if (it == gTokens.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD saved = it->second;
  gTokens.erase(it);
  if (gFailNextImpersonate) {
    gFailNextImpersonate = false;
    tContext = KV_CONTEXT_PRINTER_SELF;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  tContext = saved;
  return TRUE;
}
