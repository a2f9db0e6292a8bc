// Print spooler client interface: printers, printer handles with access rights, printer data,
// the forms database, and jobs written to the printer's port.
//
// All state lives in one SQLite store (see spooler_control.h for where it is). A printer handle
// is opened for use or for administration: through a use-only handle SetPrinterW,
// SetPrinterDataW, AddFormW and DeleteFormW fail with ERROR_ACCESS_DENIED and change nothing.
// A handle we did not hand out, or one already closed, fails with ERROR_INVALID_HANDLE.
//
// Two-call pattern of GetPrinterW, GetPrinterDriverW and EnumFormsW: a call without a buffer, or
// with one too small, fails with last error ERROR_INSUFFICIENT_BUFFER and sets *pcbNeeded; the
// record and all of its strings (and, for level 2 printer information, the device mode) are
// packed into the caller's one buffer, so a single free releases everything.
//
// Jobs: StartDocPrinterW opens a job on a handle for the printer's port, or for pOutputFile when
// given. A port is a file path or "-" / "stdout" for standard output. A file job is written to an
// exclusive temporary with a random name beside PATH (kelvra::kernel::OutputFile, mode 0600 until
// complete) and renamed to PATH by a successful EndDocPrinter; AbortPrinter, a failed write or
// closing the handle with the job open removes it, so nothing stands under the final name unless
// the job ended well, and no two jobs share a temporary. A PATH that is a symbolic link, a folder,
// a pipe or a device is refused (ERROR_ACCESS_DENIED). Jobs to a printer's port wait for the
// port's lock (an flock on ".NAME.kelvra-lock" beside it, removed by its last holder), so jobs of
// every process to one port follow one another, each whole; a thread that asks for a second job on
// a port its own job holds is refused (ERROR_ALREADY_EXISTS) rather than left waiting for itself.
// The path is used as a path; nothing is interpreted by a shell.
//
// Operations may be called from any thread; one handle is used by one thread at a time.
#pragma once

#include "platform/devmode.h"
#include "platform/types.h"

typedef PVOID PSECURITY_DESCRIPTOR;
typedef DWORD ACCESS_MASK;

// Access rights of a printer handle.
#define PRINTER_ACCESS_ADMINISTER 0x00000004
#define PRINTER_ACCESS_USE 0x00000008
#define PRINTER_ALL_ACCESS 0x000F000C

// Printer attributes reported in PRINTER_INFO_2W.
#define PRINTER_ATTRIBUTE_DEFAULT 0x00000004
#define PRINTER_ATTRIBUTE_LOCAL 0x00000040

// Form flags.
#define FORM_USER 0x00000000
#define FORM_BUILTIN 0x00000001
#define FORM_PRINTER 0x00000002

// Printer-data value types.
#define REG_NONE 0
#define REG_SZ 1
#define REG_BINARY 3
#define REG_DWORD 4

#ifndef ERROR_SPL_NO_STARTDOC
#define ERROR_SPL_NO_STARTDOC 3003L
#endif

typedef struct _PRINTER_DEFAULTSW {
  LPWSTR pDatatype;
  LPDEVMODEW pDevMode;
  ACCESS_MASK DesiredAccess;
} PRINTER_DEFAULTSW, *PPRINTER_DEFAULTSW, *LPPRINTER_DEFAULTSW;

typedef struct _PRINTER_INFO_2W {
  LPWSTR pServerName;
  LPWSTR pPrinterName;
  LPWSTR pShareName;
  LPWSTR pPortName;
  LPWSTR pDriverName;
  LPWSTR pComment;
  LPWSTR pLocation;
  LPDEVMODEW pDevMode;  // the printer's default device mode, or NULL when it has none
  LPWSTR pSepFile;
  LPWSTR pPrintProcessor;
  LPWSTR pDatatype;
  LPWSTR pParameters;
  PSECURITY_DESCRIPTOR pSecurityDescriptor;
  DWORD Attributes;
  DWORD Priority;
  DWORD DefaultPriority;
  DWORD StartTime;
  DWORD UntilTime;
  DWORD Status;
  DWORD cJobs;
  DWORD AveragePPM;
} PRINTER_INFO_2W, *PPRINTER_INFO_2W, *LPPRINTER_INFO_2W;

typedef struct _DRIVER_INFO_2W {
  DWORD cVersion;
  LPWSTR pName;  // the printer's driver name
  LPWSTR pEnvironment;
  LPWSTR pDriverPath;
  LPWSTR pDataFile;
  LPWSTR pConfigFile;
} DRIVER_INFO_2W, *PDRIVER_INFO_2W, *LPDRIVER_INFO_2W;

// Sizes and imageable area in micrometres.
typedef struct _FORM_INFO_1W {
  DWORD Flags;
  LPWSTR pName;
  SIZEL Size;
  RECTL ImageableArea;
} FORM_INFO_1W, *PFORM_INFO_1W, *LPFORM_INFO_1W;

typedef struct _DOC_INFO_1W {
  LPWSTR pDocName;
  LPWSTR pOutputFile;  // when not NULL, the job goes here instead of the printer's port
  LPWSTR pDatatype;
} DOC_INFO_1W, *PDOC_INFO_1W, *LPDOC_INFO_1W;

// Printers. pDefault NULL, or DesiredAccess PRINTER_ACCESS_USE, opens for use;
// PRINTER_ACCESS_ADMINISTER or PRINTER_ALL_ACCESS for administration. A null or empty name opens
// the default printer. Unknown printer: ERROR_INVALID_PRINTER_NAME.
KV_API BOOL OpenPrinterW(LPCWSTR pPrinterName, HANDLE* phPrinter, PRINTER_DEFAULTSW* pDefault);
KV_API BOOL ClosePrinter(HANDLE hPrinter);

// Level 2 only (else ERROR_INVALID_LEVEL).
KV_API BOOL GetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD cbBuf,
                        LPDWORD pcbNeeded);
// Level 2 with Command 0 replaces the printer's default device mode with pDevMode (the first
// dmSize + dmDriverExtra bytes of it); every other field is left as it is. Administration only.
KV_API BOOL SetPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pPrinter, DWORD Command);
// Level 2 only; pEnvironment may be NULL (the default environment).
KV_API BOOL GetPrinterDriverW(HANDLE hPrinter, LPCWSTR pEnvironment, DWORD Level,
                              LPBYTE pDriverInfo, DWORD cbBuf, LPDWORD pcbNeeded);

// Forms database, level 1. Forms are enumerated in the order they were added. Names are unique
// regardless of case: adding one that exists fails with ERROR_FILE_EXISTS and changes nothing;
// deleting a missing one fails with ERROR_INVALID_FORM_NAME, and the system's own paper forms
// (FORM_BUILTIN) cannot be deleted (ERROR_INVALID_PARAMETER). AddFormW keeps the given Flags;
// it needs a name of 1 to 255 characters (ERROR_INVALID_FORM_NAME) and a positive size with the
// imageable area inside it (ERROR_INVALID_FORM_SIZE).
KV_API BOOL EnumFormsW(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                       LPDWORD pcReturned);
KV_API BOOL AddFormW(HANDLE hPrinter, DWORD Level, LPBYTE pForm);
KV_API BOOL DeleteFormW(HANDLE hPrinter, LPCWSTR pFormName);

// Printer data. Results are error codes: ERROR_SUCCESS; ERROR_MORE_DATA (with *pcbNeeded) when
// nSize is too small; ERROR_FILE_NOT_FOUND for a missing value; ERROR_ACCESS_DENIED for a write
// through a use-only handle; ERROR_INVALID_HANDLE. pType and pcbNeeded may be NULL.
KV_API DWORD GetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, LPDWORD pType, LPBYTE pData,
                             DWORD nSize, LPDWORD pcbNeeded);
KV_API DWORD SetPrinterDataW(HANDLE hPrinter, LPCWSTR pValueName, DWORD Type, LPBYTE pData,
                             DWORD cbData);

// Jobs, one at a time per handle. StartDocPrinterW returns the job id (> 0) or 0 on failure
// (ERROR_FILE_NOT_FOUND when the port's folder is missing); it may wait for the port's lock.
// Without an open job, the other job calls fail with ERROR_SPL_NO_STARTDOC. WritePrinter fails (and
// drops the job's partial file) when the port cannot take the bytes.
KV_API DWORD StartDocPrinterW(HANDLE hPrinter, DWORD Level, LPBYTE pDocInfo);
KV_API BOOL StartPagePrinter(HANDLE hPrinter);
KV_API BOOL WritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, LPDWORD pcWritten);
KV_API BOOL EndPagePrinter(HANDLE hPrinter);
KV_API BOOL EndDocPrinter(HANDLE hPrinter);
KV_API BOOL AbortPrinter(HANDLE hPrinter);

// Entry points of the spooler service module "spoolss.dll", found with GetProcAddress after
// LoadLibraryW(u"spoolss.dll"). RevertToPrinterSelf switches the calling thread to the spooler's
// own security context and returns a token for the client context it left (NULL on failure);
// ImpersonatePrinterClient restores the context of that token and consumes it.
typedef HANDLE (*PFN_RevertToPrinterSelf)(void);
typedef BOOL (*PFN_ImpersonatePrinterClient)(HANDLE hToken);
