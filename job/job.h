// The job layer: one road from what a user chose to the printer's bytes, shared by every front
// end (`kelvra print`, the CUPS filter, the printer application).
//
// A Session is the store and the two driver modules of one process. A job is made in two steps:
//
//   Prepare(session, choices)   checks the choices, opens the printer once, makes the document's
//                               device mode (the sheet-less DrvDocumentPropertySheets with DM_COPY
//                               on an administration handle, then each choice with its item bits)
//                               and tells the plate and the page the render module will make;
//   Run(prepared, pages, destination, options)
//                               runs the print host over the pages in ONE spooler job, straight to
//                               its destination (a file, standard output, the printer's port, or a
//                               caller's sink), handing the bytes to the caller as well.
//
// Between the two a front end reads its documents onto the page size Prepare tells (and checks
// them before anything is written). A failure at any step leaves nothing under the destination's
// name. Errors are thrown as job::Error with one line that names what was wrong; status() is 2
// for a refusal of what the user gave (UsageError) and 1 for any other failure.
//
// A Session and everything made from it belong to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/engine/host.h"
#include "platform/types.h"

namespace kelvra::job {

// ---- Errors -----------------------------------------------------------------------------------

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int status = 1)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class UsageError : public Error {
 public:
  explicit UsageError(const std::string& message) : Error(message, 2) {}
};

// ---- The session ------------------------------------------------------------------------------

struct Environment {
  std::string storePath;  // empty: $KELVRA_STORE, else the spooler's default
  std::string libDir;     // holds libkelvraprops.so and libkelvrarender.so
};

class Session {
 public:
  explicit Session(Environment environment);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Opens the store once; throws Error naming the store file when it is refused.
  void OpenStore();
  // `name` when the store has it, else throws; the store's default printer for an empty name.
  std::string ResolvePrinter(const std::string& name);
  // An export of the interface module, loaded once with LoadLibraryW; throws when missing.
  FARPROC InterfaceExport(const char* exportName);
  std::string InterfaceModulePath() const;
  std::string RenderModulePath() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Choices ----------------------------------------------------------------------------------

// What the user chose; an empty optional leaves the setting as the document's device mode has it.
struct Choices {
  std::string printer;                // empty: the store's default printer
  std::string plate;                  // a plate's form name; empty: the document's plate
  bool landscape = false;             //
  std::optional<int> copies;          // 1 to 999
  std::optional<bool> color;          // true: up to five inks; false: one black plane
  std::optional<int> halftone;        // 0 to 4, kHalftoneNames
  std::optional<int> density;         // 1 to 5
  std::optional<bool> mirror;         //
  std::optional<int> plateType;       // 0 to 5, kPlateTypeNames
  std::optional<int> feed;            // 0 manual, 1 automatic, kFeedNames
  std::vector<uint8_t> devmode;       // a device mode to start from (pdmIn); empty: none
  std::string devmodeOrigin;          // where it came from, for messages (a file name)
};

// The words of each setting, in the order of the device mode's values: what users type and
// what option tables (the CLI, the PPD, the printer application) are built from.
inline constexpr const char* kHalftoneNames[] = {"none", "fine", "coarse", "line-art",
                                                 "error-diffusion"};
inline constexpr const char* kPlateTypeNames[] = {"Rigid plastic(Polyacrylate)", "Rigid plastic(PVC)",
                                                  "Roll sheets(Glossy)",         "Roll sheets(Dull)",
                                                  "Soft plastic(PVC)",           "Sheets of labels"};
inline constexpr const char* kFeedNames[] = {"manual", "auto"};

// ---- Plates -----------------------------------------------------------------------------------

struct Plate {
  std::string name;      // form name, UTF-8
  int index = 0;         // position in the printer's plate list
  SIZEL size{0, 0};      // micrometres, as the forms database holds it
  bool builtin = false;  // one of the driver's built-in plates
};

// The printer's plates (the forms with FORM_PRINTER, in enumeration order).
std::vector<Plate> ListPlates(Session& session, const std::string& printer);

// ---- A prepared job ---------------------------------------------------------------------------

struct Prepared {
  std::string printer;           // resolved name
  std::vector<uint8_t> devmode;  // the document's device mode (396 bytes)
  Plate plate;                   // the plate the job prints on
  bool landscape = false;
  SIZEL pageSize{0, 0};          // the page the render module makes, in dots
};

Prepared Prepare(Session& session, const Choices& choices);

// ---- Running it -------------------------------------------------------------------------------

struct Destination {
  enum class Kind : uint8_t { kPrinterPort, kFile, kStandardOutput, kSink };
  Kind kind = Kind::kPrinterPort;
  std::string path;  // kFile
  // kSink: gets the bytes as they are written; returning false fails the job.
  std::function<bool(const uint8_t* data, size_t size)> sink;
};

struct RunOptions {
  bool keepBytes = false;                       // Outcome::bytes holds the whole job
  std::function<void(int page, int pages)> onPage;  // before each page, 1-based
  std::u16string document = u"Kelvra";          // the spooler job's document name
};

struct Outcome {
  std::vector<uint8_t> bytes;  // the job, when keepBytes
  size_t byteCount = 0;
  int pages = 0;
  SIZEL pageSize{0, 0};
  std::string destination;  // in words: "out.prn", "standard output", "the printer's port (...)"
};

Outcome Run(Session& session, const Prepared& prepared, const std::vector<engine::Page>& pages,
            const Destination& destination, const RunOptions& options);

}  // namespace kelvra::job
