// Conversion between wide text (UTF-16) and the ANSI code page 1252, through iconv.
//
// iconv stops at a character the target lacks (EILSEQ); we then put the default character in its
// place and go on after it. The five bytes that 1252 leaves undefined (0x81, 0x8D, 0x8F, 0x90,
// 0x9D) map to the code points of the same value both ways, as the platform does, so every byte
// string survives a round trip.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/kernel.h"

namespace {

bool IsUndefined1252(unsigned value) {
  return value == 0x81 || value == 0x8D || value == 0x8F || value == 0x90 || value == 0x9D;
}

// One converter per direction and thread, opened on first use.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
    return cd_;
  }

 private:
  iconv_t cd_;
};

bool AnsiToWide(const char* in, size_t len, std::u16string& out) {
  thread_local Converter conv("UTF-16LE", "CP1252");
  if (!conv.ok()) return false;
  iconv_t cd = conv.get();
  out.clear();
  char* src = const_cast<char*>(in);
  size_t left = len;
  char16_t chunk[256];
  while (left > 0) {
    char* dst = reinterpret_cast<char*>(chunk);
    size_t room = sizeof(chunk);
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(chunk, (sizeof(chunk) - room) / sizeof(char16_t));
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // A byte the converter does not know: one of the undefined five, kept as its own value.
      out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*src)));
      ++src;
      --left;
    }
  }
  return true;
}

bool WideToAnsi(const char16_t* in, size_t len, char defaultChar, std::string& out,
                bool& usedDefault) {
  thread_local Converter conv("CP1252", "UTF-16LE");
  if (!conv.ok()) return false;
  iconv_t cd = conv.get();
  out.clear();
  usedDefault = false;
  char* src = reinterpret_cast<char*>(const_cast<char16_t*>(in));
  size_t left = len * sizeof(char16_t);
  char chunk[256];
  while (left > 0) {
    char* dst = chunk;
    size_t room = sizeof(chunk);
    size_t r = iconv(cd, &src, &left, &dst, &room);
    out.append(chunk, sizeof(chunk) - room);
    if (r == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // EILSEQ for a character 1252 lacks, EINVAL for a lone high surrogate at the end.
      char16_t unit;
      std::memcpy(&unit, src, sizeof(unit));
      size_t skip = sizeof(char16_t);
      if (unit >= 0xD800 && unit < 0xDC00 && left >= 2 * sizeof(char16_t)) {
        char16_t low;
        std::memcpy(&low, src + sizeof(char16_t), sizeof(low));
        if (low >= 0xDC00 && low < 0xE000) skip = 2 * sizeof(char16_t);  // one character
      }
      if (skip == sizeof(char16_t) && IsUndefined1252(unit)) {
        out.push_back(static_cast<char>(unit));
      } else {
        out.push_back(defaultChar);
        usedDefault = true;
      }
      src += skip;
      left -= skip;
    }
  }
  return true;
}

bool IsAnsiCodePage(UINT cp) {
  return cp == CP_ACP || cp == CP_1252;
}

}  // namespace

KV_API UINT GetACP(void) {
  return CP_1252;
}

KV_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar) {
  (void)dwFlags;
  if (!IsAnsiCodePage(CodePage) || !lpMultiByteStr || cbMultiByte == 0 || cbMultiByte < -1 ||
      cchWideChar < 0 || (cchWideChar > 0 && !lpWideCharStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = cbMultiByte == -1 ? std::strlen(lpMultiByteStr) + 1 : size_t(cbMultiByte);
  std::u16string wide;
  if (!AnsiToWide(lpMultiByteStr, len, wide)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (cchWideChar == 0) return static_cast<int>(wide.size());
  if (wide.size() > size_t(cchWideChar)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpWideCharStr, wide.data(), wide.size() * sizeof(char16_t));
  return static_cast<int>(wide.size());
}

KV_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               BOOL* lpUsedDefaultChar) {
  (void)dwFlags;
  if (!IsAnsiCodePage(CodePage) || !lpWideCharStr || cchWideChar == 0 || cchWideChar < -1 ||
      cbMultiByte < 0 || (cbMultiByte > 0 && !lpMultiByteStr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = 0;
  if (cchWideChar == -1) {
    while (lpWideCharStr[len] != 0) ++len;
    ++len;
  } else {
    len = size_t(cchWideChar);
  }
  char defaultChar = lpDefaultChar && lpDefaultChar[0] ? lpDefaultChar[0] : '?';
  std::string narrow;
  bool usedDefault = false;
  if (!WideToAnsi(lpWideCharStr, len, defaultChar, narrow, usedDefault)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (lpUsedDefaultChar) *lpUsedDefaultChar = usedDefault ? TRUE : FALSE;
  if (cbMultiByte == 0) return static_cast<int>(narrow.size());
  if (narrow.size() > size_t(cbMultiByte)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(lpMultiByteStr, narrow.data(), narrow.size());
  return static_cast<int>(narrow.size());
}
