/*
 * Starts a headless Chromium on two pipes and turns page-level actions into protocol commands,
 * then, apart from that, speaks plain HTTP over a loopback socket. Page actions go through Send,
 * which writes one numbered command and reads messages until the answer with that number comes;
 * events met on the way go to Note, which keeps them and records the status and loader of a page
 * document. WaitForLoad reads that shared state, so Open and Submit reset it before they start a
 * navigation. Stop works on a half-started browser too, which is why Start calls it once the
 * process exists. The HTTP half shares no state with the browser and works on strings.
 */
#include "browser.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

extern char** environ;

namespace kelvra::test {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kCommandMs = 30000;  // an answer to one command
constexpr int kStopMs = 5000;      // the browser's own ending before it is killed

// Cut off at 0 because poll takes a negative timeout as "wait forever"; with 0 it still reports
// data that is already there.
int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// A pipe may take fewer bytes than offered, so the rest is offered again until it is written; a
// signal that interrupts the write is no failure.
bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Each letter adds 6 bits, and a byte is taken from the top once 8 are held. "TWFu" gives 19, 22,
// 5, 46: after two letters 12 bits hold 1238, and 1238 >> 4 is 77, 'M'; the 4 bits left begin the
// next byte. Bits left at the end (fewer than 8) are padding and are dropped.
std::vector<unsigned char> Base64Decode(const std::string& text) {
  std::vector<unsigned char> out;
  unsigned value = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') {
      v = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      v = c - 'a' + 26;
    } else if (c >= '0' && c <= '9') {
      v = c - '0' + 52;
    } else if (c == '+') {
      v = 62;
    } else if (c == '/') {
      v = 63;
    } else {
      continue;  // '=' and line breaks
    }
    // Bytes already taken stay in the upper bits until they are shifted out of the unsigned value;
    // the mask with 0xff below keeps them out of the result.
    value = (value << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((value >> bits) & 0xff));
    }
  }
  return out;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter: std::tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace

// ---- Browser -----------------------------------------------------------------------------------

Browser::~Browser() {
  Stop();
}

bool Browser::Start(const std::string& folder, int width, int height, std::string* error) {
  const std::string profile = folder + "/profile";
  // The results are not looked at, since a folder that exists already is fine. The outer folder
  // comes first: mkdir makes one level only.
  mkdir(folder.c_str(), 0700);
  mkdir(profile.c_str(), 0700);
  int toBrowser[2], fromBrowser[2];
  // Close-on-exec keeps these four descriptors out of the browser, apart from the two copied to 3
  // and 4 below.
  if (pipe2(toBrowser, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  if (pipe2(fromBrowser, O_CLOEXEC) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    // The first pipe is open by now and pid_ is not yet set, so Stop would not close it.
    close(toBrowser[0]);
    close(toBrowser[1]);
    return false;
  }
  std::vector<std::string> args = {
      "/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
      "--user-data-dir=" + profile,
      "--window-size=" + std::to_string(width) + "," + std::to_string(height), "--no-first-run",
      "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
      "--disable-sync", "--password-store=basic", "--hide-scrollbars", "--lang=en-US",
      // Loopback only: PAPPL's style sheet asks for web fonts,
      // which a test must neither fetch nor wait for.
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1", "about:blank"};
  std::vector<std::string> env;
  // The inherited HOME is left out before the new one is added; with two entries it would depend
  // on the lookup which one counts.
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "HOME=", 5) != 0) env.emplace_back(*e);
  }
  env.push_back("HOME=" + folder);
  // These arrays point into the strings of args and env, so neither vector may change between here
  // and posix_spawn. Both lists end with a null pointer, as exec requires.
  std::vector<char*> argp, envp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const std::string log = folder + "/chromium.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added: descriptor 1 must be the log already when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The copies made by dup2 do not carry close-on-exec, so 3 and 4 stay open in the browser.
  posix_spawn_file_actions_adddup2(&actions, toBrowser[0], 3);
  posix_spawn_file_actions_adddup2(&actions, fromBrowser[1], 4);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Group 0 means a new group whose id is the child's own pid; Stop relies on this when it signals
  // -pid_.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argp[0], &actions, &attributes, argp.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The browser's ends are closed here. Were fromBrowser[1] kept open, a read would not see the
  // end of the pipe when the browser ends.
  close(toBrowser[0]);
  close(fromBrowser[1]);
  // posix_spawn returns the error number itself, so the message uses that and not errno.
  if (spawned != 0) {
    close(toBrowser[1]);
    close(fromBrowser[0]);
    *error = std::string("chromium cannot be started: ") + std::strerror(spawned);
    return false;
  }
  // From here on Stop can end the process and close the pipes, so the failures below call it.
  pid_ = pid;
  toBrowser_ = toBrowser[1];
  fromBrowser_ = fromBrowser[0];

  // One page of our own, attached in flat mode: its commands carry its session id.
  std::string result;
  // Sent to the browser as a whole (toPage false), as there is no page session yet.
  if (!Send("Target.createTarget", R"({"url":"about:blank"})", false, &result, error)) {
    Stop();
    return false;
  }
  const std::string target = json::parse(result).value("targetId", "");
  if (!Send("Target.attachToTarget", json({{"targetId", target}, {"flatten", true}}).dump(), false,
            &result, error)) {
    Stop();
    return false;
  }
  // Has to be set before the commands below, which are addressed to the page by this id.
  session_ = json::parse(result).value("sessionId", "");
  // The Network domain brings the responses from which Note takes status and loader, so it must be
  // on before the first Open.
  for (const char* domain : {"Page.enable", "Network.enable", "Runtime.enable"}) {
    if (!Send(domain, "{}", true, &result, error)) {
      Stop();
      return false;
    }
  }
  // The load events named by the document they belong to (WaitForLoad).
  if (!Send("Page.setLifecycleEventsEnabled", json({{"enabled", true}}).dump(), true, &result,
            error)) {
    Stop();
    return false;
  }
  return true;
}

// Asks the browser to close, polls for its end for up to kStopMs, kills what is left of its group,
// reaps it and clears the state so that Start can be called again. Without a running browser it
// does nothing, so a second call is harmless.
void Browser::Stop() {
  if (pid_ <= 0) return;
  std::string ignored;
  if (toBrowser_ >= 0) {
    const std::string close = json({{"id", nextId_++}, {"method", "Browser.close"}}).dump();
    // The size is one more than the text's, so the string's closing NUL goes out as the end of the
    // message.
    WriteAll(toBrowser_, close.c_str(), close.size() + 1);
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kStopMs);
  int status = 0;
  bool ended = false;
  while (!ended && RemainingMs(deadline) > 0) {
    // WNOHANG returns 0 while the browser runs. An error other than an interruption also counts as
    // ended, because there is then no child to wait for.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    ended = r == pid_ || (r < 0 && errno != EINTR);
    if (!ended) {
      const timespec pause{0, 20'000'000};
      nanosleep(&pause, nullptr);
    }
  }
  // The browser's helpers share its process group; none of them may outlive the test.
  kill(-pid_, SIGKILL);
  // The wait has no time limit, but it follows a SIGKILL, and it keeps the browser from staying
  // behind as a zombie.
  if (!ended) waitpid(pid_, &status, 0);
  pid_ = -1;
  if (toBrowser_ >= 0) close(toBrowser_);
  if (fromBrowser_ >= 0) close(fromBrowser_);
  toBrowser_ = fromBrowser_ = -1;
  session_.clear();
  pending_.clear();
  events_.clear();
}

// Reads do not follow message borders, so bytes collect in pending_ until a NUL is found. If one
// read brings a whole message and the start of the next, the first is returned and the rest waits
// for the next call. The buffer is searched before polling, since a message held there would not
// make the pipe readable.
bool Browser::ReadMessage(int timeoutMs, std::string* text, std::string* error) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      *text = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return true;
    }
    pollfd fd{fromBrowser_, POLLIN, 0};
    const int ready = poll(&fd, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) {
      *error = "the browser did not answer within " + std::to_string(timeoutMs) + " ms";
      return false;
    }
    char buffer[65536];
    const ssize_t n = read(fromBrowser_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // 0 bytes means that the writing end is closed, which is how a browser that ended or crashed
    // shows itself.
    if (n <= 0) {
      *error = "the browser closed its pipe (see chromium.log)";
      return false;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

// Takes in one event. A document response replaces status_ and loader_ and empties the list, after
// which the event itself is stored like the others. A text that is not JSON is dropped without an
// exception.
void Browser::Note(const std::string& eventJson) {
  const json event = json::parse(eventJson, nullptr, false);
  if (event.is_discarded()) return;
  if (event.value("method", "") == "Network.responseReceived") {
    const json& params = event["params"];
    if (params.value("type", "") == "Document") {
      status_ = params["response"].value("status", 0);
      loader_ = params.value("loaderId", "");
      events_.clear();  // what came before belongs to the page that is left
    }
  }
  events_.push_back(eventJson);
}

// The command's id ties the answer to it. Events read meanwhile go to Note, so a page's response
// or load that comes before the answer is not lost. On failure *resultJson is left as it was and
// *error begins with the method's name.
bool Browser::Send(const std::string& method, const std::string& paramsJson, bool toPage,
                   std::string* resultJson, std::string* error) {
  if (pid_ <= 0) {
    *error = "the browser is not running";
    return false;
  }
  const int id = nextId_++;
  json command = {{"id", id}, {"method", method}, {"params", json::parse(paramsJson)}};
  if (toPage) command["sessionId"] = session_;
  const std::string text = command.dump();
  if (!WriteAll(toBrowser_, text.c_str(), text.size() + 1)) {
    *error = method + ": the browser's pipe is closed";
    return false;
  }
  // One deadline covers the whole wait; a steady stream of events cannot extend it.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kCommandMs);
  for (;;) {
    std::string message;
    if (!ReadMessage(RemainingMs(deadline), &message, error)) {
      *error = method + ": " + *error;
      return false;
    }
    const json answer = json::parse(message, nullptr, false);
    if (answer.is_discarded()) continue;
    if (!answer.contains("id")) {
      Note(message);
      continue;
    }
    // An answer with another id belongs to an earlier command, for instance one whose wait had run
    // out.
    if (answer["id"] != id) continue;
    if (answer.contains("error")) {
      *error = method + ": " + answer["error"].dump();
      return false;
    }
    *resultJson = answer.contains("result") ? answer["result"].dump() : "{}";
    return true;
  }
}

// Looks through the kept events first, because Send may have stored the load event while it waited
// for its own answer; then it reads one message at a time and looks again.
bool Browser::WaitForLoad(std::string* error) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kCommandMs);
  for (;;) {
    // The load of the document that came (its pictures and styles with it), known by its
    // loader: the page that is left, or an error page shown before, may still fire its own.
    for (const std::string& e : events_) {
      // While status_ is 0 no document has arrived since the reset, so a load event now is not the
      // one awaited. The plain text search spares parsing the many other events.
      if (status_ == 0 || e.find("\"Page.lifecycleEvent\"") == std::string::npos) continue;
      const json event = json::parse(e, nullptr, false);
      if (event.is_discarded()) continue;
      const json& params = event["params"];
      if (params.value("name", "") == "load" && params.value("loaderId", "") == loader_) {
        events_.clear();
        return true;
      }
    }
    // These were checked and did not match, so they need not be looked at again.
    events_.clear();
    std::string message;
    if (!ReadMessage(RemainingMs(deadline), &message, error)) {
      *error = "waiting for the page to load: " + *error;
      return false;
    }
    Note(message);
  }
}

bool Browser::SetHeaders(const std::vector<std::pair<std::string, std::string>>& headers,
                         std::string* error) {
  json fields = json::object();
  // The fields form a JSON object, so a name given twice keeps its last value.
  for (const auto& [name, value] : headers) fields[name] = value;
  std::string result;
  return Send("Network.setExtraHTTPHeaders", json({{"headers", fields}}).dump(), true, &result,
              error);
}

bool Browser::Open(const std::string& url, std::string* error) {
  // Reset before the command goes out: the document's response can arrive before the answer to
  // Page.navigate, and clearing afterwards would throw it away.
  events_.clear();
  status_ = 0;
  loader_.clear();
  std::string result;
  if (!Send("Page.navigate", json({{"url", url}}).dump(), true, &result, error)) return false;
  const json r = json::parse(result);
  // The navigation failed at once, for instance because the connection was refused; the reason is
  // reported without waiting for a load.
  if (r.contains("errorText")) {
    *error = url + ": " + r["errorText"].get<std::string>();
    return false;
  }
  return WaitForLoad(error);
}

bool Browser::Submit(const std::string& script, std::string* error) {
  // Reset before the script runs, as in Open. A script that starts no navigation leaves status_ at
  // 0, and the wait ends in its timeout error.
  events_.clear();
  status_ = 0;
  loader_.clear();
  std::string value;
  if (!Evaluate(script, &value, error)) return false;
  return WaitForLoad(error);
}

// 1 + 1 gives "2", true gives "true" and null gives "null", while undefined has no value field and
// gives "". An exception in the script makes the call fail, with its details in *error.
bool Browser::Evaluate(const std::string& expression, std::string* value, std::string* error) {
  std::string result;
  if (!Send("Runtime.evaluate", json({{"expression", expression}, {"returnByValue", true}}).dump(),
            true, &result, error)) {
    return false;
  }
  const json r = json::parse(result);
  if (r.contains("exceptionDetails")) {
    *error = expression + ": " + r["exceptionDetails"].dump();
    return false;
  }
  const json& v = r["result"];
  if (!v.contains("value")) {
    *value = "";
  } else if (v["value"].is_string()) {
    *value = v["value"].get<std::string>();
  } else {
    *value = v["value"].dump();
  }
  return true;
}

std::string Browser::Text() {
  std::string value, error;
  return Evaluate("document.body ? document.body.innerText : ''", &value, &error) ? value : "";
}

bool Browser::Screenshot(const std::string& path, std::string* error) {
  std::string result;
  if (!Send("Page.getLayoutMetrics", "{}", true, &result, error)) return false;
  const json metrics = json::parse(result);
  const json& size = metrics["cssContentSize"];
  const int width = static_cast<int>(size.value("width", 800.0));
  // Capped so that a very long page does not ask for a huge picture: one of 12000 pixels is cut at
  // 8000.
  const int height = std::min(static_cast<int>(size.value("height", 600.0)), 8000);
  // The window made as tall as the page for the picture, so what is fixed to the window's
  // bottom (a footer) is drawn at the page's bottom, not across its middle.
  const json window = {
      {"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}};
  if (!Send("Emulation.setDeviceMetricsOverride", window.dump(), true, &result, error)) {
    return false;
  }
  const bool taken = Send("Page.captureScreenshot", R"({"format":"png"})", true, &result, error);
  std::string ignored;
  // Undone whether or not the picture was taken, or later pages would keep the tall window. Its
  // outcome goes to a separate string, so the capture's result and error survive.
  Send("Emulation.clearDeviceMetricsOverride", "{}", true, &ignored, &ignored);
  if (!taken) return false;
  const std::vector<unsigned char> png = Base64Decode(json::parse(result).value("data", ""));
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out || png.empty()) {
    *error = path + ": the screenshot cannot be written";
    return false;
  }
  return true;
}

// ---- HTTP --------------------------------------------------------------------------------------

std::string HttpResponse::Header(const std::string& name) const {
  for (const auto& [n, v] : headers) {
    if (SameName(n, name)) return v;
  }
  return "";
}

std::vector<std::string> HttpResponse::Cookies() const {
  std::vector<std::string> cookies;
  for (const auto& [n, v] : headers) {
    // "a=b; Path=/" gives "a=b"; without a semicolon find returns npos and the whole value is
    // kept.
    if (SameName(n, "Set-Cookie")) cookies.push_back(v.substr(0, v.find(';')));
  }
  return cookies;
}

// Matches the literal text, so the name attribute must come directly before the value attribute,
// both in double quotes.
std::string FormSessionValue(const std::string& html) {
  const std::string marker = "name=\"session\" value=\"";
  const size_t at = html.find(marker);
  if (at == std::string::npos) return "";
  const size_t start = at + marker.size();
  return html.substr(start, html.find('"', start) - start);
}

// "a b&c" becomes "a+b%26c". It works byte by byte, so a UTF-8 letter of two bytes becomes two
// escapes.
std::string FormEncode(const std::string& value) {
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // Room for the percent sign, two digits and the closing NUL; an unsigned char needs no more
      // than two hex digits.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Three bytes make 24 bits, written as four digits of 6 bits. "a:b" is 0x613A62, which splits into
// 24, 19, 41, 34 and gives "YTpi".
std::string BasicAuthorization(const std::string& user, const std::string& password) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::string in = user + ":" + password;
  std::string out;
  for (size_t i = 0; i < in.size(); i += 3) {
    const size_t n = std::min<size_t>(3, in.size() - i);
    unsigned v = 0;
    for (size_t k = 0; k < 3; ++k) {
      v = (v << 8) | (k < n ? static_cast<unsigned char>(in[i + k]) : 0u);
    }
    for (size_t k = 0; k < 4; ++k) {
      // n bytes fill n + 1 digits and the rest is padding: "a:" (an empty password) has n = 2 and
      // gives "YTo=".
      out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return "Basic " + out;
}

namespace {

// The body of a chunked answer put together; false when it is cut short.
bool Dechunk(const std::string& chunked, std::string* body) {
  size_t at = 0;
  body->clear();
  for (;;) {
    const size_t line = chunked.find("\r\n", at);
    if (line == std::string::npos) return false;
    // The size is hexadecimal, and strtoul stops at a chunk extension after it. In
    // "4\r\nWiki\r\n0\r\n\r\n" the first size is 4, the data starts at 3 and the next size line at
    // 9, where 0 ends the body.
    const unsigned long size = std::strtoul(chunked.substr(at, line - at).c_str(), nullptr, 16);
    at = line + 2;
    if (size == 0) return true;
    if (at + size > chunked.size()) return false;
    body->append(chunked, at, size);
    // Steps over the data and the line break that closes it.
    at += size + 2;
  }
}

// True when raw holds a whole answer: its head, and a body of its Content-Length or ended by the
// last chunk. An answer with neither ends when the server closes the connection.
bool WholeAnswer(const std::string& raw) {
  const size_t headEnd = raw.find("\r\n\r\n");
  if (headEnd == std::string::npos) return false;
  const std::string head = raw.substr(0, headEnd + 2);
  std::string lower;
  // Lower case for the search only; the length stays the same, so a position found here also holds
  // in head.
  for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Starting the pattern with the line break ties it to the beginning of a header line.
  const size_t length = lower.find("\r\ncontent-length:");
  if (length != std::string::npos) {
    // 17 is the length of "\r\ncontent-length:"; strtoul skips the space after it and stops at the
    // line's end.
    const size_t size = std::strtoul(head.c_str() + length + 17, nullptr, 10);
    return raw.size() >= headEnd + 4 + size;
  }
  if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
    std::string body;
    return Dechunk(raw.substr(headEnd + 4), &body);
  }
  return false;
}

}  // namespace

HttpResponse HttpRequest(int port, const std::string& method, const std::string& path,
                         const std::vector<std::string>& headers, const std::string& body,
                         int timeoutMs) {
  HttpResponse response;
  // Non-blocking, so that a slow connect also falls under the deadline: connect returns
  // EINPROGRESS and the poll loop below waits for it.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    response.error = std::string("socket: ") + std::strerror(errno);
    return response;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
      errno != EINPROGRESS) {
    response.error = std::string("connect: ") + std::strerror(errno);
    close(fd);
    return response;
  }
  std::string request = method + " " + path +
                        " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  // A Content-Type or Content-Length among the headers given is sent instead of the form's.
  auto given = [&headers](const char* name) {
    for (const std::string& h : headers) {
      if (strncasecmp(h.c_str(), name, std::strlen(name)) == 0) return true;
    }
    return false;
  };
  for (const std::string& h : headers) request += h + "\r\n";
  // A POST with an empty body still gets its Content-Length: 0, which tells the server that
  // nothing follows.
  if (!body.empty() || method == "POST") {
    if (!given("Content-Type:")) request += "Content-Type: application/x-www-form-urlencoded\r\n";
    if (!given("Content-Length:")) {
      request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
  }
  request += "\r\n" + body;

  // Sent and read with poll, so that neither a full socket nor a silent server outlasts the bound.
  // The server may keep the connection open after the answer: the answer ends where its length
  // or its last chunk says.
  size_t sent = 0;
  std::string raw;
  bool done = false;
  while (!done && !WholeAnswer(raw)) {
    // Reading is watched even while sending, so an answer given before the whole request is taken
    // is not missed. Once all is sent POLLOUT is dropped, as a writable socket would make poll
    // return at once again and again.
    pollfd p{fd, static_cast<short>(sent < request.size() ? POLLOUT | POLLIN : POLLIN), 0};
    const int ready = poll(&p, 1, RemainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      response.error =
          method + " " + path + ": no whole answer within " + std::to_string(timeoutMs) + " ms";
      close(fd);
      return response;
    }
    if ((p.revents & POLLOUT) && sent < request.size()) {
      // MSG_NOSIGNAL turns a connection closed by the server into an error; otherwise SIGPIPE
      // would end the test process.
      const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n > 0) sent += static_cast<size_t>(n);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      char buffer[65536];
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        raw.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        // The server closed the connection or it failed. What has come so far is judged below,
        // which is also how an answer without a length or chunks ends.
        done = true;
      }
    }
  }
  close(fd);

  const size_t headEnd = raw.find("\r\n\r\n");
  if (raw.compare(0, 5, "HTTP/") != 0 || headEnd == std::string::npos) {
    response.error = method + " " + path + ": not an HTTP answer: " + raw.substr(0, 200);
    return response;
  }
  const size_t space = raw.find(' ');
  // The status is the number after the first space: "HTTP/1.1 404 Not Found" gives 404.
  response.status = std::atoi(raw.c_str() + space + 1);
  size_t at = raw.find("\r\n") + 2;
  while (at < headEnd) {
    // The last header's line break is the one at headEnd, so it is found too, and the step past it
    // ends the loop.
    const size_t end = raw.find("\r\n", at);
    const std::string line = raw.substr(at, end - at);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t value = colon + 1;
      while (value < line.size() && line[value] == ' ') ++value;
      // Repeated headers stay separate and in order, which Cookies needs for several Set-Cookie
      // lines.
      response.headers.emplace_back(line.substr(0, colon), line.substr(value));
    }
    at = end + 2;
  }
  const std::string rest = raw.substr(headEnd + 4);
  if (SameName(response.Header("Transfer-Encoding"), "chunked")) {
    // On failure the status, the headers and the chunks put together so far stay in the response
    // beside the error.
    if (!Dechunk(rest, &response.body)) response.error = "the chunked answer is cut short";
  } else {
    response.body = rest;
  }
  return response;
}

}  // namespace kelvra::test
