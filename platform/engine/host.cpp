// The print host: loading a printer graphics module and driving its print jobs.
#include "host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/engine/state-private.h"
#include "platform/engine_control.h"
#include "platform/spooler.h"
#include "platform/spooler_control.h"
#include "platform/utf.h"
#include "textout.h"

namespace kelvra::engine {
namespace {

// The printer functions a module must offer, with their names for messages.
struct Required {
  ULONG index;
  const char* name;
};
constexpr Required kRequired[] = {
    {INDEX_DrvEnablePDEV, "DrvEnablePDEV"},
    {INDEX_DrvCompletePDEV, "DrvCompletePDEV"},
    {INDEX_DrvDisablePDEV, "DrvDisablePDEV"},
    {INDEX_DrvEnableSurface, "DrvEnableSurface"},
    {INDEX_DrvDisableSurface, "DrvDisableSurface"},
    {INDEX_DrvStartDoc, "DrvStartDoc"},
    {INDEX_DrvEndDoc, "DrvEndDoc"},
    {INDEX_DrvStartPage, "DrvStartPage"},
    {INDEX_DrvSendPage, "DrvSendPage"},
};

// Longest DRVFN table we accept from a module (the published INDEX numbers stay below 100).
constexpr ULONG kMaxTableEntries = 256;

template <typename F>
F As(PFN pfn) {
  // Through the generic function type, which converts to any other without a warning.
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(pfn));
}

// Reads the last error at the moment it is called, so it must run before any other call that could
// set a new one.
std::string WithLastError(const std::string& what) {
  return what + " (last error " + std::to_string(EngGetLastError()) + ")";
}

// Whether the module asked the engine to call it for text on this surface.
bool HooksText(HSURF hsurf) {
  // The handle comes from the module, so it is looked up among the live surfaces before it is
  // dereferenced. An unknown handle counts as not hooked. The lock keeps the table steady during
  // the lookup.
  auto& st = kelvra::engine::State();
  std::lock_guard<std::mutex> guard(st.mutex);
  auto* surf = reinterpret_cast<KvSurface*>(hsurf);
  return st.surfaces.count(surf) != 0 && (surf->hooks & HOOK_TEXTOUT) != 0;
}

// The operation's number and kind, for messages: "page operation 2 (text)".
std::string OpName(size_t i, const DrawOp& op) {
  // The names must stand in the order of DrawOp's alternatives, because index() picks one. A new
  // alternative needs its name here, or the lookup runs past the array.
  static const char* const kinds[] = {"image", "rectangle", "text"};
  return "page operation " + std::to_string(i + 1) + " (" + kinds[op.index()] + ")";
}

}  // namespace

bool Utf8ToUtf16(const std::string& in, std::u16string* out) {
  return kelvra::platform::ToUtf16(in, out);
}

// Fail puts this name before its message, as in "DrvStartPage: refused the page". A value outside
// the enumeration gives "?".
const char* StepName(Step step) {
  switch (step) {
    case Step::kNone:
      return "none";
    case Step::kLoadModule:
      return "loading the module";
    case Step::kEnableDriver:
      return "DrvEnableDriver";
    case Step::kOpenPrinter:
      return "OpenPrinterW";
    case Step::kStartDocPrinter:
      return "StartDocPrinterW";
    case Step::kEnablePDEV:
      return "DrvEnablePDEV";
    case Step::kCompletePDEV:
      return "DrvCompletePDEV";
    case Step::kEnableSurface:
      return "DrvEnableSurface";
    case Step::kLockSurface:
      return "EngLockSurface";
    case Step::kStartDoc:
      return "DrvStartDoc";
    case Step::kStartPage:
      return "DrvStartPage";
    case Step::kDraw:
      return "drawing";
    case Step::kTextOut:
      return "DrvTextOut";
    case Step::kSendPage:
      return "DrvSendPage";
    case Step::kEndDoc:
      return "DrvEndDoc";
    case Step::kDisableSurface:
      return "DrvDisableSurface";
    case Step::kDisablePDEV:
      return "DrvDisablePDEV";
    case Step::kEndDocPrinter:
      return "EndDocPrinter";
  }
  return "?";
}

// Gathers the structures that one text call takes. str points into this object's own text, so the
// object must stay alive and unchanged until the call returns.
TextCall::TextCall(const TextOp& op, const RECTL& clipBounds, SIZEL logPixels) {
  Utf8ToUtf16(op.text, &text);  // checked by CheckPage
  Utf8ToUtf16(op.face, &face);
  str.cGlyphs = static_cast<ULONG>(text.size());
  str.pwszOrg = text.data();
  str.kvOrigin = op.origin;
  if (!MeasureText(op.face, op.height, text.data(), str.cGlyphs, op.origin, 0, &str.rclBkGround)) {
    // Without a measurement the background rectangle is empty and sits at the origin.
    str.rclBkGround = RECTL{op.origin.x, op.origin.y, op.origin.x, op.origin.y};
  }
  font.iUniq = 1;
  font.sizLogResPpi = logPixels;
  // Copies at most LF_FACESIZE - 1 units, so the last unit of the array is not overwritten by a
  // long name.
  std::memcpy(font.kvFaceName, face.data(),
              std::min<size_t>(face.size(), LF_FACESIZE - 1) * sizeof(WCHAR));
  font.kvHeight = op.height;
  // Red goes in the lowest byte: 255, 128, 0 becomes 0x0080FF.
  fore.iSolidColor = ULONG(op.color.r) | (ULONG(op.color.g) << 8) | (ULONG(op.color.b) << 16);
  clip.iDComplexity = DC_RECT;
  clip.rclBounds = clipBounds;
}

RECTL ImageDestination(const ImageOp& op, int pageWidth, int pageHeight) {
  const Image& pic = *op.image;
  // The fitting modes scale to the page and ignore op.at. Actual size takes one page pixel for
  // each picture pixel, from op.at.
  if (op.fit != ImageFit::kActualSize) {
    return FitRect(pic.width, pic.height, pageWidth, pageHeight, op.fit == ImageFit::kFitCentred);
  }
  // Keep the far corner inside the coordinate range; what lies beyond the page is cut.
  return RECTL{op.at.x, op.at.y, LONG(std::min<int64_t>(int64_t(op.at.x) + pic.width, INT32_MAX)),
               LONG(std::min<int64_t>(int64_t(op.at.y) + pic.height, INT32_MAX))};
}

// Stops at the first faulty operation and names it in the error. Rectangles pass without a check
// here; FillRect reports on them when they are drawn.
bool CheckPage(const Page& page, std::string* error) {
  for (size_t i = 0; i < page.ops.size(); ++i) {
    const DrawOp& op = page.ops[i];
    if (const auto* image = std::get_if<ImageOp>(&op)) {
      if (image->image == nullptr || image->image->width <= 0 || image->image->height <= 0) {
        *error = OpName(i, op) + ": no picture";
        return false;
      }
    } else if (const auto* text = std::get_if<TextOp>(&op)) {
      std::u16string s;
      if (!Utf8ToUtf16(text->text, &s)) {
        *error = OpName(i, op) + ": the text is not valid UTF-8";
        return false;
      }
      if (!Utf8ToUtf16(text->face, &s)) {
        *error = OpName(i, op) + ": the face name is not valid UTF-8";
        return false;
      }
      // The size is in UTF-16 units, not UTF-8 bytes, since that is what the font name array
      // holds. One unit is kept back for the terminator, and an empty name passes.
      if (s.size() >= LF_FACESIZE) {
        *error = OpName(i, op) + ": the face name \"" + text->face + "\" is longer than " +
                 std::to_string(LF_FACESIZE - 1) + " characters";
        return false;
      }
      if (text->height <= 0 || text->height > kelvra::engine::kMaxTextHeight) {
        *error = OpName(i, op) + ": height " + std::to_string(text->height) +
                 " dots is out of range (1 to " + std::to_string(kelvra::engine::kMaxTextHeight) +
                 ")";
        return false;
      }
    }
  }
  return true;
}

// ---- Driver ---------------------------------------------------------------------------------

Driver::Driver() = default;

Driver::~Driver() {
  // Function pointers taken from the module are dead once it is unloaded, so a Job must end before
  // its Driver does.
  if (handle_ != nullptr) dlclose(handle_);
}

// Takes one module for the life of the object. A failed load leaves the Driver empty again, so
// another path can be tried.
bool Driver::Load(const std::string& path, std::string* error) {
  if (handle_ != nullptr) {
    *error = "printer graphics module " + path + ": a module is loaded already";
    return false;
  }
  // RTLD_NOW resolves all symbols here, so an unresolved one fails the load and not a later call
  // in the middle of a job. RTLD_LOCAL keeps the module's symbols from serving other libraries.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    *error = "printer graphics module " + path + ": cannot be loaded: " + (why ? why : "?");
    return false;
  }
  auto enable = reinterpret_cast<PFN_DrvEnableDriver>(dlsym(handle, "DrvEnableDriver"));
  DRVENABLEDATA ded{};
  std::string fault;
  // The order of the tests matters: the entry point is called only if it was found, and the table
  // is looked at only after the call succeeded.
  if (enable == nullptr) {
    fault = "exports no DrvEnableDriver";
  } else if (!enable(DDI_DRIVER_VERSION_NT4, sizeof(ded), &ded)) {
    fault = WithLastError("DrvEnableDriver failed");
  } else if (ded.pdrvfn == nullptr || ded.c == 0 || ded.c > kMaxTableEntries) {
    fault = "DrvEnableDriver returned a table of " + std::to_string(ded.c) + " entries";
  }
  // Set before the module is accepted, because Function reads these members. With a fault already
  // noted, the loop does not search the table at all.
  handle_ = handle;
  enableData_ = ded;
  for (const Required& r : kRequired) {
    if (fault.empty() && Function(r.index) == nullptr) {
      fault = std::string("offers no ") + r.name + " (INDEX " + std::to_string(r.index) + ")";
    }
  }
  if (!fault.empty()) {
    // The members are cleared as well as the handle closed; otherwise the destructor would close
    // it a second time and Function would read a table that is gone.
    handle_ = nullptr;
    enableData_ = DRVENABLEDATA{};
    dlclose(handle);
    *error = "printer graphics module " + path + ": " + fault;
    return false;
  }
  return true;
}

// The first entry with the index wins. Null means the function is not offered, which Load refuses
// for the required ones and DrawText accepts for DrvTextOut.
PFN Driver::Function(ULONG index) const {
  if (handle_ == nullptr || enableData_.pdrvfn == nullptr) return nullptr;
  for (ULONG i = 0; i < enableData_.c; ++i) {
    if (enableData_.pdrvfn[i].iFunc == index) return enableData_.pdrvfn[i].pfn;
  }
  return nullptr;
}

// ---- Job ------------------------------------------------------------------------------------

Job::Job(const Driver& driver) : driver_(driver) {}

Job::~Job() {
  // Does nothing after Finish or an earlier Abort, as done_ is then set.
  Abort();
}

void Job::Before(Step step) {
  if (beforeStep_) beforeStep_(step);
}

// The first failure is the one kept. The last error is read before Abort, whose calls could
// replace it. The result is always false, so a caller can return it directly.
bool Job::Fail(Step step, const std::string& what) {
  if (failedStep_ == Step::kNone) {
    lastError_ = EngGetLastError();
    failedStep_ = step;
    error_ = std::string(StepName(step)) + ": " + what;
  }
  Abort();
  return false;
}

// Releases what Begin acquired, whatever point it reached: each part is tested before it is
// released and cleared after. Setting done_ first makes a second call harmless.
void Job::Abort() {
  if (done_) return;
  done_ = true;
  // The module is told to drop the document while its surface is still locked, as DrvEndDoc is
  // given that surface.
  if (docStarted_ && surface_ != nullptr) {
    As<PFN_DrvEndDoc>(driver_.Function(INDEX_DrvEndDoc))(surface_, ED_ABORTDOC);
  }
  docStarted_ = false;
  // The lock goes before the surface, the surface before the module's instance, and the instance
  // before the engine device it was created on.
  if (surface_ != nullptr) EngUnlockSurface(surface_);
  surface_ = nullptr;
  if (hsurf_ != nullptr)
    As<PFN_DrvDisableSurface>(driver_.Function(INDEX_DrvDisableSurface))(dhpdev_);
  hsurf_ = nullptr;
  if (dhpdev_ != nullptr) As<PFN_DrvDisablePDEV>(driver_.Function(INDEX_DrvDisablePDEV))(dhpdev_);
  dhpdev_ = nullptr;
  if (hdev_ != nullptr) KvEngDeleteDevice(hdev_);
  hdev_ = nullptr;
  // A job id of 0 means that no spooler job was started, so there is nothing to abort. This needs
  // the printer handle, which is closed further down.
  if (jobId_ != 0) AbortPrinter(printer_);
  jobId_ = 0;
  // A handle lent by the caller stays open after this job, so the tap must not be left on it.
  if (tapped_) SetWriteTap(printer_, nullptr);
  tapped_ = false;
  if (printer_ != nullptr && ownsPrinter_) ClosePrinter(printer_);
  printer_ = nullptr;
}

bool Job::Start(const JobSettings& settings) {
  return Begin(settings, true);
}

// Takes the same path as Start up to the locked surface, with no write tap, no spooler job and no
// DrvStartDoc.
bool Job::Measure(const JobSettings& settings) {
  return Begin(settings, false);
}

bool Job::Begin(const JobSettings& settings, bool document) {
  // A Job runs once. Calling this on a running job also ends that job, since Fail aborts.
  if (done_ || printer_ != nullptr) return Fail(Step::kOpenPrinter, "the job was started already");
  if (!driver_.loaded()) return Fail(Step::kLoadModule, "no module is loaded");
  // Without the spooler and without a receiver the module's output would have nowhere to go.
  if (document && !settings.spool && !settings.onWrite) {
    return Fail(Step::kStartDocPrinter, "a job that does not spool needs a receiver of its bytes");
  }
  // The module gets the name as its device name. Without this check, the default printer's name
  // would be passed along with somebody else's handle.
  if (settings.printerHandle != nullptr && settings.printer.empty()) {
    return Fail(Step::kOpenPrinter, "a printer handle was given without the printer's name");
  }
  beforeStep_ = settings.beforeStep;
  beforeCommit_ = settings.beforeCommit;

  // The device mode is handed over as a copy of exactly the bytes it says it has.
  if (!settings.devmode.empty()) {
    const auto& dm = settings.devmode;
    // Must come before the sizes are read: bytes 68 to 71 lie just before dmFields and need not
    // exist in a shorter buffer.
    if (dm.size() < offsetof(DEVMODEW, dmFields)) {
      return Fail(Step::kEnablePDEV, "the device mode holds " + std::to_string(dm.size()) +
                                         " bytes, too few for its header");
    }
    // Reads dmSize and dmDriverExtra as little-endian pairs of bytes, which needs no alignment: DC
    // 00 and 10 00 give 220 + 16 = 236.
    const size_t declared = size_t(dm[68] | (dm[69] << 8)) + size_t(dm[70] | (dm[71] << 8));
    if (declared > dm.size() || declared < offsetof(DEVMODEW, dmFields)) {
      return Fail(Step::kEnablePDEV, "the device mode holds " + std::to_string(dm.size()) +
                                         " bytes but dmSize + dmDriverExtra is " +
                                         std::to_string(declared));
    }
    // Bytes beyond the declared size are left out: of 300 bytes that declare 236, 236 are copied.
    devmode_.assign(dm.begin(), dm.begin() + declared);
  }

  // The printer, and the name the module gets as its device name.
  std::u16string name = settings.printer;
  if (name.empty()) {
    char buf[512];
    const size_t n = KvSpoolerGetDefaultPrinter(buf, sizeof(buf));
    if (n == 0 || n >= sizeof(buf) || !Utf8ToUtf16(std::string(buf, n), &name)) {
      return Fail(Step::kOpenPrinter, WithLastError("no default printer"));
    }
  }
  Before(Step::kOpenPrinter);
  if (settings.printerHandle != nullptr) {
    printer_ = settings.printerHandle;
    // A handle from the caller is used but not closed, neither by Finish nor by Abort.
    ownsPrinter_ = false;
  } else if (OpenPrinterW(name.c_str(), &printer_, nullptr)) {
    ownsPrinter_ = true;
  } else {
    printer_ = nullptr;
    return Fail(Step::kOpenPrinter,
                WithLastError("cannot open printer \"" + kelvra::platform::ToUtf8(name) + "\""));
  }

  // The caller's tap goes on the handle before the module can write anything.
  if (document && settings.onWrite) {
    auto tap = std::make_shared<WriteTap>();
    tap->take = settings.onWrite;
    // True when nothing is spooled; no StartDocPrinterW call is made then, and onWrite is the
    // receiver that the check above insists on.
    tap->divert = !settings.spool;
    SetWriteTap(printer_, std::move(tap));
    tapped_ = true;
  }

  // Local copies, because DOC_INFO_1W and the module's functions take pointers to writable text.
  std::u16string output, documentName = settings.document;
  if (!settings.outputFile.empty() && !Utf8ToUtf16(settings.outputFile, &output)) {
    return Fail(Step::kStartDocPrinter, "the output file name is not valid UTF-8");
  }
  // When this is skipped jobId_ stays 0. DrvStartDoc then gets 0, and Finish and Abort leave the
  // spooler's job calls out.
  if (document && settings.spool) {
    DOC_INFO_1W doc{documentName.data(), output.empty() ? nullptr : output.data(), nullptr};
    Before(Step::kStartDocPrinter);
    jobId_ = StartDocPrinterW(printer_, 1, reinterpret_cast<LPBYTE>(&doc));
    if (jobId_ == 0) {
      return Fail(Step::kStartDocPrinter,
                  WithLastError("cannot start the job" +
                                (output.empty() ? std::string() : " to " + settings.outputFile)));
    }
  }

  // The device instance, on an engine device of ours.
  hdev_ = KvEngCreateDevice();
  if (hdev_ == nullptr) return Fail(Step::kEnablePDEV, "no engine device");
  Before(Step::kEnablePDEV);
  // The module fills gdi_ and devInfo_ within the sizes given. DrawText later takes the resolution
  // from gdi_. Without a device mode the module gets null.
  dhpdev_ = As<PFN_DrvEnablePDEV>(driver_.Function(INDEX_DrvEnablePDEV))(
      devmode_.empty() ? nullptr : reinterpret_cast<DEVMODEW*>(devmode_.data()), nullptr, 0,
      nullptr, sizeof(gdi_), reinterpret_cast<ULONG*>(&gdi_), sizeof(devInfo_), &devInfo_, hdev_,
      name.data(), printer_);
  if (dhpdev_ == nullptr) return Fail(Step::kEnablePDEV, WithLastError("no device instance"));
  // The instance is known to the engine device before DrvCompletePDEV runs.
  KvEngSetDeviceInstance(hdev_, dhpdev_);
  Before(Step::kCompletePDEV);
  As<PFN_DrvCompletePDEV>(driver_.Function(INDEX_DrvCompletePDEV))(dhpdev_, hdev_);

  Before(Step::kEnableSurface);
  hsurf_ = As<PFN_DrvEnableSurface>(driver_.Function(INDEX_DrvEnableSurface))(dhpdev_);
  if (hsurf_ == nullptr) return Fail(Step::kEnableSurface, WithLastError("no surface"));
  Before(Step::kLockSurface);
  surface_ = EngLockSurface(hsurf_);
  if (surface_ == nullptr)
    return Fail(Step::kLockSurface, WithLastError("the page is not lockable"));
  // Images and rectangles are drawn straight into these bytes, so the layout must be the expected
  // one. A page 100 pixels wide needs at least 300 bytes a row; a bottom-up bitmap has a negative
  // lDelta and fails the same test.
  if (surface_->iBitmapFormat != BMF_24BPP || surface_->pvScan0 == nullptr ||
      surface_->lDelta < 3 * surface_->sizlBitmap.cx) {
    return Fail(Step::kLockSurface, "the page is not a top-down 24-bit bitmap");
  }

  // Measuring ends here, with the surface locked and no document begun.
  if (!document) return true;

  Before(Step::kStartDoc);
  if (!As<PFN_DrvStartDoc>(driver_.Function(INDEX_DrvStartDoc))(surface_, documentName.data(),
                                                                jobId_)) {
    return Fail(Step::kStartDoc, WithLastError("refused the document"));
  }
  // Set after the module has accepted, so that Abort sends no DrvEndDoc for a document that was
  // refused.
  docStarted_ = true;
  return true;
}

bool Job::PrintPage(const Page& page) {
  // Also refuses a job that was only measured, as its document was not started.
  if (done_ || !docStarted_) return Fail(Step::kStartPage, "the job is not running");
  std::string error;
  // Done before DrvStartPage, so a faulty page is not begun in the module, though it still ends
  // the job.
  if (!CheckPage(page, &error)) return Fail(Step::kDraw, error);
  Before(Step::kStartPage);
  if (!As<PFN_DrvStartPage>(driver_.Function(INDEX_DrvStartPage))(surface_)) {
    return Fail(Step::kStartPage, WithLastError("refused the page"));
  }
  for (size_t i = 0; i < page.ops.size(); ++i) {
    if (!Draw(page.ops[i])) {
      // Draw normally records its own failure through Fail; this names the operation if it did
      // not.
      if (failedStep_ == Step::kNone) Fail(Step::kDraw, OpName(i, page.ops[i]));
      return false;
    }
  }
  Before(Step::kSendPage);
  if (!As<PFN_DrvSendPage>(driver_.Function(INDEX_DrvSendPage))(surface_)) {
    return Fail(Step::kSendPage, WithLastError("the page was not sent"));
  }
  // Counted after the module has sent the page, so a page that failed is not included.
  ++pages_;
  return true;
}

bool Job::Draw(const DrawOp& op) {
  // Points directly at the page's pixels. Images and rectangles are drawn there by the engine,
  // while text takes the path through DrawText.
  const Target target{static_cast<uint8_t*>(surface_->pvScan0), surface_->lDelta,
                      surface_->sizlBitmap.cx, surface_->sizlBitmap.cy};
  std::string error;
  if (const auto* image = std::get_if<ImageOp>(&op)) {
    Before(Step::kDraw);
    const RECTL dest = ImageDestination(*image, target.width, target.height);
    if (!DrawImage(target, *image->image, dest, &error)) return Fail(Step::kDraw, error);
    return true;
  }
  if (const auto* rect = std::get_if<RectOp>(&op)) {
    Before(Step::kDraw);
    if (!FillRect(target, rect->rect, rect->color, &error)) return Fail(Step::kDraw, error);
    return true;
  }
  return DrawText(std::get<TextOp>(op));
}

bool Job::DrawText(const TextOp& op) {
  TextCall call(op, RECTL{0, 0, surface_->sizlBitmap.cx, surface_->sizlBitmap.cy},
                SIZEL{LONG(gdi_.ulLogPixelsX), LONG(gdi_.ulLogPixelsY)});
  POINTL brushOrigin{0, 0};
  // The low byte is the foreground mix and the next one the background mix; both simply copy the
  // colour.
  const MIX mix = R2_COPYPEN | (R2_COPYPEN << 8);

  Before(Step::kTextOut);
  PFN textOut = driver_.Function(INDEX_DrvTextOut);
  BOOL ok;
  // Both are needed: the module offers DrvTextOut, and it hooked text on this surface. Otherwise
  // the engine draws the text itself.
  const bool hooked = textOut != nullptr && HooksText(hsurf_);
  if (hooked) {
    ok = As<PFN_DrvTextOut>(textOut)(surface_, &call.str, &call.font, &call.clip, nullptr, nullptr,
                                     &call.fore, nullptr, &brushOrigin, mix);
  } else {
    ok = EngTextOut(surface_, &call.str, &call.font, &call.clip, nullptr, nullptr, &call.fore,
                    nullptr, &brushOrigin, mix);
  }
  if (!ok) {
    // The step name already says DrvTextOut, so the prefix tells when it was the engine's own call
    // that refused.
    return Fail(Step::kTextOut, WithLastError(std::string(hooked ? "" : "EngTextOut: ") +
                                              "the text \"" + op.text + "\" was refused"));
  }
  return true;
}

// Releases in the same order as Abort, but announces its steps and completes the spooler's job at
// the end. Each handle is cleared as it is released, so if a later step fails, Abort handles just
// what is left.
bool Job::Finish() {
  if (done_ || !docStarted_) return Fail(Step::kEndDoc, "the job is not running");
  Before(Step::kEndDoc);
  // The document is over whatever DrvEndDoc answers: it is not ended a second time.
  docStarted_ = false;
  if (!As<PFN_DrvEndDoc>(driver_.Function(INDEX_DrvEndDoc))(surface_, 0)) {
    return Fail(Step::kEndDoc, WithLastError("the document did not end well"));
  }
  EngUnlockSurface(surface_);
  surface_ = nullptr;
  Before(Step::kDisableSurface);
  As<PFN_DrvDisableSurface>(driver_.Function(INDEX_DrvDisableSurface))(dhpdev_);
  hsurf_ = nullptr;
  Before(Step::kDisablePDEV);
  As<PFN_DrvDisablePDEV>(driver_.Function(INDEX_DrvDisablePDEV))(dhpdev_);
  dhpdev_ = nullptr;
  KvEngDeleteDevice(hdev_);
  hdev_ = nullptr;
  // The last point at which the job can be withdrawn: the module is done with its instance, but
  // EndDocPrinter has not run. A refusal goes through Fail to AbortPrinter if there is a spooler
  // job.
  if (beforeCommit_) {
    std::string why;
    if (!beforeCommit_(&why)) return Fail(Step::kEndDocPrinter, why);
  }
  Before(Step::kEndDocPrinter);
  // jobId_ is cleared after success and not before, so that a failure here still reaches
  // AbortPrinter.
  if (jobId_ != 0 && !EndDocPrinter(printer_)) {
    return Fail(Step::kEndDocPrinter, WithLastError("the job could not be completed"));
  }
  jobId_ = 0;
  done_ = true;
  if (tapped_) SetWriteTap(printer_, nullptr);
  tapped_ = false;
  if (ownsPrinter_) ClosePrinter(printer_);
  printer_ = nullptr;
  return true;
}

// Opens the printer and creates a device instance, but prints nothing. The size is read before
// Abort gives up the surface.
bool MeasurePage(const Driver& driver, const JobSettings& settings, SIZEL* page,
                 std::string* error) {
  Job job(driver);
  if (!job.Measure(settings)) {
    *error = job.error();
    return false;
  }
  *page = job.pageSize();
  job.Abort();
  return true;
}

JobResult RunJob(const std::string& modulePath, const JobSettings& settings,
                 const std::vector<Page>& pages) {
  JobResult result;
  // All pages are checked before the module is loaded, so a fault on the third page does not come
  // to light after two have been printed.
  for (const Page& page : pages) {
    if (!CheckPage(page, &result.error)) {
      result.failedStep = Step::kDraw;
      return result;
    }
  }
  // Declared before the Job and so destroyed after it, which keeps the module loaded while the Job
  // cleans up.
  Driver driver;
  if (!driver.Load(modulePath, &result.error)) {
    result.failedStep = Step::kLoadModule;
    return result;
  }
  Job job(driver);
  bool ok = job.Start(settings);
  if (ok) result.pageSize = job.pageSize();
  // Read before Finish, which sets the job's own id back to 0.
  result.jobId = job.jobId();
  // Stops at the first page that fails. With no pages the job is still started and finished.
  for (size_t i = 0; ok && i < pages.size(); ++i) ok = job.PrintPage(pages[i]);
  if (ok) ok = job.Finish();
  result.ok = ok;
  result.failedStep = job.failedStep();
  result.error = job.error();
  result.pages = job.pagesPrinted();
  return result;
}

}  // namespace kelvra::engine
