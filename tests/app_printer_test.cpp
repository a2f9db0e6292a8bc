// What a person setting up the printer application meets: the "Print Test Page" button and the
// plate it prints, the Security page that sets and changes the administrator's password, the
// line the server says at start, and several printers of the configuration file, each printing
// its own jobs on its own device. Each test runs a real kelvra-app on a loopback port
// (tests/support/app_server.h); the pages are used through headless Chromium
// (tests/support/browser.h) as a person uses them, their screenshots kept in the build tree
// (app-screenshots/), and through a small HTTP client for what a browser would not send. What was
// printed is read back with the decoder.
//
// Hand-worked values: at 300 dpi a millimetre is 300 / 25.4 = 11.81 dots, so the test page's
// ruler ticks start at dots 0, 12, 24, 35, 47, 59, ... (round(k × 11.811)) from the plate's
// edges, so a plate of 20 x 80 mm (236 x 944 dots) has 20 ticks across and 80 down. A picture
// printed one pixel per dot on the 40 mm plate starts at head dot 120.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"
#include "browser.h"
#include "decoder.h"
#include "job_dots.h"
#include "make_documents.h"
#include "process.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using kelvra::test::Browser;
using kelvra::test::Dots;
using kelvra::test::HttpRequest;
using kelvra::test::HttpResponse;
using kelvra::test::JobDots;

constexpr const char* kHome = "/Plate_Printer/";

std::string ScreenshotPath(const std::string& name) {
  std::filesystem::create_directories(KELVRA_SCREENSHOT_DIR);
  return std::string(KELVRA_SCREENSHOT_DIR) + "/" + name + ".png";
}

kelvra::decoder::Job Decode(const std::vector<uint8_t>& bytes) {
  kelvra::decoder::Job job;
  kelvra::decoder::DecodeError error;
  EXPECT_TRUE(kelvra::decoder::DecodeJob(bytes, &job, &error)) << error.what();
  return job;
}

std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> bytes = kelvra::test::ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// round(mm × 300 / 25.4), worked out here.
int TickDot(int mm) {
  return static_cast<int>(std::lround(mm * 300.0 / 25.4));
}

// The starts of the runs of set positions among 0..extent-1.
std::vector<int> RunStarts(const std::vector<bool>& set) {
  std::vector<int> starts;
  for (size_t i = 0; i < set.size(); ++i) {
    if (set[i] && (i == 0 || !set[i - 1])) starts.push_back(static_cast<int>(i));
  }
  return starts;
}

// ---- The test page ---------------------------------------------------------------------------

class TestPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(app_.Start(&error)) << error;
  }
  AppServer app_;
};

// The button's job, decoded: each of the five inks printed as a solid square, the two rulers'
// ticks at round(k × 11.81) along the top and the left edge, every millimetre of the plate, and
// text between the rulers and the squares.
TEST_F(TestPageTest, TheButtonPrintsTheInksTheRulersAndTheText) {
  const HttpResponse home = HttpRequest(app_.port(), "GET", kHome);
  ASSERT_EQ(home.status, 200) << home.error;
  ASSERT_NE(home.body.find("Print Test Page"), std::string::npos) << home.body;
  const HttpResponse pressed = HttpRequest(
      app_.port(), "POST", kHome, {},
      "session=" + kelvra::test::FormSessionValue(home.body) + "&action=print-test-page");
  ASSERT_EQ(pressed.status, 200) << pressed.error;
  ASSERT_NE(pressed.body.find("Test page printing."), std::string::npos) << app_.LogTail();
  const AppServer::JobOutcome job = app_.WaitForJob(AppServer::kPrinter, 1);
  ASSERT_EQ(job.state, "completed") << job.error << job.message << app_.LogTail();

  const kelvra::decoder::Job decoded = Decode(kelvra::test::ReadFile(app_.outputPath()));
  ASSERT_EQ(decoded.pages.size(), 1u);
  const Dots dots = JobDots(decoded);
  // The plate, as the stream gives it (the default plate, 20 x 80 mm: 236 x 944 dots).
  ASSERT_FALSE(decoded.pages[0].planes.empty());
  const int kWidth = decoded.pages[0].planes[0].header.width;
  const int kLength = decoded.pages[0].plateLength();
  // Each colour ink: dots that fill their bounding box, at least 2 mm square, all of one size.
  struct Box {
    int top = 1 << 20, bottom = -1, left = 704, right = -1;
  };
  std::map<char, Box> boxes;
  for (const char plane : {'r', 'g', 'b', 'y'}) {
    Box& box = boxes[plane];
    size_t count = 0;
    for (const auto& [page, p, row, dot] : dots) {
      if (p != plane) continue;
      box.top = std::min(box.top, row), box.bottom = std::max(box.bottom, row);
      box.left = std::min(box.left, dot), box.right = std::max(box.right, dot);
      ++count;
    }
    ASSERT_GT(count, 0u) << plane << " has no ink";
    EXPECT_EQ(count, size_t(box.bottom - box.top + 1) * size_t(box.right - box.left + 1)) << plane;
    EXPECT_GE(box.bottom - box.top + 1, 24) << plane;
    EXPECT_EQ(box.bottom - box.top, boxes['r'].bottom - boxes['r'].top) << plane;
    EXPECT_EQ(box.right - box.left, boxes['r'].right - boxes['r'].left) << plane;
  }
  // Black's square: above red's, over its columns, as many rows of solid black as red has.
  const Box& red = boxes['r'];
  auto solidBlack = [&](int row) {
    for (int d = red.left; d <= red.right; ++d) {
      if (dots.count({0, 'k', row, d}) == 0) return false;
    }
    return true;
  };
  int row = red.top - 1;
  while (row > 0 && !solidBlack(row)) --row;
  int blackTop = row;
  while (blackTop > 0 && solidBlack(blackTop - 1)) --blackTop;
  EXPECT_EQ(row - blackTop, red.bottom - red.top)
      << "black's square, rows " << blackTop << "-" << row;

  // The top ruler, read along row 6 (the left ruler's ticks there are rows 0-1 and 12-13): its
  // first tick is the plate's left edge, every other one round(k × 11.81) dots from it, up to
  // the plate's right edge. The left one down the plate's column 6, from row 0.
  std::vector<bool> top(704), left(kLength);
  for (int d = 0; d < 704; ++d) top[d] = dots.count({0, 'k', 6, d}) > 0;
  const std::vector<int> topTicks = RunStarts(top);
  ASSERT_FALSE(topTicks.empty());
  const int edge = topTicks[0];
  for (int y = 0; y < kLength; ++y) left[y] = dots.count({0, 'k', y, edge + 6}) > 0;
  std::vector<int> expectedTop, expectedLeft;
  for (int mm = 0; TickDot(mm) < kWidth; ++mm) expectedTop.push_back(edge + TickDot(mm));
  for (int mm = 0; TickDot(mm) < kLength; ++mm) expectedLeft.push_back(TickDot(mm));
  EXPECT_EQ(topTicks, expectedTop);
  EXPECT_EQ(RunStarts(left), expectedLeft);
  EXPECT_EQ(expectedTop.size(), 20u);   // 0 to 19 mm across
  EXPECT_EQ(expectedLeft.size(), 80u);  // 0 to 79 mm down

  // The text: black beyond 5 mm of both edges (59 dots), above the squares.
  size_t text = 0;
  for (const auto& [page, p, y, dot] : dots) {
    if (p == 'k' && y >= 59 && y < blackTop && dot >= edge + 59) ++text;
  }
  EXPECT_GT(text, 200u);
}

// ---- The printer's icon ---------------------------------------------------------------------

// The printer's icons, read with libpng: RGBA at PAPPL's three sizes, and on the large one the
// plate's five ink bands (each band's middle at x = 0.5, y = 0.13 + 0.062 i of the icon) in
// black, red, green, blue and yellow. printer-icons names the three.
TEST(PrinterIcon, IsOurOwnAtPapplsThreeSizes) {
  AppServer app;
  std::string error;
  ASSERT_TRUE(app.Start(&error)) << error;
  const struct {
    const char* name;
    int size;
  } icons[] = {{"icon-sm.png", 48}, {"icon-md.png", 128}, {"icon-lg.png", 512}};
  for (const auto& icon : icons) {
    const HttpResponse r =
        HttpRequest(app.port(), "GET", std::string("/Plate_Printer/") + icon.name);
    ASSERT_EQ(r.status, 200) << icon.name << r.error;
    EXPECT_EQ(r.Header("Content-Type"), "image/png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, r.body.data(), r.body.size()))
        << icon.name << ": " << image.message;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << icon.name;
    EXPECT_EQ(image.width, unsigned(icon.size)) << icon.name;
    EXPECT_EQ(image.height, unsigned(icon.size)) << icon.name;
    if (icon.size != 512) continue;
    const struct {
      uint8_t r, g, b;
    } bands[] = {{0, 0, 0}, {230, 30, 30}, {30, 170, 60}, {30, 80, 220}, {245, 205, 20}};
    for (int i = 0; i < 5; ++i) {
      const int y = static_cast<int>((0.13 + 0.062 * i) * 512), x = 256;
      const uint8_t* p = &pixels[(size_t(y) * 512 + x) * 4];
      EXPECT_EQ(p[0], bands[i].r) << "band " << i;
      EXPECT_EQ(p[1], bands[i].g) << "band " << i;
      EXPECT_EQ(p[2], bands[i].b) << "band " << i;
      EXPECT_EQ(p[3], 255) << "band " << i;
    }
    EXPECT_EQ(pixels[3], 0) << "the corner is transparent";
  }
  // The web pages' own icons are the same drawing.
  EXPECT_EQ(HttpRequest(app.port(), "GET", "/navicon.png").body,
            HttpRequest(app.port(), "GET", "/Plate_Printer/icon-sm.png").body);
  EXPECT_EQ(HttpRequest(app.port(), "GET", "/favicon.png").body,
            HttpRequest(app.port(), "GET", "/Plate_Printer/icon-md.png").body);
  const std::vector<std::string> uris = app.PrinterStrings("printer-icons");
  ASSERT_EQ(uris.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_NE(uris[i].find(std::string("/Plate_Printer/") + icons[i].name), std::string::npos)
        << uris[i];
  }
}

// ---- The start-up line and several printers --------------------------------------------------

// A configuration of two printers besides the one of printer-uri, each on a folder of its own
// (PAPPL's file device writes each job to a new file there). Three jobs for each printer are
// sent one after the other without waiting, so both printers print at once; each folder then
// holds its printer's three jobs, each whole, and none of the other's.
TEST(SeveralPrinters, EachPrintsItsOwnJobsOnItsOwnDevice) {
  kelvra::test::TempStore dir;
  for (const char* folder : {"front", "back"}) mkdir(dir.File(folder).c_str(), 0700);
  const std::string conf = dir.File("kelvra-app.conf");
  kelvra::test::WriteText(conf, "printer = Front file://" + dir.File("front") +
                                    "\nprinter = Back file://" + dir.File("back") + "\n");
  AppServer app;
  std::string error;
  ASSERT_TRUE(app.Start(&error, {"KELVRA_APP_CONFIG=" + conf})) << error;

  // The start-up line names where it listens and what it serves (PAPPL lists them by name).
  EXPECT_NE(ReadText(app.File("app.out"))
                .find("kelvra-app: Listening on http://127.0.0.1:" + std::to_string(app.port()) +
                      "/; serving Back on file://" + dir.File("back") + ", Front on file://" +
                      dir.File("front") + ", Plate_Printer on file://" + app.outputPath() + ".\n"),
            std::string::npos)
      << ReadText(app.File("app.out"));

  // Job i of a printer: a 60 x 40 dot block at column 20 × i in its own ink (red for Front,
  // blue for Back), printed one pixel per dot from the page's top-left (head dot 120).
  struct Printer {
    const char* name;
    const char* folder;
    char plane;
    kelvra::test::Rgb8 colour;
  } printers[] = {{"Front", "front", 'r', {255, 0, 0}}, {"Back", "back", 'b', {0, 0, 255}}};
  std::map<std::string, std::vector<Dots>> expected;
  std::vector<std::pair<std::string, int>> submitted;
  for (int i = 0; i < 3; ++i) {
    for (const Printer& p : printers) {
      const std::string file = app.File(std::string(p.folder) + std::to_string(i) + ".png");
      const kelvra::test::Rgb8 colour = p.colour;
      kelvra::test::WriteRgbPng(
          file, 200, 60,
          [i, colour](int x, int y) -> kelvra::test::Rgb8 {
            return x >= 20 * i && x < 20 * i + 60 && y >= 10 && y < 50 ? colour
                                                                       : kelvra::test::Rgb8{};
          },
          300);
      Dots job;
      for (int y = 10; y < 50; ++y) {
        for (int x = 20 * i; x < 20 * i + 60; ++x) job.insert({0, p.plane, y, 120 + x});
      }
      expected[p.folder].push_back(job);
      const AppServer::JobOutcome sent =
          app.Submit(p.name, file, "image/png",
                     {"media=om_plate-40mmx150mm_40x150mm", "print-color-mode=color",
                      "job-name=" + std::string(p.folder) + std::to_string(i)});
      ASSERT_GT(sent.id, 0) << sent.error;
      submitted.push_back({p.name, sent.id});
    }
  }
  for (const auto& [printer, id] : submitted) {
    const AppServer::JobOutcome done = app.WaitForJob(printer, id);
    EXPECT_EQ(done.state, "completed")
        << printer << " job " << id << ": " << done.error << done.message << app.LogTail();
  }
  for (const Printer& p : printers) {
    std::vector<Dots> got;
    for (const auto& entry : std::filesystem::directory_iterator(dir.File(p.folder))) {
      got.push_back(JobDots(Decode(kelvra::test::ReadFile(entry.path().string()))));
    }
    std::vector<Dots> want = expected[p.folder];
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_TRUE(got == want) << p.name << ": " << got.size() << " jobs on its device";
  }
  // Nothing reached the printer of printer-uri.
  EXPECT_FALSE(kelvra::test::FileExists(app.outputPath()));

  // The state keeps its printers: a printer line that names another device for Front does not
  // move it (PAPPL cannot), and the start says so.
  kelvra::test::WriteText(conf, "printer = Front file://" + dir.File("elsewhere") +
                                    "\nprinter = Back file://" + dir.File("back") + "\n");
  ASSERT_TRUE(app.Restart(&error, {"KELVRA_APP_CONFIG=" + conf})) << error;
  EXPECT_NE(ReadText(app.File("app.out"))
                .find("kelvra-app: warning: the printer Front stays on file://" +
                      dir.File("front") + ", as the state holds it, not on file://" +
                      dir.File("elsewhere") + " as the configuration says;"),
            std::string::npos)
      << ReadText(app.File("app.out"));
}

// Without any printer the server still runs, and says at start that it serves none.
TEST(StartUpLine, WarnsWhenTheServerServesNoPrinter) {
  kelvra::test::TempStore dir;
  const int port = kelvra::test::FreeLoopbackPort();
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("KELVRA_", 0) != 0) env.push_back(*e);
  }
  env.push_back("KELVRA_APP_STATE=" + dir.File("state"));
  env.push_back("KELVRA_APP_CONFIG=");
  const pid_t pid = kelvra::test::StartDaemon(
      {KELVRA_APP_BIN, "server", "-o", "server-port=" + std::to_string(port)}, &env,
      dir.File("app.out"));
  ASSERT_GT(pid, 0);
  const std::string expected =
      "kelvra-app: warning: Listening on http://127.0.0.1:" + std::to_string(port) +
      "/; serving no printer: add one on the web page or with a printer "
      "line in the configuration file (printer = NAME URI).\n";
  std::string out;
  for (int i = 0; i < 200 && out.find(expected) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    out = ReadText(dir.File("app.out"));
  }
  EXPECT_NE(out.find(expected), std::string::npos) << out;
  EXPECT_EQ(HttpRequest(port, "GET", "/").status, 200);
  kelvra::test::StopDaemon(pid, 10000);
}

// ---- The pages in a browser ------------------------------------------------------------------

class PrinterPagesTest : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& env) {
    std::string error;
    ASSERT_TRUE(app_.Start(&error, env)) << error;
    ASSERT_TRUE(browser_.Start(app_.File("browser"), 1100, 900, &error)) << error;
  }
  void Open(const std::string& path, int status = 200) {
    std::string error;
    browser_.Open(app_.webUrl(path), &error);
    EXPECT_EQ(browser_.status(), status) << path << ": " << error;
  }
  void Submit(const std::string& script) {
    std::string error;
    ASSERT_TRUE(browser_.Submit(script, &error)) << error;
  }
  void Screenshot(const std::string& name) {
    std::string error;
    EXPECT_TRUE(browser_.Screenshot(ScreenshotPath(name), &error)) << error;
  }
  void LogInAs(const std::string& password) {
    std::string error;
    ASSERT_TRUE(browser_.SetHeaders(
        {{"Authorization", kelvra::test::BasicAuthorization("admin", password)}}, &error))
        << error;
  }
  int Status(const std::string& path, const std::string& password) {
    return HttpRequest(app_.port(), "GET", path,
                       {"Authorization: " + kelvra::test::BasicAuthorization("admin", password)})
        .status;
  }
  AppServer app_;
  Browser browser_;
};

// The printer's page with its button; pressed, the test page prints, and the Last Job page shows
// the decoder's picture of it.
TEST_F(PrinterPagesTest, TestPageThroughTheBrowser) {
  Start({});
  Open(kHome);
  std::string buttons, error;
  ASSERT_TRUE(browser_.Evaluate(
      "Array.from(document.querySelectorAll('input[type=submit]')).map(i => i.value).join('|')",
      &buttons, &error))
      << error;
  EXPECT_NE(buttons.find("Print Test Page"), std::string::npos) << buttons;
  Screenshot("printer-home");
  Submit("document.querySelector('input[value=\"Print Test Page\"]').click();");
  EXPECT_NE(browser_.Text().find("Test page printing."), std::string::npos) << browser_.Text();
  const AppServer::JobOutcome job = app_.WaitForJob(AppServer::kPrinter, 1);
  ASSERT_EQ(job.state, "completed") << job.error << job.message;
  Open("/Plate_Printer/last-job");
  std::string width;
  ASSERT_TRUE(
      browser_.Evaluate("new Promise(r => { const i = document.querySelector('img[alt]');"
                        " i.complete ? r(i.naturalWidth) : i.onload = () => r(i.naturalWidth); })",
                        &width, &error))
      << error;
  EXPECT_NE(width, "0");
  Screenshot("test-page");
}

// The Security page: a password set on a server without one, then changed, which needs the
// current one; each refusal changes nothing, and the password is in no file of the state folder
// and no answer.
TEST_F(PrinterPagesTest, SecurityPageSetsAndChangesThePassword) {
  Start({});
  Open("/security");
  EXPECT_NE(browser_.Text().find("No administrator's password is set"), std::string::npos)
      << browser_.Text();
  Screenshot("security-unset");
  const std::string first = "first-Pass-7", second = "second-Pass-8";
  auto fill = [](const std::string& current, const std::string& fresh, const std::string& again) {
    std::string script;
    if (!current.empty()) script += "document.getElementById('current').value = '" + current + "';";
    return script + "document.getElementById('new').value = '" + fresh +
           "';"
           "document.getElementById('again').value = '" +
           again + "'; document.getElementById('new').form.submit();";
  };
  // Two different new passwords are refused; the same twice sets it.
  Submit(fill("", first, first + "x"));
  EXPECT_NE(browser_.Text().find("The two new passwords are not the same"), std::string::npos);
  EXPECT_EQ(Status("/security", "anything"), 200);  // still none set
  Submit(fill("", first, first));
  EXPECT_NE(browser_.Text().find("The password is changed."), std::string::npos) << browser_.Text();
  EXPECT_EQ(Status("/security", "anything"), 401);
  EXPECT_EQ(Status("/security", first), 200);

  // Changing it: a browser that gives the password sees the form with the current one asked for.
  LogInAs(first);
  Open("/security");
  EXPECT_NE(browser_.Text().find("An administrator's password is set"), std::string::npos);
  Screenshot("security-set");
  Submit(fill("wrong", second, second));
  EXPECT_NE(browser_.Text().find("The current password is not right"), std::string::npos)
      << browser_.Text();
  EXPECT_EQ(Status("/security", first), 200);
  Submit(fill(first, second, second));
  EXPECT_NE(browser_.Text().find("The password is changed."), std::string::npos);
  EXPECT_EQ(Status("/security", first), 401);
  EXPECT_EQ(Status("/security", second), 200);
  Screenshot("security-changed");

  // Without the password the page and its form are refused, and a form sent without a login
  // changes nothing.
  EXPECT_EQ(HttpRequest(app_.port(), "POST", "/security", {}, "new=x&again=x").status, 401);
  EXPECT_EQ(Status("/security", second), 200);

  // Kept across a restart, as a hash only.
  std::string error;
  ASSERT_TRUE(app_.Restart(&error)) << error;
  EXPECT_EQ(Status("/security", second), 200);
  EXPECT_EQ(Status("/security", first), 401);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app_.stateDir())) {
    if (!entry.is_regular_file()) continue;
    const std::string text = ReadText(entry.path().string());
    EXPECT_EQ(text.find(first), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(second), std::string::npos) << entry.path();
  }
  struct stat info {};
  ASSERT_EQ(stat((app_.stateDir() + "/admin-password.hash").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

}  // namespace
