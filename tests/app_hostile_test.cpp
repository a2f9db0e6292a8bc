// Hostile documents in the printer application: a PDF that draws without end is refused with
// the limit it broke; while one draws, the Plates page is served, Cancel-Job ends it (its child
// killed) well before its page limit, and the next job prints.
#include <cups/cups.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"
#include "browser.h"
#include "make_documents.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using Clock = std::chrono::steady_clock;

const std::string kFanOut = std::string(KELVRA_HOSTILE_DIR) + "/xobject-fan-out.pdf";

// The process ids of the reader programs whose parent is `parent`.
std::vector<int> ReaderChildren(pid_t parent) {
  std::vector<int> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...
    const size_t close = line.rfind(')');
    if (close == std::string::npos || line.find("(kelvra-reader)") == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent) {
      found.push_back(pid);
    }
  }
  closedir(proc);
  return found;
}

ipp_status_t CancelJob(const AppServer& server, int id) {
  http_t* http = httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET,
                              HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  if (http == nullptr) return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
  ipp_t* request = ippNewRequest(IPP_OP_CANCEL_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               server.printerUri().c_str());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ippDelete(
      cupsDoRequest(http, request, ("/ipp/print/" + std::string(AppServer::kPrinter)).c_str()));
  httpClose(http);
  return cupsLastError();
}

// Waits (at most timeoutMs) until `done` holds.
template <typename Done>
bool WaitFor(const Done& done, int timeoutMs) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (Clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

TEST(AppHostile, APdfThatDrawsWithoutEndIsRefusedWithItsLimit) {
  AppServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error, {"KELVRA_DRAW_PAGE_SECONDS=2"})) << error;
  const AppServer::JobOutcome outcome = server.Print(kFanOut, "application/pdf", {}, 30000);
  EXPECT_EQ(outcome.error, "");
  ASSERT_TRUE(outcome.finished) << server.LogTail();
  EXPECT_EQ(outcome.state, "aborted");
  EXPECT_TRUE(outcome.message.ends_with(": drawing page 1 took more than 2 s")) << outcome.message;
  EXPECT_TRUE(ReaderChildren(server.pid()).empty());
}

// The page limit is a minute here: only Cancel-Job can end the job within the test's waits.
TEST(AppHostile, WhileAPdfDrawsThePlatesPageIsServedAndCancelEndsIt) {
  AppServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error, {"KELVRA_DRAW_PAGE_SECONDS=60"})) << error;
  AppServer::JobOutcome drawing;
  std::thread print([&] { drawing = server.Print(kFanOut, "application/pdf", {}, 20000); });
  // The job draws once its child is at work.
  const bool started = WaitFor([&] { return !ReaderChildren(server.pid()).empty(); }, 15000);
  if (!started) {
    print.join();
    FAIL() << "no reader started\n" << server.LogTail();
  }
  const kelvra::test::HttpResponse plates =
      kelvra::test::HttpRequest(server.port(), "GET", "/Plate_Printer/plates", {}, "", 10000);
  EXPECT_EQ(plates.status, 200) << plates.error;
  EXPECT_NE(plates.body.find("Plate(40mmX150mm)"), std::string::npos);

  EXPECT_EQ(CancelJob(server, 1), IPP_STATUS_OK) << cupsLastErrorString();
  print.join();
  EXPECT_EQ(drawing.id, 1);
  EXPECT_TRUE(drawing.finished) << server.LogTail();
  EXPECT_EQ(drawing.state, "canceled");
  EXPECT_TRUE(WaitFor([&] { return ReaderChildren(server.pid()).empty(); }, 5000));

  // The printer goes on: the next job prints.
  kelvra::test::WritePdf(server.File("box.pdf"), {{40, 150, {{10, 10, 50, 50}}}});
  unlink(server.outputPath().c_str());
  const AppServer::JobOutcome next = server.Print(server.File("box.pdf"), "application/pdf", {});
  EXPECT_EQ(next.state, "completed") << next.message << "\n" << server.LogTail();
  EXPECT_FALSE(kelvra::test::ReadFile(server.outputPath()).empty());
}

}  // namespace
