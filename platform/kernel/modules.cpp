// Module loading over dlopen, with the platform's per-module load count and the DllInitialize
// calls on the first load and the last release.
//
// An HMODULE is the dlopen handle. Every LoadLibraryW that succeeds holds one dlopen reference
// and every FreeLibrary gives one back, so dlclose unloads a module exactly when our count for it
// reaches 0. The loader lock is recursive: a module's DllInitialize may load modules, itself
// included.
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/kernel.h"
#include "platform/utf.h"

namespace {

std::recursive_mutex gLoaderMutex;
std::map<void*, DWORD> gLoadCounts;  // dlopen handle -> LoadLibraryW count

bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The folder this library was loaded from, with a trailing '/'.
std::string OwnFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &info) || !info.dli_fname) return "";
  char resolved[PATH_MAX];
  std::string path = realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// A handle is good when we loaded it, or when it is one of the process's loaded objects (the
// dlopen handle of a glibc object is its link map entry).
bool IsKnownModule(void* handle) {
  if (!handle) return false;
  if (gLoadCounts.count(handle)) return true;
  void* self = dlopen(nullptr, RTLD_NOW);
  struct link_map* map = nullptr;
  bool found = false;
  if (self && dlinfo(self, RTLD_DI_LINKMAP, &map) == 0) {
    while (map && map->l_prev) map = map->l_prev;
    for (; map && !found; map = map->l_next) found = map == handle;
  }
  if (self) dlclose(self);
  return found;
}

std::string ModulePath(void* handle) {
  if (handle) {
    struct link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name && map->l_name[0]) {
      return map->l_name;
    }
  }
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// The module's own DllInitialize, not one found in a library it depends on.
PDLL_INITIALIZE FindDllInitialize(void* handle) {
  void* sym = dlsym(handle, "DllInitialize");
  if (!sym) return nullptr;
  Dl_info info{};
  struct link_map* map = nullptr;
  if (!dladdr(sym, &info) || dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) return nullptr;
  if (!info.dli_fname || !map->l_name || std::strcmp(info.dli_fname, map->l_name) != 0) {
    return nullptr;
  }
  return reinterpret_cast<PDLL_INITIALIZE>(sym);
}

}  // namespace

KV_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  std::string path;
  {
    std::lock_guard<std::recursive_mutex> lock(gLoaderMutex);
    if (hModule && !IsKnownModule(hModule)) {
      SetLastError(ERROR_MOD_NOT_FOUND);
      return 0;
    }
    path = ModulePath(hModule);
  }
  if (path.empty()) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (!lpFilename || nSize == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::u16string wide;
  if (!kelvra::platform::ToUtf16(path, &wide)) {
    // A file name that is not UTF-8 has no wide form.
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (wide.size() >= nSize) {
    std::memcpy(lpFilename, wide.data(), (nSize - 1) * sizeof(char16_t));
    lpFilename[nSize - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
  }
  std::memcpy(lpFilename, wide.data(), wide.size() * sizeof(char16_t));
  lpFilename[wide.size()] = 0;
  return static_cast<DWORD>(wide.size());
}

KV_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
  if (!lpLibFileName || !lpLibFileName[0]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::string name = kelvra::platform::ToUtf8(lpLibFileName);
  if (name.find('/') == std::string::npos && EqualsIgnoringAsciiCase(name, "spoolss.dll")) {
    name = OwnFolder() + "libkelvra_spoolss.so";
  }
  std::lock_guard<std::recursive_mutex> lock(gLoaderMutex);
  void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  DWORD& count = gLoadCounts[handle];
  if (++count > 1) return reinterpret_cast<HMODULE>(handle);

  // First load: let the module initialise itself. It may load itself meanwhile, so the count
  // is looked up again afterwards.
  if (PDLL_INITIALIZE init = FindDllInitialize(handle)) {
    if (!init(handle, DLL_PROCESS_ATTACH, nullptr)) {
      auto it = gLoadCounts.find(handle);
      if (--it->second == 0) gLoadCounts.erase(it);
      dlclose(handle);
      SetLastError(ERROR_DLL_INIT_FAILED);
      return nullptr;
    }
  }
  return reinterpret_cast<HMODULE>(handle);
}

KV_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
  std::lock_guard<std::recursive_mutex> lock(gLoaderMutex);
  if (!IsKnownModule(hModule)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Names only: an ordinal (a value below 0x10000 in place of the pointer) finds nothing.
  if (reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  void* sym = dlsym(hModule, lpProcName);
  if (!sym) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<FARPROC>(sym);
}

KV_API BOOL FreeLibrary(HMODULE hLibModule) {
  std::lock_guard<std::recursive_mutex> lock(gLoaderMutex);
  auto it = gLoadCounts.find(hLibModule);
  if (it == gLoadCounts.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  void* handle = it->first;
  if (--it->second == 0) {
    gLoadCounts.erase(it);
    if (PDLL_INITIALIZE init = FindDllInitialize(handle)) init(handle, DLL_PROCESS_DETACH, nullptr);
  }
  dlclose(handle);
  return TRUE;
}
