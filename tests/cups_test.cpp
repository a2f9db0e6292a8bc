// Printing through a real CUPS: a private cupsd on a loopback port (tests/support/cupsd.h),
// queues added with lpadmin, jobs submitted with lp and awaited with ipptool, and what each job
// sent to its file: device read back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cupsd.h"
#include "test_support.h"

namespace {

using kelvra::test::Cupsd;

// A queue of CUPS's own parts only: plain text through texttotext, so the fixture can be shown to
// work without any filter of ours.
constexpr const char* kTextPpd = R"ppd(*PPD-Adobe: "4.3"
*FormatVersion: "4.3"
*FileVersion: "1.0"
*LanguageVersion: English
*LanguageEncoding: ISOLatin1
*PCFileName: "TEXT.PPD"
*Manufacturer: "Test"
*Product: "(Text)"
*ModelName: "Text"
*ShortNickName: "Text"
*NickName: "Text"
*PSVersion: "(3010.000) 0"
*LanguageLevel: "3"
*ColorDevice: False
*DefaultColorSpace: Gray
*FileSystem: False
*Throughput: "1"
*LandscapeOrientation: Plus90
*TTRasterizer: Type42
*cupsFilter2: "text/plain application/vnd.cups-raw 0 texttotext"
*OpenUI *PageSize/Media Size: PickOne
*DefaultPageSize: A4
*PageSize A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageSize
*OpenUI *PageRegion: PickOne
*DefaultPageRegion: A4
*PageRegion A4/A4: "<</PageSize[595 842]>>setpagedevice"
*CloseUI: *PageRegion
*DefaultImageableArea: A4
*ImageableArea A4: "0 0 595 842"
*DefaultPaperDimension: A4
*PaperDimension A4: "595 842"
)ppd";

TEST(CupsdFixture, RunsAQueueAndStopsTheDaemon) {
  Cupsd cupsd;
  std::string error;
  ASSERT_TRUE(cupsd.Start({}, &error)) << error;
  const std::string dir = cupsd.dir();
  EXPECT_NE(cupsd.port(), 0);

  kelvra::test::WriteFile(cupsd.File("text.ppd"), kTextPpd, std::string(kTextPpd).size());
  const std::string text = "two lines\nof text\n";
  kelvra::test::WriteFile(cupsd.File("in.txt"), text.data(), text.size());
  const std::string out = cupsd.File("text.out");
  ASSERT_TRUE(cupsd.AddQueue("Text", cupsd.File("text.ppd"), Cupsd::FileDeviceUri(out), &error))
      << error;
  const int job = cupsd.Submit("Text", cupsd.File("in.txt"), {}, &error);
  ASSERT_GT(job, 0) << error;
  const Cupsd::JobOutcome outcome = cupsd.WaitForJob("Text", job);
  ASSERT_TRUE(outcome.finished) << outcome.error;
  EXPECT_EQ(outcome.state, "completed") << cupsd.JobLog(job);
  const std::vector<uint8_t> printed = kelvra::test::ReadFile(out);
  EXPECT_EQ(std::string(printed.begin(), printed.end()).find("two lines"), 0u);

  // A client reaches the private daemon only.
  const kelvra::test::ProcessResult status = cupsd.Client({"lpstat", "-p"});
  EXPECT_NE(status.out.find("printer Text"), std::string::npos) << status.err;

  cupsd.Stop();
  EXPECT_FALSE(cupsd.running());
  EXPECT_FALSE(kelvra::test::FileExists(dir));
}

}  // namespace
