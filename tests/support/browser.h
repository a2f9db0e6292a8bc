// A real web browser for the tests: headless Chromium driven through its DevTools protocol over
// a pipe, and a small HTTP client for requests a browser would not make.
//
// Browser::Start runs `chromium --headless --remote-debugging-pipe` in a process group of its
// own, with a user-data folder and HOME inside the folder given (made when missing) (so no user's
// profile is read or written), names for no host but 127.0.0.1 (nothing leaves the machine), and
// opens one page. The protocol's messages are JSON texts, each ended by a NUL byte: the browser
// reads commands on its descriptor 3 and writes answers and events on descriptor 4. Every command
// waits a bounded time for its answer; events that come meanwhile are kept for the waits that look
// for them. Stop (also run by the destructor) closes the browser, waits a bounded time, then kills
// its process group. Chromium's own output goes to chromium.log in the folder.
//
// Open loads a URL and waits for the load event of the document it received (known by its
// loader, so a late event of the page that is left is not taken for it); Submit runs a script
// that starts a navigation (a form's submission) and waits the same way. status() is the HTTP
// status of the last page document the browser received. A Browser belongs to the thread that
// started it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace kelvra::test {

class Browser {
 public:
  Browser() = default;
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // False with *error when the browser does not start or does not answer.
  bool Start(const std::string& folder, int width, int height, std::string* error);
  void Stop();

  // Header lines sent with every later request of the page ("Authorization": "Basic ...");
  // an empty list sends none.
  bool SetHeaders(const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string* error);
  bool Open(const std::string& url, std::string* error);
  bool Submit(const std::string& script, std::string* error);
  // The value of a script expression: a string as it is, anything else as JSON.
  bool Evaluate(const std::string& expression, std::string* value, std::string* error);
  // The page's visible text (document.body.innerText); "" when it cannot be read.
  std::string Text();
  // The whole page (not only the window) as a PNG file.
  bool Screenshot(const std::string& path, std::string* error);
  int status() const { return status_; }

 private:
  bool Send(const std::string& method, const std::string& paramsJson, bool toPage,
            std::string* resultJson, std::string* error);
  bool ReadMessage(int timeoutMs, std::string* text, std::string* error);
  bool WaitForLoad(std::string* error);
  void Note(const std::string& eventJson);

  pid_t pid_ = -1;
  int toBrowser_ = -1, fromBrowser_ = -1;
  int nextId_ = 1;
  std::string session_;  // the page's session id
  std::string pending_;  // bytes read after the last whole message
  std::vector<std::string> events_;
  int status_ = 0;
  std::string loader_;  // the loader of the last page document received
};

struct HttpResponse {
  int status = 0;  // 0: no answer (see error)
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string error;
  // The first header of that name (letter case ignored), or "".
  std::string Header(const std::string& name) const;
  // "name=value" of every Set-Cookie header, without its attributes.
  std::vector<std::string> Cookies() const;
};

// One HTTP/1.1 request to 127.0.0.1:port (Connection: close), with the extra header lines
// given ("Cookie: a=b"); a body is sent as application/x-www-form-urlencoded unless the headers
// give its Content-Type (and its Content-Length, which is then sent as given). Bounded by
// timeoutMs. A chunked answer is put together.
HttpResponse HttpRequest(int port, const std::string& method, const std::string& path,
                         const std::vector<std::string>& headers = {}, const std::string& body = "",
                         int timeoutMs = 15000);

// The session value (the CSRF token PAPPL's forms carry) of a page's first form; "" when it has
// none.
std::string FormSessionValue(const std::string& html);
// A value as a form sends it (application/x-www-form-urlencoded).
std::string FormEncode(const std::string& value);
// "Basic BASE64(user:password)", the value of an Authorization header.
std::string BasicAuthorization(const std::string& user, const std::string& password);

}  // namespace kelvra::test
