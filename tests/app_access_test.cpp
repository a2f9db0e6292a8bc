// Who may change the printer application's settings, tried on every way in: a browser's request
// over TCP without the password, with a wrong one and with the right one; IPP from loopback the
// same three ways; the printer home page's actions with the session value of a form; the control
// socket as the server's own user (its pages, PAPPL's IPP, and `kelvra-app` sub-commands given no
// password, a wrong one or the right one) and as another user (`nobody`, when the test runs as
// root).
// Each row is tried on a real kelvra-app with and without an administrator's password, and what
// it did is read back independently: the HTTP or IPP status the server answered, and the
// printer's attributes over IPP (printer-state, printer-darkness-configured, media-default,
// print-color-mode-default, media-supported).
//
// The control socket is the server's state folder's own (state/kelvra-app.sock), so the test
// never meets the machine's or another test's server.
#include <cups/cups.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app_server.h"
#include "browser.h"
#include "make_documents.h"
#include "process.h"
#include "test_support.h"

namespace {

using kelvra::test::AppServer;
using kelvra::test::BasicAuthorization;
using kelvra::test::HttpRequest;
using kelvra::test::HttpResponse;

constexpr const char* kPassword = "access-admin-7";
constexpr const char* kResource = "/ipp/print/Plate_Printer";

// The ways a request comes in.
enum class Way {
  kTcpNoPassword,     // over TCP, no credentials
  kTcpWrongPassword,  // over TCP, Basic credentials with a wrong password
  kTcpPassword,       // over TCP, the right password
  kSocketOwner,       // over the control socket as the server's user, no credentials
  kSocketOwnerPassword,
  // `kelvra-app modify -o print-color-mode=...` / `pause` through the control socket as the
  // server's user, with KELVRA_APP_ADMIN_PASSWORD in its environment unset, wrong or right
  kCommandNoPassword,
  kCommandWrongPassword,
  kCommandPassword,
};

// The changes tried.
enum class Change {
  kAddPlate,      // the Plates page's add form
  kPause,         // the home page's "Pause Printing" form
  kDarkness,      // IPP Set-Printer-Attributes printer-darkness-configured
  kMediaDefault,  // IPP Set-Printer-Attributes media-default
  kColorDefault,  // IPP Set-Printer-Attributes print-color-mode-default
};

const char* WayName(Way w) {
  switch (w) {
    case Way::kTcpNoPassword:
      return "TCP without password";
    case Way::kTcpWrongPassword:
      return "TCP with a wrong password";
    case Way::kTcpPassword:
      return "TCP with the password";
    case Way::kSocketOwner:
      return "socket as the server's user";
    case Way::kSocketOwnerPassword:
      return "socket as the server's user with the password";
    case Way::kCommandNoPassword:
      return "kelvra-app sub-command without password";
    case Way::kCommandWrongPassword:
      return "kelvra-app sub-command with a wrong password";
    case Way::kCommandPassword:
      return "kelvra-app sub-command with the password";
  }
  return "?";
}

const char* ChangeName(Change c) {
  switch (c) {
    case Change::kAddPlate:
      return "add a plate";
    case Change::kPause:
      return "pause the printer";
    case Change::kDarkness:
      return "printer-darkness-configured";
    case Change::kMediaDefault:
      return "media-default";
    case Change::kColorDefault:
      return "print-color-mode-default";
  }
  return "?";
}

bool OverSocket(Way w) {
  return w == Way::kSocketOwner || w == Way::kSocketOwnerPassword;
}

bool SubCommand(Way w) {
  return w == Way::kCommandNoPassword || w == Way::kCommandWrongPassword ||
         w == Way::kCommandPassword;
}

std::vector<std::string> Credentials(Way w) {
  if (w == Way::kTcpWrongPassword) return {"Authorization: " + BasicAuthorization("admin", "nope")};
  if (w == Way::kTcpPassword || w == Way::kSocketOwnerPassword) {
    return {"Authorization: " + BasicAuthorization("admin", kPassword)};
  }
  return {};
}

// Whether an HTTP answer has come whole: its body's Content-Length bytes, or a chunked body's
// last chunk.
bool AnswerComplete(const std::string& answer) {
  const size_t split = answer.find("\r\n\r\n");
  if (split == std::string::npos) return false;
  std::string head = answer.substr(0, split);
  std::transform(head.begin(), head.end(), head.begin(), ::tolower);
  const size_t length = head.find("content-length:");
  if (length != std::string::npos) {
    return answer.size() - split - 4 >= std::stoul(head.substr(length + 15));
  }
  if (head.find("chunked") != std::string::npos) {
    return answer.size() >= 5 && answer.compare(answer.size() - 5, 5, "0\r\n\r\n") == 0;
  }
  return false;
}

// One HTTP/1.1 request over a local-domain socket; the status (0: no answer) and the body.
HttpResponse SocketRequest(const std::string& socketPath, const std::string& method,
                           const std::string& path, const std::vector<std::string>& headers,
                           const std::string& body) {
  HttpResponse response;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    response.error = std::string("connect: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return response;
  }
  std::string request =
      method + " " + path + " HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n";
  for (const std::string& h : headers) request += h + "\r\n";
  if (!body.empty()) {
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  if (write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    response.error = "the request was not sent";
    close(fd);
    return response;
  }
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  char buffer[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
    if (AnswerComplete(answer)) break;  // PAPPL may keep the connection open
  }
  close(fd);
  if (answer.compare(0, 5, "HTTP/") == 0 && answer.size() > 12) {
    response.status = std::atoi(answer.c_str() + 9);
  }
  const size_t split = answer.find("\r\n\r\n");
  if (split != std::string::npos) response.body = answer.substr(split + 4);
  return response;
}

// No one types a password here: a refused IPP request stays refused.
const char* NoPassword(const char*, http_t*, const char*, const char*, void*) {
  return nullptr;
}

class AppAccessTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    cupsSetPasswordCB2(NoPassword, nullptr);
    folder_ = kelvra::test::MakeTempFolder("kelvra-access");
    ASSERT_FALSE(folder_.empty());
    chmod(folder_.c_str(), 0755);  // another user may look for the socket in it
    std::vector<std::string> env;
    if (password()) env.push_back(std::string("KELVRA_APP_ADMIN_PASSWORD=") + kPassword);
    std::string error;
    ASSERT_TRUE(app_.Start(&error, env)) << error;
    socket_ = app_.stateDir() + "/kelvra-app.sock";
    struct stat info {};
    ASSERT_EQ(stat(socket_.c_str(), &info), 0) << socket_;
  }
  void TearDown() override {
    app_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }

  bool password() const { return GetParam(); }

  HttpResponse Web(Way way, const std::string& method, const std::string& path,
                   const std::string& body = "") const {
    return OverSocket(way) ? SocketRequest(socket_, method, path, Credentials(way), body)
                           : HttpRequest(app_.port(), method, path, Credentials(way), body);
  }

  // A session value of the page's forms as the administrator sees it: the rows test the rule,
  // not whether a session value can be had.
  std::string Session(const std::string& path) const {
    const HttpResponse page = HttpRequest(
        app_.port(), "GET", path, {"Authorization: " + BasicAuthorization("admin", kPassword)});
    return kelvra::test::FormSessionValue(page.body);
  }

  // Set-Printer-Attributes of one printer attribute; the IPP status.
  ipp_status_t SetAttribute(Way way, const char* name, ipp_tag_t tag, const std::string& keyword,
                            int integer) const {
    http_t* http = OverSocket(way) ? httpConnect2(socket_.c_str(), 0, nullptr, AF_LOCAL,
                                                  HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr)
                                   : httpConnect2("127.0.0.1", app_.port(), nullptr, AF_INET,
                                                  HTTP_ENCRYPTION_NEVER, 1, 10000, nullptr);
    if (http == nullptr) return IPP_STATUS_ERROR_SERVICE_UNAVAILABLE;
    const std::vector<std::string> credentials = Credentials(way);
    if (!credentials.empty()) {
      const std::string value = credentials[0].substr(std::strlen("Authorization: Basic "));
      httpSetAuthString(http, "Basic", value.c_str());
    }
    ipp_t* request = ippNewRequest(IPP_OP_SET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 app_.printerUri().c_str());
    if (tag == IPP_TAG_INTEGER) {
      ippAddInteger(request, IPP_TAG_PRINTER, tag, name, integer);
    } else {
      ippAddString(request, IPP_TAG_PRINTER, tag, name, nullptr, keyword.c_str());
    }
    ippDelete(cupsDoRequest(http, request, kResource));
    const ipp_status_t status = cupsLastError();
    httpClose(http);
    return status;
  }

  // A `kelvra-app` sub-command of this server's state folder (it reaches the server through the
  // control socket), with the way's password in its environment; whether it succeeded.
  bool Command(Way way, const std::vector<std::string>& args, std::string* said) const {
    kelvra::test::ProcessOptions options;
    options.env = {"KELVRA_APP_STATE=" + app_.stateDir(), "KELVRA_APP_CONFIG="};
    if (way == Way::kCommandWrongPassword) options.env.push_back("KELVRA_APP_ADMIN_PASSWORD=nope");
    if (way == Way::kCommandPassword) {
      options.env.push_back(std::string("KELVRA_APP_ADMIN_PASSWORD=") + kPassword);
    }
    options.timeoutMs = 20000;
    // In a session of its own, with no terminal: CUPS would ask there for a password.
    std::vector<std::string> argv = {"setsid", "--wait", KELVRA_APP_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    const kelvra::test::ProcessResult r = kelvra::test::RunProcess(argv, options);
    *said = "exit " + std::to_string(r.status) + ": " + r.out + r.err;
    return !r.timedOut && r.status == 0;
  }

  // Tries the change on the way; whether the server said yes (HTTP 200 with the page's own
  // words, or IPP successful-ok) and whether the printer changed, as read back over IPP.
  struct Outcome {
    bool answeredYes = false;
    bool changed = false;
    std::string detail;
  };
  Outcome Try(Way way, Change change, int row) {
    Outcome o;
    switch (change) {
      case Change::kAddPlate: {
        const std::string plate = "Row" + std::to_string(row);
        const std::string media = "om_row" + std::to_string(row) + "-35mmx120mm_35x120mm";
        const HttpResponse r = Web(way, "POST", "/Plate_Printer/plates",
                                   "session=" + Session("/Plate_Printer/plates") +
                                       "&action=add&name=" + plate + "&width=35&length=120");
        o.answeredYes = r.status == 200 && r.body.find("Added the plate") != std::string::npos;
        const std::vector<std::string> names = app_.PrinterStrings("media-supported");
        o.changed = std::find(names.begin(), names.end(), media) != names.end();
        o.detail = "HTTP " + std::to_string(r.status) + " " + r.error;
        break;
      }
      case Change::kPause: {
        if (SubCommand(way)) {
          o.answeredYes = Command(way, {"pause", "-d", AppServer::kPrinter}, &o.detail);
        } else {
          const HttpResponse r =
              Web(way, "POST", "/Plate_Printer/",
                  "session=" + Session("/Plate_Printer/") + "&action=pause-printer");
          o.answeredYes = r.status == 200 && r.body.find("Printer paused.") != std::string::npos;
          o.detail = "HTTP " + std::to_string(r.status) + " " + r.error;
        }
        o.changed = app_.PrinterInteger("printer-state") == IPP_PSTATE_STOPPED;
        if (o.changed) {  // back to work for the next row, as the administrator
          const HttpResponse back =
              HttpRequest(app_.port(), "POST", "/Plate_Printer/",
                          {"Authorization: " + BasicAuthorization("admin", kPassword)},
                          "session=" + Session("/Plate_Printer/") + "&action=resume-printer");
          EXPECT_EQ(back.status, 200);
          EXPECT_NE(app_.PrinterInteger("printer-state"), IPP_PSTATE_STOPPED);
        }
        break;
      }
      case Change::kDarkness: {
        const int value = 10 + row;  // a value of this row only
        const ipp_status_t s =
            SetAttribute(way, "printer-darkness-configured", IPP_TAG_INTEGER, "", value);
        o.answeredYes = s == IPP_STATUS_OK;
        o.changed = app_.PrinterInteger("printer-darkness-configured") == value;
        o.detail = ippErrorString(s);
        break;
      }
      case Change::kMediaDefault: {
        // Each row flips the default between two built-in plates.
        const std::string now = app_.PrinterStrings("media-default").empty()
                                    ? ""
                                    : app_.PrinterStrings("media-default")[0];
        const std::string other = now == "om_plate-40mmx150mm_40x150mm"
                                      ? "om_plate-80mmx500mm_80x500mm"
                                      : "om_plate-40mmx150mm_40x150mm";
        const ipp_status_t s = SetAttribute(way, "media-default", IPP_TAG_KEYWORD, other, 0);
        o.answeredYes = s == IPP_STATUS_OK;
        o.detail = ippErrorString(s);
        const std::vector<std::string> after = app_.PrinterStrings("media-default");
        o.changed = !after.empty() && after[0] == other;
        break;
      }
      case Change::kColorDefault: {
        const std::vector<std::string> before = app_.PrinterStrings("print-color-mode-default");
        const std::string other = !before.empty() && before[0] == "color" ? "monochrome" : "color";
        if (SubCommand(way)) {
          o.answeredYes =
              Command(way, {"modify", "-d", AppServer::kPrinter, "-o", "print-color-mode=" + other},
                      &o.detail);
        } else {
          const ipp_status_t s =
              SetAttribute(way, "print-color-mode-default", IPP_TAG_KEYWORD, other, 0);
          o.answeredYes = s == IPP_STATUS_OK;
          o.detail = ippErrorString(s);
        }
        const std::vector<std::string> after = app_.PrinterStrings("print-color-mode-default");
        o.changed = !after.empty() && after[0] == other;
        break;
      }
    }
    return o;
  }

  AppServer app_;
  std::string folder_;
  std::string socket_;
};

TEST_P(AppAccessTest, EveryChangeOnEveryWayInFollowsTheOneRule) {
  struct Row {
    Way way;
    Change change;
    bool withPassword;     // the expected answer with a password set
    bool withoutPassword;  // and without one
    const char* why;
  } rows[] = {
      // With a password only the password lets a change in; without one the port is open (it is
      // loopback unless the administrator chose otherwise).
      {Way::kTcpNoPassword, Change::kAddPlate, false, true, "a page without the login"},
      {Way::kTcpWrongPassword, Change::kAddPlate, false, true, "a wrong password"},
      {Way::kTcpPassword, Change::kAddPlate, true, true, "the password"},
      {Way::kTcpNoPassword, Change::kPause, false, true, "a home-page action without the login"},
      {Way::kTcpWrongPassword, Change::kPause, false, true, "a home-page action, wrong password"},
      {Way::kTcpPassword, Change::kPause, true, true, "a home-page action with the password"},
      {Way::kTcpNoPassword, Change::kDarkness, false, true, "IPP from loopback"},
      {Way::kTcpWrongPassword, Change::kDarkness, false, true, "IPP with a wrong password"},
      {Way::kTcpPassword, Change::kDarkness, true, true, "IPP with the password"},
      {Way::kTcpNoPassword, Change::kMediaDefault, false, true, "IPP from loopback"},
      {Way::kTcpPassword, Change::kMediaDefault, true, true, "IPP with the password"},
      {Way::kTcpNoPassword, Change::kColorDefault, false, true, "IPP from loopback"},
      {Way::kTcpPassword, Change::kColorDefault, true, true, "IPP with the password"},
      // The control socket reaches the server's own user only (below); the application's pages
      // ask it for the password alike.
      {Way::kSocketOwner, Change::kAddPlate, false, true, "the socket's user, no login"},
      {Way::kSocketOwnerPassword, Change::kAddPlate, true, true, "the socket's user, login"},
      {Way::kSocketOwner, Change::kPause, false, true, "the socket's user, no login"},
      {Way::kSocketOwnerPassword, Change::kPause, true, true, "the socket's user, login"},
      // PAPPL's own IPP handlers on the socket follow the rule too, and so do the sub-commands
      // that go through them.
      {Way::kSocketOwner, Change::kDarkness, false, true, "PAPPL's IPP on the socket, no login"},
      {Way::kSocketOwnerPassword, Change::kDarkness, true, true, "PAPPL's IPP on the socket"},
      {Way::kSocketOwner, Change::kColorDefault, false, true, "PAPPL's IPP on the socket"},
      {Way::kCommandNoPassword, Change::kColorDefault, false, true, "modify, no password"},
      {Way::kCommandWrongPassword, Change::kColorDefault, false, true, "modify, wrong password"},
      {Way::kCommandPassword, Change::kColorDefault, true, true, "modify with the password"},
      {Way::kCommandNoPassword, Change::kPause, false, true, "pause, no password"},
      {Way::kCommandWrongPassword, Change::kPause, false, true, "pause, wrong password"},
      {Way::kCommandPassword, Change::kPause, true, true, "pause with the password"},
  };
  int row = 0;
  for (const Row& r : rows) {
    ++row;
    SCOPED_TRACE(std::string(WayName(r.way)) + " / " + ChangeName(r.change) + " (" + r.why + ")");
    const bool expected = password() ? r.withPassword : r.withoutPassword;
    const Outcome o = Try(r.way, r.change, row);
    EXPECT_EQ(o.answeredYes, expected) << o.detail;
    EXPECT_EQ(o.changed, expected) << o.detail;
  }
  // Printing stays open, with a password set or not.
  kelvra::test::WriteRgbPng(
      app_.File("dot.png"), 472, 1771,
      [](int x, int y) {
        return x < 50 && y < 50 ? kelvra::test::Rgb8{0, 0, 0} : kelvra::test::Rgb8{};
      },
      300);
  const AppServer::JobOutcome job = app_.Print(app_.File("dot.png"), "image/png", {});
  EXPECT_TRUE(job.finished) << job.error;
  EXPECT_EQ(job.state, "completed") << job.message;
  // A refused browser request is answered "401 Unauthorized" with the challenge that makes a
  // browser ask for the password; the status page itself stays open and shows no form.
  if (password()) {
    const HttpResponse refused =
        HttpRequest(app_.port(), "POST", "/Plate_Printer/", {}, "session=x&action=pause-printer");
    EXPECT_EQ(refused.status, 401);
    EXPECT_NE(refused.Header("WWW-Authenticate").find("Basic"), std::string::npos);
  }
  // "Log In to Change" asks for the password on purpose, and with it shows the forms.
  if (password()) {
    EXPECT_EQ(HttpRequest(app_.port(), "GET", "/Plate_Printer/?login=1").status, 401);
    const HttpResponse in =
        HttpRequest(app_.port(), "GET", "/Plate_Printer/?login=1",
                    {"Authorization: " + BasicAuthorization("admin", kPassword)});
    EXPECT_EQ(in.status, 200);
    EXPECT_NE(in.body.find("value=\"pause-printer\""), std::string::npos);
  }
  const HttpResponse status = HttpRequest(app_.port(), "GET", "/Plate_Printer/");
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.body.find("Idle"), std::string::npos);
  EXPECT_EQ(status.body.find("name=\"session\"") == std::string::npos, password());
  // The last job follows the Jobs page's rule.
  for (const char* path : {"/Plate_Printer/jobs", "/Plate_Printer/last-job"}) {
    EXPECT_EQ(HttpRequest(app_.port(), "GET", path).status, password() ? 401 : 200) << path;
  }
}

// The control socket is the server user's only: its mode says so, and another user cannot
// connect to it, with a password set or not.
TEST_P(AppAccessTest, TheControlSocketIsTheServerUsersOnly) {
  struct stat info {};
  ASSERT_EQ(stat(socket_.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());

  if (geteuid() != 0) GTEST_SKIP() << "another user's connection needs root to become nobody";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  int channel[2];
  ASSERT_EQ(pipe(channel), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(channel[0]);
    int result = -1;
    if (setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0) {
      const HttpResponse r = SocketRequest(socket_, "POST", "/Plate_Printer/plates", {},
                                           "action=add&name=ByNobody&width=33&length=111");
      result = r.status;  // 0 when the connection was refused
    }
    (void)!write(channel[1], &result, sizeof result);
    _exit(0);
  }
  close(channel[1]);
  int result = -2;
  pollfd p{channel[0], POLLIN, 0};
  if (poll(&p, 1, 20000) > 0) (void)!read(channel[0], &result, sizeof result);
  close(channel[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(result, 0) << "nobody reached the control socket (HTTP " << result << ")";
  const std::vector<std::string> names = app_.PrinterStrings("media-supported");
  EXPECT_EQ(std::count(names.begin(), names.end(), "om_bynobody-33mmx111mm_33x111mm"), 0);
}

INSTANTIATE_TEST_SUITE_P(PasswordSetOrNot, AppAccessTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "WithPassword" : "WithoutPassword";
                         });

}  // namespace
