// Prepare and Run: one printer handle and one spooler job per print job (see run.h).
#include "job/run.h"

#include <cstring>
#include <exception>

#include "job/devmode.h"
#include "job/error.h"
#include "job/session.h"
#include "job/words.h"
#include "platform/devmode.h"
#include "platform/kernel/output_file.h"
#include "settings/devmode_record.h"

namespace kelvra::job {

namespace {

// The plate the record names: by its form name, else by its plate-list index; a plate that is
// not among the printer's keeps just the name.
Plate PlateOfRecord(const std::vector<uint8_t>& devmode, const std::vector<Plate>& plates) {
  const auto* record = reinterpret_cast<const PLATEDEVMODE*>(devmode.data());
  const std::string formName = Narrow(record->dmPublic.dmFormName, 32);
  // The name decides before the index: a record naming a plate the printer has gets that plate
  // even if its stored index points to another.
  if (const Plate* p = FindPlate(plates, formName)) return *p;
  const DWORD index = record->dmPrivate.plateIndex;
  // The index counts positions in this printer's list, so with 20 plates 0 to 19 select one, and
  // 20 or more falls through to the unlisted plate with index -1.
  if (index < plates.size()) return plates[index];
  Plate plate;
  plate.name = formName;
  plate.index = -1;
  return plate;
}

// A record from outside must hold the bytes its header declares.
void CheckRecord(const std::vector<uint8_t>& record, const std::string& origin) {
  if (record.size() < kDevmodeHeaderSize) {
    throw Error(Echo(origin) + ": " + std::to_string(record.size()) +
                " bytes is shorter than a device-mode header (" +
                std::to_string(kDevmodeHeaderSize) + " bytes)");
  }
  DEVMODEW header;
  std::memcpy(&header, record.data(), kDevmodeHeaderSize);
  const size_t declared = size_t{header.dmSize} + header.dmDriverExtra;
  // A record of 300 bytes declaring 220 + 176 = 396 is refused, since readers would run past its
  // end. One longer than declared passes; Prepare cuts the surplus off.
  if (header.dmSize < kDevmodeHeaderSize || declared > record.size()) {
    throw Error(Echo(origin) + ": holds " + std::to_string(record.size()) +
                " bytes but declares dmSize " + std::to_string(header.dmSize) +
                " + dmDriverExtra " + std::to_string(header.dmDriverExtra));
  }
}

}  // namespace

bool IsStandardOutputPort(const std::string& port) {
  return port == "-" || port == "stdout";
}

Prepared Prepare(Session& session, const Choices& choices) {
  CheckChoices(choices);
  Prepared prepared;
  prepared.printer = session.ResolvePrinter(choices.printer);
  // The handle administers the printer, as its owner would: on first use the interface module
  // installs the built-in plates into the forms database through it, which a use-only handle may
  // not do. Where administration is refused, a use-only handle still prints.
  prepared.handle = OpenPrinter(prepared.printer, Access::kAdministerOrUse);

  std::vector<uint8_t> input;
  if (!choices.devmode.empty()) {
    const std::string origin =
        choices.devmodeOrigin.empty() ? "the device mode given" : choices.devmodeOrigin;
    CheckRecord(choices.devmode, origin);
    const auto* header = reinterpret_cast<const DEVMODEW*>(choices.devmode.data());
    // Keeps just the declared bytes. CheckRecord has shown that they fit, so the end iterator
    // cannot pass the vector's end.
    input.assign(choices.devmode.begin(),
                 choices.devmode.begin() + header->dmSize + header->dmDriverExtra);
    input = CurrentRecord(session, prepared.printer, input, origin);
  }
  prepared.devmode = DocumentDevmode(session, prepared.handle.get(), prepared.printer,
                                     input.empty() ? nullptr : &input);
  const std::vector<Plate> plates = ReadPlates(session, prepared.handle.get());
  // The choices go into the record before the plate and the orientation are read back from it, so
  // both describe what will be printed and not the record's earlier state.
  ApplyChoices(&prepared.devmode, choices, plates, prepared.printer);
  prepared.plate = PlateOfRecord(prepared.devmode, plates);
  const auto* record = reinterpret_cast<const DEVMODEW*>(prepared.devmode.data());
  prepared.landscape = record->dmOrientation == DMORIENT_LANDSCAPE;
  prepared.port = PrinterPort(prepared.handle.get());

  engine::JobSettings settings;
  settings.printer = Widen(prepared.printer);
  settings.printerHandle = prepared.handle.get();
  settings.devmode = prepared.devmode;
  std::string error;
  if (!engine::MeasurePage(session.RenderDriver(), settings, &prepared.pageSize, &error)) {
    throw Error("the render module cannot make a page for printer " + Quoted(prepared.printer) +
                ": " + error);
  }
  return prepared;
}

Outcome Run(Session& session, const Prepared& prepared, const std::vector<engine::Page>& pages,
            const Destination& destination, const RunOptions& options) {
  if (pages.empty()) throw UsageError("nothing to print: the job has no pages");
  // Every page is checked before the job starts, so a bad last page is refused before any output
  // is touched. The stream overload can check a page only once it is made.
  for (const engine::Page& page : pages) {
    std::string error;
    if (!engine::CheckPage(page, &error)) throw UsageError(error);
  }
  return Run(
      session, prepared, static_cast<int>(pages.size()),
      [&](int i) { return pages[static_cast<size_t>(i)]; }, destination, options);
}

Outcome Run(Session& session, const Prepared& prepared, int pageCount,
            const std::function<engine::Page(int index)>& makePage, const Destination& destination,
            const RunOptions& options) {
  if (pageCount <= 0) throw UsageError("nothing to print: the job has no pages");
  int next = 0;
  // A copy, since the caller's options are const and onPage is replaced. The lambdas refer to
  // locals of this call, which works because the stream overload returns before they go.
  RunOptions counted = options;
  // Wrapped only when set: a wrapper around an empty function would itself count as set and throw
  // when called.
  if (options.onPage) {
    counted.onPage = [&](int page, int) { options.onPage(page, pageCount); };
  }
  return Run(
      session, prepared,
      [&](engine::Page* page) {
        // With a pageCount of 3, makePage gets 0, 1 and 2, and the fourth request ends the stream.
        if (next == pageCount) return false;
        *page = makePage(next++);
        return true;
      },
      destination, counted);
}

Outcome Run(Session& session, const Prepared& prepared, const NextPage& source,
            const Destination& destination, const RunOptions& options) {
  const engine::Driver& driver = session.RenderDriver();

  engine::JobSettings settings;
  settings.printer = Widen(prepared.printer);
  // The settings borrow the handle; Prepared owns it and must outlive the job.
  settings.printerHandle = prepared.handle.get();
  settings.devmode = prepared.devmode;
  settings.document = options.document;
  Outcome out;
  using Kind = Destination::Kind;
  switch (destination.kind) {
    case Kind::kFile: {
      std::string refusal;
      int err = 0;
      // Checked before the job is started, so a refused path fails with its own reason and there
      // is no spooler job to abort.
      if (!kernel::CheckOutputTarget(destination.path, &refusal, &err)) throw Error(refusal);
      settings.outputFile = destination.path;
      out.destination = destination.path;
      break;
    }
    case Kind::kStandardOutput:
      settings.outputFile = "-";
      out.destination = "standard output";
      out.toStandardOutput = true;
      break;
    case Kind::kPrinterPort:
      // No output file is set here, which leaves the bytes to the printer's port; the port's name
      // just fills in the outcome.
      out.toStandardOutput = IsStandardOutputPort(prepared.port);
      out.destination =
          out.toStandardOutput ? "the printer's port (standard output)" : prepared.port;
      break;
    case Kind::kSink:
      if (!destination.sink) throw Error("the job's sink is missing");
      settings.spool = false;
      out.destination = "the caller's sink";
      break;
  }

  // What the module writes, as the spooler takes it. A refusal or an exception of the caller's
  // code is kept and given back once the job is aborted; nothing unwinds through the host.
  std::exception_ptr callerFault;
  bool sinkRefused = false;
  settings.onWrite = [&](const uint8_t* data, size_t size) {
    try {
      // The sink comes before the bookkeeping, so a refused block is neither kept nor counted:
      // after 4096 accepted bytes and a refused second block, the message from fail says 4096.
      if (destination.kind == Kind::kSink && !destination.sink(data, size)) {
        sinkRefused = true;
        return false;
      }
      if (options.keepBytes) out.bytes.insert(out.bytes.end(), data, data + size);
    } catch (...) {
      callerFault = std::current_exception();
      return false;
    }
    out.byteCount += size;
    return true;
  };
  if (options.beforeCommit) {
    settings.beforeCommit = [&](std::string* why) {
      // Caught here like a fault of the sink: returning false stops the job, and fail throws the
      // kept exception on with its own type.
      try {
        options.beforeCommit(out);
        return true;
      } catch (...) {
        callerFault = std::current_exception();
        *why = "the caller did not let the job complete";
        return false;
      }
    };
  }

  engine::Job job(driver);
  // Every path through this throws, so the calls below need no return after them. Abort comes
  // first, then the caller's own exception, then the sink's refusal, because in those cases the
  // module's error would tell just the consequence and hide the cause.
  auto fail = [&](const std::string& what) {
    job.Abort();
    if (callerFault) std::rethrow_exception(callerFault);
    if (sinkRefused) {
      throw Error("the job's sink refused its bytes after " + std::to_string(out.byteCount) +
                  " bytes");
    }
    // A file job that fails at this step is reported by its path and the system error, which tells
    // the user more than a general message.
    if (destination.kind == Kind::kFile && job.failedStep() == engine::Step::kStartDocPrinter) {
      throw Error(Echo(destination.path) +
                  ": cannot be written: " + DescribeError(job.lastError()));
    }
    throw Error(what + job.error());
  };
  if (!job.Start(settings)) fail("printing failed: ");
  out.pageSize = job.pageSize();
  int count = 0;
  for (;;) {
    // A page made here is checked as the pages of a list are, before it is drawn; what the
    // source throws ends the job, which is aborted first.
    engine::Page page;
    bool more = false;
    try {
      more = source(&page);
    } catch (...) {
      job.Abort();
      throw;
    }
    if (!more) break;
    ++count;
    std::string error;
    if (!engine::CheckPage(page, &error)) {
      job.Abort();
      throw UsageError("page " + std::to_string(count) + ": " + error);
    }
    if (options.onPage) options.onPage(count, 0);
    if (!job.PrintPage(page)) fail("printing page " + std::to_string(count) + " failed: ");
  }
  // A stream shows that it is empty only after the job has started, so the job has to be aborted
  // here; the other two overloads refuse an empty job before starting one.
  if (count == 0) {
    job.Abort();
    throw UsageError("nothing to print: the job has no pages");
  }
  if (!job.Finish()) fail("printing failed: ");
  out.pages = count;
  return out;
}

}  // namespace kelvra::job
