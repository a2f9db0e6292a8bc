// Documents: the files users print (PNG, JPEG, PDF, SVG), read into pages of pictures at the
// printer's 300 dots per inch.
//
// A document is read in three steps, so nothing is decoded before it is known to fit:
//
//   ReadDocument(path)       the file's bytes, at most kMaxDocumentBytes, from a regular file
//                            only (a folder, a pipe, a device is refused before it is read); its
//                            kind is taken from its first bytes, never from its name;
//   DocumentReader(document) the header: page count and each page's size (pictures in pixels
//                            and, when the file records one, their density; PDF and SVG in mm);
//   Place(page, options, geometry)
//                            where the page goes on the plate and at what scale, by the rules
//                            below; refuses a page that does not fit and a picture beyond the
//                            limits, naming its size and the limit, before any pixel is decoded;
//   Read(page, placement)    decodes the page straight into its scaled size, keeping only the
//                            part that lands on the plate or the page (row by row for pictures).
//
// Rules. A PDF or SVG page of the plate's size, within 1 mm each way, prints 1:1 (its 300-dpi
// pixels one per dot) and is cut to the plate; a page of the plate's turned size calls for
// landscape (LiesDown) unless the user asks for portrait; any other size is refused
// naming both sizes unless `fit` is given, which scales it keeping its aspect into the printable
// part of the plate, centred. A picture prints one pixel per dot from the page's top-left by
// default, at its recorded density or at a given one when asked (scaled to 300 dpi), or fitted
// like a page, except that a picture within kNearFitDots of the printable part each way is placed
// one pixel per dot, centred, and what lies beyond is cut. Scaling is a box filter
// (picture_scale-private.h); transparency is settled over white.
//
// Limits, so a hostile file costs a bounded amount: a file of at most kMaxDocumentBytes; a
// picture side of at most kMaxPictureSide ("too large" above it); one pixel per dot, or scaled
// to 300 dpi, at most kMaxPrintableDots on a side (the longest plate, 500 mm, is 5905 dots);
// scaled down by --fit or --dpi, at most kMaxScaledPixels decoded row by row; pictures that must
// be decoded whole (interlaced PNG, progressive JPEG) at most kMaxHeldPictureBytes while they are;
// the pictures of all a job's pages at most kMaxJobPictureBytes (CheckJobPictures).
//
// Errors are thrown as job::Error (status 1) for what is wrong with a file, naming it ("PNG file
// a.png: truncated ..."), and job::UsageError (status 2) for a page that does not fit the plate
// as the options stand. A DocumentReader belongs to one thread at a time; PDF rendering takes a
// process-wide lock, since poppler's error reporting is process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "job/geometry.h"
#include "platform/engine/image.h"

namespace kelvra::job {

enum class DocumentKind : uint8_t { kPng, kJpeg, kPdf, kSvg };

// "PNG", "JPEG", "PDF", "SVG"
const char* DocumentKindName(DocumentKind kind);

inline constexpr size_t kMaxDocumentBytes = size_t{128} << 20;
inline constexpr int kMaxPictureSide = 30000;
inline constexpr int kMaxPrintableDots = 6000;
inline constexpr uint64_t kMaxScaledPixels = 200'000'000;
// A picture fitted onto the plate that is within this many dots of its printable part each way
// is placed one pixel per dot instead, centred, the extra cut.
inline constexpr int kNearFitDots = 2;
inline constexpr uint64_t kMaxHeldPictureBytes = uint64_t{144} << 20;

// The kind of a document from its first bytes: the PNG signature, a JPEG start-of-image marker,
// "%PDF-" within the first 1024 bytes, or XML whose first element is <svg>.
std::optional<DocumentKind> KindFromContent(std::span<const uint8_t> bytes);

struct Document {
  std::string name;  // the path as given, for messages
  DocumentKind kind = DocumentKind::kPng;
  std::vector<uint8_t> bytes;
};

// Reads a document file (see above). Throws Error naming the file.
Document ReadDocument(const std::string& path);
// The bytes of a regular file, at most `limit`; what is not a regular file is refused before a
// byte is read (a pipe is not waited on), a larger file named as more than `what` may have
// ("a document"). Throws Error.
std::vector<uint8_t> ReadRegularFile(const std::string& path, uint64_t limit, const char* what);
// A document held in memory; throws Error when its kind is unknown.
Document DocumentFromBytes(const std::string& name, std::vector<uint8_t> bytes);

// One page as the document's header describes it.
struct PageShape {
  int pixelWidth = 0, pixelHeight = 0;  // pictures; 0 for PDF and SVG
  double widthMm = 0, heightMm = 0;     // PDF, SVG; pictures with a recorded density; else 0
  double dpiX = 0, dpiY = 0;            // pictures: the recorded density, 0 when none
  uint64_t heldBytes = 0;               // pictures decoded whole: the memory that takes; else 0
};

enum class Resolution : uint8_t {
  kOnePixelPerDot,  // pictures as they are (the default)
  kFromFile,        // at the density the picture records (one pixel per dot when it has none)
  kGiven,           // at LayoutOptions::dpi
};

struct LayoutOptions {
  bool fit = false;       // scale pages of another size (and pictures) onto the plate
  bool portrait = false;  // a page of the plate's turned size is not a reason for landscape
  Resolution resolution = Resolution::kOnePixelPerDot;
  int dpi = kDotsPerInch;  // kGiven
};

// Where a page's picture goes. The picture scaled is width x height dots with its top-left at
// `at` on the page; of it only `keep` (in the scaled picture's own coordinates) is decoded.
// `extent` is what it covers on the page for the pre-flight check: the scaled picture, or for a
// page of the plate's size the plate (the rule takes it as the plate, within 1 mm).
struct Placement {
  int width = 0, height = 0;
  POINTL at{0, 0};
  RECTL keep{0, 0, 0, 0};
  bool scaled = false;
  RECTL extent{0, 0, 0, 0};
};

// A page read: the kept part of its picture and where that goes on the page, plus the whole
// scaled picture's rectangle on the page (for the pre-flight check: what is cut).
struct PagePicture {
  std::shared_ptr<const engine::Image> image;
  POINTL at{0, 0};
  RECTL extent{0, 0, 0, 0};
};

class Reader;  // one per kind, readers-private.h

class DocumentReader {
 public:
  // Reads the header; throws Error for a damaged one or a picture side over kMaxPictureSide.
  explicit DocumentReader(Document document);
  ~DocumentReader();
  DocumentReader(DocumentReader&&) noexcept;
  DocumentReader& operator=(DocumentReader&&) noexcept;

  const Document& document() const { return document_; }
  int pageCount() const;
  // REQUIRES: 0 <= page < pageCount()
  const PageShape& shape(int page) const;

  // Whether the document has a physical page size (PDF, SVG) and must fit the plate.
  bool sized() const;

  // Where page `page` goes on the plate (rules above). Throws UsageError for a page that does not
  // fit, Error for a picture beyond the limits. REQUIRES: 0 <= page < pageCount()
  Placement Place(int page, const LayoutOptions& options, const Geometry& geometry) const;

  // Decodes the page as placed. Throws Error for a damaged file. REQUIRES: placement from Place
  PagePicture Read(int page, const Placement& placement);

 private:
  Document document_;
  std::unique_ptr<Reader> reader_;
};

// The pictures of a job's pages are held until the job has run: at most this many bytes of them.
inline constexpr uint64_t kMaxJobPictureBytes = uint64_t{512} << 20;

// Refuses (UsageError) placements whose kept pictures together would take more than
// kMaxJobPictureBytes, naming the page count, the bytes and the limit; before any is decoded.
void CheckJobPictures(const std::vector<Placement>& placements);

// Whether a page with a physical size (PDF, SVG) matches the plate turned, within 1 mm each way,
// and not the plate itself: a label drawn lying down, which calls for landscape. plateSize is
// the plate's width x length in micrometres.
bool LiesDown(const PageShape& page, SIZEL plateSize);

// The page numbers of "1-3,5" (1-based, in the order given, each range ascending; spaces
// allowed) among pageCount pages. Throws UsageError naming the option, the part and the count.
std::vector<int> ParsePageList(const std::string& text, int pageCount);

}  // namespace kelvra::job
