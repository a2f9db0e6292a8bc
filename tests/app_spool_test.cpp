// The printer application's spool: a document larger than job-k-octets-supported is refused as
// it streams in, before more than the limit is written, and the documents of all pending jobs
// together stay within the spool quota; both with client-error-request-entity-too-large.
#include <cups/cups.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;

// The bytes the regular files of a folder hold, leaving out those whose names end in `except`.
uint64_t FolderBytes(const std::string& folder, const std::string& except = "") {
  uint64_t total = 0;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  while (dirent* e = readdir(dir)) {
    const std::string name = e->d_name;
    if (!except.empty() && name.size() >= except.size() &&
        name.compare(name.size() - except.size(), except.size(), except) == 0) {
      continue;
    }
    struct stat st {};
    if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      total += static_cast<uint64_t>(st.st_size);
    }
  }
  closedir(dir);
  return total;
}

struct Sent {
  ipp_status_t status = IPP_STATUS_OK;
  std::string message;
  int jobId = 0;
};

// Print-Job of `bytes` bytes of a PDF's first line and zeros, sent chunked (no length given), as
// a job held until released when `hold`.
Sent SendChunked(const AppServer& server, uint64_t bytes, bool hold) {
  Sent sent;
  http_t* http = httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET,
                              HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  if (http == nullptr) {
    sent.status = IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    return sent;
  }
  httpSetTimeout(http, 60, nullptr, nullptr);
  const std::string resource = "/ipp/print/" + std::string(AppServer::kPrinter);
  ipp_t* request = ippNewRequest(IPP_OP_PRINT_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               server.printerUri().c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, "test");
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
               "application/pdf");
  if (hold) {
    ippAddString(request, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-hold-until", nullptr, "indefinite");
  }
  if (cupsSendRequest(http, request, resource.c_str(), CUPS_LENGTH_VARIABLE) ==
      HTTP_STATUS_CONTINUE) {
    std::vector<char> chunk(1 << 20, 0);
    const char head[] = "%PDF-1.4\n";
    std::memcpy(chunk.data(), head, sizeof head - 1);
    for (uint64_t left = bytes; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
      if (cupsWriteRequestData(http, chunk.data(), n) != HTTP_STATUS_CONTINUE) break;
      chunk[0] = 0;
      left -= n;
    }
  }
  ipp_t* response = cupsGetResponse(http, resource.c_str());
  sent.status = cupsLastError();
  sent.message = cupsLastErrorString();
  sent.jobId = ippGetInteger(ippFindAttribute(response, "job-id", IPP_TAG_INTEGER), 0);
  ippDelete(response);
  ippDelete(request);
  httpClose(http);
  return sent;
}

// The upper bound of the printer's job-k-octets-supported, or 0.
int KOctetsSupported(const AppServer& server) {
  http_t* http = httpConnect2("127.0.0.1", server.port(), nullptr, AF_INET,
                              HTTP_ENCRYPTION_IF_REQUESTED, 1, 5000, nullptr);
  if (http == nullptr) return 0;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               server.printerUri().c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "job-k-octets-supported");
  ipp_t* response =
      cupsDoRequest(http, request, ("/ipp/print/" + std::string(AppServer::kPrinter)).c_str());
  int upper = 0;
  ippGetRange(ippFindAttribute(response, "job-k-octets-supported", IPP_TAG_RANGE), 0, &upper);
  ippDelete(response);
  httpClose(http);
  return upper;
}

// The limits are PAPPL's, through our patch of it (scripts/pappl); a PAPPL without it says so by
// a job-k-octets-supported of the spool's whole file system.
#define SKIP_WITHOUT_LIMITS(server)                                                      \
  if (KOctetsSupported(server) != 131072) {                                              \
    GTEST_SKIP() << "this PAPPL has no document limit (scripts/pappl/"                   \
                    "pappl-1.3.1-document-limit.patch): job-k-octets-supported goes to " \
                 << KOctetsSupported(server);                                            \
  }

TEST(AppSpool, AGigabyteDocumentIsRefusedBeforeTheLimitIsWritten) {
  AppServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  SKIP_WITHOUT_LIMITS(server);
  const std::string spool = server.stateDir() + "/spool";

  std::atomic<bool> done{false};
  uint64_t most = 0;
  std::thread watch([&] {
    while (!done) {
      most = std::max(most, FolderBytes(spool));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  const Sent sent = SendChunked(server, uint64_t{1} << 30, false);
  done = true;
  watch.join();
  EXPECT_EQ(sent.status, IPP_STATUS_ERROR_REQUEST_ENTITY) << sent.message;
  EXPECT_EQ(sent.message, "The document is larger than 134217728 bytes.");
  EXPECT_LE(most, uint64_t{128} << 20);
  // Nothing of the document stays. The refused job itself stays among the printer's jobs, so when
  // the state was saved while the document streamed in (a slow upload on a busy machine), the
  // job's few hundred bytes of attributes (its .ipp file) stay with it; they are no document.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (FolderBytes(spool, ".ipp") != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(FolderBytes(spool, ".ipp"), 0u);
  EXPECT_LT(FolderBytes(spool), uint64_t{4096});
}

TEST(AppSpool, PendingJobsStayWithinTheQuota) {
  AppServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error, {}, {"spool-quota=5"})) << error;
  SKIP_WITHOUT_LIMITS(server);
  const uint64_t kThree = uint64_t{3} << 20;
  const Sent first = SendChunked(server, kThree, true);
  ASSERT_EQ(first.status, IPP_STATUS_OK) << first.message;
  const Sent second = SendChunked(server, kThree, true);
  EXPECT_EQ(second.status, IPP_STATUS_ERROR_REQUEST_ENTITY) << second.message;
  EXPECT_EQ(second.message, "The spool is full: its pending jobs may hold at most 5242880 bytes.");
  EXPECT_LE(FolderBytes(server.stateDir() + "/spool"), uint64_t{5} << 20);
}

}  // namespace
