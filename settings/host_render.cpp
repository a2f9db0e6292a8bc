// The render module's binding of the settings core: everything through the graphics engine.
#include "platform/engine.h"
#include "settings/host.h"

static_assert(kRenderBuild);

void* MyAllocMem(DWORD bytes) {
  return EngAllocMem(0, bytes, kSettingsPoolTag);
}

void MyFreeMem(void* block) {
  if (block != nullptr) EngFreeMem(block);
}

DWORD MyGetPrinterData(HANDLE printer, LPCWSTR valueName, DWORD* type, BYTE* data, DWORD size,
                       DWORD* needed) {
  // The engine's declaration takes a non-const name; it does not write to it.
  DWORD ignored = 0;
  return EngGetPrinterData(printer, const_cast<LPWSTR>(valueName),
                           type != nullptr ? type : &ignored, data, size,
                           needed != nullptr ? needed : &ignored);
}

BOOL MyEnumForms(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed,
                 DWORD* returned) {
  return EngEnumForms(printer, level, buffer, size, needed, returned);
}

DWORD MyGetLastError() {
  return EngGetLastError();
}

void HostUnicodeToMultiByte(char* destination, DWORD destinationBytes, DWORD* resultBytes,
                            const WCHAR* source, DWORD sourceBytes) {
  ULONG written = 0;
  EngUnicodeToMultiByteN(destination, destinationBytes, &written, const_cast<PWSTR>(source),
                         sourceBytes);
  if (resultBytes != nullptr) *resultBytes = written;
}
