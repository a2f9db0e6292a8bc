// Start-up, print query and printer events.
#include "interface/startup.h"

#include "interface/resources.h"
#include "platform/kernel.h"

HMODULE ghInstance = nullptr;

namespace {

// Room for the module's own path, as the platform's module calls give it.
constexpr DWORD kMaxPath = 260;

// The spooler service module's two entry points.
typedef HANDLE (*PFN_REVERT_TO_PRINTER_SELF)(void);
typedef BOOL (*PFN_IMPERSONATE_PRINTER_CLIENT)(HANDLE token);

}  // namespace

KV_API BOOL DllInitialize(HANDLE hModule, DWORD reason, LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH) {
    ghInstance = static_cast<HMODULE>(hModule);
    // Load ourselves once more and never release it, so the module stays in the process even when
    // the print subsystem unloads it. A path cut to fit the buffer (result kMaxPath) names some
    // other file and is not loaded.
    WCHAR path[kMaxPath] = {};
    DWORD length = GetModuleFileNameW(ghInstance, path, kMaxPath);
    if (length > 0 && length < kMaxPath) {
      LoadLibraryW(path);
    }
  }
  return TRUE;
}

KV_API BOOL DevQueryPrintEx(PDEVQUERYPRINT_INFO /*info*/) {
  return TRUE;
}

KV_API BOOL DrvPrinterEvent(LPWSTR /*printerName*/, int driverEvent, DWORD /*flags*/,
                            LPARAM /*lParam*/) {
  if (driverEvent != PRINTER_EVENT_CACHE_REFRESH) {
    return TRUE;
  }
  HMODULE spoolss = LoadLibraryW(u"spoolss.dll");
  if (spoolss == nullptr) {
    return FALSE;
  }
  auto revert =
      reinterpret_cast<PFN_REVERT_TO_PRINTER_SELF>(GetProcAddress(spoolss, "RevertToPrinterSelf"));
  auto impersonate = reinterpret_cast<PFN_IMPERSONATE_PRINTER_CLIENT>(
      GetProcAddress(spoolss, "ImpersonatePrinterClient"));
  BOOL result = FALSE;
  if (revert != nullptr && impersonate != nullptr) {
    // Step out to the spooler's own context and straight back. The refresh only counts as done
    // when the client's context is back in place; a null token means the revert did not happen
    // and the thread is still the client's.
    HANDLE token = revert();
    if (token != nullptr) {
      result = impersonate(token) ? TRUE : FALSE;
    }
  }
  FreeLibrary(spoolss);
  return result;
}
