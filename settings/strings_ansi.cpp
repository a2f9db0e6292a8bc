// Conversions between wide text and the ANSI code page through the kernel (interface build).
#include <cstring>

#include "platform/kernel.h"
#include "settings/host.h"
#include "settings/strings.h"

static_assert(kInterfaceBuild, "the code-page converters belong to the interface build");

DWORD MyMultiByteToUnicode(WCHAR* destination, DWORD destinationBytes, DWORD* resultBytes,
                           const CHAR* source, DWORD sourceBytes) {
  const int characters =
      MultiByteToWideChar(GetACP(), 0, source, static_cast<int>(sourceBytes), destination,
                          static_cast<int>(destinationBytes / sizeof(WCHAR)));
  const DWORD bytes = characters > 0 ? static_cast<DWORD>(characters) * sizeof(WCHAR) : 0;
  if (resultBytes != nullptr) *resultBytes = bytes;
  return bytes;
}

void MyUnicodeToMultiByte(CHAR* destination, DWORD destinationBytes, DWORD* resultBytes,
                          const WCHAR* source, DWORD sourceBytes) {
  const int bytes =
      WideCharToMultiByte(GetACP(), 0, source, static_cast<int>(sourceBytes / sizeof(WCHAR)),
                          destination, static_cast<int>(destinationBytes), nullptr, nullptr);
  if (resultBytes != nullptr) *resultBytes = bytes > 0 ? static_cast<DWORD>(bytes) : 0;
}

WCHAR* CopyStr2Unicode(WCHAR* destination, const CHAR* source, int n) {
  if (source == nullptr) source = "";
  const size_t length = std::strlen(source);
  const size_t characters = n > 0 ? static_cast<size_t>(n) : length + 1;
  // One wide character per byte of the code page: at most characters - 1 bytes are converted,
  // so a long source is cut rather than refused; the zeroed destination supplies the terminator.
  std::memset(destination, 0, characters * sizeof(WCHAR));
  const size_t bytes = length < characters - 1 ? length : characters - 1;
  if (bytes > 0) {
    MyMultiByteToUnicode(destination, static_cast<DWORD>(characters * sizeof(WCHAR)), nullptr,
                         source, static_cast<DWORD>(bytes));
  }
  destination[characters - 1] = 0;
  return destination;
}
