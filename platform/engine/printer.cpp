// The printer side of the engine: writes into the printer's spooler job (and to the print host's
// tap on the handle, see state-private.h), printer data and forms through the spooler, code-page
// conversion and the last-error code through the kernel.
#include <algorithm>
#include <string>

#include "platform/engine.h"
#include "platform/engine/state-private.h"
#include "platform/kernel.h"
#include "platform/spooler.h"

using kelvra::engine::State;

namespace {

// What the injected faults make of one write of cbBuf bytes.
struct WritePlan {
  bool fail = false;
  DWORD count = 0;  // bytes to hand to the spooler
};

WritePlan PlanWrite(DWORD cbBuf) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  ++st.writeCalls;
  WritePlan plan{false, cbBuf};
  if (st.failWrite.Fire()) {
    plan.fail = true;
    return plan;
  }
  if (st.shortWrite.Fire() && st.shortKeep < cbBuf) plan.count = st.shortKeep;
  if (st.writeLimited) {
    if (st.writeBudget == 0 && cbBuf > 0) {
      plan.fail = true;
      return plan;
    }
    plan.count = std::min(plan.count, st.writeBudget);
    st.writeBudget -= plan.count;
  }
  return plan;
}

std::shared_ptr<const kelvra::engine::WriteTap> TapOf(HANDLE printer) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  const auto it = st.taps.find(printer);
  return it == st.taps.end() ? nullptr : it->second;
}

}  // namespace

namespace kelvra::engine {

void SetWriteTap(HANDLE printer, std::shared_ptr<const WriteTap> tap) {
  auto& st = State();
  std::lock_guard<std::mutex> guard(st.mutex);
  if (tap == nullptr) {
    st.taps.erase(printer);
  } else {
    st.taps[printer] = std::move(tap);
  }
}

}  // namespace kelvra::engine

KV_API BOOL EngWritePrinter(HANDLE hPrinter, LPVOID pBuf, DWORD cbBuf, DWORD* pcWritten) {
  if (pcWritten != nullptr) *pcWritten = 0;
  if (pBuf == nullptr && cbBuf != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  WritePlan plan = PlanWrite(cbBuf);
  if (plan.fail) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  // The host's tap sees the bytes the spooler took, or takes them itself when it diverts them.
  const auto tap = TapOf(hPrinter);
  DWORD written = 0;
  if (tap != nullptr && tap->divert) {
    written = plan.count;
  } else if (!WritePrinter(hPrinter, pBuf, plan.count, &written)) {
    return FALSE;
  }
  if (tap != nullptr && written > 0 && !tap->take(static_cast<const uint8_t*>(pBuf), written)) {
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
  }
  {
    auto& st = State();
    std::lock_guard<std::mutex> guard(st.mutex);
    st.bytesWritten += written;
  }
  if (pcWritten != nullptr) *pcWritten = written;
  return TRUE;
}

KV_API DWORD EngGetPrinterData(HANDLE hPrinter, LPWSTR pValueName, DWORD* pType, LPBYTE pData,
                               DWORD cjSize, DWORD* pcjNeeded) {
  return GetPrinterDataW(hPrinter, pValueName, pType, pData, cjSize, pcjNeeded);
}

KV_API BOOL EngEnumForms(HANDLE hPrinter, DWORD Level, LPBYTE pForm, DWORD cbBuf, LPDWORD pcbNeeded,
                         LPDWORD pcReturned) {
  return EnumFormsW(hPrinter, Level, pForm, cbBuf, pcbNeeded, pcReturned);
}

KV_API VOID EngUnicodeToMultiByteN(LPSTR MultiByteString, ULONG MaxBytesInMultiByteString,
                                   ULONG* BytesInMultiByteString, PWSTR UnicodeString,
                                   ULONG BytesInUnicodeString) {
  if (BytesInMultiByteString != nullptr) *BytesInMultiByteString = 0;
  const int chars = static_cast<int>(BytesInUnicodeString / sizeof(WCHAR));
  if (MultiByteString == nullptr || MaxBytesInMultiByteString == 0 || UnicodeString == nullptr ||
      chars == 0) {
    return;
  }
  // Convert the whole text, then keep what fits: the platform's conversion cuts, never fails,
  // when the output is short.
  const int needed =
      WideCharToMultiByte(CP_ACP, 0, UnicodeString, chars, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return;
  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(needed));
  } catch (...) {
    return;
  }
  const int got =
      WideCharToMultiByte(CP_ACP, 0, UnicodeString, chars, bytes.data(), needed, nullptr, nullptr);
  if (got <= 0) return;
  const ULONG n = std::min<ULONG>(static_cast<ULONG>(got), MaxBytesInMultiByteString);
  std::copy_n(bytes.data(), n, MultiByteString);
  if (BytesInMultiByteString != nullptr) *BytesInMultiByteString = n;
}

KV_API ULONG EngGetLastError(void) {
  return GetLastError();
}

KV_API VOID EngSetLastError(ULONG iError) {
  SetLastError(iError);
}
