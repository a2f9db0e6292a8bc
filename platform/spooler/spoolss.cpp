// libkelvra_spoolss.so, the substitute of the spooler service module "spoolss.dll": its two
// entry points, with the state kept in libkelvra_spooler so tests can watch it.
#include "platform/spooler.h"
#include "platform/spooler_control.h"

KV_API HANDLE RevertToPrinterSelf(void) {
  return KvSpoolssRevertToPrinterSelf();
}

KV_API BOOL ImpersonatePrinterClient(HANDLE hToken) {
  return KvSpoolssImpersonatePrinterClient(hToken);
}
