// Test fixture of the render module's tests that need a printer: a temporary store whose default
// printer "Plate Printer" is open for administration, so tests can add the plates and printer
// data they need; engine faults are off at both ends.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/engine.h"
#include "platform/engine_control.h"
#include "platform/spooler.h"
#include "test_support.h"

namespace kelvra::test {

class RenderStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    KvEngResetFaults();
    printer_ = std::make_unique<Printer>(true, u"Plate Printer");
    ASSERT_TRUE(printer_->ok());
  }
  void TearDown() override {
    printer_.reset();
    KvEngResetFaults();
  }
  HANDLE printer() const { return printer_->get(); }
  std::string TempPath(const std::string& name) const { return store_.File(name); }

  // A plate as the interface module installs it: FORM_PRINTER, imageable area the whole plate.
  void AddPlate(const std::u16string& name, LONG width, LONG length) {
    FORM_INFO_1W form{
        FORM_PRINTER, const_cast<LPWSTR>(name.c_str()), {width, length}, {0, 0, width, length}};
    ASSERT_TRUE(AddFormW(printer(), 1, reinterpret_cast<LPBYTE>(&form)));
  }
  void SetDword(const char16_t* valueName, DWORD value) {
    ASSERT_EQ(SetPrinterDataW(printer(), valueName, REG_DWORD, reinterpret_cast<LPBYTE>(&value),
                              sizeof(value)),
              0u);
  }
  // Deletes every form that carries FORM_PRINTER.
  void DeleteAllPlates() {
    DWORD needed = 0, count = 0;
    EnumFormsW(printer(), 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumFormsW(printer(), 1, buffer.data(), needed, &needed, &count));
    const auto* forms = reinterpret_cast<const FORM_INFO_1W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
      if (forms[i].Flags & FORM_PRINTER) {
        ASSERT_TRUE(DeleteFormW(printer(), forms[i].pName));
      }
    }
  }

  std::unique_ptr<Printer> printer_;
};

}  // namespace kelvra::test
