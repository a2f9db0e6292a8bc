// Administration and test control of the spooler substitute: where the store is, the printers
// it holds, injected faults and counters; and the security context that the "spoolss.dll"
// substitute keeps per thread. Not a platform interface; only the kelvra tool and tests call it.
//
// Strings are UTF-8. Functions that return text copy it into the caller's buffer (cut to fit and
// always terminated when size > 0) and return the full length without the terminator, so a call
// with size 0 asks for the length.
//
// The store is chosen, in this order, by KvSpoolerSetStorePath, $KELVRA_STORE,
// $XDG_DATA_HOME/kelvra/spooler.db, ~/.local/share/kelvra/spooler.db; missing parent folders are
// created. It is opened on first use, and created and seeded when it does not exist: the
// system's paper forms (FORM_BUILTIN) and the default printer "Plate Printer" with driver
// "Kelvra Plate Printer" and port "<store folder>/Plate Printer.prn". A file that is not a
// Kelvra store, or is damaged, is refused: every spooler operation then fails
// (ERROR_BADDB) and KvSpoolerGetStoreError names the file and the problem.
#pragma once

#include "platform/kernel_control.h"
#include "platform/types.h"

KV_BEGIN_C

// --- The store ----------------------------------------------------------------------------

// Closes the current store (all printer handles become invalid) and makes `path` the store
// opened on next use; NULL goes back to the environment's choice. An empty path leaves the
// spooler without a store: every operation fails with ERROR_BADDB until another path is set.
KV_EXPORT void KvSpoolerSetStorePath(const char* path);
// Closes the current store, as KvSpoolerSetStorePath does, and makes the store opened on next
// use a new one held in this process's memory: made and seeded as a new store file is, with the
// absolute path `folder` as its folder (the default printer's port "<folder>/Plate Printer.prn",
// and every port made from a printer's name, lie there). Nothing of it is written to disk; what
// is stored in it goes when the process ends or another store is chosen. For a program that
// needs a store for one job only (the CUPS filter): no file is made, synced or checked.
// KvSpoolerGetStorePath then gives ":memory:". KvSpoolerSetStorePath goes back to a file.
KV_EXPORT void KvSpoolerUseMemoryStore(const char* folder);
// Opens the store now. FALSE when it cannot be opened or is refused.
KV_EXPORT BOOL KvSpoolerOpenStore(void);
// The store's file path as it is (or would be) used.
KV_EXPORT size_t KvSpoolerGetStorePath(char* buf, size_t size);
// Why the store could not be opened, e.g. "spooler store /x/y.db is not a Kelvra store: ...";
// empty when it is open and well.
KV_EXPORT size_t KvSpoolerGetStoreError(char* buf, size_t size);

// --- Printers -----------------------------------------------------------------------------

// Adds a printer. `port` NULL or empty gives "<store folder>/<name>.prn". Fails with
// ERROR_ALREADY_EXISTS for a name in use (regardless of case) and ERROR_INVALID_PRINTER_NAME for
// an empty name, one longer than 220 bytes or one holding control characters, '/', '\\' or ','
// (the name may become a file name beside the store).
KV_EXPORT BOOL KvSpoolerAddPrinter(const char* name, const char* driver, const char* port);
// Removes a printer with its printer data. When it was the default, the oldest remaining
// printer becomes the default.
KV_EXPORT BOOL KvSpoolerRemovePrinter(const char* name);
KV_EXPORT BOOL KvSpoolerSetDefaultPrinter(const char* name);
// The default printer's name; 0 when the store has no printer.
KV_EXPORT size_t KvSpoolerGetDefaultPrinter(char* buf, size_t size);

typedef void (*KV_PRINTER_VISITOR)(void* context, const char* name, const char* driver,
                                   const char* port, BOOL isDefault);
// Calls `visit` for every printer in the order they were added.
KV_EXPORT BOOL KvSpoolerForEachPrinter(KV_PRINTER_VISITOR visit, void* context);

typedef void (*KV_PRINTER_DATA_VISITOR)(void* context, const WCHAR* valueName, DWORD type,
                                        const BYTE* data, DWORD size);
// Calls `visit` for every printer-data value of `printer`, ordered by value name.
KV_EXPORT BOOL KvSpoolerForEachPrinterData(const char* printer, KV_PRINTER_DATA_VISITOR visit,
                                           void* context);

// --- Faults -------------------------------------------------------------------------------

// Refuses the next `count` GetPrinterDataW calls (count < 0: every call; 0: off) for the value
// `valueName` (NULL: any value) with result `error`, or ERROR_ACCESS_DENIED when `error` is 0.
// A later call replaces the rule.
KV_EXPORT void KvSpoolerFailPrinterDataRead(const WCHAR* valueName, LONG count, DWORD error);
// The same for SetPrinterDataW; a refused write stores nothing.
KV_EXPORT void KvSpoolerFailPrinterDataWrite(const WCHAR* valueName, LONG count, DWORD error);

#define KV_FORMS_READABLE 0
#define KV_FORMS_UNREADABLE 1  // every EnumFormsW, AddFormW, DeleteFormW fails, ERROR_BADDB
#define KV_FORMS_FAIL_FILL 2   // the sizing call works; the call with a large enough buffer fails
KV_EXPORT void KvSpoolerSetFormsState(DWORD state);

// Called after every EnumFormsW and GetPrinterDataW, once the spooler's lock is given back and
// before the call returns to its caller, so it may change the store as another process could
// between the two calls of a two-call read. `call` names the operation ("EnumFormsW",
// "GetPrinterDataW"); `valueName` is the value read (NULL for forms). The caller's last error is
// kept across it. NULL turns it off, as KvSpoolerResetFaults does.
typedef void (*KV_READ_HOOK)(void* context, const char* call, const WCHAR* valueName);
KV_EXPORT void KvSpoolerSetReadHook(KV_READ_HOOK hook, void* context);

// The Nth store operation from now (1 = the very next one; 0 disarms) fails as a failing
// database would, once: the spooler call that needed it fails with ERROR_BADDB and, where it
// was writing, changes nothing. An operation is one statement the store prepares or one step of
// a transaction (begin, commit); a rollback is never failed.
KV_EXPORT void KvSpoolerFailStoreOperation(DWORD nth);
// Store operations since the last KvSpoolerResetFaults, the failed one included. A test runs an
// operation once to learn N, then fails each store operation in turn.
KV_EXPORT DWORD KvSpoolerStoreOperations(void);

// Turns every spooler fault off, and the kernel's (KvKernelResetFaults), and zeroes the store
// operation count; puts the calling thread back in the client's security context and forgets
// every outstanding spoolss token.
KV_EXPORT void KvSpoolerResetFaults(void);

// --- Counters -----------------------------------------------------------------------------

KV_EXPORT DWORD KvSpoolerOpenHandles(void);
KV_EXPORT DWORD KvSpoolerOpenJobs(void);

// --- Security context of the "spoolss.dll" substitute -------------------------------------
//
// Each thread runs in the client's context until RevertToPrinterSelf switches it to the
// spooler's own; the token it returns stands for the context it left and is consumed by
// ImpersonatePrinterClient. The state lives here, in libkelvra_spooler, so a test sees the same
// state as the module that libkelvra_spoolss.so was loaded into.

#define KV_CONTEXT_CLIENT 0
#define KV_CONTEXT_PRINTER_SELF 1
// The calling thread's current context.
KV_EXPORT DWORD KvSpoolssCurrentContext(void);
// Tokens handed out and not yet consumed (all threads).
KV_EXPORT DWORD KvSpoolssOutstandingTokens(void);
// The next ImpersonatePrinterClient (any thread) returns FALSE, consumes its token and leaves the
// thread in the printer-self context.
KV_EXPORT void KvSpoolssFailNextImpersonate(BOOL fail);

// What the substitute's two exports do (they forward here).
KV_EXPORT HANDLE KvSpoolssRevertToPrinterSelf(void);
KV_EXPORT BOOL KvSpoolssImpersonatePrinterClient(HANDLE hToken);

KV_END_C
