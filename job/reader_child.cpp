// The parent's side of drawing in a child process (see reader_child.h).
#include "job/reader_child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job/error.h"
#include "job/picture_scale-private.h"
#include "job/readers-private.h"

extern char** environ;

namespace kelvra::job {
namespace {

using Clock = std::chrono::steady_clock;

// How often a wait looks at the child's memory and at the thread's stop check.
constexpr int kLookMs = 100;
// At most this many pages are told (more would not fit a job anyway).
constexpr uint64_t kMaxPages = 100000;
constexpr uint64_t kMaxMessage = 4096;
// How long a child that is not drawing is given to end by itself.
constexpr int kIdleEndMs = 1000;

thread_local const std::function<bool()>* tStop = nullptr;

// An integer limit from the environment, or `otherwise` when the variable is not set.
long FromEnvironment(const char* variable, long otherwise, long low, long high, const char* unit) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return otherwise;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || errno != 0 || value < low || value > high) {
    throw UsageError(std::string(variable) + " \"" + text + "\" is not a number of " + unit +
                     " from " + std::to_string(low) + " to " + std::to_string(high));
  }
  return value;
}

// The child's resident memory in MB, or 0 when it cannot be read.
uint64_t ResidentMb(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", static_cast<int>(pid));
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[128] = {};
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return 0;
  unsigned long long size = 0, resident = 0;
  if (std::sscanf(text, "%llu %llu", &size, &resident) != 2) return 0;
  return resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE)) >> 20;
}

class ChildReader : public Reader {
 public:
  ChildReader(const std::string& program, DocumentKind kind, std::span<const uint8_t> bytes,
              const std::string& name, const DrawingLimits& limits)
      : prefix_(std::string(DocumentKindName(kind)) + " file " + name + ": "),
        library_(kind == DocumentKind::kPdf ? "PDF" : "SVG"),
        limits_(limits),
        jobDeadline_(Clock::now() + std::chrono::seconds(limits.jobSeconds)) {
    try {
      Opened(program, kind, bytes, name);
    } catch (...) {
      End();
      throw;
    }
  }

  ~ChildReader() override { End(failure_.empty()); }
  ChildReader(const ChildReader&) = delete;
  ChildReader& operator=(const ChildReader&) = delete;

  engine::Image Decode(int page, int outWidth, int outHeight, const RECTL& keepIn) override {
    try {
      return Drawn(page, outWidth, outHeight, keepIn);
    } catch (const std::bad_alloc&) {
      // This process's own copy of the page.
      Fail(prefix_ + "drawing needed more memory than this process has");
    }
  }

 private:
  enum class Stage { kOpen, kPage };

  // Starts the child and reads the pages it tells.
  void Opened(const std::string& program, DocumentKind kind, std::span<const uint8_t> bytes,
              const std::string& name) {
    Start(program, kind, bytes, name);
    const Clock::time_point deadline =
        std::min(Clock::now() + std::chrono::seconds(limits_.openSeconds), jobDeadline_);
    child::Header header{};
    std::vector<uint8_t> payload;
    Receive(&header, &payload, kMaxPages * sizeof(PageShape), deadline, Stage::kOpen, 0);
    if (header.type != child::kPages || header.length == 0 ||
        header.length % sizeof(PageShape) != 0) {
      Fail(prefix_ + "damaged: the " + library_ + " library failed on this file");
    }
    pages_.resize(header.length / sizeof(PageShape));
    std::memcpy(pages_.data(), payload.data(), header.length);
    // Sizes as the readers make them: positive and finite, in mm.
    for (const PageShape& shape : pages_) {
      if (!(shape.widthMm > 0 && shape.heightMm > 0 && std::isfinite(shape.widthMm) &&
            std::isfinite(shape.heightMm))) {
        Fail(prefix_ + "damaged: the " + library_ + " library failed on this file");
      }
    }
  }

  engine::Image Drawn(int page, int outWidth, int outHeight, const RECTL& keepIn) {
    if (!failure_.empty()) throw Error(failure_, failureStatus_);
    const RECTL keep{std::max<LONG>(keepIn.left, 0), std::max<LONG>(keepIn.top, 0),
                     std::min<LONG>(keepIn.right, outWidth),
                     std::min<LONG>(keepIn.bottom, outHeight)};
    if (keep.left >= keep.right || keep.top >= keep.bottom) return WhiteImage(0, 0);
    const int w = keep.right - keep.left, h = keep.bottom - keep.top;
    const child::DrawRequest request{page, outWidth, outHeight, keep};
    const Clock::time_point deadline =
        std::min(Clock::now() + std::chrono::seconds(limits_.pageSeconds), jobDeadline_);
    Send(child::kDraw, &request, sizeof request, deadline, page + 1);

    const uint64_t rowBytes = 3 * static_cast<uint64_t>(w);
    child::Header header{};
    std::vector<uint8_t> size;
    Receive(&header, &size, 8, deadline, Stage::kPage, page + 1, /*imageFollows=*/true);
    int32_t got[2] = {0, 0};
    if (header.length == 8 + rowBytes * h) std::memcpy(got, size.data(), 8);
    if (got[0] != w || got[1] != h) {
      Fail(prefix_ + "damaged: the " + library_ + " library failed on this file");
    }
    engine::Image out = WhiteImage(w, h);
    for (int y = 0; y < h; ++y) {
      ReadAll(out.pixels.data() + static_cast<size_t>(y) * out.stride, rowBytes, deadline,
              Stage::kPage, page + 1);
    }
    return out;
  }

  void Start(const std::string& program, DocumentKind kind, std::span<const uint8_t> bytes,
             const std::string& name) {
    struct stat st {};
    if (::stat(program.c_str(), &st) != 0) {
      throw Error(prefix_ + "cannot be read: the document reader program " + program +
                  " is missing");
    }
    // The document as a sealed memory file: the child maps it and cannot change it.
    const int document = memfd_create("kelvra-document", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (document < 0) throw Error(prefix_ + "cannot be read: " + std::strerror(errno));
    const uint8_t* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      const ssize_t n = write(document, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const int e = errno;
        close(document);
        throw Error(prefix_ + "cannot be read: no memory for its copy: " + std::strerror(e));
      }
      p += n;
      left -= static_cast<size_t>(n);
    }
    fcntl(document, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL);

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      const int e = errno;
      close(document);
      throw Error(prefix_ + "cannot be read: no socket: " + std::strerror(e));
    }
    // The two are moved above the child's descriptors first, so one dup2 cannot overwrite the
    // other's source.
    const int high[2] = {fcntl(pair[1], F_DUPFD_CLOEXEC, 10), fcntl(document, F_DUPFD_CLOEXEC, 10)};
    close(pair[1]);
    close(document);
    pair[1] = high[0];
    const int documentHigh = high[1];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], child::kSocketFd);
    posix_spawn_file_actions_adddup2(&actions, documentHigh, child::kDocumentFd);
#if !defined(__SANITIZE_ADDRESS__)
    // A library's complaints (a Rust panic's lines) are not the job's message; in a sanitizer
    // build the child's reports are kept.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
#endif
    const std::string memory = std::to_string(limits_.memoryMb);
    const std::string kindWord = kind == DocumentKind::kPdf ? "pdf" : "svg";
    const std::string parent = std::to_string(getpid());
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(kindWord.c_str()),
                            const_cast<char*>(memory.c_str()),  const_cast<char*>(name.c_str()),
                            const_cast<char*>(parent.c_str()),  nullptr};
    const int spawned =
        posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pair[1]);
    close(documentHigh);
    if (spawned != 0) {
      close(pair[0]);
      pid_ = -1;
      throw Error(prefix_ + "cannot be read: the document reader program " + program +
                  " cannot be started: " + std::strerror(spawned));
    }
    socket_ = pair[0];
  }

  // Ends the child and collects it. A child that is waiting for its next request (`idle`) ends
  // by itself once the socket closes, and is given kIdleEndMs for it (a sanitizer build checks
  // its leaks then); one that is drawing holds nothing worth keeping and is killed at once.
  void End(bool idle = false) {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    if (pid_ <= 0) return;
    int status = 0;
    bool ended = false;
    if (idle) {
      const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kIdleEndMs);
      while (!ended && Clock::now() < deadline) {
        const pid_t got = waitpid(pid_, &status, WNOHANG);
        ended = got == pid_ || (got < 0 && errno != EINTR);
        if (!ended) usleep(2000);
      }
    }
    if (!ended) {
      kill(pid_, SIGKILL);
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

  // A refusal the child gave (`idle`: it then waits to be ended) or a limit it broke.
  [[noreturn]] void Fail(const std::string& line, int status = 1, bool idle = false) {
    End(idle);
    failure_ = line;
    failureStatus_ = status;
    throw Error(line, status);
  }

  // The child ended before it answered: how it ended says why.
  [[noreturn]] void Died(Stage stage) {
    if (socket_ >= 0) close(socket_);
    socket_ = -1;
    int status = 0;
    if (pid_ > 0) {
      while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      if (WIFEXITED(status) && WEXITSTATUS(status) == child::kExitNoMemory) NoMemory(stage);
    }
    Fail(prefix_ + "damaged: the " + library_ + " library failed on this file");
  }

  [[noreturn]] void NoMemory(Stage stage) {
    Fail(prefix_ + (stage == Stage::kOpen ? "reading it" : "drawing") + " needed more than " +
         MemoryText(limits_.memoryMb));
  }

  // The deadline that passed: the job's, when it came before the stage's own.
  [[noreturn]] void TimedOut(Stage stage, int page, Clock::time_point deadline) {
    if (deadline >= jobDeadline_) {
      Fail(prefix_ + "drawing took more than " + std::to_string(limits_.jobSeconds) + " s in all");
    }
    if (stage == Stage::kOpen) {
      Fail(prefix_ + "damaged: " +
           (library_ == std::string("PDF") ? "poppler found no end to reading its structure"
                                           : "librsvg found no end to reading it") +
           " in " + std::to_string(limits_.openSeconds) + " s");
    }
    Fail(prefix_ + "drawing page " + std::to_string(page) + " took more than " +
         std::to_string(limits_.pageSeconds) + " s");
  }

  // Waits until the socket is ready for `events`, looking at the child's memory and the stop
  // check meanwhile; fails the reader when the deadline passes, the memory is over its limit or
  // the job is stopped.
  void Wait(short events, Clock::time_point deadline, Stage stage, int page) {
    for (;;) {
      if (tStop != nullptr && (*tStop)()) Fail("the job was canceled");
      if (ResidentMb(pid_) > limits_.memoryMb) NoMemory(stage);
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) TimedOut(stage, page, deadline);
      pollfd pfd{socket_, events, 0};
      const int ready = poll(&pfd, 1, static_cast<int>(std::min<long long>(left, kLookMs)));
      if (ready < 0 && errno != EINTR) Died(stage);
      if (ready > 0) return;
    }
  }

  void ReadAll(void* to, size_t length, Clock::time_point deadline, Stage stage, int page) {
    auto* p = static_cast<uint8_t*>(to);
    while (length > 0) {
      Wait(POLLIN, deadline, stage, page);
      const ssize_t n = recv(socket_, p, length, 0);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) Died(stage);
      p += n;
      length -= static_cast<size_t>(n);
    }
  }

  void Send(uint32_t type, const void* payload, size_t length, Clock::time_point deadline,
            int page) {
    std::vector<uint8_t> message(sizeof(child::Header) + length);
    const child::Header header{type, 0, length};
    std::memcpy(message.data(), &header, sizeof header);
    std::memcpy(message.data() + sizeof header, payload, length);
    const uint8_t* p = message.data();
    size_t left = message.size();
    while (left > 0) {
      Wait(POLLOUT, deadline, Stage::kPage, page);
      const ssize_t n = send(socket_, p, left, MSG_NOSIGNAL);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) Died(Stage::kPage);
      p += n;
      left -= static_cast<size_t>(n);
    }
  }

  // Receives one message: its header, and its payload up to `limit` bytes (the first `limit`
  // bytes of an image, whose rows the caller reads). Refusals and the child's memory failure
  // fail the reader here.
  void Receive(child::Header* header, std::vector<uint8_t>* payload, uint64_t limit,
               Clock::time_point deadline, Stage stage, int page, bool imageFollows = false) {
    ReadAll(header, sizeof *header, deadline, stage, page);
    if (header->type == child::kNoMemory) NoMemory(stage);
    if (header->type == child::kRefused) {
      if (header->length > kMaxMessage) Died(stage);
      std::string line(header->length, '\0');
      ReadAll(line.data(), line.size(), deadline, stage, page);
      Fail(line, header->status == 2 ? 2 : 1, /*idle=*/true);
    }
    const bool expected =
        imageFollows ? header->type == child::kImage : header->type == child::kPages;
    if (!expected || (!imageFollows && header->length > limit) ||
        (imageFollows && header->length < limit)) {
      Fail(prefix_ + "damaged: the " + library_ + " library failed on this file");
    }
    payload->resize(imageFollows ? limit : header->length);
    ReadAll(payload->data(), payload->size(), deadline, stage, page);
  }

  std::string prefix_;
  const char* library_;
  DrawingLimits limits_;
  Clock::time_point jobDeadline_;
  pid_t pid_ = -1;
  int socket_ = -1;
  std::string failure_;
  int failureStatus_ = 1;
};

}  // namespace

DrawingLimits DrawingLimitsFromEnvironment() {
  DrawingLimits limits;
  constexpr long kDay = 86400;
  limits.openSeconds = static_cast<int>(
      FromEnvironment("KELVRA_DRAW_OPEN_SECONDS", limits.openSeconds, 1, kDay, "seconds"));
  limits.pageSeconds = static_cast<int>(
      FromEnvironment("KELVRA_DRAW_PAGE_SECONDS", limits.pageSeconds, 1, kDay, "seconds"));
  limits.jobSeconds = static_cast<int>(
      FromEnvironment("KELVRA_DRAW_JOB_SECONDS", limits.jobSeconds, 1, kDay, "seconds"));
  limits.memoryMb = static_cast<uint64_t>(FromEnvironment(
      "KELVRA_DRAW_MEMORY_MB", static_cast<long>(limits.memoryMb), 128, 1048576, "MB"));
  return limits;
}

std::string MemoryText(uint64_t megabytes) {
  if (megabytes < 1024) return std::to_string(megabytes) + " MB";
  std::string text = std::to_string(megabytes / 1024);
  // Tenths of a GB, when there are any.
  const uint64_t tenths = (megabytes % 1024) * 10 / 1024;
  if (tenths != 0) text += "." + std::to_string(tenths);
  return text + " GB";
}

std::unique_ptr<Reader> OpenInChild(const std::string& programPath, DocumentKind kind,
                                    std::span<const uint8_t> bytes, const std::string& name,
                                    const DrawingLimits& limits) {
  return std::make_unique<ChildReader>(programPath, kind, bytes, name, limits);
}

StopDrawingWhen::StopDrawingWhen(std::function<bool()> stop)
    : outer_(tStop), stop_(std::move(stop)) {
  tStop = &stop_;
}

StopDrawingWhen::~StopDrawingWhen() {
  tStop = outer_;
}

}  // namespace kelvra::job
