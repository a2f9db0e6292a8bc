// A job in two steps: Prepare, then Run.
//
//   Prepare(session, choices)   checks the choices, opens the printer once (for administration
//                               where that is granted, else for use), makes the document's
//                               device mode (devmode.h) and tells the plate, the port and the
//                               page the render module will make (the device enabled without a
//                               document, see engine::MeasurePage);
//   Run(session, prepared, pages, destination, options)
//                               runs the print host over the pages in ONE spooler job on that
//                               same handle, straight to its destination: a file, standard
//                               output, the printer's port, or a caller's sink (then without a
//                               spooler job: the sink is where the bytes go). The bytes are
//                               handed to the caller as the module writes them (Outcome::bytes
//                               with keepBytes), nothing is read back and nothing spooled twice.
//
// Front ends do not call these themselves: job::Print (print.h) runs them with the steps between
// (orientation, geometry, the pages laid out and checked) for every front end. A failure at any
// step leaves nothing under the destination's name: the spooler job is aborted, a file job's
// partial file removed. RunOptions::beforeCommit is the caller's last word: it sees the whole job
// before the spooler completes it (a front end writes its preview then), and an Error it throws
// aborts the job.
//
// Errors are job::Error (UsageError for pages that cannot be printed as given). One thread at a
// time uses a session and what is prepared on it; Prepared keeps the printer handle open until
// it is destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "job/choices.h"
#include "job/plates.h"
#include "job/printer.h"
#include "platform/engine/host.h"
#include "platform/types.h"

namespace kelvra::job {

class Session;

struct Prepared {
  std::string printer;           // resolved name
  PrinterHandle handle;          // the one handle of the job
  std::vector<uint8_t> devmode;  // the document's device mode (396 bytes)
  Plate plate;                   // the plate the job prints on
  bool landscape = false;
  std::string port;      // the printer's port
  SIZEL pageSize{0, 0};  // the page the render module makes, in dots
};

Prepared Prepare(Session& session, const Choices& choices);

struct Destination {
  enum class Kind : uint8_t { kPrinterPort, kFile, kStandardOutput, kSink };
  Kind kind = Kind::kPrinterPort;
  std::string path;  // kFile
  // kSink: gets the bytes as they are written; returning false (or throwing) fails the job.
  std::function<bool(const uint8_t* data, size_t size)> sink;

  static Destination PrinterPort() { return {}; }
  static Destination File(std::string path) { return {Kind::kFile, std::move(path), {}}; }
  static Destination StandardOutput() { return {Kind::kStandardOutput, {}, {}}; }
  static Destination Sink(std::function<bool(const uint8_t*, size_t)> sink) {
    return {Kind::kSink, {}, std::move(sink)};
  }
};

struct Outcome {
  std::vector<uint8_t> bytes;  // the job, when keepBytes
  size_t byteCount = 0;
  int pages = 0;
  SIZEL pageSize{0, 0};
  // In words: "out.prn", "standard output", "the printer's port (standard output)", the port's
  // file, "the caller's sink".
  std::string destination;
  bool toStandardOutput = false;  // the job went to standard output (directly or by the port)
};

struct RunOptions {
  bool keepBytes = false;                           // Outcome::bytes holds the whole job
  std::function<void(int page, int pages)> onPage;  // before each page, 1-based; 0: not known
  std::u16string document = u"Kelvra";              // the spooler job's document name
  // After the last byte, before the job is completed (see above); may throw Error.
  std::function<void(const Outcome& sofar)> beforeCommit;
};

Outcome Run(Session& session, const Prepared& prepared, const std::vector<engine::Page>& pages,
            const Destination& destination, const RunOptions& options);

// The same for a job whose pages are made one at a time, as a stream: page(i), 0-based, makes
// page i just before it is printed, and the page is let go once it is. What page throws aborts
// the job (nothing is left under the destination's name) and is thrown on.
// REQUIRES: pageCount > 0
Outcome Run(Session& session, const Prepared& prepared, int pageCount,
            const std::function<engine::Page(int index)>& page, const Destination& destination,
            const RunOptions& options);

// The pages of a stream of unknown length: fills *page with the next page and returns true, or
// returns false when there are no more. Each page is printed and let go before the next is
// asked for, so a job of any length holds one page at a time. What it throws aborts the job and
// is thrown on. RunOptions::onPage is told 0 for the count. The two overloads above are this.
using NextPage = std::function<bool(engine::Page* page)>;
Outcome Run(Session& session, const Prepared& prepared, const NextPage& next,
            const Destination& destination, const RunOptions& options);

// True for the port names that mean standard output ("-", "stdout").
bool IsStandardOutputPort(const std::string& port);

}  // namespace kelvra::job
