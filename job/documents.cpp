// Documents: reading the file, telling its kind, the size rules and the limits, and the hand-over
// to the reader of its kind.
#include "job/documents.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "job/error.h"
#include "job/picture_scale-private.h"
#include "job/readers-private.h"
#include "platform/engine/image.h"

namespace kelvra::job {
namespace {

// Lengths within this many millimetres count as the same size.
constexpr double kSizeTolerance = 1.0 + 1e-9;
// How far into a file its kind is looked for.
constexpr size_t kPdfMarkerWithin = 1024;
constexpr size_t kSvgStartWithin = 64 * 1024;

// Sizes in refusals go through here, so they are all written alike.
std::string Mm(double mm) {
  return MillimetresText(mm);
}

std::string Size(double w, double h) {
  return Mm(w) + " x " + Mm(h) + " mm";
}

// What to do with a picture of more pixels than --fit scales: the largest size of its
// proportions that can be scaled, to make it first ("make it 14142 x 14142 pixels or smaller
// first, then give --fit").
std::string ShrinkHint(int width, int height) {
  // Scaling both sides by the root of the area ratio keeps the proportions. With a limit of 100
  // pixels, a 40 x 10 picture gives sqrt(100 / 400) = 0.5, so 20 x 5. The product is taken in
  // double because two large int sides could overflow.
  const double scale =
      std::sqrt(static_cast<double>(kMaxScaledPixels) / (static_cast<double>(width) * height));
  int64_t w = std::max<int64_t>(1, static_cast<int64_t>(width * scale));
  int64_t h = std::max<int64_t>(1, static_cast<int64_t>(height * scale));
  // Raising a side to 1 can leave the product over the limit: with a limit of 100, a 1000 x 1
  // picture first gives 316 x 1. The longer side is then shortened until it fits, here to 100 x 1.
  while (static_cast<uint64_t>(w * h) > kMaxScaledPixels) {
    if (w >= h)
      --w;
    else
      --h;
  }
  return "make it " + std::to_string(w) + " x " + std::to_string(h) +
         " pixels or smaller first (for instance with an image editor), then give --fit";
}

std::string Megabytes(uint64_t bytes) {
  char text[32];
  // A megabyte is 1,048,576 bytes here, so 1,572,864 bytes read "1.5 MB".
  std::snprintf(text, sizeof(text), "%.1f MB", bytes / 1048576.0);
  return text;
}

// Each side is judged by itself, in the orientation given; callers swap the plate's sides to ask
// about a page lying down. The tiny excess over 1 in the tolerance lets a difference of exactly 1
// mm pass despite rounding in the doubles.
bool Matches(double w, double h, double plateW, double plateH) {
  return std::fabs(w - plateW) <= kSizeTolerance && std::fabs(h - plateH) <= kSizeTolerance;
}

int Dots(double mm) {
  // At 300 dots per inch 100 mm is 1181.1, so 1181 dots. The clamp comes before the cast: a side
  // is never 0 dots, and a huge length cannot overflow the int.
  const double dots = std::round(mm * kDotsPerInch / 25.4);
  return static_cast<int>(std::clamp(dots, 1.0, 1e9));
}

// A resolution below that of the printer enlarges: 600 pixels at 150 dpi become 1200 dots at 300.
// The clamp serves as in Dots.
int ScaledDots(int pixels, double dpi) {
  return static_cast<int>(std::clamp(std::round(pixels * kDotsPerInch / dpi), 1.0, 1e9));
}

// --- Kinds --------------------------------------------------------------------------------------

bool StartsWith(std::string_view text, size_t at, std::string_view prefix) {
  // The length is tested first because compare throws when at lies past the end of the text.
  return text.size() >= at + prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

// Whether the first element of an XML text is <svg> (or <prefix:svg>), past a byte-order mark,
// white space, the XML declaration, processing instructions, comments and a DOCTYPE.
bool LooksLikeSvg(std::string_view text) {
  // An <svg> that starts beyond this part of the file is not found, which bounds the search on a
  // large file of another kind.
  text = text.substr(0, kSvgStartWithin);
  size_t at = StartsWith(text, 0, "\xEF\xBB\xBF") ? 3 : 0;
  auto skipSpace = [&] {
    while (at < text.size() &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\r' || text[at] == '\n')) {
      ++at;
    }
  };
  // Moves past the next end marker. When the marker does not occur the construct is unclosed, or
  // runs beyond the part searched, and the text is not taken for SVG.
  auto skipPast = [&](std::string_view end) {
    const size_t found = text.find(end, at);
    if (found == std::string_view::npos) return false;
    at = found + end.size();
    return true;
  };
  // Each turn either skips one construct, moving at forward, or leaves the loop. The order of the
  // tests matters: "<!--" also begins with "<!", and a comment holding a > would end too early if
  // it were treated as a DOCTYPE.
  for (;;) {
    skipSpace();
    if (StartsWith(text, at, "<?")) {
      if (!skipPast("?>")) return false;
    } else if (StartsWith(text, at, "<!--")) {
      if (!skipPast("-->")) return false;
    } else if (StartsWith(text, at, "<!")) {
      // A DOCTYPE, with its internal subset in brackets when it has one.
      const size_t bracket = text.find('[', at), close = text.find('>', at);
      // In <!DOCTYPE svg [<!ENTITY a "b">]> the first > closes the entity, not the DOCTYPE, so the
      // search for > starts again after the bracket. A bracket that comes after the first >
      // belongs to later text and is left alone.
      if (bracket != std::string_view::npos && bracket < close) {
        if (!skipPast("]")) return false;
      }
      if (!skipPast(">")) return false;
    } else {
      break;
    }
  }
  if (!StartsWith(text, at, "<")) return false;
  size_t name = at + 1, end = name;
  // The whole name is collected before it is compared, so <svgfoo> is not mistaken for <svg>.
  while (end < text.size() &&
         (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == ':' ||
          text[end] == '_' || text[end] == '-' || text[end] == '.')) {
    ++end;
  }
  std::string_view element = text.substr(name, end - name);
  // Only the part after the last colon counts: <svg:svg> gives "svg", <svg:g> gives "g". The
  // prefix is not looked up in the namespace declarations.
  if (const size_t colon = element.rfind(':'); colon != std::string_view::npos) {
    element = element.substr(colon + 1);
  }
  // A character must follow the name, so a text that breaks off right after "<svg" is refused.
  return element == "svg" && end < text.size() &&
         (text[end] == '>' || text[end] == '/' ||
          std::isspace(static_cast<unsigned char>(text[end])));
}

std::string FileType(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string TooLargeFile(const std::string& path, uint64_t size, uint64_t limit, const char* what) {
  return path + ": cannot be read: " + (size > limit ? Megabytes(size) : "it") +
         " is more than the " + Megabytes(limit) + " " + what + " may have";
}

// The span points into document.bytes without copying them, so they must stay alive and in place
// for as long as the reader uses them. DocumentReader therefore opens its reader on its own
// document_, not on the constructor's argument.
std::unique_ptr<Reader> OpenReader(const Document& document) {
  const std::span<const uint8_t> bytes(document.bytes);
  switch (document.kind) {
    case DocumentKind::kPng:
      return OpenPng(bytes, document.name);
    case DocumentKind::kJpeg:
      return OpenJpeg(bytes, document.name);
    case DocumentKind::kPdf:
      return OpenPdf(bytes, document.name);
    case DocumentKind::kSvg:
      return OpenSvg(bytes, document.name);
  }
  throw Error(document.name + ": unknown kind");
}

}  // namespace

std::string TooLargeSides(uint64_t width, uint64_t height) {
  return "too large: " + std::to_string(width) + " x " + std::to_string(height) +
         " pixels; the most is " + std::to_string(kMaxPictureSide) + " on a side";
}

const char* DocumentKindName(DocumentKind kind) {
  switch (kind) {
    case DocumentKind::kPng:
      return "PNG";
    case DocumentKind::kJpeg:
      return "JPEG";
    case DocumentKind::kPdf:
      return "PDF";
    case DocumentKind::kSvg:
      return "SVG";
  }
  return "?";
}

// The content alone decides; the file's name is not consulted. The two signatures at the very
// start are tested before the looser searches: "%PDF-" may stand anywhere in the first 1024 bytes,
// so bytes before the marker do not hide a PDF.
std::optional<DocumentKind> KindFromContent(std::span<const uint8_t> bytes) {
  static constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (bytes.size() >= 8 && std::equal(kPngSignature, kPngSignature + 8, bytes.begin())) {
    return DocumentKind::kPng;
  }
  if (bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
    return DocumentKind::kJpeg;
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (text.substr(0, kPdfMarkerWithin).find("%PDF-") != std::string_view::npos) {
    return DocumentKind::kPdf;
  }
  if (LooksLikeSvg(text)) return DocumentKind::kSvg;
  return std::nullopt;
}

Document DocumentFromBytes(const std::string& name, std::vector<uint8_t> bytes) {
  if (bytes.empty()) throw Error(name + ": is empty");
  // The kind is told while bytes still holds the content; it is moved into the Document only
  // afterwards.
  const std::optional<DocumentKind> kind = KindFromContent(bytes);
  if (!kind) throw Error(name + ": not a PNG, JPEG, PDF or SVG file");
  return Document{name, *kind, std::move(bytes)};
}

std::vector<uint8_t> ReadRegularFile(const std::string& path, uint64_t limit, const char* what) {
  // Without O_NONBLOCK opening a pipe would wait for a writer; what is not a regular file is
  // refused before a byte is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) throw Error(path + ": cannot be opened: " + std::strerror(errno));
  // Closes the descriptor on every way out, the exceptions below included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  // The open descriptor is asked, not the path, so the file examined is the one that is read even
  // if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0) throw Error(path + ": cannot be read: " + std::strerror(errno));
  if (!S_ISREG(st.st_mode)) {
    throw Error(path + ": cannot be read: it is " + FileType(st.st_mode) + ", not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    throw Error(TooLargeFile(path, static_cast<uint64_t>(st.st_size), limit, what));
  }
  // One byte more than the file holds, so the read that meets its end needs no more room; a
  // file that grows while it is read gets room up to one byte past the limit, which tells it.
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
  size_t have = 0;
  for (;;) {
    // The buffer is grown before a read could be asked for 0 bytes: such a read returns 0, which
    // would pass for the end of the file.
    if (have == bytes.size()) {
      // With a limit of 10, a 10-byte file has a buffer of 11, fills 10 of it and ends normally.
      // If it grew to 11 bytes meanwhile, the buffer is full and larger than the limit, so the
      // file is refused.
      if (bytes.size() > limit) throw Error(TooLargeFile(path, bytes.size(), limit, what));
      bytes.resize(std::min<uint64_t>(std::max<size_t>(2 * bytes.size(), 4096), limit + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    if (n < 0) {
      // A signal interrupted the read before any byte arrived; it is simply repeated.
      if (errno == EINTR) continue;
      throw Error(path + ": cannot be read: " + std::strerror(errno));
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  // Drops the spare room, and the rest too if the file became shorter after its size was taken.
  bytes.resize(have);
  return bytes;
}

Document ReadDocument(const std::string& path) {
  return DocumentFromBytes(path, ReadRegularFile(path, kMaxDocumentBytes, "a document"));
}

// --- Reading
// --------------------------------------------------------------------------------------

DocumentReader::DocumentReader(Document document)
    : document_(std::move(document)), reader_(OpenReader(document_)) {}
// These are defaulted here rather than in the class because destroying the reader needs the
// complete type Reader, which this file has.
DocumentReader::~DocumentReader() = default;
// Moving a vector hands over its buffer, so a span the reader was opened on still points at the
// same bytes afterwards.
DocumentReader::DocumentReader(DocumentReader&&) noexcept = default;
DocumentReader& DocumentReader::operator=(DocumentReader&&) noexcept = default;

int DocumentReader::pageCount() const {
  return static_cast<int>(reader_->pages().size());
}

// The page counts from 0 and is not checked; it must be below pageCount().
const PageShape& DocumentReader::shape(int page) const {
  return reader_->pages()[static_cast<size_t>(page)];
}

// Pages of these kinds have a size in millimetres that must suit the plate. PNG and JPEG go by
// their pixels and the resolution option, even when the file states a resolution.
bool DocumentReader::sized() const {
  return document_.kind == DocumentKind::kPdf || document_.kind == DocumentKind::kSvg;
}

// Decides where a page goes without decoding it: width and height are the whole picture in dots,
// at is its top-left on the page, keep the part to decode in the picture's own coordinates, and
// extent the area reported to the check. A sized page must match the plate or be fitted; a picture
// may overhang and is cut. Refusals are thrown from here, so placing all pages first finds them
// before the costly work.
Placement DocumentReader::Place(int page, const LayoutOptions& options,
                                const Geometry& geometry) const {
  const PageShape& s = shape(page);
  const std::string what =
      document_.name +
      (pageCount() > 1 || sized() ? " page " + std::to_string(page + 1) : std::string());
  Placement p;
  const RECTL& box = geometry.printable;
  // As large as the printable part allows keeping the aspect, centred on it.
  auto fit = [&](int width, int height) {
    // FitRect answers relative to a box at 0,0, so the printable part's corner is added below. The
    // sides are raised to 1 so that an empty printable part does not give it a zero size. A fitted
    // page lies inside the box, so keep is the whole of it.
    const RECTL r = engine::FitRect(width, height, std::max<LONG>(1, box.right - box.left),
                                    std::max<LONG>(1, box.bottom - box.top), true);
    p.width = r.right - r.left;
    p.height = r.bottom - r.top;
    p.at = POINTL{box.left + r.left, box.top + r.top};
    p.keep = RECTL{0, 0, p.width, p.height};
    p.scaled = true;
    p.extent = RECTL{p.at.x, p.at.y, p.at.x + p.width, p.at.y + p.height};
  };
  // The part of the picture, placed at p.at, that lands on the canvas.
  auto keepOnCanvas = [&] {
    const RECTL& c = geometry.canvas;
    // Needs width, height and at set first. A picture 500 dots wide at x = -20 on a canvas from 0
    // to 400 keeps columns 20 to 420. One wholly off the canvas gets a keep whose right is not
    // beyond its left, for which Read decodes nothing.
    p.keep = RECTL{std::max<LONG>(0, c.left - p.at.x), std::max<LONG>(0, c.top - p.at.y),
                   std::min<LONG>(p.width, c.right - p.at.x),
                   std::min<LONG>(p.height, c.bottom - p.at.y)};
  };

  if (sized()) {
    const double plateW = geometry.plateSize.cx / 1000.0, plateH = geometry.plateSize.cy / 1000.0;
    // Tested before fit, so a page of the plate's size is printed at its own size even when --fit
    // is given.
    if (Matches(s.widthMm, s.heightMm, plateW, plateH)) {
      // The page is the plate: its 300-dpi pixels one per dot, cut to the plate.
      p.width = Dots(s.widthMm);
      // The tolerance can make the page slightly larger than the plate: 101 mm is 1193 dots, so on
      // a plate 1181 dots wide the last 12 are cut. The extent is taken after the cut, so this
      // small overhang is not reported; pictures below report their full size.
      p.height = Dots(s.heightMm);
      p.at = geometry.plateAt;
      p.keep = RECTL{0, 0, std::min<LONG>(p.width, geometry.plate.cx),
                     std::min<LONG>(p.height, geometry.plate.cy)};
      p.extent = Moved(p.keep, p.at.x, p.at.y);
      return p;
    }
    if (options.fit) {
      fit(Dots(s.widthMm), Dots(s.heightMm));
      return p;
    }
    std::string hint = "give --fit to scale it onto the plate";
    // The page would match if the plate were turned. CallsForLandscape follows the first sized
    // page only, so a later page in the other orientation ends up here, as does any lying page
    // under --portrait.
    if (Matches(s.widthMm, s.heightMm, plateH, plateW)) {
      hint += !geometry.landscape && options.portrait
                  ? " (or leave out --portrait to print it in landscape)"
                  : std::string(" (a job prints all its pages in one orientation, here ") +
                        (geometry.landscape ? "landscape)" : "portrait)");
    }
    throw UsageError(what + " is " + Size(s.widthMm, s.heightMm) + ", the plate " +
                     Size(plateW, plateH) + (geometry.landscape ? " in landscape" : "") + "; " +
                     hint);
  }

  // A picture: its size in dots at the resolution asked for.
  const int sw = s.pixelWidth, sh = s.pixelHeight;
  int w = sw, h = sh;
  // A file that states no resolution falls through both cases and keeps one pixel per dot. The
  // axes are converted separately, so a picture with different resolutions across and down gets
  // its true proportions.
  if (options.resolution == Resolution::kFromFile && s.dpiX > 0 && s.dpiY > 0) {
    w = ScaledDots(sw, s.dpiX);
    h = ScaledDots(sh, s.dpiY);
  } else if (options.resolution == Resolution::kGiven) {
    w = ScaledDots(sw, options.dpi);
    h = ScaledDots(sh, options.dpi);
  }
  const std::string prefix =
      std::string(DocumentKindName(document_.kind)) + " file " + document_.name + ": ";
  const std::string pixels = std::to_string(sw) + " x " + std::to_string(sh) + " pixels";
  // The product is taken in 64 bits, since two int sides can overflow an int.
  const bool scalable =
      uint64_t{static_cast<uint32_t>(sw)} * static_cast<uint32_t>(sh) <= kMaxScaledPixels;
  // The pixel limit matters only for resampling; a picture printed one pixel per dot passes here
  // and meets the limit on its sides further down.
  if ((options.fit || w != sw || h != sh) && !scalable) {
    throw Error(prefix + "too large: " + pixels + "; the most that can be scaled is " +
                std::to_string(kMaxScaledPixels / 1'000'000) +
                " million pixels: " + ShrinkHint(sw, sh));
  }
  // A picture within a dot or two of the printable part each way is not resampled for so little:
  // it is placed one pixel per dot, centred on the printable part, and what lies beyond it is cut
  // (the pre-flight check reports it like any picture larger than the plate).
  const LONG boxWidth = box.right - box.left, boxHeight = box.bottom - box.top;
  const bool nearBox =
      std::abs(w - boxWidth) <= kNearFitDots && std::abs(h - boxHeight) <= kNearFitDots;
  if (options.fit && nearBox) {
    p.width = w;
    p.height = h;
    p.scaled = w != sw || h != sh;
    // For a picture larger than the box the halved difference is negative: 1002 dots on a box of
    // 1000 start 1 dot to its left and end 1 dot to its right.
    p.at = POINTL{box.left + (boxWidth - w) / 2, box.top + (boxHeight - h) / 2};
    p.extent = RECTL{p.at.x, p.at.y, p.at.x + w, p.at.y + h};
    keepOnCanvas();
  } else if (options.fit) {
    fit(w, h);
  } else {
    // Only this branch needs the limit: the other two end up at about the size of the printable
    // part.
    if (w > kMaxPrintableDots || h > kMaxPrintableDots) {
      const std::string at = w == sw && h == sh ? "at one pixel per dot"
                                                : "scaled to 300 dpi it is " + std::to_string(w) +
                                                      " x " + std::to_string(h) + " dots, and";
      throw Error(prefix + "too large: " + pixels + "; " + at +
                  " the most that can be printed is " + std::to_string(kMaxPrintableDots) + " x " +
                  std::to_string(kMaxPrintableDots) + " (the longest plate is " +
                  std::to_string(MicrometresToDots(500000)) + " dots); " +
                  (scalable ? std::string("give --fit to scale it down")
                            : "it is too large to scale as well (the most is " +
                                  std::to_string(kMaxScaledPixels / 1'000'000) +
                                  " million pixels): " + ShrinkHint(sw, sh)));
    }
    // One pixel per dot from the plate's top-left.
    p.width = w;
    p.height = h;
    p.scaled = w != sw || h != sh;
    p.at = geometry.plateAt;
    // The full size, although keepOnCanvas then trims what is decoded, so the check can tell that
    // the picture overhangs.
    p.extent = RECTL{p.at.x, p.at.y, p.at.x + w, p.at.y + h};
    keepOnCanvas();
  }
  // Applies to pictures however they are placed: making the result smaller does not help, because
  // the decoder must hold the source whole.
  if (s.heldBytes > kMaxHeldPictureBytes) {
    throw Error(prefix + "too large to decode: " + pixels + " " +
                (document_.kind == DocumentKind::kPng ? "interlaced" : "progressive") +
                " must be held whole while it is read (" + Megabytes(s.heldBytes) +
                "; the most is " + Megabytes(kMaxHeldPictureBytes) + ")");
  }
  return p;
}

PagePicture DocumentReader::Read(int page, const Placement& placement) {
  PagePicture out;
  out.extent = placement.extent;
  // An empty keep means no part of the page lands on the canvas, so the decoder is not called.
  engine::Image image = IsEmpty(placement.keep) ? WhiteImage(0, 0)
                                                : reader_->Decode(page, placement.width,
                                                                  placement.height, placement.keep);
  // The image holds only the kept part, so it starts at the corner of keep: a picture at x = -20
  // with keep.left = 20 goes to x = 0.
  out.at = POINTL{placement.at.x + placement.keep.left, placement.at.y + placement.keep.top};
  // The image handed on always has at least one pixel, so a page with nothing to show becomes a
  // white dot rather than an image without a size.
  if (image.width <= 0 || image.height <= 0) image = WhiteImage(1, 1);
  out.image = std::make_shared<const engine::Image>(std::move(image));
  return out;
}

// Adds up the pictures of all pages as if they were held at once, from the placements alone. Only
// the kept parts count, so the overhang of a large picture costs nothing.
void CheckJobPictures(const std::vector<Placement>& placements) {
  uint64_t bytes = 0;
  for (const Placement& p : placements) {
    // A keep turned inside out counts as 0; without the max a negative side would become a huge
    // unsigned number and refuse the job.
    bytes += uint64_t(ImageStride(std::max<LONG>(0, p.keep.right - p.keep.left))) *
             std::max<LONG>(0, p.keep.bottom - p.keep.top);
  }
  if (bytes > kMaxJobPictureBytes) {
    throw UsageError("the job's " + std::to_string(placements.size()) + " pages would hold " +
                     Megabytes(bytes) + " of pictures, more than the " +
                     Megabytes(kMaxJobPictureBytes) +
                     " a job may; print fewer pages at a time (--pages)");
  }
}

// A 150 x 100 mm page lies down on a 100 x 150 mm plate. On a nearly square plate a page can match
// both ways within the tolerance; it then stays upright. A width of 0 marks a page without a
// physical size.
bool LiesDown(const PageShape& s, SIZEL plateSize) {
  const double w = plateSize.cx / 1000.0, h = plateSize.cy / 1000.0;
  return s.widthMm > 0 && Matches(s.widthMm, s.heightMm, h, w) &&
         !Matches(s.widthMm, s.heightMm, w, h);
}

// The order given is kept and repeats are allowed: "3-5, 1" of six pages gives 3, 4, 5, 1.
std::vector<int> ParsePageList(const std::string& text, int pageCount) {
  // Never returns; the return type only lets the caller write return refuse(...).
  auto refuse = [&](const std::string& why) -> std::vector<int> {
    throw UsageError("--pages \"" + text + "\": " + why);
  };
  auto number = [&](std::string_view part) {
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    // Nine digits at most always fit an int, so stoi cannot throw. The empty part is refused here
    // too, which covers "1,,2", a trailing comma and "-3"; in "1-2-3" the part after the first
    // dash is "2-3" and fails as well.
    if (part.empty() || part.size() > 9 ||
        part.find_first_not_of("0123456789") != std::string_view::npos) {
      refuse("\"" + std::string(part) + "\" is not a page number");
    }
    const int n = std::stoi(std::string(part));
    if (n < 1 || n > pageCount) {
      refuse("page " + std::to_string(n) + " is not among the job's " + std::to_string(pageCount) +
             (pageCount == 1 ? " page" : " pages"));
    }
    return n;
  };
  std::vector<int> pages;
  std::string_view rest = text;
  // A blank list is an error here; a caller for whom no list means all pages must test for that
  // first, as DocumentPages does.
  if (text.find_first_not_of(' ') == std::string::npos) return refuse("no pages given");
  for (;;) {
    const size_t comma = rest.find(',');
    const std::string_view part = rest.substr(0, comma);
    const size_t dash = part.find('-');
    if (dash == std::string_view::npos) {
      pages.push_back(number(part));
    } else {
      // Both ends are checked against the page count before the range is run through, so
      // "1-999999999" is refused without filling the list.
      const int from = number(part.substr(0, dash)), to = number(part.substr(dash + 1));
      if (from > to) refuse(std::string(part) + " runs backwards");
      for (int n = from; n <= to; ++n) pages.push_back(n);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return pages;
}

}  // namespace kelvra::job
