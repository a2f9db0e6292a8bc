// The application's HTTP API through a real kelvra-app on a loopback port (tests/support/
// app_server.h), with the administrator's password set. Every answer a test gets is recorded
// and, as the test ends, checked against the OpenAPI document the application serves by a
// validator of its own (tests/api_validate.py, with python3-jsonschema). What the API does is
// compared with `kelvra print` of the same picture and settings: the findings of --check --json,
// the preview PNG of --preview and the job's bytes of -o, byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app_server.h"
#include "browser.h"
#include "decoder.h"
#include "make_documents.h"
#include "preview.h"
#include "process.h"
#include "run_kelvra.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using kelvra::test::HttpRequest;
using kelvra::test::HttpResponse;
using nlohmann::json;
using Bytes = std::vector<uint8_t>;

constexpr const char* kPassword = "api-admin-7";
constexpr const char* kApi = "/api/v1/";

// Takes three bytes at a time as one 24-bit number and writes it as four 6-bit indexes into the
// alphabet. "Man" is 0x4D616E, whose indexes 19, 22, 5 and 46 give "TWFu". An empty input gives an
// empty string.
std::string Base64(const std::string& bytes) {
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // The test adds to i rather than subtracting from the unsigned size, which would wrap for inputs
  // of 0 or 1 byte. The loop leaves 0, 1 or 2 bytes over, and the branches below pad them.
  for (; i + 2 < bytes.size(); i += 3) {
    // The uint8_t casts keep a byte of 0x80 or more from being sign-extended where char is signed,
    // which would set the bits of its neighbours in v.
    const uint32_t v =
        (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  // One byte is left: its 8 bits fill two characters, the second padded with zero bits, and "=="
  // completes the group of four. "M" (0x4D) gives indexes 19 and 16, so "TQ==".
  if (i + 1 == bytes.size()) {
    const uint32_t v = uint8_t(bytes[i]) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == bytes.size()) {
    // Two bytes are left: 16 bits fill three characters and one "=" completes the group. "Ma"
    // gives indexes 19, 22 and 4, so "TWE=".
    const uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Built from the iterator range, so zero bytes inside a PNG or a job are kept and the length is
// that of the vector.
std::string Text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

// Blocks of the five inks and black on white, with a light grey that prints no ink.
kelvra::test::Rgb8 Blocks(int x, int y) {
  // Bands are 200 rows high. In the 1600-row picture y runs through bands 0 to 7, and band 7 (y
  // from 1400) wraps to case 0, so the picture ends in black as it begins. Columns 0 to 39 and
  // those from 401 on stay white whatever the band.
  const int band = y / 200;
  if (x < 40 || x > 400) return {255, 255, 255};
  switch (band % 7) {
    case 0:
      return {0, 0, 0};
    case 1:
      return {255, 0, 0};
    case 2:
      return {0, 255, 0};
    case 3:
      return {0, 0, 255};
    case 4:
      return {255, 255, 0};
    case 5:
      return {235, 235, 235};
    default:
      return {255, 255, 255};
  }
}

// The server and the store are static and serve the whole suite, so tokens, templates and jobs
// made by one test are still there for the next. A test therefore clears the printer's output file
// before it looks at what was printed, and searches lists for its own entries where others may be
// present.
class AppApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    store_ = new kelvra::test::TempStore;
    server_ = new AppServer;
    std::string error;
    ASSERT_TRUE(server_->Start(&error, {std::string("KELVRA_APP_ADMIN_PASSWORD=") + kPassword}))
        << error;
    kelvra::test::WriteRgbPng(server_->File("blocks.png"), 472, 1600, Blocks, 300);
    // 600 dots wide: more than the 40 mm plate's 472, so part of it is cut.
    kelvra::test::WriteRgbPng(
        server_->File("wide.png"), 600, 300,
        [](int, int) {
          return kelvra::test::Rgb8{0, 0, 0};
        },
        300);
    unlink(Answers().c_str());
  }
  // The pointers are set to null after the delete because SetUp and TearDown test server_ before
  // they use it. Deleting a null pointer does nothing, so this also holds when the set-up did not
  // get as far as creating both.
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
    delete store_;
    store_ = nullptr;
  }
  // Removing the recorded answers here limits the check in TearDown to what the current test
  // received, so a bad answer is reported against the test that got it.
  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    unlink(Answers().c_str());
  }
  // Every answer the test got matches the document.
  void TearDown() override {
    // server_ is tested first because Answers() dereferences it. A test that recorded nothing has
    // no file, and the validator is not started for it.
    if (server_ == nullptr || access(Answers().c_str(), F_OK) != 0) return;
    // This runs after the test's body even when an ASSERT ended it early, so the answers recorded
    // up to that point are still validated. The validator's own output becomes the failure
    // message.
    const kelvra::test::ProcessResult v = kelvra::test::RunProcess(
        {"/usr/bin/python3", KELVRA_API_VALIDATE, KELVRA_OPENAPI, Answers()}, {{}, {}, "", 60000});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
  }

  static std::string Answers() { return server_->File("answers.jsonl"); }
  static std::string Login() {
    return "Authorization: " + kelvra::test::BasicAuthorization("admin", kPassword);
  }

  // One request to the API, its answer recorded for the OpenAPI check.
  static HttpResponse Call(const std::string& method, const std::string& path,
                           std::vector<std::string> headers = {}, const std::string& body = "",
                           const std::string& type = "application/json") {
    // A POST gets a Content-Type even with an empty body; a GET without a body gets none. The
    // headers are taken by value, so adding one leaves the caller's list as it was.
    if (!body.empty() || method == "POST") headers.push_back("Content-Type: " + type);
    const HttpResponse r = HttpRequest(server_->port(), method, kApi + path, headers, body, 60000);
    const std::string answerType = r.Header("Content-Type");
    // The body is recorded for JSON answers, and looking for "json" matches both application/json
    // and application/problem+json. A PNG is recorded with an empty body, because dump() throws on
    // strings that are not valid UTF-8.
    const json line = {{"method", method},
                       {"path", kApi + path},
                       {"status", r.status},
                       {"type", answerType},
                       {"body", answerType.find("json") != std::string::npos ? r.body : ""}};
    // The temporary stream is closed at the end of the statement, so the line is in the file
    // before Call returns. dump() without an indent escapes line breaks inside strings, which
    // keeps one answer to one line. Nothing here locks the file, so Call belongs on one thread at
    // a time.
    std::ofstream(Answers(), std::ios::app) << line.dump() << "\n";
    return r;
  }

  // Adds the picture to a copy of the settings: {"plate": "40x150"} becomes the same object with a
  // "document" member holding the bare file name and the file's bytes in base64. The name is what
  // the API's messages can quote, since the folder is not sent.
  static std::string PictureBody(const std::string& file, json settings) {
    settings["document"] = {{"name", file},
                            {"data", Base64(Text(kelvra::test::ReadFile(server_->File(file))))}};
    return settings.dump();
  }

  // A token made on the API Tokens page, as the administrator makes one.
  static std::string MakeToken(const std::string& name) {
    // Works as the administrator's browser would: the GET yields the session value of the page's
    // form, and the POST sends it back with the new token's name. An empty result means that one
    // of the two markers was not found in a page.
    const HttpResponse page = HttpRequest(server_->port(), "GET", "/tokens", {Login()});
    EXPECT_EQ(page.status, 200) << page.error;
    const std::string marker = "name=\"session\" value=\"";
    const size_t at = page.body.find(marker);
    if (at == std::string::npos) return "";
    const size_t start = at + marker.size();
    // The marker ends with the opening quote, so start is the first character of the value, and
    // the value runs up to the next quote.
    const std::string session = page.body.substr(start, page.body.find('"', start) - start);
    const HttpResponse made =
        HttpRequest(server_->port(), "POST", "/tokens", {Login()},
                    "session=" + session + "&action=make&name=" + kelvra::test::FormEncode(name));
    EXPECT_EQ(made.status, 200);
    const std::string code = "<code id=\"token\">";
    const size_t c = made.body.find(code);
    if (c == std::string::npos) return "";
    const size_t from = c + code.size();
    // The token is the text between the code element's opening tag and the next "<". It is used as
    // it stands, with no HTML unescaping.
    return made.body.substr(from, made.body.find('<', from) - from);
  }

  // The job's state once it has ended (bounded), through GET jobs/ID.
  static json WaitForJob(int id) {
    // Polls up to 400 times with 50 ms between tries, so a job that does not end holds the test
    // for at least 20 seconds. The last state seen is then returned, and the caller's comparison
    // with "completed" fails and shows it. The polls go through Call, so these answers are
    // validated too.
    json job;
    for (int i = 0; i < 400; ++i) {
      const HttpResponse r = Call("GET", "jobs/" + std::to_string(id));
      // A refused poll ends the wait at once with the HTTP status in place of a job, so the result
      // has no "state" member.
      if (r.status != 200) return json{{"status", r.status}};
      job = json::parse(r.body);
      const std::string state = job["state"];
      if (state == "completed" || state == "aborted" || state == "canceled") return job;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return job;
  }

  static kelvra::test::KelvraResult Kelvra(std::vector<std::string> args) {
    return kelvra::test::RunKelvra(*store_, std::move(args));
  }

  static AppServer* server_;
  static kelvra::test::TempStore* store_;
};

AppServer* AppApiTest::server_ = nullptr;
kelvra::test::TempStore* AppApiTest::store_ = nullptr;

// The plates, and the document served as the source tree has it.
TEST_F(AppApiTest, ServesItsDocumentAndThePlates) {
  const HttpResponse doc = Call("GET", "openapi.json");
  ASSERT_EQ(doc.status, 200);
  std::ifstream source(KELVRA_OPENAPI);
  // Both sides are compared as parsed values, so white space and the order of keys in the file do
  // not matter.
  EXPECT_EQ(json::parse(doc.body), json::parse(source));

  const HttpResponse plates = Call("GET", "plates");
  ASSERT_EQ(plates.status, 200);
  bool found = false;
  // The list is copied into a variable before the loop. Iterating over the result of [] directly
  // would refer into the parsed temporary, which is destroyed before the loop's body runs under
  // the rules before C++23.
  const json list = json::parse(plates.body)["plates"];
  for (const json& p : list) {
    if (p["name"] == "Plate(40mmX150mm)") {
      found = true;
      EXPECT_EQ(p["width_mm"], 40.0);
      EXPECT_EQ(p["length_mm"], 150.0);
      EXPECT_EQ(p["media"], "om_plate-40mmx150mm_40x150mm");
    }
  }
  EXPECT_TRUE(found) << plates.body;
}

// check and preview give what `kelvra print --check --json` and `--preview` give of the same
// picture with the same settings, from a JSON body and from a form with the picture as a file.
TEST_F(AppApiTest, ChecksAndPreviewsAsKelvraPrintDoes) {
  // Each case states the same settings twice, as the API's JSON and as the command's options:
  // "color" false goes with --mono and "mirror" true with --mirror. A change to one side needs the
  // same change to the other, or the comparison no longer compares like with like.
  struct Case {
    const char* why;
    const char* picture;
    json settings;
    std::vector<std::string> options;  // of kelvra print
  } cases[] = {
      {"colour blocks with a light grey",
       "blocks.png",
       {{"plate", "40x150"}, {"color", true}},
       {"--plate", "40x150", "--color"}},
      {"a picture wider than the plate, monochrome, mirrored",
       "wide.png",
       {{"plate", "40x150"}, {"color", false}, {"mirror", true}},
       {"--plate", "40x150", "--mono", "--mirror"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"print", "--json", "--check"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(server_->File(c.picture));
    const kelvra::test::KelvraResult cli = Kelvra(args);
    // The check run may end with 0 or 3, and its JSON is read in both cases. The print run further
    // down has to end with 0.
    ASSERT_TRUE(cli.status == 0 || cli.status == 3) << c.why << ": " << cli.err;
    // The command names the picture by its path, the API by the name the body gives.
    std::string out = cli.out;
    // File("") is the server folder's path, so "<folder>/blocks.png" becomes "blocks.png" wherever
    // it occurs. Each pass removes one occurrence, which ends the loop; it depends on that path
    // not being empty, as an empty string is found at position 0 for ever.
    for (size_t at; (at = out.find(server_->File(""))) != std::string::npos;) {
      out.erase(at, server_->File("").size());
    }
    const json expected = json::parse(out);

    const HttpResponse check = Call("POST", "check", {}, PictureBody(c.picture, c.settings));
    ASSERT_EQ(check.status, 200) << c.why << ": " << check.body;
    const json got = json::parse(check.body);
    EXPECT_EQ(got["findings"], expected["findings"]) << c.why;
    EXPECT_EQ(got["plate"], expected["plate"]) << c.why;
    EXPECT_EQ(got["pages"], expected["pages"]) << c.why;

    // One run writes the job and the preview, and the preview is what is compared here. Both cases
    // write to the same two names, so the status has to be asserted before job.png is read: after
    // a failed run it could still hold the previous case's picture.
    args = {"print", "-q", "-o", store_->File("job.prn"), "--preview", store_->File("job.png")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(server_->File(c.picture));
    const kelvra::test::KelvraResult print = Kelvra(args);
    ASSERT_EQ(print.status, 0) << print.err;
    const HttpResponse preview = Call("POST", "preview", {}, PictureBody(c.picture, c.settings));
    ASSERT_EQ(preview.status, 200) << c.why << ": " << preview.body;
    EXPECT_EQ(preview.Header("Content-Type"), "image/png");
    // Compared inside EXPECT_TRUE so that a mismatch reports the case and does not dump two PNG
    // files into the log.
    EXPECT_TRUE(preview.body == Text(kelvra::test::ReadFile(store_->File("job.png")))) << c.why;
  }

  // The same check from a form: the picture as a file, the settings as fields.
  const std::string boundary = "kelvra-test-boundary";
  std::string form;
  // Appends one form part: the delimiter line, the header, an empty line, the value and a line
  // break. The delimiter is the boundary with two dashes before it, while the Content-Type header
  // gives the boundary without them.
  auto field = [&](const std::string& name, const std::string& value) {
    form += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
            value + "\r\n";
  };
  field("plate", "40x150");
  field("color", "true");
  // The file part comes last, so the closing delimiter, with two more dashes at its end, follows
  // its bytes. The file name carries a path on purpose of the comparison below: the findings have
  // to equal those of a plain "blocks.png".
  form += "--" + boundary +
          "\r\nContent-Disposition: form-data; name=\"document\"; filename=\"../../blocks.png\"\r\n"
          "Content-Type: image/png\r\n\r\n" +
          Text(kelvra::test::ReadFile(server_->File("blocks.png"))) + "\r\n--" + boundary +
          "--\r\n";
  const HttpResponse fromForm =
      Call("POST", "check", {}, form, "multipart/form-data; boundary=" + boundary);
  ASSERT_EQ(fromForm.status, 200) << fromForm.body;
  const json json1 = json::parse(fromForm.body);
  const HttpResponse fromJson =
      Call("POST", "check", {}, PictureBody("blocks.png", {{"plate", "40x150"}, {"color", true}}));
  // The uploaded name is kept as its last part, for the messages only.
  std::string a = json1["findings"].dump(), b = json::parse(fromJson.body)["findings"].dump();
  EXPECT_EQ(a, b);
}

// print queues one job of the printer (in its job list over IPP too) that sends what
// `kelvra print -o` writes; its state is read back through jobs/ID.
TEST_F(AppApiTest, PrintsOneJobOfThePrinterAsKelvraPrintWrites) {
  const std::string token = MakeToken("label station");
  ASSERT_FALSE(token.empty());
  // The device's file collects the jobs one after another, as the load test's size check shows.
  // Without removing it, bytes printed by an earlier test would stand before this job's and the
  // comparison would fail.
  unlink(server_->outputPath().c_str());
  // The API's names are not all the command's: "halftone" here is --dither in the run below. The
  // values of both have to stay equal for the bytes to match.
  const json settings = {
      {"plate", "40x150"}, {"color", true}, {"halftone", "fine"}, {"copies", 2}, {"density", 4}};
  const HttpResponse printed = Call("POST", "print", {"Authorization: Bearer " + token},
                                    PictureBody("blocks.png", settings));
  ASSERT_EQ(printed.status, 201) << printed.body;
  const json answer = json::parse(printed.body);
  const int id = answer["job"]["id"];
  // The output file is read only after the job has ended; before that it could hold part of the
  // job.
  const json job = WaitForJob(id);
  EXPECT_EQ(job["state"], "completed") << job.dump() << server_->LogTail();

  const kelvra::test::KelvraResult cli =
      Kelvra({"print", "-q", "-o", store_->File("api.prn"), "--plate", "40x150", "--color",
              "--dither", "fine", "--copies", "2", "--density", "4", server_->File("blocks.png")});
  ASSERT_EQ(cli.status, 0) << cli.err;
  const Bytes expected = kelvra::test::ReadFile(store_->File("api.prn"));
  ASSERT_FALSE(expected.empty());
  EXPECT_TRUE(kelvra::test::ReadFile(server_->outputPath()) == expected);

  // The job is the printer's: its Jobs page lists it.
  const HttpResponse jobs = HttpRequest(server_->port(), "GET", "/Plate_Printer/jobs", {Login()});
  EXPECT_NE(jobs.body.find("blocks.png"), std::string::npos) << jobs.body;
  // An id 1000 above the one just given out stands for a job that does not exist. The 404 goes
  // through Call, so its body is checked against the document as well.
  const HttpResponse unknown = Call("GET", "jobs/" + std::to_string(id + 1000));
  EXPECT_EQ(unknown.status, 404);
}

// A template stored through the API prints its rows as `kelvra print --template` prints them,
// byte for byte, as one job; check tells the findings the command tells; a row that lacks a
// field refuses the job, and the template is removed again.
TEST_F(AppApiTest, PrintsATemplatesRowsAsKelvraPrintDoes) {
  const std::string token = MakeToken("templates");
  ASSERT_FALSE(token.empty());
  const std::string bearer = "Authorization: Bearer " + token;
  const std::string svg = Text(kelvra::test::ReadFile(KELVRA_ASSET_TAG));
  const HttpResponse stored =
      Call("POST", "templates", {bearer}, json{{"name", "asset-tag"}, {"svg", svg}}.dump());
  ASSERT_EQ(stored.status, 201) << stored.body;
  // The braces build a JSON array of three strings, so the order of the fields is compared along
  // with their names.
  EXPECT_EQ(json::parse(stored.body)["fields"], json({"name", "location", "serial"}));
  const HttpResponse listed = Call("GET", "templates");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(json::parse(listed.body)["templates"][0]["name"], "asset-tag");

  const json rows =
      json::array({{{"name", "Pump 4"}, {"location", "Hall B"}, {"serial", "17"}},
                   {{"name", "Laptop, 14\" grey"}, {"location", "Room 2.14"}, {"serial", "18"}}});
  // The same two rows as the JSON above. The second name holds a comma and a quote, so CSV needs
  // it in quotes with the inner quote doubled: "Laptop, 14"" grey" reads back as Laptop, 14" grey.
  const std::string csv =
      "name,location,serial\nPump 4,Hall B,17\n\"Laptop, 14\"\" grey\",Room 2.14,18\n";
  kelvra::test::WriteFile(store_->File("rows.csv"), csv.data(), csv.size());
  const json body = {{"template", "asset-tag"}, {"rows", rows}, {"plate", "20x80"}};

  const kelvra::test::KelvraResult cliCheck =
      Kelvra({"print", "--json", "--check", "--template", KELVRA_ASSET_TAG, "--data",
              store_->File("rows.csv"), "--plate", "20x80"});
  ASSERT_TRUE(cliCheck.status == 0 || cliCheck.status == 3) << cliCheck.err;
  // The command groups its findings by plate and the API gives one list, so the groups are joined
  // in plate order before they are compared.
  json expected = json::array();
  const json cliPlates = json::parse(cliCheck.out)["plates"];
  for (const json& plate : cliPlates) {
    for (const json& f : plate["findings"]) expected.push_back(f);
  }
  const HttpResponse check = Call("POST", "check", {}, body.dump());
  ASSERT_EQ(check.status, 200) << check.body;
  // The command names the data by its file, the API by "rows".
  std::string want = expected.dump();
  // Works on the serialized text, so the path is replaced wherever a finding mentions it. The
  // replacement "rows" does not contain the path, so the loop comes to an end.
  for (size_t at; (at = want.find(store_->File("rows.csv"))) != std::string::npos;) {
    want.replace(at, store_->File("rows.csv").size(), "rows");
  }
  EXPECT_EQ(json::parse(check.body)["findings"].dump(), want);
  // Two rows give two pages, one label for each row.
  EXPECT_EQ(json::parse(check.body)["pages"], 2);

  unlink(server_->outputPath().c_str());
  const HttpResponse printed = Call("POST", "print", {bearer}, body.dump());
  ASSERT_EQ(printed.status, 201) << printed.body;
  EXPECT_EQ(WaitForJob(json::parse(printed.body)["job"]["id"])["state"], "completed");
  const kelvra::test::KelvraResult cli =
      Kelvra({"print", "-q", "-o", store_->File("tag.prn"), "--template", KELVRA_ASSET_TAG,
              "--data", store_->File("rows.csv"), "--plate", "20x80"});
  ASSERT_EQ(cli.status, 0) << cli.err;
  const Bytes expectedBytes = kelvra::test::ReadFile(store_->File("tag.prn"));
  ASSERT_FALSE(expectedBytes.empty());
  EXPECT_TRUE(kelvra::test::ReadFile(server_->outputPath()) == expectedBytes);

  // A row without a field: check names it, print refuses the job and prints nothing.
  const json lacking = {{"template", "asset-tag"},
                        {"rows", json::array({{{"name", "Pump 5"}, {"serial", "19"}}})},
                        {"plate", "20x80"}};
  // The row has no "location". check still answers 200, because the gap is a finding it reports,
  // while print answers the same body with 422.
  const HttpResponse lackingCheck = Call("POST", "check", {}, lacking.dump());
  ASSERT_EQ(lackingCheck.status, 200) << lackingCheck.body;
  EXPECT_EQ(json::parse(lackingCheck.body)["findings"][0]["kind"], "missing-field");
  unlink(server_->outputPath().c_str());
  const HttpResponse refused = Call("POST", "print", {bearer}, lacking.dump());
  EXPECT_EQ(refused.status, 422) << refused.body;
  // The raw body is searched, where JSON writes a quote as \", so the literal has to contain the
  // backslash as well.
  EXPECT_NE(refused.body.find("the template uses the field \\\"location\\\""), std::string::npos)
      << refused.body;
  struct stat info {};
  // A missing file and an empty one both count as nothing printed, since the file was removed just
  // before the request.
  EXPECT_TRUE(stat(server_->outputPath().c_str(), &info) != 0 || info.st_size == 0);

  // Names that are not plain names, templates that do not parse, too many rows, no such template.
  std::string many = R"({"template": "asset-tag", "rows": [)";
  // 10,001 rows are one more than the limit the refusal names. The comma goes before each row but
  // the first, which keeps the text valid JSON, so it is the number of rows that is refused.
  for (int i = 0; i < 10001; ++i) many += std::string(i ? "," : "") + R"({"name": "x"})";
  many += "]}";
  // These requests come before the template is removed, so the one with too many rows names a
  // template that exists. The expected detail is looked for in the raw body.
  struct Refusal {
    const char* why;
    std::string path, body;
    int status;
    std::string detail;
  } refusals[] = {
      {"a name that is a path", "templates", json{{"name", "../x"}, {"svg", svg}}.dump(), 400,
       "is not 1 to 64 of"},
      {"a template that does not parse", "templates",
       json{{"name", "broken"}, {"svg", "<svg"}}.dump(), 422, "broken.svg"},
      {"more than 10,000 rows", "print", many, 413, "more than 10000 rows"},
      {"an unknown template", "print", json{{"template", "nope"}}.dump(), 404,
       "there is no template"},
  };
  for (const Refusal& r : refusals) {
    const HttpResponse answer = Call("POST", r.path, {bearer}, r.body);
    EXPECT_EQ(answer.status, r.status) << r.why << ": " << answer.body;
    EXPECT_NE(answer.body.find(r.detail), std::string::npos) << r.why << ": " << answer.body;
  }

  // The order of the three calls matters: the first removes the template, the second finds it
  // gone. The third has no token and expects 401 although the name is unknown by then, so the
  // credentials are judged before the name.
  EXPECT_EQ(Call("POST", "templates/remove", {bearer}, R"({"name": "asset-tag"})").status, 200);
  EXPECT_EQ(Call("POST", "templates/remove", {bearer}, R"({"name": "asset-tag"})").status, 404);
  EXPECT_EQ(Call("POST", "templates/remove", {}, R"({"name": "asset-tag"})").status, 401);
}

// Grocy's webhook, with the body Grocy sends (a form, or JSON with its extra parameters): the
// label printed with the built-in template, its Data Matrix read back from the decoded plate by
// dmtxread; without a token it prints nothing.
TEST_F(AppApiTest, GrocyWebhookPrintsTheProductsLabel) {
  const std::string token = MakeToken("grocy");
  ASSERT_FALSE(token.empty());
  // The code is what the Data Matrix must contain after the body has been decoded: in the form
  // "grcy%3Ap%3A42" stands for "grcy:p:42", while the JSON body carries the colons as they are.
  struct Case {
    const char* why;
    std::string type, body;
    std::vector<std::string> headers;
    std::string code;
  } cases[] = {
      {"a form, the token as a header",
       "application/x-www-form-urlencoded",
       "product=Whole+milk&grocycode=grcy%3Ap%3A42&duedate=DD%3A+2027-01-10",
       {"Authorization: Bearer " + token},
       "grcy:p:42"},
      {"JSON with Grocy's extra parameters, the token as a field",
       "application/json",
       json{{"product", "Tomatoes"},
            {"grocycode", "grcy:p:7:6789abcdef012"},
            {"duedate", "DD: 2027-02-01"},
            {"font_family", "Sans"},
            {"amount", 3},
            {"token", token}}
           .dump(),
       {},
       "grcy:p:7:6789abcdef012"},
  };
  for (const Case& c : cases) {
    unlink(server_->outputPath().c_str());
    const HttpResponse printed = Call("POST", "grocy", c.headers, c.body, c.type);
    ASSERT_EQ(printed.status, 201) << c.why << ": " << printed.body;
    EXPECT_EQ(WaitForJob(json::parse(printed.body)["job"]["id"])["state"], "completed") << c.why;
    kelvra::decoder::Job decoded;
    kelvra::decoder::DecodeError error;
    // The printed bytes are decoded back into a picture, so the symbol is read from what the
    // printer was sent and not from the API's own preview.
    ASSERT_TRUE(
        kelvra::decoder::DecodeJob(kelvra::test::ReadFile(server_->outputPath()), &decoded, &error))
        << c.why << ": " << error.what();
    ASSERT_EQ(decoded.pages.size(), 1u);
    const std::string picture = server_->File("grocy.png");
    std::string written;
    ASSERT_TRUE(kelvra::decoder::WritePreviewPng(decoded, kelvra::decoder::FrameOfStream(decoded),
                                                 picture, &written))
        << written;
    const kelvra::test::ProcessResult read =
        kelvra::test::RunProcess({"dmtxread", "-n", "-N1", picture}, {{}, {}, "", 30000});
    // The -n option ends the message with a line break, so one is added to the expected code.
    // Comparing the whole output also fails on text before or after it.
    EXPECT_EQ(read.out, c.code + "\n") << c.why << ": " << read.err;
  }
  unlink(server_->outputPath().c_str());
  const HttpResponse refused = Call("POST", "grocy", {}, "product=Milk&grocycode=grcy%3Ap%3A1",
                                    "application/x-www-form-urlencoded");
  EXPECT_EQ(refused.status, 401) << refused.body;
  struct stat info {};
  EXPECT_TRUE(stat(server_->outputPath().c_str(), &info) != 0 || info.st_size == 0);
}

// Reads the kernel's line such as "VmRSS:    5120 kB": 6 is the length of "VmRSS:", and atol skips
// the blanks and stops at the unit, giving 5120. A process that is gone or a missing line gives 0.
// The load test prints the figure and asserts nothing about it.
long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// An unset variable, text that is no number, zero and negative values all give the default; "8"
// gives 8. The load test can therefore count on at least one client and one job.
int Count(const char* variable, int otherwise) {
  const char* value = getenv(variable);
  return value != nullptr && atoi(value) > 0 ? atoi(value) : otherwise;
}

// Several clients print a small template at once (KELVRA_API_LOAD_CLIENTS x KELVRA_API_LOAD_JOBS,
// a few by default; scripts/api_load.sh runs 8 x 100): every job is in the job list and
// completes, and the printer got each one whole, the bytes `kelvra print --template` writes.
TEST_F(AppApiTest, LoadEveryPrintOfSeveralClientsIsPrintedWhole) {
  const int clients = Count("KELVRA_API_LOAD_CLIENTS", 2), jobs = Count("KELVRA_API_LOAD_JOBS", 4);
  const std::string token = MakeToken("load");
  const std::string bearer = "Authorization: Bearer " + token;
  const std::string svg =
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"80mm\" height=\"20mm\">"
      "<text x=\"10\" y=\"40\" font-family=\"DejaVu Sans\" font-size=\"30\">{{name}}</text>"
      "</svg>";
  ASSERT_EQ(
      Call("POST", "templates", {bearer}, json{{"name", "small"}, {"svg", svg}}.dump()).status,
      201);
  kelvra::test::WriteFile(store_->File("small.svg"), svg.data(), svg.size());
  const std::string csv = "name\nLoad 1\n";
  kelvra::test::WriteFile(store_->File("small.csv"), csv.data(), csv.size());
  const kelvra::test::KelvraResult cli =
      Kelvra({"print", "-q", "-o", store_->File("small.prn"), "--template",
              store_->File("small.svg"), "--data", store_->File("small.csv"), "--plate", "20x80"});
  ASSERT_EQ(cli.status, 0) << cli.err;
  const Bytes one = kelvra::test::ReadFile(store_->File("small.prn"));
  ASSERT_FALSE(one.empty());
  // All clients send this one body, so the jobs' bytes are the same and the order in which the
  // server prints them does not matter to the comparison at the end.
  const std::string body = json{
      {"template", "small"},
      {"rows", json::array({{{"name", "Load 1"}}})},
      {"plate", "20x80"}}.dump();

  unlink(server_->outputPath().c_str());
  const long before = ResidentKb(server_->pid());
  // One slot for each client, created before the threads start. A thread writes to its own slot
  // alone and the outer vectors keep their size, so no lock is needed.
  std::vector<std::vector<int>> ids(static_cast<size_t>(clients));
  std::vector<std::string> errors(static_cast<size_t>(clients));
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    // c is captured by value because the loop goes on changing it while the thread runs. The rest
    // is captured by reference and outlives the threads, which are joined below.
    threads.emplace_back([&, c] {
      for (int j = 0; j < jobs; ++j) {
        // Sent with HttpRequest and not with Call, whose appends to the shared answers file are
        // not guarded against several threads.
        const HttpResponse r = HttpRequest(server_->port(), "POST", std::string(kApi) + "print",
                                           {bearer, "Content-Type: application/json"}, body, 60000);
        // A client stops at its first refusal and leaves the reason in its slot, while the others
        // go on. The main thread reports it after the joins.
        if (r.status != 201) {
          errors[static_cast<size_t>(c)] = std::to_string(r.status) + " " + r.body + r.error;
          return;
        }
        ids[static_cast<size_t>(c)].push_back(json::parse(r.body)["job"]["id"]);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  // The time runs from the first thread's start to the last join, so it covers the POST requests.
  // Waiting for the jobs to be printed comes after it and is not part of the rate.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  size_t count = 0;
  for (const std::vector<int>& list : ids) {
    for (int id : list) {
      EXPECT_EQ(WaitForJob(id)["state"], "completed") << "job " << id;
      ++count;
    }
  }
  const long after = ResidentKb(server_->pid());
  ASSERT_EQ(count, static_cast<size_t>(clients * jobs));
  const Bytes all = kelvra::test::ReadFile(server_->outputPath());
  // This has to be an ASSERT: the comparison below reads one.size() bytes at each offset and would
  // run past the end of a shorter file. With jobs of 5,000 bytes and the default 2 x 4 clients and
  // jobs, the file must hold 40,000 bytes, and i = 3 compares bytes 15,000 to 19,999.
  ASSERT_EQ(all.size(), one.size() * count) << "jobs lost or cut";
  for (size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(std::equal(one.begin(), one.end(), all.begin() + static_cast<long>(i * one.size())))
        << "job " << i + 1 << " of the device's file is not whole";
  }
  std::printf(
      "load: %d clients x %d POST print in %.2f s, %.1f requests/s; resident %ld kB "
      "before, %ld kB after\n",
      clients, jobs, seconds, count / seconds, before, after);
}

// The Print page in headless Chromium: the template's fields typed in, the preview and the
// findings change with them, Print queues the job, which completes. Screenshots are kept in the
// build tree (app-screenshots/print-*.png).
TEST_F(AppApiTest, PrintPageFillsAPreviewsAndPrints) {
  const std::string token = MakeToken("page");
  const std::string svg = Text(kelvra::test::ReadFile(KELVRA_ASSET_TAG));
  // The template test removes its "asset-tag" when it is done, so this test stores its own copy
  // and does not depend on that one.
  ASSERT_EQ(Call("POST", "templates", {"Authorization: Bearer " + token},
                 json{{"name", "asset-tag"}, {"svg", svg}}.dump())
                .status,
            201);
  kelvra::test::Browser browser;
  std::string error;
  ASSERT_TRUE(browser.Start(server_->File("browser"), 1200, 900, &error)) << error;
  // The login header is set before the page is opened, so the first request carries it already.
  ASSERT_TRUE(browser.SetHeaders(
      {{"Authorization", kelvra::test::BasicAuthorization("admin", kPassword)}}, &error))
      << error;
  ASSERT_TRUE(browser.Open(server_->webUrl("/print"), &error)) << error;
  ASSERT_EQ(browser.status(), 200);
  // Bounded waits for what the page's script does.
  auto waitFor = [&](const std::string& expression) {
    std::string value;
    // Up to 200 tries with 50 ms between them, so at least 10 seconds pass before it gives up. An
    // expression that cannot be evaluated yet counts as not true and is tried again.
    for (int i = 0; i < 200; ++i) {
      if (browser.Evaluate(expression, &value, &error) && value == "true") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  auto evaluate = [&](const std::string& expression) {
    std::string value;
    EXPECT_TRUE(browser.Evaluate(expression, &value, &error)) << error;
    return value;
  };
  ASSERT_TRUE(waitFor("document.querySelectorAll('#fields input').length === 3"));
  // Waits for the page's first update to be over, so that a count of 2 or more later on can only
  // come from the values typed in below.
  ASSERT_TRUE(waitFor("document.getElementById('findings').dataset.updates === '1'"));
  // Setting a value from a script does not fire an input event, so set() dispatches one for each
  // field. The plate is set first and without an event of its own, so it is already in place when
  // the fields' events arrive. The returned 1 gives the evaluation a plain result.
  evaluate(
      "(() => { const set = (name, value) => { const i = document.getElementById('field-' + name);"
      " i.value = value; i.dispatchEvent(new Event('input')); };"
      " document.getElementById('plate').value = '20x80';"
      " set('name', 'Pump 4'); set('location', 'Hall B'); set('serial', '17'); return 1; })()");
  // At least 2 and not exactly 2, because the three events may lead to one update or to several.
  ASSERT_TRUE(waitFor("Number(document.getElementById('findings').dataset.updates) >= 2"));
  // naturalWidth stays 0 until the browser has loaded and decoded an image, so this waits for a
  // real picture and not just for the element.
  ASSERT_TRUE(waitFor("document.getElementById('preview').naturalWidth > 0"));
  const std::string findings = evaluate("document.getElementById('findings').innerText");
  EXPECT_FALSE(findings.empty());
  std::filesystem::create_directories(KELVRA_SCREENSHOT_DIR);
  EXPECT_TRUE(browser.Screenshot(std::string(KELVRA_SCREENSHOT_DIR) + "/print-filled.png", &error))
      << error;

  // Another value: the preview and the findings are asked for again.
  evaluate(
      "(() => { const i = document.getElementById('field-location'); i.value = 'Hall C';"
      " i.dispatchEvent(new Event('input')); return 1; })()");
  const std::string before = evaluate("document.getElementById('findings').dataset.updates");
  ASSERT_TRUE(waitFor("document.getElementById('findings').dataset.updates !== '" + before + "'"));

  unlink(server_->outputPath().c_str());
  // click() returns undefined; the comma makes 1 the value of the expression.
  evaluate("document.getElementById('print').click(), 1");
  ASSERT_TRUE(waitFor("document.getElementById('outcome').innerText.startsWith('Job ')"))
      << evaluate("document.getElementById('outcome').innerText");
  const std::string outcome = evaluate("document.getElementById('outcome').innerText");
  // The wait above made sure that the text starts with "Job ", so the number begins at offset 4,
  // and atoi stops at the first character that is no digit: "Job 12 ..." gives 12.
  const int id = std::atoi(outcome.c_str() + 4);
  EXPECT_EQ(WaitForJob(id)["state"], "completed") << outcome;
  EXPECT_TRUE(browser.Screenshot(std::string(KELVRA_SCREENSHOT_DIR) + "/print-printed.png", &error))
      << error;
  const HttpResponse jobs = HttpRequest(server_->port(), "GET", "/Plate_Printer/jobs", {Login()});
  EXPECT_NE(jobs.body.find("asset-tag"), std::string::npos);
  EXPECT_FALSE(kelvra::test::ReadFile(server_->outputPath()).empty());
}

// Refusals, each with its status and a problem document that says why; none prints anything.
TEST_F(AppApiTest, RefusesWithProblemDocuments) {
  const std::string token = MakeToken("to be revoked");
  ASSERT_FALSE(token.empty());
  const std::string body = PictureBody("blocks.png", {{"plate", "40x150"}});
  const std::string bearer = "Authorization: Bearer " + token;

  // A revoked token is refused from then on.
  ASSERT_EQ(Call("POST", "check", {bearer}, body).status, 200);
  const HttpResponse page = HttpRequest(server_->port(), "GET", "/tokens", {Login()});
  EXPECT_NE(page.body.find("to be revoked"), std::string::npos);
  const std::string marker = "name=\"session\" value=\"";
  const size_t at = page.body.find(marker) + marker.size();
  const std::string session = page.body.substr(at, page.body.find('"', at) - at);
  // The id of the token named "to be revoked": the hidden input after its row's name.
  const size_t row = page.body.find("to be revoked");
  const std::string idMarker = "name=\"id\" value=\"";
  // The search starts at the token's name because the page may also list tokens that earlier tests
  // made, and the first id on the page could belong to one of those.
  const size_t idAt = page.body.find(idMarker, row) + idMarker.size();
  const std::string id = page.body.substr(idAt, page.body.find('"', idAt) - idAt);
  const HttpResponse revoked = HttpRequest(server_->port(), "POST", "/tokens", {Login()},
                                           "session=" + session + "&action=revoke&id=" + id);
  EXPECT_NE(revoked.body.find("Revoked the token."), std::string::npos);

  // Cleared once before the table and looked at once after it, so a single job printed by one of
  // the refused requests is enough to fail the test.
  unlink(server_->outputPath().c_str());
  // In the last row the header declares 134217729 bytes, one more than 128 x 1024 x 1024, while
  // the body given is just "{}", so the refusal has to rest on the declared length.
  struct Refusal {
    const char* why;
    std::string path;
    std::vector<std::string> headers;
    std::string body;
    std::string type;
    int status;
    std::string detail;  // a part of the problem's detail
  } refusals[] = {
      {"no token", "print", {}, body, "application/json", 401, "an API token is needed"},
      {"a revoked token", "print", {bearer}, body, "application/json", 401, "not valid"},
      {"a made-up token",
       "print",
       {"Authorization: Bearer kelvra_AAAA"},
       body,
       "application/json",
       401,
       "not valid"},
      {"a wrong password",
       "print",
       {"Authorization: " + kelvra::test::BasicAuthorization("admin", "wrong")},
       body,
       "application/json",
       401,
       "an API token is needed"},
      {"copies out of range",
       "check",
       {},
       PictureBody("blocks.png", {{"copies", 0}}),
       "application/json",
       400,
       "--copies 0 is out of range (give 1 to 999)"},
      {"an unknown plate",
       "check",
       {},
       PictureBody("blocks.png", {{"plate", "41x151"}}),
       "application/json",
       400,
       "has no plate of 41 x 151 mm"},
      {"an unknown setting",
       "check",
       {},
       PictureBody("blocks.png", {{"colour", true}}),
       "application/json",
       400,
       "unknown setting \"colour\""},
      {"a setting of the wrong type",
       "check",
       {},
       PictureBody("blocks.png", {{"copies", "2"}}),
       "application/json",
       400,
       "copies must be a whole number"},
      {"not JSON", "check", {}, "{\"plate\":", "application/json", 400, "not JSON"},
      {"bad base64",
       "check",
       {},
       R"({"document": {"name": "a.png", "data": "iVBO*"}})",
       "application/json",
       400,
       "not base64"},
      {"no document",
       "check",
       {},
       R"({"plate": "40x150"})",
       "application/json",
       400,
       "nothing to print"},
      {"a document of no known kind",
       "check",
       {},
       R"({"document": {"name": "a.txt", "data": "aGVsbG8="}})",
       "application/json",
       400,
       "a.txt"},
      {"another body type", "check", {}, "plate=40x150", "text/plain", 415, "text/plain"},
      {"a body over 128 MB",
       "check",
       {"Content-Length: 134217729"},
       "{}",
       "application/json",
       413,
       "larger than 128 MB"},
  };
  for (const Refusal& r : refusals) {
    const HttpResponse answer = Call("POST", r.path, r.headers, r.body, r.type);
    EXPECT_EQ(answer.status, r.status) << r.why << ": " << answer.body << answer.error;
    EXPECT_EQ(answer.Header("Content-Type"), "application/problem+json") << r.why;
    // Parsing a body that is not JSON would throw and end the test. The EXPECT above has already
    // recorded the failure, so the loop moves on to the remaining rows.
    if (answer.Header("Content-Type") != "application/problem+json") continue;
    const json problem = json::parse(answer.body);
    // The problem document repeats the HTTP status in its body, and the two have to agree.
    EXPECT_EQ(problem["status"], r.status) << r.why;
    EXPECT_NE(problem["detail"].get<std::string>().find(r.detail), std::string::npos)
        << r.why << ": " << problem["detail"];
  }
  struct stat info {};
  EXPECT_TRUE(stat(server_->outputPath().c_str(), &info) != 0 || info.st_size == 0)
      << "a refused request printed";
  // The tokens are kept hashed: neither the file nor the log holds one.
  const std::string stored = Text(kelvra::test::ReadFile(server_->stateDir() + "/api-tokens.json"));
  // Searched for without its first seven characters, the length of the prefix "kelvra_" seen in
  // the made-up token above. The part after it is what tells one token from another, so a copy
  // kept without the prefix is found too.
  EXPECT_EQ(stored.find(token.substr(7)), std::string::npos);
  EXPECT_EQ(server_->Log().find(token.substr(7)), std::string::npos);
}

}  // namespace
