// Spooler substitute: the store, printer handles and access rights, printer information, forms,
// printer data, jobs and ports, injected faults, administration, and the spoolss substitute.
#include "platform/spooler.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "platform/spooler_control.h"
#include "test_support.h"

namespace {

using kelvra::test::FileExists;
using kelvra::test::Printer;
using kelvra::test::ReadFile;
using kelvra::test::StoreTest;
using kelvra::test::TempStore;

// Widens each byte to one UTF-16 unit without decoding, so the result is right for ASCII text
// alone. The paths and names passed here have to stay within ASCII.
std::u16string Wide(const std::string& s) {
  return std::u16string(s.begin(), s.end());
}

// The string is built up to the first NUL in buf, so this relies on the call ending its text with
// one, even when there is no error to report.
std::string StoreError() {
  char buf[1024];
  KvSpoolerGetStoreError(buf, sizeof(buf));
  return buf;
}

// A record fetched with the two-call pattern: the sizing call must fail with
// ERROR_INSUFFICIENT_BUFFER; then exactly that many bytes. Buffer 8-aligned like a fixed block.
struct Fetched {
  // Held as 64-bit words for the alignment that records with pointers need. TwoCall rounds the
  // size up and adds a spare word: 17 bytes needed give (17 + 7) / 8 + 1 = 4 words. The record's
  // string pointers point into this block, so they are good only while it lives; moving a Fetched
  // keeps the block, copying one would leave the pointers aimed at the source.
  std::vector<uint64_t> storage;
  DWORD needed = 0;
  LPBYTE data() { return reinterpret_cast<LPBYTE>(storage.data()); }
};

// Makes three calls: no buffer, a buffer one byte short, and the exact size. The query must have
// something to return, since a size of zero fails the check below and leaves no shorter buffer to
// try. Calls that report size through a return code, such as GetPrinterDataW, do not fit this
// helper.
template <typename Call>
Fetched TwoCall(Call call) {
  Fetched f;
  SetLastError(0);
  EXPECT_FALSE(call(nullptr, 0, &f.needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_GT(f.needed, 0u);
  // One byte short still fails and reports the same size.
  f.storage.assign((f.needed + 7) / 8 + 1, 0);
  // A second variable keeps the first answer intact, so the size reported by the short call can be
  // compared with it.
  DWORD again = 0;
  SetLastError(0);
  EXPECT_FALSE(call(f.data(), f.needed - 1, &again));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(again, f.needed);
  EXPECT_TRUE(call(f.data(), f.needed, &again));
  return f;
}

// Level 2 is the record with names, port, device mode and job count. When the result is used as a
// temporary, its pointers may be read within the same full expression but not after it.
Fetched GetInfo2(HANDLE h) {
  return TwoCall([h](LPBYTE b, DWORD n, LPDWORD need) { return GetPrinterW(h, 2, b, n, need); });
}

struct Form {
  std::u16string name;
  DWORD flags;
  LONG cx, cy;
  RECTL area;
};

// The count is captured by reference and written again by every call, so the value used afterwards
// comes from the last call, the one that filled the buffer. Names are copied into strings before
// the buffer goes. TwoCall needs a non-empty list, which holds because the built-in forms are
// seeded and cannot be deleted.
std::vector<Form> Forms(HANDLE h) {
  DWORD count = 0;
  Fetched f = TwoCall([h, &count](LPBYTE b, DWORD n, LPDWORD need) {
    return EnumFormsW(h, 1, b, n, need, &count);
  });
  std::vector<Form> forms;
  auto* info = reinterpret_cast<FORM_INFO_1W*>(f.data());
  for (DWORD i = 0; i < count; ++i) {
    forms.push_back(
        {info[i].pName, info[i].Flags, info[i].Size.cx, info[i].Size.cy, info[i].ImageableArea});
  }
  return forms;
}

// Adds a form whose printable area is the full sheet. Sizes are in thousandths of a millimetre, so
// a 40 mm by 150 mm plate is passed as 40000 and 150000. Returns the result of AddFormW unchanged,
// so callers can read the last error right after it.
BOOL AddPlate(HANDLE h, const char16_t* name, LONG cx, LONG cy) {
  FORM_INFO_1W form{FORM_PRINTER, const_cast<LPWSTR>(name), {cx, cy}, {0, 0, cx, cy}};
  return AddFormW(h, 1, reinterpret_cast<LPBYTE>(&form));
}

std::vector<std::u16string> Names(const std::vector<Form>& forms) {
  std::vector<std::u16string> names;
  for (const Form& f : forms) names.push_back(f.name);
  return names;
}

// --- The seeded store and printer information -------------------------------------------------

TEST_F(StoreTest, SeededPrinterThroughTheTwoCallPattern) {
  Printer p;
  ASSERT_TRUE(p.ok());
  Fetched f = GetInfo2(p.get());
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(f.data());
  EXPECT_EQ(std::u16string(info->pPrinterName), u"Plate Printer");
  EXPECT_EQ(std::u16string(info->pDriverName), u"Kelvra Plate Printer");
  EXPECT_EQ(std::u16string(info->pPortName), Wide(store_.DefaultPort()));
  EXPECT_EQ(info->pDevMode, nullptr);  // no default device mode until one is set
  EXPECT_TRUE(info->Attributes & PRINTER_ATTRIBUTE_DEFAULT);
  EXPECT_EQ(info->cJobs, 0u);
  // Every string lies inside the one buffer.
  for (LPWSTR s : {info->pPrinterName, info->pShareName, info->pPortName, info->pDriverName,
                   info->pComment, info->pLocation, info->pSepFile, info->pPrintProcessor,
                   info->pDatatype, info->pParameters}) {
    // Text that was never set must still come back as a pointer to a string, not as null. The
    // bounds below then place its start after the fixed part of the record and before the reported
    // end.
    ASSERT_NE(s, nullptr);
    EXPECT_GE(reinterpret_cast<LPBYTE>(s), f.data() + sizeof(PRINTER_INFO_2W));
    EXPECT_LT(reinterpret_cast<LPBYTE>(s), f.data() + f.needed);
  }
  // The unsupported level has to be reported ahead of the missing buffer; otherwise a caller would
  // take the failure for an ordinary sizing call and allocate for a record it can never get.
  SetLastError(0);
  DWORD needed;
  EXPECT_FALSE(GetPrinterW(p.get(), 1, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_LEVEL));
}

TEST_F(StoreTest, PrinterByNameAndDriverInformation) {
  Printer byName(false, u"plate PRINTER");  // names match regardless of case
  ASSERT_TRUE(byName.ok());
  Fetched f = TwoCall([&](LPBYTE b, DWORD n, LPDWORD need) {
    return GetPrinterDriverW(byName.get(), nullptr, 2, b, n, need);
  });
  auto* info = reinterpret_cast<DRIVER_INFO_2W*>(f.data());
  EXPECT_EQ(std::u16string(info->pName), u"Kelvra Plate Printer");

  // Starts out non-null, so finding null afterwards proves that the failed open wrote to it.
  HANDLE h = reinterpret_cast<HANDLE>(1);
  SetLastError(0);
  EXPECT_FALSE(OpenPrinterW(u"No Such Printer", &h, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME));
  EXPECT_EQ(h, nullptr);
}

TEST_F(StoreTest, DefaultDeviceModeIsStoredWhole) {
  // A device mode with 8 private bytes after its public part.
  std::vector<uint8_t> record(sizeof(DEVMODEW) + 8, 0);
  // The public structure sits at the start of the byte block and the private bytes follow it
  // directly. The whole length is dmSize plus dmDriverExtra, which is how the receiver learns that
  // there are 8 more bytes to keep.
  auto* dm = reinterpret_cast<DEVMODEW*>(record.data());
  // The name has 20 characters, and the 21st unit copied is its terminator.
  std::memcpy(dm->dmDeviceName, u"Kelvra Plate Printer", 21 * sizeof(char16_t));
  dm->dmSize = sizeof(DEVMODEW);
  dm->dmDriverExtra = 8;
  dm->dmCopies = 3;
  std::memcpy(record.data() + sizeof(DEVMODEW), "PRIVdata", 8);
  // Apart from the device mode, every field is null or zero, and the call through the
  // administrator's handle must accept that.
  PRINTER_INFO_2W in{};
  in.pDevMode = dm;
  {
    // This handle has no administrator rights. The set is refused, and reading through the same
    // handle shows that no device mode was stored.
    Printer use;
    SetLastError(0);
    EXPECT_FALSE(SetPrinterW(use.get(), 2, reinterpret_cast<LPBYTE>(&in), 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(GetInfo2(use.get()).data())->pDevMode, nullptr);
  }
  Printer admin(true);
  EXPECT_TRUE(SetPrinterW(admin.get(), 2, reinterpret_cast<LPBYTE>(&in), 0));
  Fetched f = GetInfo2(admin.get());
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(f.data());
  ASSERT_NE(info->pDevMode, nullptr);
  // The device mode shares one buffer with strings of varying length, so its offset has to be
  // rounded up before it can be read as a structure.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(info->pDevMode) % 8, 0u);
  // Compares the full record, so losing the 8 private bytes or changing the copy count of 3 would
  // show.
  EXPECT_EQ(std::memcmp(info->pDevMode, record.data(), record.size()), 0);

  // A record too short to be a device mode is refused.
  DEVMODEW tiny{};
  // A claimed size of 40 bytes ends inside the 64-byte device name, before dmSize itself, so no
  // usable field could be stored.
  tiny.dmSize = 40;
  in.pDevMode = &tiny;
  SetLastError(0);
  EXPECT_FALSE(SetPrinterW(admin.get(), 2, reinterpret_cast<LPBYTE>(&in), 0));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// --- Forms ----------------------------------------------------------------------------------

TEST_F(StoreTest, SystemFormsAreSeededInPaperNumberOrder) {
  Printer p;
  std::vector<Form> forms = Forms(p.get());
  // Must stop the test, because the table below indexes the list directly, up to paper number 28.
  ASSERT_GE(forms.size(), 41u);
  struct Expect {
    // Applications pick a form by paper number and count on the list being in that order: A4 is
    // paper 9, so it has to be found at forms[8]. Inserting a form among the seeded ones would
    // shift the forms after it.
    size_t paperNumber;  // 1-based position
    const char16_t* name;
    // Thousandths of a millimetre. Letter is 8.5 inches wide, which is 215.9 mm and so 215900.
    LONG cx, cy;
  };
  const Expect expected[] = {
      {1, u"Letter", 215900, 279400},
      {5, u"Legal", 215900, 355600},
      {7, u"Executive", 184150, 266700},
      {8, u"A3", 297000, 420000},
      {9, u"A4", 210000, 297000},
      {11, u"A5", 148000, 210000},
      {12, u"B4 (JIS)", 257000, 364000},
      {13, u"B5 (JIS)", 182000, 257000},
      {20, u"Envelope #10", 104775, 241300},
      {27, u"Envelope DL", 110000, 220000},
      {28, u"Envelope C5", 162000, 229000},
  };
  for (const Expect& e : expected) {
    const Form& f = forms[e.paperNumber - 1];
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.flags, DWORD(FORM_BUILTIN));
    EXPECT_EQ(f.cx, e.cx);
    EXPECT_EQ(f.cy, e.cy);
    EXPECT_EQ(f.area.left, 0);
    EXPECT_EQ(f.area.top, 0);
    EXPECT_EQ(f.area.right, e.cx);
    EXPECT_EQ(f.area.bottom, e.cy);
  }
}

TEST_F(StoreTest, FormsAddedLastComeLastAndNamesStayUnique) {
  Printer p(true);
  // The listing before the changes is the fixed prefix: whatever is added or deleted below, these
  // names must stay in front and in the same order.
  std::vector<std::u16string> before = Names(Forms(p.get()));
  EXPECT_TRUE(AddPlate(p.get(), u"Plate(40mmX150mm)", 40000, 150000));
  EXPECT_TRUE(AddPlate(p.get(), u"Plate(20mmX 80mm)", 20000, 80000));
  // Deleting the first plate and adding it again must move it behind the second one. The order
  // follows the latest addition, and the freed position is not used again.
  EXPECT_TRUE(DeleteFormW(p.get(), u"Plate(40mmX150mm)"));
  EXPECT_TRUE(AddPlate(p.get(), u"Plate(40mmX150mm)", 40000, 150000));

  // A name that exists, in any case, is refused and changes nothing.
  SetLastError(0);
  EXPECT_FALSE(AddPlate(p.get(), u"PLATE(20MMX 80MM)", 1000, 1000));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_EXISTS));
  // Names are unique across built-in and added forms alike, so a different spelling of A4 is
  // refused too.
  EXPECT_FALSE(AddPlate(p.get(), u"a4", 1000, 1000));
  // The first add should succeed and the second be refused, which makes the pair false; this
  // extends case folding beyond ASCII, as the two names differ in an accented letter as well. The
  // pair would also be false if the first add failed, but the name list checked below then lacks
  // the form.
  EXPECT_FALSE(AddPlate(p.get(), u"\u00C9tiquette", 1000, 1000) &&
               AddPlate(p.get(), u"\u00E9TIQUETTE", 1000, 1000));

  std::vector<Form> after = Forms(p.get());
  std::vector<std::u16string> expected = before;
  expected.insert(expected.end(), {u"Plate(20mmX 80mm)", u"Plate(40mmX150mm)", u"\u00C9tiquette"});
  EXPECT_EQ(Names(after), expected);
  // The plate that was added again is second from the end, since the accented form came after it.
  const Form& plate = after[after.size() - 2];
  EXPECT_EQ(plate.flags, DWORD(FORM_PRINTER));
  EXPECT_EQ(plate.cx, 40000);
  EXPECT_EQ(plate.cy, 150000);
  EXPECT_EQ(plate.area.right, 40000);
  EXPECT_EQ(plate.area.bottom, 150000);
}

TEST_F(StoreTest, FormChangesThatAreRefused) {
  Printer p(true);
  size_t count = Forms(p.get()).size();
  // Each case breaks one rule of a valid form: a non-empty name, a width above zero, and a
  // printable area that lies inside the sheet with left before right. The area that is too wide
  // misses by a single unit, 1001 against 1000, so the limit itself is tested.
  struct Case {
    const char* what;
    const char16_t* name;
    SIZEL size;
    RECTL area;
    DWORD error;
  };
  const Case cases[] = {
      {"no name", u"", {1000, 1000}, {0, 0, 1000, 1000}, ERROR_INVALID_FORM_NAME},
      {"zero width", u"Z", {0, 1000}, {0, 0, 0, 1000}, ERROR_INVALID_FORM_SIZE},
      {"area beyond the form", u"Z", {1000, 1000}, {0, 0, 1001, 1000}, ERROR_INVALID_FORM_SIZE},
      {"area turned round", u"Z", {1000, 1000}, {500, 0, 100, 1000}, ERROR_INVALID_FORM_SIZE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FORM_INFO_1W form{FORM_PRINTER, const_cast<LPWSTR>(c.name), c.size, c.area};
    SetLastError(0);
    EXPECT_FALSE(AddFormW(p.get(), 1, reinterpret_cast<LPBYTE>(&form)));
    EXPECT_EQ(GetLastError(), c.error);
  }
  SetLastError(0);
  EXPECT_FALSE(DeleteFormW(p.get(), u"No Such Form"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_FORM_NAME));
  // The system's own forms stay.
  EXPECT_FALSE(DeleteFormW(p.get(), u"A4"));
  // One count after the loop and the two deletions covers them all: no refused call may have added
  // or removed a form.
  EXPECT_EQ(Forms(p.get()).size(), count);
}

// --- Access rights --------------------------------------------------------------------------

TEST_F(StoreTest, UseOnlyHandleCannotChangeAnything) {
  {
    // Stores a value and a form for the refused calls to aim at. The block closes this handle
    // before the restricted ones are opened.
    Printer admin(true);
    DWORD one = 1;
    ASSERT_EQ(SetPrinterDataW(admin.get(), u"Copies", REG_DWORD, reinterpret_cast<LPBYTE>(&one), 4),
              DWORD(ERROR_SUCCESS));
    ASSERT_TRUE(AddPlate(admin.get(), u"Keep", 1000, 1000));
  }
  // Opening without defaults must give the same limited rights as asking for use access, so both
  // ways go through the same checks.
  for (bool withDefaults : {false, true}) {
    SCOPED_TRACE(withDefaults ? "PRINTER_ACCESS_USE" : "no defaults");
    HANDLE h = nullptr;
    PRINTER_DEFAULTSW use{nullptr, nullptr, PRINTER_ACCESS_USE};
    ASSERT_TRUE(OpenPrinterW(nullptr, &h, withDefaults ? &use : nullptr));
    std::vector<std::u16string> forms = Names(Forms(h));
    DWORD two = 2;
    // One existing value and one new value are tried, so the refusal does not depend on whether
    // the name is already there.
    EXPECT_EQ(SetPrinterDataW(h, u"Copies", REG_DWORD, reinterpret_cast<LPBYTE>(&two), 4),
              DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(SetPrinterDataW(h, u"New", REG_DWORD, reinterpret_cast<LPBYTE>(&two), 4),
              DWORD(ERROR_ACCESS_DENIED));
    SetLastError(0);
    EXPECT_FALSE(AddPlate(h, u"Plate(40mmX150mm)", 40000, 150000));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    SetLastError(0);
    EXPECT_FALSE(DeleteFormW(h, u"Keep"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));

    // Nothing changed, and reading still works through the same handle.
    DWORD value = 0, type = 0, needed = 0;
    EXPECT_EQ(GetPrinterDataW(h, u"Copies", &type, reinterpret_cast<LPBYTE>(&value), 4, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(value, 1u);
    // A missing value here proves that the refused write did not create an entry under the new
    // name.
    EXPECT_EQ(GetPrinterDataW(h, u"New", &type, reinterpret_cast<LPBYTE>(&value), 4, &needed),
              DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Names(Forms(h)), forms);
    EXPECT_TRUE(ClosePrinter(h));
  }
}

TEST_F(StoreTest, HandlesAreChecked) {
  HANDLE closed = nullptr;
  ASSERT_TRUE(OpenPrinterW(nullptr, &closed, nullptr));
  // The count is taken while the handle is still open, so closing it must lower the count by
  // exactly one.
  DWORD open = KvSpoolerOpenHandles();
  EXPECT_TRUE(ClosePrinter(closed));
  EXPECT_EQ(KvSpoolerOpenHandles(), open - 1);
  int local = 0;
  // Null, a handle already closed, the address of an ordinary variable and an arbitrary number. A
  // check that read memory through the value to recognise a handle could crash on the last one, so
  // validity has to be decided without following it.
  for (HANDLE bad : {HANDLE(nullptr), closed, HANDLE(&local), HANDLE(uintptr_t(0x12345))}) {
    DWORD needed = 0, count = 0, value = 0;
    SetLastError(0);
    EXPECT_FALSE(ClosePrinter(bad));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    SetLastError(0);
    // There is no buffer either, yet the bad handle has to win over the missing buffer; otherwise
    // a caller would go on to allocate and retry.
    EXPECT_FALSE(GetPrinterW(bad, 2, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(EnumFormsW(bad, 1, nullptr, 0, &needed, &count));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    // The printer data calls give their error as the return value, unlike the calls around them,
    // which return false or zero and set the last error.
    EXPECT_EQ(
        GetPrinterDataW(bad, u"Copies", nullptr, reinterpret_cast<LPBYTE>(&value), 4, &needed),
        DWORD(ERROR_INVALID_HANDLE));
    EXPECT_EQ(StartDocPrinterW(bad, 1, nullptr), 0u);
    EXPECT_FALSE(WritePrinter(bad, &value, 4, &needed));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  }
}

// --- Printer data ---------------------------------------------------------------------------

TEST_F(StoreTest, PrinterDataKeepsTypeAndBytes) {
  Printer p(true);
  const DWORD dword = 0x01020304;
  const char16_t text[] = u"Plate(40mmX150mm)";
  const uint8_t record[40] = {0x28, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0xFF};
  struct Value {
    const char16_t* name;
    DWORD type;
    const void* bytes;
    DWORD size;
  };
  // The text is stored with its terminator, 18 units or 36 bytes. The record holds zeros and 0xFF,
  // so it survives only if nothing treats it as text. The last value has no bytes at all and must
  // still count as present, with size 0, and not as missing.
  const Value values[] = {
      {u"Darkness", REG_DWORD, &dword, 4},
      {u"PlateName", REG_SZ, text, sizeof(text)},
      {u"PrinterData", REG_BINARY, record, sizeof(record)},
      {u"Empty", REG_BINARY, nullptr, 0},
  };
  for (const Value& v : values) {
    ASSERT_EQ(SetPrinterDataW(p.get(), v.name, v.type, (LPBYTE)v.bytes, v.size),
              DWORD(ERROR_SUCCESS));
  }
  // Read back after the store was closed and opened again.
  KvSpoolerSetStorePath(store_.path().c_str());
  Printer q;
  for (const Value& v : values) {
    SCOPED_TRACE(std::string(v.name, v.name + std::char_traits<char16_t>::length(v.name)));
    // 99 is not a type used here, so a read that left the type unset would be noticed.
    DWORD type = 99, needed = 0;
    std::vector<uint8_t> buf(64, 0xEE);
    ASSERT_EQ(GetPrinterDataW(q.get(), v.name, &type, buf.data(), 64, &needed),
              DWORD(ERROR_SUCCESS));
    EXPECT_EQ(type, v.type);
    ASSERT_EQ(needed, v.size);
    if (v.size) {
      EXPECT_EQ(std::memcmp(buf.data(), v.bytes, v.size), 0);
    }
  }
  // Too small a buffer: ERROR_MORE_DATA with the size, and the buffer is left alone.
  uint8_t small[4] = {7, 7, 7, 7};
  DWORD needed = 0;
  EXPECT_EQ(GetPrinterDataW(q.get(), u"PrinterData", nullptr, small, 4, &needed),
            DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(needed, 40u);
  EXPECT_EQ(small[0], 7);
  // With no buffer the size is reported in the same way as for a short one. Sizing therefore ends
  // in ERROR_MORE_DATA for printer data, where the printer and form calls give
  // ERROR_INSUFFICIENT_BUFFER.
  EXPECT_EQ(GetPrinterDataW(q.get(), u"PrinterData", nullptr, nullptr, 0, &needed),
            DWORD(ERROR_MORE_DATA));
  EXPECT_EQ(GetPrinterDataW(q.get(), u"Missing", nullptr, small, 4, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
  // Value names match regardless of case; a new write replaces type and bytes.
  DWORD type = 0, got = 0;
  EXPECT_EQ(
      GetPrinterDataW(q.get(), u"DARKNESS", &type, reinterpret_cast<LPBYTE>(&got), 4, &needed),
      DWORD(ERROR_SUCCESS));
  EXPECT_EQ(got, dword);
  Printer admin(true);
  // The text is one digit and its terminator, 4 bytes, the same size as the number it replaces.
  // The type is therefore what tells the new value from the old, and a handle opened before the
  // write has to see it.
  EXPECT_EQ(SetPrinterDataW(admin.get(), u"darkness", REG_SZ, (LPBYTE)u"5", 4),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(GetPrinterDataW(q.get(), u"Darkness", &type, small, 4, &needed), DWORD(ERROR_SUCCESS));
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_EQ(needed, 4u);
}

TEST_F(StoreTest, PrinterDataBelongsToItsPrinter) {
  ASSERT_TRUE(KvSpoolerAddPrinter("Second", nullptr, nullptr));
  Printer first(true);
  Printer second(true, u"Second");
  DWORD v = 5;
  ASSERT_EQ(SetPrinterDataW(first.get(), u"Copies", REG_DWORD, (LPBYTE)&v, 4),
            DWORD(ERROR_SUCCESS));
  DWORD needed = 0;
  // The second printer knows nothing of the value just stored under the first, so the lookup has
  // to go by printer as well as by name.
  EXPECT_EQ(GetPrinterDataW(second.get(), u"Copies", nullptr, (LPBYTE)&v, 4, &needed),
            DWORD(ERROR_FILE_NOT_FOUND));
}

// --- Injected faults ------------------------------------------------------------------------

TEST_F(StoreTest, RefusedPrinterDataReadsAndWrites) {
  Printer p(true);
  DWORD v = 7, got = 0, needed = 0;
  ASSERT_EQ(SetPrinterDataW(p.get(), u"Copies", REG_DWORD, (LPBYTE)&v, 4), DWORD(ERROR_SUCCESS));
  ASSERT_EQ(SetPrinterDataW(p.get(), u"Mirror", REG_DWORD, (LPBYTE)&v, 4), DWORD(ERROR_SUCCESS));

  // Two refusals of "Copies" only; other values read as before.
  KvSpoolerFailPrinterDataRead(u"copies", 2, 0);
  EXPECT_EQ(GetPrinterDataW(p.get(), u"Mirror", nullptr, (LPBYTE)&got, 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(GetPrinterDataW(p.get(), u"Copies", nullptr, (LPBYTE)&got, 4, &needed),
            DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetPrinterDataW(p.get(), u"Copies", nullptr, (LPBYTE)&got, 4, &needed),
            DWORD(ERROR_ACCESS_DENIED));
  EXPECT_EQ(GetPrinterDataW(p.get(), u"Copies", nullptr, (LPBYTE)&got, 4, &needed),
            DWORD(ERROR_SUCCESS));

  // Every write refused with a chosen code; nothing is stored.
  KvSpoolerFailPrinterDataWrite(nullptr, -1, ERROR_WRITE_FAULT);
  DWORD nine = 9;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(SetPrinterDataW(p.get(), u"Copies", REG_DWORD, (LPBYTE)&nine, 4),
              DWORD(ERROR_WRITE_FAULT));
  }
  EXPECT_EQ(GetPrinterDataW(p.get(), u"Copies", nullptr, (LPBYTE)&got, 4, &needed),
            DWORD(ERROR_SUCCESS));
  EXPECT_EQ(got, 7u);
  KvSpoolerResetFaults();
  EXPECT_EQ(SetPrinterDataW(p.get(), u"Copies", REG_DWORD, (LPBYTE)&nine, 4), DWORD(ERROR_SUCCESS));
}

TEST_F(StoreTest, UnreadableFormsDatabase) {
  Printer p(true);
  // The count starts at 5, so a zero afterwards shows that the failing call cleared it.
  DWORD needed = 0, count = 5;
  KvSpoolerSetFormsState(KV_FORMS_UNREADABLE);
  SetLastError(0);
  EXPECT_FALSE(EnumFormsW(p.get(), 1, nullptr, 0, &needed, &count));
  // ERROR_INSUFFICIENT_BUFFER would tell a two-call caller to allocate and try again, so a real
  // failure has to carry some other code.
  EXPECT_NE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(count, 0u);
  EXPECT_FALSE(AddPlate(p.get(), u"Plate(40mmX150mm)", 40000, 150000));

  // The sizing call works, the call that would fill the buffer fails.
  KvSpoolerSetFormsState(KV_FORMS_FAIL_FILL);
  SetLastError(0);
  EXPECT_FALSE(EnumFormsW(p.get(), 1, nullptr, 0, &needed, &count));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  // Whole division plus one word always covers the size: 17 bytes give 3 words, or 24 bytes.
  std::vector<uint64_t> buf(needed / 8 + 1);
  SetLastError(0);
  EXPECT_FALSE(
      EnumFormsW(p.get(), 1, reinterpret_cast<LPBYTE>(buf.data()), needed, &needed, &count));
  EXPECT_NE(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(count, 0u);

  KvSpoolerSetFormsState(KV_FORMS_READABLE);
  EXPECT_EQ(Names(Forms(p.get())).back(), u"German Legal Fanfold");  // the failed add left nothing
}

// --- Store files that are not ours ------------------------------------------------------------

void ExecSql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

TEST(StoreFileTest, ForeignAndCorruptFilesAreRefusedUntouched) {
  // In each case exactly one of sql and garbage is set, and the loop picks the way to build the
  // file by testing sql.
  struct Case {
    const char* what;
    const char* sql;      // builds an SQLite file, or
    const char* garbage;  // raw bytes written instead
    const char* message;  // expected inside the error text
  };
  // The cases go deeper step by step: not SQLite at all, no identity table, the wrong format, the
  // right format with a later schema, and finally a matching identity whose tables differ. Each
  // file passes the checks that the ones before it fail, so every check is reached on its own.
  const Case cases[] = {
      {"not a database", nullptr, "This is plainly not an SQLite file, but long enough to look.",
       "is not a Kelvra store"},
      {"another program's database", "CREATE TABLE contacts(name TEXT);", nullptr,
       "is not a Kelvra store: it has no Kelvra identity table"},
      {"another format",
       "CREATE TABLE kelvra_store(key TEXT, value TEXT);"
       "INSERT INTO kelvra_store VALUES('format', 'photo-album');",
       nullptr, "is not a Kelvra store: its format is 'photo-album'"},
      {"a later schema",
       "CREATE TABLE kelvra_store(key TEXT, value TEXT);"
       "INSERT INTO kelvra_store VALUES('format', 'kelvra-spooler');"
       "INSERT INTO kelvra_store VALUES('schema', '2');",
       nullptr, "it has schema 2"},
      {"tables of another shape",
       "CREATE TABLE kelvra_store(key TEXT, value TEXT);"
       "INSERT INTO kelvra_store VALUES('format', 'kelvra-spooler');"
       "INSERT INTO kelvra_store VALUES('schema', '1');"
       "CREATE TABLE printers(id INTEGER);",
       nullptr, "its tables do not match"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempStore store;
    if (c.sql) {
      ExecSql(store.path(), c.sql);
    } else {
      kelvra::test::WriteFile(store.path(), c.garbage, std::strlen(c.garbage));
    }
    // Kept to compare at the end. Refusing a file must not write to it, not even to change a
    // journal setting or add a table, since it may be another program's data.
    std::vector<uint8_t> before = ReadFile(store.path());

    HANDLE h = reinterpret_cast<HANDLE>(1);
    SetLastError(0);
    EXPECT_FALSE(OpenPrinterW(nullptr, &h, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BADDB));
    EXPECT_EQ(h, nullptr);
    // The store is tried again through two other entry points, so a first failure must not leave
    // it half open and usable by later calls.
    EXPECT_FALSE(KvSpoolerOpenStore());
    EXPECT_FALSE(KvSpoolerAddPrinter("Other", nullptr, nullptr));
    std::string error = StoreError();
    EXPECT_NE(error.find("spooler store " + store.path()), std::string::npos) << error;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_EQ(ReadFile(store.path()), before);
  }
}

// SQLite takes a file shorter than its header for an empty database; such a file is refused,
// never seeded over: only a missing file makes a new store.
TEST(StoreFileTest, FilesTooShortForAStoreAreRefusedUntouched) {
  struct Case {
    std::string bytes;
    const char* message;
  };
  const Case cases[] = {
      {"", "is damaged: the file is empty"},
      {"S", "is damaged: the file is cut short (1 byte)"},
      {std::string("SQLite format 3\0\x10\0", 18), "is damaged: the file is cut short (18 bytes)"},
      {"x", "is not a Kelvra store: the file holds 1 byte, not an SQLite database"},
      {std::string(99, 'z'), "is not a Kelvra store: the file holds 99 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TempStore store;
    kelvra::test::WriteFile(store.path(), c.bytes.data(), c.bytes.size());
    HANDLE h = nullptr;
    EXPECT_FALSE(OpenPrinterW(nullptr, &h, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_BADDB));
    const std::string error = StoreError();
    EXPECT_NE(error.find("spooler store " + store.path() + " " + c.message), std::string::npos)
        << error;
    EXPECT_EQ(ReadFile(store.path()), std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(store.dir()),
                            std::filesystem::directory_iterator()),
              1);  // no temporary, no log beside it
  }
}

TEST(StoreFileTest, DamagedKelvraStoreIsRefused) {
  TempStore store;
  ASSERT_TRUE(KvSpoolerOpenStore());
  KvSpoolerSetStorePath(store.path().c_str());  // closed, so the file can be damaged
  // Moves pages from the write-ahead log into the main file and gives the log up. Otherwise the
  // bytes read next could be incomplete, and good pages in a log might hide the damage.
  ExecSql(store.path(), "PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;");
  std::vector<uint8_t> bytes = ReadFile(store.path());
  ASSERT_GT(bytes.size(), 4096u);
  // Scribble over the second page and everything after it.
  for (size_t i = 4096; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37);
  kelvra::test::WriteFile(store.path(), bytes.data(), bytes.size());

  HANDLE h = nullptr;
  EXPECT_FALSE(OpenPrinterW(nullptr, &h, nullptr));
  std::string error = StoreError();
  EXPECT_NE(error.find(store.path()), std::string::npos) << error;
  EXPECT_NE(error.find("is damaged"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;  // one line
}

TEST(StoreFileTest, WhereTheStoreIs) {
  auto path = [] {
    char buf[4096];
    KvSpoolerGetStorePath(buf, sizeof(buf));
    return std::string(buf);
  };
  // Copies the text, because the pointer from getenv may stop being valid once the variable is
  // changed. An empty optional means the variable was not set, which differs from being set to
  // nothing.
  auto saved = [](const char* name) -> std::optional<std::string> {
    const char* v = getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  std::optional<std::string> store = saved("KELVRA_STORE"), xdg = saved("XDG_DATA_HOME"),
                             home = saved("HOME");
  TempStore temp;
  // Drops the explicit path, so the environment decides from here on. The steps below add one
  // stronger source at a time: HOME, then XDG_DATA_HOME, then KELVRA_STORE, and at last an
  // explicit path again. The weaker ones stay set, which shows that each new one wins.
  KvSpoolerSetStorePath(nullptr);
  setenv("HOME", "/home/someone", 1);
  unsetenv("XDG_DATA_HOME");
  unsetenv("KELVRA_STORE");
  EXPECT_EQ(path(), "/home/someone/.local/share/kelvra/spooler.db");
  setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(path(), "/data/kelvra/spooler.db");
  setenv("KELVRA_STORE", temp.File("env/deep/er/store.db").c_str(), 1);
  EXPECT_EQ(path(), temp.File("env/deep/er/store.db"));
  // Missing folders are made on first use.
  EXPECT_TRUE(KvSpoolerOpenStore()) << StoreError();
  EXPECT_TRUE(FileExists(temp.File("env/deep/er/store.db")));
  // An explicit path beats all three variables. It is merely read back; nothing is opened there.
  KvSpoolerSetStorePath("/explicit/one.db");
  EXPECT_EQ(path(), "/explicit/one.db");

  auto restore = [](const char* name, const std::optional<std::string>& v) {
    if (v) {
      setenv(name, v->c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  // Environment variables belong to the whole process and would otherwise leak into the tests that
  // run later.
  restore("KELVRA_STORE", store);
  restore("XDG_DATA_HOME", xdg);
  restore("HOME", home);
  KvSpoolerSetStorePath(temp.path().c_str());
}

// The number of forms a use handle enumerates; 0 when they cannot be read.
DWORD CountForms(HANDLE printer) {
  DWORD needed = 0, count = 0;
  EnumFormsW(printer, 1, nullptr, 0, &needed, &count);
  std::vector<uint64_t> buf(needed / 8 + 1);
  if (!EnumFormsW(printer, 1, reinterpret_cast<LPBYTE>(buf.data()), needed, &needed, &count)) {
    return 0;
  }
  return count;
}

// Processes that find the store missing at the same moment make it once between them, and
// none of them sees it before it is whole (seeded with its 41 paper forms).
TEST(StoreFileTest, StoreMadeByProcessesAtOnce) {
  constexpr int kChildren = 16;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TempStore store;
    KvSpoolerSetStorePath("");  // the parent keeps away until the children are done
    int start[2];               // closed by the parent: the children set off together
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kChildren; ++i) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        close(start[1]);
        char c;
        if (read(start[0], &c, 1) != 0) _exit(2);
        usleep(i * 500);  // spread over the time one of them takes to make the store
        KvSpoolerSetStorePath(store.path().c_str());
        std::string name = "Child " + std::to_string(i);
        Printer p;
        const DWORD forms = p.ok() ? CountForms(p.get()) : 0;
        if (forms == 41 && KvSpoolerAddPrinter(name.c_str(), nullptr, nullptr)) _exit(0);
        fprintf(stderr, "child %d: %u forms; %s (error %u)\n", i, forms, StoreError().c_str(),
                GetLastError());
        _exit(1);
      }
      children.push_back(pid);
    }
    close(start[0]);
    close(start[1]);
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    KvSpoolerSetStorePath(store.path().c_str());
    Printer p;
    ASSERT_TRUE(p.ok()) << StoreError();
    DWORD printers = 0;
    KvSpoolerForEachPrinter(
        [](void* n, const char*, const char*, const char*, BOOL) { ++*static_cast<DWORD*>(n); },
        &printers);
    EXPECT_EQ(printers, DWORD{kChildren + 1});
    EXPECT_EQ(CountForms(p.get()), 41u);  // seeded once
  }
}

// Another process holds the store's write lock for a while: every kind of write waits for it and
// then succeeds, instead of failing at once as a busy store.
TEST_F(StoreTest, EveryWriteWaitsForAnotherWritersLock) {
  Printer admin(true);
  ASSERT_TRUE(admin.ok()) << StoreError();
  std::vector<uint8_t> record(sizeof(DEVMODEW), 0);
  auto* dm = reinterpret_cast<DEVMODEW*>(record.data());
  dm->dmSize = sizeof(DEVMODEW);
  PRINTER_INFO_2W info{};
  info.pDevMode = dm;
  DWORD value = 7;
  FORM_INFO_1W form{FORM_USER, const_cast<LPWSTR>(u"Waited"), {1000, 1000}, {0, 0, 1000, 1000}};
  const struct {
    const char* what;
    std::function<bool()> write;
  } cases[] = {
      {"add a printer", [] { return KvSpoolerAddPrinter("Waiting", nullptr, nullptr) != FALSE; }},
      {"choose the default", [] { return KvSpoolerSetDefaultPrinter("Waiting") != FALSE; }},
      {"remove a printer", [] { return KvSpoolerRemovePrinter("Waiting") != FALSE; }},
      {"printer data",
       [&] {
         return SetPrinterDataW(admin.get(), u"Darkness", REG_DWORD,
                                reinterpret_cast<LPBYTE>(&value), 4) == ERROR_SUCCESS;
       }},
      {"default device mode",
       [&] { return SetPrinterW(admin.get(), 2, reinterpret_cast<LPBYTE>(&info), 0) != FALSE; }},
      {"add a form",
       [&] { return AddFormW(admin.get(), 1, reinterpret_cast<LPBYTE>(&form)) != 0; }},
      {"delete a form", [&] { return DeleteFormW(admin.get(), u"Waited") != FALSE; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(store_.path().c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_TRUE(c.write()) << StoreError();
    release.join();
    sqlite3_close(other);
  }
}

// --- A store the caller may only read -------------------------------------------------------

// What a process that may only read the store sees, checked in that process: "" when all held,
// else the first thing that did not. `lastForm` is the name the last form must have.
std::string ReadOnlyChecks(const std::string& path, const std::u16string& lastForm) {
  KvSpoolerSetStorePath(path.c_str());
  if (!KvSpoolerOpenStore()) return "the store does not open: " + StoreError();
  DWORD printers = 0;
  if (!KvSpoolerForEachPrinter(
          [](void* n, const char*, const char*, const char*, BOOL) { ++*static_cast<DWORD*>(n); },
          &printers) ||
      printers != 1) {
    return "the printers cannot be listed";
  }
  Printer use;
  if (!use.ok()) return "no use handle: " + StoreError();
  DWORD needed = 0, count = 0;
  EnumFormsW(use.get(), 1, nullptr, 0, &needed, &count);
  std::vector<uint64_t> buf(needed / 8 + 1);
  if (!EnumFormsW(use.get(), 1, reinterpret_cast<LPBYTE>(buf.data()), needed, &needed, &count)) {
    return "the forms cannot be read";
  }
  const auto* forms = reinterpret_cast<const FORM_INFO_1W*>(buf.data());
  if (count == 0 || std::u16string(forms[count - 1].pName) != lastForm) {
    return "the last form is not the one last added";
  }
  DWORD value = 0, type = 0;
  if (GetPrinterDataW(use.get(), u"Darkness", &type, reinterpret_cast<LPBYTE>(&value), 4,
                      &needed) != ERROR_SUCCESS ||
      value != 4) {
    return "the printer data cannot be read";
  }

  // Every write is refused as a write to a read-only store, naming it.
  const std::string refusal = "spooler store " + path + " is read-only";
  HANDLE admin = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  if (OpenPrinterW(nullptr, &admin, &all) || GetLastError() != ERROR_WRITE_PROTECT) {
    return "an administration handle was granted";
  }
  if (StoreError() != refusal) return "the refusal says: " + StoreError();
  if (KvSpoolerAddPrinter("Another", nullptr, nullptr) || GetLastError() != ERROR_WRITE_PROTECT) {
    return "a printer was added";
  }
  if (KvSpoolerSetDefaultPrinter("Plate Printer") || GetLastError() != ERROR_WRITE_PROTECT) {
    return "the default printer was written";
  }
  return "";
}

// Runs ReadOnlyChecks in a child process that may only read the store: its file 0444, its folder
// 0555, and, when the test runs as root (who may write anything), the child as user nobody.
std::string CheckAsReader(const TempStore& store, const std::u16string& lastForm) {
  chmod(store.path().c_str(), 0444);
  chmod(store.dir().c_str(), 0555);
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipeFds[0]);
    std::string result;
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                           setresuid(65534, 65534, 65534) != 0)) {
      result = "cannot become user nobody";
    } else if (access(store.path().c_str(), R_OK) != 0) {
      result = "skip: the store's folder cannot be reached as user nobody";
    } else {
      result = ReadOnlyChecks(store.path(), lastForm);
    }
    if (!result.empty() && write(pipeFds[1], result.data(), result.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string result;
  char chunk[256];
  for (ssize_t n; (n = read(pipeFds[0], chunk, sizeof(chunk))) > 0;) result.append(chunk, n);
  close(pipeFds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  chmod(store.dir().c_str(), 0755);
  chmod(store.path().c_str(), 0644);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child did not finish";
  return result;
}

// The files in a folder, by name.
std::set<std::string> FolderNames(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A store held in memory (the filter's): seeded as a new file store is, with its ports in the
// folder it was given, taking writes, and leaving no file anywhere; a fresh one starts anew.
TEST(StoreFileTest, AStoreInMemoryIsSeededAndLeavesNoFile) {
  TempStore temp;
  const std::string folder = temp.File("job");
  std::filesystem::create_directories(folder);
  char buf[4096];
  KvSpoolerUseMemoryStore((folder + "/").c_str());
  KvSpoolerGetStorePath(buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), ":memory:");
  {
    Printer admin(true);
    ASSERT_TRUE(admin.ok()) << StoreError();
    Fetched f = GetInfo2(admin.get());
    auto* info = reinterpret_cast<PRINTER_INFO_2W*>(f.data());
    EXPECT_EQ(std::u16string(info->pPrinterName), u"Plate Printer");
    EXPECT_EQ(std::u16string(info->pPortName), Wide(folder + "/Plate Printer.prn"));
    std::vector<Form> forms = Forms(admin.get());
    ASSERT_EQ(forms.size(), 41u);
    EXPECT_EQ(forms.front().name, u"Letter");
    EXPECT_EQ(forms.back().name, u"German Legal Fanfold");
    EXPECT_TRUE(AddPlate(admin.get(), u"Plate(40mmX150mm)", 40000, 150000));
    EXPECT_EQ(Names(Forms(admin.get())).back(), u"Plate(40mmX150mm)");
    DWORD darkness = 4, type = 0, read = 0, needed = 0;
    ASSERT_EQ(SetPrinterDataW(admin.get(), u"Darkness", REG_DWORD,
                              reinterpret_cast<LPBYTE>(&darkness), 4),
              DWORD{ERROR_SUCCESS});
    ASSERT_EQ(GetPrinterDataW(admin.get(), u"Darkness", &type, reinterpret_cast<LPBYTE>(&read), 4,
                              &needed),
              DWORD{ERROR_SUCCESS});
    EXPECT_EQ(read, 4u);
  }
  EXPECT_TRUE(FolderNames(folder).empty());
  EXPECT_EQ(FolderNames(temp.dir()), std::set<std::string>{"job"});

  KvSpoolerUseMemoryStore(folder.c_str());  // a new one: the plate added above is gone
  {
    Printer use;
    ASSERT_TRUE(use.ok()) << StoreError();
    EXPECT_EQ(Forms(use.get()).size(), 41u);
  }
  // Its folder must be named in full; the refusal names the problem.
  KvSpoolerUseMemoryStore("relative/folder");
  EXPECT_FALSE(KvSpoolerOpenStore());
  EXPECT_NE(StoreError().find("absolute path"), std::string::npos) << StoreError();
  KvSpoolerSetStorePath(temp.path().c_str());  // back to a file
  EXPECT_TRUE(KvSpoolerOpenStore()) << StoreError();
  KvSpoolerGetStorePath(buf, sizeof(buf));
  EXPECT_EQ(std::string(buf), temp.path());
}

TEST(ReadOnlyStoreTest, ReadsWorkAndWritesSayTheStoreIsReadOnly) {
  TempStore store;
  {
    Printer admin(true);
    ASSERT_TRUE(admin.ok()) << StoreError();
    DWORD darkness = 4;
    ASSERT_EQ(SetPrinterDataW(admin.get(), u"Darkness", REG_DWORD,
                              reinterpret_cast<LPBYTE>(&darkness), 4),
              DWORD{ERROR_SUCCESS});
  }
  KvSpoolerSetStorePath("");  // closed: the log is folded into the file and removed

  // Nobody has the store open: the file alone, read as it is.
  const std::set<std::string> alone = FolderNames(store.dir());
  ASSERT_EQ(alone, std::set<std::string>{"spooler.db"});
  std::string result = CheckAsReader(store, u"German Legal Fanfold");
  if (result.rfind("skip:", 0) == 0) GTEST_SKIP() << result;
  EXPECT_EQ(result, "");
  EXPECT_EQ(FolderNames(store.dir()), alone);  // the reader made no file beside it

  // A writer has it open, with a form that is only in its log so far: the reader sees it too.
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(store.path().c_str(), &writer), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(writer,
                         "PRAGMA wal_autocheckpoint=0;"
                         "INSERT INTO forms(name, name_key, flags, width, length, area_left, "
                         "area_top, area_right, area_bottom) "
                         "VALUES('Fresh', 'FRESH', 2, 10000, 10000, 0, 0, 10000, 10000);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  ASSERT_TRUE(FileExists(store.path() + "-wal"));
  const std::vector<uint8_t> file = ReadFile(store.path());
  EXPECT_EQ(CheckAsReader(store, u"Fresh"), "");
  EXPECT_EQ(ReadFile(store.path()), file);
  sqlite3_close(writer);
}

// --- Administration ---------------------------------------------------------------------------

struct Listed {
  std::string name, driver, port;
  bool isDefault;
  bool operator==(const Listed&) const = default;
};

// The callback is a plain function pointer, so the lambda captures nothing and gets the vector
// through the context argument. Its texts are copied into strings at once.
std::vector<Listed> ListPrinters() {
  std::vector<Listed> out;
  EXPECT_TRUE(KvSpoolerForEachPrinter(
      [](void* ctx, const char* n, const char* d, const char* p, BOOL def) {
        static_cast<std::vector<Listed>*>(ctx)->push_back({n, d, p, def != FALSE});
      },
      &out));
  return out;
}

TEST_F(StoreTest, AddListAndRemovePrinters) {
  // Quotes and SQL in a name are only a name.
  const char* odd = "O'Brien\"; DROP TABLE printers; --";
  ASSERT_TRUE(KvSpoolerAddPrinter("Labels", "Other Driver", "/tmp/labels.prn"));
  ASSERT_TRUE(KvSpoolerAddPrinter(odd, nullptr, nullptr));
  // Printers are listed in the order they were added, not by name. Without a driver the standard
  // one is used, and without a port the printer gets a file named after it, with .prn added, in
  // the store's folder.
  std::vector<Listed> expected = {
      {"Plate Printer", "Kelvra Plate Printer", store_.DefaultPort(), true},
      {"Labels", "Other Driver", "/tmp/labels.prn", false},
      {odd, "Kelvra Plate Printer", store_.File(std::string(odd) + ".prn"), false},
  };
  EXPECT_EQ(ListPrinters(), expected);

  SetLastError(0);
  EXPECT_FALSE(KvSpoolerAddPrinter("LABELS", nullptr, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(ListPrinters().size(), 3u);

  // Removing the default makes the oldest remaining printer the default; handles on a removed
  // printer stop working.
  Printer onRemoved;
  ASSERT_TRUE(onRemoved.ok());
  EXPECT_TRUE(KvSpoolerRemovePrinter("plate printer"));
  char name[64];
  KvSpoolerGetDefaultPrinter(name, sizeof(name));
  // Labels was added before the oddly named printer, so it is the oldest one left.
  EXPECT_STREQ(name, "Labels");
  DWORD needed;
  SetLastError(0);
  EXPECT_FALSE(GetPrinterW(onRemoved.get(), 2, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(KvSpoolerRemovePrinter("Plate Printer"));
  EXPECT_TRUE(KvSpoolerSetDefaultPrinter(odd));
  EXPECT_EQ(ListPrinters().back().isDefault, true);
  EXPECT_EQ(ListPrinters().front().isDefault, false);
}

// A name becomes a file name beside the store: every way out of the folder is refused, and so is
// malformed UTF-8 (an overlong '/' must not become a '/'), in every call that takes a name.
TEST_F(StoreTest, PrinterNamesThatCannotNameAFileBesideTheStoreAreRefused) {
  // The overlong sequences are dangerous because a lax decoder turns them into plain characters:
  // C0 AF gives (0 << 6) | 0x2F, which is a slash, and E0 80 AF gives the same. Literals are split
  // after some escapes because a hex escape takes in every hex digit that follows, such as the E
  // of ESCAPED.
  const std::string bad[] = {
      "",
      "../escape",
      "a\\b",
      "a,b",
      "..",
      "   ",
      "\xE3\x80\x80\xC2\xA0",  // an ideographic and a no-break space
      "tab\there",
      "del\x7F",
      "next\xC2\x85line",  // a C1 control
      "..\xC0\xAF..\xC0\xAF"
      "ESCAPED",  // overlong '/'
      "\xE0\x80\xAF"
      "x",                    // the three-byte overlong '/'
      "a\xED\xA0\x80",        // an encoded surrogate
      "cut\xE2\x82",          // a cut-off sequence
      "big\xF4\x90\x80\x80",  // above U+10FFFF
      std::string(221, 'n'),
  };
  for (const std::string& name : bad) {
    SetLastError(0);
    EXPECT_FALSE(KvSpoolerAddPrinter(name.c_str(), nullptr, nullptr)) << name;
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PRINTER_NAME)) << name;
  }
  // Malformed names are refused, not looked up in a repaired form.
  const char* overlong = "Plate\xC0\xA0Printer";
  for (BOOL ok : {KvSpoolerRemovePrinter(overlong), KvSpoolerSetDefaultPrinter(overlong),
                  KvSpoolerForEachPrinterData(overlong, nullptr, nullptr)}) {
    EXPECT_FALSE(ok);
  }
  // Names that are only unusual are fine: a space inside, dots, letters of other scripts.
  for (const char* good :
       {" lead", "a..b", "...", "\xD0\x9F\xD0\xB5\xD1\x87\xD0\xB0\xD1\x82\xD1\x8C"}) {
    EXPECT_TRUE(KvSpoolerAddPrinter(good, nullptr, nullptr)) << good;
  }
  std::vector<Listed> printers = ListPrinters();
  ASSERT_EQ(printers.size(), 5u);
  for (const Listed& p : printers) {
    // Each port must begin with the store's folder, and the next check allows no further slash
    // after it. Together they place the file directly in that folder, whatever the name contains.
    EXPECT_EQ(p.port.rfind(store_.dir() + "/", 0), 0u) << p.port;
    EXPECT_EQ(p.port.find('/', store_.dir().size() + 1), std::string::npos) << p.port;
  }
  // A port the administrator names is taken as given, but only as well-formed text.
  SetLastError(0);
  // The printer name is good here, so the error is the one for a bad parameter and not the one for
  // a bad name.
  EXPECT_FALSE(KvSpoolerAddPrinter("Odd Port", nullptr, "/tmp/\xC0\xAF.prn"));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(KvSpoolerAddPrinter("Odd Driver", "\xFF", nullptr));
  EXPECT_EQ(ListPrinters().size(), 5u);
}

TEST_F(StoreTest, PrinterDataIsListedForTheTool) {
  Printer p(true);
  DWORD v = 3;
  SetPrinterDataW(p.get(), u"Mirror", REG_DWORD, (LPBYTE)&v, 4);
  SetPrinterDataW(p.get(), u"copies", REG_DWORD, (LPBYTE)&v, 4);
  SetPrinterDataW(p.get(), u"BinName", REG_SZ, (LPBYTE)u"Auto", 10);
  std::vector<std::pair<std::u16string, DWORD>> seen;
  EXPECT_TRUE(KvSpoolerForEachPrinterData(
      "Plate Printer",
      [](void* ctx, const WCHAR* name, DWORD type, const BYTE*, DWORD size) {
        // Packs type and size into one number: text is type 1 with 10 bytes (four letters and a
        // terminator), giving 110, and a number is type 4 with 4 bytes, giving 404.
        static_cast<decltype(seen)*>(ctx)->emplace_back(name, type * 100 + size);
      },
      &seen));
  // Values come sorted by name without regard to case, not in the order they were stored. A plain
  // comparison of characters would put copies after Mirror, as small letters follow capitals.
  decltype(seen) expected = {{u"BinName", 110}, {u"copies", 404}, {u"Mirror", 404}};
  EXPECT_EQ(seen, expected);
  EXPECT_FALSE(KvSpoolerForEachPrinterData("Nobody", nullptr, nullptr));
}

// --- Jobs and ports ---------------------------------------------------------------------------

DWORD StartJob(HANDLE h, const std::u16string* outputFile = nullptr) {
  DOC_INFO_1W doc{const_cast<LPWSTR>(u"test"),
                  outputFile ? const_cast<LPWSTR>(outputFile->c_str()) : nullptr,
                  const_cast<LPWSTR>(u"RAW")};
  return StartDocPrinterW(h, 1, reinterpret_cast<LPBYTE>(&doc));
}

// True only when the call succeeds and also reports every byte as written, so a short write counts
// as a failure.
bool Write(HANDLE h, const std::string& bytes) {
  DWORD written = 0;
  return WritePrinter(h, const_cast<char*>(bytes.data()), DWORD(bytes.size()), &written) &&
         written == bytes.size();
}

std::string Contents(const std::string& path) {
  std::vector<uint8_t> b = ReadFile(path);
  return std::string(b.begin(), b.end());
}

// The names in the store's folder other than the store's own files and the test's output.
std::set<std::string> FolderEntries(const TempStore& store) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(store.dir())) {
    const std::string n = e.path().filename();
    // Matching the start of the name also leaves out the -wal and -shm files that SQLite may keep
    // beside the database.
    if (n.rfind("spooler.db", 0) != 0) names.insert(n);
  }
  return names;
}

// Temporaries of the OutputFile pattern ".NAME.kelvra-PID-HEX" in the folder.
std::vector<std::string> Temporaries(const TempStore& store) {
  std::vector<std::string> found;
  for (const std::string& n : FolderEntries(store)) {
    // The lock file shares the leading dot and the .kelvra- part with the temporaries, so it has
    // to be excluded by its own ending.
    if (n[0] == '.' && n.find(".kelvra-") != std::string::npos && n.find("-lock") == n.npos) {
      found.push_back(n);
    }
  }
  return found;
}

TEST_F(StoreTest, FileJobAppearsOnlyWhenItEndsWell) {
  Printer p;
  std::string port = store_.DefaultPort();
  ASSERT_NE(StartJob(p.get()), 0u);
  EXPECT_EQ(KvSpoolerOpenJobs(), 1u);
  EXPECT_EQ(reinterpret_cast<PRINTER_INFO_2W*>(GetInfo2(p.get()).data())->cJobs, 1u);
  EXPECT_TRUE(StartPagePrinter(p.get()));
  EXPECT_TRUE(Write(p.get(),
                    "\x1b"
                    "C"));
  // The length is given because the data starts with a zero byte, which would otherwise end the
  // string at once.
  EXPECT_TRUE(Write(p.get(), std::string("\0\x01\xff", 3)));
  EXPECT_TRUE(EndPagePrinter(p.get()));
  // Meanwhile the bytes are in one private temporary of this process, never a predictable name.
  std::vector<std::string> temporaries = Temporaries(store_);
  ASSERT_EQ(temporaries.size(), 1u);
  const std::string pattern = ".Plate Printer.prn.kelvra-" + std::to_string(getpid()) + "-";
  EXPECT_EQ(temporaries[0].rfind(pattern, 0), 0u) << temporaries[0];
  struct stat st {};
  ASSERT_EQ(stat(store_.File(temporaries[0]).c_str(), &st), 0);
  // Readable and writable by the owner alone, so other users cannot see or alter a job while it is
  // being written.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(Contents(store_.File(temporaries[0])), std::string("\x1b"
                                                               "C\0\x01\xff",
                                                               5));
  EXPECT_FALSE(FileExists(port));
  EXPECT_FALSE(FileExists(port + ".part"));
  // One job at a time on a handle.
  EXPECT_EQ(StartJob(p.get()), 0u);
  EXPECT_TRUE(EndDocPrinter(p.get()));
  EXPECT_EQ(Contents(port), std::string("\x1b"
                                        "C\0\x01\xff",
                                        5));
  // Nothing else is left: no temporary, no lock file.
  EXPECT_EQ(FolderEntries(store_), std::set<std::string>{"Plate Printer.prn"});
  EXPECT_EQ(KvSpoolerOpenJobs(), 0u);
  EXPECT_FALSE(Write(p.get(), "late"));  // no job any more
  EXPECT_FALSE(EndDocPrinter(p.get()));

  // A second job replaces the first one's file only when it, too, ends well.
  ASSERT_NE(StartJob(p.get()), 0u);
  EXPECT_TRUE(Write(p.get(), "second"));
  // The aborted bytes never reach the port, and the file from the first job stays as it was.
  EXPECT_TRUE(AbortPrinter(p.get()));
  EXPECT_EQ(Contents(port), std::string("\x1b"
                                        "C\0\x01\xff",
                                        5));
  EXPECT_EQ(FolderEntries(store_), std::set<std::string>{"Plate Printer.prn"});
}

// In a folder others can write, names planted beside the port are neither followed nor
// replaced: the old PORT.part, a link at the port itself, a link or a pipe at its lock file.
TEST_F(StoreTest, PlantedLinksBesideThePortAreNotFollowed) {
  const std::string port = store_.DefaultPort();
  const std::string victim = store_.File("victim");
  kelvra::test::WriteFile(victim, "precious", 8);
  ASSERT_EQ(symlink(victim.c_str(), (port + ".part").c_str()), 0);
  {
    Printer p;
    ASSERT_NE(StartJob(p.get()), 0u);
    EXPECT_TRUE(Write(p.get(), "job"));
    EXPECT_TRUE(EndDocPrinter(p.get()));
  }
  EXPECT_EQ(Contents(port), "job");
  EXPECT_EQ(Contents(victim), "precious");
  // readlink adds no terminator, so the array is zeroed and one byte is held back for it.
  char target[256] = {};
  ASSERT_GT(readlink((port + ".part").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), victim);  // still the planter's link, untouched

  const std::string lock = store_.File(".Plate Printer.prn.kelvra-lock");
  // Each entry creates one obstacle and names the path it occupies, so the loop can remove it
  // again before the next.
  struct Plant {
    const char* what;
    std::function<void()> make;
    std::string path;
  } plants[] = {
      {"a link at the port", [&] { ASSERT_EQ(symlink(victim.c_str(), port.c_str()), 0); }, port},
      {"a dangling link at the port",
       [&] { ASSERT_EQ(symlink(store_.File("nowhere").c_str(), port.c_str()), 0); }, port},
      {"a link at the lock file", [&] { ASSERT_EQ(symlink(victim.c_str(), lock.c_str()), 0); },
       lock},
      {"a pipe at the lock file", [&] { ASSERT_EQ(mkfifo(lock.c_str(), 0600), 0); }, lock},
  };
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    // Clears what the earlier job left at the port, since symlink fails if the name exists. When
    // nothing is there the call fails harmlessly.
    unlink(port.c_str());
    plant.make();
    Printer p;
    SetLastError(0);
    // For the pipe this has to return at all: opening a pipe in the ordinary way can block until
    // another process opens its other end.
    EXPECT_EQ(StartJob(p.get()), 0u);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    EXPECT_EQ(Contents(victim), "precious");
    EXPECT_TRUE(Temporaries(store_).empty());
    // Removing it must succeed, which shows that the refused job left the planted name in place.
    ASSERT_EQ(unlink(plant.path.c_str()), 0);
  }
}

// Jobs to one port, from threads and from processes, each wait for the one before: all succeed,
// no two are ever open at once, and the port ends with one job whole.
TEST_F(StoreTest, ConcurrentJobsToOnePortFollowOneAnother) {
  constexpr int kJobs = 32;
  // Visible to every process: jobs open now, the most ever open at once, and failures.
  auto* shared = static_cast<std::atomic<int>*>(mmap(nullptr, 3 * sizeof(std::atomic<int>),
                                                     PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  std::atomic<int>& open = shared[0];
  std::atomic<int>& most = shared[1];
  std::atomic<int>& failed = shared[2];
  // Job n writes "<n>:" and then n's letter 4000 times, in chunks, so an interleaving shows.
  auto job = [&](int n) {
    Printer p;
    if (StartJob(p.get()) == 0) return void(++failed);
    const int now = ++open;
    // Raises the recorded maximum without a lock. When another job changes it first, the exchange
    // fails and loads the new value into seen, and the loop tries again until its own number is
    // stored or is no longer the larger.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    bool ok = Write(p.get(), std::to_string(n) + ":");
    for (int chunk = 0; chunk < 40 && ok; ++chunk) {
      ok = Write(p.get(), std::string(100, char('A' + n % 26)));
      std::this_thread::yield();
    }
    // Counted down before the job is ended. Once EndDocPrinter lets go of the port, the next job
    // may start and count itself, and a late decrement would then show two open jobs where there
    // was one.
    --open;
    if (!ok || !EndDocPrinter(p.get())) ++failed;
  };
  // Any job may be the last, so the number in front of the colon tells which content to expect:
  // job 27 must give 27: and then 4000 times B. Jobs 1 and 27 share a letter, but the number still
  // tells them apart.
  auto expectOneWholeJob = [&] {
    const std::string bytes = Contents(store_.DefaultPort());
    const size_t colon = bytes.find(':');
    ASSERT_NE(colon, std::string::npos);
    const int n = std::stoi(bytes.substr(0, colon));
    EXPECT_EQ(bytes, std::to_string(n) + ":" + std::string(4000, char('A' + n % 26)));
  };

  {
    std::vector<std::thread> threads;
    for (int n = 0; n < kJobs; ++n) threads.emplace_back(job, n);
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(most.load(), 1);
  expectOneWholeJob();

  most = 0;
  // An SQLite connection must not be carried into a child process. Setting the same path again
  // closes it, and each process then opens its own.
  KvSpoolerSetStorePath(store_.path().c_str());  // no store open across fork
  std::vector<pid_t> children;
  for (int n = 0; n < kJobs; ++n) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      job(n);
      // Keeps the child from going on with the loop and from running the fixture's cleanup on the
      // folder it shares with its parent.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(most.load(), 1);
  expectOneWholeJob();
  EXPECT_EQ(FolderEntries(store_), std::set<std::string>{"Plate Printer.prn"});
  munmap(shared, 3 * sizeof(std::atomic<int>));
}

// A thread cannot wait for its own job: a second job of the same thread to the same port is
// refused at once; another port is fine.
TEST_F(StoreTest, ASecondJobOfOneThreadToItsPortIsRefused) {
  ASSERT_TRUE(KvSpoolerAddPrinter("Other", nullptr, nullptr));
  Printer first, second, other(false, u"Other");
  ASSERT_NE(StartJob(first.get()), 0u);
  SetLastError(0);
  // Waiting here would never end, because the thread that would have to finish the first job is
  // the one that waits.
  EXPECT_EQ(StartJob(second.get()), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
  EXPECT_NE(StartJob(other.get()), 0u);
  EXPECT_TRUE(EndDocPrinter(first.get()));
  EXPECT_NE(StartJob(second.get()), 0u);  // free again
  EXPECT_TRUE(EndDocPrinter(second.get()));
  EXPECT_TRUE(EndDocPrinter(other.get()));
}

// A job killed half-way leaves its temporary; the next job to that folder removes it, as the
// temporary names a process that no longer exists.
TEST_F(StoreTest, AKilledJobsTemporaryGoesWithTheNextJob) {
  KvSpoolerSetStorePath(store_.path().c_str());
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Printer p;
    // SIGKILL cannot be caught, so no cleanup code runs in the child. The exit below is reached
    // only if the job could not be started or written, and the signal check in the parent then
    // fails.
    if (StartJob(p.get()) != 0 && Write(p.get(), std::string(5000, 'k'))) kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  // Waiting also removes the dead child from the process table. Until then its number would still
  // count as an existing process, and its temporary could be taken for that of a running job.
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  const std::vector<std::string> left = Temporaries(store_);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0].find("-" + std::to_string(pid) + "-"), std::string::npos) << left[0];
  EXPECT_FALSE(FileExists(store_.DefaultPort()));

  Printer p;
  ASSERT_NE(StartJob(p.get()), 0u);
  EXPECT_TRUE(Write(p.get(), "next"));
  EXPECT_TRUE(EndDocPrinter(p.get()));
  EXPECT_EQ(Contents(store_.DefaultPort()), "next");
  EXPECT_EQ(FolderEntries(store_), std::set<std::string>{"Plate Printer.prn"});
}

TEST_F(StoreTest, ClosingWithAJobOpenDropsIt) {
  std::string port = store_.DefaultPort();
  {
    // The block ends without EndDocPrinter, so closing the handle is what has to drop the job, its
    // temporary and its lock.
    Printer p;
    ASSERT_NE(StartJob(p.get()), 0u);
    EXPECT_TRUE(Write(p.get(), "unfinished"));
  }
  EXPECT_TRUE(FolderEntries(store_).empty());
  EXPECT_EQ(KvSpoolerOpenJobs(), 0u);
  EXPECT_EQ(KvSpoolerOpenHandles(), 0u);
}

TEST_F(StoreTest, OutputFileIsAPathAndNothingElse) {
  Printer p;
  // Shell syntax in the name is just part of the file name.
  std::u16string out = Wide(store_.File("job $(touch pwned); `id` | x.prn"));
  ASSERT_NE(StartJob(p.get(), &out), 0u);
  EXPECT_TRUE(Write(p.get(), "abc"));
  EXPECT_TRUE(EndDocPrinter(p.get()));
  EXPECT_EQ(Contents(store_.File("job $(touch pwned); `id` | x.prn")), "abc");
  EXPECT_FALSE(FileExists(store_.File("pwned")));
  EXPECT_FALSE(FileExists(store_.DefaultPort()));  // the port was not used

  // A folder that does not exist: no job, nothing made.
  std::u16string missing = Wide(store_.File("no/such/folder/job.prn"));
  SetLastError(0);
  EXPECT_EQ(StartJob(p.get(), &missing), 0u);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(KvSpoolerOpenJobs(), 0u);
}

TEST_F(StoreTest, FailedWriteRemovesThePartialFile) {
  Printer p;
  std::string port = store_.DefaultPort();
  ASSERT_NE(StartJob(p.get()), 0u);
  EXPECT_TRUE(Write(p.get(), std::string(100, 'a')));
  // Let the file grow no further: the next write fails with EFBIG.
  struct rlimit old {};
  getrlimit(RLIMIT_FSIZE, &old);
  // Going past the file size limit raises SIGXFSZ, which ends the process by default. With the
  // signal ignored, the write returns an error instead.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &previous);
  struct rlimit small = old;
  // Lowers just the soft limit. The hard limit stays, so the process may raise the soft one again
  // afterwards.
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  // The result is kept and checked later. The limit applies to every file of the process, so it is
  // lifted before anything else, such as a test report, has to be written.
  bool wrote = Write(p.get(), std::string(50, 'b'));
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);

  EXPECT_FALSE(wrote);
  EXPECT_TRUE(Temporaries(store_).empty());
  EXPECT_FALSE(Write(p.get(), "more"));  // the job has failed for good
  SetLastError(0);
  // Ending the job reports the earlier failure and still closes it, which is why the open job
  // count is back to 0 below.
  EXPECT_FALSE(EndDocPrinter(p.get()));
  EXPECT_NE(GetLastError(), DWORD(ERROR_SUCCESS));
  EXPECT_FALSE(FileExists(port));
  EXPECT_EQ(KvSpoolerOpenJobs(), 0u);
}

TEST_F(StoreTest, StandardOutputGetsTheBytesAsTheyCome) {
  ASSERT_TRUE(KvSpoolerAddPrinter("Console", nullptr, "-"));
  Printer p(false, u"Console");
  ASSERT_NE(StartJob(p.get()), 0u);
  // Capturing stops before the job is ended, so the bytes must have left on the write itself and
  // not have been held back until EndDocPrinter.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(Write(p.get(),
                    "\x1b"
                    "E"));
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\x1b"
            "E");
  EXPECT_TRUE(EndDocPrinter(p.get()));
}

// --- spoolss substitute -----------------------------------------------------------------------

class SpoolssTest : public StoreTest {
 protected:
  // Gets both functions by name from the loaded module, the way a driver would, so loading and
  // lookup are tested along with the calls.
  void SetUp() override {
    module_ = LoadLibraryW(u"spoolss.dll");
    ASSERT_NE(module_, nullptr);
    revert_ =
        reinterpret_cast<PFN_RevertToPrinterSelf>(GetProcAddress(module_, "RevertToPrinterSelf"));
    impersonate_ = reinterpret_cast<PFN_ImpersonatePrinterClient>(
        GetProcAddress(module_, "ImpersonatePrinterClient"));
    ASSERT_NE(revert_, nullptr);
    ASSERT_NE(impersonate_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when there may be no module to free.
    if (module_) FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  PFN_RevertToPrinterSelf revert_ = nullptr;
  PFN_ImpersonatePrinterClient impersonate_ = nullptr;
};

TEST_F(SpoolssTest, RevertAndRestoreTheClientContext) {
  EXPECT_EQ(KvSpoolssCurrentContext(), DWORD(KV_CONTEXT_CLIENT));
  // Taken as a starting value, so the later check shows that the pair of calls leaves no token
  // behind.
  DWORD tokens = KvSpoolssOutstandingTokens();
  HANDLE token = revert_();
  ASSERT_NE(token, nullptr);
  EXPECT_EQ(KvSpoolssCurrentContext(), DWORD(KV_CONTEXT_PRINTER_SELF));
  // Another thread keeps its own context.
  DWORD other = 99;
  // Joined at once, so the value is written before it is read. The new thread starts in the
  // client's context although this one has left it.
  std::thread([&] { other = KvSpoolssCurrentContext(); }).join();
  EXPECT_EQ(other, DWORD(KV_CONTEXT_CLIENT));

  EXPECT_TRUE(impersonate_(token));
  EXPECT_EQ(KvSpoolssCurrentContext(), DWORD(KV_CONTEXT_CLIENT));
  EXPECT_EQ(KvSpoolssOutstandingTokens(), tokens);
  // The token was consumed.
  SetLastError(0);
  EXPECT_FALSE(impersonate_(token));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
  EXPECT_EQ(KvSpoolssCurrentContext(), DWORD(KV_CONTEXT_CLIENT));
}

TEST_F(SpoolssTest, AFailedRestoreLeavesTheThreadInTheSpoolersContext) {
  KvSpoolssFailNextImpersonate(TRUE);
  HANDLE token = revert_();
  // The failed call must not switch the context halfway: the thread stays where revert_ put it.
  EXPECT_FALSE(impersonate_(token));
  EXPECT_EQ(KvSpoolssCurrentContext(), DWORD(KV_CONTEXT_PRINTER_SELF));
  // Only the next one fails; a fresh pair brings the client back.
  HANDLE next = revert_();
  EXPECT_TRUE(impersonate_(next));
  EXPECT_EQ(KvSpoolssCurrentContext(), DWORD(KV_CONTEXT_PRINTER_SELF));  // restored what it left
  // Resetting the faults also puts this thread back into the client's context and drops the token
  // left by the failed call, so later tests start clean.
  KvSpoolerResetFaults();
  EXPECT_EQ(KvSpoolssCurrentContext(), DWORD(KV_CONTEXT_CLIENT));
  EXPECT_EQ(KvSpoolssOutstandingTokens(), 0u);
}

}  // namespace

namespace {

off_t FileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

// The store's log is folded in as it grows and emptied when the store is closed, even while
// another process's connection (here one of SQLite's own) holds the store open and keeps SQLite
// from removing the log itself. 16 MB are written, 64 KB at a time; SQLite alone would let the
// log grow to 4 MB and keep it at that size.
TEST_F(StoreTest, TheLogStaysSmallAndIsEmptiedAtClose) {
  const std::string log = store_.path() + "-wal";
  Printer p(true);
  ASSERT_TRUE(p.ok());
  const std::vector<uint8_t> bytes(64 * 1024, 0x5A);
  DWORD v = 1;
  ASSERT_EQ(SetPrinterDataW(p.get(), u"Copies", REG_DWORD, reinterpret_cast<LPBYTE>(&v), 4),
            DWORD(ERROR_SUCCESS));
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(store_.path().c_str(), &other, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  off_t largest = 0;
  for (int i = 0; i < 256; ++i) {
    const std::u16string name = u"Blob" + Wide(std::to_string(i % 8));
    ASSERT_EQ(SetPrinterDataW(p.get(), name.c_str(), REG_BINARY, const_cast<LPBYTE>(bytes.data()),
                              static_cast<DWORD>(bytes.size())),
              DWORD(ERROR_SUCCESS));
    largest = std::max(largest, FileSize(log));
  }
  EXPECT_GT(largest, 0);
  EXPECT_LE(largest, 2 * 1024 * 1024) << "the log grew to " << largest << " bytes";
  // Read back through the other connection: what was written is in the store.
  sqlite3_stmt* count = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(other,
                               "SELECT COUNT(*), SUM(LENGTH(data)) FROM printer_data "
                               "WHERE value_name LIKE 'Blob%'",
                               -1, &count, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(count), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(count, 0), 8);
  EXPECT_EQ(sqlite3_column_int64(count, 1), 8 * 64 * 1024);
  sqlite3_finalize(count);

  KvSpoolerSetStorePath("");  // closes the store
  EXPECT_EQ(FileSize(log), 0) << "the log was left with " << FileSize(log) << " bytes";
  sqlite3_close_v2(other);
}
