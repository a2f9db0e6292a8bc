// String helpers of the settings core: bounded copies and conversions between wide text and the
// ANSI code page.
//
// Counts are in characters for the copies (CopyStringW, CopyStringA, CopyUnicode2Str,
// CopyStr2Unicode) and in bytes for the two converters (MyMultiByteToUnicode,
// MyUnicodeToMultiByte). Every copy leaves its destination zero-terminated.
// Both builds have CopyStringW, CopyStringA and CopyUnicode2Str; CopyStr2Unicode and the two
// converters exist in the interface build only (they use the kernel's code-page calls).
#pragma once

#include "platform/types.h"

// Copies at most n - 1 characters of source and fills the rest of the n characters with zeros;
// n = 0 copies nothing. A null source copies as an empty string.
// REQUIRES: destination holds n characters.
void CopyStringW(WCHAR* destination, const WCHAR* source, size_t n);
void CopyStringA(CHAR* destination, const CHAR* source, size_t n);

// Converts the wide source, its terminator included, to the ANSI code page into n bytes
// (n <= 0: the source's length plus one), sets byte n - 1 to zero, returns destination.
// REQUIRES: destination holds n bytes (or the source's length plus one when n <= 0).
CHAR* CopyUnicode2Str(CHAR* destination, const WCHAR* source, int n);

// Interface build only: the 8-bit source, terminator included, from the ANSI code page into n
// wide characters (n <= 0: the source's length plus one); sets character n - 1 to zero.
WCHAR* CopyStr2Unicode(WCHAR* destination, const CHAR* source, int n);

// Interface build only. MultiByteToWideChar on the GetACP code page, flags 0, sourceBytes bytes
// into destinationBytes / 2 characters. Returns the bytes written (characters x 2), also stored
// through resultBytes when that is not null.
DWORD MyMultiByteToUnicode(WCHAR* destination, DWORD destinationBytes, DWORD* resultBytes,
                           const CHAR* source, DWORD sourceBytes);
// Interface build only. WideCharToMultiByte on the GetACP code page, flags 0, no default
// character, sourceBytes / 2 characters into destinationBytes bytes; stores the bytes written
// through resultBytes when that is not null.
void MyUnicodeToMultiByte(CHAR* destination, DWORD destinationBytes, DWORD* resultBytes,
                          const WCHAR* source, DWORD sourceBytes);
