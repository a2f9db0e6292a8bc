// `kelvra print` with the files users have, end to end: PDF, SVG and JPEG documents made here with
// known geometry, printed by the built command against a store of its own and read back with the
// decoder. A 40 mm plate's portrait page column x prints as head dot 120 + x on plate row y; in
// landscape page column x is plate row x and page row y head dot 591 - y (see print_test.cpp).
// Also: the refusals and their exit codes, the pre-flight check through the command (--check,
// --strict, --json, and its inks against the job's own dots), and the progress line on a
// terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "decoder.h"
#include "make_documents.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using kelvra::test::Box;
using kelvra::test::KelvraResult;
using kelvra::test::Rgb8;

const std::string kPlate = "Plate(40mmX150mm)";

// (page, plane, plate row, head dot)
using Dot = std::tuple<int, char, int, int>;
using Dots = std::set<Dot>;

Dots JobDots(const kelvra::decoder::Job& job) {
  Dots dots;
  for (size_t p = 0; p < job.pages.size(); ++p)
    for (const auto& plane : job.pages[p].planes)
      for (int i = 0; i < plane.header.rows; ++i)
        for (int d = 0; d < kelvra::decoder::kHeadDots; ++d) {
          if (plane.dot(i, d)) dots.insert({int(p), plane.header.plane, plane.header.top + i, d});
        }
  return dots;
}

// The dots of boxes on a portrait (or landscape) page of the 40 mm plate.
Dots BoxDots(int page, char plane, const std::vector<Box>& boxes, bool landscape = false) {
  Dots dots;
  for (const Box& b : boxes)
    for (int y = b.y; y < b.y + b.height; ++y)
      for (int x = b.x; x < b.x + b.width; ++x) {
        dots.insert(landscape ? Dot{page, plane, x, 591 - y} : Dot{page, plane, y, 120 + x});
      }
  return dots;
}

Dots Union(std::initializer_list<Dots> parts) {
  Dots all;
  for (const Dots& d : parts) all.insert(d.begin(), d.end());
  return all;
}

class PrintDocumentsTest : public kelvra::test::StoreTest {
 protected:
  std::string F(const std::string& name) const { return store_.File(name); }
  KelvraResult Run(std::vector<std::string> args) {
    return kelvra::test::RunKelvra(store_, std::move(args));
  }
  // Prints to job.prn and decodes it.
  kelvra::decoder::Job Print(std::vector<std::string> args, KelvraResult* result = nullptr) {
    args.insert(args.begin(), "print");
    args.insert(args.end(), {"-o", F("job.prn")});
    const KelvraResult r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    if (result != nullptr) *result = r;
    kelvra::decoder::Job job;
    kelvra::decoder::DecodeError error;
    EXPECT_TRUE(kelvra::decoder::DecodeJob(kelvra::test::ReadFile(F("job.prn")), &job, &error))
        << error.what();
    fs::remove(F("job.prn"));
    return job;
  }
  // One line on stderr naming what is wrong, nothing on stdout, no job written.
  void ExpectRefused(const KelvraResult& r, int status, const std::string& mentions) {
    EXPECT_EQ(r.status, status) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(mentions), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(F("job.prn")));
    EXPECT_FALSE(fs::exists(store_.DefaultPort()));
  }
};

TEST_F(PrintDocumentsTest, PdfPagesPrintOneToOneAndArePicked) {
  const std::vector<Box> black = {{100, 200, 50, 80}};
  const std::vector<Box> red = {{10, 10, 20, 20, {255, 0, 0}}};
  const std::vector<Box> blue = {{300, 1000, 40, 40, {0, 0, 255}}};
  const std::vector<Box> green = {{0, 0, 472, 4, {0, 255, 0}}};
  std::vector<Box> second = red;
  second.insert(second.end(), blue.begin(), blue.end());
  kelvra::test::WritePdf(F("label.pdf"), {{40, 150, black}, {40, 150, second}, {40, 150, green}});

  KelvraResult r;
  const auto all = Print({F("label.pdf"), "--plate", kPlate, "--color"}, &r);
  ASSERT_EQ(all.pages.size(), 3u);
  EXPECT_EQ(JobDots(all), Union({BoxDots(0, 'k', black), BoxDots(1, 'r', red),
                                 BoxDots(1, 'b', blue), BoxDots(2, 'g', green)}));
  for (const auto& page : all.pages) EXPECT_EQ(page.plateLength(), 1771);
  EXPECT_EQ(r.err, "page 1/3\npage 2/3\npage 3/3\n");  // clean: no finding

  const auto picked = Print({F("label.pdf"), "--plate", kPlate, "--color", "--pages", "3,1"});
  EXPECT_EQ(JobDots(picked), Union({BoxDots(0, 'g', green), BoxDots(1, 'k', black)}));
  ExpectRefused(Run({"print", F("label.pdf"), "--pages", "4", "-o", F("job.prn")}), 2,
                "--pages \"4\": page 4 is not among the job's 3 pages");
}

// A PDF or SVG page of the plate's size is drawn at 300 dpi exactly, its fraction of a dot cut
// (40 x 150 mm is 472.44 x 1771.65 dots): one-dot lines 4 dots apart, 443 across the length and
// 118 along it, each print as one line of dots where it was drawn, none lost or doubled.
TEST_F(PrintDocumentsTest, PagesOfThePlatesSizeAreDrawnAtExactly300Dpi) {
  std::vector<Box> across, along;
  for (int y = 0; y < 1771; y += 4) across.push_back({0, y, 472, 1});
  for (int x = 0; x < 472; x += 4) along.push_back({x, 0, 1, 1771});
  ASSERT_EQ(across.size(), 443u);
  ASSERT_EQ(along.size(), 118u);
  kelvra::test::WritePdf(F("lines.pdf"), {{40, 150, across}, {40, 150, along}});
  // The SVG's user unit is one dot: its viewBox is the page's size at 300 dpi.
  auto svg = [](const std::vector<Box>& boxes) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"40mm\" height=\"150mm\" "
           "viewBox=\"0 0 472.440945 1771.653543\">" +
           kelvra::test::SvgBoxes(boxes) + "</svg>";
  };
  kelvra::test::WriteText(F("across.svg"), svg(across));
  kelvra::test::WriteText(F("along.svg"), svg(along));

  const auto pdf = Print({F("lines.pdf"), "--plate", kPlate});
  ASSERT_EQ(pdf.pages.size(), 2u);
  EXPECT_EQ(JobDots(pdf), Union({BoxDots(0, 'k', across), BoxDots(1, 'k', along)}));
  EXPECT_EQ(JobDots(Print({F("across.svg"), "--plate", kPlate})), BoxDots(0, 'k', across));
  EXPECT_EQ(JobDots(Print({F("along.svg"), "--plate", kPlate})), BoxDots(0, 'k', along));
}

TEST_F(PrintDocumentsTest, APageLyingDownPrintsInLandscape) {
  const std::vector<Box> box = {{100, 20, 200, 80}};
  kelvra::test::WritePdf(F("lying.pdf"), {{150, 40, box}});
  const auto job = Print({F("lying.pdf"), "--plate", kPlate});
  ASSERT_EQ(job.pages.size(), 1u);
  EXPECT_EQ(JobDots(job), BoxDots(0, 'k', box, true));

  // In portrait it is another size: refused naming both, or fitted: 1772 x 472 dots scaled to
  // the plate's width is 472 x 126, centred on its 1771 rows from row (1771 - 126) / 2 = 822.
  ExpectRefused(
      Run({"print", F("lying.pdf"), "--plate", kPlate, "--portrait", "-o", F("job.prn")}), 2,
      "page 1 is 150 x 40 mm, the plate 40 x 150 mm; give --fit to scale it onto the plate (or "
      "leave out --portrait to print it in landscape)");
  const auto fitted = Print({F("lying.pdf"), "--plate", kPlate, "--portrait", "--fit"});
  ASSERT_EQ(fitted.pages.size(), 1u);
  EXPECT_EQ(fitted.pages[0].planes[0].header.width, 472);
  const Dots dots = JobDots(fitted);
  ASSERT_FALSE(dots.empty());
  for (const Dot& d : dots) {
    ASSERT_GE(std::get<2>(d), 822);
    ASSERT_LT(std::get<2>(d), 822 + 126);
  }
}

TEST_F(PrintDocumentsTest, AnotherSizeIsRefusedUnlessFitted) {
  kelvra::test::WritePdf(F("card.pdf"), {{100, 50, {{0, 0, 1181, 591}}}});
  ExpectRefused(Run({"print", F("card.pdf"), "--plate", kPlate, "-o", F("job.prn")}), 2,
                F("card.pdf") + " page 1 is 100 x 50 mm, the plate 40 x 150 mm; give --fit");
  // 1181 x 591 dots fitted into 472 x 1771: 472 x 236 from row (1771 - 236) / 2 = 767.
  const auto job = Print({F("card.pdf"), "--plate", kPlate, "--fit"});
  ASSERT_EQ(job.pages.size(), 1u);
  const Dots dots = JobDots(job);
  EXPECT_EQ(std::get<2>(*dots.begin()), 767);
  EXPECT_EQ(std::get<2>(*dots.rbegin()), 767 + 235);
}

TEST_F(PrintDocumentsTest, SvgAndJpegPrintAtTheirSizes) {
  const std::vector<Box> box = {{100, 200, 50, 80, {0, 0, 255}}};
  kelvra::test::WriteText(F("label.svg"), kelvra::test::SvgText("40mm", "150mm", 472, 1772,
                                                                kelvra::test::SvgBoxes(box)));
  EXPECT_EQ(JobDots(Print({F("label.svg"), "--plate", kPlate, "--color"})), BoxDots(0, 'b', box));

  // 64 x 32 pixels recorded at 150 dpi, a black 16 x 16 block at (16, 8): one pixel per dot by
  // default, twice the size at the file's density.
  kelvra::test::JpegSpec described{
      64,
      32,
      [](int x, int y) {
        return x >= 16 && x < 32 && y >= 8 && y < 24 ? Rgb8{0, 0, 0} : Rgb8{};
      },
      1,
      150,
      150};
  kelvra::test::WriteJpeg(F("photo.jpg"), described);
  EXPECT_EQ(JobDots(Print({F("photo.jpg"), "--plate", kPlate})),
            BoxDots(0, 'k', {{16, 8, 16, 16}}));
  EXPECT_EQ(JobDots(Print({F("photo.jpg"), "--plate", kPlate, "--dpi", "file"})),
            BoxDots(0, 'k', {{32, 16, 32, 32}}));
  EXPECT_EQ(JobDots(Print({F("photo.jpg"), "--plate", kPlate, "--dpi", "75"})),
            BoxDots(0, 'k', {{64, 32, 64, 64}}));
  ExpectRefused(Run({"print", F("photo.jpg"), "--dpi", "dense", "-o", F("job.prn")}), 2,
                "--dpi \"dense\" is not a whole number");
}

TEST_F(PrintDocumentsTest, UnknownDamagedAndUnreadableFilesAreRefused) {
  kelvra::test::WriteText(F("notes.png"), "shopping list: labels, ink");
  kelvra::test::WritePdf(F("good.pdf"), {{40, 150, {{0, 0, 10, 10}}}});
  const std::vector<uint8_t> pdf = kelvra::test::ReadFile(F("good.pdf"));
  kelvra::test::WriteFile(F("cut.pdf"), pdf.data(), pdf.size() / 2);
  ASSERT_EQ(mkfifo(F("pipe.png").c_str(), 0600), 0);
  // A 14000 x 14000 one-bit picture of some 24 kB: refused from its header before any pixel is
  // decoded, naming its size and the limit.
  kelvra::test::PngSpec big{14000, 14000, 1, 0, false, {}};
  big.rows.assign(14000, std::vector<uint8_t>(1750, 0xFF));
  kelvra::test::WritePng(F("big.png"), big);
  const struct {
    std::string file, mentions;
  } cases[] = {
      {F("notes.png"), F("notes.png") + ": not a PNG, JPEG, PDF or SVG file"},
      {F("cut.pdf"), "PDF file " + F("cut.pdf") + ": damaged"},
      {F("pipe.png"), F("pipe.png") + ": cannot be read: it is a pipe, not a regular file"},
      {"/dev/zero", "/dev/zero: cannot be read: it is a device, not a regular file"},
      {F("big.png"),
       "too large: 14000 x 14000 pixels; at one pixel per dot the most that can be "
       "printed is 6000 x 6000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ExpectRefused(Run({"print", F("good.pdf"), c.file, "--plate", kPlate, "-o", F("job.prn")}), 1,
                  c.mentions);
  }
}

// A picture of brown (150, 75, 0), which looks red and prints yellow, beside a black block.
void WriteBrown(const std::string& path) {
  kelvra::test::WriteRgbPng(path, 40, 20, [](int x, int) {
    return x < 20 ? Rgb8{150, 75, 0} : Rgb8{0, 0, 0};
  });
}

TEST_F(PrintDocumentsTest, TheCheckWarnsRefusesOrIsTheOnlyOutput) {
  WriteBrown(F("brown.png"));
  kelvra::test::WriteRgbPng(F("black.png"), 8, 8, [](int, int) { return Rgb8{0, 0, 0}; });
  const std::string finding =
      "page 1: colours at 0-1.7 x 0-1.7 mm print in another ink than they look: 400 dots that "
      "look red print yellow, most #964B00; inks: black 400, yellow 400 dots; hint: use the inks' "
      "own colours: black, red, green, blue, yellow";

  // --check: the findings on stdout, exit 3, nothing written; a clean job exits 0.
  KelvraResult r =
      Run({"print", F("brown.png"), "--plate", kPlate, "--color", "--check", "-o", F("job.prn")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, finding + "\n");
  EXPECT_EQ(r.err, "kelvra: 1 pre-flight finding; nothing was written (--check)\n");
  EXPECT_FALSE(fs::exists(F("job.prn")));
  r = Run({"print", F("black.png"), "--plate", kPlate, "--check", "-o", F("job.prn")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no findings: 1 page on Plate(40mmX150mm)\n");
  EXPECT_FALSE(fs::exists(F("job.prn")));

  // --strict: a refusal before anything is written, the findings told first.
  r = Run({"print", F("brown.png"), "--plate", kPlate, "--color", "--strict", "-o", F("job.prn"),
           "--preview", F("p.png")});
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.err, "kelvra: warning: " + finding +
                       "\nkelvra: 1 pre-flight finding; nothing was printed (--strict)\n");
  EXPECT_FALSE(fs::exists(F("job.prn")));
  EXPECT_FALSE(fs::exists(F("p.png")));

  // By default a warning once the job is in place.
  KelvraResult printed;
  const auto job = Print({F("brown.png"), "--plate", kPlate, "--color"}, &printed);
  EXPECT_EQ(printed.err, "kelvra: warning: " + finding + "\n");

  // --json: the findings as a list, and the check's inks are the job's own dots.
  r = Run({"--json", "print", F("brown.png"), "--plate", kPlate, "--color", "-o", F("job.prn")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const nlohmann::json out = nlohmann::json::parse(r.out);
  ASSERT_EQ(out["findings"].size(), 1u);
  const nlohmann::json& f = out["findings"][0];
  EXPECT_EQ(f["kind"], "other-ink");
  EXPECT_EQ(f["page"], 1);
  EXPECT_EQ(f["message"], finding);
  EXPECT_EQ(f["where_mm"]["right"], 1.7);
  std::map<std::string, int64_t> dots;
  for (const auto& plane : job.pages.at(0).planes) {
    dots[kelvra::decoder::InkName(plane.header.plane)] = plane.inkDots();
  }
  for (const char* ink : {"black", "red", "green", "blue", "yellow"}) {
    EXPECT_EQ(f["inks"][ink].get<int64_t>(), dots[ink]) << ink;
  }

  // In monochrome without a halftone the colour prints solid black; with one it is halftoned.
  r = Run({"print", F("brown.png"), "--plate", kPlate, "--mono", "--check"});
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.out.find("prints as solid black in this monochrome job without halftoning: 400 "
                       "dots of colour"),
            std::string::npos)
      << r.out;
  r = Run({"print", F("brown.png"), "--plate", kPlate, "--mono", "--dither", "fine", "--check"});
  EXPECT_EQ(r.status, 0) << r.out;
}

// Runs kelvra with its standard error on a terminal; what the terminal got.
std::string OnATerminal(const kelvra::test::TempStore& store, std::vector<std::string> args) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    ADD_FAILURE() << "no terminal";
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, slave, 2);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclose(&actions, master);
  const pid_t pid = kelvra::test::StartKelvra(std::move(args), {"KELVRA_"},
                                              {"KELVRA_STORE=" + store.path()}, &actions);
  posix_spawn_file_actions_destroy(&actions);
  ::close(slave);
  std::string got;
  if (pid > 0) {
    // Read until the child closes the terminal, within a bound.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    char buffer[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 1000) <= 0) continue;
      const ssize_t n = ::read(master, buffer, sizeof(buffer));
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << got;
  }
  ::close(master);
  return got;
}

TEST_F(PrintDocumentsTest, ATerminalGetsOneProgressLineThatUpdatesInPlace) {
  kelvra::test::WritePdf(F("three.pdf"), {{40, 150, {}}, {40, 150, {}}, {40, 150, {}}});
  const std::string shown = OnATerminal(
      store_, {"print", F("three.pdf"), "--plate", kPlate, "--text", "x", "-o", F("job.prn")});
  // Each phase and page rewrites the line ("\r" and erase), and the line is cleared at the end;
  // the empty pages 2 and 3 are told after it.
  EXPECT_NE(shown.find("\r\x1b[Kkelvra: reading page 1 of 3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\x1b[Kkelvra: checking page 3 of 3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("\r\x1b[Kkelvra: printing page 3 of 3\r\x1b[K"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("page 1/3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("kelvra: warning: page 2: nothing will be printed"), std::string::npos);
  EXPECT_EQ(OnATerminal(store_, {"print", F("three.pdf"), "--plate", kPlate, "--text", "x",
                                 "--quiet", "-o", F("job.prn")}),
            "");
}

}  // namespace
