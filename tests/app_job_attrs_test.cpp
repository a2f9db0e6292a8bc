// What kelvra-app's job attributes and printer attributes say, run for real on a loopback server
// (tests/support/app_server.h): page-ranges print exactly their pages (decoded), values the printer
// does not know are refused when the job is submitted, a failed job says why in the words
// `kelvra print` uses for the same file (its stderr, run beside), a job's pre-flight findings on
// its page and the Last Job page as `kelvra print --check` states them, and the inks' names and
// colours as ipptool reads them.
//
// A PDF page p of the 40 x 150 mm plate holds one box at column 24 + 60 p; on a 40 mm plate page
// column x prints as head dot 120 + x, so a decoded page's first inked dot names the page it came
// from.
#include <cups/cups.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_server.h"
#include "browser.h"
#include "decoder.h"
#include "job_dots.h"
#include "make_documents.h"
#include "process.h"
#include "raster_writer.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using Bytes = std::vector<uint8_t>;

constexpr const char* kPlate40 = "om_plate-40mmx150mm_40x150mm";
constexpr int kPdfPages = 5;

int BoxColumn(int page) {  // 0-based page of the PDF
  return 24 + 60 * page;
}

class AppJobAttrsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new AppServer;
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
    std::vector<kelvra::test::PdfPage> pages;
    for (int p = 0; p < kPdfPages; ++p) pages.push_back({40, 150, {{BoxColumn(p), 118, 40, 94}}});
    kelvra::test::WritePdf(server_->File("five.pdf"), pages);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(server_, nullptr); }

  // An IPP request of `op` to the printer with the job attributes given as name=value (CUPS's
  // encoding) and `document` when not empty; the response (the caller deletes it).
  static ipp_t* Send(ipp_op_t op, const std::vector<std::string>& attributes,
                     const std::string& format = "application/pdf",
                     const std::string& document = "") {
    http_t* http = httpConnect2("127.0.0.1", server_->port(), nullptr, AF_INET,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    if (http == nullptr) return nullptr;
    ipp_t* request = ippNewRequest(op);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 server_->printerUri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
    if (op != IPP_OP_CREATE_JOB) {
      ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   format.c_str());
    }
    cups_option_t* options = nullptr;
    int count = 0;
    for (const std::string& a : attributes) {
      const size_t eq = a.find('=');
      count = cupsAddOption(a.substr(0, eq).c_str(), a.substr(eq + 1).c_str(), count, &options);
    }
    cupsEncodeOptions2(request, count, options, IPP_TAG_JOB);
    cupsFreeOptions(count, options);
    const std::string resource = "/ipp/print/" + std::string(AppServer::kPrinter);
    ipp_t* response = document.empty()
                          ? cupsDoRequest(http, request, resource.c_str())
                          : cupsDoFileRequest(http, request, resource.c_str(), document.c_str());
    httpClose(http);
    return response;
  }

  // The printer's jobs of every state, by Get-Jobs.
  static int JobCount() {
    http_t* http = httpConnect2("127.0.0.1", server_->port(), nullptr, AF_INET,
                                HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
    ipp_t* request = ippNewRequest(IPP_OP_GET_JOBS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 server_->printerUri().c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr, "all");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "job-id");
    const std::string resource = "/ipp/print/" + std::string(AppServer::kPrinter);
    ipp_t* response = cupsDoRequest(http, request, resource.c_str());
    httpClose(http);
    int count = 0;
    for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
         a = ippNextAttribute(response)) {
      if (ippGetName(a) != nullptr && std::string(ippGetName(a)) == "job-id") ++count;
    }
    ippDelete(response);
    return count;
  }

  static AppServer* server_;
  kelvra::test::TempStore store_;  // for `kelvra print`
};

AppServer* AppJobAttrsTest::server_ = nullptr;

// The PDF page each decoded page came from, by its box's first inked head dot; -1 when the page
// holds no ink where a box of the PDF would print.
std::vector<int> PagesPrinted(const Bytes& bytes) {
  kelvra::decoder::Job job;
  kelvra::decoder::DecodeError error;
  EXPECT_TRUE(kelvra::decoder::DecodeJob(bytes, &job, &error)) << error.what();
  std::map<int, int> firstDot;  // decoded page -> first inked head dot
  for (const auto& dot : kelvra::test::JobDots(job)) {
    const int page = std::get<0>(dot), column = std::get<3>(dot);
    if (!firstDot.count(page) || column < firstDot[page]) firstDot[page] = column;
  }
  std::vector<int> pages;
  for (size_t p = 0; p < job.pages.size(); ++p) {
    int from = -1;
    for (int q = 0; q < kPdfPages; ++q) {
      if (firstDot.count(static_cast<int>(p)) &&
          std::abs(firstDot[static_cast<int>(p)] - (120 + BoxColumn(q))) <= 1) {
        from = q;
      }
    }
    pages.push_back(from);
  }
  return pages;
}

// page-ranges picks the PDF's pages: a range past the last page ends there; one that begins past
// it is refused saying so, as a document that cannot be printed.
TEST_F(AppJobAttrsTest, PageRangesPrintExactlyTheirPages) {
  const struct {
    const char* ranges;      // "" for none
    std::vector<int> pages;  // 0-based pages of the PDF; empty: refused
  } cases[] = {
      {"", {0, 1, 2, 3, 4}}, {"2-2", {1}}, {"2-4", {1, 2, 3}},
      {"4-9", {3, 4}},       {"5-5", {4}}, {"6-7", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("page-ranges ") + c.ranges);
    unlink(server_->outputPath().c_str());
    std::vector<std::string> attributes = {std::string("media=") + kPlate40, "job-name=five.pdf"};
    if (*c.ranges != '\0') attributes.push_back(std::string("page-ranges=") + c.ranges);
    const AppServer::JobOutcome outcome =
        server_->Print(server_->File("five.pdf"), "application/pdf", attributes);
    ASSERT_EQ(outcome.error, "") << server_->LogTail();
    if (c.pages.empty()) {
      EXPECT_EQ(outcome.state, "aborted");
      EXPECT_EQ(outcome.message, "page-ranges \"6-7\": page 6 is not among the job's 5 pages");
      EXPECT_EQ(outcome.reasons, std::vector<std::string>{"document-unprintable-error"});
      continue;
    }
    EXPECT_EQ(outcome.state, "completed") << outcome.message;
    EXPECT_EQ(PagesPrinted(kelvra::test::ReadFile(server_->outputPath())), c.pages);
  }
}

// page-ranges pick the pages of a PWG raster too: page p of three holds a bar at column 24 + 60 p.
TEST_F(AppJobAttrsTest, PageRangesPickThePagesOfARaster) {
  const std::string pwg = server_->File("three.pwg");
  {
    kelvra::test::RasterWriter writer(pwg, CUPS_RASTER_WRITE_PWG);
    for (int p = 0; p < 3; ++p) {
      cups_page_header2_t header = kelvra::test::RasterHeader(40, 150, 400, 100);
      std::snprintf(header.MediaClass, sizeof header.MediaClass, "PwgRaster");
      std::vector<uint8_t> pixels(size_t{400} * 100 * 3, 255);
      for (int y = 10; y < 90; ++y) {
        for (int x = BoxColumn(p); x < BoxColumn(p) + 40; ++x) {
          std::fill_n(&pixels[(size_t{400} * y + x) * 3], 3, 0);
        }
      }
      writer.Page(header, pixels.data());
    }
  }
  const struct {
    const char* ranges;
    std::vector<int> pages;  // empty: refused
  } cases[] = {{"2-3", {1, 2}}, {"1-1", {0}}, {"3-8", {2}}, {"4-4", {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("page-ranges ") + c.ranges);
    unlink(server_->outputPath().c_str());
    const AppServer::JobOutcome outcome =
        server_->Print(pwg, "image/pwg-raster",
                       {std::string("media=") + kPlate40, std::string("page-ranges=") + c.ranges});
    ASSERT_EQ(outcome.error, "") << server_->LogTail();
    if (c.pages.empty()) {
      EXPECT_EQ(outcome.state, "aborted");
      EXPECT_EQ(outcome.message, "page-ranges \"4-4\": page 4 is not among the job's 3 pages");
      continue;
    }
    EXPECT_EQ(outcome.state, "completed") << outcome.message << server_->LogTail();
    EXPECT_EQ(PagesPrinted(kelvra::test::ReadFile(server_->outputPath())), c.pages);
  }
}

// A value the printer does not know is refused by Print-Job, Create-Job and Validate-Job with
// client-error-attributes-or-values-not-supported, the attribute in the unsupported group and the
// value named in the status message; no job is made. A document format the printer does not take
// is refused as such.
TEST_F(AppJobAttrsTest, UnknownValuesAreRefusedWhenTheJobIsSubmitted) {
  const struct {
    std::string attribute;    // as CUPS encodes options
    std::string unsupported;  // the attribute named in the unsupported group
    std::string named;        // what the status message must name
  } cases[] = {
      {"kelvra-halftone=dots", "kelvra-halftone", "kelvra-halftone \"dots\""},
      {"kelvra-mirror=sideways", "kelvra-mirror", "kelvra-mirror"},
      {"media-col={media-type=cardboard}", "media-col", "media-type \"cardboard\""},
      {"media-col={media-source=tray-9}", "media-col", "media-source \"tray-9\""},
  };
  const int jobsBefore = JobCount();
  for (const auto& c : cases) {
    for (ipp_op_t op : {IPP_OP_PRINT_JOB, IPP_OP_CREATE_JOB, IPP_OP_VALIDATE_JOB}) {
      SCOPED_TRACE(c.attribute + " in " + ippOpString(op));
      ipp_t* response = Send(op, {c.attribute}, "application/pdf",
                             op == IPP_OP_PRINT_JOB ? server_->File("five.pdf") : std::string());
      ASSERT_NE(response, nullptr) << cupsLastErrorString();
      EXPECT_EQ(ippGetStatusCode(response), IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES);
      const char* message =
          ippGetString(ippFindAttribute(response, "status-message", IPP_TAG_TEXT), 0, nullptr);
      EXPECT_NE(std::string(message != nullptr ? message : "").find(c.named), std::string::npos)
          << (message != nullptr ? message : "");
      bool named = false;
      for (ipp_attribute_t* a = ippFirstAttribute(response); a != nullptr;
           a = ippNextAttribute(response)) {
        named = named || (ippGetGroupTag(a) == IPP_TAG_UNSUPPORTED_GROUP &&
                          ippGetName(a) != nullptr && c.unsupported == ippGetName(a));
      }
      EXPECT_TRUE(named);
      EXPECT_EQ(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), nullptr);
      ippDelete(response);
    }
  }
  // The known values pass.
  ipp_t* valid =
      Send(IPP_OP_VALIDATE_JOB, {"kelvra-halftone=line-art", "media-col={media-source=auto}"});
  ASSERT_NE(valid, nullptr);
  EXPECT_EQ(ippGetStatusCode(valid), IPP_STATUS_OK);
  ippDelete(valid);
  // A format the printer does not take.
  kelvra::test::WriteText(server_->File("note.txt"), "hello\n");
  ipp_t* text = Send(IPP_OP_PRINT_JOB, {}, "text/plain", server_->File("note.txt"));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(ippGetStatusCode(text), IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED);
  ippDelete(text);
  EXPECT_EQ(JobCount(), jobsBefore);
}

// A job that fails says why in its job-state-message, in the words `kelvra print` writes on
// stderr for the same file: the reason as the CLI states it, the file named as the job names it,
// and no option of the command line (the CLI's "--fit" is print-scaling=fit here); its
// job-state-reasons say whether the document could not be read or not be printed.
TEST_F(AppJobAttrsTest, AFailedJobSaysWhyInTheWordsOfKelvraPrint) {
  const std::string dir = server_->dir();
  kelvra::test::WriteText(dir + "/note.txt", "just some text\n");
  {
    kelvra::test::WritePdf(dir + "/whole.pdf", {{40, 150, {{24, 118, 94, 94}}}});
    const Bytes whole = kelvra::test::ReadFile(dir + "/whole.pdf");
    kelvra::test::WriteText(dir + "/damaged.pdf",
                            std::string(whole.begin(), whole.begin() + whole.size() / 3));
  }
  kelvra::test::WriteRgbPng(dir + "/wide.png", 7000, 4, [](int, int) {
    return kelvra::test::Rgb8{0, 0, 0};
  });
  kelvra::test::WritePdf(dir + "/large.pdf", {{90, 600, {{24, 118, 94, 94}}}});
  const struct {
    const char* file;
    const char* format;
    std::vector<std::string> appAttributes;
    std::vector<std::string> cliArgs;
    const char* reason;
  } cases[] = {
      {"note.txt", "application/octet-stream", {}, {}, "document-format-error"},
      {"damaged.pdf", "application/pdf", {}, {}, "document-format-error"},
      {"wide.png", "image/png", {"print-scaling=none"}, {}, "document-unprintable-error"},
      {"large.pdf", "application/pdf", {"print-scaling=none"}, {}, "document-unprintable-error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = dir + "/" + c.file;
    std::vector<std::string> args = {"print", path, "--plate", "40x150", "-o", dir + "/cli.prn"};
    args.insert(args.end(), c.cliArgs.begin(), c.cliArgs.end());
    const kelvra::test::KelvraResult cli = kelvra::test::RunKelvra(store_, args);
    ASSERT_NE(cli.status, 0) << cli.err;
    // The CLI's line, with the file as the job names it, up to its first command line option.
    std::string expected = cli.err.substr(0, cli.err.find('\n'));
    ASSERT_EQ(expected.rfind("kelvra: ", 0), 0u) << expected;
    expected = expected.substr(8);
    for (size_t at = expected.find(path); at != std::string::npos; at = expected.find(path)) {
      expected.replace(at, path.size(), c.file);
    }
    const std::string reasonPart = expected.substr(0, expected.find("--"));

    std::vector<std::string> attributes = c.appAttributes;
    attributes.push_back(std::string("media=") + kPlate40);
    attributes.push_back(std::string("job-name=") + c.file);
    const AppServer::JobOutcome outcome = server_->Print(path, c.format, attributes);
    ASSERT_EQ(outcome.error, "") << server_->LogTail();
    EXPECT_EQ(outcome.state, "aborted");
    EXPECT_EQ(outcome.message.substr(0, reasonPart.size()), reasonPart)
        << "app: " << outcome.message << "\ncli: " << expected;
    EXPECT_EQ(outcome.message.find("--"), std::string::npos) << outcome.message;
    EXPECT_EQ(outcome.reasons, std::vector<std::string>{c.reason});
    if (expected.find("--fit") != std::string::npos) {
      EXPECT_NE(outcome.message.find("print-scaling=fit"), std::string::npos) << outcome.message;
    }
  }
}

// A job printed with pre-flight findings says so in its message and reasons, and its page and
// the Last Job page list each finding as `kelvra print --check` writes it for the same picture; a
// job printed clean after it leaves the Last Job page without findings.
TEST_F(AppJobAttrsTest, AJobsFindingsAreOnItsPageAndTheLastJobPage) {
  const std::string light = server_->File("light.png");
  // Light yellow that prints no ink beside black that does.
  kelvra::test::WriteRgbPng(light, 200, 100, [](int x, int) {
    return x < 100 ? kelvra::test::Rgb8{240, 240, 200} : kelvra::test::Rgb8{0, 0, 0};
  });
  const kelvra::test::KelvraResult cli =
      kelvra::test::RunKelvra(store_, {"print", light, "--plate", "40x150", "--color", "--check"});
  ASSERT_EQ(cli.status, 3) << cli.err;
  std::vector<std::string> findings;
  for (size_t at = 0, end; (end = cli.out.find('\n', at)) != std::string::npos; at = end + 1) {
    findings.push_back(cli.out.substr(at, end - at));
  }
  ASSERT_EQ(findings.size(), 1u) << cli.out;

  const AppServer::JobOutcome outcome = server_->Print(
      light, "image/png",
      {std::string("media=") + kPlate40, "print-color-mode=color", "job-name=light.png"});
  ASSERT_EQ(outcome.state, "completed") << outcome.message << server_->LogTail();
  EXPECT_EQ(outcome.message, "Printed with 1 pre-flight finding: " + findings[0]);
  EXPECT_NE(
      std::find(outcome.reasons.begin(), outcome.reasons.end(), "job-completed-with-warnings"),
      outcome.reasons.end());
  const std::string jobPage = "/Plate_Printer/job?id=" + std::to_string(outcome.id);
  for (const std::string& page : {jobPage, std::string("/Plate_Printer/last-job")}) {
    SCOPED_TRACE(page);
    const kelvra::test::HttpResponse answer =
        kelvra::test::HttpRequest(server_->port(), "GET", page);
    ASSERT_EQ(answer.status, 200) << answer.error;
    EXPECT_NE(answer.body.find("<li>" + findings[0] + "</li>"), std::string::npos) << answer.body;
  }

  const AppServer::JobOutcome clean =
      server_->Print(server_->File("five.pdf"), "application/pdf",
                     {std::string("media=") + kPlate40, "page-ranges=1-1", "job-name=five.pdf"});
  ASSERT_EQ(clean.state, "completed") << clean.message;
  EXPECT_EQ(clean.message, "Job completed.");
  const kelvra::test::HttpResponse last =
      kelvra::test::HttpRequest(server_->port(), "GET", "/Plate_Printer/last-job");
  EXPECT_EQ(last.body.find(findings[0]), std::string::npos);
  EXPECT_NE(last.body.find("None: the job printed as it was sent."), std::string::npos);
  // The earlier job's page keeps its findings; a job the printer does not have is said so.
  EXPECT_NE(kelvra::test::HttpRequest(server_->port(), "GET", jobPage).body.find(findings[0]),
            std::string::npos);
  EXPECT_NE(kelvra::test::HttpRequest(server_->port(), "GET", "/Plate_Printer/job?id=999")
                .body.find("The printer has no job 999."),
            std::string::npos);
}

// The inks as ipptool reads the printer's attributes: the driver's five ink names with their
// colours, and levels the printer does not report given as unknown (-1).
TEST_F(AppJobAttrsTest, TheInksAreNamedAndColouredAsTheDriverHasThem) {
  const std::string test = server_->File("markers.test");
  kelvra::test::WriteText(test,
                          "{\n OPERATION Get-Printer-Attributes\n GROUP operation-attributes-tag\n"
                          " ATTR charset attributes-charset utf-8\n"
                          " ATTR naturalLanguage attributes-natural-language en\n"
                          " ATTR uri printer-uri $uri\n"
                          " ATTR keyword requested-attributes marker-names,marker-colors,"
                          "marker-levels,marker-types,printer-supply\n STATUS successful-ok\n"
                          " DISPLAY marker-names\n DISPLAY marker-colors\n DISPLAY marker-levels\n"
                          " DISPLAY marker-types\n DISPLAY printer-supply\n}\n");
  const kelvra::test::ProcessResult run =
      kelvra::test::RunProcess({"ipptool", "-t", server_->printerUri(), test}, {});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  auto value = [&run](const std::string& name) {
    const size_t at = run.out.find(name + " (");
    if (at == std::string::npos) return std::string();
    const size_t eq = run.out.find(" = ", at);
    return run.out.substr(eq + 3, run.out.find('\n', eq) - eq - 3);
  };
  EXPECT_EQ(value("marker-names"), "black,red,green,blue,yellow");
  EXPECT_EQ(value("marker-colors"), "#000000,#FF0000,#00CC00,#0000FF,#FFFF00");
  EXPECT_EQ(value("marker-levels"), "-1,-1,-1,-1,-1");
  EXPECT_EQ(value("marker-types"), "ink,ink,ink,ink,ink");
  const std::string supply = value("printer-supply");
  for (const char* colorant : {"black", "red", "green", "blue", "yellow"}) {
    EXPECT_NE(supply.find(std::string("level=-1;colorantname=") + colorant + ";"),
              std::string::npos)
        << supply;
  }
  EXPECT_EQ(supply.find("no-color"), std::string::npos) << supply;
}

}  // namespace
