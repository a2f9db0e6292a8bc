// A tiny module for the loader tests. Its DllInitialize reports every call to the test program
// through KvTestDllEvent (exported by the test executable) and, when built with
// KV_TEST_FAIL_ATTACH, refuses to attach; built with KV_TEST_KEEP_ON_ATTACH, it loads itself once
// more while attaching, as a module does that must stay in the process.
#include "platform/kernel.h"

extern "C" void KvTestDllEvent(HANDLE module, DWORD reason) __attribute__((weak));
KV_API HMODULE KvTestKeepLoaded(HMODULE self);

KV_API BOOL DllInitialize(HANDLE hModule, DWORD ulReason, LPVOID pContext) {
  (void)pContext;
  if (KvTestDllEvent) KvTestDllEvent(hModule, ulReason);
#ifdef KV_TEST_FAIL_ATTACH
  if (ulReason == DLL_PROCESS_ATTACH) return FALSE;
#endif
#ifdef KV_TEST_KEEP_ON_ATTACH
  if (ulReason == DLL_PROCESS_ATTACH) KvTestKeepLoaded(static_cast<HMODULE>(hModule));
#endif
  return TRUE;
}

// Loads this module once more by its own path, as a module does that keeps itself loaded.
KV_API HMODULE KvTestKeepLoaded(HMODULE self) {
  WCHAR path[4096];
  DWORD n = GetModuleFileNameW(self, path, 4096);
  if (n == 0 || n >= 4096) return nullptr;
  return LoadLibraryW(path);
}
