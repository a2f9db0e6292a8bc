// Tests of the interface module's device-mode conversion: CommonDrvConvertDevmode,
// ConvertDevmodeOut and DrvConvertDevMode, compiled into this test with the interface build of
// the settings core, and the built libkelvraprops.so loaded as the print subsystem loads it.
#include "interface/convert.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "record_bytes.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

using kelvra::test::Put16;
using kelvra::test::U16;
using kelvra::test::U32;
using kelvra::test::Wide;

// A record built by hand: the header, then a recognisable pattern in every other byte, and
// "PRIV" at the start of the private part.
Bytes PatternRecord(uint16_t size, uint16_t extra, uint16_t specVersion, uint16_t driver) {
  // The four fields at 64 to 70 are written after the pattern so that it cannot overwrite them.
  // The field at 70 ends at byte 72, so size plus extra must come to at least 72, even where size
  // alone is smaller, as in 32 + 108.
  Bytes b(size_t{size} + extra);
  // 13 is odd, so the values repeat only after 256 bytes and a block copied from the wrong offset
  // shows. Byte 188 holds 2449 mod 256 = 145, while byte 220 holds 2865 mod 256 = 49.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 13 + 5);
  Put16(b, 64, specVersion);
  Put16(b, 66, driver);
  Put16(b, 68, size);
  Put16(b, 70, extra);
  if (extra >= 4) std::memcpy(b.data() + size, "PRIV", 4);
  return b;
}
// A record in the current form: 220 public and 176 private bytes, 396 in all. The private part
// therefore starts at offset 220, against 188 in the older form.
Bytes CurrentRecord() {
  return PatternRecord(220, 176, 0x0401, 0x0114);
}

// A view into the vector, not a copy: what the conversion writes lands in the test's bytes. The
// pointer is good only until the vector is resized or destroyed.
DEVMODEW* Dm(Bytes& b) {
  return reinterpret_cast<DEVMODEW*>(b.data());
}

// Planted as the last error before a call. Finding it afterwards shows that the call set no error
// of its own.
constexpr DWORD kUntouched = 0xC0FFEE;

class ConvertTest : public kelvra::test::StoreTest {
 protected:
  // Keeps an error left by an earlier test from passing for the expected one. Tests that check the
  // error of several calls plant the marker again between them.
  void SetUp() override { SetLastError(kUntouched); }
};

TEST_F(ConvertTest, DriverDefaultCarriesTheDriverName) {
  Bytes out(396, 0xEE);
  LONG size = 396;
  // This mode takes no input record, and the null printer name yields the plate printer's driver.
  // The size goes in as the room available and comes back as the bytes the record needs.
  ASSERT_TRUE(DrvConvertDevMode(nullptr, nullptr, Dm(out), &size, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(size, 396);
  EXPECT_EQ(Wide(out, 0, 32), u"Kelvra Plate Printer");
  EXPECT_EQ(U16(out, 64), 0x0401);
  EXPECT_EQ(U16(out, 68), 220);
  EXPECT_EQ(U16(out, 70), 176);
  EXPECT_EQ(U32(out, 72), 0x14F1Fu);
  EXPECT_EQ(Wide(out, 102, 32), u"");
  EXPECT_EQ(std::memcmp(out.data() + 220, "PRIV", 4), 0);
  EXPECT_EQ(U16(out, 220 + 108), 999);

  // A printer of another driver: its driver's name, not the printer's.
  ASSERT_TRUE(KvSpoolerAddPrinter("Second", "Other Driver", nullptr));
  std::u16string second = u"Second";
  // The buffer still holds the first record, so the new name can only come from this call having
  // written it.
  ASSERT_TRUE(DrvConvertDevMode(second.data(), nullptr, Dm(out), &size, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(Wide(out, 0, 32), u"Other Driver");
}

// One byte too few must fail without a partial write, yet still report the 396 bytes needed, so
// that a caller can allocate them and ask again.
TEST_F(ConvertTest, DriverDefaultNeeds396Bytes) {
  Bytes out(396, 0xEE);
  const Bytes before = out;
  LONG size = 395;
  EXPECT_FALSE(DrvConvertDevMode(nullptr, nullptr, Dm(out), &size, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(size, 396);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
  EXPECT_EQ(out, before);

  // With room enough claimed but no buffer given, the answer is the same as for a short buffer;
  // this is how a caller can ask for the size.
  size = 396;
  SetLastError(kUntouched);
  EXPECT_FALSE(DrvConvertDevMode(nullptr, nullptr, nullptr, &size, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(size, 396);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
}

TEST_F(ConvertTest, DriverDefaultForAnUnknownPrinterFails) {
  Bytes out(396, 0xEE);
  // More than needed, so the drop to 396 shows that the size is reported even though the printer
  // is not found and the call fails.
  LONG size = 400;
  std::u16string name = u"No Such Printer";
  EXPECT_FALSE(DrvConvertDevMode(name.data(), nullptr, Dm(out), &size, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(size, 396);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PRINTER_NAME});
  // The failed lookup must not leave a printer handle open.
  EXPECT_EQ(KvSpoolerOpenHandles(), 0u);
}

TEST_F(ConvertTest, ConvertToTheOlderForm) {
  Bytes in = CurrentRecord();
  // 220 bytes for the result and 10 guard bytes. All 230 are offered, so the check on the guard
  // shows that the write stops at the record's end, not at the end of the buffer.
  Bytes out(230, 0xEE);
  LONG size = 230;
  ASSERT_TRUE(DrvConvertDevMode(nullptr, Dm(in), Dm(out), &size, CDM_CONVERT351));
  EXPECT_EQ(size, 220);
  EXPECT_EQ(U16(out, 64), 0x0320);
  EXPECT_EQ(U16(out, 66), 0x0350);
  EXPECT_EQ(U16(out, 68), 188);
  EXPECT_EQ(U16(out, 70), 32);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 64), Bytes(in.begin(), in.begin() + 64));
  // The older public part ends at 188, so bytes 188 to 220 of the input's public part have no
  // place in the result and are dropped.
  EXPECT_EQ(Bytes(out.begin() + 72, out.begin() + 188), Bytes(in.begin() + 72, in.begin() + 188));
  // The private part moves from offset 220 to 188 and is cut from 176 bytes to its first 32.
  EXPECT_EQ(Bytes(out.begin() + 188, out.begin() + 220), Bytes(in.begin() + 220, in.begin() + 252));
  EXPECT_EQ(Bytes(out.begin() + 220, out.end()), Bytes(10, 0xEE));
}

TEST_F(ConvertTest, ConvertFailuresAndTheirErrors) {
  // `size` is what the caller passes and `sizeAfter` what it must find. A short or absent output
  // in the 351 mode reports the 220 bytes needed; the other failures leave the size alone. The two
  // unsupported modes leave the last error alone as well.
  struct Case {
    const char* name;
    DWORD mode;
    bool withOutput;
    LONG size;
    bool unreadableInput;
    LONG sizeAfter;
    DWORD error;
  } cases[] = {
      {"351 into nothing", CDM_CONVERT351, true, 0, false, 220, ERROR_INSUFFICIENT_BUFFER},
      {"351 into 219 bytes", CDM_CONVERT351, true, 219, false, 220, ERROR_INSUFFICIENT_BUFFER},
      {"351 without output", CDM_CONVERT351, false, 400, false, 220, ERROR_INSUFFICIENT_BUFFER},
      {"351 of an unreadable input", CDM_CONVERT351, true, 400, true, 400, ERROR_INVALID_PARAMETER},
      {"convert into less than the header says", CDM_CONVERT, true, 300, false, 300,
       ERROR_INVALID_PARAMETER},
      {"convert without output", CDM_CONVERT, false, 396, false, 396, ERROR_INVALID_PARAMETER},
      {"convert an unreadable input", CDM_CONVERT, true, 396, true, 396, ERROR_INVALID_PARAMETER},
      {"mode 3", 3, true, 396, false, 396, kUntouched},
      {"mode 0", 0, true, 396, false, 396, kUntouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 200 public bytes, no private part and zero versions match neither the 220 + 176 nor the 188
    // + 32 form.
    Bytes in = c.unreadableInput ? PatternRecord(200, 0, 0, 0) : CurrentRecord();
    Bytes out = CurrentRecord();  // its header says 220 + 176
    LONG size = c.size;
    SetLastError(kUntouched);
    EXPECT_FALSE(
        DrvConvertDevMode(nullptr, Dm(in), c.withOutput ? Dm(out) : nullptr, &size, c.mode));
    EXPECT_EQ(size, c.sizeAfter);
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A missing size pointer is an invalid parameter too.
  Bytes in = CurrentRecord();
  SetLastError(kUntouched);
  EXPECT_FALSE(DrvConvertDevMode(nullptr, Dm(in), Dm(in), nullptr, CDM_CONVERT));
  EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

// Found by fuzzing: an output header (or an input) whose dmSize is smaller than the header itself
// was converted; the private part then landed on the output's own sizes, and the size reported
// back was whatever they had become. Such a record is no device mode: refused, nothing written.
TEST_F(ConvertTest, RecordsSmallerThanTheirHeaderAreRefused) {
  struct Case {
    const char* name;
    uint16_t outSize, outExtra;  // the output header the caller set
    bool findingAsInput;         // the 70-byte public part found by the document-sheet fuzzer
  } cases[] = {
      {"output of 32 + 108 bytes", 32, 108, false},
      {"output of 0 + 220 bytes", 0, 220, false},
      {"input of 70 + 101 bytes", 220, 176, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes in =
        c.findingAsInput
            ? kelvra::test::ReadFile(std::string(KELVRA_FINDINGS) + "/public-part-of-70-bytes.dm")
            : CurrentRecord();
    // The size fields end at byte 72, so a shorter finding stops the test here instead of being
    // read past its end.
    ASSERT_GE(in.size(), 72u);
    Bytes out = PatternRecord(c.outSize, c.outExtra, 0x0401, 0x0114);
    // Brings the buffer to the full 396 bytes, so a refusal cannot be put down to lack of room.
    // The snapshot is taken after this, so it covers the filler as well.
    out.resize(396, 0xEE);
    const Bytes before = out;
    LONG size = 396;
    SetLastError(kUntouched);
    EXPECT_FALSE(DrvConvertDevMode(nullptr, Dm(in), Dm(out), &size, CDM_CONVERT));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
    EXPECT_EQ(size, 396);
    EXPECT_EQ(out, before);
  }
}

// Here the output's own header chooses the form: its versions and sizes stay, and the older input
// supplies only the 188 + 32 bytes it has.
TEST_F(ConvertTest, ConvertIntoACurrentRecord) {
  Bytes in = PatternRecord(188, 32, 0x0320, 0x0350);
  Bytes out = CurrentRecord();
  const Bytes before = out;
  LONG size = 396;
  ASSERT_TRUE(DrvConvertDevMode(nullptr, Dm(in), Dm(out), &size, CDM_CONVERT));
  EXPECT_EQ(size, 396);
  EXPECT_EQ(U16(out, 64), 0x0401);
  EXPECT_EQ(U16(out, 66), 0x0114);
  EXPECT_EQ(U16(out, 68), 220);
  EXPECT_EQ(U16(out, 70), 176);
  EXPECT_EQ(Bytes(out.begin() + 72, out.begin() + 188), Bytes(in.begin() + 72, in.begin() + 188));
  // The input has nothing for these last 32 public bytes, so the output keeps what it held; they
  // are not cleared.
  EXPECT_EQ(Bytes(out.begin() + 188, out.begin() + 220),
            Bytes(before.begin() + 188, before.begin() + 220));
  // Both private parts start with PRIV but differ after it: the fifth byte is 197 in the input
  // (offset 192) and 101 in the old output (offset 224). A match therefore shows that the input's
  // bytes were copied.
  EXPECT_EQ(Bytes(out.begin() + 220, out.begin() + 252), Bytes(in.begin() + 188, in.end()));
  EXPECT_EQ(Bytes(out.begin() + 252, out.end()), Bytes(before.begin() + 252, before.end()));
}

// The shared routine reports the size, 500 becoming 396, but leaves filling in the defaults to its
// caller. Mode 8, which is none of the three modes, gets the same result code.
TEST(CommonDrvConvertDevmode, DriverDefaultIsLeftToTheCaller) {
  Bytes out(396);
  LONG size = 500;
  EXPECT_EQ(CommonDrvConvertDevmode(nullptr, nullptr, Dm(out), &size, CDM_DRIVER_DEFAULT,
                                    &psDriverVersions),
            CDM_RESULT_NOT_HANDLED);
  EXPECT_EQ(size, 396);
  EXPECT_EQ(CommonDrvConvertDevmode(nullptr, nullptr, Dm(out), &size, 8, &psDriverVersions),
            CDM_RESULT_NOT_HANDLED);
  // These private sizes are behind the totals used throughout: 220 + 176 = 396 for the current
  // form and 188 + 32 = 220 for the older one.
  EXPECT_EQ(psDriverVersions.dmDriverVersion, 0x0114);
  EXPECT_EQ(psDriverVersions.dmDriverExtra, 176);
  EXPECT_EQ(psDriverVersions.dmDriverVersion351, 0x0350);
  EXPECT_EQ(psDriverVersions.dmDriverExtra351, 32);
}

TEST(ConvertDevmodeOut, HandsOutAtTheCallersSize) {
  const Bytes record = CurrentRecord();
  // The caller's record sets the form of the result, with the private part capped at the driver's
  // 176 bytes: 220 + 200 asked for gives 220 + 176 = 396 written, and 212 + 176 gives 388.
  struct Case {
    uint16_t callerSize, callerExtra, callerSpec;
    size_t written;
    uint16_t specVersion, size, extra;
  } cases[] = {
      {188, 32, 0x0320, 220, 0x0320, 188, 32},
      {220, 200, 0x0401, 396, 0x0401, 220, 176},
      {212, 176, 0x0400, 388, 0x0400, 212, 176},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.callerSize);
    Bytes caller = PatternRecord(c.callerSize, c.callerExtra, c.callerSpec, 0x0999);
    Bytes out(400, 0xEE);
    Bytes rec = record;
    ASSERT_TRUE(ConvertDevmodeOut(Dm(rec), Dm(caller), Dm(out)));
    EXPECT_EQ(U16(out, 64), c.specVersion);
    EXPECT_EQ(U16(out, 68), c.size);
    EXPECT_EQ(U16(out, 70), c.extra);
    // A private part cut below 176 bytes keeps the caller's driver version, here the marker
    // 0x0999; a full one carries the driver's own.
    EXPECT_EQ(U16(out, 66), c.callerExtra < 176 ? 0x0999 : 0x0114);
    // Exactly the caller's bytes are written, nothing beyond.
    EXPECT_EQ(Bytes(out.begin() + c.written, out.end()), Bytes(400 - c.written, 0xEE));
    // The private part follows the caller's public size, so it starts at 188, 220 or 212, though
    // it is read from 220 in the record.
    EXPECT_EQ(Bytes(out.begin() + c.size, out.begin() + c.size + 32),
              Bytes(record.begin() + 220, record.begin() + 252));
  }
  // Without a caller's record the whole record is handed out unchanged, and byte 396 shows that
  // the copy ends there.
  Bytes out(400, 0xEE);
  Bytes rec = record;
  ASSERT_TRUE(ConvertDevmodeOut(Dm(rec), nullptr, Dm(out)));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 396), record);
  EXPECT_EQ(out[396], 0xEE);

  Bytes unknown = PatternRecord(100, 0, 0, 0);
  EXPECT_FALSE(ConvertDevmodeOut(Dm(rec), Dm(unknown), Dm(out)));
}

// --- The built module ----------------------------------------------------------------------

TEST_F(ConvertTest, ModuleExportsDrvConvertDevModeOnly) {
  const std::string path = kelvra::test::LibPath("libkelvraprops.so");
  FILE* nm = popen(("nm -D --defined-only '" + path + "'").c_str(), "r");
  ASSERT_NE(nm, nullptr);
  std::set<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof(line), nm) != nullptr) {
    // Each width in the format is one less than its array, which leaves room for the terminating
    // null.
    char address[64], type[8], name[400];
    if (std::sscanf(line, "%63s %7s %399s", address, type, name) == 3) symbols.insert(name);
  }
  ASSERT_EQ(pclose(nm), 0);
  // The module's exports, as far as they exist yet; nothing internal.
  const std::set<std::string> allowed = {"DevQueryPrintEx",         "DllInitialize",
                                         "DrvConvertDevMode",       "DrvDeviceCapabilities",
                                         "DrvDevicePropertySheets", "DrvDocumentPropertySheets",
                                         "DrvPrinterEvent"};
  // Only this export is required. The set is an upper limit: the other names may be absent, but a
  // name outside it fails.
  EXPECT_TRUE(symbols.count("DrvConvertDevMode"));
  for (const std::string& s : symbols) EXPECT_TRUE(allowed.count(s)) << "exported: " << s;
}

TEST_F(ConvertTest, ModuleLoadedByPathConvertsAsTheSpoolerAsks) {
  const std::u16string path = kelvra::test::LibPathW("libkelvraprops.so");
  HMODULE module = LoadLibraryW(path.c_str());
  ASSERT_NE(module, nullptr);
  auto convert =
      reinterpret_cast<PFN_DrvConvertDevMode>(GetProcAddress(module, "DrvConvertDevMode"));
  ASSERT_NE(convert, nullptr);
  Bytes def(396);
  LONG size = 396;
  ASSERT_TRUE(convert(nullptr, nullptr, Dm(def), &size, CDM_DRIVER_DEFAULT));
  EXPECT_EQ(Wide(def, 0, 32), u"Kelvra Plate Printer");
  // The module's own default record is the input of the second call, so both modes are run through
  // the exported function: 396 bytes in, 220 out.
  Bytes old(220);
  size = 220;
  ASSERT_TRUE(convert(nullptr, Dm(def), Dm(old), &size, CDM_CONVERT351));
  EXPECT_EQ(U16(old, 68), 188);
  EXPECT_EQ(Bytes(old.begin() + 188, old.end()), Bytes(def.begin() + 220, def.begin() + 252));
  // Unloading comes last because `convert` points into the module and must not be called
  // afterwards.
  EXPECT_TRUE(FreeLibrary(module));
}

}  // namespace
