// Tests of the printer command stream: the plane header's bytes, the write primitives and their
// error flag, and the header formatter.
#include "render/command.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/engine.h"
#include "platform/engine_control.h"
#include "platform/spooler.h"
#include "render/pdev.h"
#include "render_fixture.h"
#include "test_support.h"

namespace {

using kelvra::test::RenderStoreTest;

// ---- VSPRINTF -------------------------------------------------------------------------------

struct FormatCase {
  const char* format;
  LONG value;
  const char* expected;
};

// Expected texts worked out by hand from the conversion rules.
const FormatCase kFormatCases[] = {
    {"%x", 0, "00"},
    {"%x", 0x123, "123"},
    {"%x", 5, "05"},
    {"%X", 0xABCDEF, "ABCDEF"},
    {"%x", -1, "FFFFFFFF"},
    {"%b", 5, "true"},
    {"%b", 0, "false"},
    {"%f", -384, "-1.5"},          // -1 and 128/256
    {"%f", 3 * 256 + 64, "3.25"},  // fraction 64: (6400000/256 + 50) / 100 = 250
    {"%f", 1, "0.004"},            // (390 + 50) / 100 = 4
    {"%f", 255, "0.996"},          // (99609 + 50) / 100 = 996
    {"%f", 512, "2"},              // no fraction, no point
    {"%f", -256, "-1"},
    {"%d", -5, "-5"},
    {"%d", INT_MIN, "-2147483648"},
    {"%l", 472, "472"},
    {"%u", -1, "4294967295"},
    {"%c", 0x141, "A"},  // the lowest byte only
    {"a%%b", 7, "a%b"},  // takes no value
    {"end%", 7, "end"},  // a trailing "%" is dropped
    {"%q", 7, "q"},      // an unknown conversion is the character itself
    {"[%d]", 0, "[0]"},
};

TEST(VsprintfTest, ConvertsEachCaseOfTheTable) {
  for (const FormatCase& c : kFormatCases) {
    char buffer[32];
    memset(buffer, 0x7F, sizeof(buffer));
    const int n = SPRINTF(buffer, c.format, c.value);
    EXPECT_STREQ(buffer, c.expected) << "format " << c.format << " value " << c.value;
    EXPECT_EQ(n, static_cast<int>(strlen(c.expected))) << c.format;
    // Nothing is written behind the terminator.
    EXPECT_EQ(buffer[strlen(c.expected) + 1], 0x7F) << c.format;
  }
}

TEST(VsprintfTest, TakesValuesInOrderAndStrings) {
  char buffer[64];
  EXPECT_EQ(SPRINTF(buffer, "%s=%d,%x %b", "width", 472, 255, 0), 18);
  EXPECT_STREQ(buffer, "width=472,FF false");
  EXPECT_EQ(SPRINTF(buffer, "no values"), 9);
  EXPECT_STREQ(buffer, "no values");
}

// ---- Header and writes ----------------------------------------------------------------------

// A device instance as far as the command stream reads it, writing into a job on a file.
class CommandTest : public RenderStoreTest {
 protected:
  void SetUp() override {
    RenderStoreTest::SetUp();
    ASSERT_NE(printer(), nullptr);
    memset(&pdev_, 0, sizeof(pdev_));
    memset(&props_, 0, sizeof(props_));
    pdev_.signature = pdev_.endSignature = kPdevSignature;
    pdev_.printer = printer();
    pdev_.printerProps = &props_;
    // The example of a portrait 40 mm x 150 mm plate, manual feeding, plate type 0, density 3,
    // one copy, monochrome.
    props_.darkness = 3;
    props_.monoColor = 0;
    pdev_.copies = 1;
    pdev_.formInfo.paperWidth = 40000;
    pdev_.formInfo.paperHeight = 150000;
    pdev_.formInfo.imageableArea = {0, 0, 40000, 150000};
    memset(&surface_, 0, sizeof(surface_));
    surface_.dhpdev = reinterpret_cast<DHPDEV>(&pdev_);
    StartJob();
    KvEngResetFaults();
  }

  void TearDown() override {
    if (jobOpen_) EndDocPrinter(printer());
    RenderStoreTest::TearDown();
  }

  void StartJob() {
    jobPath_ = TempPath("job.prn");
    std::u16string path16(jobPath_.begin(), jobPath_.end());
    DOC_INFO_1W doc{const_cast<LPWSTR>(u"command test"), path16.data(), nullptr};
    ASSERT_GT(StartDocPrinterW(printer(), 1, reinterpret_cast<LPBYTE>(&doc)), 0u);
    jobOpen_ = true;
  }

  // Ends the job and returns every byte it received.
  std::string JobBytes() {
    EXPECT_TRUE(EndDocPrinter(printer()));
    jobOpen_ = false;
    std::ifstream in(jobPath_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  PDEV pdev_;
  PRINTERPROPERTIES props_;
  SURFOBJ surface_;
  std::string jobPath_;
  bool jobOpen_ = false;
};

TEST_F(CommandTest, PlaneHeaderOfTheWorkedExample) {
  EXPECT_TRUE(HeaderPrint(&surface_, 0, 100, 500));
  // ESC g K a 3 0001 0472 0100 1171 0500 k: 1771 dots long, 1771 - 100 - 500 = 1171.
  EXPECT_EQ(JobBytes(), std::string("\x1bgKa300010472010011710500k"));
  // Unbuffered: 4 single writes, then pad characters one by one before each field's text.
  EXPECT_EQ(KvEngWriteCalls(), 16u);
}

struct HeaderCase {
  const char* what;
  LONG paperWidth, paperHeight;  // formInfo after the head cut and landscape turn
  DWORD landscape, fullPaperWidth;
  DWORD feedMode, plateKind, darkness, monoColor;
  LONG copies;
  int plane;
  LONG top, rows;
  const char* expected;  // 26 bytes without the leading ESC
};

const HeaderCase kHeaderCases[] = {
    {"landscape gives the plate's own width and length", 150000, 40000, 1, 0, 0, 0, 3, 0, 1, 0, 100,
     500, "gKa300010472010011710500k"},
    {"80 mm plate: the full width although the page was cut", 59500, 500000, 0, 80000, 0, 0, 3, 0,
     1, 0, 0, 100, "gKa300010944000058050100k"},
    {"80 mm plate in landscape", 500000, 59500, 1, 80000, 0, 0, 3, 0, 1, 0, 0, 100,
     "gKa300010944000058050100k"},
    {"length remainder -5", 40000, 150000, 0, 0, 0, 0, 3, 0, 1, 0, 1700, 76,
     "gKa300010472170000-50076k"},
    {"five-digit copies keep their first four", 40000, 150000, 0, 0, 0, 0, 3, 0, 12345, 0, 0, 8,
     "gKa312340472000017630008k"},
    {"plate type 6 is a, feed 2 is automatic", 40000, 150000, 0, 0, 2, 6, 3, 0, 1, 0, 0, 8,
     "gUa300010472000017630008k"},
    {"plane 3 in monochrome is k", 40000, 150000, 0, 0, 0, 1, 3, 0, 1, 3, 0, 8,
     "gKv300010472000017630008k"},
    {"plane 3 in colour is b", 40000, 150000, 0, 0, 1, 2, 3, 1, 1, 3, 0, 8,
     "gUg300010472000017630008b"},
    {"yellow, plate type 5, density 10 sends its first digit", 40000, 150000, 0, 0, 0, 5, 10, 1, 1,
     4, 0, 8, "gKl100010472000017630008y"},
    {"negative density sends its sign", 40000, 150000, 0, 0, 0, 4, static_cast<DWORD>(-1), 1, 1, 1,
     0, 8, "gKs-00010472000017630008r"},
    {"plate type 3 on green", 40000, 150000, 0, 0, 0, 3, 1, 1, 999, 2, 0, 8,
     "gKd109990472000017630008g"},
    {"plane index 5 has no letter of its own", 40000, 150000, 0, 0, 0, 0, 3, 1, 1, 5, 0, 8,
     "gKa300010472000017630008k"},
};

TEST_F(CommandTest, PlaneHeaderFields) {
  EndDocPrinter(printer());
  jobOpen_ = false;
  for (const HeaderCase& c : kHeaderCases) {
    SCOPED_TRACE(c.what);
    StartJob();
    pdev_.formInfo.paperWidth = c.paperWidth;
    pdev_.formInfo.paperHeight = c.paperHeight;
    pdev_.formInfo.landscape = c.landscape;
    pdev_.fullPaperWidth = c.fullPaperWidth;
    pdev_.feedMode = c.feedMode;
    pdev_.plateKind = c.plateKind;
    props_.darkness = c.darkness;
    props_.monoColor = c.monoColor;
    pdev_.copies = c.copies;
    EXPECT_TRUE(HeaderPrint(&surface_, c.plane, c.top, c.rows));
    EXPECT_EQ(JobBytes(), std::string("\x1b") + c.expected);
    // The same bytes formatted for the page path, which sends them with the plane's rows.
    BYTE header[kPlaneHeaderBytes];
    FormatPlaneHeader(&pdev_, c.plane, c.top, c.rows, header);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), sizeof(header)),
              std::string("\x1b") + c.expected);
  }
}

TEST_F(CommandTest, WriteFailureInCopiesStopsEverything) {
  // Writes 1 to 4 are ESC g, K, a and 3; the 5th is the first pad character of the copies.
  KvEngFailWrite(5);
  EXPECT_FALSE(HeaderPrint(&surface_, 0, 100, 500));
  EXPECT_EQ(pdev_.state & PDEV_STATE_ERROR, PDEV_STATE_ERROR);
  EXPECT_EQ(KvEngWriteCalls(), 5u);

  // The flag stays: nothing more reaches the printer.
  EXPECT_FALSE(pswrite(&pdev_,
                       "\x1b"
                       "E",
                       2));
  EXPECT_FALSE(pswritezero(&pdev_, "1", 4));
  EXPECT_FALSE(HeaderPrint(&surface_, 0, 0, 8));
  EXPECT_EQ(KvEngWriteCalls(), 5u);
  EXPECT_EQ(JobBytes(), "\x1bgKa3");
}

TEST_F(CommandTest, ShortWriteSetsTheErrorFlag) {
  KvEngShortWrite(1, 1);
  EXPECT_FALSE(pswrite(&pdev_,
                       "\x1b"
                       "E",
                       2));
  EXPECT_EQ(pdev_.state & PDEV_STATE_ERROR, PDEV_STATE_ERROR);
  EXPECT_FALSE(pswrite(&pdev_,
                       "\x1b"
                       "E",
                       2));
  EXPECT_EQ(KvEngWriteCalls(), 1u);
  EXPECT_EQ(JobBytes(), "\x1b");
}

TEST_F(CommandTest, ShortWriteOfThePaddedTextFails) {
  // "12" in a field of 4: two pad writes, then the text, which comes up short.
  KvEngShortWrite(3, 1);
  EXPECT_FALSE(pswritezero(&pdev_, "12", 4));
  EXPECT_EQ(pdev_.state & PDEV_STATE_ERROR, PDEV_STATE_ERROR);
  EXPECT_EQ(JobBytes(), "001");
}

TEST_F(CommandTest, PaddedFieldsAreExactlyTheirWidth) {
  EXPECT_TRUE(pswritezero(&pdev_, "7", 4));
  EXPECT_TRUE(pswritezero(&pdev_, "123456", 4));
  EXPECT_TRUE(pswritezero(&pdev_, "-5", 4));
  EXPECT_TRUE(pswrite(&pdev_, "|", 1));
  EXPECT_EQ(JobBytes(), "0007123400-5|");
  EXPECT_EQ(pdev_.state, 0u);
}

}  // namespace
