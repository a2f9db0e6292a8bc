// Base types of the platform's interfaces, as the modules and the substitute share them.
//
// Wide characters are 16-bit (char16_t), never wchar_t, so stored records keep their byte layout.
// Handles are opaque pointers. Every operation declared on top of these has C linkage.
#pragma once

#include <stddef.h>
#include <stdint.h>
#ifdef __cplusplus
#include <uchar.h>
#endif

#ifdef __cplusplus
#define KV_EXTERN_C extern "C"
// Opens a linkage block that KV_END_C has to close; in C both expand to nothing, so one header
// serves both languages.
#define KV_BEGIN_C extern "C" {
#define KV_END_C }
#else
#define KV_EXTERN_C
#define KV_BEGIN_C
#define KV_END_C
#endif

// Marks a symbol as exported from its shared object (everything else is hidden).
#define KV_EXPORT __attribute__((visibility("default")))
// In C++ the C linkage keeps the exported name unmangled, so a lookup by plain name can find it.
#define KV_API KV_EXTERN_C KV_EXPORT

#define WINAPI
#define APIENTRY
#define CALLBACK

typedef int32_t BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
// Fixed at 32 bits because a native long is 64 bits wide on LP64 systems, which would change
// record layouts.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int16_t SHORT;
typedef uint16_t USHORT;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef uintptr_t DWORD_PTR;
typedef size_t SIZE_T;
// Pointer-wide, so a message parameter can carry either an address or a packed MAKELONG value.
typedef LONG_PTR LPARAM;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LRESULT;
typedef ULONG FLONG;
typedef void VOID;
typedef void* PVOID;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef BYTE* PBYTE;
typedef BYTE* LPBYTE;
typedef DWORD* PDWORD;
typedef DWORD* LPDWORD;
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef BOOL* PBOOL;
typedef char CHAR;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
#ifdef __cplusplus
// A distinct type in C++, so u"" literals convert to LPCWSTR without a cast.
typedef char16_t WCHAR;
#else
typedef uint16_t WCHAR;
#endif
typedef WCHAR* LPWSTR;
typedef WCHAR* PWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* PCWSTR;
typedef WCHAR* PWCHAR;

typedef void* HANDLE;
typedef HANDLE* PHANDLE;
typedef HANDLE* LPHANDLE;
// Pointers to different incomplete structs don't convert to one another, so C++ rejects an HWND
// passed as an HMODULE; HANDLE, being void*, accepts either.
typedef struct KvModule* HMODULE;
typedef HMODULE HINSTANCE;
typedef struct KvWindow* HWND;
typedef struct KvIcon* HICON;
// Cast this to the export's real function type before calling it.
typedef void (*FARPROC)(void);

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef struct _POINTL {
  LONG x;
  LONG y;
} POINTL, *PPOINTL;

typedef struct _SIZEL {
  LONG cx;
  LONG cy;
} SIZEL, *PSIZEL;

typedef struct _RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECTL, *PRECTL;

typedef RECTL RECT;
typedef RECTL* LPRECT;

#define MAKELONG(lo, hi) \
  ((LONG)(((WORD)((DWORD_PTR)(lo)&0xffff)) | ((DWORD)((WORD)((DWORD_PTR)(hi)&0xffff))) << 16))
#define LOWORD(l) ((WORD)((DWORD_PTR)(l)&0xffff))
#define HIWORD(l) ((WORD)(((DWORD_PTR)(l) >> 16) & 0xffff))
#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)((WORD)(i)))

// Result and last-error codes used across the platform.
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_PROTECT 19L  // the spooler store may only be read
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BAD_DRIVER_LEVEL 119L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_INVALID_NAME 123L
#define ERROR_INVALID_LEVEL 124L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NO_UNICODE_TRANSLATION 1113L
#define ERROR_CANCELLED 1223L
#define ERROR_INVALID_PRINTER_NAME 1801L
#define ERROR_UNKNOWN_PRINTER_DRIVER 1797L
#define ERROR_INVALID_FORM_NAME 1902L
#define ERROR_INVALID_FORM_SIZE 1903L
#define ERROR_FILE_CORRUPT 1392L
#define ERROR_BADDB 1009L
