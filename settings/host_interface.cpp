// The interface module's binding of the settings core: kernel memory and code pages, spooler
// printer data and forms.
#include "platform/kernel.h"
#include "platform/spooler.h"
#include "settings/host.h"
#include "settings/strings.h"

// Binds the settings core's host calls to the Windows kernel and spooler. Each call forwards
// straight to its platform counterpart and hands back that result unchanged, so callers see the
// platform's own return codes.
static_assert(kInterfaceBuild);

void* MyAllocMem(DWORD bytes) {
  // GMEM_FIXED makes GlobalAlloc return a usable pointer instead of a handle to lock, and
  // GlobalFree takes that same pointer back.
  return GlobalAlloc(GMEM_FIXED, bytes);
}

void MyFreeMem(void* block) {
  if (block != nullptr) GlobalFree(block);
}

DWORD MyGetPrinterData(HANDLE printer, LPCWSTR valueName, DWORD* type, BYTE* data, DWORD size,
                       DWORD* needed) {
  return GetPrinterDataW(printer, valueName, type, data, size, needed);
}

DWORD MySetPrinterData(HANDLE printer, LPCWSTR valueName, DWORD type, const BYTE* data,
                       DWORD size) {
  // The cast only satisfies the spooler's non-const parameter; SetPrinterDataW reads the data.
  return SetPrinterDataW(printer, valueName, type, const_cast<BYTE*>(data), size);
}

BOOL MyEnumForms(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed,
                 DWORD* returned) {
  return EnumFormsW(printer, level, buffer, size, needed, returned);
}

DWORD MyGetLastError() {
  return GetLastError();
}

void HostUnicodeToMultiByte(char* destination, DWORD destinationBytes, DWORD* resultBytes,
                            const WCHAR* source, DWORD sourceBytes) {
  MyUnicodeToMultiByte(destination, destinationBytes, resultBytes, source, sourceBytes);
}
