// The print host: runs a printer graphics module through whole print jobs the way the graphics
// engine does, for the tests and the kelvra command.
//
// A Driver is a module loaded by path with dlopen; loading calls its DrvEnableDriver with engine
// version 0x20000 and takes its functions from the DRVFN table by INDEX number. A Job drives one
// print job on a printer of the spooler:
//
//   Start:      OpenPrinterW (unless the caller lends an open handle), StartDocPrinterW (to the
//               output file, else the printer's port; skipped when the job does not spool), an
//               engine device (HDEV), DrvEnablePDEV (device mode, HDEV, device name = the
//               printer's name, printer handle), attach the DHPDEV to the HDEV,
//               DrvCompletePDEV, DrvEnableSurface, lock the page surface, DrvStartDoc
//   PrintPage:  DrvStartPage, the page's drawing operations in order, DrvSendPage
//   Finish:     DrvEndDoc, unlock, DrvDisableSurface, DrvDisablePDEV, the caller's last word
//               (beforeCommit), EndDocPrinter
//
// The bytes: JobSettings::onWrite sees every byte the module writes with EngWritePrinter, as
// the spooler takes it (a tap the engine keeps on the printer handle while the job runs), so a
// caller has the job without reading a file back. A job that does not spool (spool false) starts
// no spooler job at all: its bytes go to onWrite only. MeasurePage enables the device and its
// surface without a document, to tell the page size before anything is drawn or written.
//
// Every result is checked. The first failure is kept (step and message, see failedStep() and
// error()) and the job is aborted on the spot: DrvEndDoc with ED_ABORTDOC when the document had
// started, then everything that was enabled is disabled in reverse order and the spooler job is
// dropped with AbortPrinter, so no job file is left under its name. Every later call returns
// false. A Job destroyed before Finish is aborted the same way.
//
// Drawing operations, in page pixels (dots at the module's resolution, 0,0 the top-left):
//   ImageOp  a picture (see image.h: opaque RGB, alpha already over white), either at its actual
//            size (one picture pixel is one dot) with its top-left at `at`, or scaled to fit the
//            page keeping its aspect, centred or at the top-left (FitRect). It replaces what lies
//            under it; what falls outside the page is cut off.
//   RectOp   a rectangle filled with a colour (right and bottom exclusive).
//   TextOp   UTF-8 text in a face (empty: "DejaVu Sans") at an em height in dots, in a colour,
//            its baseline starting at `origin`. The host builds STROBJ, FONTOBJ, BRUSHOBJ and
//            CLIPOBJ records (clip: the page) and calls the module's DrvTextOut when the module
//            hooked text on the page surface (HOOK_TEXTOUT) and offers it, else EngTextOut.
// The surface's page is white only as far as the module makes it so (DrvStartDoc and the end of
// each page do for the plate printer).
//
// Faults: JobSettings::beforeStep is called just before each step with its Step, so a test can
// arm an engine fault (engine_control.h) for exactly that step. pageSize() tells callers how
// large the module made the page, once Start has succeeded.
//
// One thread uses a Job at a time; the Driver must outlive its Jobs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "image.h"
#include "platform/engine.h"

namespace kelvra::engine {

// ---- Pages ----------------------------------------------------------------------------------

enum class ImageFit : uint8_t {
  kActualSize,  // one picture pixel per dot, top-left at ImageOp::at
  kFitCentred,  // as large as the page allows keeping the aspect, centred
  kFitTopLeft,  // the same, at the page's top-left corner
};

struct ImageOp {
  std::shared_ptr<const Image> image;
  ImageFit fit = ImageFit::kActualSize;
  POINTL at{0, 0};
};

struct RectOp {
  RECTL rect{0, 0, 0, 0};
  Rgb color;
};

struct TextOp {
  std::string text;  // UTF-8
  std::string face;  // at most 31 UTF-16 code units; empty for the default face
  LONG height = 0;   // em height in dots, 1 to 10000
  Rgb color;
  POINTL origin{0, 0};  // the first glyph's baseline origin
};

using DrawOp = std::variant<ImageOp, RectOp, TextOp>;

struct Page {
  std::vector<DrawOp> ops;
};

// Where an image operation lands on a page of pageWidth x pageHeight, as PrintPage draws it:
// at its own size from `at`, or fitted (FitRect). REQUIRES: op.image has pixels
KV_EXPORT RECTL ImageDestination(const ImageOp& op, int pageWidth, int pageHeight);

// The drawing objects of one text operation, as PrintPage hands them to DrvTextOut or
// EngTextOut: the string (its background box measured), the font (face and em height), the
// solid foreground brush of the op's colour and a rectangular clip. The object owns the text the
// STROBJ points at. REQUIRES: CheckPage accepted the operation
struct TextCall {
  KV_EXPORT TextCall(const TextOp& op, const RECTL& clipBounds, SIZEL logPixels);
  TextCall(const TextCall&) = delete;
  TextCall& operator=(const TextCall&) = delete;

  std::u16string text, face;
  STROBJ str{};
  FONTOBJ font{};
  BRUSHOBJ fore{};
  CLIPOBJ clip{};
};

// Checks a page's operations without drawing (pictures present, text valid UTF-8, face name
// short enough, height in range); false with a message naming the operation and the fault.
KV_EXPORT bool CheckPage(const Page& page, std::string* error);

// ---- Steps ----------------------------------------------------------------------------------

enum class Step : uint8_t {
  kNone,
  kLoadModule,
  kEnableDriver,
  kOpenPrinter,
  kStartDocPrinter,
  kEnablePDEV,
  kCompletePDEV,
  kEnableSurface,
  kLockSurface,
  kStartDoc,
  kStartPage,
  kDraw,  // an image or rectangle
  kTextOut,
  kSendPage,
  kEndDoc,
  kDisableSurface,
  kDisablePDEV,
  kEndDocPrinter,
};

// "DrvEnablePDEV", "StartDocPrinterW", "drawing", ...
KV_EXPORT const char* StepName(Step step);

// ---- The module -----------------------------------------------------------------------------

class Driver {
 public:
  KV_EXPORT Driver();
  KV_EXPORT ~Driver();  // dlclose
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  // Loads the module and enables it. False with *error naming the module and what failed (the
  // file, DrvEnableDriver and its last error, a printer function missing from the table).
  KV_EXPORT bool Load(const std::string& path, std::string* error);
  bool loaded() const { return handle_ != nullptr; }

  // The table entry with that INDEX number, or nullptr.
  KV_EXPORT PFN Function(ULONG index) const;
  const DRVENABLEDATA& enableData() const { return enableData_; }

 private:
  void* handle_ = nullptr;
  DRVENABLEDATA enableData_{};
};

// ---- A job ----------------------------------------------------------------------------------

struct JobSettings {
  std::u16string printer;        // empty: the spooler's default printer
  std::vector<uint8_t> devmode;  // DEVMODEW and private part; empty: none (NULL)
  std::string outputFile;        // empty: the printer's port
  std::u16string document = u"Kelvra";
  std::function<void(Step)> beforeStep;  // may be empty
  // An open handle of `printer` for the job to use and leave open; null: the job opens its own.
  // REQUIRES: `printer` names the printer when a handle is given.
  HANDLE printerHandle = nullptr;
  // False: no spooler job; the module's bytes go to onWrite only (which must then be given).
  bool spool = true;
  // Every byte the module writes, in order, once the spooler took it; false fails that write.
  std::function<bool(const uint8_t* data, size_t size)> onWrite;
  // Called once all bytes are written, just before the spooler job is completed; false (with
  // *why) aborts the job instead, so nothing is left under the output's name.
  std::function<bool(std::string* why)> beforeCommit;
};

class Job {
 public:
  // REQUIRES: driver.loaded(), and the driver outlives the job.
  KV_EXPORT explicit Job(const Driver& driver);
  KV_EXPORT ~Job();
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  KV_EXPORT bool Start(const JobSettings& settings);
  // Enables the device instance and its surface as Start does, without a spooler job or a
  // document, so pageSize() tells the page; Abort (or destruction) disables them again.
  KV_EXPORT bool Measure(const JobSettings& settings);
  KV_EXPORT bool PrintPage(const Page& page);
  KV_EXPORT bool Finish();
  // Ends whatever was started and drops the spooler job; nothing is written under the output
  // file's name. Does nothing once the job has finished or been aborted.
  KV_EXPORT void Abort();

  bool failed() const { return failedStep_ != Step::kNone; }
  Step failedStep() const { return failedStep_; }
  // "DrvEnableSurface: no surface (last error 8)"; empty while nothing failed.
  const std::string& error() const { return error_; }
  // The platform's last-error code when the first failure happened.
  DWORD lastError() const { return lastError_; }

  // Valid between a successful Start and Finish or Abort.
  SIZEL pageSize() const { return surface_ != nullptr ? surface_->sizlBitmap : SIZEL{0, 0}; }
  SURFOBJ* surface() const { return surface_; }
  DHPDEV instance() const { return dhpdev_; }
  HANDLE printer() const { return printer_; }
  DWORD jobId() const { return jobId_; }
  const GDIINFO& gdiInfo() const { return gdi_; }
  const DEVINFO& devInfo() const { return devInfo_; }
  int pagesPrinted() const { return pages_; }

 private:
  bool Begin(const JobSettings& settings, bool document);
  bool Fail(Step step, const std::string& what);
  void Before(Step step);
  bool Draw(const DrawOp& op);
  bool DrawText(const TextOp& op);

  const Driver& driver_;
  std::function<void(Step)> beforeStep_;
  std::function<bool(std::string*)> beforeCommit_;
  std::vector<uint8_t> devmode_;
  HANDLE printer_ = nullptr;
  bool ownsPrinter_ = false;
  bool tapped_ = false;
  DWORD jobId_ = 0;
  HDEV hdev_ = nullptr;
  DHPDEV dhpdev_ = nullptr;
  HSURF hsurf_ = nullptr;
  SURFOBJ* surface_ = nullptr;
  bool docStarted_ = false;
  bool done_ = false;
  int pages_ = 0;
  GDIINFO gdi_{};
  DEVINFO devInfo_{};
  Step failedStep_ = Step::kNone;
  std::string error_;
  DWORD lastError_ = 0;
};

// ---- One call -------------------------------------------------------------------------------

struct JobResult {
  bool ok = false;
  Step failedStep = Step::kNone;
  std::string error;  // names the step (or the page operation) and what was wrong
  SIZEL pageSize{0, 0};
  DWORD jobId = 0;
  int pages = 0;
};

// Loads the module, checks every page, then runs the whole job. Nothing is written when a page
// is refused by CheckPage (failedStep kDraw) or any step fails.
KV_EXPORT JobResult RunJob(const std::string& modulePath, const JobSettings& settings,
                           const std::vector<Page>& pages);

// The page the module makes for the settings (see Job::Measure); false with *error naming the
// step that failed. Nothing reaches the spooler.
KV_EXPORT bool MeasurePage(const Driver& driver, const JobSettings& settings, SIZEL* page,
                           std::string* error);

// UTF-8 to UTF-16 by the tree's one rule (platform/utf.h): false for text that is not well formed.
KV_EXPORT bool Utf8ToUtf16(const std::string& in, std::u16string* out);

}  // namespace kelvra::engine
