// Capability queries of the interface module, through its export DrvDeviceCapabilities.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/devmode.h"
#include "platform/kernel.h"
#include "platform/kernel_control.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "test_support.h"

namespace {

// Loads the interface module and puts capability queries to its export, checking both the number
// returned and what is written to the output buffer. In-process tests go through Ask(), which uses
// one printer handle and one device name. SetUp counts the system's forms before any plate exists,
// because the plates' paper numbers continue from that count; tests that need plates call
// AddPlates() first. Control calls make the forms unreadable or an allocation fail, to test the
// refusals. The last two tests run the command as a child process on the same store and parse its
// JSON.
typedef LONG (*PFN_DEVICE_CAPABILITIES)(HANDLE, LPWSTR, WORD, void*, DEVMODEW*);

// Capability codes, as applications pass them.
enum : WORD {
  kFields = 1,
  kPapers = 2,
  kPaperSize = 3,
  kMinExtent = 4,
  kMaxExtent = 5,
  kBins = 6,
  kDuplex = 7,
  kSize = 8,
  kExtra = 9,
  kVersion = 10,
  kDriver = 11,
  kBinNames = 12,
  kEnumResolutions = 13,
  kFileDependencies = 14,
  kTrueType = 15,
  kPaperNames = 16,
  kOrientation = 17,
  kCopies = 18,
  kBinAdjust = 19,
  kCollate = 22,
};

// Three plates, added after the system's paper forms: name, width and length in micrometres.
struct Plate {
  const char16_t* name;
  LONG width;
  LONG length;
};
// Order matters: entry i is expected as the i-th paper number, size pair and name slot.
constexpr Plate kPlates[] = {
    {u"Plate(20mmX 80mm)", 20000, 80000},
    {u"Plate(40mmX150mm)", 40000, 150000},
    {u"Tag(33mmX 47mm)", 33050, 47099},  // sizes that do not divide evenly into tenths
};
// Sizes the output buffers and is the expected answer of the paper lists, so it must change
// together with kPlates.
constexpr DWORD kPlateCount = 3;

// Stops at the first zero or after chars characters, so a name that fills its slot without a
// terminator is still read within bounds.
std::u16string SlotText(const char16_t* slot, size_t chars) {
  size_t n = 0;
  while (n < chars && slot[n] != 0) ++n;
  return std::u16string(slot, n);
}

class CapsTest : public kelvra::test::StoreTest {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(kelvra::test::LibPathW("libkelvraprops.so").c_str());
    ASSERT_NE(module_, nullptr);
    caps_ =
        reinterpret_cast<PFN_DEVICE_CAPABILITIES>(GetProcAddress(module_, "DrvDeviceCapabilities"));
    ASSERT_NE(caps_, nullptr);
    ASSERT_TRUE(admin_.ok());
    // The system's forms come first; the plates follow with paper numbers after them.
    DWORD needed = 0, returned = 0;
    // Asks only for the buffer size, so its result is not checked; the second call must succeed.
    EnumFormsW(admin_.get(), 1, nullptr, 0, &needed, &returned);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumFormsW(admin_.get(), 1, buffer.data(), needed, &needed, &returned));
    systemForms_ = returned;
    ASSERT_GT(systemForms_, 0u);
  }
  void TearDown() override { FreeLibrary(module_); }

  void AddPlates() {
    for (const Plate& p : kPlates) {
      FORM_INFO_1W form{};
      form.Flags = FORM_PRINTER;
      form.pName = const_cast<LPWSTR>(p.name);
      form.Size = {p.width, p.length};
      // The corners are left, top, right and bottom, so the whole plate is printable.
      form.ImageableArea = {0, 0, p.width, p.length};
      ASSERT_TRUE(AddFormW(admin_.get(), 1, reinterpret_cast<BYTE*>(&form)));
    }
  }

  // A null output asks for the answer alone, which for the lists is the number of entries. A null
  // record leaves the defaults unmerged, and -1 is a refusal.
  LONG Ask(WORD capability, void* output = nullptr, DEVMODEW* record = nullptr) {
    return caps_(admin_.get(), device_, capability, output, record);
  }

  HMODULE module_ = nullptr;
  PFN_DEVICE_CAPABILITIES caps_ = nullptr;
  kelvra::test::Printer admin_{true};
  DWORD systemForms_ = 0;
  // Thirteen characters and the terminator. The array is writable because the export takes a
  // non-const string.
  char16_t device_[14] = u"Plate Printer";
};

TEST_F(CapsTest, CapabilitiesOutsideTheTableAreRefused) {
  for (WORD capability :
       {WORD{0}, WORD{kBinAdjust}, WORD{20}, WORD{21}, WORD{kCollate}, WORD{23}, WORD{0xFFFF}}) {
    // The pattern shows any write: a refused query must leave the buffer as it was.
    WORD output[8] = {0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A};
    EXPECT_EQ(Ask(capability, output), -1) << capability;
    for (WORD w : output) EXPECT_EQ(w, 0x5A5A) << capability;
  }
}

TEST_F(CapsTest, FixedAnswers) {
  struct Case {
    WORD capability;
    LONG answer;
  };
  const Case cases[] = {
      {kDuplex, 0},   {kSize, 220},        {kExtra, 176},  {kVersion, 0x0401}, {kDriver, 0x0114},
      {kTrueType, 6}, {kOrientation, 270}, {kCopies, 999}, {kFields, 0x14F1F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Ask(c.capability), c.answer) << c.capability;
  }
  // Starts non-empty so that the terminator can be seen arriving. Only the first character may
  // change, which gives an empty list, and the 'y' after it must survive.
  char16_t dependencies[4] = {u'x', u'y', u'z', 0};
  EXPECT_EQ(Ask(kFileDependencies, dependencies), 0);
  EXPECT_EQ(dependencies[0], 0);
  EXPECT_EQ(dependencies[1], u'y');
  EXPECT_EQ(Ask(kFileDependencies), 0);
}

TEST_F(CapsTest, ExtentsAreFixedButNeedTheForms) {
  AddPlates();
  // The length is in the high word and the width in the low word, in tenths of a millimetre: 4800
  // and 320 mean 480 mm by 32 mm. The maximum differs only in width, 640 or 64 mm.
  EXPECT_EQ(Ask(kMinExtent), (4800 << 16) | 320);
  EXPECT_EQ(Ask(kMaxExtent), (4800 << 16) | 640);

  for (DWORD state : {DWORD{KV_FORMS_UNREADABLE}, DWORD{KV_FORMS_FAIL_FILL}}) {
    KvSpoolerSetFormsState(state);
    for (WORD capability : {kMinExtent, kMaxExtent, kPapers, kPaperSize, kPaperNames}) {
      EXPECT_EQ(Ask(capability), -1) << "state " << state << " capability " << capability;
    }
    // The answers that do not read the forms are unaffected.
    EXPECT_EQ(Ask(kCopies), 999);
  }
  // Once the forms are readable again the full list returns, so an earlier failure leaves nothing
  // behind.
  KvSpoolerSetFormsState(KV_FORMS_READABLE);
  EXPECT_EQ(Ask(kPapers), static_cast<LONG>(kPlateCount));
}

TEST_F(CapsTest, PapersAreThePlatesPaperNumbers) {
  AddPlates();
  EXPECT_EQ(Ask(kPapers), static_cast<LONG>(kPlateCount));

  // The extra element is a guard that shows a write past the last plate.
  WORD papers[kPlateCount + 1];
  std::fill(std::begin(papers), std::end(papers), WORD{0xBEEF});
  EXPECT_EQ(Ask(kPapers, papers), static_cast<LONG>(kPlateCount));
  for (DWORD i = 0; i < kPlateCount; ++i) {
    // Paper numbers count from 1 across all forms: after 10 system forms the plates would be 11,
    // 12 and 13.
    EXPECT_EQ(papers[i], systemForms_ + 1 + i);
  }
  EXPECT_EQ(papers[kPlateCount], 0xBEEF);
}

TEST_F(CapsTest, PaperSizesInTenthsOfAMillimetre) {
  AddPlates();
  // Each plate takes a width and a length, so three plates fill six elements; the answer still
  // counts plates, not elements.
  LONG sizes[2 * kPlateCount + 2];
  std::fill(std::begin(sizes), std::end(sizes), -7);
  EXPECT_EQ(Ask(kPaperSize, sizes), static_cast<LONG>(kPlateCount));
  EXPECT_EQ(sizes[0], 200);
  EXPECT_EQ(sizes[1], 800);
  EXPECT_EQ(sizes[2], 400);  // "Plate(40mmX150mm)"
  EXPECT_EQ(sizes[3], 1500);
  // 33050 / 100 = 330.5 gives 330, and 47099 / 100 = 470.99 gives 470, where rounding would give
  // 471.
  EXPECT_EQ(sizes[4], 330);  // truncated, not rounded
  EXPECT_EQ(sizes[5], 470);
  EXPECT_EQ(sizes[6], -7);
}

TEST_F(CapsTest, PaperNamesInSlotsOf64) {
  AddPlates();
  // Three slots make 192 characters, and the last one is a guard. Filling with '#' lets the zero
  // padding be told from untouched memory.
  std::vector<char16_t> names(64 * kPlateCount + 1, u'#');
  EXPECT_EQ(Ask(kPaperNames, names.data()), static_cast<LONG>(kPlateCount));
  for (DWORD i = 0; i < kPlateCount; ++i) {
    EXPECT_EQ(SlotText(names.data() + 64 * i, 64), kPlates[i].name);
    EXPECT_EQ(names[64 * i + 63], 0);  // the rest of the slot is zero-filled
  }
  EXPECT_EQ(names[64 * kPlateCount], u'#');
}

TEST_F(CapsTest, NoPlatesGiveAnEmptyList) {
  // The store holds only the system's paper forms: the database is readable, the list is empty.
  EXPECT_EQ(Ask(kPapers), 0);
  EXPECT_EQ(Ask(kPaperNames), 0);
  // The extents do not depend on the plates: an empty list gives the same answer as a full one.
  EXPECT_EQ(Ask(kMinExtent), (4800 << 16) | 320);
}

TEST_F(CapsTest, BinsAndTheirNamesInTheSameOrder) {
  WORD bins[3] = {0, 0, 0x7777};
  EXPECT_EQ(Ask(kBins), 2);
  EXPECT_EQ(Ask(kBins, bins), 2);
  EXPECT_EQ(bins[0], 15);
  EXPECT_EQ(bins[1], 4);
  EXPECT_EQ(bins[2], 0x7777);

  // Names come in slots of 24 characters, paired with the bins by position: slot 0 names bin 15
  // and slot 1 names bin 4.
  std::vector<char16_t> names(2 * 24, u'#');
  EXPECT_EQ(Ask(kBinNames), 2);
  EXPECT_EQ(Ask(kBinNames, names.data()), 2);
  EXPECT_EQ(SlotText(names.data(), 24), u"Manual");
  EXPECT_EQ(SlotText(names.data() + 24, 24), u"Auto");
}

TEST_F(CapsTest, OneResolution) {
  // One resolution is a pair of values, so the answer is 1 although two elements are written; the
  // third is a guard.
  LONG resolutions[3] = {0, 0, -5};
  EXPECT_EQ(Ask(kEnumResolutions), 1);
  EXPECT_EQ(Ask(kEnumResolutions, resolutions), 1);
  EXPECT_EQ(resolutions[0], 300);
  EXPECT_EQ(resolutions[1], 300);
  EXPECT_EQ(resolutions[2], -5);
}

TEST_F(CapsTest, FieldsFollowTheCallersRecord) {
  DEVMODEW record{};
  record.dmSpecVersion = 0x0401;
  record.dmSize = sizeof(DEVMODEW);
  record.dmFields = DM_PAPERSIZE | DM_FORMNAME;
  record.dmPaperSize = 9;
  // The defaults lose PAPERSIZE and FORMNAME, gain PAPERLENGTH and PAPERWIDTH, and take the
  // caller's PAPERSIZE back: 0x14F1F - 0x10002 + 0x0002.
  EXPECT_EQ(Ask(kFields, nullptr, &record), 0x04F1F);

  // With no fields set, nothing is taken back from the caller: 0x14F1F - 0x10002 = 0x04F1D. A
  // record without fields therefore still answers differently from a null one.
  record.dmFields = 0;
  EXPECT_EQ(Ask(kFields, nullptr, &record), 0x04F1D);
}

TEST_F(CapsTest, RecordThatCannotBeMergedFailsEveryCapability) {
  AddPlates();
  // 200 bytes is no size of any version, and no version is given.
  std::vector<BYTE> bytes(200 + 16, 0);
  auto* record = reinterpret_cast<DEVMODEW*>(bytes.data());
  record->dmSize = 200;
  // 200 + 16 is exactly the buffer's length, so the sizes the record declares stay inside it.
  record->dmDriverExtra = 16;
  record->dmSpecVersion = 0;
  record->dmFields = DM_ORIENTATION;
  // Even the fixed answers fail, such as the copies, which do not depend on the record's contents.
  for (WORD capability = 1; capability <= 18; ++capability) {
    EXPECT_EQ(Ask(capability, nullptr, record), -1) << capability;
  }
}

TEST_F(CapsTest, QueriesGiveBackTheirMemory) {
  AddPlates();
  // Counted after the plates are added, so that only blocks left by the queries can change it.
  const DWORD blocks = KvKernelLiveBlocks();
  std::vector<char16_t> names(64 * kPlateCount);
  EXPECT_EQ(Ask(kPaperNames, names.data()), static_cast<LONG>(kPlateCount));
  EXPECT_EQ(Ask(kFields), 0x14F1F);
  // The failing path must release its memory as well, so it runs before the count is compared.
  KvSpoolerSetFormsState(KV_FORMS_FAIL_FILL);
  EXPECT_EQ(Ask(kPapers), -1);
  EXPECT_EQ(KvKernelLiveBlocks(), blocks);
}

TEST_F(CapsTest, NoMemoryForTheTemporaryRecord) {
  // Only the next allocation fails: the first query is refused and the second, otherwise
  // identical, succeeds.
  KvKernelFailAllocation(1);
  EXPECT_EQ(Ask(kCopies), -1);
  EXPECT_EQ(Ask(kCopies), 999);
}

// kelvra caps asks the module in a process of its own and decodes the outputs.
std::string RunKelvra(const std::string& arguments, int* status) {
  std::string output;
  // The line goes through a shell, which is why callers put paths in single quotes. Only standard
  // output is captured.
  FILE* pipe = popen((std::string(KELVRA_BIN_DIR) + "/kelvra " + arguments).c_str(), "r");
  if (pipe == nullptr) {
    *status = -1;
    return output;
  }
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) output.append(buffer, n);
  *status = pclose(pipe);
  // The status is as pclose gives it, not a plain exit code, so the tests compare it only with
  // zero.
  return output;
}

TEST_F(CapsTest, CommandDecodesTheAnswers) {
  AddPlates();
  int status = 0;
  const std::string out = RunKelvra("--store '" + store_.path() +
                                        "' caps DC_PAPERSIZE dc_papernames BINS DC_BINNAMES "
                                        "DC_ENUMRESOLUTIONS DC_MAXEXTENT DC_COLLATE --json",
                                    &status);
  // DC_COLLATE is no capability of the command: refused as bad usage, nothing printed.
  EXPECT_NE(status, 0);
  EXPECT_TRUE(out.empty()) << out;

  // Names are taken in either case and with or without the prefix, but the JSON keys have one
  // form: dc_papernames is found under DC_PAPERNAMES and BINS under DC_BINS.
  const std::string json = RunKelvra("--store '" + store_.path() +
                                         "' caps DC_PAPERSIZE dc_papernames BINS DC_BINNAMES "
                                         "DC_ENUMRESOLUTIONS DC_MAXEXTENT DC_PAPERS --json",
                                     &status);
  ASSERT_EQ(status, 0) << json;
  const nlohmann::json j = nlohmann::json::parse(json);
  EXPECT_EQ(j["DC_PAPERSIZE"]["answer"], 3);
  // The command turns tenths into millimetres: 400 becomes 40.0. The third plate's width shows
  // 33.0, not 33.05, because the module has already truncated it to 330.
  EXPECT_EQ(j["DC_PAPERSIZE"]["sizes_mm"][1][0], 40.0);
  EXPECT_EQ(j["DC_PAPERSIZE"]["sizes_mm"][1][1], 150.0);
  EXPECT_EQ(j["DC_PAPERSIZE"]["sizes_mm"][2][0], 33.0);
  EXPECT_EQ(j["DC_PAPERNAMES"]["names"][1], "Plate(40mmX150mm)");
  EXPECT_EQ(j["DC_PAPERS"]["papers"][0], systemForms_ + 1);
  EXPECT_EQ(j["DC_BINS"]["bins"], nlohmann::json::array({15, 4}));
  EXPECT_EQ(j["DC_BINNAMES"]["names"], nlohmann::json::array({"Manual", "Auto"}));
  EXPECT_EQ(j["DC_ENUMRESOLUTIONS"]["resolutions_dpi"][0], nlohmann::json::array({300, 300}));
  EXPECT_EQ(j["DC_MAXEXTENT"]["width_mm"], 64.0);
  EXPECT_EQ(j["DC_MAXEXTENT"]["length_mm"], 480.0);
}

TEST_F(CapsTest, CommandMergesTheGivenDeviceMode) {
  DEVMODEW record{};
  record.dmSpecVersion = 0x0401;
  record.dmSize = sizeof(DEVMODEW);
  record.dmFields = DM_PAPERSIZE | DM_FORMNAME;
  const std::string good = store_.File("good.dev");
  kelvra::test::WriteFile(good, &record, sizeof(record));
  // The same record is reused, so good.dev must be written before these changes.
  record.dmSize = 200;  // no version of any known size
  record.dmSpecVersion = 0;
  const std::string bad = store_.File("bad.dev");
  // Writes only the 200 bytes that dmSize declares, not the whole structure.
  kelvra::test::WriteFile(bad, &record, 200);

  int status = 0;
  const std::string store = "--store '" + store_.path() + "' --json caps DC_FIELDS DC_COPIES ";
  nlohmann::json j = nlohmann::json::parse(RunKelvra(store + "--devmode '" + good + "'", &status));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(j["DC_FIELDS"]["answer"], 0x04F1F);
  EXPECT_EQ(j["DC_COPIES"]["answer"], 999);
  j = nlohmann::json::parse(RunKelvra(store + "--devmode '" + bad + "'", &status));
  // A record that cannot be merged is not an error of the command: it exits with zero and reports
  // -1 for each capability.
  ASSERT_EQ(status, 0);
  EXPECT_EQ(j["DC_FIELDS"]["answer"], -1);
  EXPECT_EQ(j["DC_COPIES"]["answer"], -1);
}

}  // namespace
