// The host calls of the settings core, and which module this build of the core belongs to.
//
// The settings core is one body of code compiled twice: into the render module, bound to the
// graphics engine (EngAllocMem with tag 'Dpsm', EngGetPrinterData, EngEnumForms,
// EngUnicodeToMultiByteN), and into the interface module, bound to the kernel and the spooler
// (GlobalAlloc GMEM_FIXED, GetPrinterDataW / SetPrinterDataW, EnumFormsW, GetACP with
// MultiByteToWideChar / WideCharToMultiByte). Each static library supplies one binding
// (host_render.cpp or host_interface.cpp) and sets one of the macros KELVRA_SETTINGS_RENDER or
// KELVRA_SETTINGS_INTERFACE for itself and for everything that links it. Code that behaves
// differently in the two builds asks `kHostBuild` with `if constexpr`.
//
// The calls keep the platform's conventions: printer-data reads return ERROR_SUCCESS (0) when the
// value was read, the forms enumeration fails with ERROR_INSUFFICIENT_BUFFER when called without a
// buffer and reports the size it needs. None of them throws.
#pragma once

#include "platform/types.h"

enum class HostBuild { Render, Interface };

#if defined(KELVRA_SETTINGS_RENDER) && !defined(KELVRA_SETTINGS_INTERFACE)
inline constexpr HostBuild kHostBuild = HostBuild::Render;
#elif defined(KELVRA_SETTINGS_INTERFACE) && !defined(KELVRA_SETTINGS_RENDER)
inline constexpr HostBuild kHostBuild = HostBuild::Interface;
#else
#error "link kelvra_settings_render or kelvra_settings_interface (exactly one of them)"
#endif

inline constexpr bool kRenderBuild = kHostBuild == HostBuild::Render;
inline constexpr bool kInterfaceBuild = kHostBuild == HostBuild::Interface;

// Pool tag of the core's records in the render build: 'Dpsm' as one little-endian DWORD.
inline constexpr ULONG kSettingsPoolTag = 0x6D737044;

// Allocates `bytes` bytes, not zeroed; null when no memory is available. Render build:
// EngAllocMem(0, bytes, 'Dpsm'); interface build: GlobalAlloc(GMEM_FIXED, bytes). Records the core
// returns come from here and are given back with MyFreeMem (or the module's own free call).
void* MyAllocMem(DWORD bytes);
// Frees a block from MyAllocMem; a null block is ignored.
void MyFreeMem(void* block);

// Reads a printer-data value: EngGetPrinterData or GetPrinterDataW. Returns 0 when the value was
// read; type and needed may be null.
DWORD MyGetPrinterData(HANDLE printer, LPCWSTR valueName, DWORD* type, BYTE* data, DWORD size,
                       DWORD* needed);

// Enumerates the forms database at `level` (1): EngEnumForms or EnumFormsW.
BOOL MyEnumForms(HANDLE printer, DWORD level, BYTE* buffer, DWORD size, DWORD* needed,
                 DWORD* returned);

// The calling thread's last-error code (EngGetLastError or GetLastError).
DWORD MyGetLastError();

// Converts `sourceBytes` bytes of wide text to the ANSI code page into `destination` (of
// `destinationBytes` bytes); stores the bytes written through resultBytes when that is not null.
// Render build: EngUnicodeToMultiByteN. Interface build: the interface-only MyUnicodeToMultiByte
// of strings.h, which this calls.
void HostUnicodeToMultiByte(char* destination, DWORD destinationBytes, DWORD* resultBytes,
                            const WCHAR* source, DWORD sourceBytes);

// Interface build only (the render module never writes printer data): SetPrinterDataW.
DWORD MySetPrinterData(HANDLE printer, LPCWSTR valueName, DWORD type, const BYTE* data, DWORD size);
