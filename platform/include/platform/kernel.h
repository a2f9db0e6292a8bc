// Kernel services: fixed global blocks, private heaps, the ANSI code page, the per-thread
// last-error code and module loading.
//
// Fixed blocks (GlobalAlloc with GMEM_FIXED) are plain pointers that the caller owns until
// GlobalFree. A private heap owns every block allocated from it; HeapDestroy frees them all at
// once. The ANSI code page is 1252 (CP_ACP means the same); conversions go through iconv and
// characters that 1252 lacks become the default character ("?" unless one is given).
//
// An HMODULE is the handle dlopen returned, so other substitutes may dlinfo() it. LoadLibraryW
// dlopens a name containing '/' as a path, resolves "spoolss.dll" (any case) to the substitute
// libkelvra_spoolss.so beside libkelvra_kernel.so, and passes any other name to dlopen as given.
// Each module has its own load count: the first load (0 -> 1) calls the module's exported
// `DllInitialize` with DLL_PROCESS_ATTACH (a FALSE result fails the load), the last FreeLibrary
// (1 -> 0) calls it with DLL_PROCESS_DETACH before the module is closed.
//
// Every operation may be called from any thread; the last-error code is kept per thread.
#pragma once

#include "platform/types.h"

typedef HANDLE HGLOBAL;

// GlobalAlloc flags.
#define GMEM_FIXED 0x0000
#define GMEM_ZEROINIT 0x0040
#define GPTR (GMEM_FIXED | GMEM_ZEROINIT)

// Heap flags.
#define HEAP_NO_SERIALIZE 0x00000001
#define HEAP_ZERO_MEMORY 0x00000008

// Code pages.
#define CP_ACP 0
#define CP_1252 1252

// Reasons passed to a module's DllInitialize.
#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1

#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114L
#endif

// The entry a module may export under the name "DllInitialize".
typedef BOOL (*PDLL_INITIALIZE)(HANDLE hModule, DWORD ulReason, LPVOID pContext);

// Fixed blocks. GlobalAlloc returns NULL (last error ERROR_NOT_ENOUGH_MEMORY) on failure;
// GlobalFree returns NULL on success and the block itself when it was not ours.
KV_API HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
KV_API HGLOBAL GlobalFree(HGLOBAL hMem);

// Private heaps. dwMaximumSize 0 means the heap may grow without bound; otherwise the sum of
// its live blocks stays within it. HeapReAlloc keeps the contents up to the smaller size.
KV_API HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);
KV_API LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
KV_API LPVOID HeapReAlloc(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem, SIZE_T dwBytes);
KV_API BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
KV_API BOOL HeapDestroy(HANDLE hHeap);

// Code-page conversion. A length of -1 means the input is zero-terminated (and the terminator is
// converted too); an output size of 0 returns the size needed. Returns the count written, or 0
// with last error ERROR_INSUFFICIENT_BUFFER or ERROR_INVALID_PARAMETER (also for a code page
// other than CP_ACP or 1252).
KV_API UINT GetACP(void);
KV_API int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte,
                               LPWSTR lpWideCharStr, int cchWideChar);
KV_API int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               BOOL* lpUsedDefaultChar);

// Per-thread last-error code.
KV_API DWORD GetLastError(void);
KV_API void SetLastError(DWORD dwErrCode);

// Modules. GetModuleFileNameW(NULL, ...) names the executable. It returns the characters
// written without the terminator; when the buffer is too small the name is cut to nSize - 1
// characters, the result is nSize and the last error ERROR_INSUFFICIENT_BUFFER.
KV_API DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
KV_API HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
KV_API FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
KV_API BOOL FreeLibrary(HMODULE hLibModule);
