// Bounded string copies and the conversion of wide text to the ANSI code page.
#include "settings/strings.h"

#include <cstring>

#include "settings/host.h"

namespace {

template <typename Char>
void CopyBounded(Char* destination, const Char* source, size_t n) {
  if (n == 0) return;
  size_t i = 0;
  if (source != nullptr) {
    for (; i + 1 < n && source[i] != 0; ++i) destination[i] = source[i];
  }
  for (; i < n; ++i) destination[i] = 0;
}

size_t WideLength(const WCHAR* s) {
  size_t n = 0;
  if (s != nullptr) {
    while (s[n] != 0) ++n;
  }
  return n;
}

}  // namespace

void CopyStringW(WCHAR* destination, const WCHAR* source, size_t n) {
  CopyBounded(destination, source, n);
}

void CopyStringA(CHAR* destination, const CHAR* source, size_t n) {
  CopyBounded(destination, source, n);
}

CHAR* CopyUnicode2Str(CHAR* destination, const WCHAR* source, int n) {
  static const WCHAR kEmpty[1] = {0};
  if (source == nullptr) source = kEmpty;
  const size_t length = WideLength(source);
  const size_t bytes = n > 0 ? static_cast<size_t>(n) : length + 1;
  // The ANSI code page (1252) has one byte per character: converting at most bytes - 1
  // characters always fits, so a long source is cut instead of making the conversion fail. The
  // destination is zeroed first, which also supplies the terminator.
  std::memset(destination, 0, bytes);
  const size_t characters = length < bytes - 1 ? length : bytes - 1;
  if (characters > 0) {
    HostUnicodeToMultiByte(destination, static_cast<DWORD>(bytes), nullptr, source,
                           static_cast<DWORD>(characters * sizeof(WCHAR)));
  }
  destination[bytes - 1] = 0;
  return destination;
}
