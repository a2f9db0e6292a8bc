// Printer handles, ports and the forms database (see printer.h).
#include "job/printer.h"

#include "job/error.h"
#include "job/words.h"
#include "platform/kernel.h"

namespace kelvra::job {

namespace {

// How often the forms are asked for again when the list keeps changing size between the calls.
constexpr int kFormReadAttempts = 16;

}  // namespace

void PrinterHandle::Close() {
  if (handle_ != nullptr) ClosePrinter(handle_);
  handle_ = nullptr;
}

PrinterHandle OpenPrinter(const std::string& name, Access access) {
  const std::u16string wide = Widen(name);
  HANDLE handle = nullptr;
  PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
  bool ok = false;
  if (access == Access::kUse) {
    ok = OpenPrinterW(wide.c_str(), &handle, nullptr);
  } else {
    ok = OpenPrinterW(wide.c_str(), &handle, &admin);
    if (!ok && access == Access::kAdministerOrUse) {
      ok = OpenPrinterW(wide.c_str(), &handle, nullptr);
    }
  }
  if (!ok) {
    throw Error("cannot open printer " + Quoted(name) + ": " + DescribeError(GetLastError()));
  }
  return PrinterHandle(handle);
}

std::string PrinterPort(HANDLE printer) {
  DWORD needed = 0;
  GetPrinterW(printer, 2, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(needed);
  if (needed == 0 || !GetPrinterW(printer, 2, buffer.data(), needed, &needed)) {
    throw Error("cannot read the printer's information: " + DescribeError(GetLastError()));
  }
  const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
  return info->pPortName != nullptr ? Narrow(info->pPortName) : std::string();
}

std::vector<Form> ReadForms(HANDLE printer) {
  return ReadForms([printer](LPBYTE buffer, DWORD size, DWORD* needed, DWORD* returned) {
    return EnumFormsW(printer, 1, buffer, size, needed, returned);
  });
}

std::vector<Form> ReadForms(const FormEnumerator& enumerate) {
  std::vector<uint8_t> buffer;
  DWORD needed = 0, count = 0;
  for (int attempt = 1;; ++attempt) {
    if (enumerate(buffer.empty() ? nullptr : buffer.data(), static_cast<DWORD>(buffer.size()),
                  &needed, &count)) {
      break;
    }
    const DWORD error = GetLastError();
    // Too small: the first call asks for the room on purpose; a later one finds that the list
    // grew in between, and asks again with the room it needs now.
    if (error != ERROR_INSUFFICIENT_BUFFER || attempt == kFormReadAttempts || needed == 0) {
      throw Error("cannot read the forms database: " + DescribeError(error));
    }
    buffer.assign(needed, 0);
  }
  std::vector<Form> forms;
  const auto* entries = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < count; ++i) {
    Form form;
    if (entries[i].pName != nullptr) form.name = entries[i].pName;
    form.flags = entries[i].Flags;
    form.size = entries[i].Size;
    form.imageableArea = entries[i].ImageableArea;
    forms.push_back(std::move(form));
  }
  return forms;
}

}  // namespace kelvra::job
