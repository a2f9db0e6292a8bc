// The last-error code, one per thread.
#include "platform/kernel.h"

namespace {
thread_local DWORD tLastError = ERROR_SUCCESS;
}

KV_API DWORD GetLastError(void) {
  return tLastError;
}

KV_API void SetLastError(DWORD dwErrCode) {
  tLastError = dwErrCode;
}
