// kelvra-reader: the child that opens one PDF or SVG document and draws its pages for the process
// that started it (reader_child.h says how they talk and what the limits are).
//
//   kelvra-reader pdf|svg MEMORY_MB NAME PARENT   socket on descriptor 3, the document on 4
//
// It limits its own address space first (not in a sanitizer build), reads the document's pages
// and tells them, then draws every page asked for until the socket ends. An allocation that
// fails inside a library that gives up on it (poppler and Rust abort) is told by its exit status.
#include <malloc.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "job/reader_child.h"
#include "job/reader_module-private.h"

namespace {

using namespace kelvra::job;

bool SendAll(const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = send(child::kSocketFd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool Tell(uint32_t type, uint32_t status, const void* payload, size_t length) {
  const child::Header header{type, status, length};
  return SendAll(&header, sizeof header) && (length == 0 || SendAll(payload, length));
}

// A refusal from the readers, or the memory's end.
bool Refuse(const std::string& error, int status) {
  if (status == kReaderOutOfMemory) return Tell(child::kNoMemory, 0, nullptr, 0);
  return Tell(child::kRefused, static_cast<uint32_t>(status), error.data(), error.size());
}

bool ReceiveAll(void* data, size_t length) {
  auto* p = static_cast<uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = recv(child::kSocketFd, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// A fatal signal right after an allocation failed (errno is still ENOMEM): the memory's end,
// told by the exit status. Anything else dies of its signal.
void Fatal(int signal) {
  if (errno == ENOMEM) _exit(child::kExitNoMemory);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) return 2;
  // The child ends with the thread that started it (a job killed, a filter ended by CUPS): a
  // drawing without end is not left behind. The parent may have gone before this line.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != static_cast<pid_t>(std::strtol(argv[4], nullptr, 10))) return 2;
  // Nothing of the parent's but the two descriptors it meant to give.
  close_range(child::kDocumentFd + 1, ~0U, 0);
  const std::string kind = argv[1];
  const unsigned long long memoryMb = std::strtoull(argv[2], nullptr, 10);
  const std::string name = argv[3];
#if !defined(__SANITIZE_ADDRESS__)
  const rlim_t bytes = static_cast<rlim_t>(memoryMb) << 20;
  const rlimit limit{bytes, bytes};
  setrlimit(RLIMIT_AS, &limit);
  // Each allocation arena of a thread reserves 64 MB of address space: two are enough here.
  mallopt(M_ARENA_MAX, 2);
  for (int s : {SIGABRT, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP}) signal(s, Fatal);
#else
  // The sanitizer's own handlers report a crash; the parent watches the memory.
  (void)memoryMb;
#endif

  struct stat st {};
  if (fstat(child::kDocumentFd, &st) != 0 || st.st_size <= 0) return 2;
  const size_t length = static_cast<size_t>(st.st_size);
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_PRIVATE, child::kDocumentFd, 0);
  if (mapped == MAP_FAILED) {
    Tell(child::kNoMemory, 0, nullptr, 0);
    return 1;
  }

  const ReaderTable* table = KelvraReaderTable();
  std::vector<PageShape> pages;
  std::string error;
  int status = 1;
  void* reader =
      table->open(kind == "pdf" ? DocumentKind::kPdf : DocumentKind::kSvg,
                  static_cast<const uint8_t*>(mapped), length, name, &pages, &error, &status);
  if (reader == nullptr) {
    Refuse(error, status);
    return 0;
  }
  bool talking = Tell(child::kPages, 0, pages.data(), pages.size() * sizeof(PageShape));

  while (talking) {
    child::Header header{};
    child::DrawRequest request{};
    if (!ReceiveAll(&header, sizeof header)) break;
    if (header.type != child::kDraw || header.length != sizeof request) break;
    if (!ReceiveAll(&request, sizeof request)) break;
    if (request.page < 0 || static_cast<size_t>(request.page) >= pages.size() ||
        request.outWidth <= 0 || request.outHeight <= 0) {
      break;
    }
    kelvra::engine::Image image;
    if (!table->decode(reader, request.page, request.outWidth, request.outHeight, request.keep,
                       &image, &error, &status)) {
      Refuse(error, status);
      break;
    }
    // The rows without their padding.
    const int32_t size[2] = {image.width, image.height};
    const size_t rowBytes = 3 * static_cast<size_t>(image.width);
    const child::Header reply{child::kImage, 0, 8 + rowBytes * image.height};
    if (!SendAll(&reply, sizeof reply) || !SendAll(size, sizeof size)) break;
    bool sent = true;
    for (int y = 0; y < image.height && sent; ++y) {
      sent = SendAll(image.pixels.data() + static_cast<size_t>(y) * image.stride, rowBytes);
    }
    talking = sent;
  }
  table->close(reader);
  return 0;
}
