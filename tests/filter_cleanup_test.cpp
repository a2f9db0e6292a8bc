// The CUPS filter leaves nothing in its TMPDIR, however it ends: CUPS's cancel (SIGTERM) while
// it waits for the raster, while the printer's pipe is full, at moments spread over a whole job
// and before it has read anything; an output that was closed under it. What is left is read
// from the folder itself.
#include <cups/raster.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cups/filter_messages.h"
#include "process.h"
#include "raster_writer.h"
#include "test_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A 40 x 500 mm page of 8-bit sRGB at 300 dpi with the driver's default settings.
cups_page_header2_t LongPage() {
  cups_page_header2_t h = kelvra::test::RasterHeader(40, 500, 472, 5905);
  const unsigned settings[] = {1, 0, 3, 0, 0, 0};  // colour, no halftone, density 3
  std::copy(std::begin(settings), std::end(settings), h.cupsInteger);
  return h;
}

// Writes `pages` long pages (a black stripe on every other row, so every page sends rows) with
// `rows` rows of the last one to a file, and then to fd in large pieces, as cupsd passes a job on
// (CUPS's writer sends a row at a time, which a pipe makes slow).
void WritePages(int fd, int pages, unsigned rows) {
  char path[] = "/tmp/kelvra-raster-XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  unlink(path);
  {
    kelvra::test::RasterWriter raster(file, CUPS_RASTER_WRITE_COMPRESSED);
    const cups_page_header2_t h = LongPage();
    std::vector<unsigned char> row(h.cupsBytesPerLine, 0xFF), ink(h.cupsBytesPerLine, 0x00);
    for (int p = 0; p < pages; ++p) {
      raster.Page(
          h, [&](unsigned y) { return (y % 2 ? ink : row).data(); }, p + 1 == pages ? rows : ~0u);
    }
  }
  lseek(file, 0, SEEK_SET);
  std::vector<char> buffer(1 << 20);
  ssize_t n;
  while ((n = read(file, buffer.data(), buffer.size())) > 0) {
    if (write(fd, buffer.data(), static_cast<size_t>(n)) != n) break;  // the filter has gone
  }
  close(file);
}

// The filter as CUPS runs it, reading the raster from a pipe and writing to another.
class Filter {
 public:
  // addressSpace: a limit of the filter's address space in bytes (0: none).
  explicit Filter(const std::string& tmpdir, rlim_t addressSpace = 0) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string err = fs::path(tmpdir).parent_path().string() + "/filter.err";
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env = {"TMPDIR=" + tmpdir};
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("TMPDIR=", 0) != 0 && entry.rfind("KELVRA_STORE=", 0) != 0) {
        env.push_back(entry);
      }
    }
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {KELVRA_FILTER, "7", "user", "title", "1", "", nullptr};
    // CUPS starts filters with every signal at its default, SIGPIPE too (this test ignores it).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    EXPECT_EQ(posix_spawn(&pid_, KELVRA_FILTER, &actions, &attributes, const_cast<char**>(argv),
                          envp.data()),
              0);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (addressSpace != 0) {  // before the filter reads its first byte
      const rlimit limit{addressSpace, addressSpace};
      EXPECT_EQ(prlimit(pid_, RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }
  ~Filter() {
    if (input_ >= 0) close(input_);
    if (output_ >= 0) close(output_);
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  int input() const { return input_; }
  void CloseInput() {
    close(input_);
    input_ = -1;
  }
  void CloseOutput() {
    close(output_);
    output_ = -1;
  }
  // Bytes waiting in the output pipe.
  int Waiting() const {
    int n = 0;
    ioctl(output_, FIONREAD, &n);
    return n;
  }
  // Reads the output while the filter runs, so it never waits for the pipe.
  void Drain() {
    drainer_ = std::thread([fd = output_] {
      char buffer[65536];
      while (read(fd, buffer, sizeof buffer) > 0) {
      }
    });
  }

  // The wait status once the filter has ended (within timeoutMs), else -1.
  int Wait(int timeoutMs = 20000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (drainer_.joinable()) drainer_.join();
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }
  void Signal(int signal) { kill(pid_, signal); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread drainer_;
};

class FilterCleanupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    signal(SIGPIPE, SIG_IGN);  // the test writes to a filter that may be gone
    fs::create_directories(tmp());
  }
  std::string tmp() const { return store_.File("tmp"); }
  // What the filter left in its TMPDIR, by name.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(tmp())) {
      names.push_back(e.path().string());
    }
    return names;
  }
  // Waits until the filter's private folder is there (it has read the raster's start).
  bool FolderMade() const {
    for (int i = 0; i < 2000; ++i) {
      for (const auto& e : fs::recursive_directory_iterator(tmp())) {
        if (e.is_directory()) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::string Errors() const {
    std::string text;
    std::vector<uint8_t> bytes = kelvra::test::ReadFile(store_.File("filter.err"));
    return std::string(bytes.begin(), bytes.end());
  }

  kelvra::test::TempStore store_;
};

TEST_F(FilterCleanupTest, SigtermWhileTheRasterIsArriving) {
  Filter filter(tmp());
  WritePages(filter.input(), 1, 100);  // the page's first 100 rows, then nothing
  ASSERT_TRUE(FolderMade());
  filter.Signal(SIGTERM);
  const int status = filter.Wait();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

TEST_F(FilterCleanupTest, SigtermWhileThePrintersPipeIsFull) {
  Filter filter(tmp());
  std::thread writer([&] {
    WritePages(filter.input(), 4, ~0u);
    filter.CloseInput();
  });
  // The output pipe takes 64 KB; four long pages make some 2 MB: once the filter has begun to
  // send, it soon waits for the pipe, and stays there.
  bool sending = false;
  for (int i = 0; i < 4000 && !sending; ++i) {
    sending = filter.Waiting() > 0;
    if (!sending) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(sending) << Errors();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(filter.Wait(0), -1) << "the filter ended with its output unread: " << Errors();
  filter.Signal(SIGTERM);
  const int status = filter.Wait();
  writer.join();
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

// At moments spread over a job, from before the filter has read a byte to after it has sent
// its last: whatever it was doing, nothing stays.
TEST_F(FilterCleanupTest, SigtermAtMomentsOverAWholeJob) {
  for (const int ms : {0, 2, 10, 30, 60, 120, 250, 500}) {
    SCOPED_TRACE("SIGTERM after " + std::to_string(ms) + " ms");
    Filter filter(tmp());
    filter.Drain();
    std::thread writer([&] {
      WritePages(filter.input(), 2, ~0u);
      filter.CloseInput();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    filter.Signal(SIGTERM);
    const int status = filter.Wait();
    writer.join();
    EXPECT_NE(status, -1) << "the filter did not end";
    EXPECT_EQ(Left(), std::vector<std::string>{});
  }
}

// The ERROR: lines of the filter's messages.
std::vector<std::string> ErrorLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (line.rfind("ERROR:", 0) == 0) lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Failures the user can do something about are told in those words, on one ERROR: line, and
// the job ends as any failed job does: exit status 1, nothing left.
TEST_F(FilterCleanupTest, AnOutputClosedUnderTheFilter) {
  Filter filter(tmp());
  filter.CloseOutput();
  std::thread writer([&] {
    WritePages(filter.input(), 2, ~0u);
    filter.CloseInput();
  });
  const int status = filter.Wait();
  writer.join();
  ASSERT_TRUE(WIFEXITED(status)) << "the filter did not end of itself: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(Left(), std::vector<std::string>{});
  const std::vector<std::string> errors = ErrorLines(Errors());
  ASSERT_EQ(errors.size(), 1u) << Errors();
  EXPECT_NE(errors[0].find("output was closed"), std::string::npos) << errors[0];
}

// The filter holds one page at a time: 60 long pages, some 500 MB of pixels, print whole within
// 256 MB of address space (holding every page before the first was printed, it ran out).
TEST_F(FilterCleanupTest, ALongJobPrintsWithinLittleMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer's shadow memory needs more address space than the limit";
#endif
  Filter filter(tmp(), 256 << 20);
  filter.Drain();
  std::thread writer([&] {
    WritePages(filter.input(), 60, ~0u);
    filter.CloseInput();
  });
  const int status = filter.Wait(60000);
  writer.join();
  ASSERT_TRUE(WIFEXITED(status)) << "the filter did not end of itself: " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << Errors();
  EXPECT_TRUE(ErrorLines(Errors()).empty()) << Errors();
  EXPECT_NE(Errors().find("PAGE: 60 1"), std::string::npos) << Errors();
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

// Memory that could not be had is told as the job needing more than the filter may have.
TEST(FilterMessages, MemoryThatCouldNotBeHad) {
  const std::string message = kelvra::cups::FailureMessage(std::bad_alloc());
  EXPECT_NE(message.find("needs more memory than the filter is allowed"), std::string::npos)
      << message;
}

// A temporary folder on a file system of its own that is too small for the job's store.
// The filter keeps a job's first 4 MB in memory and writes only the rest to its folder: in a
// TMPDIR without free space a one-page job prints, and a job too long for memory ends naming the
// folder, leaving nothing there.
TEST_F(FilterCleanupTest, ATemporaryFolderWithoutFreeSpace) {
  const std::string small = store_.File("small");
  fs::create_directories(small);
  if (mount("kelvra-test", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0) {
    GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                 << "); it needs root";
  }
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{small};
  const struct {
    int pages;
    int status;
  } cases[] = {{1, 0}, {12, 1}};  // a long page of these stripes is about 0.5 MB of the printer's
  for (const auto& c : cases) {
    Filter filter(small);
    filter.Drain();
    std::thread writer([&] {
      WritePages(filter.input(), c.pages, ~0u);
      filter.CloseInput();
    });
    const int status = filter.Wait();
    writer.join();
    ASSERT_TRUE(WIFEXITED(status)) << "the filter did not end of itself: " << status;
    EXPECT_EQ(WEXITSTATUS(status), c.status) << c.pages << " pages: " << Errors();
    EXPECT_TRUE(fs::is_empty(small)) << fs::directory_iterator(small)->path();
    const std::vector<std::string> errors = ErrorLines(Errors());
    if (c.status == 0) {
      EXPECT_TRUE(errors.empty()) << Errors();
      continue;
    }
    ASSERT_EQ(errors.size(), 1u) << Errors();
    EXPECT_NE(errors[0].find("not enough free space in " + small), std::string::npos) << errors[0];
  }
}

// A job file that cannot be opened is named with the reason.
TEST_F(FilterCleanupTest, AFileThatCannotBeOpenedIsNamedWithTheReason) {
  kelvra::test::ProcessOptions options;
  options.env = {"TMPDIR=" + tmp()};
  const std::string missing = store_.File("no-such.ras");
  const kelvra::test::ProcessResult r =
      kelvra::test::RunProcess({KELVRA_FILTER, "7", "user", "title", "1", "", missing}, options);
  EXPECT_EQ(r.status, 1);
  const std::vector<std::string> errors = ErrorLines(r.err);
  ASSERT_EQ(errors.size(), 1u) << r.err;
  EXPECT_EQ(errors[0], "ERROR: " + missing + ": cannot be opened: No such file or directory");
  EXPECT_EQ(Left(), std::vector<std::string>{});
}

}  // namespace
