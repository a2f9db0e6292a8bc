// Tests of the shared settings core. This file is built twice, once against each binding
// (kelvra_settings_render_test, kelvra_settings_interface_test); where the two builds differ a
// case states both expectations and the build under test picks its own.
//
// Records are checked at raw byte offsets worked out by hand, not through the record structs,
// and records from outside are handed over in buffers of exactly their declared size, so a read
// past dmSize + dmDriverExtra shows up under AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/kernel_control.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "record_bytes.h"
#include "settings/devmode_record.h"
#include "settings/host.h"
#include "settings/item_settings.h"
#include "settings/plates.h"
#include "settings/printer_properties.h"
#include "settings/strings.h"
#include "test_support.h"

#if defined(KELVRA_SETTINGS_RENDER)
#include "platform/engine_control.h"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

// --- Build-specific test hooks -------------------------------------------------------------

// Blocks of the core's allocator still live.
unsigned LiveSettingsBlocks() {
#if defined(KELVRA_SETTINGS_RENDER)
  // Counted by pool tag, so engine blocks under other tags stay out of the figure. Tests take the
  // count before and after a call and compare the two, rather than expecting zero.
  return KvEngLiveBlocks(kSettingsPoolTag);
#else
  return KvKernelLiveBlocks();
#endif
}

// The nth allocation of the core from now fails.
void FailSettingsAllocation(unsigned nth) {
#if defined(KELVRA_SETTINGS_RENDER)
  // The count starts from this call: with nth 2 the next allocation still succeeds and the one
  // after it fails, which is how a test reaches an error path that already holds one block.
  KvEngFailAlloc(nth, kSettingsPoolTag);
#else
  KvKernelFailAllocation(nth);
#endif
}

// The next allocation of the core fails.
void FailNextSettingsAllocation() {
  // The fault is used up by the allocation it hits, so a test can repeat the same call straight
  // afterwards and expect success.
  FailSettingsAllocation(1);
}

// The kernel faults are cleared in both builds, the engine faults in the render build alone, where
// the allocation faults are set through the engine instead of the kernel.
void ResetFaults() {
#if defined(KELVRA_SETTINGS_RENDER)
  KvEngResetFaults();
#endif
  KvKernelResetFaults();
}

// Picks the expectation of the build under test.
template <typename T>
T ForBuild(T interfaceValue, T renderValue) {
  // Both arguments are evaluated in either build and must deduce the same T. Where a plain 0 meets
  // a SHORT, deduction would fail, so those callers write ForBuild<SHORT> explicitly.
  return kRenderBuild ? renderValue : interfaceValue;
}

// --- Raw little-endian access --------------------------------------------------------------

using kelvra::test::Put16;
using kelvra::test::Put32;
using kelvra::test::PutWide;
using kelvra::test::U16;
using kelvra::test::U32;
using kelvra::test::Wide;

// Public offsets.
constexpr size_t kSpec = 64, kDrv = 66, kSize = 68, kExtra = 70, kFields = 72, kOrient = 76,
                 kPaperSize = 78, kPaperLength = 80, kPaperWidth = 82, kScale = 84, kCopies = 86,
                 kSource = 88, kQuality = 90, kColor = 92, kDuplex = 94, kTT = 98, kCollate = 100,
                 kFormName = 102;
// Private offsets, from the start of the private part (220 in a current record).
constexpr size_t kP = 220;
// These are relative offsets because the private part moves with dmSize: darkness lies at 220 + 92
// = 312 in a current record, while the applied marks of a 188-byte record lie at 188 + 4 = 192.
// Bytes 0 to 3 hold the signature, and the plate name takes 8 to 71, which is 32 characters of two
// bytes.
constexpr size_t kApplied = 4, kPlateName = 8, kPlateIndex = 72, kPlateKind = 76, kFeed = 80,
                 kMirror = 84, kMono = 88, kDark = 92, kDither = 96, kPCopies = 100, kChanged = 104,
                 kMark = 108;

// A record from outside built by hand: zeros, the given header, "PRIV" when asked.
Bytes CallerRecord(uint16_t size, uint16_t extra, uint16_t specVersion, bool priv) {
  // The driver version is the same 0x0114 that the default record carries, so a test that needs to
  // see whether this field gets overwritten has to put another value there itself.
  return kelvra::test::DevmodeBuilder::Header(size, extra, specVersion, 0x0114, priv).bytes();
}
// 220 + 176 = 396 bytes, the full size of a current record. dmFields and the applied marks are
// zero, so a test marks exactly what it wants taken.
Bytes CurrentCaller() {
  return CallerRecord(220, 176, 0x0401, true);
}

// The result points into b, which must outlive it. The buffer may be shorter than a DEVMODEW, down
// to 72 bytes in these tests, so the code under test has to go by dmSize before it touches later
// members.
const DEVMODEW* AsDevmode(const Bytes& b) {
  return reinterpret_cast<const DEVMODEW*>(b.data());
}

// Copies the whole object, so comparing two snapshots shows a change in any byte, including those
// no test names.
Bytes RecordBytes(const PLATEDEVMODE& r) {
  const auto* p = reinterpret_cast<const uint8_t*>(&r);
  return Bytes(p, p + sizeof(r));
}

// The check is an EXPECT because gtest's ASSERT macros return without a value and so cannot be
// used in a function that returns a record.
PLATEDEVMODE DefaultRecord(LPCWSTR name = nullptr) {
  PLATEDEVMODE r;
  std::memset(&r, 0xAB, sizeof(r));  // SetDefaultDevMode must overwrite every byte
  EXPECT_TRUE(SetDefaultDevMode(&r, name));
  return r;
}

// Written with the multiplication sign U+00D7, while the built-in plates are named with a plain
// letter X. The two do not compare equal, so the render build's default record resolves to no form
// until a test puts another name in it.
const std::u16string kRenderFormName = u"Plate(40mm\u00D7150mm)";

// Faults are cleared on both sides of a test. gtest runs TearDown even when an ASSERT ends the
// body early, so a fault that was set but not used up cannot reach the next test.
class SettingsTest : public kelvra::test::StoreTest {
 protected:
  void SetUp() override { ResetFaults(); }
  void TearDown() override { ResetFaults(); }
};

// --- Device mode record ---------------------------------------------------------------------

TEST(DevmodeRecord, DefaultsAtTheirOffsets) {
  const PLATEDEVMODE r = DefaultRecord(u"Kelvra Plate Printer");
  const Bytes b = RecordBytes(r);
  EXPECT_EQ(Wide(b.data(), 0, 32), u"Kelvra Plate Printer");
  EXPECT_EQ(U16(b.data(), kSpec), 0x0401);
  EXPECT_EQ(U16(b.data(), kDrv), 0x0114);
  EXPECT_EQ(U16(b.data(), kSize), 220);
  EXPECT_EQ(U16(b.data(), kExtra), 176);
  EXPECT_EQ(U32(b.data(), kFields), 0x14F1Fu);
  EXPECT_EQ(U16(b.data(), kOrient), 1);
  EXPECT_EQ(U16(b.data(), kPaperSize), 0);
  EXPECT_EQ(U16(b.data(), kScale), 100);
  EXPECT_EQ(U16(b.data(), kCopies), 1);
  EXPECT_EQ(U16(b.data(), kSource), 15);
  EXPECT_EQ(U16(b.data(), kQuality), 300);
  EXPECT_EQ(U16(b.data(), kColor), 2);
  EXPECT_EQ(U16(b.data(), kDuplex), 1);
  EXPECT_EQ(U16(b.data(), kTT), 1);
  EXPECT_EQ(U16(b.data(), kCollate), 0);
  EXPECT_EQ(Wide(b.data(), kFormName, 32), ForBuild(std::u16string(), kRenderFormName));
  // The render name ends in U+00D7 between the sizes: the bytes D7 00 at character 10.
  if (kRenderBuild) {
    EXPECT_EQ(U16(b.data(), kFormName + 20), 0x00D7);
  }
  EXPECT_EQ(std::memcmp(b.data() + kP, "PRIV", 4), 0);
  EXPECT_EQ(U32(b.data(), kP + kApplied), 0u);
  EXPECT_EQ(U32(b.data(), kP + kDark), 3u);
  EXPECT_EQ(U32(b.data(), kP + kPCopies), 1u);
  EXPECT_EQ(U16(b.data(), kP + kMark), 999);
  // Everything not named above is zero, beyond the name fields' terminators too.
  Bytes expectZero = b;
  // Blanks the 16-bit fields checked above that are not zero. Fields whose default is zero, such
  // as paper size and collation, are left out, so the final comparison covers them as well.
  for (size_t o : {kSpec, kDrv, kSize, kExtra, kOrient, kScale, kCopies, kSource, kQuality, kColor,
                   kDuplex, kTT, kP + kMark}) {
    Put16(expectZero.data(), o, 0);
  }
  // The 32-bit fields, with the four signature bytes at kP cleared as one of them.
  for (size_t o : {kFields, kP, kP + kDark, kP + kPCopies}) Put32(expectZero.data(), o, 0);
  std::memset(expectZero.data(), 0, 64);
  std::memset(expectZero.data() + kFormName, 0, 64);
  // Comparing whole vectors also checks the length: the record must be exactly 220 + 176 = 396
  // bytes.
  EXPECT_EQ(expectZero, Bytes(396, 0));
}

TEST(DevmodeRecord, DeviceNameIsCutTo31Characters) {
  // 40 characters do not fit the 32-character field. 31 are kept and the last slot, at byte 31 * 2
  // = 62, must hold the terminator.
  const std::u16string longName(40, u'n');
  const PLATEDEVMODE r = DefaultRecord(longName.c_str());
  const Bytes b = RecordBytes(r);
  EXPECT_EQ(Wide(b.data(), 0, 32), std::u16string(31, u'n'));
  EXPECT_EQ(U16(b.data(), 62), 0);
  EXPECT_EQ(Wide(RecordBytes(DefaultRecord(nullptr)).data(), 0, 32), u"");
}

TEST(DevmodeRecord, CheckDevmodeVersionBySize) {
  // A known dmSize decides the version and overrules dmSpecVersion: 212 gives 0x0400 though the
  // record says 0x0401. For an unknown size such as 200 or 396 the answer is dmSpecVersion itself,
  // so a zero there means the version is unknown.
  struct Case {
    uint16_t size, specVersion, expected, extra = 0;
  } cases[] = {
      {188, 0, 0x0320},
      {212, 0x0401, 0x0400},
      {220, 0, 0x0401},
      {200, 0, 0},
      {200, 0x0123, 0x0123},
      {396, 0x0401, 0x0401},
      // A public part smaller than the header up to dmFields (72 bytes) holds no device mode.
      {0, 0x0401, 0, 176},
      {71, 0x0401, 0, 176},
      {72, 0x0401, 0x0401},
  };
  for (const Case& c : cases) {
    // The extra 176 bytes of the cases with size 0 and 71 keep the version and size words inside
    // the buffer, so those can be read and refused. The last case is a buffer of exactly 72 bytes,
    // where reading dmFields at offset 72 would already be out of bounds.
    const Bytes b = CallerRecord(c.size, c.extra, c.specVersion, false);
    EXPECT_EQ(CheckDevmodeVersion(AsDevmode(b)), c.expected) << "dmSize " << c.size;
  }
  EXPECT_EQ(CheckDevmodeVersion(nullptr), 0);
}

TEST(DevmodeRecord, ConvertCurrentToOlderForm) {
  Bytes source = CurrentCaller();
  // Fills the source with a pattern but spares bytes 64 to 71, the version and size words, and 220
  // to 223, the signature. As 7 is odd, i * 7 + 1 takes 256 different values before it repeats, so
  // a block copied from a wrong offset shows: byte 188 holds 37, byte 224 holds 33.
  for (size_t i = 0; i < source.size(); ++i) {
    if (i < 64 || (i >= 72 && i < 220) || i >= 224) source[i] = static_cast<uint8_t>(i * 7 + 1);
  }
  Bytes dest = CallerRecord(188, 32, 0x0320, false);
  // Differs from the source's 0x0114, so a conversion that overwrote the destination's driver
  // version would be seen.
  Put16(dest.data(), kDrv, 0x0350);

  // The result is the number of bytes taken, public and private together: 188 + 32 = 220. That it
  // equals the size of a current public part is a coincidence.
  EXPECT_EQ(ConvertDevmode(AsDevmode(source), reinterpret_cast<DEVMODEW*>(dest.data())), 220);
  EXPECT_EQ(U16(dest.data(), kSpec), 0x0320);
  EXPECT_EQ(U16(dest.data(), kDrv), 0x0350);
  EXPECT_EQ(U16(dest.data(), kSize), 188);
  EXPECT_EQ(U16(dest.data(), kExtra), 32);
  EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 64), Bytes(source.begin(), source.begin() + 64));
  // Public bytes are copied as they stand up to the shorter of the two public parts; bytes 64 to
  // 71, which describe the destination's own layout, are left out.
  EXPECT_EQ(Bytes(dest.begin() + 72, dest.begin() + 188),
            Bytes(source.begin() + 72, source.begin() + 188));
  // The private part goes directly behind the destination's own public part, so source bytes 220
  // to 251 arrive at 188 to 219. Copying by equal offsets would put public bytes there.
  EXPECT_EQ(Bytes(dest.begin() + 188, dest.end()),
            Bytes(source.begin() + 220, source.begin() + 252));
}

TEST(DevmodeRecord, ConvertOlderFormKeepsTheRestOfTheDestination) {
  Bytes source = CallerRecord(188, 32, 0x0320, true);
  Put16(source.data(), kCopies, 7);
  // In the older form the private part starts at 188, so this mark sits at byte 192 and has to
  // arrive at 220 + 4 = 224.
  Put32(source.data(), 188 + kApplied, ITEM_PLATE);
  Bytes dest = CurrentCaller();
  // Darkness lies at private offset 92, beyond the 32 private bytes the source brings, so the 4
  // must survive the conversion.
  Put32(dest.data(), kP + kDark, 4);
  Put32(dest.data(), 200, 0x11223344);  // dmDitherType, beyond the older public part

  EXPECT_EQ(ConvertDevmode(AsDevmode(source), reinterpret_cast<DEVMODEW*>(dest.data())), 188 + 32);
  EXPECT_EQ(U16(dest.data(), kSpec), 0x0401);
  EXPECT_EQ(U16(dest.data(), kSize), 220);
  EXPECT_EQ(U16(dest.data(), kCopies), 7);
  EXPECT_EQ(U32(dest.data(), 200), 0x11223344u);
  EXPECT_EQ(U32(dest.data(), kP + kApplied), ITEM_PLATE);
  EXPECT_EQ(U32(dest.data(), kP + kDark), 4u);
}

TEST(DevmodeRecord, ConvertRefusesAnUnknownVersionAndChangesNothing) {
  // Size 200 with a zero dmSpecVersion yields version 0. It is tried once as the source and once
  // as the destination, since both versions must be known before the first byte is written.
  Bytes unknown = CallerRecord(200, 0, 0, false);
  Bytes current = CurrentCaller();
  const Bytes unknownBefore = unknown, currentBefore = current;
  EXPECT_EQ(ConvertDevmode(AsDevmode(unknown), reinterpret_cast<DEVMODEW*>(current.data())), -1);
  EXPECT_EQ(ConvertDevmode(AsDevmode(current), reinterpret_cast<DEVMODEW*>(unknown.data())), -1);
  EXPECT_EQ(ConvertDevmode(nullptr, reinterpret_cast<DEVMODEW*>(current.data())), -1);
  EXPECT_EQ(current, currentBefore);
  EXPECT_EQ(unknown, unknownBefore);
}

TEST(ValidateSetDevMode, NullCallerLeavesTheDefaults) {
  PLATEDEVMODE r = DefaultRecord(u"dev");
  // Taken before the call, so the comparison proves that a null caller changes nothing at all,
  // rather than merely keeping the fields named here.
  const Bytes before = RecordBytes(r);
  EXPECT_TRUE(ValidateSetDevMode(&r, nullptr));
  EXPECT_EQ(RecordBytes(r), before);
  EXPECT_EQ(r.dmPublic.dmFields, 0x14F1Fu);
}

// The merge rules of both builds as one table. Every case starts from the build's default
// record and a hand-made caller record of the current size without a private part of ours.
struct MergeExpect {
  uint32_t fields;
  int16_t orientation, paperSize, paperLength, scale, copies, quality, color, source;
  std::u16string formName;
};

// The caller function edits a zeroed record in place. The two expectations are the record's fields
// afterwards, one for each build.
struct MergeCase {
  const char* name;
  std::function<void(uint8_t*)> caller;
  MergeExpect interface;
  MergeExpect render;
};

// What each build's record holds after merging a caller with dmFields 0 and all fields zero.
// Interface: nothing taken except the paper length and width (0), DM_PAPERSIZE and DM_FORMNAME
// cleared, the length and width bits set. Render: fields taken unchanged, scale bounded,
// quality 300 for a value that is not positive.
const MergeExpect kInterfaceBase{0x04F1D, 1, 0, 0, 100, 1, 300, 2, 15, u""};
// The zeros come from the caller: this build copies orientation, copies, colour and source without
// looking at dmFields. A scale of 0 is out of range and stays 100. The interface value 0x04F1D is
// this 0x14F1F without 0x10000 (DM_FORMNAME) and 0x2 (DM_PAPERSIZE).
const MergeExpect kRenderBase{0x14F1F, 0, 0, 0, 100, 0, 300, 0, 0, kRenderFormName};

// The base is taken by value, so a case states just what differs from it and the shared constants
// stay unchanged.
MergeExpect With(MergeExpect e, const std::function<void(MergeExpect&)>& change) {
  change(e);
  return e;
}

TEST(ValidateSetDevMode, MergeRulesOfEachBuild) {
  // The cases come in contrasts: the same field marked and unmarked, or a value on its limit and
  // one past it. The interface build wants the mark and a valid value for most fields; the render
  // build takes the value with or without the mark and bounds few of them.
  const MergeCase cases[] = {
      {"nothing marked", [](uint8_t*) {}, kInterfaceBase, kRenderBase},
      {"orientation 3 marked",
       [](uint8_t* b) {
         // 3 is neither portrait (1) nor landscape (2). The interface build keeps its default 1,
         // while the render build passes the 3 through, so code behind it can meet such a value.
         Put32(b, kFields, DM_ORIENTATION);
         Put16(b, kOrient, 3);
       },
       With(kInterfaceBase, [](MergeExpect& e) { e.orientation = 1; }),
       With(kRenderBase, [](MergeExpect& e) { e.orientation = 3; })},
      {"landscape unmarked is taken by the render build only",
       [](uint8_t* b) { Put16(b, kOrient, 2); }, kInterfaceBase,
       With(kRenderBase, [](MergeExpect& e) { e.orientation = 2; })},
      {"landscape marked",
       [](uint8_t* b) {
         Put32(b, kFields, DM_ORIENTATION);
         Put16(b, kOrient, 2);
       },
       With(kInterfaceBase, [](MergeExpect& e) { e.orientation = 2; }),
       With(kRenderBase, [](MergeExpect& e) { e.orientation = 2; })},
      {"scale 0 marked", [](uint8_t* b) { Put32(b, kFields, DM_SCALE); }, kInterfaceBase,
       kRenderBase},
      {"scale 1000 and 1001",
       [](uint8_t* b) {
         // 1000 is the largest scale either build accepts. With 1001 both keep the default 100
         // instead of cutting the value down to the limit.
         Put32(b, kFields, DM_SCALE);
         Put16(b, kScale, 1000);
       },
       With(kInterfaceBase, [](MergeExpect& e) { e.scale = 1000; }),
       With(kRenderBase, [](MergeExpect& e) { e.scale = 1000; })},
      {"scale 1001",
       [](uint8_t* b) {
         Put32(b, kFields, DM_SCALE);
         Put16(b, kScale, 1001);
       },
       kInterfaceBase, kRenderBase},
      {"copies 1000 marked",
       [](uint8_t* b) {
         // The limit of 999 copies belongs to the interface build, which keeps its default 1 for a
         // larger number. The render build takes 1000 as it stands.
         Put32(b, kFields, DM_COPIES);
         Put16(b, kCopies, 1000);
       },
       kInterfaceBase, With(kRenderBase, [](MergeExpect& e) { e.copies = 1000; })},
      {"copies 999 marked",
       [](uint8_t* b) {
         Put32(b, kFields, DM_COPIES);
         Put16(b, kCopies, 999);
       },
       With(kInterfaceBase, [](MergeExpect& e) { e.copies = 999; }),
       With(kRenderBase, [](MergeExpect& e) { e.copies = 999; })},
      {"print quality -4 marked",
       [](uint8_t* b) {
         // dmPrintQuality is signed and may hold negative codes in place of a resolution. It is
         // stored here as 0xFFFC and reads back as -4; neither build keeps such a code, and both
         // end at 300.
         Put32(b, kFields, DM_PRINTQUALITY);
         Put16(b, kQuality, static_cast<uint16_t>(-4));
       },
       kInterfaceBase, kRenderBase},
      {"print quality 600 unmarked", [](uint8_t* b) { Put16(b, kQuality, 600); }, kInterfaceBase,
       With(kRenderBase, [](MergeExpect& e) { e.quality = 600; })},
      {"colour 1 marked",
       [](uint8_t* b) {
         Put32(b, kFields, DM_COLOR);
         Put16(b, kColor, 1);
       },
       With(kInterfaceBase, [](MergeExpect& e) { e.color = 1; }),
       With(kRenderBase, [](MergeExpect& e) { e.color = 1; })},
      {"colour 3 marked",
       [](uint8_t* b) {
         // An unknown colour value does not leave the interface build at its default of 2: the
         // result is 1. The render build keeps the 3.
         Put32(b, kFields, DM_COLOR);
         Put16(b, kColor, 3);
       },
       With(kInterfaceBase, [](MergeExpect& e) { e.color = 1; }),
       With(kRenderBase, [](MergeExpect& e) { e.color = 3; })},
      {"default source 7 unmarked", [](uint8_t* b) { Put16(b, kSource, 7); }, kInterfaceBase,
       With(kRenderBase, [](MergeExpect& e) { e.source = 7; })},
      {"paper size and form name both marked",
       [](uint8_t* b) {
         // Paper size and form name both name a form, so one has to give way. The interface build
         // keeps paper size 9 and drops the name; the render build keeps "A4", clears DM_PAPERSIZE
         // and leaves dmPaperSize at 0. Both take the length.
         Put32(b, kFields, DM_PAPERSIZE | DM_FORMNAME | DM_ORIENTATION);
         Put16(b, kOrient, 1);
         Put16(b, kPaperSize, 9);
         Put16(b, kPaperLength, 1500);
         PutWide(b, kFormName, u"A4");
       },
       With(kInterfaceBase,
            [](MergeExpect& e) {
              e.fields = 0x04F1F;
              e.paperSize = 9;
              e.paperLength = 1500;
            }),
       With(kRenderBase,
            [](MergeExpect& e) {
              e.fields = DM_ORIENTATION | DM_FORMNAME;
              e.orientation = 1;
              e.paperLength = 1500;
              e.formName = u"A4";
            })},
      {"form name marked without orientation",
       [](uint8_t* b) {
         // With a marked form name the render build ends up with the caller's dmFields in place of
         // its default bits, hence the bare DM_FORMNAME. The orientation 2 is unmarked, so the
         // interface build ignores it while the render build takes it.
         Put32(b, kFields, DM_FORMNAME);
         Put16(b, kOrient, 2);
         PutWide(b, kFormName, u"Plate(40mmX150mm)");
       },
       With(kInterfaceBase,
            [](MergeExpect& e) {
              e.fields = 0x14F1D;
              e.formName = u"Plate(40mmX150mm)";
            }),
       With(kRenderBase,
            [](MergeExpect& e) {
              e.fields = DM_FORMNAME;
              e.orientation = 2;
              e.formName = u"Plate(40mmX150mm)";
            })},
      {"form name of 40 characters",
       [](uint8_t* b) {
         // The field has no terminator, so the copy has to be bounded by the field and must end in
         // one: 31 characters remain of the 32.
         Put32(b, kFields, DM_FORMNAME);
         PutWide(b, kFormName, std::u16string(32, u'f'));  // fills the field, no terminator
       },
       With(kInterfaceBase,
            [](MergeExpect& e) {
              e.fields = 0x14F1D;
              e.formName = std::u16string(31, u'f');
            }),
       With(kRenderBase,
            [](MergeExpect& e) {
              e.fields = DM_FORMNAME;
              e.formName = std::u16string(31, u'f');
            })},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With dmExtra 0 the buffer ends at byte 220, so looking for a private part behind it would be
    // an overrun.
    Bytes caller = CallerRecord(220, 0, 0x0401, false);
    c.caller(caller.data());
    PLATEDEVMODE r = DefaultRecord(u"dev");
    const Bytes whole = RecordBytes(r);
    const Bytes privateBefore(whole.begin() + 220, whole.end());
    // An ASSERT, since the checks below mean nothing for a record that was not merged. A failure
    // here therefore ends the whole table, not just this case.
    ASSERT_TRUE(ValidateSetDevMode(&r, AsDevmode(caller)));
    const Bytes b = RecordBytes(r);
    // ForBuild returns a copy; binding it to a const reference keeps that copy alive to the end of
    // the loop body.
    const MergeExpect& e = ForBuild(c.interface, c.render);
    EXPECT_EQ(U32(b.data(), kFields), e.fields);
    EXPECT_EQ(static_cast<int16_t>(U16(b.data(), kOrient)), e.orientation);
    EXPECT_EQ(static_cast<int16_t>(U16(b.data(), kPaperSize)), e.paperSize);
    EXPECT_EQ(static_cast<int16_t>(U16(b.data(), kPaperLength)), e.paperLength);
    EXPECT_EQ(static_cast<int16_t>(U16(b.data(), kScale)), e.scale);
    EXPECT_EQ(static_cast<int16_t>(U16(b.data(), kCopies)), e.copies);
    EXPECT_EQ(static_cast<int16_t>(U16(b.data(), kQuality)), e.quality);
    EXPECT_EQ(static_cast<int16_t>(U16(b.data(), kColor)), e.color);
    EXPECT_EQ(static_cast<int16_t>(U16(b.data(), kSource)), e.source);
    EXPECT_EQ(Wide(b.data(), kFormName, 32), e.formName);
    // Never taken: device name, duplex, TrueType option, collation; nor another private part.
    EXPECT_EQ(Wide(b.data(), 0, 32), u"dev");
    EXPECT_EQ(U16(b.data(), kDuplex), 1);
    EXPECT_EQ(U16(b.data(), kTT), 1);
    EXPECT_EQ(Bytes(b.begin() + 220, b.end()), privateBefore);
  }
}

TEST(ValidateSetDevMode, OlderFormReplacesOnlyItsPrivateBytes) {
  // The older private part has 32 bytes: signature, applied marks and the first 24 bytes of the
  // plate name.
  Bytes caller = CallerRecord(188, 32, 0x0320, true);
  Put32(caller.data(), kFields, DM_COPIES);
  Put16(caller.data(), kCopies, 5);
  Put32(caller.data(), 188 + kApplied, ITEM_PLATE | ITEM_DARKNESS);
  PutWide(caller.data(), 188 + kPlateName, u"Plate(40mmX1");  // the 12 characters that fit

  PLATEDEVMODE r = DefaultRecord();
  // dmICMMethod is at offset 188, the first public byte the caller does not have. Taking the
  // caller's private part for public data would put its signature here.
  r.dmPublic.dmICMMethod = 0x55;  // beyond the caller's 188 bytes: stays
  ASSERT_TRUE(ValidateSetDevMode(&r, AsDevmode(caller)));
  const Bytes b = RecordBytes(r);
  EXPECT_EQ(U16(b.data(), kCopies), 5);
  EXPECT_EQ(U32(b.data(), 188), 0x55u);
  // Both size words must keep the current values although the caller declared 188 and 32,
  // otherwise later readers would look for the private part at the wrong offset.
  EXPECT_EQ(U16(b.data(), kSize), 220);
  EXPECT_EQ(U16(b.data(), kExtra), 176);
  EXPECT_EQ(U32(b.data(), kP + kApplied), ITEM_PLATE | ITEM_DARKNESS);
  // The caller's 12 characters bring no terminator. The string ends because the default record's
  // zeros follow them.
  EXPECT_EQ(Wide(b.data(), kP + kPlateName, 32), u"Plate(40mmX1");
  EXPECT_EQ(U32(b.data(), kP + kDark), 3u);  // the other 144 private bytes keep their defaults
  EXPECT_EQ(U32(b.data(), kP + kPCopies), 1u);
  EXPECT_EQ(U16(b.data(), kP + kMark), 999);
}

TEST(ValidateSetDevMode, CurrentPrivatePartReplacesOurs) {
  Bytes caller = CurrentCaller();
  Put32(caller.data(), kP + kApplied, ITEM_PLATEKIND);
  Put32(caller.data(), kP + kPlateKind, 4);
  Put32(caller.data(), kP + kChanged, 0x7F);
  Put16(caller.data(), kP + kMark, 666);
  PLATEDEVMODE r = DefaultRecord();
  ASSERT_TRUE(ValidateSetDevMode(&r, AsDevmode(caller)));
  const Bytes b = RecordBytes(r);
  // Compares all 176 private bytes, so the part is taken over without validation of single values,
  // including the 0x7F and the 666 set above.
  EXPECT_EQ(Bytes(b.begin() + 220, b.end()), Bytes(caller.begin() + 220, caller.end()));
}

TEST_F(SettingsTest, ValidateSetDevModeFailsCleanly) {
  // An unknown version, and no memory for the temporary copy: FALSE, record untouched.
  PLATEDEVMODE r = DefaultRecord();
  // Both failing calls are measured against this one snapshot, so the first must leave no trace
  // for the second check to hold.
  const Bytes before = RecordBytes(r);
  const Bytes unknown = CallerRecord(200, 0, 0, true);
  EXPECT_FALSE(ValidateSetDevMode(&r, AsDevmode(unknown)));
  EXPECT_EQ(RecordBytes(r), before);

  Bytes caller = CurrentCaller();
  Put32(caller.data(), kFields, DM_COPIES);
  Put16(caller.data(), kCopies, 9);
  // Counted before the failing call and compared after the successful one, so it covers both the
  // error path and the release of the temporary copy.
  const unsigned live = LiveSettingsBlocks();
  FailNextSettingsAllocation();
  EXPECT_FALSE(ValidateSetDevMode(&r, AsDevmode(caller)));
  EXPECT_EQ(RecordBytes(r), before);
  // The same call with the fault used up. It shows that the refusal came from the missing memory
  // and not from the caller's record.
  EXPECT_TRUE(ValidateSetDevMode(&r, AsDevmode(caller)));
  EXPECT_EQ(r.dmPublic.dmCopies, 9);
  EXPECT_EQ(LiveSettingsBlocks(), live);
}

TEST(ValidateSetDevMode, ShortCallerRecordIsReadWithinItsDeclaredBytes) {
  // A 212-byte public part without private bytes, in a buffer of exactly 212 bytes.
  Bytes caller = CallerRecord(212, 0, 0x0400, false);
  Put32(caller.data(), kFields, DM_SCALE);
  Put16(caller.data(), kScale, 50);
  PLATEDEVMODE r = DefaultRecord();
  // dmPanningWidth is at offset 212, directly behind the caller's last byte. It must keep 77
  // rather than become zero or whatever follows the buffer.
  r.dmPublic.dmPanningWidth = 77;
  ASSERT_TRUE(ValidateSetDevMode(&r, AsDevmode(caller)));
  EXPECT_EQ(r.dmPublic.dmScale, 50);
  EXPECT_EQ(r.dmPublic.dmPanningWidth, 77u);
  // Without a private part in the caller, the default one stays, signature included.
  EXPECT_EQ(r.dmPrivate.signature, kPrivateSignature);
}

// --- String helpers --------------------------------------------------------------------------

TEST(Strings, CopyStringBoundsAndFills) {
  const std::u16string forty(40, u'x');
  WCHAR w[34];
  std::fill(std::begin(w), std::end(w), u'#');
  // n counts the terminator: of 40 characters 31 are copied and slot 31 becomes zero. The array
  // has two slots more than n, so a write past the limit lands on a '#'.
  CopyStringW(w, forty.c_str(), 32);
  EXPECT_EQ(std::u16string(w, 31), std::u16string(31, u'x'));
  EXPECT_EQ(w[31], 0);
  EXPECT_EQ(w[32], u'#');  // nothing beyond n

  std::fill(std::begin(w), std::end(w), u'#');
  // With n of 0 nothing is written, not even a terminator, so the destination may still be
  // unterminated afterwards.
  CopyStringW(w, u"ab", 0);
  EXPECT_EQ(w[0], u'#');
  CopyStringW(w, u"ab", 5);
  // The space left up to n is filled with zeros: two characters, three zeros, then the untouched
  // '#'. Records compared or stored byte for byte depend on this fill.
  EXPECT_EQ(std::u16string(w, 6), std::u16string(u"ab\0\0\0#", 6));

  char a[6];
  std::memset(a, '#', sizeof(a));
  CopyStringA(a, "abcdefgh", 5);
  EXPECT_EQ(std::string(a, 6), std::string("abcd\0#", 6));
  CopyStringA(a, "", 3);
  // The 'd' is left over from the copy before. It shows that the empty string cleared three bytes
  // and no more.
  EXPECT_EQ(std::string(a, 4), std::string("\0\0\0d", 4));
}

TEST(Strings, CopyUnicode2StrUsesTheAnsiCodePage) {
  char out[32];
  std::memset(out, '#', sizeof(out));
  CopyUnicode2Str(out, kRenderFormName.c_str(), 32);
  // The literal is split because a hex escape takes in all hex digits that follow: written in one
  // piece, \xD7150 would be read as a single escape. In the ANSI code page the sign is the single
  // byte D7.
  EXPECT_STREQ(out,
               "Plate(40mm\xD7"
               "150mm)");

  // n of 0 or less: the source's length plus one.
  char exact[4];
  // Three characters and the terminator fill the four bytes exactly. In this mode the function has
  // no limit to go by, so the caller must provide the source's length plus one.
  CopyUnicode2Str(exact, u"abc", 0);
  EXPECT_EQ(std::string(exact, 4), std::string("abc\0", 4));

  // A long source is cut to n - 1 bytes.
  const std::u16string forty(40, u'y');
  std::memset(out, '#', sizeof(out));
  CopyUnicode2Str(out, forty.c_str(), 32);
  EXPECT_EQ(std::string(out), std::string(31, 'y'));
}

#if defined(KELVRA_SETTINGS_INTERFACE)
TEST(Strings, InterfaceConvertersCountBytes) {
  WCHAR w[8];
  std::fill(std::begin(w), std::end(w), u'#');
  // Eight characters of room for three: the sign widens from D7 to U+00D7, and the last slot shows
  // that the rest is filled with zeros.
  CopyStr2Unicode(w,
                  "A\xD7"
                  "B",
                  8);
  EXPECT_EQ(std::u16string(w), u"A\u00D7B");
  EXPECT_EQ(w[7], 0);

  std::fill(std::begin(w), std::end(w), u'#');
  // The limit includes the terminator: "abc" and a zero take the four slots, and the fifth keeps
  // its '#'.
  CopyStr2Unicode(w, "abcdefghij", 4);
  EXPECT_EQ(std::u16string(w, 5), std::u16string(u"abc\0#", 5));

  DWORD result = 0;
  WCHAR wide[8] = {};
  // The destination size is given in bytes. The source length 4 includes the terminator, so four
  // wide characters make 8 bytes, reported both as the return value and through result.
  EXPECT_EQ(MyMultiByteToUnicode(wide, sizeof(wide), &result, "abc", 4), 8u);
  EXPECT_EQ(result, 8u);
  EXPECT_EQ(std::u16string(wide), u"abc");

  char narrow[8] = {};
  result = 0;
  // Here the source length is in bytes as well: three characters and the terminator are 8 bytes of
  // UTF-16 and become 4 bytes of ANSI text.
  MyUnicodeToMultiByte(narrow, sizeof(narrow), &result, u"x\u00D7y", 8);
  EXPECT_EQ(result, 4u);
  EXPECT_STREQ(narrow, "x\xD7y");
}
#endif

// --- Plate sizes and forms -------------------------------------------------------------------

// The seeded store plus the twenty built-in plates, added as the interface module installs them.
class FormsTest : public SettingsTest {
 protected:
  // Adding forms needs an administrative handle, which is closed again when SetUp ends; the tests
  // then look forms up through the use-only handle. The sizes are in thousandths of a millimetre.
  void SetUp() override {
    SettingsTest::SetUp();
    kelvra::test::Printer admin(true);
    ASSERT_TRUE(admin.ok());
    for (const DEFFORM& d : defform) {
      FORM_INFO_1W f{};
      f.Flags = FORM_PRINTER;
      f.pName = const_cast<LPWSTR>(d.name);
      f.Size = {d.width, d.length};
      f.ImageableArea = {0, 0, d.width, d.length};
      ASSERT_TRUE(AddFormW(admin.get(), 1, reinterpret_cast<LPBYTE>(&f)));
    }
    // The seeded paper forms come first; count them through the spooler itself.
    DWORD needed = 0;
    // This call has no buffer and serves to learn the size, so its result is not checked. The
    // second call must succeed and sets the final count.
    EnumFormsW(use_.get(), 1, nullptr, 0, &needed, &total_);
    std::vector<uint8_t> buf(needed);
    ASSERT_TRUE(EnumFormsW(use_.get(), 1, buf.data(), needed, &needed, &total_));
    // The plates come last, so they hold the indexes from paperForms_ to total_ - 1.
    // Plate(40mmX150mm), seventh in the table, is at index paperForms_ + 6 and has the paper
    // number paperForms_ + 7.
    paperForms_ = total_ - kBuiltinPlateCount;
    ASSERT_GT(paperForms_, 0u);
  }

  // Wires the fixture's item values into a view. The view holds pointers, so whatever the lookup
  // loads ends up in items_, and the record is both the input and the place where the result is
  // written.
  int Resolve(PLATEDEVMODE& r, FORMENTRY& entry) {
    ItemSettingsView v;
    v.printer = use_.get();
    v.plateIndex = &items_[0];
    v.plateKind = &items_[1];
    v.feedMode = &items_[2];
    v.mirror = &items_[3];
    v.devMode = &r;
    return ValidateDevModeForm(&v, &r, &entry);
  }

  kelvra::test::Printer use_{false};
  DWORD total_ = 0;
  DWORD paperForms_ = 0;
  // In the order plate index, plate kind, feed mode, mirror. They start at zero, so a value that
  // was not loaded reads as 0.
  DWORD items_[4] = {};
};

// The built-in plates against what their names say, read with a pattern of its own: each name
// is "Plate(" + the width in millimetres in two places + "mmX" + the length in three places
// (padded with spaces) + "mm)", its sizes are those millimetres, within what the New Plate dialog
// allows (10 to 80 mm wide, 45 to 500 mm long), and the table runs by width, then length.
TEST(Plates, BuiltinNamesStateTheirSizes) {
  ASSERT_EQ(kBuiltinPlateCount, 20);
  const std::regex rule(R"(Plate\(( [1-9]|[1-9]\d)mmX(  [1-9]| [1-9]\d|[1-9]\d\d)mm\))");
  for (int i = 0; i < kBuiltinPlateCount; ++i) {
    const DEFFORM& plate = defform[i];
    EXPECT_EQ(plate.stringId, 201u + i);
    const std::u16string wide = plate.name;
    // Narrowing loses anything beyond one byte, which is why the name is widened again and
    // compared below before the parsed numbers are relied on.
    const std::string name(wide.begin(), wide.end());
    std::smatch m;
    ASSERT_TRUE(std::regex_match(name, m, rule)) << name;
    ASSERT_EQ(std::u16string(name.begin(), name.end()), wide);  // plain ASCII
    // stol skips leading spaces, so a padded length such as " 80" reads as 80. The table holds
    // thousandths of a millimetre, hence the factor 1000 below.
    const long width = std::stol(m[1].str()), length = std::stol(m[2].str());
    EXPECT_EQ(plate.width, width * 1000) << name;
    EXPECT_EQ(plate.length, length * 1000) << name;
    EXPECT_TRUE(width >= 10 && width <= 80 && length >= 45 && length <= 500) << name;
    if (i > 0) {
      const DEFFORM& before = defform[i - 1];
      // The comparison is strict, so two plates of the same size would fail it too, not just a
      // wrong order.
      EXPECT_TRUE(before.width < plate.width ||
                  (before.width == plate.width && before.length < plate.length))
          << name;
    }
  }
}

TEST_F(FormsTest, GetDatabaseFormsReadsEveryEntry) {
  const unsigned live = LiveSettingsBlocks();
  DWORD count = 0;
  FORM_INFO_1W* forms = GetDatabaseForms(use_.get(), &count);
  ASSERT_NE(forms, nullptr);
  EXPECT_EQ(count, total_);
  EXPECT_EQ(std::u16string(forms[paperForms_ + 6].pName), u"Plate(40mmX150mm)");
  EXPECT_EQ(forms[paperForms_ + 6].Flags, DWORD{FORM_PRINTER});
  // The returned block belongs to the caller. The names that pName points to were read from it, so
  // they must not be used after this.
  MyFreeMem(forms);

  // Two ways for the spooler to refuse the list. Each must give a null result, and the block count
  // below shows that no buffer stays behind.
  for (DWORD state : {KV_FORMS_UNREADABLE, KV_FORMS_FAIL_FILL}) {
    KvSpoolerSetFormsState(state);
    EXPECT_EQ(GetDatabaseForms(use_.get(), &count), nullptr) << "forms state " << state;
  }
  KvSpoolerSetFormsState(KV_FORMS_READABLE);
  EXPECT_EQ(LiveSettingsBlocks(), live);
  FailNextSettingsAllocation();
  EXPECT_EQ(GetDatabaseForms(use_.get(), &count), nullptr);
  EXPECT_EQ(LiveSettingsBlocks(), live);
}

// Another process adds a form, named `prefix` and a letter, after each of the next `growths`
// forms reads, between the two calls of a two-call read.
struct GrowingForms {
  HANDLE admin;
  const char16_t* prefix;
  int growths;
  int reads = 0;
  static void Hook(void* context, const char* call, const WCHAR*) {
    auto* g = static_cast<GrowingForms*>(context);
    // The hook is told about other spooler calls too and reacts to this one alone.
    if (std::string(call) != "EnumFormsW") return;
    // Reads are counted even after the growths are used up, so the total number of calls can be
    // checked afterwards.
    if (++g->reads > g->growths) return;
    // Two letters derived from the read number keep the names apart even over many growths: read 3
    // gives 'A' + 3 and 'A' + 0, so "Grown DA".
    const std::u16string name = g->prefix + std::u16string(1, char16_t(u'A' + g->reads % 26)) +
                                char16_t(u'A' + g->reads / 26);
    FORM_INFO_1W f{};
    f.Flags = FORM_USER;
    f.pName = const_cast<LPWSTR>(name.c_str());
    f.Size = {10000, 10000};
    f.ImageableArea = {0, 0, 10000, 10000};
    EXPECT_TRUE(AddFormW(g->admin, 1, reinterpret_cast<LPBYTE>(&f)));
  }
};

TEST_F(FormsTest, GetDatabaseFormsReadsAgainWhenTheListGrew) {
  kelvra::test::Printer admin(true);
  const unsigned live = LiveSettingsBlocks();
  // Three growths, after the sizing call and the first two fills: the fourth fill fits.
  GrowingForms three{admin.get(), u"Grown ", 3};
  KvSpoolerSetReadHook(&GrowingForms::Hook, &three);
  DWORD count = 0;
  FORM_INFO_1W* forms = GetDatabaseForms(use_.get(), &count);
  // The hook's context is a local object, so the hook is removed before an ASSERT can leave the
  // function and strand the pointer.
  KvSpoolerSetReadHook(nullptr, nullptr);
  ASSERT_NE(forms, nullptr);
  // One sizing call and four fills. The list grows after reads 1, 2 and 3, so the fills at reads
  // 2, 3 and 4 each find one form more than they have room for.
  EXPECT_EQ(three.reads, 5);
  ASSERT_EQ(count, total_ + 3);
  EXPECT_EQ(std::u16string(forms[total_ + 2].pName), u"Grown DA");
  MyFreeMem(forms);
  EXPECT_EQ(LiveSettingsBlocks(), live);

  // A list that grows at every call is given up after a bounded number of fills.
  GrowingForms always{admin.get(), u"Again ", 1000};
  KvSpoolerSetReadHook(&GrowingForms::Hook, &always);
  EXPECT_EQ(GetDatabaseForms(use_.get(), &count), nullptr);
  KvSpoolerSetReadHook(nullptr, nullptr);
  // The sizing call is not an attempt of its own: it comes once, followed by kFormReadAttempts
  // fills.
  EXPECT_EQ(always.reads, 1 + kFormReadAttempts);
  EXPECT_EQ(LiveSettingsBlocks(), live);
}

// The setup receives the number of forms in the database, because paper numbers at the end of the
// list depend on how many paper forms the store has.
struct LookupCase {
  const char* name;
  std::function<void(PLATEDEVMODE&, DWORD total)> setup;
  // Expected form name, or empty for "not found"; per build.
  std::u16string interface;
  std::u16string render;
};

TEST_F(FormsTest, LookupOfEachBuild) {
  const LookupCase cases[] = {
      {"form name in another letter case",
       [](PLATEDEVMODE& r, DWORD) { CopyStringW(r.dmPublic.dmFormName, u"plate(40MMx150mm)", 32); },
       u"Plate(40mmX150mm)", u"Plate(40mmX150mm)"},
      {"the build's default record", [](PLATEDEVMODE&, DWORD) {}, u"", u""},
      {"a paper form of the system",
       [](PLATEDEVMODE& r, DWORD) { CopyStringW(r.dmPublic.dmFormName, u"A4", 32); }, u"A4", u"A4"},
      {"unknown form name, plate name set, no ITEM_PLATE",
       [](PLATEDEVMODE& r, DWORD) {
         // The name matches nothing. The render build then falls back to the plate name in the
         // private part, even without its mark; the interface build gives up.
         CopyStringW(r.dmPublic.dmFormName, u"No such form", 32);
         CopyStringW(r.dmPrivate.plateName, u"Plate(60mmX200mm)", 32);
       },
       u"", u"Plate(60mmX200mm)"},
      {"ITEM_PLATE looks up the plate name instead of the form name",
       [](PLATEDEVMODE& r, DWORD) {
         // Both names exist in the database, so the result tells which one was used: the
         // ITEM_PLATE mark puts the plate name first in both builds.
         CopyStringW(r.dmPublic.dmFormName, u"A4", 32);
         CopyStringW(r.dmPrivate.plateName, u"Plate(30mmX100mm)", 32);
         r.dmPrivate.appliedItems = ITEM_PLATE;
       },
       u"Plate(30mmX100mm)", u"Plate(30mmX100mm)"},
      {"paper number equal to the count",
       [](PLATEDEVMODE& r, DWORD total) {
         // Without DM_FORMNAME the paper number is used as a position in the database, starting at
         // 1. The number equal to the count is thus still valid and names the last plate.
         r.dmPublic.dmFields = DM_PAPERSIZE;
         r.dmPublic.dmPaperSize = static_cast<SHORT>(total);
       },
       u"Plate(80mmX500mm)", u"Plate(80mmX500mm)"},
      {"paper number one beyond, plate name set",
       [](PLATEDEVMODE& r, DWORD total) {
         // One past the end must not be read as an entry. The render build turns to the plate name
         // instead, the interface build finds nothing.
         r.dmPublic.dmFields = DM_PAPERSIZE;
         r.dmPublic.dmPaperSize = static_cast<SHORT>(total + 1);
         CopyStringW(r.dmPrivate.plateName, u"Plate(20mmX 80mm)", 32);
       },
       u"", u"Plate(20mmX 80mm)"},
      {"paper number 0", [](PLATEDEVMODE& r, DWORD) { r.dmPublic.dmFields = DM_PAPERSIZE; }, u"",
       u""},
      {"no form name bit, ITEM_PLATE",
       [](PLATEDEVMODE& r, DWORD) {
         // Paper number 1 is the first form, Letter. The interface build follows the number and
         // ignores the ITEM_PLATE mark while the form name bit is missing; the render build goes
         // by the marked plate name.
         r.dmPublic.dmFields = DM_PAPERSIZE;
         r.dmPublic.dmPaperSize = 1;
         r.dmPrivate.appliedItems = ITEM_PLATE;
         CopyStringW(r.dmPrivate.plateName, u"Plate(50mmX150mm)", 32);
       },
       u"Letter", u"Plate(50mmX150mm)"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.name);
    PLATEDEVMODE r = DefaultRecord();
    c.setup(r, total_);
    const Bytes before = RecordBytes(r);
    FORMENTRY entry;
    // The fill makes a member of the entry that was not set stand out, since no expected value
    // matches it.
    std::memset(&entry, 0xCD, sizeof(entry));
    const std::u16string& expected = ForBuild(c.interface, c.render);
    const int result = Resolve(r, entry);
    if (expected.empty()) {
      EXPECT_EQ(result, kFormNotFound);
      // A failed lookup must leave the caller's record as it was, with no half-updated name, size
      // or field bits.
      EXPECT_EQ(RecordBytes(r), before);
      continue;
    }
    ASSERT_EQ(result, kFormFound);
    EXPECT_EQ(std::u16string(r.dmPublic.dmFormName), expected);
    EXPECT_EQ(std::u16string(entry.name), expected);
    // The entry points into itself. Copying a FORMENTRY by value would leave pName aimed at the
    // old object's name, so a copy needs the pointer set again.
    EXPECT_EQ(entry.form.pName, entry.name);
    EXPECT_TRUE(r.dmPublic.dmFields & DM_FORMNAME);
    // Once the name is known, the interface build clears the paper number so the two cannot
    // disagree. The render build leaves the number it was given.
    EXPECT_EQ(r.dmPublic.dmPaperSize,
              ForBuild<SHORT>(0, reinterpret_cast<const DEVMODEW*>(before.data())->dmPaperSize));
  }
}

TEST_F(FormsTest, FoundPlateSetsItsSizeInTenthsOfAMillimetre) {
  PLATEDEVMODE r = DefaultRecord();
  CopyStringW(r.dmPublic.dmFormName, u"Plate(40mmX150mm)", 32);
  FORMENTRY entry;
  ASSERT_EQ(Resolve(r, entry), kFormFound);
  // Forms are measured in thousandths of a millimetre and the record in tenths, so 40000 / 100 =
  // 400 and 150000 / 100 = 1500.
  EXPECT_EQ(r.dmPublic.dmPaperWidth, 400);
  EXPECT_EQ(r.dmPublic.dmPaperLength, 1500);
  EXPECT_EQ(entry.form.Size.cx, 40000);
  EXPECT_EQ(entry.form.Size.cy, 150000);
  EXPECT_EQ(entry.form.ImageableArea.right, 40000);
  EXPECT_EQ(entry.form.Flags, DWORD{FORM_PRINTER});
}

TEST_F(FormsTest, ResolvedByPaperNumberKeepsBothBitsInTheInterfaceBuild) {
  PLATEDEVMODE r = DefaultRecord();
  r.dmPublic.dmFields = DM_PAPERSIZE | DM_ORIENTATION;
  // Paper numbers start at 1, so the seventh plate behind the paper forms is paperForms_ + 7.
  r.dmPublic.dmPaperSize = static_cast<SHORT>(paperForms_ + 7);
  FORMENTRY entry;
  ASSERT_EQ(Resolve(r, entry), kFormFound);
  EXPECT_EQ(std::u16string(r.dmPublic.dmFormName), u"Plate(40mmX150mm)");
  // Finding the form adds DM_FORMNAME and leaves the caller's bits in place. This is expected of
  // both builds; they differ in the paper number checked next.
  EXPECT_EQ(r.dmPublic.dmFields, DWORD{DM_PAPERSIZE | DM_ORIENTATION | DM_FORMNAME});
  EXPECT_EQ(r.dmPublic.dmPaperSize, ForBuild<SHORT>(0, static_cast<SHORT>(paperForms_ + 7)));
}

TEST_F(FormsTest, UnreadableDatabaseFindsNothing) {
  PLATEDEVMODE r = DefaultRecord();
  CopyStringW(r.dmPublic.dmFormName, u"Plate(40mmX150mm)", 32);
  const Bytes before = RecordBytes(r);
  const unsigned live = LiveSettingsBlocks();
  KvSpoolerSetFormsState(KV_FORMS_UNREADABLE);
  FORMENTRY entry;
  EXPECT_EQ(Resolve(r, entry), kFormNotFound);
  // The overload that takes a printer handle instead of a view must fail in the same way and leave
  // the record alone.
  EXPECT_EQ(ValidateDevModeForm(use_.get(), &r, &entry), kFormNotFound);
  EXPECT_EQ(RecordBytes(r), before);
  EXPECT_EQ(LiveSettingsBlocks(), live);
}

TEST_F(FormsTest, RenderLookupLoadsTheItemSettings) {
  kelvra::test::Printer admin(true);
  DWORD kind = 3, feed = 1;
  // The feed mode is stored under the value name "BinName", not under a name like its field's.
  SetPrinterDataW(admin.get(), u"PlateKind", REG_DWORD, reinterpret_cast<LPBYTE>(&kind), 4);
  SetPrinterDataW(admin.get(), u"BinName", REG_DWORD, reinterpret_cast<LPBYTE>(&feed), 4);
  PLATEDEVMODE r = DefaultRecord();
  FORMENTRY entry;
  Resolve(r, entry);
  // The record itself resolves to no form here, yet the render build has loaded the stored values
  // into the view. The interface build's lookup leaves them at 0.
  EXPECT_EQ(items_[1], ForBuild(0u, 3u));
  EXPECT_EQ(items_[2], ForBuild(0u, 1u));
}

TEST(Plates, FormInfoAndPlateList) {
  // The names are arrays because pName is a pointer to writable characters, to which a literal
  // does not convert.
  WCHAR nameA[] = u"A4";
  WCHAR nameP[] = u"Plate(40mm\u00D7150mm)";
  FORM_INFO_1W forms[3] = {
      {FORM_BUILTIN, nameA, {210000, 297000}, {0, 0, 210000, 297000}},
      {FORM_PRINTER, nameP, {40000, 150000}, {1000, 2000, 39000, 148000}},
      {FORM_PRINTER, nameA, {1, 2}, {0, 0, 1, 2}},
  };
  PRINTERFORMINFO info;
  std::memset(&info, 0xEE, sizeof(info));
  EXPECT_TRUE(FormSupportedOnPrinter(&forms[1], &info, 1));
  EXPECT_EQ(std::u16string(info.formName), nameP);
  EXPECT_STREQ(info.formNameAnsi,
               "Plate(40mm\xD7"
               "150mm)");
  EXPECT_EQ(info.paperWidth, 40000);
  EXPECT_EQ(info.paperHeight, 150000);
  EXPECT_EQ(info.imageableArea.left, 1000);
  EXPECT_EQ(info.imageableArea.bottom, 148000);
  EXPECT_EQ(info.landscape, 0u);
  // The output record may be null when the caller wants just the answer.
  EXPECT_TRUE(FormSupportedOnPrinter(&forms[0], nullptr, 0));

  // The index counts entries with FORM_PRINTER and skips the rest, so plate 0 is forms[1]. An
  // index past the last plate gives null.
  EXPECT_EQ(FindPlateInList(forms, 3, 0), &forms[1]);
  EXPECT_EQ(FindPlateInList(forms, 3, 1), &forms[2]);
  EXPECT_EQ(FindPlateInList(forms, 3, 2), nullptr);
}

#if defined(KELVRA_SETTINGS_INTERFACE)
TEST(Plates, ListingsOfADatabaseWithPlatesLast) {
  // 25 entries: five paper forms, then twenty plates with paper numbers 6 to 25.
  std::vector<std::u16string> names;
  // The names are complete before their addresses are taken below. Adding to the vector later
  // could move the strings and leave pName dangling.
  for (int i = 0; i < 25; ++i) names.push_back(u"form" + std::u16string(1, u'A' + i));
  std::vector<FORM_INFO_1W> forms(25);
  for (int i = 0; i < 25; ++i) {
    forms[i].Flags = i < 5 ? FORM_BUILTIN : FORM_PRINTER;
    forms[i].pName = names[i].data();
    forms[i].Size = {40050 + i, 150099};
  }
  // A null output asks for the count alone, so a caller can size its arrays with a first call.
  EXPECT_EQ(PsEnumPlateSizes(forms.data(), 25, nullptr), 20u);
  EXPECT_EQ(PsEnumPaperSizes(forms.data(), 25, nullptr, nullptr, nullptr), 20u);

  // Each name has a fixed slot of 64 characters, and slot k starts at k * 64. The paper and size
  // arrays get room for one more entry than expected, so a write past the twentieth shows.
  std::vector<WCHAR> slots(20 * 64, u'#');
  std::vector<WORD> papers(21, 0xFFFF);
  std::vector<LONG> sizes(42, -1);
  EXPECT_EQ(PsEnumPaperSizes(forms.data(), 25, slots.data(), papers.data(), sizes.data()), 20u);
  for (int k = 0; k < 20; ++k) {
    // Paper numbers are positions in the whole database, starting at 1, not positions among the
    // plates: plate k is entry 5 + k and thus number 6 + k.
    EXPECT_EQ(papers[k], 6 + k);
    EXPECT_EQ(std::u16string(&slots[k * 64]), names[5 + k]);
    EXPECT_EQ(slots[k * 64 + 63], 0);
    EXPECT_EQ(sizes[2 * k], 400);  // 40050..40069 / 100, truncated
    EXPECT_EQ(sizes[2 * k + 1], 1500);
  }
  EXPECT_EQ(papers[20], 0xFFFF);
  EXPECT_EQ(sizes[40], -1);

  std::vector<WCHAR> plateSlots(20 * 64, u'#');
  EXPECT_EQ(PsEnumPlateSizes(forms.data(), 25, plateSlots.data()), 20u);
  EXPECT_EQ(std::u16string(&plateSlots[0]), names[5]);

  // A name of 64 characters or more is cut to 63 in the listing.
  std::u16string longName(70, u'L');
  forms[5].pName = longName.data();
  PsEnumPlateSizes(forms.data(), 25, plateSlots.data());
  EXPECT_EQ(std::u16string(&plateSlots[0]), std::u16string(63, u'L'));
}
#endif

// --- Printer properties and item settings ---------------------------------------------------

class PropertiesTest : public SettingsTest {
 protected:
  void SetDword(const char16_t* name, DWORD v) {
    ASSERT_EQ(SetPrinterDataW(admin_.get(), name, REG_DWORD, reinterpret_cast<LPBYTE>(&v), 4),
              DWORD{ERROR_SUCCESS});
  }
  void SetBinary(const char16_t* name, Bytes b, DWORD type = REG_BINARY) {
    ASSERT_EQ(SetPrinterDataW(admin_.get(), name, type, b.data(), static_cast<DWORD>(b.size())),
              DWORD{ERROR_SUCCESS});
  }
  // A stored properties record built by hand.
  Bytes PropertiesBytes(DWORD mono, DWORD darkness, DWORD dither, DWORD copies) {
    return kelvra::test::PropertiesRecord(mono, darkness, dither, copies);
  }
  // Returns a copy and frees the record, so tests compare plain bytes and own no block. An empty
  // result stands for a null record.
  Bytes Properties() {
    PRINTERPROPERTIES* p = GetPrinterProperties(use_.get());
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return {};
    Bytes b(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + 40);
    MyFreeMem(p);
    return b;
  }
  // A value that is missing and one that cannot be read both come back empty. Values of more than
  // 256 bytes would too, as the read would fail.
  Bytes Stored(const char16_t* name) {
    DWORD needed = 0, type = 0;
    Bytes b(256);
    if (GetPrinterDataW(use_.get(), name, &type, b.data(), 256, &needed) != ERROR_SUCCESS) {
      return {};
    }
    b.resize(needed);
    return b;
  }

  // Values are written through the administrative handle and read through the use-only one, so the
  // tests also show that reading properties needs no administrative rights.
  kelvra::test::Printer admin_{true};
  kelvra::test::Printer use_{false};
};

TEST_F(PropertiesTest, DefaultsWhenNothingIsStored) {
  EXPECT_EQ(Properties(), PropertiesBytes(0, 3, 0, 1));
}

TEST_F(PropertiesTest, SingleValuesFillTheDefaultsWhenNoRecordIsStored) {
  SetDword(u"Darkness", 5);
  SetDword(u"MonoColor", 1);
  SetBinary(u"Copies", Bytes(8, 1));  // more than 4 bytes: not taken
  EXPECT_EQ(Properties(), PropertiesBytes(1, 5, 0, 1));
}

TEST_F(PropertiesTest, StoredRecordWinsOverSingleValues) {
  SetDword(u"PrinterDataSize", 40);
  SetBinary(u"PrinterData", PropertiesBytes(1, 2, 4, 7));
  // This single value is ignored as long as a readable record exists. It takes effect below, where
  // the size is 0 and darkness becomes 4, with the remaining members at their defaults.
  SetDword(u"Darkness", 4);
  EXPECT_EQ(Properties(), PropertiesBytes(1, 2, 4, 7));

  // Size 0: the defaults and single values, whatever "PrinterData" holds.
  SetDword(u"PrinterDataSize", 0);
  EXPECT_EQ(Properties(), PropertiesBytes(0, 4, 0, 1));
}

TEST_F(PropertiesTest, ShortStoredRecordIsCompletedWithZeros) {
  Bytes shortRecord = PropertiesBytes(1, 2, 3, 4);
  // Darkness occupies bytes 12 to 15. Its two low bytes are kept, so the 2 still reads as 2, while
  // dither and copies come out as 0, not as the defaults.
  shortRecord.resize(14);  // through half of darkness
  SetDword(u"PrinterDataSize", 14);
  SetBinary(u"PrinterData", shortRecord);
  Bytes expected(40, 0);
  std::copy(shortRecord.begin(), shortRecord.end(), expected.begin());
  EXPECT_EQ(Properties(), expected);

  // A size value larger than what is stored: the missing bytes read as zero too.
  SetDword(u"PrinterDataSize", 60);
  SetBinary(u"PrinterData", PropertiesBytes(1, 2, 3, 4));
  DWORD size = 0;
  auto* raw = static_cast<uint8_t*>(GetPrinterDataFromRegistry(use_.get(), &size, 2));
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(size, 60u);
  EXPECT_EQ(Bytes(raw, raw + 40), PropertiesBytes(1, 2, 3, 4));
  EXPECT_EQ(Bytes(raw + 40, raw + 60), Bytes(20, 0));
  MyFreeMem(raw);
}

TEST_F(PropertiesTest, UnreadableRecordFallsBackToDefaults) {
  SetDword(u"PrinterDataSize", 40);
  SetBinary(u"PrinterData", PropertiesBytes(1, 2, 4, 7));
  SetDword(u"Darkness", 5);
  KvSpoolerFailPrinterDataRead(u"PrinterData", -1, 0);
  // The failure lasts until it is cleared, so it also covers the direct read that follows. The
  // stored record is ignored and the single darkness value 5 fills the defaults.
  EXPECT_EQ(Properties(), PropertiesBytes(0, 5, 0, 1));
  EXPECT_EQ(GetPrinterDataFromRegistry(use_.get(), nullptr, 2), nullptr);
  KvSpoolerFailPrinterDataRead(nullptr, 0, 0);

  // A record larger than its size value says does not fit the buffer: not taken.
  SetDword(u"PrinterDataSize", 20);
  EXPECT_EQ(Properties(), PropertiesBytes(0, 5, 0, 1));
}

// Another process saves a larger record (size value, then data) right after the size value was
// read, `times` times.
struct GrowingRecord {
  HANDLE admin;
  int times;
  DWORD size = 40;
  static void Hook(void* context, const char* call, const WCHAR* valueName) {
    // The hook writes but does not read printer data, so it does not trigger itself. The size
    // value is saved before the data, the order in which the properties are saved by the code
    // under test.
    auto* g = static_cast<GrowingRecord*>(context);
    if (std::string(call) != "GetPrinterDataW" || valueName == nullptr ||
        std::u16string(valueName) != u"PrinterDataSize" || g->times == 0) {
      return;
    }
    --g->times;
    // Growing by 4 makes the buffer, sized from the value just read, too small for the data: the
    // first pass stores 44 bytes, the second 48.
    g->size += 4;
    Bytes record(g->size, 0);
    Put16(record.data(), 0, 0x0114);
    Put16(record.data(), 2, 40);
    Put32(record.data(), 12, g->size);  // darkness tells the records apart
    SetPrinterDataW(g->admin, u"PrinterDataSize", REG_DWORD, reinterpret_cast<LPBYTE>(&g->size), 4);
    SetPrinterDataW(g->admin, u"PrinterData", REG_BINARY, record.data(), g->size);
  }
};

TEST_F(PropertiesTest, RecordThatGrewBetweenTheReadsIsReadAgain) {
  SetDword(u"PrinterDataSize", 40);
  SetBinary(u"PrinterData", PropertiesBytes(1, 2, 4, 7));
  const unsigned live = LiveSettingsBlocks();
  GrowingRecord twice{admin_.get(), 2};
  KvSpoolerSetReadHook(&GrowingRecord::Hook, &twice);
  DWORD size = 0;
  auto* raw = static_cast<uint8_t*>(GetPrinterDataFromRegistry(use_.get(), &size, 2));
  KvSpoolerSetReadHook(nullptr, nullptr);
  ASSERT_NE(raw, nullptr);
  EXPECT_EQ(size, 48u);
  // Size and contents must come from the same save: darkness carries the record's own size, so 48
  // here shows that the last record was returned and not a mixture.
  EXPECT_EQ(U32(raw, 12), 48u);
  MyFreeMem(raw);

  // A record that grows at every read is given up after a bounded number of reads.
  GrowingRecord always{admin_.get(), 1000, 48};
  KvSpoolerSetReadHook(&GrowingRecord::Hook, &always);
  EXPECT_EQ(GetPrinterDataFromRegistry(use_.get(), &size, 2), nullptr);
  KvSpoolerSetReadHook(nullptr, nullptr);
  // The hook counts down once for each read of the size value, so the difference is the number of
  // complete attempts.
  EXPECT_EQ(always.times, 1000 - kPrinterDataReadAttempts);
  EXPECT_EQ(LiveSettingsBlocks(), live);
}

TEST_F(PropertiesTest, NoMemoryGivesNoRecordAndLeaksNothing) {
  const unsigned live = LiveSettingsBlocks();
  FailNextSettingsAllocation();
  EXPECT_EQ(GetPrinterProperties(use_.get()), nullptr);
  EXPECT_EQ(LiveSettingsBlocks(), live);

  // A short stored record needs a second block; its failure frees the first.
  Bytes shortRecord = PropertiesBytes(1, 2, 3, 4);
  // Twelve bytes end just before darkness. The 3 expected below therefore has to come from the
  // defaults; completing the stored record would give 0.
  shortRecord.resize(12);
  SetDword(u"PrinterDataSize", 12);
  SetBinary(u"PrinterData", shortRecord);
  // No memory for the stored record's buffer: that read fails, so the defaults are made.
  FailNextSettingsAllocation();
  PRINTERPROPERTIES* defaults = GetPrinterProperties(use_.get());
  ASSERT_NE(defaults, nullptr);
  EXPECT_EQ(defaults->darkness, 3u);
  MyFreeMem(defaults);
  // The first block, the buffer for the stored bytes, is granted; the second, for the full 40-byte
  // record, is refused. The result is null and not the defaults, unlike a failed read.
  FailSettingsAllocation(2);
  EXPECT_EQ(GetPrinterProperties(use_.get()), nullptr);
  EXPECT_EQ(LiveSettingsBlocks(), live);
}

TEST_F(PropertiesTest, LoadItemRegistryReadsWhatIsThere) {
  // The value "PlateName" holds the plate's index as a number; its text is stored apart, under
  // "PlateNameSz".
  SetDword(u"PlateName", 4);
  SetDword(u"PlateKind", 3);
  SetDword(u"Mirror", 1);
  SetDword(u"Darkness", 5);
  // "BinName" missing: its field keeps what it held.
  DWORD plateIndex = 9, plateKind = 9, feedMode = 9, mirror = 9;
  // 9 differs from the stored values, so a field that was not read can be told from one that was.
  PRINTERPROPERTIES props{};
  props.darkness = 2;
  props.copies = 8;
  ItemSettingsView v;
  v.printer = use_.get();
  v.plateIndex = &plateIndex;
  v.plateKind = &plateKind;
  v.feedMode = &feedMode;
  v.mirror = &mirror;
  // The properties pointer is set in one build alone, so the render build's copy must still show
  // its darkness of 2 afterwards.
  if (kInterfaceBuild) v.properties = &props;
  EXPECT_TRUE(LoadItemRegistry(&v));
  EXPECT_EQ(plateIndex, 4u);
  EXPECT_EQ(plateKind, 3u);
  EXPECT_EQ(feedMode, 9u);
  EXPECT_EQ(mirror, 1u);
  // The interface build also reads the single property values into the sheet's copy.
  EXPECT_EQ(props.darkness, ForBuild(5u, 2u));
  // No single "Copies" value is stored, so the field keeps its 8 instead of going back to a
  // default.
  EXPECT_EQ(props.copies, 8u);
}

TEST_F(PropertiesTest, DocumentMarksOverrideTheItemSettingsInTheRenderBuild) {
  SetDword(u"PlateKind", 3);
  SetDword(u"BinName", 0);
  SetDword(u"Mirror", 0);
  // The printer's values are kind 3, feed 0 and mirror 0, and the document says 1 for all three. A
  // 1 in a row thus means that the document won. ITEM_DARKNESS in the last row changes none of
  // these fields.
  struct Case {
    DWORD applied;
    DWORD kind, feed, mirror;  // expected in the render build
  } cases[] = {
      {0, 3, 0, 0},
      {ITEM_PLATEKIND, 1, 0, 0},
      {ITEM_FEED | ITEM_MIRROR, 3, 1, 1},
      {ITEM_PLATEKIND | ITEM_FEED | ITEM_MIRROR | ITEM_DARKNESS, 1, 1, 1},
  };
  for (const Case& c : cases) {
    PLATEDEVMODE r = DefaultRecord();
    r.dmPrivate.appliedItems = c.applied;
    r.dmPrivate.plateKind = 1;
    r.dmPrivate.feedMode = 1;
    r.dmPrivate.mirror = 1;
    DWORD plateIndex = 0, plateKind = 0, feedMode = 0, mirror = 0;
    ItemSettingsView v;
    v.printer = use_.get();
    v.plateIndex = &plateIndex;
    v.plateKind = &plateKind;
    v.feedMode = &feedMode;
    v.mirror = &mirror;
    v.devMode = &r;
    LoadItemRegistry(&v);
    // The interface build expects the printer's values in every row: the document's marks have no
    // effect on its load.
    EXPECT_EQ(plateKind, ForBuild(3u, c.kind)) << "applied " << c.applied;
    EXPECT_EQ(feedMode, ForBuild(0u, c.feed)) << "applied " << c.applied;
    EXPECT_EQ(mirror, ForBuild(0u, c.mirror)) << "applied " << c.applied;
  }
}

#if defined(KELVRA_SETTINGS_INTERFACE)
TEST_F(PropertiesTest, SavePrinterPropertiesStoresRecordAndSingleValues) {
  Bytes record = PropertiesBytes(1, 4, 2, 12);
  Put32(record.data(), 4, 0xDEADBEEF);  // the reserved field is always stored as 0
  auto* p = reinterpret_cast<PRINTERPROPERTIES*>(record.data());
  EXPECT_TRUE(SavePrinterProperties(admin_.get(), p, 40));
  // The record is built with a zero reserved field, so this comparison proves that the 0xDEADBEEF
  // was not stored.
  EXPECT_EQ(Stored(u"PrinterData"), PropertiesBytes(1, 4, 2, 12));
  EXPECT_EQ(Stored(u"PrinterDataSize"), Bytes({40, 0, 0, 0}));
  // The four settings are also stored one by one, as little-endian numbers, which is what readers
  // fall back to when the record cannot be read.
  EXPECT_EQ(Stored(u"MonoColor"), Bytes({1, 0, 0, 0}));
  EXPECT_EQ(Stored(u"Darkness"), Bytes({4, 0, 0, 0}));
  EXPECT_EQ(Stored(u"Dither"), Bytes({2, 0, 0, 0}));
  EXPECT_EQ(Stored(u"Copies"), Bytes({12, 0, 0, 0}));
  EXPECT_EQ(Properties(), PropertiesBytes(1, 4, 2, 12));
}

TEST_F(PropertiesTest, RefusedWritesReportFailureAndChangeNothing) {
  // Through a use-only handle every write is refused.
  Bytes record = PropertiesBytes(1, 4, 2, 12);
  EXPECT_FALSE(
      SavePrinterProperties(use_.get(), reinterpret_cast<PRINTERPROPERTIES*>(record.data()), 40));
  EXPECT_TRUE(Stored(u"PrinterData").empty());
  EXPECT_TRUE(Stored(u"Darkness").empty());

  // A refused size value: the data value is not written.
  KvSpoolerFailPrinterDataWrite(u"PrinterDataSize", 1, 0);
  EXPECT_FALSE(SavePrinterDataToRegistry(admin_.get(), record.data(), 40, 2));
  EXPECT_TRUE(Stored(u"PrinterData").empty());
  // A refused data value: FALSE, the size value was written.
  KvSpoolerFailPrinterDataWrite(u"PrinterData", 1, 0);
  EXPECT_FALSE(SavePrinterDataToRegistry(admin_.get(), record.data(), 40, 2));
  // A failed save is not rolled back: the new size remains although the data is missing.
  EXPECT_EQ(Stored(u"PrinterDataSize"), Bytes({40, 0, 0, 0}));
  // Each injected refusal hits one write, so this repeated save goes through.
  EXPECT_TRUE(SavePrinterDataToRegistry(admin_.get(), record.data(), 40, 2));
  EXPECT_EQ(Stored(u"PrinterData"), record);
}

TEST_F(PropertiesTest, SaveItemPropertiesWritesEveryValue) {
  DWORD plateIndex = 6, plateKind = 2, feedMode = 1, mirror = 1;
  ItemSettingsView v;
  v.printer = admin_.get();
  v.plateIndex = &plateIndex;
  v.plateKind = &plateKind;
  v.feedMode = &feedMode;
  v.mirror = &mirror;
  v.selectedPlateName = u"Plate(40mmX150mm)";
  EXPECT_TRUE(SaveItemProperties(&v));
  EXPECT_EQ(Stored(u"PlateName"), Bytes({6, 0, 0, 0}));
  EXPECT_EQ(Stored(u"PlateKind"), Bytes({2, 0, 0, 0}));
  EXPECT_EQ(Stored(u"BinName"), Bytes({1, 0, 0, 0}));
  EXPECT_EQ(Stored(u"Mirror"), Bytes({1, 0, 0, 0}));
  // The name is stored as a whole field of 64 bytes: 17 characters take 34 bytes and the remaining
  // 30 are zero.
  Bytes name(64, 0);
  PutWide(name.data(), 0, u"Plate(40mmX150mm)");
  EXPECT_EQ(Stored(u"PlateNameSz"), name);

  // Without a selected plate the stored name is left as it was.
  v.selectedPlateName = nullptr;
  plateIndex = 1;
  EXPECT_TRUE(SaveItemProperties(&v));
  EXPECT_EQ(Stored(u"PlateNameSz"), name);
  EXPECT_EQ(Stored(u"PlateName"), Bytes({1, 0, 0, 0}));

  // A use-only handle: still TRUE, nothing stored.
  v.printer = use_.get();
  plateIndex = 3;
  // Unlike SavePrinterProperties, this function returns TRUE although the writes were refused, so
  // its result does not tell a caller whether the values were stored.
  EXPECT_TRUE(SaveItemProperties(&v));
  EXPECT_EQ(Stored(u"PlateName"), Bytes({1, 0, 0, 0}));
}
#endif

}  // namespace
