// Drawing in a child process. A PDF or SVG document is opened, and each of its pages drawn, by a
// program of its own, kelvra-reader, that this process starts for the document and talks to
// through a socket; the pages' pixels come back through it. This process never runs poppler's,
// librsvg's or cairo's code, so a file that makes them run without end, grow without end or
// crash costs the child, never the job, the printer application or the filter.
//
// Where it lies: beside the reader module (reader_module-private.h), in ReaderModuleFolder(); it
// links the module's readers itself. It is started with posix_spawn (no code of this process runs
// in the new process before it executes the program), so a process of many threads starts it as
// safely as a process of one, in sanitizer builds too.
//
// Limits (DrawingLimits, each settable through the environment, for tests and for slow machines):
//
//   opening     the child must have read the document's pages within openSeconds (10 s), else
//               "damaged: poppler found no end to reading its structure in 10 s" (librsvg for
//               SVG)
//   one page    drawing one page must end within pageSeconds (20 s): "drawing page 3 took more
//               than 20 s"
//   the job     opening and all pages together within jobSeconds (300 s): "drawing took more
//               than 300 s in all"
//   memory      the child's memory at most memoryMb (1024): "drawing needed more than 1 GB"
//               ("reading it needed ..." while it opens). In a plain build the child's address
//               space is limited (RLIMIT_AS) so an allocation beyond it fails at once, and this
//               process also watches the child's resident memory ten times a second. A sanitizer
//               build cannot limit its address space (the sanitizer reserves terabytes for its
//               shadow memory), so there the watch alone bounds it: the child is killed at the
//               first look that finds it over the limit.
//
// A child that dies otherwise (a crash of the library, a Rust panic that aborts) is refused as
// "damaged: the PDF library failed on this file" ("the SVG library" for SVG). Any refusal ends
// the child; the reader then refuses every later page with the same line (a sticky failure).
//
// A caller that must be able to stop a drawing (Cancel-Job in the printer application) puts a
// StopDrawingWhen on its thread: every wait for the child looks at it ten times a second, and
// when it says so the child is killed and the wait throws Error "the job was canceled".
//
// The conversation. Every message is a header of 16 bytes, type (4), status (4) and payload
// length (8), in this machine's byte order, followed by the payload. The document is handed to
// the child as a sealed memory file on its descriptor 4, the socket is its descriptor 3, and its
// arguments are the kind ("pdf" or "svg"), the memory limit in MB, the document's name and this
// process's id (the child is killed when the thread that started it ends).
//
//   child:   kPages    payload: count x PageShape (the pages the document has)
//   parent:  kDraw     payload: DrawRequest (page, scaled size, the part to keep)
//   child:   kImage    payload: width (4), height (4), then height rows of 3 x width bytes
//   child:   kRefused  status: job::Error's status; payload: the one-line message
//   child:   kNoMemory memory ran out (an allocation failed inside the limit)
//
// The parent checks every reply against what it asked (the image's size, the page count's
// bound) before it holds any of its bytes; the socket's end of file ends the child.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "job/documents.h"
#include "platform/types.h"

namespace kelvra::job {

class Reader;

// The program's file name, in ReaderModuleFolder().
inline constexpr char kReaderProgramName[] = "kelvra-reader";

struct DrawingLimits {
  int openSeconds = 10;
  int pageSeconds = 20;
  int jobSeconds = 300;
  uint64_t memoryMb = 1024;
};

// The limits, each from its environment variable when that is set: KELVRA_DRAW_OPEN_SECONDS,
// KELVRA_DRAW_PAGE_SECONDS, KELVRA_DRAW_JOB_SECONDS (1 to 86400), KELVRA_DRAW_MEMORY_MB (128 to
// 1048576). Throws UsageError naming a variable whose value is not such a number.
DrawingLimits DrawingLimitsFromEnvironment();

// "1 GB" for 1024 MB, "1.5 GB" for 1536, "700 MB" below 1 GB.
std::string MemoryText(uint64_t megabytes);

// Opens a document of `kind` (kPdf or kSvg) in a child running the program at programPath.
// Throws Error as the opening comment says, or when the program is missing ("PDF file a.pdf:
// cannot be read: the document reader program /x/kelvra-reader is missing"). The bytes are
// copied; they need not outlive the reader.
std::unique_ptr<Reader> OpenInChild(const std::string& programPath, DocumentKind kind,
                                    std::span<const uint8_t> bytes, const std::string& name,
                                    const DrawingLimits& limits);

// While it lives, waits for a child reader on this thread end when `stop` says so.
class StopDrawingWhen {
 public:
  explicit StopDrawingWhen(std::function<bool()> stop);
  ~StopDrawingWhen();
  StopDrawingWhen(const StopDrawingWhen&) = delete;
  StopDrawingWhen& operator=(const StopDrawingWhen&) = delete;

 private:
  const std::function<bool()>* outer_;
  std::function<bool()> stop_;
};

namespace child {

enum MessageType : uint32_t { kPages = 1, kDraw = 2, kImage = 3, kRefused = 4, kNoMemory = 5 };

struct Header {
  uint32_t type;
  uint32_t status;
  uint64_t length;
};
static_assert(sizeof(Header) == 16);

struct DrawRequest {
  int32_t page, outWidth, outHeight;
  RECTL keep;
};

// The child's exit status when an allocation failed and it could not say so (a library that
// aborts on it).
inline constexpr int kExitNoMemory = 86;
// The child's descriptors.
inline constexpr int kSocketFd = 3;
inline constexpr int kDocumentFd = 4;

}  // namespace child
}  // namespace kelvra::job
