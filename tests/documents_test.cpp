// Documents: kinds from content, the refusals of what is not a readable file, the PNG, JPEG, PDF
// and SVG readers against documents made here with known geometry, the size rules and limits of
// placement, and the row-by-row scaler against a second, straightforward box filter.
#include "job/documents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "job/error.h"
#include "job/picture_scale-private.h"
#include "job/reader_module-private.h"
#include "job/readers-private.h"
#include "make_documents.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kelvra::engine::Image;
using kelvra::engine::Rgb;
using kelvra::job::DocumentKind;
using kelvra::job::DocumentReader;
using kelvra::job::Geometry;
using kelvra::job::LayoutOptions;
using kelvra::job::Placement;
using kelvra::job::Resolution;
using kelvra::test::Box;
using kelvra::test::Rgb8;

constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};
constexpr SIZEL kPlate40x150{40000, 150000};

// The 40 x 150 mm plate's portrait page: 472 x 1776 dots (the plate is 472 x 1771).
Geometry Portrait40x150() {
  return kelvra::job::MakeGeometry(kPlate40x150, false, false, SIZEL{472, 1776});
}
Geometry Landscape40x150() {
  return kelvra::job::MakeGeometry(kPlate40x150, true, false, SIZEL{1776, 472});
}

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const kelvra::job::Error& e) {
    return std::string(e.what()) + " [status " + std::to_string(e.status()) + "]";
  }
  return "(no error)";
}

class DocumentsTest : public ::testing::Test {
 protected:
  std::string F(const std::string& name) const { return store_.File(name); }
  DocumentReader Open(const std::string& path) {
    return DocumentReader(kelvra::job::ReadDocument(path));
  }
  // The whole page read as placed with `options` on `geometry`.
  kelvra::job::PagePicture Read(DocumentReader& reader, const LayoutOptions& options = {},
                                const Geometry& geometry = Portrait40x150(), int page = 0) {
    const Placement p = reader.Place(page, options, geometry);
    return reader.Read(page, p);
  }
  kelvra::test::TempStore store_;  // only its folder is used
};

// ---- Kinds and files ---------------------------------------------------------------------------

TEST(KindTest, TakenFromTheFirstBytes) {
  const struct {
    std::string bytes;
    std::optional<DocumentKind> kind;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n", 8) + "rest", DocumentKind::kPng},
      {"\xFF\xD8\xFF\xE0", DocumentKind::kJpeg},
      {"%PDF-1.7\n", DocumentKind::kPdf},
      // Some writers put a few bytes before the marker; readers look within the first 1024.
      {std::string(500, ' ') + "%PDF-1.4", DocumentKind::kPdf},
      {std::string(1100, ' ') + "%PDF-1.4", std::nullopt},
      {"<svg xmlns='http://www.w3.org/2000/svg'/>", DocumentKind::kSvg},
      {"\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- made by hand -->\n<!DOCTYPE svg [<!ENTITY a 'b'>]>"
       "\n<svg:svg xmlns:svg='http://www.w3.org/2000/svg'>",
       DocumentKind::kSvg},
      {"<?xml version='1.0'?><html><svg/></html>", std::nullopt},
      {"<svgx/>", std::nullopt},
      {"hello, not a picture", std::nullopt},
      {"\x89PNG", std::nullopt},  // cut in its signature
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(kelvra::job::KindFromContent(bytes), c.kind) << c.bytes.substr(0, 40);
  }
}

TEST_F(DocumentsTest, WhatIsNotARegularReadableFileIsRefusedBeforeItIsRead) {
  fs::create_directories(F("folder"));
  ASSERT_EQ(mkfifo(F("pipe").c_str(), 0600), 0);
  kelvra::test::WriteText(F("empty.png"), "");
  kelvra::test::WriteText(F("label.png"), "hello, not a picture");
  // Larger than a document may be, without writing it: a sparse file.
  {
    const int fd = ::open(F("huge.pdf").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t(kelvra::job::kMaxDocumentBytes) + 1), 0);
    ::close(fd);
  }
  const struct {
    std::string path, says;
  } cases[] = {
      {F("folder"), "cannot be read: it is a folder, not a regular file"},
      // A pipe would block a reader forever; it is refused at once.
      {F("pipe"), "cannot be read: it is a pipe, not a regular file"},
      {"/dev/zero", "/dev/zero: cannot be read: it is a device, not a regular file"},
      {F("missing.png"), "missing.png: cannot be opened: No such file or directory"},
      {F("empty.png"), "empty.png: is empty"},
      // The name says PNG; the content says otherwise.
      {F("label.png"), "label.png: not a PNG, JPEG, PDF or SVG file"},
      {F("huge.pdf"), "huge.pdf: cannot be read: 128.0 MB is more than the 128.0 MB"},
  };
  for (const auto& c : cases) {
    const std::string error = ErrorOf([&] { kelvra::job::ReadDocument(c.path); });
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_NE(error.find("[status 1]"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// ---- PNG ---------------------------------------------------------------------------------------

TEST_F(DocumentsTest, PngOfEveryColourTypeAndDepthReadsAsRgbOverWhite) {
  using kelvra::test::PngSpec;
  struct Case {
    const char* name;
    PngSpec shape;
    std::vector<Rgb> expected;
  };
  const Case cases[] = {
      {"gray1",
       {3, 1, 1, PNG_COLOR_TYPE_GRAY, false, {{0b10100000}}},
       {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}}},
      {"gray8",
       {2, 1, 8, PNG_COLOR_TYPE_GRAY, false, {{0x40, 0xC0}}},
       {{0x40, 0x40, 0x40}, {0xC0, 0xC0, 0xC0}}},
      // 16-bit samples keep their high byte.
      {"gray16", {1, 1, 16, PNG_COLOR_TYPE_GRAY, false, {{0x12, 0xFF}}}, {{0x12, 0x12, 0x12}}},
      // Grey 0 at alpha 128 over white: (0 * 128 + 255 * 127 + 127) / 255 = 127.
      {"grayalpha",
       {2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, false, {{0, 128, 0, 0}}},
       {{127, 127, 127}, {255, 255, 255}}},
      {"rgb8",
       {2, 1, 8, PNG_COLOR_TYPE_RGB, false, {{1, 2, 3, 250, 251, 252}}},
       {{1, 2, 3}, {250, 251, 252}}},
      {"rgb16",
       {1, 1, 16, PNG_COLOR_TYPE_RGB, false, {{0xAB, 0, 0xCD, 0xFF, 0x01, 0x80}}},
       {{0xAB, 0xCD, 0x01}}},
      // Red 200 at alpha 51: (200 * 51 + 255 * 204 + 127) / 255 = 244; green 0 -> 204.
      {"rgba8", {1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, false, {{200, 0, 255, 51}}}, {{244, 204, 255}}},
      // Interlaced with transparency: held whole as RGBA, then settled.
      {"rgba8 interlaced",
       {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, true, {{200, 0, 255, 51, 1, 2, 3, 255}}},
       {{244, 204, 255}, {1, 2, 3}}},
      // Palette of 4 bits; entry 1 is fully transparent.
      {"palette4",
       {3,
        1,
        4,
        PNG_COLOR_TYPE_PALETTE,
        false,
        {{0x01, 0x20}},
        {{10, 20, 30}, {1, 1, 1}, {9, 8, 7}},
        {255, 0}},
       {{10, 20, 30}, {255, 255, 255}, {9, 8, 7}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = F(std::string(c.name) + ".png");
    kelvra::test::WritePng(path, c.shape);
    DocumentReader reader = Open(path);
    ASSERT_EQ(reader.pageCount(), 1);
    const auto page = Read(reader);
    ASSERT_EQ(page.image->width, c.shape.width);
    ASSERT_EQ(page.image->height, c.shape.height);
    EXPECT_EQ(page.image->stride % 4, 0);
    for (int x = 0; x < page.image->width; ++x) EXPECT_EQ(page.image->at(x, 0), c.expected[x]) << x;
  }
}

TEST_F(DocumentsTest, InterlacedPngReadsWhole) {
  auto pixel = [](int x, int y) { return Rgb8{uint8_t(x * 20), uint8_t(y * 20), 7}; };
  kelvra::test::WriteRgbPng(F("adam7.png"), 9, 9, pixel, 0, true);
  DocumentReader reader = Open(F("adam7.png"));
  EXPECT_EQ(reader.shape(0).heldBytes, 9u * 9u * 3u);  // RGB, no transparency
  const auto page = Read(reader);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x)
      ASSERT_EQ(page.image->at(x, y), (Rgb{uint8_t(x * 20), uint8_t(y * 20), 7}));
}

TEST_F(DocumentsTest, MalformedPngIsRefusedNamingTheFile) {
  kelvra::test::WriteRgbPng(F("good.png"), 16, 16, [](int x, int y) {
    return Rgb8{uint8_t(x * 37 + y * 11), uint8_t(x * 5), uint8_t(y * 3 + 1)};
  });
  const std::vector<uint8_t> bytes = kelvra::test::ReadFile(F("good.png"));
  ASSERT_GT(bytes.size(), 100u);
  // Every cut short of the whole file is refused: in the header, the picture or before IEND.
  for (size_t keep :
       {size_t(8), size_t(20), size_t(40), bytes.size() / 2, bytes.size() - 12, bytes.size() - 1}) {
    const std::string name = "cut" + std::to_string(keep) + ".png";
    const std::string error = ErrorOf([&] {
      DocumentReader reader(kelvra::job::DocumentFromBytes(
          name, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep))));
      Read(reader);
    });
    EXPECT_NE(error.find("PNG file " + name + ": "), std::string::npos) << error;
  }
  EXPECT_NE(ErrorOf([&] {
              DocumentReader reader(kelvra::job::DocumentFromBytes(
                  "half.png",
                  std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(bytes.size() / 2))));
              Read(reader);
            }).find("truncated"),
            std::string::npos);
  // A damaged chunk: its checksum no longer matches.
  std::vector<uint8_t> damaged = bytes;
  damaged[bytes.size() / 2] ^= 0x55;
  EXPECT_NE(ErrorOf([&] {
              DocumentReader reader(kelvra::job::DocumentFromBytes("damaged.png", damaged));
              Read(reader);
            }).find("PNG file damaged.png: "),
            std::string::npos);
  // The reader itself, as a fuzz target drives it, on bytes that are no PNG.
  const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o', ',', ' ', 'n', 'o', 't'};
  EXPECT_NE(ErrorOf([&] { kelvra::job::OpenPng(text, "text.png"); }).find("not a PNG file"),
            std::string::npos);
}

TEST_F(DocumentsTest, PictureSizesAreCheckedAgainstTheLimitsBeforeDecoding) {
  using kelvra::test::PngSpec;
  auto blank1Bit = [](int width, int height) {
    PngSpec described{width, height, 1, PNG_COLOR_TYPE_GRAY, false, {}};
    described.rows.assign(height, std::vector<uint8_t>((width + 7) / 8, 0xFF));
    return described;
  };
  // A side over 30000 is named as too large, not as libpng's "Invalid IHDR data".
  kelvra::test::WritePng(F("long.png"), blank1Bit(30001, 2));
  const std::string longError = ErrorOf([&] { Open(F("long.png")); });
  EXPECT_NE(longError.find("PNG file " + F("long.png") +
                           ": too large: 30001 x 2 pixels; the most is 30000 on a side"),
            std::string::npos)
      << longError;

  // The picture: 14000 x 14000 one-bit pixels in a file of some 24 kB. One pixel per dot
  // it can never be printed whole; it is refused from its header, naming its size and the limit.
  kelvra::test::WritePng(F("big.png"), blank1Bit(14000, 14000));
  DocumentReader big = Open(F("big.png"));
  const std::string bigError = ErrorOf([&] { big.Place(0, LayoutOptions{}, Portrait40x150()); });
  EXPECT_NE(bigError.find("too large: 14000 x 14000 pixels; at one pixel per dot the most that "
                          "can be printed is 6000 x 6000 (the longest plate is 5905 dots)"),
            std::string::npos)
      << bigError;
  // Scaled down, it is within the limits: placed onto the plate without decoding anything.
  LayoutOptions fit;
  fit.fit = true;
  const Placement placed = big.Place(0, fit, Portrait40x150());
  EXPECT_EQ(placed.width, 472);
  EXPECT_EQ(placed.height, 472);

  // Just over the printable side is refused as it is, and accepted fitted or at a lower density.
  kelvra::test::WritePng(F("wide.png"), blank1Bit(6001, 3));
  DocumentReader wide = Open(F("wide.png"));
  EXPECT_NE(ErrorOf([&] { wide.Place(0, LayoutOptions{}, Portrait40x150()); }).find("6001 x 3"),
            std::string::npos);
  LayoutOptions at600;
  at600.resolution = Resolution::kGiven;
  at600.dpi = 600;
  const Placement half = wide.Place(0, at600, Portrait40x150());
  EXPECT_EQ(half.width, 3001);  // 6001 / 2 = 3000.5, rounded half away from zero
  EXPECT_EQ(half.height, 2);    // 1.5 -> 2
  EXPECT_EQ(wide.Read(0, wide.Place(0, fit, Portrait40x150())).image->width, 472);
}

// A picture fitted onto the plate that is within two dots of the printable part each way is not
// resampled: it is placed one pixel per dot, centred on the printable part, the extra cut; three
// dots over is fitted as before.
TEST_F(DocumentsTest, FittedPicturesWithinTwoDotsOfThePlateArePlacedOnePixelPerDot) {
  const Geometry geometry = Portrait40x150();
  const RECTL& box = geometry.printable;
  const LONG bw = box.right - box.left, bh = box.bottom - box.top;
  ASSERT_EQ(bw, 472);
  ASSERT_EQ(bh, 1771);
  // Every pixel its own colour, so that a resampled or shifted picture shows.
  auto pixel = [](int x, int y) {
    return Rgb8{static_cast<uint8_t>(x * 7 + y), static_cast<uint8_t>(y * 3),
                static_cast<uint8_t>(x ^ y)};
  };
  struct Case {
    int width, height;
    bool oneToOne;
    POINTL at;  // on the page, when one to one
  };
  const Case cases[] = {
      {472, 1772, true, {box.left, box.top}},          // the picture: one row over
      {474, 1773, true, {box.left - 1, box.top - 1}},  // two over each way: one cut each side
      {470, 1769, true, {box.left + 1, box.top + 1}},  // two under: centred
      {472, 1774, false, {0, 0}},                      // three over: fitted
  };
  LayoutOptions fitted;
  fitted.fit = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
    const std::string path = F("near.png");
    kelvra::test::WriteRgbPng(path, c.width, c.height, pixel);
    DocumentReader reader = Open(path);
    const Placement p = reader.Place(0, fitted, geometry);
    if (!c.oneToOne) {
      EXPECT_TRUE(p.scaled);
      EXPECT_LE(p.height, bh);
      continue;
    }
    EXPECT_FALSE(p.scaled);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.at.x, c.at.x);
    EXPECT_EQ(p.at.y, c.at.y);
    EXPECT_EQ(p.extent.left, c.at.x);
    EXPECT_EQ(p.extent.bottom, c.at.y + c.height);
    const auto page = reader.Read(0, p);
    // The kept part is the picture's own pixels, from where the canvas begins.
    const LONG left = std::max<LONG>(0, -c.at.x), top = std::max<LONG>(0, -c.at.y);
    for (int y = 0; y < page.image->height; y += 7) {
      for (int x = 0; x < page.image->width; ++x) {
        const uint8_t* q = page.image->pixels.data() + y * page.image->stride + 3 * x;
        const Rgb8 want = pixel(x + left, y + top);
        ASSERT_EQ(q[0], want.r) << x << "," << y;
        ASSERT_EQ(q[1], want.g) << x << "," << y;
        ASSERT_EQ(q[2], want.b) << x << "," << y;
      }
    }
  }
}

TEST_F(DocumentsTest, PicturesArePlacedOnePixelPerDotAtTheirDensityOrFitted) {
  // A 100 x 50 picture recorded at 150 dpi: left half black, right half red.
  auto pixel = [](int x, int) { return x < 50 ? Rgb8{0, 0, 0} : Rgb8{255, 0, 0}; };
  kelvra::test::WriteRgbPng(F("pic.png"), 100, 50, pixel, 150);
  DocumentReader reader = Open(F("pic.png"));
  const auto& shape = reader.shape(0);
  EXPECT_NEAR(shape.dpiX, 150, 0.02);  // 5906 pixels per metre
  EXPECT_NEAR(shape.widthMm, 100 * 25.4 / 150, 0.01);

  struct Case {
    const char* name;
    LayoutOptions options;
    int width, height;
    POINTL at;
  };
  LayoutOptions fromFile, given, fitted;
  fromFile.resolution = Resolution::kFromFile;
  given.resolution = Resolution::kGiven;
  given.dpi = 600;
  fitted.fit = true;
  // Fitted into the printable 472 x 1771: 472 x 236, centred on the length at (1771 - 236) / 2.
  const Case cases[] = {
      {"one pixel per dot", {}, 100, 50, {0, 0}},
      {"at the file's 150 dpi", fromFile, 200, 100, {0, 0}},
      {"at 600 dpi", given, 50, 25, {0, 0}},
      {"fitted", fitted, 472, 236, {0, 767}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Placement p = reader.Place(0, c.options, Portrait40x150());
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.at.x, c.at.x);
    EXPECT_EQ(p.at.y, c.at.y);
    const auto page = reader.Read(0, p);
    ASSERT_EQ(page.image->width, c.width);
    ASSERT_EQ(page.image->height, c.height);
    // Black on the left half, red on the right; the seam column may blend when scaled.
    for (int y = 0; y < c.height; ++y) {
      EXPECT_EQ(page.image->at(0, y), kBlack);
      EXPECT_EQ(page.image->at(c.width / 2 - 2, y), kBlack);
      EXPECT_EQ(page.image->at(c.width / 2 + 1, y), (Rgb{255, 0, 0}));
      EXPECT_EQ(page.image->at(c.width - 1, y), (Rgb{255, 0, 0}));
    }
  }
  // A picture without a density keeps one pixel per dot even when the file's density is asked.
  kelvra::test::WriteRgbPng(F("plain.png"), 10, 10, pixel);
  DocumentReader plain = Open(F("plain.png"));
  EXPECT_EQ(plain.shape(0).dpiX, 0);
  EXPECT_EQ(plain.Place(0, fromFile, Portrait40x150()).width, 10);
}

TEST_F(DocumentsTest, OnlyThePartOnTheCanvasIsDecoded) {
  // 600 x 2000 at one pixel per dot on the 472 x 1771 plate: the canvas is the page and the plate
  // together (472 x 1776), so the kept part is 472 x 1776 and the extent the whole picture.
  auto pixel = [](int x, int y) { return Rgb8{uint8_t(x % 256), uint8_t(y % 256), 0}; };
  kelvra::test::WriteRgbPng(F("large.png"), 600, 2000, pixel);
  DocumentReader reader = Open(F("large.png"));
  const auto page = Read(reader);
  EXPECT_EQ(page.image->width, 472);
  EXPECT_EQ(page.image->height, 1776);
  EXPECT_EQ(page.extent.right, 600);
  EXPECT_EQ(page.extent.bottom, 2000);
  EXPECT_EQ(page.image->at(471, 1775), (Rgb{471 % 256, 1775 % 256, 0}));
}

// ---- The scaler --------------------------------------------------------------------------------

// The box filter done the plain way: for each output pixel, every source pixel weighed by the
// area it shares with the output pixel's footprint, in units of 1 / (ow x oh) of a source pixel.
Image ReferenceScale(const std::vector<uint8_t>& src, int sw, int sh, int ow, int oh, RECTL keep) {
  Image out = kelvra::job::WhiteImage(keep.right - keep.left, keep.bottom - keep.top);
  for (int y = keep.top; y < keep.bottom; ++y)
    for (int x = keep.left; x < keep.right; ++x) {
      int64_t sum[3] = {0, 0, 0};
      for (int sy = 0; sy < sh; ++sy)
        for (int sx = 0; sx < sw; ++sx) {
          const int64_t ox = std::min<int64_t>((x + 1) * int64_t(sw), (sx + 1) * int64_t(ow)) -
                             std::max<int64_t>(x * int64_t(sw), sx * int64_t(ow));
          const int64_t oy = std::min<int64_t>((y + 1) * int64_t(sh), (sy + 1) * int64_t(oh)) -
                             std::max<int64_t>(y * int64_t(sh), sy * int64_t(oh));
          if (ox <= 0 || oy <= 0) continue;
          for (int c = 0; c < 3; ++c) sum[c] += ox * oy * src[3 * (size_t(sy) * sw + sx) + c];
        }
      const int64_t area = int64_t(sw) * sh;
      uint8_t* o = out.pixels.data() + size_t(y - keep.top) * out.stride + 3 * (x - keep.left);
      for (int c = 0; c < 3; ++c) o[c] = uint8_t((sum[c] + area / 2) / area);
    }
  return out;
}

// The scaler's division by multiplication against plain integer division, at and beside every
// boundary where the quotient steps, for divisors small and as large as the scaler's get.
TEST(RowScalerTest, RoundedDivisionIsExact) {
  for (const int64_t d :
       {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{7}, int64_t{49}, int64_t{103}, int64_t{255},
        int64_t{60000}, int64_t{899'970'001}, int64_t{900'000'000}}) {
    const kelvra::job::RoundedDivision divide(d);
    for (const int64_t q : {int64_t{0}, int64_t{1}, int64_t{127}, int64_t{254}, int64_t{255}}) {
      for (int64_t delta = -2; delta <= 2; ++delta) {
        const int64_t n = q * d - d / 2 + delta;  // the sum whose rounded quotient steps to q
        if (n < 0 || n > 255 * d) continue;
        ASSERT_EQ(divide(n), (n + d / 2) / d) << n << " / " << d;
      }
    }
  }
}

TEST(RowScalerTest, AgreesWithAPlainBoxFilter) {
  const struct {
    int sw, sh, ow, oh;
    RECTL keep;
  } cases[] = {
      {7, 5, 3, 2, {0, 0, 3, 2}},  // reducing by a fraction
      {3, 2, 7, 5, {0, 0, 7, 5}},  // enlarging
      {9, 9, 9, 9, {2, 3, 7, 8}},  // the same size, a window
      {40, 30, 13, 11, {4, 2, 9, 10}},
      {10, 1, 3, 1, {0, 0, 3, 1}},
      {5, 17, 5, 4, {0, 1, 5, 3}},     // reducing one way only
      {6, 4, 6, 4, {-3, -3, 99, 99}},  // a window past the edges is clipped
      {8, 6, 8, 6, {0, 2, 8, 5}},      // the same size, whole rows: decoded in place
      // The longest sides: sums and divisors as large as they get.
      {30000, 2, 7, 1, {0, 0, 7, 1}},
      {2, 30000, 1, 3, {0, 0, 1, 3}},
  };
  std::mt19937 random(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sw) + "x" + std::to_string(c.sh) + " -> " + std::to_string(c.ow) +
                 "x" + std::to_string(c.oh));
    std::vector<uint8_t> src(3 * size_t(c.sw) * c.sh);
    for (uint8_t& v : src) v = uint8_t(random());
    kelvra::job::RowScaler scaler(c.sw, c.sh, c.ow, c.oh, c.keep);
    // Rows are decoded in place where the scaler offers it (one pixel per dot, the whole width
    // kept, a kept row), as the readers do, and handed over from a buffer elsewhere.
    for (int y = 0; y < c.sh; ++y) {
      const uint8_t* row = src.data() + 3 * size_t(y) * c.sw;
      uint8_t* direct = scaler.DirectRow();
      const bool offered = c.sw == c.ow && c.sh == c.oh && scaler.keep().left == 0 &&
                           scaler.keep().right == c.sw && y >= scaler.keep().top &&
                           y < scaler.keep().bottom;
      ASSERT_EQ(direct != nullptr, offered) << "row " << y;
      if (direct != nullptr) {
        std::copy(row, row + 3 * size_t(c.sw), direct);
        row = direct;
      }
      scaler.AddRow(row);
    }
    const RECTL keep = scaler.keep();
    const Image got = scaler.Take();
    const Image want = ReferenceScale(src, c.sw, c.sh, c.ow, c.oh, keep);
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    for (int y = 0; y < got.height; ++y)
      for (int x = 0; x < got.width; ++x) ASSERT_EQ(got.at(x, y), want.at(x, y)) << x << "," << y;
  }
}

// ---- JPEG --------------------------------------------------------------------------------------

// 64 x 32: four 16-pixel columns of black, red, blue and white.
Rgb8 Stripes(int x, int) {
  static const Rgb8 kColors[] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}};
  return kColors[x / 16];
}

void ExpectStripes(const Image& image, int scale) {
  static const Rgb kColors[] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}, {255, 255, 255}};
  ASSERT_EQ(image.width, 64 * scale);
  ASSERT_EQ(image.height, 32 * scale);
  for (int y = 0; y < image.height; y += 5)
    for (int band = 0; band < 4; ++band) {
      // Away from the seams JPEG keeps solid colours within a few levels.
      const Rgb want = kColors[band], got = image.at((16 * band + 8) * scale, y);
      EXPECT_NEAR(got.r, want.r, 6) << band;
      EXPECT_NEAR(got.g, want.g, 6) << band;
      EXPECT_NEAR(got.b, want.b, 6) << band;
    }
}

TEST_F(DocumentsTest, JpegReadsWithItsRecordedDensity) {
  kelvra::test::JpegSpec described{64, 32, Stripes, 1, 150, 150};
  kelvra::test::WriteJpeg(F("dpi.jpg"), described);
  described.densityUnit = 2;  // 59 dots per cm is 149.86 dpi
  described.xDensity = described.yDensity = 59;
  kelvra::test::WriteJpeg(F("dpcm.jpg"), described);

  DocumentReader reader = Open(F("dpi.jpg"));
  EXPECT_EQ(reader.document().kind, DocumentKind::kJpeg);
  EXPECT_EQ(reader.shape(0).pixelWidth, 64);
  EXPECT_EQ(reader.shape(0).dpiX, 150);
  EXPECT_NEAR(reader.shape(0).heightMm, 32 * 25.4 / 150, 1e-9);
  EXPECT_EQ(reader.shape(0).heldBytes, 0u);
  ExpectStripes(*Read(reader).image, 1);
  LayoutOptions fromFile;
  fromFile.resolution = Resolution::kFromFile;
  ExpectStripes(*Read(reader, fromFile).image, 2);
  DocumentReader dpcm = Open(F("dpcm.jpg"));
  EXPECT_NEAR(dpcm.shape(0).dpiX, 59 * 2.54, 1e-9);
}

TEST_F(DocumentsTest, JpegProgressiveCmykAndDamaged) {
  // Progressive: libjpeg holds every coefficient. 64 x 32 in three full-resolution components is
  // 8 x 4 blocks of 64 two-byte coefficients each: 3 x 32 x 128 = 12288 bytes.
  kelvra::test::JpegSpec described{64, 32, Stripes};
  described.progressive = true;
  kelvra::test::WriteJpeg(F("progressive.jpg"), described);
  DocumentReader progressive = Open(F("progressive.jpg"));
  EXPECT_EQ(progressive.shape(0).heldBytes, 12288u);
  ExpectStripes(*Read(progressive).image, 1);

  // Adobe CMYK (stored inverted) comes back as the RGB it stands for.
  described = kelvra::test::JpegSpec{64, 32, Stripes};
  described.cmyk = true;
  kelvra::test::WriteJpeg(F("cmyk.jpg"), described);
  DocumentReader cmyk = Open(F("cmyk.jpg"));
  ExpectStripes(*Read(cmyk).image, 1);

  // Cut short: libjpeg would fill the rest with grey; the reader refuses it, naming the file.
  const std::vector<uint8_t> whole = kelvra::test::ReadFile(F("progressive.jpg"));
  kelvra::test::JpegSpec plainSpec{64, 32, Stripes};
  kelvra::test::WriteJpeg(F("plain.jpg"), plainSpec);
  const std::vector<uint8_t> plain = kelvra::test::ReadFile(F("plain.jpg"));
  for (const auto* bytes : {&whole, &plain}) {
    const std::string error = ErrorOf([&] {
      DocumentReader reader(kelvra::job::DocumentFromBytes(
          "cut.jpg", std::vector<uint8_t>(bytes->begin(), bytes->end() - 40)));
      Read(reader);
    });
    EXPECT_NE(error.find(bytes == &plain ? "JPEG file cut.jpg: truncated" : "JPEG file cut.jpg: "),
              std::string::npos)
        << error;
  }
  const std::string header = ErrorOf([&] {
    DocumentReader reader(kelvra::job::DocumentFromBytes(
        "head.jpg", std::vector<uint8_t>(plain.begin(), plain.begin() + 40)));
  });
  EXPECT_NE(header.find("JPEG file head.jpg: "), std::string::npos) << header;
}

// ---- PDF ---------------------------------------------------------------------------------------

// Whether every pixel of the image is black inside the box (in the image's own coordinates) and
// white outside it.
void ExpectBox(const Image& image, const Box& box, Rgb ink = kBlack) {
  int wrong = 0;
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const bool inside =
          x >= box.x && x < box.x + box.width && y >= box.y && y < box.y + box.height;
      if (image.at(x, y) != (inside ? ink : kWhite) && ++wrong <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y
                      << (inside ? " should be ink" : " should be white");
      }
    }
  EXPECT_EQ(wrong, 0);
}

TEST_F(DocumentsTest, PdfPagesOfThePlateSizePrintOneToOne) {
  // Page 1: 40 x 150 mm with a box at dots (100, 200), 50 x 80. Page 2: the plate turned.
  // Page 3: 100 x 50 mm, another size.
  const Box box{100, 200, 50, 80};
  kelvra::test::WritePdf(F("label.pdf"),
                         {{40, 150, {box}}, {150, 40, {{10, 20, 30, 40}}}, {100, 50, {}}});
  DocumentReader reader = Open(F("label.pdf"));
  ASSERT_EQ(reader.document().kind, DocumentKind::kPdf);
  ASSERT_EQ(reader.pageCount(), 3);
  EXPECT_NEAR(reader.shape(0).widthMm, 40, 0.01);
  EXPECT_NEAR(reader.shape(0).heightMm, 150, 0.01);
  EXPECT_NEAR(reader.shape(1).widthMm, 150, 0.01);

  // 1:1: 472.4 x 1771.7 dots, rounded to 472 x 1772 and cut to the plate's 472 x 1771.
  const Placement p = reader.Place(0, LayoutOptions{}, Portrait40x150());
  EXPECT_EQ(p.width, 472);
  EXPECT_EQ(p.height, 1772);
  EXPECT_FALSE(p.scaled);
  const auto page = reader.Read(0, p);
  EXPECT_EQ(page.image->width, 472);
  EXPECT_EQ(page.image->height, 1771);
  ExpectBox(*page.image, box);

  // A page of the plate turned lies down (within 1 mm each way); the plate's own size does not.
  EXPECT_FALSE(kelvra::job::LiesDown(reader.shape(0), kPlate40x150));
  EXPECT_TRUE(kelvra::job::LiesDown(reader.shape(1), kPlate40x150));
  EXPECT_FALSE(kelvra::job::LiesDown(reader.shape(2), kPlate40x150));
  kelvra::test::WritePdf(F("lying.pdf"), {{150.9, 39.1, {}}, {151.1, 40, {}}});
  DocumentReader lying = Open(F("lying.pdf"));
  EXPECT_TRUE(kelvra::job::LiesDown(lying.shape(0), kPlate40x150));
  EXPECT_FALSE(kelvra::job::LiesDown(lying.shape(1), kPlate40x150));
  // The turned page prints 1:1 in landscape.
  const auto turned = Read(reader, {}, Landscape40x150(), 1);
  EXPECT_EQ(turned.image->width, 1771);
  EXPECT_EQ(turned.image->height, 472);
  ExpectBox(*turned.image, {10, 20, 30, 40});

  // Another size is refused naming both sizes, unless fitted.
  const std::string error = ErrorOf([&] { reader.Place(2, LayoutOptions{}, Portrait40x150()); });
  EXPECT_NE(
      error.find(F("label.pdf") + " page 3 is 100 x 50 mm, the plate 40 x 150 mm; give --fit"),
      std::string::npos)
      << error;
  EXPECT_NE(error.find("[status 2]"), std::string::npos);
  // In portrait the turned page is another size too.
  LayoutOptions portrait;
  portrait.portrait = true;
  EXPECT_NE(ErrorOf([&] { reader.Place(1, portrait, Portrait40x150()); })
                .find("page 2 is 150 x 40 mm, the plate 40 x 150 mm; give --fit to scale it onto "
                      "the plate (or leave out --portrait to print it in landscape)"),
            std::string::npos);
  LayoutOptions fit;
  fit.fit = true;
  // 100 x 50 mm is 1181 x 591 dots; fitted into 472 x 1771: 472 x 236, centred.
  const Placement fitted = reader.Place(2, fit, Portrait40x150());
  EXPECT_EQ(fitted.width, 472);
  EXPECT_EQ(fitted.height, 236);
  EXPECT_EQ(fitted.at.y, 767);
}

TEST_F(DocumentsTest, PdfRotatedDamagedAndLocked) {
  // A page of 40 x 150 mm media turned by /Rotate 90 is displayed 150 x 40 mm.
  const std::string rotated =
      "%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n"
      "2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n"
      "3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 113.386 425.197]/Rotate 90>>endobj\n"
      "trailer<</Root 1 0 R>>\n%%EOF\n";
  kelvra::test::WriteText(F("rotated.pdf"), rotated);
  DocumentReader reader = Open(F("rotated.pdf"));
  EXPECT_NEAR(reader.shape(0).widthMm, 150, 0.01);
  EXPECT_NEAR(reader.shape(0).heightMm, 40, 0.01);

  kelvra::test::WritePdf(F("good.pdf"), {{40, 150, {{0, 0, 10, 10}}}});
  const std::vector<uint8_t> good = kelvra::test::ReadFile(F("good.pdf"));
  const std::string error = ErrorOf([&] {
    DocumentReader cut(kelvra::job::DocumentFromBytes(
        "cut.pdf", std::vector<uint8_t>(good.begin(), good.begin() + long(good.size() / 2))));
  });
  EXPECT_NE(error.find("PDF file cut.pdf: damaged"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// A damaged PDF (found by fuzzing) on which poppler's page count does not end for minutes: it is
// opened in a child process first, refused once that gives no answer in time, with one line.
TEST_F(DocumentsTest, APdfPopplerCannotFinishOpeningIsRefusedInBoundedTime) {
  const std::string error = ErrorOf([&] {
    DocumentReader reader =
        Open(std::string(KELVRA_FINDINGS_DIR) + "/pdf-page-count-without-end.pdf");
  });
  EXPECT_NE(error.find("pdf-page-count-without-end.pdf: damaged: poppler found no end to reading "
                       "its structure in 10 s"),
            std::string::npos)
      << error;
}

// PDF and SVG are read by the reader module, found beside the engine library; without it a
// document of theirs fails with one line naming the module, and pictures still read.
TEST_F(DocumentsTest, TheReaderModuleIsFoundBesideTheEngineOrNamedWhenMissing) {
  const std::string folder = kelvra::job::ReaderModuleFolder();
  EXPECT_TRUE(fs::exists(folder + "/libkelvra_engine.so")) << folder;
  EXPECT_TRUE(fs::exists(folder + "/" + kelvra::job::kReaderModuleName)) << folder;

  kelvra::test::WritePdf(F("good.pdf"), {{40, 150, {{0, 0, 10, 10}}}});
  const std::vector<uint8_t> pdf = kelvra::test::ReadFile(F("good.pdf"));
  const std::string missing = F("lib/libkelvra_readers.so");
  EXPECT_EQ(
      ErrorOf([&] { kelvra::job::OpenThroughModule(missing, DocumentKind::kPdf, pdf, "a.pdf"); }),
      "PDF file a.pdf: cannot be read: the document reader module " + missing +
          " is missing [status 1]");
  // A file of that name that is no module of ours.
  kelvra::test::WriteText(F("libkelvra_readers.so"), "not a shared object\n");
  const std::string bad = ErrorOf([&] {
    kelvra::job::OpenThroughModule(F("libkelvra_readers.so"), DocumentKind::kSvg, pdf, "b.svg");
  });
  EXPECT_EQ(bad.rfind("SVG file b.svg: cannot be read: the document reader module " +
                          F("libkelvra_readers.so") + " cannot be loaded: ",
                      0),
            0u)
      << bad;
  EXPECT_EQ(bad.find('\n'), std::string::npos) << bad;
  // A library that is not the module: it offers no table.
  const std::string engine = folder + "/libkelvra_engine.so";
  EXPECT_EQ(
      ErrorOf([&] { kelvra::job::OpenThroughModule(engine, DocumentKind::kPdf, pdf, "c.pdf"); }),
      "PDF file c.pdf: cannot be read: the document reader module " + engine +
          " does not offer the readers of this build [status 1]");

  // Through the module, a refusal keeps its message and status.
  EXPECT_EQ(ErrorOf([&] {
              kelvra::job::OpenPdf(std::span<const uint8_t>(pdf.data(), 20), "cut.pdf");
            }).rfind("PDF file cut.pdf: damaged", 0),
            0u);
}

// ---- SVG ---------------------------------------------------------------------------------------

TEST_F(DocumentsTest, SvgIsDrawnAtItsPhysicalSize) {
  using kelvra::test::SvgText;
  const Box box{100, 200, 50, 80, {255, 0, 0}};
  kelvra::test::WriteText(F("mm.svg"),
                          SvgText("40mm", "150mm", 472, 1772, kelvra::test::SvgBoxes({box})));
  DocumentReader reader = Open(F("mm.svg"));
  ASSERT_EQ(reader.document().kind, DocumentKind::kSvg);
  EXPECT_NEAR(reader.shape(0).widthMm, 40, 1e-9);
  // The viewBox is 472 x 1772 user units on a page of 472.4 x 1771.7 dots: close enough to whole
  // dots that the box keeps its edges.
  ExpectBox(*Read(reader).image, box, Rgb{255, 0, 0});

  const struct {
    std::string width, height;
    int vbw, vbh;
    double mmW, mmH;
  } sizes[] = {
      {"96px", "192px", 0, 0, 25.4, 50.8},  // px at 96 to the inch
      {"1in", "72pt", 0, 0, 25.4, 25.4},
      {"4cm", "", 40, 150, 40, 150},  // the missing side follows the viewBox
      {"", "", 96, 48, 25.4, 12.7},   // only a viewBox: its user units as px
      {"100%", "100%", 192, 96, 50.8, 25.4},
  };
  for (const auto& s : sizes) {
    SCOPED_TRACE(s.width + " " + s.height);
    kelvra::test::WriteText(F("s.svg"), SvgText(s.width, s.height, s.vbw, s.vbh, ""));
    DocumentReader sized = Open(F("s.svg"));
    EXPECT_NEAR(sized.shape(0).widthMm, s.mmW, 1e-9);
    EXPECT_NEAR(sized.shape(0).heightMm, s.mmH, 1e-9);
  }
  kelvra::test::WriteText(F("nosize.svg"), SvgText("", "", 0, 0, ""));
  EXPECT_NE(ErrorOf([&] { Open(F("nosize.svg")); }).find("has no size"), std::string::npos);
  kelvra::test::WriteText(F("broken.svg"), "<svg xmlns='http://www.w3.org/2000/svg'><rect");
  EXPECT_NE(
      ErrorOf([&] { Open(F("broken.svg")); }).find("SVG file " + F("broken.svg") + ": damaged"),
      std::string::npos);
}

// ---- A job's pictures
// ----------------------------------------------------------------------------

TEST(JobPicturesTest, AJobHoldsAtMost512MegabytesOfPictures) {
  // A 40 x 150 mm page's picture: rows of 472 pixels padded to 1416 bytes, 1771 rows: 2507736
  // bytes. 214 of them fit into 512 MB (536870912 bytes); 215 take 539163240 bytes.
  Placement page;
  page.keep = RECTL{0, 0, 472, 1771};
  EXPECT_NO_THROW(kelvra::job::CheckJobPictures(std::vector<Placement>(214, page)));
  const std::string error =
      ErrorOf([&] { kelvra::job::CheckJobPictures(std::vector<Placement>(215, page)); });
  EXPECT_NE(error.find("the job's 215 pages would hold 514.2 MB of pictures, more than the "
                       "512.0 MB a job may; print fewer pages at a time (--pages) [status 2]"),
            std::string::npos)
      << error;
}

// ---- Page lists --------------------------------------------------------------------------------

TEST(PageListTest, ReadsRangesAndRefusesWhatIsNotAmongThePages) {
  EXPECT_EQ(kelvra::job::ParsePageList("1-3,5", 5), (std::vector<int>{1, 2, 3, 5}));
  EXPECT_EQ(kelvra::job::ParsePageList(" 4 , 2 - 3 ", 5), (std::vector<int>{4, 2, 3}));
  const struct {
    const char* text;
    const char* says;
  } refused[] = {
      {"6", "page 6 is not among the job's 5 pages"},
      {"0", "page 0 is not among"},
      {"3-2", "3-2 runs backwards"},
      {"1,,2", "\"\" is not a page number"},
      {"a", "\"a\" is not a page number"},
      {"", "no pages given"},
  };
  for (const auto& r : refused) {
    const std::string error = ErrorOf([&] { kelvra::job::ParsePageList(r.text, 5); });
    EXPECT_NE(error.find(r.says), std::string::npos) << error;
    EXPECT_NE(error.find("[status 2]"), std::string::npos);
  }
}

}  // namespace
