// What the property-sheet tests share: the interface module loaded by path as the print
// subsystem loads it, a temporary store with its seeded printer "Plate Printer", sheets run
// through the common property sheet UI with the scripted front end, and readers of what the
// sheets leave in the store (printer data, plates) and in device-mode bytes (with the byte readers
// and the device-mode builder of record_bytes.h).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/compstui.h"
#include "platform/devmode.h"
#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "platform/ui/scripted.h"
#include "record_bytes.h"
#include "test_support.h"

namespace kelvra::test {

using kelvra::ui::Action;

// Item mask bits of appliedItems / changedItems under the driver's names.
enum : uint32_t {
  ITEM_PLATE = item::kPlate,
  ITEM_PLATEKIND = item::kPlateKind,
  ITEM_MIRROR = item::kMirror,
  ITEM_MONOCOLOR = item::kMonoColor,
  ITEM_FEED = item::kFeed,
  ITEM_DARKNESS = item::kDarkness,
  ITEM_DITHER = item::kDither,
  ITEM_COPIES = item::kCopies,
};

inline DEVMODEW* Dm(Bytes& b) {
  return reinterpret_cast<DEVMODEW*>(b.data());
}

// A device mode made by hand: the 396-byte layout with the driver's defaults as the documents
// of this printer carry them (header words, "PRIV", density 3, copies 1, sheet mark 999).
inline Bytes HandMadeDevmode() {
  return DevmodeBuilder::DriverDefaults().bytes();
}

// The item of a report with this caption, or null. (SheetReport::Item is not exported by the UI
// library.)
inline const kelvra::ui::ItemView* ItemOf(const kelvra::ui::SheetReport& report,
                                          std::string_view caption) {
  for (const kelvra::ui::ItemView& v : report.items) {
    if (v.caption == caption) return &v;
  }
  return nullptr;
}

class SheetTest : public StoreTest {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(LibPathW("libkelvraprops.so").c_str());
    ASSERT_NE(module_, nullptr);
    document_ =
        reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(module_, "DrvDocumentPropertySheets"));
    device_ = reinterpret_cast<PFNPROPSHEETUI>(GetProcAddress(module_, "DrvDevicePropertySheets"));
    ASSERT_NE(document_, nullptr);
    ASSERT_NE(device_, nullptr);
    PRINTER_DEFAULTSW defaults{};
    defaults.DesiredAccess = PRINTER_ALL_ACCESS;
    ASSERT_TRUE(OpenPrinterW(kPrinterName, &printer_, &defaults));
  }
  void TearDown() override {
    if (printer_ != nullptr) ClosePrinter(printer_);
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // A printer handle of the seeded printer opened for use only.
  HANDLE OpenForUse() {
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW defaults{};
    defaults.DesiredAccess = PRINTER_ACCESS_USE;
    EXPECT_TRUE(OpenPrinterW(kPrinterName, &h, &defaults));
    return h;
  }

  DOCUMENTPROPERTYHEADER DocHeader(DEVMODEW* in, DEVMODEW* out, DWORD fMode,
                                   HANDLE printer = nullptr) {
    DOCUMENTPROPERTYHEADER h{};
    h.cbSize = sizeof h;
    h.hPrinter = printer != nullptr ? printer : printer_;
    h.pszPrinterName = printerName_;
    h.pdmIn = in;
    h.pdmOut = out;
    h.fMode = fMode;
    return h;
  }
  DEVICEPROPERTYHEADER DeviceHeader(WORD flags = 0, HANDLE printer = nullptr) {
    DEVICEPROPERTYHEADER h{};
    h.cbSize = sizeof h;
    h.Flags = flags;
    h.hPrinter = printer != nullptr ? printer : printer_;
    h.pszPrinterName = printerName_;
    return h;
  }

  kelvra::ui::SheetReport RunDocument(DOCUMENTPROPERTYHEADER& header, std::vector<Action> actions) {
    return kelvra::ui::RunSheet(document_, reinterpret_cast<LPARAM>(&header), std::move(actions));
  }
  kelvra::ui::SheetReport RunPrinter(DEVICEPROPERTYHEADER& header, std::vector<Action> actions) {
    return kelvra::ui::RunSheet(device_, reinterpret_cast<LPARAM>(&header), std::move(actions));
  }
  // The sheet-less document call, as applications make it.
  LONG Simple(DOCUMENTPROPERTYHEADER& header) {
    return document_(nullptr, reinterpret_cast<LPARAM>(&header));
  }

  // A printer-data value of the seeded printer as stored, or nothing when it is absent.
  std::optional<Bytes> Data(const char16_t* name) {
    DWORD needed = 0, type = 0;
    DWORD r = GetPrinterDataW(printer_, name, &type, nullptr, 0, &needed);
    if (r == ERROR_FILE_NOT_FOUND) return std::nullopt;
    Bytes b(needed);
    if (GetPrinterDataW(printer_, name, &type, b.data(), needed, &needed) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    return b;
  }
  std::optional<uint32_t> Dword(const char16_t* name) {
    std::optional<Bytes> b = Data(name);
    if (!b || b->size() != 4) return std::nullopt;
    return U32(*b, 0);
  }
  void SetDword(const char16_t* name, uint32_t value) {
    ASSERT_EQ(SetPrinterDataW(printer_, name, REG_DWORD, reinterpret_cast<LPBYTE>(&value), 4),
              ERROR_SUCCESS);
  }
  void SetBinary(const char16_t* name, Bytes value) {
    ASSERT_EQ(
        SetPrinterDataW(printer_, name, REG_BINARY, value.data(), static_cast<DWORD>(value.size())),
        ERROR_SUCCESS);
  }

  // The whole forms database, and the names of its FORM_PRINTER forms in enumeration order.
  std::vector<FORM_INFO_1W> Forms(Bytes* storage) {
    DWORD needed = 0, count = 0;
    EnumFormsW(printer_, 1, nullptr, 0, &needed, &count);
    storage->assign(needed, 0);
    EXPECT_TRUE(EnumFormsW(printer_, 1, storage->data(), needed, &needed, &count));
    auto* f = reinterpret_cast<FORM_INFO_1W*>(storage->data());
    return std::vector<FORM_INFO_1W>(f, f + count);
  }
  std::vector<std::u16string> Plates() {
    Bytes storage;
    std::vector<std::u16string> names;
    for (const FORM_INFO_1W& f : Forms(&storage)) {
      if (f.Flags & FORM_PRINTER) names.emplace_back(f.pName);
    }
    return names;
  }
  void AddPlate(const char16_t* name, LONG widthMm, LONG lengthMm) {
    FORM_INFO_1W form{};
    form.Flags = FORM_PRINTER;
    form.pName = const_cast<LPWSTR>(name);
    form.Size = {widthMm * 1000, lengthMm * 1000};
    form.ImageableArea = {0, 0, widthMm * 1000, lengthMm * 1000};
    ASSERT_TRUE(AddFormW(printer_, 1, reinterpret_cast<LPBYTE>(&form)));
  }
  // Installs the built-in plates the way every first use does: a sheet-less size query does not,
  // a sheet-less DM_COPY call does.
  void InstallBuiltins() {
    Bytes out(396);
    DOCUMENTPROPERTYHEADER h = DocHeader(nullptr, Dm(out), DM_COPY);
    ASSERT_EQ(Simple(h), 1);
  }

  static constexpr const char16_t* kPrinterName = u"Plate Printer";
  char16_t printerName_[14] = u"Plate Printer";
  HMODULE module_ = nullptr;
  PFNPROPSHEETUI document_ = nullptr;
  PFNPROPSHEETUI device_ = nullptr;
  HANDLE printer_ = nullptr;
};

// The twenty built-in plate names, in the order they are installed.
inline const std::vector<std::u16string>& BuiltinPlates() {
  static const std::vector<std::u16string> names = {
      u"Plate(20mmX 80mm)", u"Plate(20mmX100mm)", u"Plate(30mmX100mm)", u"Plate(30mmX150mm)",
      u"Plate(30mmX200mm)", u"Plate(40mmX100mm)", u"Plate(40mmX150mm)", u"Plate(40mmX200mm)",
      u"Plate(40mmX250mm)", u"Plate(40mmX300mm)", u"Plate(50mmX150mm)", u"Plate(50mmX200mm)",
      u"Plate(50mmX250mm)", u"Plate(50mmX300mm)", u"Plate(60mmX150mm)", u"Plate(60mmX200mm)",
      u"Plate(60mmX250mm)", u"Plate(60mmX300mm)", u"Plate(70mmX300mm)", u"Plate(80mmX500mm)"};
  return names;
}

}  // namespace kelvra::test
