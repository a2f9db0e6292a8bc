// The printer application's web pages in a real browser: headless Chromium (tests/support/
// browser.h) loads the printer's status, media, printing-defaults, plates and last-job pages of
// a real kelvra-app (tests/support/app_server.h), logs in with the administrator's password
// (HTTP Basic, app/web_auth.h), and adds and removes a custom plate through the Plates page's
// forms as a person would. What the pages did is read back over IPP (media-supported and
// media-col-database) and from the pages themselves; requests a browser would not make (no
// login, a stale session value, refused values) go through a small HTTP client. Every page's
// screenshot is kept in the build tree (app-screenshots/).
//
// The names the checks expect are worked out here: the New Plate dialog names a plate
// "NAME(WWmmXLLLmm)", and the application's media name of a plate is "om_", the plate's name as
// a keyword, "_", its size in mm: "Stamp(35mmX120mm)" is om_stamp-35mmx120mm_35x120mm, and
// media-col-database gives its size as 3500 x 12000 hundredths of a millimetre.
#include <cups/cups.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app_server.h"
#include "browser.h"
#include "decoder.h"
#include "make_documents.h"
#include "preview.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using kelvra::test::Browser;
using kelvra::test::FormEncode;
using kelvra::test::HttpRequest;
using kelvra::test::HttpResponse;

constexpr const char* kPassword = "plates-admin-9";
constexpr const char* kPrinterPage = "/Plate_Printer";
constexpr const char* kPlatesPage = "/Plate_Printer/plates";

// What the printer offers over IPP.
struct Media {
  std::set<std::string> names;          // media-supported
  std::set<std::pair<int, int>> sizes;  // media-col-database: x and y in hundredths of mm
};

Media ReadMedia(const AppServer& app) {
  Media media;
  http_t* http = httpConnect2("127.0.0.1", app.port(), nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                              10000, nullptr);
  EXPECT_NE(http, nullptr);
  if (http == nullptr) return media;
  ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               app.printerUri().c_str());
  static const char* const kWanted[] = {"media-supported", "media-col-database"};
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                kWanted);
  ipp_t* response = cupsDoRequest(http, request, "/ipp/print/Plate_Printer");
  EXPECT_NE(response, nullptr) << cupsLastErrorString();
  if (response != nullptr) {
    if (ipp_attribute_t* a = ippFindAttribute(response, "media-supported", IPP_TAG_KEYWORD)) {
      for (int i = 0; i < ippGetCount(a); ++i) media.names.insert(ippGetString(a, i, nullptr));
    }
    if (ipp_attribute_t* a =
            ippFindAttribute(response, "media-col-database", IPP_TAG_BEGIN_COLLECTION)) {
      for (int i = 0; i < ippGetCount(a); ++i) {
        ipp_t* size = ippGetCollection(
            ippFindAttribute(ippGetCollection(a, i), "media-size", IPP_TAG_BEGIN_COLLECTION), 0);
        if (size == nullptr) continue;
        ipp_attribute_t* x = ippFindAttribute(size, "x-dimension", IPP_TAG_INTEGER);
        ipp_attribute_t* y = ippFindAttribute(size, "y-dimension", IPP_TAG_INTEGER);
        if (x != nullptr && y != nullptr)
          media.sizes.insert({ippGetInteger(x, 0), ippGetInteger(y, 0)});
      }
    }
  }
  ippDelete(response);
  httpClose(http);
  return media;
}

std::string ScreenshotPath(const std::string& name) {
  std::filesystem::create_directories(KELVRA_SCREENSHOT_DIR);
  return std::string(KELVRA_SCREENSHOT_DIR) + "/" + name + ".png";
}

// A JavaScript string literal of a text (for the few plain texts the tests put into scripts).
std::string Js(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

class AppWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(app_.Start(&error, {std::string("KELVRA_APP_ADMIN_PASSWORD=") + kPassword}))
        << error;
    ASSERT_TRUE(browser_.Start(app_.File("browser"), 1100, 900, &error)) << error;
  }

  std::string Url(const std::string& path) const { return app_.webUrl(path); }

  // Opens a page, expecting the browser to receive it with status 200.
  void Open(const std::string& path) {
    std::string error;
    ASSERT_TRUE(browser_.Open(Url(path), &error)) << error;
    EXPECT_EQ(browser_.status(), 200) << path;
  }

  // The page's text with the texts of every choice of its menus (which innerText leaves out).
  std::string PageText() {
    std::string text, error;
    EXPECT_TRUE(browser_.Evaluate(
        "document.body.innerText + '\\n' + Array.from(document.querySelectorAll('option'))"
        ".map(o => o.textContent + ' [' + o.value + ']').join('\\n')",
        &text, &error))
        << error;
    return text;
  }

  // The Plates page asks for the administrator's password (HTTP Basic); the browser is given it,
  // as a person types it into the browser's login prompt, for every later request.
  void LogIn() {
    // Without it the page is refused: a browser with no one to ask gives up on the challenge.
    std::string error;
    EXPECT_FALSE(browser_.Open(Url(kPlatesPage), &error));
    EXPECT_NE(error.find("AUTH"), std::string::npos) << error;
    EXPECT_EQ(browser_.status(), 401);
    ASSERT_TRUE(browser_.SetHeaders(
        {{"Authorization", kelvra::test::BasicAuthorization("admin", kPassword)}}, &error))
        << error;
    Open(kPlatesPage);
    ASSERT_NE(PageText().find("Add a Custom Plate"), std::string::npos) << PageText();
  }

  // Fills the Plates page's add form and submits it; the page that comes back is open.
  void AddThroughForm(const std::string& name, const std::string& width,
                      const std::string& length) {
    std::string error;
    ASSERT_TRUE(browser_.Submit("document.getElementById('name').value = " + Js(name) +
                                    ";"
                                    "document.getElementById('width').value = " +
                                    Js(width) +
                                    ";"
                                    "document.getElementById('length').value = " +
                                    Js(length) +
                                    ";"
                                    "document.getElementById('name').form.submit();",
                                &error))
        << error;
    EXPECT_EQ(browser_.status(), 200);
  }

  // Presses the Remove button of the plate's row.
  void RemoveThroughForm(const std::string& plate) {
    std::string error;
    ASSERT_TRUE(
        browser_.Submit("Array.from(document.querySelectorAll('input[name=name]'))"
                        ".find(i => i.type == 'hidden' && i.value == " +
                            Js(plate) +
                            ")"
                            ".form.querySelector('input[type=submit]').click();",
                        &error))
        << error;
    EXPECT_EQ(browser_.status(), 200);
  }

  void Screenshot(const std::string& name) {
    std::string error;
    EXPECT_TRUE(browser_.Screenshot(ScreenshotPath(name), &error)) << error;
  }

  AppServer app_;
  Browser browser_;
};

TEST_F(AppWebTest, EveryPageLoadsWithItsOwnWords) {
  LogIn();
  struct Page {
    const char* name;  // of its screenshot
    const char* path;
    std::vector<std::string> texts;   // the page must show each
    std::vector<std::string> absent;  // and none of these
  } pages[] = {
      {"system", "/", {"Plate_Printer", "Kelvra plate printer"}, {}},
      {"status", kPrinterPage, {"Plate_Printer", "Plates", "Last Job", "Media"}, {}},
      // The plates as media of the two feeds, by their exact sizes.
      {"media",
       "/Plate_Printer/media",
       {"om_plate-40mmx150mm_40x150mm", "om_plate-80mmx500mm_80x500mm"},
       {}},
      // The driver's own attributes in people's words, never as raw attribute names or keywords.
      {"printing-defaults",
       "/Plate_Printer/printing",
       {"Dithering", "None", "Fine", "Coarse", "Line Art", "Error Diffusion",
        "Mirror Image Printing"},
       {"kelvra-halftone:", "kelvra-mirror", "Error-diffusion"}},
      {"plates",
       kPlatesPage,
       {"Plate(40mmX150mm)", "40 x 150 mm", "Plate(80mmX500mm)", "80 x 500 mm", "built-in",
        "default", "Add a Custom Plate", "10 to 80", "45 to 500"},
       {"custom\t"}},
      {"last-job-empty",
       "/Plate_Printer/last-job",
       {"Last Job", "No job has been printed yet."},
       {}},
  };
  const std::string login =
      "Authorization: " + kelvra::test::BasicAuthorization("admin", kPassword);
  for (const Page& p : pages) {
    SCOPED_TRACE(p.name);
    // The status as another client gets it too.
    const HttpResponse answer = HttpRequest(app_.port(), "GET", p.path, {login});
    EXPECT_EQ(answer.status, 200) << answer.error;
    Open(p.path);
    const std::string text = PageText();
    for (const std::string& t : p.texts) EXPECT_NE(text.find(t), std::string::npos) << t;
    for (const std::string& t : p.absent) EXPECT_EQ(text.find(t), std::string::npos) << t;
    Screenshot(p.name);
  }
  // A browser in another language gets the same words where PAPPL has none of its own for them.
  const HttpResponse german =
      HttpRequest(app_.port(), "GET", "/Plate_Printer/printing", {login, "Accept-Language: de"});
  EXPECT_NE(german.body.find("Dithering"), std::string::npos);
  EXPECT_NE(german.body.find("Mirror Image Printing"), std::string::npos);
  EXPECT_EQ(german.body.find("kelvra-halftone:"), std::string::npos);
  EXPECT_EQ(german.body.find("kelvra-mirror:"), std::string::npos);

  // Nothing printed yet: no picture; and the last job is the administrator's to see, as the
  // Jobs page is.
  EXPECT_EQ(HttpRequest(app_.port(), "GET", "/Plate_Printer/last-job.png", {login}).status, 404);
  EXPECT_EQ(HttpRequest(app_.port(), "GET", "/Plate_Printer/last-job.png").status, 401);
  EXPECT_EQ(HttpRequest(app_.port(), "GET", "/Plate_Printer/last-job").status, 401);
}

TEST_F(AppWebTest, APlateAddedThroughThePageJoinsTheMediaListAndLeavesWithItsButton) {
  LogIn();
  const std::string media = "om_stamp-35mmx120mm_35x120mm";
  const Media before = ReadMedia(app_);
  ASSERT_EQ(before.names.count(media), 0u);
  ASSERT_EQ(before.sizes.count({3500, 12000}), 0u);

  AddThroughForm("Stamp", "35", "120");
  std::string text = PageText();
  EXPECT_NE(text.find("Added the plate \"Stamp(35mmX120mm)\"."), std::string::npos) << text;
  EXPECT_NE(text.find("Stamp(35mmX120mm)\t35 x 120 mm\tcustom"), std::string::npos) << text;
  Screenshot("plates-added");

  // At once in the media list: over IPP and in the media page's choices.
  const Media after = ReadMedia(app_);
  EXPECT_EQ(after.names.count(media), 1u);
  EXPECT_EQ(after.sizes.count({3500, 12000}), 1u);
  EXPECT_EQ(after.names.size(), before.names.size() + 1);
  Open("/Plate_Printer/media");
  EXPECT_NE(PageText().find("[" + media + "]"), std::string::npos);

  // A plate the New Plate dialog refuses: its words on the page, nothing added.
  Open(kPlatesPage);
  AddThroughForm("Wide", "90", "120");
  text = PageText();
  EXPECT_NE(text.find("Invalid Parameter"), std::string::npos) << text;
  EXPECT_EQ(text.find("Wide("), std::string::npos) << text;
  Screenshot("plates-refused");
  EXPECT_EQ(ReadMedia(app_).names, after.names);

  Open(kPlatesPage);
  RemoveThroughForm("Stamp(35mmX120mm)");
  text = PageText();
  EXPECT_NE(text.find("Removed the plate \"Stamp(35mmX120mm)\"."), std::string::npos) << text;
  EXPECT_EQ(text.find("Stamp(35mmX120mm)\t"), std::string::npos) << text;
  const Media removed = ReadMedia(app_);
  EXPECT_EQ(removed.names, before.names);
  EXPECT_EQ(removed.sizes.count({3500, 12000}), 0u);
}

// Requests a browser would not send: without the password or with a wrong one, with a stale
// session value, with values the dialog or the page refuse. None of them changes the plates;
// each says why.
TEST_F(AppWebTest, ChangesNeedTheLoginAndTheFormsSessionValue) {
  const int port = app_.port();
  const Media before = ReadMedia(app_);
  const std::string login =
      "Authorization: " + kelvra::test::BasicAuthorization("admin", kPassword);
  const HttpResponse page = HttpRequest(port, "GET", kPlatesPage, {login});
  ASSERT_EQ(page.status, 200) << page.error;
  const std::string session = kelvra::test::FormSessionValue(page.body);
  ASSERT_FALSE(session.empty()) << page.body;

  // Without the password nothing is shown or changed, whatever else the request carries.
  const std::string add = "session=" + session + "&action=add&name=Sneak&width=35&length=120";
  struct Refused {
    const char* why;
    std::vector<std::string> headers;
  } refused[] = {
      {"no credentials", {}},
      {"a wrong password",
       {"Authorization: " + kelvra::test::BasicAuthorization("admin", "wrong")}},
      {"an empty password", {"Authorization: " + kelvra::test::BasicAuthorization("admin", "")}},
      {"the password with more after it",
       {"Authorization: " +
        kelvra::test::BasicAuthorization("admin", std::string(kPassword) + "x")}},
      {"no user:password pair", {"Authorization: Basic cGxhdGVzLWFkbWluLTk="}},
      {"another scheme", {"Authorization: Bearer " + std::string(kPassword)}},
      // PAPPL's own login cookie is not a way in.
      {"a made-up login cookie", {"Cookie: auth=0123456789abcdef"}},
  };
  for (const Refused& r : refused) {
    for (const char* method : {"GET", "POST"}) {
      const HttpResponse answer =
          HttpRequest(port, method, kPlatesPage, r.headers, method[0] == 'P' ? add : "");
      EXPECT_EQ(answer.status, 401) << r.why << " " << method << ": " << answer.error;
      EXPECT_EQ(answer.body.find("Plate("), std::string::npos) << r.why << " " << method;
    }
  }
  // PAPPL's own settings pages ask for it alike.
  EXPECT_EQ(HttpRequest(port, "GET", "/Plate_Printer/media").status, 401);
  EXPECT_EQ(HttpRequest(port, "GET", "/Plate_Printer/media", {login}).status, 200);

  struct Case {
    const char* why;
    std::string form;  // without the session value
    std::string shown;
    std::string session = "";  // "": the page's own; "-": none
  } cases[] = {
      {"a stale session value", "action=add&name=Stale&width=35&length=120",
       "Invalid form submission.", "0123abcd"},
      {"no session value", "action=add&name=Stale&width=35&length=120", "Invalid form submission.",
       "-"},
      {"too wide", "action=add&name=Wide&width=90&length=120", "Invalid Parameter"},
      {"too narrow", "action=add&name=Thin&width=9&length=120", "Invalid Parameter"},
      {"too short", "action=add&name=Short&width=35&length=44", "Invalid Parameter"},
      {"too long", "action=add&name=Long&width=35&length=501", "Invalid Parameter"},
      {"not a number", "action=add&name=Word&width=3x&length=120", "expected millimetres"},
      {"a name longer than a plate name takes",
       "action=add&name=" + std::string(51, 'n') + "&width=35&length=120",
       "has 51 characters: a plate name has at most 19"},
      {"a built-in plate", "action=remove&name=" + FormEncode("Plate(40mmX150mm)"),
       "is built in and cannot be removed"},
      {"no such plate", "action=remove&name=Nothing", "no plate named &quot;Nothing&quot;"},
      {"no action", "name=Stamp&width=35&length=120", "Unknown action"},
  };
  for (const Case& c : cases) {
    const std::string value = c.session.empty() ? session : c.session == "-" ? "" : c.session;
    const std::string body = (value.empty() ? "" : "session=" + value + "&") + c.form;
    const HttpResponse r = HttpRequest(port, "POST", kPlatesPage, {login}, body);
    EXPECT_EQ(r.status, 200) << c.why;
    EXPECT_NE(r.body.find(c.shown), std::string::npos) << c.why << ": " << r.body;
  }
  EXPECT_EQ(ReadMedia(app_).names, before.names);

  // What a person typed comes back as text, never as markup.
  const HttpResponse r = HttpRequest(
      port, "POST", kPlatesPage, {login},
      "session=" + session + "&action=add&name=" + FormEncode("<i>x\"") + "&width=35&length=120");
  EXPECT_EQ(r.body.find("<i>x"), std::string::npos) << r.body;
  EXPECT_NE(r.body.find("&lt;i>x&quot;"), std::string::npos) << r.body;
}

TEST_F(AppWebTest, TheLastJobPageShowsThePictureOfWhatThePrinterGot) {
  // A 40 x 150 mm picture (472 x 1771 dots) with a black and a red block.
  kelvra::test::WriteRgbPng(
      app_.File("blocks.png"), 472, 1771,
      [](int x, int y) -> kelvra::test::Rgb8 {
        if (x >= 100 && x < 200 && y >= 200 && y < 300) return {0, 0, 0};
        if (x >= 50 && x < 150 && y >= 1000 && y < 1100) return {255, 0, 0};
        return {};
      },
      300);
  // A job before it, which is never looked at: its picture is never drawn, and the page shows
  // the last job, not this one.
  kelvra::test::WriteRgbPng(
      app_.File("before.png"), 472, 1771,
      [](int x, int y) -> kelvra::test::Rgb8 {
        if (x < 300 && y < 900) return {0, 0, 255};
        return {};
      },
      300);
  size_t before = 0;  // the output's bytes before the last job
  for (const char* name : {"before.png", "blocks.png"}) {
    if (std::filesystem::exists(app_.outputPath())) {
      before = std::filesystem::file_size(app_.outputPath());
    }
    const AppServer::JobOutcome job =
        app_.Print(app_.File(name), "image/png",
                   {"media=om_plate-40mmx150mm_40x150mm", "print-color-mode=color"});
    ASSERT_TRUE(job.finished) << job.error;
    ASSERT_EQ(job.state, "completed") << job.message;
    // Drawn when the page asks for it, not when a job is printed.
    for (const auto& e : std::filesystem::directory_iterator(app_.stateDir() + "/previews")) {
      EXPECT_NE(e.path().extension(), ".png") << name << ": " << e.path();
    }
  }

  // The decoder's picture of the bytes the printer got for the last job, drawn here from the
  // output file.
  kelvra::decoder::Job decoded;
  kelvra::decoder::DecodeError decodeError;
  const std::vector<uint8_t> output = kelvra::test::ReadFile(app_.outputPath());
  ASSERT_GT(output.size(), before);
  ASSERT_TRUE(kelvra::decoder::DecodeJob(
      std::vector<uint8_t>(output.begin() + before, output.end()), &decoded, &decodeError))
      << decodeError.what();
  std::string error;
  ASSERT_TRUE(kelvra::decoder::WritePreviewPng(
      decoded,
      kelvra::decoder::MakePlateFrame("Plate(40mmX150mm)", "40 x 150 mm", 40000, 150000, 472, false,
                                      false),
      app_.File("expected.png"), &error))
      << error;
  const std::vector<uint8_t> expected = kelvra::test::ReadFile(app_.File("expected.png"));

  const std::string login =
      "Authorization: " + kelvra::test::BasicAuthorization("admin", kPassword);
  EXPECT_EQ(HttpRequest(app_.port(), "GET", "/Plate_Printer/last-job.png").status, 401);
  const HttpResponse picture =
      HttpRequest(app_.port(), "GET", "/Plate_Printer/last-job.png", {login});
  EXPECT_EQ(picture.status, 200) << picture.error;
  EXPECT_EQ(picture.Header("Content-Type"), "image/png");
  EXPECT_TRUE(std::vector<uint8_t>(picture.body.begin(), picture.body.end()) == expected)
      << picture.body.size() << " bytes served, " << expected.size() << " expected";

  LogIn();
  Open("/Plate_Printer/last-job");
  const std::string text = PageText();
  for (const char* ink : {"Black", "Red", "Green", "Blue", "Yellow"}) {
    EXPECT_NE(text.find(ink), std::string::npos) << ink;
  }
  // The browser shows the picture: one pixel per dot of the 472-dot plate, and its border.
  std::string width;
  ASSERT_TRUE(browser_.Evaluate("document.querySelector('img[alt]').naturalWidth", &width, &error))
      << error;
  EXPECT_EQ(width, std::to_string(472 + 2 * kelvra::decoder::kBorder));
  Screenshot("last-job");
}

}  // namespace
