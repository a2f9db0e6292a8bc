// Tests of the byte-stream decoder, its preview and the `kelvra decode` summary. Streams are built
// by hand here: the worked example header is written out byte for byte, other headers from their
// field values, rows from explicit byte values.
#include "decoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "preview.h"
#include "summary.h"

namespace kd = kelvra::decoder;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The worked example: portrait 40 x 150 mm plate, manual feeding, plate type 0, density 3, one
// copy, top 100, 500 rows, black.
const char kExampleHeader[] =
    "\x1b"
    "gKa3"
    "0001"
    "0472"
    "0100"
    "1171"
    "0500"
    "k";

// Fields are kept as sent text rather than numbers, so a test can put in malformed characters such
// as "00a1". The defaults form a valid header without rows: top 0, remaining length 100 and rows 0
// give a plate 100 dots long. Each string must hold exactly four characters, or all later fields
// move.
struct Hdr {
  char feed = 'K';
  char kind = 'a';
  char dark = '3';
  std::string copies = "0001";
  std::string width = "0472";
  std::string top = "0000";
  std::string remaining = "0100";
  std::string rows = "0000";
  char plane = 'k';
};

// A header of 26 bytes from its fields, each 4-character field given as sent.
Bytes HeaderBytes(const Hdr& h) {
  // The order here fixes the offsets that the error tests use: feeding 2, plate type 3, density 4,
  // copies 5, width 9, top 13, remaining length 17, rows 21 and plane letter 25.
  std::string s = std::string("\x1bg") + h.feed + h.kind + h.dark + h.copies + h.width + h.top +
                  h.remaining + h.rows + h.plane;
  EXPECT_EQ(s.size(), 26u);
  return Bytes(s.begin(), s.end());
}

// A header for `rows` rows starting at plate row `top` of a plate `length` dots long.
Bytes Header(char plane, int top, int rows, int length = 100) {
  // Pads on the left with zeros and leaves the sign next to its digits, so 5 becomes "0005" and -2
  // becomes "00-2". The value must fit four characters, from -999 to 9999, because 4 - t.size() is
  // unsigned and would wrap for a longer text.
  auto field = [](int v) {
    std::string t = std::to_string(v);
    return std::string(4 - t.size(), '0') + t;
  };
  Hdr h;
  h.plane = plane;
  h.top = field(top);
  h.rows = field(rows);
  // Chosen so that top + remaining length + rows comes back to `length`. It goes negative when the
  // rows run past the plate: top 8 with 4 rows on a 10-dot plate gives -2.
  h.remaining = field(length - top - rows);
  return HeaderBytes(h);
}

// One raster row with the given (byte, value) pairs set.
Bytes Row(std::initializer_list<std::pair<int, std::uint8_t>> set = {}) {
  // A row is 88 bytes for the 704 dots across, and bytes that are not listed stay 0, which is no
  // ink.
  Bytes row(88, 0);
  for (auto [i, v] : set) row[std::size_t(i)] = v;
  return row;
}

// Joins the parts in the order given. The result is itself a part, so a plane built once can be
// used again inside longer streams.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Takes the characters without the literal's closing zero byte, which would otherwise count as a
// stray byte in the stream.
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// The literal is in two pieces because 'c' is a hexadecimal digit: written together, the escape
// would take it in as part of the number. The same holds for 'C' and 'E' below, but not for the
// 'g' of a header.
const Bytes kSamePage = Text(
    "\x1b"
    "c");
const Bytes kNextPage = Text(
    "\x1b"
    "C");
const Bytes kEnd = Text(
    "\x1b"
    "E");

// Also checks that a refused stream leaves no pages in the job, even when whole planes came before
// the bad byte. The error is returned so that the caller can compare its offset and wording.
kd::DecodeError MustFail(const Bytes& stream) {
  kd::Job job;
  kd::DecodeError error;
  EXPECT_FALSE(kd::DecodeJob(stream, &job, &error)) << "stream of " << stream.size() << " bytes";
  EXPECT_TRUE(job.pages.empty());
  return error;
}

// Uses EXPECT because gtest's ASSERT macros can't be used in a function that returns a value.
// After a failure the caller still gets a job, so tests check the number of pages with ASSERT
// before they index into it.
kd::Job MustDecode(const Bytes& stream) {
  kd::Job job;
  kd::DecodeError error;
  EXPECT_TRUE(kd::DecodeJob(stream, &job, &error)) << error.what();
  return job;
}

// A private folder per test, removed afterwards.
class TempDir {
 public:
  // mkdtemp writes the final name over the X characters of its argument, so it needs the writable
  // buffer of a non-const string. The path is copied into path_ before that string goes away.
  TempDir() {
    std::string pattern = (fs::path(testing::TempDir()) / "decoder-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path_); }
  // An empty name gives the folder's own path with a slash at its end, which one of the command
  // tests uses as a job that is a folder.
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Lists the top level only and without the folder's path. Sorting is needed because a directory
  // iterator has no fixed order, and the tests compare whole lists.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(path_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  fs::path path_;
};

// The stream is a temporary, so it is flushed and closed at the end of the statement, and the file
// can be read as soon as the function returns.
void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A PNG read back with libpng's own reader, as 8-bit RGB.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  // Pixels lie row by row, three bytes each: in a picture 704 wide, (1, 2) starts at byte (2 * 704
  // + 1) * 3 = 4227. There is no range check, so x and y must lie inside the picture.
  kd::Rgb at(int x, int y) const {
    const std::size_t i = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

// An unreadable file is reported as a test failure, not thrown. If even its header can't be read,
// the picture comes back with width and height 0, so callers check the size with ASSERT before
// they look at pixels.
Picture ReadPng(const fs::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture pic;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << "cannot read " << path << ": " << image.message;
    return pic;
  }
  // Must be set before PNG_IMAGE_SIZE, which works out the buffer size from the format, and before
  // the final read, which converts the file's pixels to that format.
  image.format = PNG_FORMAT_RGB;
  pic.width = int(image.width);
  pic.height = int(image.height);
  pic.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pic.rgb.data(), 0, nullptr)) {
    ADD_FAILURE() << "cannot read " << path << ": " << image.message;
  }
  return pic;
}

constexpr kd::Rgb kWhite = {255, 255, 255};
constexpr kd::Rgb kBlack = {0, 0, 0};
constexpr kd::Rgb kRed = {255, 0, 0};
constexpr kd::Rgb kGreen = {0, 255, 0};
constexpr kd::Rgb kBlue = {0, 0, 255};
constexpr kd::Rgb kYellow = {255, 255, 0};

// ---------------------------------------------------------------------------------------------
// Plane headers

TEST(PlaneHeader, WorkedExample) {
  // The count of 26 leaves out the zero byte that ends the literal.
  const Bytes bytes(kExampleHeader, kExampleHeader + 26);
  kd::PlaneHeader h;
  kd::DecodeError error;
  ASSERT_TRUE(kd::DecodePlaneHeader(bytes, 0, &h, &error)) << error.what();
  EXPECT_EQ(h.feed, 'K');
  EXPECT_EQ(h.plateType, 'a');
  EXPECT_EQ(h.darkness, '3');
  EXPECT_EQ(h.copies, 1);
  EXPECT_EQ(h.width, 472);
  EXPECT_EQ(h.top, 100);
  EXPECT_EQ(h.remaining, 1171);
  EXPECT_EQ(h.rows, 500);
  EXPECT_EQ(h.plane, 'k');
  EXPECT_EQ(h.plateLength(), 1771);  // 150 mm at 300 dpi
}

TEST(PlaneHeader, FieldValues) {
  // How a 4-character field reads, through the copies field.
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"0001", 1},    {"0000", 0},    {"00-5", -5},
      {"0-12", -12},  {"1234", 1234},  // also 12345 cut to four characters
      {"-123", -123},                  // also -1234 cut
      {"9999", 9999}, {"0100", 100},
  };
  // Only the copies text changes, so a refusal can only come from that field. Zero and negative
  // numbers are read as they stand here, whereas a plate width must be positive.
  for (const auto& c : cases) {
    Hdr h;
    h.copies = c.text;
    kd::PlaneHeader out;
    kd::DecodeError error;
    ASSERT_TRUE(kd::DecodePlaneHeader(HeaderBytes(h), 0, &out, &error))
        << c.text << ": " << error.what();
    EXPECT_EQ(out.copies, c.value) << c.text;
  }
}

TEST(PlaneHeader, OtherLettersAccepted) {
  const struct {
    char feed, kind, dark, plane;
  } cases[] = {{'U', 'v', '1', 'r'},
               {'K', 'g', '5', 'g'},
               {'U', 'd', '-', 'b'},
               {'K', 's', '0', 'y'},
               {'K', 'l', '9', 'k'}};
  // Each case changes four letters at once, and over the five cases each plane letter occurs once.
  // Density takes a digit or '-', and the letter is kept as sent, not turned into a number.
  for (const auto& c : cases) {
    Hdr h;
    h.feed = c.feed;
    h.kind = c.kind;
    h.dark = c.dark;
    h.plane = c.plane;
    kd::PlaneHeader out;
    kd::DecodeError error;
    ASSERT_TRUE(kd::DecodePlaneHeader(HeaderBytes(h), 0, &out, &error)) << error.what();
    EXPECT_EQ(out.feed, c.feed);
    EXPECT_EQ(out.plateType, c.kind);
    EXPECT_EQ(out.darkness, c.dark);
    EXPECT_EQ(out.plane, c.plane);
  }
  EXPECT_STREQ(kd::PlateTypeName('l'), "Sheets of labels");
  EXPECT_STREQ(kd::PlateTypeName('v'), "Rigid plastic(PVC)");
  EXPECT_STREQ(kd::FeedName('U'), "automatic");
  EXPECT_STREQ(kd::InkName('y'), "yellow");
}

TEST(PlaneHeader, EachBadFieldRefusedAtItsOffset) {
  // Each case changes one field of a valid header; the header sits at stream offset 40.
  const struct {
    const char* what;
    // A plain function pointer is enough because the lambdas below capture nothing; each gets the
    // header to change as its argument.
    void (*change)(Hdr&);
    std::size_t offset;  // within the header
    const char* message;
  } cases[] = {
      {"feeding", [](Hdr& h) { h.feed = 'k'; }, 2, "expected feeding 'K' or 'U', found 0x6b ('k')"},
      {"plate type", [](Hdr& h) { h.kind = 'b'; }, 3, "expected plate type"},
      {"density", [](Hdr& h) { h.dark = ' '; }, 4, "expected density digit or '-', found 0x20"},
      {"copies letter", [](Hdr& h) { h.copies = "00a1"; }, 7, "in the copies field"},
      {"copies space", [](Hdr& h) { h.copies = " 001"; }, 5, "in the copies field, found 0x20"},
      {"copies double sign", [](Hdr& h) { h.copies = "0--5"; }, 7, "a digit 1-9 after '-'"},
      {"copies zero after sign", [](Hdr& h) { h.copies = "-012"; }, 6, "a digit 1-9 after '-'"},
      {"copies sign last", [](Hdr& h) { h.copies = "000-"; }, 8, "expected a digit in"},
      {"copies sign inside", [](Hdr& h) { h.copies = "12-4"; }, 7, "expected a digit in"},
      {"width zero", [](Hdr& h) { h.width = "0000"; }, 9, "expected positive plate width, found 0"},
      {"width negative", [](Hdr& h) { h.width = "0-10"; }, 9, "positive plate width"},
      {"width text", [](Hdr& h) { h.width = "04x2"; }, 11, "in the plate width field"},
      {"top negative", [](Hdr& h) { h.top = "00-1"; }, 13, "expected non-negative top, found -1"},
      {"remaining text", [](Hdr& h) { h.remaining = "1 71"; }, 18, "remaining length field"},
      {"rows negative", [](Hdr& h) { h.rows = "00-3"; }, 21, "non-negative rows, found -3"},
      {"no plate length",
       [](Hdr& h) {
         // The sum is 2 - 5 + 3 = 0. A negative remaining length is allowed by itself, so the
         // refusal comes from the total, and it is reported at the start of the remaining length
         // field.
         h.top = "0002";
         h.remaining = "00-5";
         h.rows = "0003";
       },
       17, "positive plate length (top + remaining length + rows), found 0"},
      {"plane letter", [](Hdr& h) { h.plane = 'K'; }, 25,
       "expected plane letter 'k', 'r', 'g', 'b' or 'y', found 0x4b ('K')"},
      {"plane letter white", [](Hdr& h) { h.plane = 'w'; }, 25, "plane letter"},
  };
  // A wrong character is reported at its own place: the 'a' of "00a1" is at 5 + 2 = 7. A number
  // that reads well but is out of range is reported at the start of its field, as with width
  // "0000" at 9. A '-' may follow only zeros and must itself be followed by a digit from 1 to 9.
  for (const auto& c : cases) {
    Hdr h;
    // These values add up to a plate length of 100, and the total stays positive when only top or
    // rows goes bad: 89 with top -1, 92 with rows -3. So those cases are refused for the field
    // itself and not for the total.
    h.top = "0010";
    h.remaining = "0085";
    h.rows = "0005";
    c.change(h);
    kd::PlaneHeader out;
    kd::DecodeError error;
    EXPECT_FALSE(kd::DecodePlaneHeader(HeaderBytes(h), 40, &out, &error)) << c.what;
    // The vector holds just the header, while the reported offset counts from the start of the
    // stream, so the 40 passed in has to be added.
    EXPECT_EQ(error.offset, 40 + c.offset) << c.what << ": " << error.what();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << c.what << ": " << error.what();
  }
}

TEST(PlaneHeader, BadCommandBytes) {
  Bytes bytes(kExampleHeader, kExampleHeader + 26);
  bytes[0] = 'A';
  EXPECT_EQ(MustFail(bytes).what(), "offset 0: expected plane header ESC (0x1b), found 0x41 ('A')");
  // The first byte has to be right again, or the decoder would stop there and not get to the
  // second one.
  bytes[0] = 0x1B;
  bytes[1] = 'G';
  EXPECT_EQ(MustFail(bytes).what(),
            "offset 1: expected plane header 'g' after ESC, found 0x47 ('G')");
}

// ---------------------------------------------------------------------------------------------
// Whole streams

TEST(DecodeJob, EmptyStreamIsAJobWithoutPages) {
  // An empty stream is accepted, but `ended` stays false because no end command was seen. This is
  // why the truncation test below starts at one byte and not at zero.
  const kd::Job job = MustDecode({});
  EXPECT_TRUE(job.pages.empty());
  EXPECT_FALSE(job.ended);
}

TEST(DecodeJob, OnePlaneWithRows) {
  const Bytes row0 = Row({{72, 0x80}, {14, 0x01}});
  const Bytes row1 = Row({{0, 0xFF}, {87, 0x0F}});
  const kd::Job job = MustDecode(Cat({Header('k', 10, 2), row0, row1, kEnd}));
  ASSERT_EQ(job.pages.size(), 1u);
  ASSERT_EQ(job.pages[0].planes.size(), 1u);
  const kd::Plane& p = job.pages[0].planes[0];
  EXPECT_EQ(p.framing, kd::Framing::kNone);
  EXPECT_EQ(p.offset, 0u);
  EXPECT_EQ(p.header.top, 10);
  EXPECT_EQ(p.header.rows, 2);
  EXPECT_EQ(Bytes(p.row(0).begin(), p.row(0).end()), row0);
  EXPECT_EQ(Bytes(p.row(1).begin(), p.row(1).end()), row1);
  EXPECT_EQ(p.inkDots(), 2 + 8 + 4);
  EXPECT_TRUE(job.ended);
  // endOffset is where the ESC of the end command stands, here 202. The size also counts the two
  // bytes of that command, so it is 204.
  EXPECT_EQ(job.endOffset, 26u + 2 * 88);
  EXPECT_EQ(job.size, 26u + 2 * 88 + 2);
  EXPECT_EQ(job.pages[0].plateLength(), 100);
}

TEST(DecodeJob, PagesAndPlanesFollowTheFramingCommands) {
  // Page 1: black, then red; page 2: blue, with a plane of no rows; page 3: yellow.
  const Bytes stream =
      Cat({Header('k', 0, 1), Row({{1, 1}}), kSamePage, Header('r', 5, 2), Row(), Row({{2, 2}}),
           kNextPage, Header('k', 90, 0), kSamePage, Header('b', 3, 1), Row({{3, 3}}), kNextPage,
           Header('y', 0, 1), Row({{4, 4}}), kEnd});
  const kd::Job job = MustDecode(stream);
  ASSERT_EQ(job.pages.size(), 3u);
  ASSERT_EQ(job.pages[0].planes.size(), 2u);
  ASSERT_EQ(job.pages[1].planes.size(), 2u);
  ASSERT_EQ(job.pages[2].planes.size(), 1u);

  // Offsets worked out by hand: header 26, row 88, command 2.
  const struct {
    // A plane's offset is that of the framing command before it, and its header follows two bytes
    // later. The first plane has no such command, so both are 0. The red plane, for example,
    // starts at 26 + 88 = 114, and its header, two rows and command take 2 + 26 + 176 bytes, which
    // puts the next plane at 318.
    std::size_t page, plane;
    char letter;
    kd::Framing framing;
    std::size_t offset, headerOffset;
    int rows;
  } want[] = {
      {0, 0, 'k', kd::Framing::kNone, 0, 0, 1},
      {0, 1, 'r', kd::Framing::kSamePage, 114, 116, 2},
      {1, 0, 'k', kd::Framing::kNextPage, 318, 320, 0},
      {1, 1, 'b', kd::Framing::kSamePage, 346, 348, 1},
      {2, 0, 'y', kd::Framing::kNextPage, 462, 464, 1},
  };
  for (const auto& w : want) {
    const kd::Plane& p = job.pages[w.page].planes[w.plane];
    EXPECT_EQ(p.header.plane, w.letter);
    EXPECT_EQ(p.framing, w.framing) << w.letter;
    EXPECT_EQ(p.offset, w.offset) << w.letter;
    EXPECT_EQ(p.headerOffset, w.headerOffset) << w.letter;
    EXPECT_EQ(p.header.rows, w.rows) << w.letter;
  }
  EXPECT_EQ(job.pages[0].planes[1].row(1)[2], 2);
  EXPECT_EQ(job.endOffset, 464u + 26 + 88);
}

TEST(DecodeJob, EveryTruncationRefusedWhereTheBytesEnd) {
  // Two pages; byte regions by hand: header [0,26) rows [26,202) ESC c [202,204) header [204,230)
  // row [230,318) ESC C [318,320) header [320,346) ESC E [346,348).
  const Bytes stream = Cat({Header('k', 0, 2), Row({{9, 9}}), Row({{8, 8}}), kSamePage,
                            Header('g', 0, 1), Row(), kNextPage, Header('k', 0, 0), kEnd});
  ASSERT_EQ(stream.size(), 348u);
  // The whole stream must decode first; otherwise the cut versions could fail for some reason
  // other than the cut.
  MustDecode(stream);
  const std::pair<std::size_t, std::size_t> rowRegions[] = {{26, 202}, {230, 318}};
  for (std::size_t n = 1; n < stream.size(); ++n) {
    const kd::DecodeError error = MustFail(Bytes(stream.begin(), stream.begin() + long(n)));
    // Inside rows the error names the first incomplete row; elsewhere the first missing byte.
    std::size_t want = n;
    for (auto [begin, end] : rowRegions) {
      // Integer division rounds down to the start of the row that was cut: for a prefix of 120
      // bytes, 94 / 88 is 1, so the error is expected at 26 + 88 = 114.
      if (n > begin && n < end) want = begin + (n - begin) / 88 * 88;
    }
    EXPECT_EQ(error.offset, want) << "prefix " << n << ": " << error.what();
    EXPECT_NE(error.message.find("end of stream"), std::string::npos) << error.what();
  }
}

TEST(DecodeJob, TruncationMessages) {
  // 26 + 3 * 88 + 2 = 292 bytes. Rows are counted from 1 in the messages, so a cut at 26 + 88 + 88
  // + 2 = 204 falls in row 3, which starts at 202 and has 2 bytes left.
  const Bytes full = Cat({Header('k', 0, 3), Row(), Row(), Row(), kEnd});
  const struct {
    std::size_t length;
    const char* what;
  } cases[] = {
      {10, "offset 10: expected a digit or '-' in the plate width field, found end of stream"},
      {25, "offset 25: expected plane letter 'k', 'r', 'g', 'b' or 'y', found end of stream"},
      {26 + 88 + 88 + 2,
       "offset 202: expected raster row 3 of 3 (88 bytes), found 2 bytes before the end of "
       "stream"},
      {26 + 88, "offset 114: expected raster row 2 of 3 (88 bytes), found end of stream"},
      {26 + 3 * 88,
       "offset 290: expected framing command ESC 'c' or ESC 'C', or end command ESC 'E', found "
       "end of stream"},
      {26 + 3 * 88 + 1, "offset 291: expected 'c', 'C' or 'E' after ESC, found end of stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustFail(Bytes(full.begin(), full.begin() + long(c.length))).what(), c.what);
  }
}

TEST(DecodeJob, MisframedStreamsRefused) {
  const Bytes plane = Cat({Header('k', 0, 1), Row()});  // 114 bytes
  // After the rows an ESC is taken first and the letter is judged next, so a wrong command is
  // reported one byte further on: at 115 after the 114-byte plane. A missing ESC is reported at
  // 114 itself. Nothing may follow the end command, not even another complete job.
  const struct {
    const char* what;
    Bytes stream;
    const char* error;
  } cases[] = {
      {"framing before the first plane", Cat({kNextPage, plane, kEnd}),
       "offset 1: expected plane header 'g' after ESC, found 0x43 ('C')"},
      {"end command alone", kEnd,
       "offset 1: expected plane header 'g' after ESC, found 0x45 ('E')"},
      {"header without framing", Cat({plane, plane, kEnd}),
       "offset 115: expected 'c', 'C' or 'E' after ESC, found 0x67 ('g')"},
      {"unknown command",
       Cat({plane,
            Text("\x1b"
                 "e"),
            plane, kEnd}),
       "offset 115: expected 'c', 'C' or 'E' after ESC, found 0x65 ('e')"},
      {"no ESC after rows", Cat({plane, Text("c"), plane, kEnd}),
       "offset 114: expected framing command ESC 'c' or ESC 'C', or end command ESC 'E', found "
       "0x63 ('c')"},
      {"no end command", Cat({plane, kSamePage}),
       "offset 116: expected plane header ESC (0x1b), "
       "found end of stream"},
      {"framing then end", Cat({plane, kSamePage, kEnd}),
       "offset 117: expected plane header 'g' after ESC, found 0x45 ('E')"},
      {"byte after the end command", Cat({plane, kEnd, Bytes{0}}),
       "offset 116: expected end of stream after the end command, found 0x00"},
      {"second job after the end command", Cat({plane, kEnd, plane, kEnd}),
       "offset 116: expected end of stream after the end command, found 0x1b"},
      // More rows announced than sent: the end command is read as row data.
      {"rows missing", Cat({Header('k', 0, 3), Row(), Row(), kEnd}),
       "offset 202: expected raster row 3 of 3 (88 bytes), found 2 bytes before the end of "
       "stream"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MustFail(c.stream).what(), c.error) << c.what;
  }
}

TEST(DecodeJob, PlanesOfAPageInOrderAndAlike) {
  // Without rows a plane is only its 26-byte header. In a second plane the letter therefore stands
  // at 26 + 2 + 25 = 53.
  const Bytes k = Cat({Header('k', 0, 0)});
  const Bytes r = Cat({Header('r', 0, 0)});
  // Planes of one page come in the order k, r, g, b, y, each once.
  EXPECT_EQ(MustFail(Cat({r, kSamePage, k, kEnd})).what(),
            "offset 53: expected a plane letter after 'r' (the planes of a page come in the order "
            "k, r, g, b, y), found 'k'");
  EXPECT_EQ(MustFail(Cat({k, kSamePage, k, kEnd})).offset, 28u + 25);
  // The same letters on a new page are fine.
  EXPECT_EQ(MustDecode(Cat({r, kNextPage, k, kNextPage, k, kEnd})).pages.size(), 3u);

  // Job settings must repeat within a page; a later page may differ.
  const struct {
    const char* what;
    void (*change)(Hdr&);
    std::size_t offset;
    const char* error;
  } cases[] = {
      {"feeding", [](Hdr& h) { h.feed = 'U'; }, 2,
       "expected feeding 'K' as in the page's first "
       "plane, found 'U'"},
      {"plate type", [](Hdr& h) { h.kind = 'l'; }, 3, "expected plate type 'a'"},
      {"density", [](Hdr& h) { h.dark = '5'; }, 4, "expected density '3'"},
      {"copies", [](Hdr& h) { h.copies = "0002"; }, 5, "expected copies 1 as in"},
      {"width", [](Hdr& h) { h.width = "0944"; }, 9, "expected plate width 472 as in"},
  };
  for (const auto& c : cases) {
    Hdr h;
    // 'g' may follow 'k' directly, since a page need not have every colour. With the order kept,
    // the changed setting is the only thing left to refuse.
    h.plane = 'g';
    c.change(h);
    // The second header starts at 28, after the first header and the two framing bytes. The
    // unchanged fields match because Hdr and Header() share the same defaults.
    const kd::DecodeError error = MustFail(Cat({k, kSamePage, HeaderBytes(h), kEnd}));
    EXPECT_EQ(error.offset, 28 + c.offset) << c.what;
    EXPECT_NE(error.message.find(c.error), std::string::npos) << error.what();
    // The same header must pass when ESC 'C' opens a new page, which shows that the settings are
    // compared only within a page.
    MustDecode(Cat({k, kNextPage, HeaderBytes(h), kEnd}));
  }
}

// ---------------------------------------------------------------------------------------------
// Dots and the preview

TEST(Dots, PlacesOfTheRasterRow) {
  // A page 472 dots wide is centred: 14 zero bytes on the low side, 15 on the high side.
  // Unmirrored, page column 0 is bit 7 of byte 72 and column 471 bit 0 of byte 14; on the plate
  // they are dots 120 and 591 (15 empty bytes lie left of the page). Mirrored, column 0 is bit 0 of
  // byte 14 and lands on dot 591. A 704-dot page mirrored has column 703 in bit 7 of byte 87: dot
  // 0.
  const struct {
    int byte;
    std::uint8_t bit;
    int dot;
  } cases[] = {{72, 0x80, 120}, {14, 0x01, 591}, {87, 0x80, 0}, {0, 0x01, 703}, {86, 0x40, 9}};
  for (const auto& c : cases) {
    const kd::Job job = MustDecode(Cat({Header('k', 0, 1), Row({{c.byte, c.bit}}), kEnd}));
    const kd::Plane& p = job.pages[0].planes[0];
    // Dots run against the bit order of the row: the dot is 703 - (byte * 8 + bit number). Byte 72
    // with 0x80 is 72 * 8 + 7 = 583, so dot 120; byte 86 with 0x40 is 694, so dot 9. Going over
    // the whole head also proves that no other dot is set.
    for (int d = 0; d < kd::kHeadDots; ++d) {
      EXPECT_EQ(p.dot(0, d), d == c.dot) << "byte " << c.byte << " dot " << d;
    }
  }
}

TEST(Preview, LayoutStacksPlatesWithABorder) {
  const kd::Job job = MustDecode(Cat({Header('k', 0, 0, 100), kNextPage, Header('k', 0, 0, 50),
                                      kNextPage, Header('k', 0, 0, 30), kEnd}));
  const kd::PreviewLayout layout = kd::LayoutPreview(job, kd::FrameOfStream(job));
  // The plates 472 dots wide, each with 16 pixels of border around it.
  EXPECT_EQ(layout.width, 16 + 472 + 16);
  EXPECT_EQ(layout.pageStart, (std::vector<std::int64_t>{16, 16 + 100 + 16, 132 + 50 + 16}));
  EXPECT_EQ(layout.height, 198 + 30 + 16);
  const kd::PreviewLayout empty = kd::LayoutPreview(kd::Job(), kd::FrameOfStream(kd::Job()));
  EXPECT_EQ(empty.width, 16 + 704 + 16);
  EXPECT_EQ(empty.height, 16 + 1 + 16);
}

TEST(Preview, PlateLiesWhereThePageIsPlacedOnTheHead) {
  // Worked by hand from the raster row's layout: B image bytes, L = (88 - B) / 2 empty bytes on
  // the side of dot 703, the first column on dot 8 * (88 - L - B).
  const struct {
    int plateWidth, pageAcross;
    bool landscape, mirror;
    int firstDot;
    const char* why;
  } cases[] = {
      {472, 472, false, false, 120, "40 mm: B 59, L 14, columns from dot 120"},
      {472, 472, false, true, 120, "mirrored, a whole number of bytes: the same dots"},
      {236, 240, false, false, 232, "20 mm: B 30, L 29, the 4 page columns past it on 468-471"},
      {236, 240, false, true, 236, "mirrored: column 0 on dot 471, so the edge on 236"},
      {944, 704, false, false, 0, "80 mm, cut to the head: its left 704 dots printed"},
      {944, 704, false, true, -240, "mirrored: its right 704 dots printed"},
      {472, 472, true, false, 120, "lying: page row 0 on dot 591, row 471 on 120, as upright"},
      {472, 472, true, true, 120, "lying mirrored: page row 0 on dot 120"},
      {295, 296, false, false, 208, "25 mm: B 37, L 25, columns from dot 208"},
      {295, 296, false, true, 209, "mirrored: column 0 on dot 503, so the edge on 209"},
      {295, 296, true, false, 208,
       "lying: the plate on page rows 1-295, row 1 on dot 502 and row 295 on 208, as upright"},
      {354, 360, true, false, 176,
       "30 mm lying: B 45, L 21, D 176; the plate on page rows 6-359, row 359 on dot 176"},
      {295, 296, true, true, 208, "lying mirrored: page row 0 on dot 208"},
      {472, 474, true, false, 112,
       "a turned page 2 rows past the plate: B 60, L 14, D 112; the plate on rows 2-473"},
      {944, 704, true, false, -240, "80 mm lying, cut to the head: its last 240 rows beyond it"},
      {472, 474, true, true, 112, "mirrored: page row 0 on dot 112"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kd::PlateFirstDot(c.plateWidth, c.pageAcross, c.landscape, c.mirror), c.firstDot)
        << c.why;
  }
}

// A frame of the head's whole width on dot 0, so every dot of the head lies on the plate.
kd::PlateFrame HeadWideFrame(int length) {
  return kd::PlateFrame{"Head", "", kd::kHeadDots, length, 0};
}

TEST(Preview, PngShowsEachPlaneInItsInk) {
  // Page 1 (plate 20 rows): black at plate row 3, red over it at dot 120 and alone at dot 200,
  // green and blue further down; page 2 (plate 10 rows): yellow whose rows run past the plate's
  // end (rows 8 to 11 of a 10-row plate).
  const Bytes stream = Cat({
      Header('k', 3, 1, 20),
      Row({{72, 0x80}, {71, 0x01}}),  // dots 120, 135
      kSamePage,
      Header('r', 2, 2, 20),
      Row(),
      Row({{72, 0x80}, {62, 0x80}}),  // dots 120, 200
      kSamePage,
      Header('g', 19, 1, 20),
      Row({{87, 0x80}}),  // dot 0
      kSamePage,
      Header('b', 0, 1, 20),
      Row({{0, 0x01}}),  // dot 703
      kNextPage,
      Header('y', 8, 4, 10),
      Row({{87, 0xC0}}),
      Row({{87, 0x20}}),  // dots 0, 1; 2
      Row({{87, 0x10}}),
      Row({{87, 0x08}}),  // fall off the plate
      kEnd,
  });
  const kd::Job job = MustDecode(stream);
  TempDir dir;
  std::string error;
  // Each page's own plate length, the head's width.
  ASSERT_TRUE(kd::WritePreviewPng(job, HeadWideFrame(0), dir / "p.png", &error)) << error;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"p.png"});

  const Picture pic = ReadPng(dir / "p.png");
  ASSERT_EQ(pic.width, 16 + 704 + 16);
  ASSERT_EQ(pic.height, 16 + 20 + 16 + 10 + 16);
  // Plate pixel (dot, row) of page 1 is at picture (16 + dot, 16 + row), of page 2 at
  // (16 + dot, 52 + row).
  const struct {
    int x, y;
    kd::Rgb colour;
  } spots[] = {
      {120, 3, kRed},  // red came after black
      {135, 3, kBlack},     {134, 3, kWhite},    {136, 3, kWhite},     {120, 2, kWhite},
      {200, 3, kRed},       {200, 2, kWhite},    {0, 19, kGreen},      {703, 0, kBlue},
      {702, 0, kWhite},     {0, 0, kWhite},      {0, 36 + 8, kYellow}, {1, 36 + 8, kYellow},
      {2, 36 + 9, kYellow}, {3, 36 + 9, kWhite}, {2, 36 + 8, kWhite},  {0, 36 + 7, kWhite},
      {3, 36 + 1, kWhite},
  };
  for (const auto& s : spots) {
    EXPECT_EQ(pic.at(16 + s.x, 16 + s.y), s.colour) << "at dot " << s.x << ", row " << s.y;
  }
  // Everything not listed is white on the plates: count the coloured pixels.
  int inked = 0;
  for (const auto& [top, length] : {std::pair{16, 20}, std::pair{52, 10}}) {
    for (int y = top; y < top + length; ++y) {
      for (int x = 16; x < 16 + 704; ++x) inked += pic.at(x, y) != kWhite;
    }
  }
  EXPECT_EQ(inked, 3 + 1 + 1 + 3);
  // The yellow rows past the second plate's end are not drawn: its outline and the border below.
  EXPECT_EQ(pic.at(16 + 0, 62), kd::kOutline);
  EXPECT_EQ(pic.at(16 + 0, 63), kd::kBackground);
}

TEST(Preview, FrameAroundThePlate) {
  // A plate W dots wide and L long whose left edge lies on head dot 680: its dots from 704 on are
  // beyond the head (margin), and a row of ink over the whole head shows only on dots 680-703.
  // An odd width packs a lone pixel in the last byte; a long plate's rows are compressed in
  // several batches.
  const struct { int width, length; } plates[] = {{40, 12}, {41, 150}};
  for (const auto& plate : plates) {
    SCOPED_TRACE(plate.width);
    const Bytes full(kd::kRowBytes, 0xFF);
    const kd::Job job = MustDecode(Cat({Header('k', 5, 1, plate.length), full, kEnd}));
    const kd::PlateFrame frame{"Plate(test)", "", plate.width, plate.length, 680};
    TempDir dir;
    std::string error;
    ASSERT_TRUE(kd::WritePreviewPng(job, frame, dir / "p.png", &error)) << error;
    const Picture pic = ReadPng(dir / "p.png");
    ASSERT_EQ(pic.width, 16 + plate.width + 16);
    ASSERT_EQ(pic.height, 16 + plate.length + 16);
    // The expected picture, drawn from the frame's rules with the plate's corner at (16, 16).
    for (int y = 0; y < pic.height; ++y) {
      for (int x = 0; x < pic.width; ++x) {
        const int column = x - 16, row = y - 16, dot = 680 + column;
        kd::Rgb want = kd::kBackground;
        if (column >= 0 && column < plate.width && row >= 0 && row < plate.length) {
          want = dot >= 704 ? kd::kMarginGrey : row == 5 ? kBlack : kWhite;
        } else if (column >= -1 && column <= plate.width && row >= -1 && row <= plate.length) {
          want = kd::kOutline;
        } else if (row >= -9 && row < -5 && dot >= 0 && dot < 704) {
          want = kd::kHeadCyan;
        }
        ASSERT_EQ(pic.at(x, y), want) << "at " << x << "," << y;
      }
    }
  }
}

// The text chunks of a PNG file, keyword to text, read with libpng.
std::map<std::string, std::string> PngTexts(const fs::path& path) {
  std::map<std::string, std::string> texts;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return texts;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, f);
    png_read_info(png, info);
    png_textp text = nullptr;
    const int count = png_get_text(png, info, &text, nullptr);
    for (int i = 0; i < count; ++i) texts[text[i].key] = text[i].text;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return texts;
}

TEST(Preview, TextNamesThePlateAndItsSize) {
  const kd::Job job = MustDecode(Cat({Header('k', 0, 1, 944), Row({{60, 1}}), kEnd}));
  TempDir dir;
  std::string error;
  const struct {
    kd::PlateFrame frame;
    std::map<std::string, std::string> texts;
  } cases[] = {
      {kd::MakePlateFrame("Plate(20mmX 80mm)", "20 x 80 mm", 20000, 80000, 240, false, false),
       {{"Plate", "Plate(20mmX 80mm)"},
        {"Plate size", "20 x 80 mm, 236 x 944 dots"},
        {"Printable", "236 x 944 dots"}}},
      {kd::MakePlateFrame("Schild \xC3\xBC", "80 x 80 mm", 80000, 80000, 704, false, true),
       {{"Plate", "Schild \xC3\xBC"},
        {"Plate size", "80 x 80 mm, 944 x 944 dots"},
        {"Printable", "704 x 944 dots"}}},
      {kd::FrameOfStream(job), {{"Plate size", "472 x 944 dots"}, {"Printable", "472 x 944 dots"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(kd::WritePreviewPng(job, c.frame, dir / "p.png", &error)) << error;
    EXPECT_EQ(PngTexts(dir / "p.png"), c.texts) << c.frame.name;
  }
}

TEST(Preview, FailureLeavesNothingBehind) {
  TempDir dir;
  const kd::Job job = MustDecode(Cat({Header('k', 0, 1), Row({{1, 1}}), kEnd}));
  const kd::PlateFrame frame = kd::FrameOfStream(job);
  std::string error;
  EXPECT_FALSE(kd::WritePreviewPng(job, frame, (dir / "missing" / "p.png").string(), &error));
  EXPECT_NE(error.find("p.png: cannot be written"), std::string::npos) << error;
  EXPECT_TRUE(dir.Names().empty());

  // A target that is a folder is refused before anything is written.
  fs::create_directory(dir / "taken");
  fs::create_directory(dir / "taken" / "inside");
  EXPECT_FALSE(kd::WritePreviewPng(job, frame, (dir / "taken").string(), &error));
  EXPECT_NE(error.find("taken: cannot be written: it is a folder"), std::string::npos) << error;
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"taken"});
}

TEST(Preview, FixtureJob) {
  // two_pages.prn, a colour job on a 20-row plate 472 dots wide: page 1 black rows 2-3 (dot 120;
  // dots 121 and 591) and red row 5 (dot 300); page 2 blue rows 18-20 (dots 0, 703, 1), the last
  // of them past the plate's end (remaining length -1). Drawn on a plate of the head's width.
  kd::Job job;
  std::string error;
  ASSERT_TRUE(kd::DecodeJobFile(KELVRA_DECODER_DATA "/two_pages.prn", &job, &error)) << error;
  ASSERT_EQ(job.pages.size(), 2u);
  EXPECT_EQ(job.pages[1].planes[0].header.remaining, -1);
  EXPECT_EQ(job.pages[1].plateLength(), 20);
  TempDir dir;
  ASSERT_TRUE(kd::WritePreviewPng(job, HeadWideFrame(20), dir / "p.png", &error)) << error;
  const Picture pic = ReadPng(dir / "p.png");
  ASSERT_EQ(pic.height, 16 + 20 + 16 + 20 + 16);
  std::vector<std::tuple<int, int, int>> dots;  // (page, dot, row) of every coloured pixel
  for (const auto& [page, top] : {std::pair{1, 16}, std::pair{2, 52}}) {
    for (int y = top; y < top + 20; ++y) {
      for (int x = 16; x < 16 + 704; ++x) {
        if (pic.at(x, y) != kWhite) dots.emplace_back(page, x - 16, y - top);
      }
    }
  }
  EXPECT_EQ(dots,
            (std::vector<std::tuple<int, int, int>>{
                {1, 120, 2}, {1, 121, 3}, {1, 591, 3}, {1, 300, 5}, {2, 0, 18}, {2, 703, 19}}));
  EXPECT_EQ(pic.at(16 + 121, 16 + 3), kBlack);
  EXPECT_EQ(pic.at(16 + 300, 16 + 5), kRed);
  EXPECT_EQ(pic.at(16 + 703, 52 + 19), kBlue);
}

// ---------------------------------------------------------------------------------------------
// Summary, JSON and the command

const Bytes& ExampleJob() {
  // Built once and shared, so a test that wants a damaged job changes its own copy. The yellow
  // plane is given length 1771 to fit the worked example's plate, and its other settings agree
  // with that header. The whole job has 26 + 44000 + 2 + 26 + 88 + 2 = 44144 bytes.
  static const Bytes job = Cat({Bytes(kExampleHeader, kExampleHeader + 26), Bytes(500 * 88, 0),
                                kSamePage, Header('y', 0, 1, 1771), Row({{87, 0xFF}}), kEnd});
  return job;
}

TEST(Summary, JsonShape) {
  const nlohmann::json j = kd::JobToJson(MustDecode(ExampleJob()));
  const std::size_t yellowAt = 26 + 500 * 88;
  EXPECT_EQ(j["size"], yellowAt + 2 + 26 + 88 + 2);
  EXPECT_EQ(j["ended"], true);
  EXPECT_EQ(j["end_offset"], yellowAt + 2 + 26 + 88);
  ASSERT_EQ(j["pages"].size(), 1u);
  EXPECT_EQ(j["pages"][0]["plate_length"], 1771);
  ASSERT_EQ(j["pages"][0]["planes"].size(), 2u);
  // The whole object is compared, so a key that is added, dropped or renamed in the JSON fails
  // here, as does a number that turns into text.
  const nlohmann::json black = {
      {"offset", 0},          {"header_offset", 0},
      {"rows_offset", 26},    {"framing", "none"},
      {"plane", "k"},         {"ink", "black"},
      {"feed", "K"},          {"feeding", "manual"},
      {"plate_type", "a"},    {"plate_type_name", "Rigid plastic(Polyacrylate)"},
      {"darkness", "3"},      {"copies", 1},
      {"width", 472},         {"top", 100},
      {"remaining", 1171},    {"rows", 500},
      {"plate_length", 1771}, {"ink_dots", 0},
  };
  EXPECT_EQ(j["pages"][0]["planes"][0], black);
  const nlohmann::json& yellow = j["pages"][0]["planes"][1];
  EXPECT_EQ(yellow["offset"], yellowAt);
  EXPECT_EQ(yellow["header_offset"], yellowAt + 2);
  EXPECT_EQ(yellow["framing"], "ESC c");
  EXPECT_EQ(yellow["ink"], "yellow");
  EXPECT_EQ(yellow["ink_dots"], 8);

  // Without pages the list is an empty array, not null, while the end offset is null because there
  // was no end command.
  const nlohmann::json empty = kd::JobToJson(kd::Job());
  EXPECT_EQ(empty["pages"], nlohmann::json::array());
  EXPECT_TRUE(empty["end_offset"].is_null());
}

TEST(Summary, TextNamesEveryField) {
  const std::string text = kd::DescribeJob(MustDecode(ExampleJob()), "job.prn");
  // Each part must occur somewhere in the text; neither their order nor the indentation before
  // them is checked. The parts cover both singular and plural, such as "1 page" with "2 planes"
  // and "1 row" with "500 rows".
  for (const char* part : {
           "job.prn: 1 page, 2 planes, 44144 bytes, end command at offset 44142\n",
           "page 1: plate length 1771 dots, 2 planes\n",
           "plane k (black) at offset 0, framing none: 500 rows from plate row 100, 0 ink dots\n",
           "feeding K (manual), plate type a (Rigid plastic(Polyacrylate)), density 3, copies 1, "
           "width 472, top 100, remaining length 1171, rows 500, plate length 1771\n",
           "plane y (yellow) at offset 44026, framing ESC c: 1 row from plate row 0, 8 ink dots\n",
       }) {
    EXPECT_NE(text.find(part), std::string::npos) << part << "\nin:\n" << text;
  }
}

TEST(Command, DecodesAndDrawsAGoodJob) {
  TempDir dir;
  WriteFile(dir / "job.prn", ExampleJob());
  std::ostringstream out;
  std::string error;
  // On its own plate the yellow dots 0-7 fall beside it (the 472-dot plate lies on dots
  // 120-591); on a plate named to lie from dot 0 they show.
  kd::DecodeOptions options{(dir / "job.prn").string(), (dir / "p.png").string(), true};
  EXPECT_TRUE(kd::RunDecode(options, out, &error)) << error;
  EXPECT_EQ(nlohmann::json::parse(out.str())["pages"][0]["planes"][1]["ink_dots"], 8);
  Picture pic = ReadPng(dir / "p.png");
  EXPECT_EQ(pic.width, 16 + 472 + 16);
  EXPECT_EQ(pic.height, 16 + 1771 + 16);
  EXPECT_EQ(pic.at(16, 16), kWhite);
  options.plate = kd::PlateFrame{"Plate(40mmX150mm)", "40 x 150 mm", 472, 1771, 0};
  EXPECT_TRUE(kd::RunDecode(options, out, &error)) << error;
  pic = ReadPng(dir / "p.png");
  EXPECT_EQ(pic.at(16 + 7, 16), kYellow);
  EXPECT_EQ(pic.at(16 + 8, 16), kWhite);
  // A plate that is not the job's is refused, and nothing written.
  fs::remove(dir / "p.png");
  options.plate = kd::PlateFrame{"Plate(20mmX 80mm)", "20 x 80 mm", 236, 944, 232};
  EXPECT_FALSE(kd::RunDecode(options, out, &error));
  EXPECT_EQ(error, (dir / "job.prn").string() +
                       ": the job is for a plate of 472 x 1771 dots, not Plate(20mmX 80mm) (236 "
                       "x 944 dots)");
  EXPECT_FALSE(fs::exists(dir / "p.png"));
}

TEST(Command, RefusesWithOneLine) {
  TempDir dir;
  Bytes bad = ExampleJob();
  bad[9] = 'x';  // plate width field
  WriteFile(dir / "bad.prn", bad);
  // Both iterators belong to the same vector because ExampleJob returns a reference to its one
  // static job. Dropping the last byte removes the 'E' and leaves the ESC at 44142, so the error
  // is at 44143.
  WriteFile(dir / "cut.prn", Bytes(ExampleJob().begin(), ExampleJob().end() - 1));
  const struct {
    std::string job;
    std::string line;
  } cases[] = {
      {(dir / "bad.prn").string(),
       (dir / "bad.prn").string() +
           ": offset 9: expected a digit or '-' in the plate width field, found 0x78 ('x')"},
      {(dir / "cut.prn").string(),
       (dir / "cut.prn").string() +
           ": offset 44143: expected 'c', 'C' or 'E' after ESC, found end of stream"},
      {(dir / "none.prn").string(),
       "cannot open " + (dir / "none.prn").string() + ": No such file or directory"},
      {dir / "", "cannot read " + (dir / "").string() + ": Is a directory"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::string error;
    kd::DecodeOptions options{c.job, (dir / "p.png").string(), false};
    EXPECT_FALSE(kd::RunDecode(options, out, &error));
    EXPECT_EQ(error, c.line);
    EXPECT_EQ(out.str(), "");
  }
  // Each case asked for a picture, yet only the two input files may be there: a refused job must
  // not leave even a partial one.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"bad.prn", "cut.prn"}));
}

#ifdef KELVRA_BIN
// A file that can't be opened reads as an empty string.
std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Command, KelvraDecodeExitStatusAndStreams) {
  TempDir dir;
  WriteFile(dir / "job.prn", ExampleJob());
  Bytes bad = ExampleJob();
  bad[26 + 500 * 88 + 1] = 'x';  // the framing command after the rows
  WriteFile(dir / "bad.prn", bad);
  auto run = [&](const std::string& args) {
    const std::string command = std::string(KELVRA_BIN) + " decode " + args + " >" +
                                (dir / "out").string() + " 2>" + (dir / "err").string();
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  EXPECT_EQ(run((dir / "job.prn").string() + " --json --png " + (dir / "p.png").string()), 0);
  EXPECT_EQ(Slurp(dir / "err"), "");
  const nlohmann::json j = nlohmann::json::parse(Slurp(dir / "out"));
  EXPECT_EQ(j["pages"][0]["planes"][0]["top"], 100);
  EXPECT_EQ(ReadPng(dir / "p.png").height, 16 + 1771 + 16);

  EXPECT_EQ(run((dir / "job.prn").string()), 0);
  EXPECT_EQ(Slurp(dir / "out").rfind((dir / "job.prn").string() + ": 1 page, 2 planes", 0), 0u);

  fs::remove(dir / "p.png");
  EXPECT_EQ(run((dir / "bad.prn").string() + " --png " + (dir / "p.png").string()), 1);
  EXPECT_EQ(Slurp(dir / "err"), "kelvra: " + (dir / "bad.prn").string() +
                                    ": offset 44027: expected 'c', 'C' or 'E' after ESC, found "
                                    "0x78 ('x')\n");
  EXPECT_EQ(Slurp(dir / "out"), "");
  EXPECT_FALSE(fs::exists(dir / "p.png"));

  EXPECT_EQ(run(""), 2);  // no JOB
}
#endif

}  // namespace
