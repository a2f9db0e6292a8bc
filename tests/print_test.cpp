// Tests of `kelvra print`, the main job, end to end: the built command run as a user runs it, each
// test against a store of its own, and its job read back with the decoder library. The dots a job
// must hold are worked out here from the pixels of the test pictures (read with libpng) and the
// printer's layout: a 40 mm plate page is 472 dots wide and sits on the 704-dot head with 120
// empty dots on the side of dot 0 (page column x prints as dot 120 + x, mirrored as 591 - x); in
// landscape the 472-row page is turned so that page row r prints as dot 591 - r (mirrored
// 120 + r) on plate row c for page column c: the plate's edges land on the same dots either way.
// The halftones are worked out by a second, straightforward implementation of the ordered dither
// and of the error diffusion.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "decoder.h"
#include "job_dots.h"
#include "make_documents.h"
#include "record_bytes.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using kelvra::decoder::Framing;

const std::string kData = KELVRA_PRINT_DATA;
const std::string kPlate = "Plate(40mmX150mm)";

// The 40 mm x 150 mm plate: 40 mm and 150 mm at 300 dpi, truncated.
constexpr int kPlateWidth = 472;
constexpr int kPlateLength = 1771;
// Its portrait page: 472 wide, the length rounded up to a multiple of 8.
constexpr int kPageWidth = 472;
constexpr int kPageHeight = 1776;
// Its landscape page: 1776 wide, 472 high (the plate's width, as a portrait page is wide).
constexpr int kLandscapeHeight = 472;

std::string Pic(const std::string& name) {
  return kData + "/" + name;
}

using Result = kelvra::test::KelvraResult;

// ---- Pictures
// ------------------------------------------------------------------------------------

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

Picture ReadPicture(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  Picture pic;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << "cannot read " << path;
    return pic;
  }
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> bytes(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, bytes.data(), 0, nullptr);
  pic.width = int(image.width);
  pic.height = int(image.height);
  for (size_t i = 0; i + 2 < bytes.size(); i += 3) {
    pic.pixels.push_back(Rgb{bytes[i], bytes[i + 1], bytes[i + 2]});
  }
  return pic;
}

const Rgb kWhite{255, 255, 255};

// The plane of a pure ink colour, the only colours of the test pictures besides white and the
// greys of the halftone picture.
char InkPlane(Rgb c) {
  static const std::map<std::tuple<int, int, int>, char> kInks = {{{0, 0, 0}, 'k'},
                                                                  {{255, 0, 0}, 'r'},
                                                                  {{0, 255, 0}, 'g'},
                                                                  {{0, 0, 255}, 'b'},
                                                                  {{255, 255, 0}, 'y'}};
  auto it = kInks.find({c.r, c.g, c.b});
  if (it == kInks.end()) {
    ADD_FAILURE() << "not an ink: " << c.r << "," << c.g << "," << c.b;
    return '?';
  }
  return it->second;
}

// ---- Dots
// ----------------------------------------------------------------------------------------

using kelvra::test::Dot;
using kelvra::test::Dots;
using kelvra::test::JobDots;

enum class Layout { kPortrait, kPortraitMirror, kLandscape, kLandscapeMirror };

// Where the picture's pixel (x, y), drawn at the page's top-left, prints: {plate row, dot}, or
// {-1, -1} when it falls off the page.
std::pair<int, int> Place(Layout layout, int x, int y) {
  switch (layout) {
    case Layout::kPortrait:
      if (x >= kPageWidth || y >= kPageHeight) return {-1, -1};
      return {y, 120 + x};
    case Layout::kPortraitMirror:
      if (x >= kPageWidth || y >= kPageHeight) return {-1, -1};
      return {y, 591 - x};
    case Layout::kLandscape:
      if (x >= kPageHeight || y >= kLandscapeHeight) return {-1, -1};
      return {x, 591 - y};
    case Layout::kLandscapeMirror:
      if (x >= kPageHeight || y >= kLandscapeHeight) return {-1, -1};
      return {x, 120 + y};
  }
  return {-1, -1};
}

// The dots of a picture of inks: in colour each ink on its plane, in monochrome every ink black.
Dots PictureDots(const Picture& pic, int page, Layout layout, bool color) {
  Dots dots;
  for (int y = 0; y < pic.height; ++y) {
    for (int x = 0; x < pic.width; ++x) {
      const Rgb c = pic.at(x, y);
      if (c == kWhite) continue;
      const auto [row, dot] = Place(layout, x, y);
      if (row < 0) continue;
      dots.insert({page, color ? InkPlane(c) : 'k', row, dot});
    }
  }
  return dots;
}

// ---- A second halftoner
// --------------------------------------------------------------------------

int Luminance(Rgb c) {
  return (77 * c.r + 151 * c.g + 28 * c.b) / 256;
}

// The n x n Bayer index matrix by its recursion: each quadrant of M(2n) is 4 M(n) plus 0
// (top-left), 2 (top-right), 3 (bottom-left) or 1 (bottom-right).
int Bayer(int n, int y, int x) {
  if (n == 1) return 0;
  const int h = n / 2;
  static const int kAdd[2][2] = {{0, 2}, {3, 1}};
  return 4 * Bayer(h, y % h, x % h) + kAdd[y / h][x / h];
}

// Threshold of method 1 (fine), 2 (coarse) or 3 (line art) at page column x, row y.
int Threshold(int method, int x, int y) {
  x %= 16;
  y %= 16;
  switch (method) {
    case 1:
      return 16 * Bayer(4, y % 4, (x / 2) % 4) + 1;
    case 2:
      return 16 * Bayer(4, y / 4, x / 4) + 1;
    default:
      return std::min(255, Bayer(16, y, x) + 1);
  }
}

// The page as drawn: white, with the picture at its top-left.
Rgb PagePixel(const Picture& pic, int x, int y) {
  return x < pic.width && y < pic.height ? pic.at(x, y) : kWhite;
}

// The halftoned black dots of a portrait page holding `pic`, over page rows first..last.
Dots HalftoneDots(const Picture& pic, int method, int first, int last) {
  Dots dots;
  if (method >= 1 && method <= 3) {
    for (int y = first; y <= last; ++y) {
      for (int x = 0; x < kPageWidth; ++x) {
        if (Luminance(PagePixel(pic, x, y)) < Threshold(method, x, y)) {
          dots.insert({0, 'k', y, 120 + x});
        }
      }
    }
    return dots;
  }
  // Error diffusion: 3/8 right, 3/8 below, 2/8 below right, in eighths, on one linear buffer.
  std::vector<long long> error(size_t(kPageHeight + 1) * kPageWidth + 1, 0);
  for (int y = first; y <= last; ++y) {
    for (int x = 0; x < kPageWidth; ++x) {
      const size_t i = size_t(y) * kPageWidth + x;
      const long long v = Luminance(PagePixel(pic, x, y)) + error[i] / 8;
      const long long result = v >= 128 ? 255 : 0;
      if (result == 0) dots.insert({0, 'k', y, 120 + x});
      const long long e = v - result;
      error[i + 1] += 3 * e;
      error[i + kPageWidth] += 3 * e;
      error[i + kPageWidth + 1] += 2 * e;
    }
  }
  return dots;
}

// ---- The command -------------------------------------------------------------------------------

class PrintTest : public kelvra::test::StoreTest {
 protected:
  void SetUp() override { fs::create_directories(Tmp()); }

  std::string F(const std::string& name) const { return store_.File(name); }
  // The child's $TMPDIR, where its private job folder lives while it runs.
  std::string Tmp() const { return store_.File("tmp"); }

  // Runs kelvra with the temporary store in $KELVRA_STORE (unless `environment` replaces the
  // store's variables).
  Result Run(std::vector<std::string> args, std::vector<std::string> environment = {}) {
    if (environment.empty()) environment.push_back("KELVRA_STORE=" + store_.path());
    environment.push_back("TMPDIR=" + Tmp());
    const Result r = kelvra::test::SpawnKelvra(
        store_, std::move(args), {"KELVRA_", "TMPDIR=", "XDG_DATA_HOME="}, environment);
    // Whatever happened, the private job folder is gone.
    EXPECT_TRUE(fs::is_empty(Tmp()))
        << "left in $TMPDIR: " << fs::directory_iterator(Tmp())->path();
    return r;
  }

  // Prints with `args` to job.prn and decodes it.
  kelvra::decoder::Job Print(std::vector<std::string> args) {
    args.insert(args.begin(), "print");
    args.insert(args.end(), {"-o", F("job.prn")});
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    kelvra::decoder::Job job;
    kelvra::decoder::DecodeError error;
    const Bytes bytes = kelvra::test::ReadFile(F("job.prn"));
    EXPECT_TRUE(kelvra::decoder::DecodeJob(bytes, &job, &error)) << error.what();
    return job;
  }

  // The files a failed run must not leave: besides the store, its own output and $TMPDIR, the
  // folder holds nothing.
  void ExpectNothingWritten() {
    for (const auto& entry : fs::directory_iterator(store_.dir())) {
      const std::string name = entry.path().filename();
      if (name.rfind("spooler.db", 0) == 0 || name == "stdout.txt" || name == "stderr.txt" ||
          name == "tmp" || name == "in") {
        continue;
      }
      ADD_FAILURE() << "left behind: " << name;
    }
  }

  // One clear line on stderr, nothing on stdout, nothing written.
  void ExpectRefused(const Result& r, int status, const std::string& mentions) {
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(mentions), std::string::npos) << r.err;
    ExpectNothingWritten();
  }
};

void ExpectHeaders(const kelvra::decoder::Job& job, char feed, char type, char darkness,
                   int copies) {
  for (const auto& page : job.pages) {
    for (const auto& plane : page.planes) {
      EXPECT_EQ(plane.header.feed, feed);
      EXPECT_EQ(plane.header.plateType, type);
      EXPECT_EQ(plane.header.darkness, darkness);
      EXPECT_EQ(plane.header.copies, copies);
      EXPECT_EQ(plane.header.width, kPlateWidth);
      EXPECT_EQ(plane.header.plateLength(), kPlateLength);
    }
  }
}

// ---- Pictures onto plates --------------------------------------------------------------------

TEST_F(PrintTest, ColourPrintsEachInkOnItsPlaneWhereItsPixelsAre) {
  const Picture pic = ReadPicture(Pic("colors.png"));
  const auto job = Print({Pic("colors.png"), "--plate", kPlate, "--color"});
  ASSERT_EQ(job.pages.size(), 1u);
  const auto& planes = job.pages[0].planes;
  ASSERT_EQ(planes.size(), 5u);
  const char letters[] = "krgby";
  for (size_t i = 0; i < planes.size(); ++i) {
    EXPECT_EQ(planes[i].header.plane, letters[i]);
    EXPECT_EQ(planes[i].framing, i == 0 ? Framing::kNone : Framing::kSamePage);
  }
  // Each block is 8 rows high on the diagonal: the plane starts at its block's first row.
  EXPECT_EQ(planes[1].header.top, 8);
  EXPECT_EQ(planes[4].header.top, 32);
  EXPECT_EQ(JobDots(job), PictureDots(pic, 0, Layout::kPortrait, true));
  ExpectHeaders(job, 'K', 'a', '3', 1);
}

TEST_F(PrintTest, MonochromePrintsEveryInkBlackOnOnePlane) {
  const Picture pic = ReadPicture(Pic("colors.png"));
  // The printer's own setting is monochrome; --mono says so for the document.
  for (const std::vector<std::string>& extra :
       {std::vector<std::string>{}, std::vector<std::string>{"--mono"}}) {
    std::vector<std::string> args = {Pic("colors.png"), "--plate", kPlate};
    args.insert(args.end(), extra.begin(), extra.end());
    const auto job = Print(args);
    ASSERT_EQ(job.pages.size(), 1u);
    ASSERT_EQ(job.pages[0].planes.size(), 1u);
    EXPECT_EQ(job.pages[0].planes[0].header.plane, 'k');
    EXPECT_EQ(JobDots(job), PictureDots(pic, 0, Layout::kPortrait, false));
  }
}

TEST_F(PrintTest, EachDitherMethodHalftonesAMonochromePageWithColour) {
  // Pure red (luminance 76) and mid grey (128): red makes the page halftoned as a whole.
  const Picture pic = ReadPicture(Pic("halftone.png"));
  const struct {
    const char* name;
    int method;
  } kCases[] = {{"fine", 1}, {"coarse", 2}, {"line-art", 3}, {"error-diffusion", 4}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto job = Print({Pic("halftone.png"), "--plate", kPlate, "--mono", "--dither", c.name});
    ASSERT_EQ(job.pages.size(), 1u);
    ASSERT_EQ(job.pages[0].planes.size(), 1u);
    const auto& plane = job.pages[0].planes[0];
    const int first = plane.header.top, last = plane.header.top + plane.header.rows - 1;
    // The band holds the picture's rows; outside it no halftone dot may be lost.
    EXPECT_EQ(first, 0);
    EXPECT_GE(last, pic.height - 1);
    EXPECT_EQ(JobDots(job), HalftoneDots(pic, c.method, first, last));
    EXPECT_EQ(HalftoneDots(pic, c.method, last + 1, kPageHeight - 1), Dots{});
  }
  // A 16 x 16 tile of pure red gets dots at 176 of the 256 places with the fine matrix.
  const auto fine = JobDots(Print({Pic("halftone.png"), "--plate", kPlate, "--dither", "fine"}));
  EXPECT_EQ(
      std::count_if(fine.begin(), fine.end(),
                    [](const Dot& d) { return std::get<2>(d) < 16 && std::get<3>(d) < 120 + 16; }),
      176);
  // Without a method nothing is halftoned: red prints solid, the light grey not at all.
  const auto none = Print({Pic("halftone.png"), "--plate", kPlate, "--dither", "none"});
  Dots solid;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 16; ++x) solid.insert({0, 'k', y, 120 + x});
  }
  EXPECT_EQ(JobDots(none), solid);
}

TEST_F(PrintTest, LandscapeAndMirrorPlaceThePictureAsThePlateComesOut) {
  const struct {
    const char* picture;
    std::vector<std::string> options;
    Layout layout;
  } kCases[] = {
      {"colors.png", {"--mirror"}, Layout::kPortraitMirror},
      {"corner.png", {"--landscape"}, Layout::kLandscape},
      {"corner.png", {"--landscape", "--mirror"}, Layout::kLandscapeMirror},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.picture + std::string(" ") + c.options.back());
    const Picture pic = ReadPicture(Pic(c.picture));
    std::vector<std::string> args = {Pic(c.picture), "--plate", kPlate, "--color"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto job = Print(args);
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(JobDots(job), PictureDots(pic, 0, c.layout, true));
    // Width and length are the plate's in either orientation.
    ExpectHeaders(job, 'K', 'a', '3', 1);
  }
}

TEST_F(PrintTest, PicturesAreCutToThePageOrFittedToIt) {
  // 500 columns on a 472-dot page: the last 28 fall off.
  const Picture wide = ReadPicture(Pic("wide.png"));
  const auto cut = Print({Pic("wide.png"), "--plate", kPlate, "--color"});
  EXPECT_EQ(JobDots(cut), PictureDots(wide, 0, Layout::kPortrait, true));
  for (const Dot& d : JobDots(cut)) ASSERT_LE(std::get<3>(d), 120 + 471);

  // A black 2 x 2 picture fitted to the plate: a black square as wide as the plate, centred on
  // its 1771 rows (rows 649 to 1120); the page's last 5 rows lie beyond the plate's end.
  const auto fit = Print({Pic("dot.png"), "--plate", kPlate, "--fit"});
  ASSERT_EQ(fit.pages.size(), 1u);
  std::map<int, int> dotsPerRow;
  for (const Dot& d : JobDots(fit)) ++dotsPerRow[std::get<2>(d)];
  EXPECT_EQ(dotsPerRow.begin()->first, (kPlateLength - kPageWidth) / 2);
  EXPECT_EQ(dotsPerRow.rbegin()->first, (kPlateLength + kPageWidth) / 2 - 1);
  EXPECT_EQ(dotsPerRow.size(), size_t(kPageWidth));
  for (const auto& [row, count] : dotsPerRow) ASSERT_EQ(count, kPageWidth) << "row " << row;
}

TEST_F(PrintTest, SeveralPagesAreFramedAndAnEmptyPageSendsNothing) {
  const Picture colors = ReadPicture(Pic("colors.png"));
  const Picture dot = ReadPicture(Pic("dot.png"));
  const Result r = Run({"print", Pic("colors.png"), Pic("white.png"), Pic("dot.png"), "--plate",
                        kPlate, "--color", "-o", F("job.prn")});
  ASSERT_EQ(r.status, 0) << r.err;
  // Off a terminal one line per page printed; the empty page is a finding, told at the end.
  EXPECT_EQ(r.err, "page 1/3\npage 2/3\npage 3/3\nkelvra: warning: page 2 (" + Pic("white.png") +
                       "): nothing will be printed on this 40 x 150 mm plate: no dots; hint: "
                       "leave the page out with --pages, or check what it holds\n");
  kelvra::decoder::Job job;
  kelvra::decoder::DecodeError error;
  ASSERT_TRUE(kelvra::decoder::DecodeJob(kelvra::test::ReadFile(F("job.prn")), &job, &error))
      << error.what();
  // The white page leaves no trace: the third page follows the first with ESC C.
  ASSERT_EQ(job.pages.size(), 2u);
  EXPECT_EQ(job.pages[1].planes[0].framing, Framing::kNextPage);
  const Bytes bytes = kelvra::test::ReadFile(F("job.prn"));
  const size_t at = job.pages[1].planes[0].offset;
  EXPECT_EQ(bytes[at], 0x1B);
  EXPECT_EQ(bytes[at + 1], 'C');
  Dots expected = PictureDots(colors, 0, Layout::kPortrait, true);
  const Dots second = PictureDots(dot, 1, Layout::kPortrait, true);
  expected.insert(second.begin(), second.end());
  EXPECT_EQ(JobDots(job), expected);

  // --quiet: no progress lines and no summary; one page: no progress either.
  const Result quiet = Run({"print", Pic("colors.png"), Pic("dot.png"), "--plate", kPlate,
                            "--quiet", "-o", F("job.prn")});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(quiet.out, "");
  const Result one = Run({"print", Pic("dot.png"), "--plate", kPlate, "-o", F("job.prn")});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.err, "");
}

TEST_F(PrintTest, SettingsTravelInEveryPlaneHeader) {
  const struct {
    std::vector<std::string> options;
    char feed, type, darkness;
    int copies;
  } kCases[] = {
      {{}, 'K', 'a', '3', 1},
      {{"--copies", "7"}, 'K', 'a', '3', 7},
      {{"--copies", "999"}, 'K', 'a', '3', 999},
      {{"--density", "5"}, 'K', 'a', '5', 1},
      {{"--density", "1"}, 'K', 'a', '1', 1},
      {{"--feed", "auto"}, 'U', 'a', '3', 1},
      {{"--feed", "manual"}, 'K', 'a', '3', 1},
      {{"--plate-type", "Rigid plastic(PVC)"}, 'K', 'v', '3', 1},
      {{"--plate-type", "roll sheets(glossy)"}, 'K', 'g', '3', 1},
      {{"--plate-type", "3"}, 'K', 'd', '3', 1},
      {{"--plate-type", "4"}, 'K', 's', '3', 1},
      {{"--plate-type", "Sheets of labels"}, 'K', 'l', '3', 1},
      {{"--copies", "12", "--density", "2", "--feed", "auto", "--plate-type", "5"},
       'U',
       'l',
       '2',
       12},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args = {Pic("colors.png"), Pic("dot.png"), "--plate", kPlate,
                                     "--color",         "--quiet"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const auto job = Print(args);
    ASSERT_EQ(job.pages.size(), 2u);
    ExpectHeaders(job, c.feed, c.type, c.darkness, c.copies);
  }
}

TEST_F(PrintTest, TextGoesOnTheFirstPageOrOnAPageOfItsOwn) {
  // 20 points is 83 dots; --at 10,20 mm is dot column 118, row 236 of the page.
  const std::vector<std::string> text = {"--text", "Hello", "--size", "20",     "--text-color",
                                         "red",    "--at",  "10,20",  "--color"};
  std::vector<std::string> alone = {"--plate", kPlate};
  alone.insert(alone.end(), text.begin(), text.end());
  const auto only = Print(alone);
  ASSERT_EQ(only.pages.size(), 1u);
  ASSERT_EQ(only.pages[0].planes.size(), 1u);
  EXPECT_EQ(only.pages[0].planes[0].header.plane, 'r');
  const Dots textDots = JobDots(only);
  ASSERT_GT(textDots.size(), 500u);
  for (const auto& [page, plane, row, dot] : textDots) {
    ASSERT_GE(row, 236);
    ASSERT_LT(row, 236 + 83);
    ASSERT_GE(dot, 120 + 118);
    ASSERT_LT(dot, 120 + 118 + 5 * 83);
  }

  // With pictures the text joins the first page's red plane; the second page has none of it.
  std::vector<std::string> withPictures = {Pic("colors.png"), Pic("dot.png"), "--plate", kPlate,
                                           "--quiet"};
  withPictures.insert(withPictures.end(), text.begin(), text.end());
  const auto job = Print(withPictures);
  ASSERT_EQ(job.pages.size(), 2u);
  Dots expected = PictureDots(ReadPicture(Pic("colors.png")), 0, Layout::kPortrait, true);
  expected.insert(textDots.begin(), textDots.end());
  const Dots second = PictureDots(ReadPicture(Pic("dot.png")), 1, Layout::kPortrait, true);
  expected.insert(second.begin(), second.end());
  EXPECT_EQ(JobDots(job), expected);

  // Lines without their own --at follow one under another (83 dots high, 100 apart).
  const auto lines = Print({"--plate", kPlate, "--text", "I", "--text", "I", "--size", "20"});
  std::set<int> rows;
  for (const Dot& d : JobDots(lines)) rows.insert(std::get<2>(d));
  ASSERT_FALSE(rows.empty());
  EXPECT_LT(*rows.rbegin(), 100 + 83);
  EXPECT_GE(*rows.rbegin(), 100);
  EXPECT_LT(*rows.begin(), 83);
}

// ---- Where the job goes -----------------------------------------------------------------------

TEST_F(PrintTest, OutputGoesToAFileStandardOutputOrThePrintersPort) {
  const std::vector<std::string> base = {"print", Pic("colors.png"), "--plate", kPlate, "--color"};
  auto with = [&base](std::vector<std::string> more) {
    std::vector<std::string> args = base;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const Result file = Run(with({"-o", F("job.prn")}));
  ASSERT_EQ(file.status, 0) << file.err;
  EXPECT_NE(file.out.find("to " + F("job.prn")), std::string::npos) << file.out;
  const Bytes bytes = kelvra::test::ReadFile(F("job.prn"));
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back(), 'E');

  const Result out = Run(with({"-o", "-"}));
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(Bytes(out.out.begin(), out.out.end()), bytes);

  const Result port = Run(base);
  ASSERT_EQ(port.status, 0) << port.err;
  EXPECT_EQ(kelvra::test::ReadFile(store_.DefaultPort()), bytes);

  // --json describes the job instead; it cannot share standard output with the job.
  std::vector<std::string> json = with({"-o", F("job.prn")});
  json.insert(json.begin(), "--json");
  const Result described = Run(json);
  ASSERT_EQ(described.status, 0) << described.err;
  const auto summary = nlohmann::json::parse(described.out);
  EXPECT_EQ(summary["pages"], 1);
  EXPECT_EQ(summary["bytes"], bytes.size());
  EXPECT_EQ(summary["page_size"], nlohmann::json::array({kPageWidth, kPageHeight}));
  EXPECT_EQ(summary["form"], kPlate);
  EXPECT_EQ(kelvra::test::ReadFile(F("job.prn")), bytes);
  fs::remove(F("job.prn"));
  fs::remove(store_.DefaultPort());
  ExpectRefused(Run({"--json", "print", Pic("dot.png"), "-o", "-"}), 2,
                "--json and -o - both want standard output");
}

TEST_F(PrintTest, PreviewOutlinesThePlateWhereItsDotsLie) {
  // A black picture as large as the plate, so the job's ink covers exactly the part of the plate
  // the head reaches. The picture expected is drawn here from the decoded dots and the plate's
  // size: the plate's edge is where the ink begins (or, when the head prints only the plate's
  // right part, where it ends), the outline one pixel outside the plate, 16 pixels of border.
  const struct {
    const char* name;  // of the picture kept
    const char* plate;
    int width, length;  // the plate in dots
    std::vector<std::string> options;
    bool inkFromRight;  // the head prints the plate's right part
  } cases[] = {
      {"portrait-20x80", "20x80", 236, 944, {}, false},
      {"portrait-40x150-mirror", "40x150", 472, 1771, {"--mirror"}, false},
      {"landscape-40x150", "40x150", 472, 1771, {"--landscape"}, false},
      {"landscape-30x100-mirror", "30x100", 354, 1181, {"--landscape", "--mirror"}, false},
      {"portrait-70x300", "70x300", 826, 3543, {}, false},
      {"portrait-70x300-mirror", "70x300", 826, 3543, {"--mirror"}, true},
  };
  constexpr int kBorder = 16;
  const Rgb kOutline{255, 0, 255}, kMargin{176, 176, 176}, kBack{64, 64, 64}, kHead{0, 200, 255};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool landscape =
        std::find(c.options.begin(), c.options.end(), "--landscape") != c.options.end();
    kelvra::test::WriteRgbPng(
        F("plate.png"), landscape ? c.length : c.width, landscape ? c.width : c.length,
        [](int, int) {
          return kelvra::test::Rgb8{0, 0, 0};
        },
        300);
    std::vector<std::string> args = {"print", F("plate.png"), "--plate",   c.plate,
                                     "-o",    F("job.prn"),   "--preview", F("p.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    kelvra::decoder::Job job;
    kelvra::decoder::DecodeError error;
    ASSERT_TRUE(kelvra::decoder::DecodeJob(kelvra::test::ReadFile(F("job.prn")), &job, &error))
        << error.what();
    ASSERT_EQ(job.pages.size(), 1u);
    // The decoded dots, and where the ink begins and ends across the head.
    std::set<std::pair<int, int>> ink;  // (dot, plate row)
    int first = 704, last = -1;
    for (const kelvra::decoder::Plane& plane : job.pages[0].planes) {
      for (int i = 0; i < plane.header.rows; ++i) {
        for (int d = 0; d < 704; ++d) {
          if (!plane.dot(i, d)) continue;
          ink.insert({d, plane.header.top + i});
          first = std::min(first, d);
          last = std::max(last, d);
        }
      }
    }
    ASSERT_LE(first, last);
    const int edge = c.inkFromRight ? last + 1 - c.width : first;
    EXPECT_EQ(last - first + 1, std::min(c.width, 704));

    const Picture pic = ReadPicture(F("p.png"));
    ASSERT_EQ(pic.width, kBorder + c.width + kBorder);
    ASSERT_EQ(pic.height, kBorder + c.length + kBorder);
    int wrong = 0;
    for (int y = 0; y < pic.height && wrong < 10; ++y) {
      for (int x = 0; x < pic.width && wrong < 10; ++x) {
        const int column = x - kBorder, row = y - kBorder, dot = edge + column;
        Rgb want = kBack;
        if (column >= 0 && column < c.width && row >= 0 && row < c.length) {
          want = dot < 0 || dot >= 704 ? kMargin : ink.count({dot, row}) ? Rgb{0, 0, 0} : kWhite;
        } else if (column >= -1 && column <= c.width && row >= -1 && row <= c.length) {
          want = kOutline;
        } else if (row >= -9 && row < -5 && dot >= 0 && dot < 704) {
          want = kHead;
        }
        if (!(pic.at(x, y) == want)) {
          ++wrong;
          ADD_FAILURE() << "at " << x << "," << y << ": " << pic.at(x, y).r << "," << pic.at(x, y).g
                        << "," << pic.at(x, y).b;
        }
      }
    }
    // Kept to be looked at.
    fs::create_directories(KELVRA_PREVIEW_DIR);
    fs::copy_file(F("p.png"), fs::path(KELVRA_PREVIEW_DIR) / (std::string(c.name) + ".png"),
                  fs::copy_options::overwrite_existing);
  }
}

TEST_F(PrintTest, PreviewIsWhatDecodeDrawsAndTheDevmodeIsTheOneUsed) {
  const Result r = Run({"print",
                        Pic("colors.png"),
                        "--plate",
                        "plate(40mmx150mm)",
                        "--color",
                        "--landscape",
                        "--copies",
                        "3",
                        "--density",
                        "4",
                        "--mirror",
                        "--plate-type",
                        "2",
                        "--feed",
                        "auto",
                        "--dither",
                        "coarse",
                        "-o",
                        F("job.prn"),
                        "--preview",
                        F("preview.png"),
                        "--save-devmode",
                        F("used.devmode")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Result decoded = Run({"decode", F("job.prn"), "--png", F("decoded.png"), "--plate",
                              "40x150", "--landscape", "--mirror"});
  ASSERT_EQ(decoded.status, 0) << decoded.err;
  const Bytes preview = kelvra::test::ReadFile(F("preview.png"));
  ASSERT_GT(preview.size(), 24u);
  EXPECT_EQ(preview, kelvra::test::ReadFile(F("decoded.png")));

  // The device mode: 396 bytes; the plate under the database's own name, landscape, 3 copies;
  // every private setting given with its item bit.
  const Bytes d = kelvra::test::ReadFile(F("used.devmode"));
  ASSERT_EQ(d.size(), 396u);
  auto u16 = [&d](size_t o) { return kelvra::test::U16(d, o); };
  auto u32 = [&d](size_t o) { return kelvra::test::U32(d, o); };
  const char16_t plate[] = u"Plate(40mmX150mm)";
  for (size_t i = 0; i < 18; ++i) EXPECT_EQ(u16(102 + 2 * i), plate[i]) << i;
  EXPECT_EQ(u32(72) & 0x10000u, 0x10000u);  // DM_FORMNAME
  EXPECT_EQ(u32(72) & 0x2u, 0u);            // not DM_PAPERSIZE
  EXPECT_EQ(u16(76), 2);                    // dmOrientation
  EXPECT_EQ(u16(86), 3);                    // dmCopies
  EXPECT_EQ(std::memcmp(d.data() + 220, "PRIV", 4), 0);
  // ITEM_PLATEKIND | ITEM_MIRROR | ITEM_MONOCOLOR | ITEM_FEED | ITEM_DARKNESS | ITEM_DITHER |
  // ITEM_COPIES
  EXPECT_EQ(u32(220 + 4), 0xFEu);
  EXPECT_EQ(u32(220 + 76), 2u);   // plateKind
  EXPECT_EQ(u32(220 + 80), 1u);   // feedMode
  EXPECT_EQ(u32(220 + 84), 1u);   // mirror
  EXPECT_EQ(u32(220 + 88), 1u);   // monoColor
  EXPECT_EQ(u32(220 + 92), 4u);   // darkness
  EXPECT_EQ(u32(220 + 96), 2u);   // dither
  EXPECT_EQ(u32(220 + 100), 3u);  // copies

  // Printed again from the saved device mode alone, the job is the same to the byte.
  const Bytes first = kelvra::test::ReadFile(F("job.prn"));
  const Result again =
      Run({"print", Pic("colors.png"), "--devmode", F("used.devmode"), "-o", F("again.prn")});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(kelvra::test::ReadFile(F("again.prn")), first);
}

TEST_F(PrintTest, DevmodeFilesOfTheOlderFormAreTakenAndBrokenOnesRefused) {
  // The older form carries only the public fields: orientation and form name come through.
  fs::create_directories(F("in"));
  ASSERT_EQ(Run({"devmode", "default", "-o", F("in/d.bin")}).status, 0);
  ASSERT_EQ(Run({"devmode", "convert", F("in/d.bin"), "--to", "351", "-o", F("in/o.bin")}).status,
            0);
  const auto job = Print(
      {Pic("corner.png"), "--devmode", F("in/o.bin"), "--plate", kPlate, "--landscape", "--color"});
  EXPECT_EQ(JobDots(job), PictureDots(ReadPicture(Pic("corner.png")), 0, Layout::kLandscape, true));
  fs::remove(F("job.prn"));

  const Bytes whole = kelvra::test::ReadFile(F("in/d.bin"));
  kelvra::test::WriteFile(F("in/short.bin"), whole.data(), 300);
  ExpectRefused(Run({"print", Pic("dot.png"), "--devmode", F("in/short.bin"), "-o", F("job.prn")}),
                1, "short.bin");
}

TEST_F(PrintTest, AFreshMachineNeedsNoSetUp) {
  // No store named: the default store and printer are made under $XDG_DATA_HOME on first use,
  // with the built-in plates.
  const std::string home = F("xdg");
  const Result r = Run({"print", "--text", "Hello", "--plate", kPlate}, {"XDG_DATA_HOME=" + home});
  ASSERT_EQ(r.status, 0) << r.err;
  const Bytes job = kelvra::test::ReadFile(home + "/kelvra/Plate Printer.prn");
  ASSERT_FALSE(job.empty());
  EXPECT_EQ(job.back(), 'E');
  fs::remove_all(home);
}

// ---- Refusals ---------------------------------------------------------------------------------

TEST_F(PrintTest, BadOptionsAreRefusedBeforeAnythingIsWritten) {
  const struct {
    std::vector<std::string> options;
    const char* mentions;
  } kCases[] = {
      {{"--copies", "0"}, "--copies 0 is out of range (give 1 to 999)"},
      {{"--copies", "1000"}, "--copies 1000 is out of range"},
      {{"--copies", "two"}, "--copies \"two\" is not a whole number"},
      {{"--density", "6"}, "--density 6 is out of range (give 1 to 5)"},
      {{"--density", "0"}, "--density 0 is out of range"},
      {{"--dither", "halftone"}, "--dither \"halftone\" is not one of none, fine, coarse"},
      {{"--plate-type", "6"}, "--plate-type 6 is out of range (give 0 to 5)"},
      {{"--plate-type", "cardboard"}, "Sheets of labels or 0 to 5"},
      {{"--feed", "sideways"}, "--feed \"sideways\" is not one of manual, auto"},
      {{"--size", "0"}, "--size 0 is out of range"},
      {{"--size", "big"}, "--size \"big\" is not a number"},
      {{"--at", "10"}, "--at \"10\" is not X,Y in millimetres"},
      {{"--at", "-1,5"}, "--at -1,5 is out of range"},
      {{"--text-color", "puce"}, "--text-color \"puce\" is not a colour"},
      {{"--font", "A font name far longer than thirty-one characters"}, "--font"},
      {{"--color", "--mono"}, "--mono"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::vector<std::string> args = {
        "print", Pic("colors.png"), "--text",    "x",        "--plate",        kPlate,
        "-o",    F("job.prn"),      "--preview", F("p.png"), "--save-devmode", F("d.bin")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    ExpectRefused(Run(args), 2, c.mentions);
    EXPECT_FALSE(kelvra::test::FileExists(store_.DefaultPort()));
  }
  ExpectRefused(Run({"print", "--plate", kPlate, "-o", F("job.prn")}), 2, "nothing to print");
}

TEST_F(PrintTest, AnUnknownPlateIsRefusedListingThePlates) {
  const Result r = Run({"print", Pic("colors.png"), "--plate", "Plate(40mmX151mm)", "-o",
                        F("job.prn"), "--preview", F("p.png"), "--save-devmode", F("d.bin")});
  ExpectRefused(r, 2, "has no plate named \"Plate(40mmX151mm)\"");
  EXPECT_NE(r.err.find("Plate(20mmX 80mm), Plate(20mmX100mm)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Plate(80mmX500mm)"), std::string::npos) << r.err;
  // A paper form of the system is not a plate either.
  ExpectRefused(Run({"print", Pic("colors.png"), "--plate", "A4", "-o", F("job.prn")}), 2,
                "has no plate named \"A4\"");
}

TEST_F(PrintTest, BadPicturesAndUnwritableOutputsLeaveNothingBehind) {
  ExpectRefused(Run({"print", Pic("colors.png"), Pic("truncated.png"), "--plate", kPlate, "-o",
                     F("job.prn"), "--preview", F("p.png")}),
                1, "truncated.png");
  ExpectRefused(Run({"print", F("missing.png"), "--plate", kPlate, "-o", F("job.prn")}), 1,
                "missing.png");
  ExpectRefused(Run({"print", Pic("colors.png"), "--plate", kPlate, "-o", F("no/such/job.prn"),
                     "--preview", F("p.png"), "--save-devmode", F("d.bin")}),
                1, "no/such/job.prn");
  ExpectRefused(Run({"print", Pic("colors.png"), "--plate", kPlate, "-o", F("job.prn"), "--preview",
                     F("no/such/p.png"), "--save-devmode", F("d.bin")}),
                1, "no/such/p.png");
  ExpectRefused(Run({"print", Pic("colors.png"), "--plate", kPlate, "-o", F("job.prn"),
                     "--save-devmode", F("tmp")}),
                1, "is a folder");
  EXPECT_FALSE(kelvra::test::FileExists(store_.DefaultPort()));

  // A rename must not replace a link, a pipe or a device that stands under the name.
  fs::create_directories(F("in"));
  kelvra::test::WriteFile(F("in/real.prn"), "keep", 4);
  fs::create_symlink(F("in/real.prn"), F("in/link.prn"));
  ASSERT_EQ(mkfifo(F("in/pipe").c_str(), 0600), 0);
  const struct {
    std::string option, target, mentions;
  } kTargets[] = {
      {"-o", F("in/link.prn"), "is a symbolic link"},
      {"--preview", F("in/link.prn"), "is a symbolic link"},
      {"--save-devmode", F("in/pipe"), "is not a regular file"},
  };
  for (const auto& t : kTargets) {
    SCOPED_TRACE(t.option + " " + t.target);
    std::vector<std::string> args = {"print", Pic("dot.png"), "--plate", kPlate};
    if (t.option != "-o") args.insert(args.end(), {"-o", F("job.prn")});
    args.insert(args.end(), {t.option, t.target});
    ExpectRefused(Run(args), 1, t.target + ": cannot be written: it " + t.mentions);
  }
  EXPECT_TRUE(fs::is_symlink(F("in/link.prn")));
  EXPECT_EQ(kelvra::test::ReadFile(F("in/real.prn")), (Bytes{'k', 'e', 'e', 'p'}));
  EXPECT_TRUE(fs::is_fifo(F("in/pipe")));
}

}  // namespace
