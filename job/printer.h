// A printer of the spooler as the job layer and the kelvra command use it: a handle that closes
// itself, the printer's port, and the forms database read whole.
//
// PrinterHandle owns one handle from OpenPrinterW and closes it when destroyed; it moves, it
// does not copy. OpenPrinter asks for administration when `access` says so (writes of printer
// data and forms then work) and can fall back to a use-only handle where administration is
// refused. ReadForms reads the forms database with the platform's two calls (how much room, then
// the entries) and asks again when the list changed size between them, as it does when another
// process adds or removes a form at that moment.
//
// Errors are job::Error naming the printer and the platform's error in words. One thread uses a
// handle at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/spooler.h"
#include "platform/types.h"

namespace kelvra::job {

class PrinterHandle {
 public:
  PrinterHandle() = default;
  explicit PrinterHandle(HANDLE handle) : handle_(handle) {}
  ~PrinterHandle() { Close(); }
  PrinterHandle(PrinterHandle&& other) noexcept : handle_(other.handle_) {
    other.handle_ = nullptr;
  }
  PrinterHandle& operator=(PrinterHandle&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = nullptr;
    }
    return *this;
  }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;

  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  void Close();

 private:
  HANDLE handle_ = nullptr;
};

enum class Access {
  kUse,              // a use-only handle
  kAdminister,       // administration, else the error
  kAdministerOrUse,  // administration where it is granted, else a use-only handle
};

// Opens the printer; throws Error "cannot open printer \"NAME\": error 5 (access denied)".
PrinterHandle OpenPrinter(const std::string& name, Access access);

// The printer's port, from its level-2 information.
std::string PrinterPort(HANDLE printer);

// One entry of the forms database.
struct Form {
  std::u16string name;
  DWORD flags = 0;
  SIZEL size{0, 0};  // micrometres
  RECTL imageableArea{0, 0, 0, 0};
};

// The whole forms database in enumeration order; throws Error "cannot read the forms database:
// ...".
std::vector<Form> ReadForms(HANDLE printer);

// The same through any enumerator with EnumFormsW's two-call contract at level 1 (buffer, its
// size, room needed, entries returned): the printer's, or a test's.
using FormEnumerator =
    std::function<BOOL(LPBYTE buffer, DWORD size, DWORD* needed, DWORD* returned)>;
std::vector<Form> ReadForms(const FormEnumerator& enumerate);

}  // namespace kelvra::job
