// Hostile documents: files that make poppler or librsvg draw without end, grow without end or
// crash, each refused through `kelvra print` in bounded time with the limit it broke; and the
// child reader's own rules (a stop check, a sticky failure, the limits from the environment).
// The time limits are set low here through the environment, so no case waits the real 20 s.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "job/documents.h"
#include "job/error.h"
#include "job/reader_child.h"
#include "job/reader_module-private.h"
#include "job/readers-private.h"
#include "make_documents.h"
#include "process.h"
#include "test_support.h"

extern char** environ;

namespace {

using kelvra::job::DrawingLimits;
using kelvra::test::ProcessOptions;
using kelvra::test::ProcessResult;

const std::string kHostile = KELVRA_HOSTILE_DIR;

// A PDF of one 40 x 150 mm page whose content stream fills `count` rectangles of 1 x 1 pt,
// compressed with zlib as the stream is made (the stream itself would be 13 bytes a rectangle).
void WriteRectanglesPdf(const std::string& path, uint64_t count) {
  std::string compressed;
  z_stream z{};
  ASSERT_EQ(deflateInit(&z, 6), Z_OK);
  std::string chunk;
  for (int i = 0; i < 100000; ++i) chunk += std::to_string(i % 100) + " 9 1 1 re f\n";
  const uint64_t perChunk = 100000;
  std::vector<unsigned char> out(1 << 20);
  for (uint64_t made = 0; made < count; made += perChunk) {
    z.next_in = reinterpret_cast<Bytef*>(chunk.data());
    z.avail_in = static_cast<uInt>(chunk.size());
    const int flush = made + perChunk >= count ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      deflate(&z, flush);
      compressed.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);

  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 113.386 425.197] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(compressed.size()) + " /Filter /FlateDecode >>\nstream\n" +
          compressed + "\nendstream"};
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  kelvra::test::WriteFile(path, pdf.data(), pdf.size());
}

struct HostileCase {
  const char* what;
  const char* file;  // in tests/data/hostile, findings, or made by the test ("")
  std::vector<std::string> options;
  std::vector<std::string> env;
  const char* refusal;  // what follows "<KIND> file <path>: " on stderr
};

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.what;
}

class HostileDocument : public ::testing::TestWithParam<HostileCase> {};

// Each case ends well inside the test's own bound of 60 s, with status 1 and one line naming the
// limit, and leaves no job file.
TEST_P(HostileDocument, IsRefusedInBoundedTimeNamingTheLimit) {
  const HostileCase& c = GetParam();
  kelvra::test::TempStore store;
  std::string path = c.file;
  if (path.empty()) {
    path = store.File("rectangles.pdf");
    WriteRectanglesPdf(path, 30'000'000);
  } else if (path.find('/') == std::string::npos) {
    path = kHostile + "/" + path;
  }
  ProcessOptions options;
  options.env = c.env;
  options.env.push_back("KELVRA_STORE=" + store.path());
  options.unset = {"KELVRA_LIB_DIR"};
  options.timeoutMs = 60000;
  std::vector<std::string> argv = {std::string(KELVRA_BIN_DIR) + "/kelvra", "print", path, "-o",
                                   store.File("job.prn")};
  argv.insert(argv.end(), c.options.begin(), c.options.end());
  const ProcessResult r = kelvra::test::RunProcess(argv, options);
  ASSERT_FALSE(r.timedOut) << c.what;
  EXPECT_EQ(r.status, 1) << c.what << "\n" << r.err;
  const std::string kind = path.ends_with(".pdf") ? "PDF" : "SVG";
  const std::string line = "kelvra: " + kind + " file " + path + ": " + c.refusal + "\n";
  // A sanitizer build keeps the child's own complaints (a Rust panic's lines) before it.
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_TRUE(r.err.ends_with(line)) << c.what << "\n" << r.err;
  // The child, ended once it refused, leaks nothing but what scripts/lsan.supp names.
  EXPECT_EQ(r.err.find("LeakSanitizer"), std::string::npos) << c.what << "\n" << r.err;
#else
  EXPECT_EQ(r.err, line) << c.what;
#endif
  EXPECT_FALSE(kelvra::test::FileExists(store.File("job.prn"))) << c.what;
}

const std::vector<std::string> kPlate = {"--plate", "40x150"};
const std::string kPage2 = "KELVRA_DRAW_PAGE_SECONDS=2";

INSTANTIATE_TEST_SUITE_P(
    Findings, HostileDocument,
    ::testing::Values(
        // Form XObjects that draw each other 16 times, ten deep: 16^9 squares.
        HostileCase{"form fan-out",
                    "xobject-fan-out.pdf",
                    kPlate,
                    {kPage2},
                    "drawing page 1 took more than 2 s"},
        HostileCase{
            "30 million rectangles", "", kPlate, {kPage2}, "drawing page 1 took more than 2 s"},
        HostileCase{"feTurbulence of 1000 octaves over the filter region",
                    "turbulence.svg",
                    kPlate,
                    {kPage2},
                    "drawing page 1 took more than 2 s"},
        HostileCase{"600 chained filters",
                    "chained-filters.svg",
                    kPlate,
                    {kPage2},
                    "drawing page 1 took more than 2 s"},
        // librsvg panics in Rust on a convolution matrix of order 24: the child dies of it.
        HostileCase{"feConvolveMatrix of order 24",
                    "convolve-order-24.svg",
                    kPlate,
                    {},
                    "damaged: the SVG library failed on this file"},
        // Five blurred page-sized surfaces of 944 x 5905 pixels do not fit in 200 MB.
        HostileCase{"blur over an 80 x 500 mm page",
                    "blur-80x500.svg",
                    {"--plate", "80x500"},
                    {"KELVRA_DRAW_MEMORY_MB=200"},
                    "drawing needed more than 200 MB"},
        HostileCase{"the job's limit before the page's",
                    "turbulence.svg",
                    kPlate,
                    {"KELVRA_DRAW_PAGE_SECONDS=60", "KELVRA_DRAW_JOB_SECONDS=2"},
                    "drawing took more than 2 s in all"},
        HostileCase{"a page count without end",
                    KELVRA_FINDINGS_DIR "/pdf-page-count-without-end.pdf",
                    kPlate,
                    {"KELVRA_DRAW_OPEN_SECONDS=2"},
                    "damaged: poppler found no end to reading its structure in 2 s"},
        // libxml2 refuses the entities' loop itself.
        HostileCase{"billion laughs",
                    "billion-laughs.svg",
                    kPlate,
                    {},
                    "damaged: XML parse error: Error domain 1 code 89 on line 14 column 85 of "
                    "data: Detected an entity reference loop"}),
    [](const ::testing::TestParamInfo<HostileCase>& info) {
      std::string name;
      for (const char* p = info.param.what; *p != '\0'; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      }
      return name;
    });

TEST(DrawingLimits, ComeFromTheEnvironmentOrAreRefusedNamingTheVariable) {
  kelvra::test::TempStore store;
  const std::string svg = store.File("a.svg");
  kelvra::test::WriteText(svg, kelvra::test::SvgText("40mm", "150mm", 472, 1772, ""));
  struct Case {
    std::string setting, refusal;
  } cases[] = {
      {"KELVRA_DRAW_PAGE_SECONDS=abc",
       "KELVRA_DRAW_PAGE_SECONDS \"abc\" is not a number of seconds from 1 to 86400"},
      {"KELVRA_DRAW_JOB_SECONDS=0",
       "KELVRA_DRAW_JOB_SECONDS \"0\" is not a number of seconds from 1 to 86400"},
      {"KELVRA_DRAW_MEMORY_MB=64",
       "KELVRA_DRAW_MEMORY_MB \"64\" is not a number of MB from 128 to 1048576"},
      {"KELVRA_DRAW_OPEN_SECONDS=",
       "KELVRA_DRAW_OPEN_SECONDS \"\" is not a number of seconds "
       "from 1 to 86400"},
  };
  for (const Case& c : cases) {
    ProcessOptions options;
    options.env = {c.setting, "KELVRA_STORE=" + store.path()};
    options.unset = {"KELVRA_LIB_DIR"};
    const ProcessResult r =
        kelvra::test::RunProcess({std::string(KELVRA_BIN_DIR) + "/kelvra", "print", svg, "--plate",
                                  "40x150", "-o", store.File("job.prn")},
                                 options);
    EXPECT_EQ(r.status, 2) << c.setting << "\n" << r.err;
    EXPECT_EQ(r.err, "kelvra: " + c.refusal + "\n") << c.setting;
  }
}

TEST(DrawingLimits, MemoryIsNamedInMegabytesOrGigabytes) {
  EXPECT_EQ(kelvra::job::MemoryText(200), "200 MB");
  EXPECT_EQ(kelvra::job::MemoryText(1024), "1 GB");
  EXPECT_EQ(kelvra::job::MemoryText(1536), "1.5 GB");
  EXPECT_EQ(kelvra::job::MemoryText(4096 + 102), "4 GB");
  EXPECT_EQ(kelvra::job::MemoryText(4096 + 103), "4.1 GB");
}

// No child of this process is left, running or unreaped.
bool NoChildLeft() {
  int status = 0;
  return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

std::vector<uint8_t> Hostile(const std::string& name) {
  return kelvra::test::ReadFile(kHostile + "/" + name);
}

const std::string kProgram =
    kelvra::job::ReaderModuleFolder() + "/" + kelvra::job::kReaderProgramName;

// A stop check that says so ends a drawing at once (the printer application's Cancel-Job): the
// child is killed and collected, and the page refused as canceled.
TEST(ChildReader, AStopCheckEndsTheDrawingAndTheChild) {
  const std::vector<uint8_t> svg = Hostile("turbulence.svg");
  DrawingLimits limits;
  limits.pageSeconds = 60;
  auto reader =
      kelvra::job::OpenInChild(kProgram, kelvra::job::DocumentKind::kSvg, svg, "t.svg", limits);
  ASSERT_EQ(reader->pages().size(), 1u);
  const auto start = std::chrono::steady_clock::now();
  kelvra::job::StopDrawingWhen stop(
      [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300); });
  std::string error;
  try {
    reader->Decode(0, 472, 1772, RECTL{0, 0, 472, 1772});
  } catch (const kelvra::job::Error& e) {
    error = e.what();
  }
  EXPECT_EQ(error, "the job was canceled");
  EXPECT_TRUE(NoChildLeft());
  // A stopped reader stays stopped.
  EXPECT_THROW(reader->Decode(0, 472, 1772, RECTL{0, 0, 472, 1772}), kelvra::job::Error);
}

// A page that broke a limit leaves the reader refusing every page with that line, without a
// child to ask; a good document draws what the module draws in this process.
TEST(ChildReader, AFailureIsStickyAndAGoodPageComesBackWhole) {
  const std::vector<uint8_t> svg = Hostile("turbulence.svg");
  DrawingLimits limits;
  limits.pageSeconds = 1;
  auto reader =
      kelvra::job::OpenInChild(kProgram, kelvra::job::DocumentKind::kSvg, svg, "t.svg", limits);
  std::string first, second;
  try {
    reader->Decode(0, 472, 1772, RECTL{0, 0, 472, 1772});
  } catch (const kelvra::job::Error& e) {
    first = e.what();
  }
  EXPECT_EQ(first, "SVG file t.svg: drawing page 1 took more than 1 s");
  EXPECT_TRUE(NoChildLeft());
  try {
    reader->Decode(0, 10, 10, RECTL{0, 0, 10, 10});
  } catch (const kelvra::job::Error& e) {
    second = e.what();
  }
  EXPECT_EQ(second, first);

  // Red and blue boxes on white, drawn through the child and by the module here, part of the
  // page only: the same pixels.
  const std::string text = kelvra::test::SvgText(
      "40mm", "150mm", 472, 1772,
      kelvra::test::SvgBoxes({{10, 20, 30, 40, {255, 0, 0}}, {100, 300, 50, 60, {0, 0, 255}}}));
  const std::vector<uint8_t> good(text.begin(), text.end());
  auto child = kelvra::job::OpenInChild(kProgram, kelvra::job::DocumentKind::kSvg, good, "g.svg",
                                        DrawingLimits{});
  auto here = kelvra::job::OpenThroughModule(
      kelvra::job::ReaderModuleFolder() + "/" + kelvra::job::kReaderModuleName,
      kelvra::job::DocumentKind::kSvg, good, "g.svg");
  const RECTL keep{5, 15, 300, 400};
  const kelvra::engine::Image a = child->Decode(0, 472, 1772, keep);
  const kelvra::engine::Image b = here->Decode(0, 472, 1772, keep);
  ASSERT_EQ(a.width, 295);
  ASSERT_EQ(a.height, 385);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(a.at(10, 10), (kelvra::engine::Rgb{255, 0, 0}));  // (15, 25) on the page
  EXPECT_EQ(a.at(0, 0), kelvra::engine::kWhite);
}

// The reader programs whose parent is `parent`, read from /proc.
std::vector<int> ReaderChildren(pid_t parent) {
  std::vector<int> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const int pid = std::atoi(entry.path().filename().c_str());
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (pid <= 0 || !std::getline(in, line) || line.find("(kelvra-reader)") == std::string::npos) {
      continue;
    }
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + line.rfind(')') + 1, " %c %d", &state, &ppid) == 2 &&
        ppid == parent) {
      found.push_back(pid);
    }
  }
  return found;
}

// A `kelvra print` killed while a page draws takes its reader with it.
TEST(ChildReader, EndsWithTheProcessThatStartedIt) {
  kelvra::test::TempStore store;
  std::vector<std::string> args = {std::string(KELVRA_BIN_DIR) + "/kelvra",
                                   "print",
                                   kHostile + "/turbulence.svg",
                                   "--plate",
                                   "40x150",
                                   "-o",
                                   store.File("job.prn")};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = {"KELVRA_DRAW_PAGE_SECONDS=60", "KELVRA_STORE=" + store.path()};
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "KELVRA_", 7) != 0) env.push_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t kelvra = -1;
  ASSERT_EQ(posix_spawn(&kelvra, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  std::vector<int> readers;
  for (int i = 0; i < 300 && readers.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    readers = ReaderChildren(kelvra);
  }
  // Past its opening (milliseconds), into the page that draws without end.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(kelvra, SIGKILL);
  int status = 0;
  waitpid(kelvra, &status, 0);
  ASSERT_EQ(readers.size(), 1u);
  bool gone = false;
  for (int i = 0; i < 250 && !gone; ++i) {
    gone = kill(readers[0], 0) != 0 && errno == ESRCH;
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(gone);
  if (!gone) kill(readers[0], SIGKILL);  // an orphan would draw on
}

TEST(ChildReader, AMissingProgramIsNamed) {
  const std::vector<uint8_t> svg = Hostile("turbulence.svg");
  std::string error;
  try {
    kelvra::job::OpenInChild("/nonexistent/kelvra-reader", kelvra::job::DocumentKind::kSvg, svg,
                             "t.svg", DrawingLimits{});
  } catch (const kelvra::job::Error& e) {
    error = e.what();
  }
  EXPECT_EQ(error,
            "SVG file t.svg: cannot be read: the document reader program "
            "/nonexistent/kelvra-reader is missing");
}

}  // namespace
