// Who may change what (see web_auth.h).
#include "app/web_auth.h"

#include <cups/cups.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace kelvra::app {

namespace {

// Compares without stopping at the first difference, so the time taken tells nothing of where
// a guess went wrong.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  // An XOR is zero only where two characters agree, and the OR keeps each bit once it is set, so
  // one mismatch anywhere leaves a non-zero result. For "ab" and "aa" the last step gives 'b' ^
  // 'a' = 3.
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// Whether the peer of a control-socket connection is the user the server runs as.
bool PeerIsOwner(http_t* http) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel supplies these credentials, not the request. A failed call counts as a foreign
  // peer, so MayChange then refuses.
  if (getsockopt(httpGetFd(http), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return false;
  return size == sizeof peer && peer.uid == geteuid();
}

// The IPP operations open to every client: printing, a client's own jobs, reading status and
// subscriptions to it. PAPPL asks the callback for some of them too (its print group check).
bool OpenToEveryone(ipp_op_t op) {
  switch (op) {
    case IPP_OP_PRINT_JOB:
    case IPP_OP_PRINT_URI:
    case IPP_OP_VALIDATE_JOB:
    case IPP_OP_CREATE_JOB:
    case IPP_OP_SEND_DOCUMENT:
    case IPP_OP_SEND_URI:
    case IPP_OP_CANCEL_JOB:
    case IPP_OP_CANCEL_MY_JOBS:
    case IPP_OP_CLOSE_JOB:
    case IPP_OP_HOLD_JOB:
    case IPP_OP_RELEASE_JOB:
    case IPP_OP_GET_JOB_ATTRIBUTES:
    case IPP_OP_GET_JOBS:
    case IPP_OP_GET_DOCUMENT_ATTRIBUTES:
    case IPP_OP_GET_DOCUMENTS:
    case IPP_OP_GET_PRINTER_ATTRIBUTES:
    case IPP_OP_GET_PRINTER_SUPPORTED_VALUES:
    case IPP_OP_GET_PRINTERS:
    case IPP_OP_GET_SYSTEM_ATTRIBUTES:
    case IPP_OP_CREATE_PRINTER_SUBSCRIPTIONS:
    case IPP_OP_CREATE_JOB_SUBSCRIPTIONS:
    case IPP_OP_GET_SUBSCRIPTION_ATTRIBUTES:
    case IPP_OP_GET_SUBSCRIPTIONS:
    case IPP_OP_RENEW_SUBSCRIPTION:
    case IPP_OP_CANCEL_SUBSCRIPTION:
    case IPP_OP_GET_NOTIFICATIONS:
      return true;
    // An operation not named above falls through to MayChange in CheckLogin, so a new one stays
    // closed until it is listed here.
    default:
      return false;
  }
}

http_status_t CheckLogin(pappl_client_t* client, const char* /*group*/, gid_t /*groupId*/,
                         void* /*data*/) {
  // A web page request carries no IPP message; the null test sends it straight to MayChange
  // instead of judging it by an operation.
  if (papplClientGetRequest(client) != nullptr && OpenToEveryone(papplClientGetOperation(client))) {
    return HTTP_STATUS_CONTINUE;
  }
  return MayChange(client);
}

// The password a sub-command gives the server; null until AnswerPasswordRequests sets it.
const std::string* clientPassword = nullptr;

const char* GivePassword(const char* /*prompt*/, http_t* http, const char* /*method*/,
                         const char* /*resource*/, void* /*data*/) {
  thread_local http_t* asked = nullptr;
  // Each thread remembers only the connection it answered last: a new connection gets the
  // password, a repeated request on the same one gets null, which makes CUPS stop trying.
  if (clientPassword == nullptr || http == asked) return nullptr;
  asked = http;
  return clientPassword->c_str();
}

}  // namespace

void AnswerPasswordRequests(const std::vector<std::string>& args) {
  if (args.size() < 2 || args[1] == "server") return;
  const char* given = getenv("KELVRA_APP_ADMIN_PASSWORD");
  // An empty variable counts as unset, so no callback is installed.
  if (given == nullptr || given[0] == 0) return;
  // GivePassword hands out a pointer into this string, so it must not be freed or changed while
  // CUPS may still ask.
  clientPassword = new std::string(given);  // for the process's life
  cupsSetPasswordCB2(GivePassword, nullptr);
}

void UseCheckedLogin(pappl_system_t* system) {
  papplSystemSetAuthCallback(system, "Basic", CheckLogin, nullptr);
}

bool HasPassword(pappl_system_t* system) {
  char hash[256] = "";
  papplSystemGetPassword(system, hash, sizeof hash);
  return hash[0] != 0;
}

http_status_t MayChange(pappl_client_t* client) {
  pappl_system_t* system = papplClientGetSystem(client);
  http_t* http = papplClientGetHTTP(client);
  // This comes before the password check, so another user on the control socket gets 403 even with
  // the right password. TCP connections skip it.
  if (httpAddrFamily(httpGetAddress(http)) == AF_LOCAL && !PeerIsOwner(http)) {
    return HTTP_STATUS_FORBIDDEN;
  }
  char hash[256] = "";
  papplSystemGetPassword(system, hash, sizeof hash);
  if (hash[0] == 0) return HTTP_STATUS_CONTINUE;
  const char* field = httpGetField(http, HTTP_FIELD_AUTHORIZATION);
  // A missing field is read as an empty one, which BasicPassword turns down, so both end in 401.
  const std::optional<std::string> password = BasicPassword(field == nullptr ? "" : field);
  if (password && PasswordMatches(hash, *password)) {
    // The name is fixed whatever user name was sent; ApplyAction later reads it back as the owner
    // of a test page.
    papplClientSetUsername(client, "admin");
    return HTTP_STATUS_CONTINUE;
  }
  return HTTP_STATUS_UNAUTHORIZED;
}

bool AuthorizeChange(pappl_client_t* client) {
  const http_status_t status = MayChange(client);
  if (status == HTTP_STATUS_CONTINUE) return true;
  // This is the whole answer, so a caller that gets false must return without writing a page.
  papplClientRespond(client, status, nullptr, nullptr, 0, 0);
  return false;
}

bool PasswordMatches(const std::string& hash, const std::string& password) {
  const size_t tilde = hash.find('~');
  if (tilde == std::string::npos || tilde == 0) return false;
  const std::string salt = hash.substr(0, tilde);
  const std::string text = salt + ":" + password;
  unsigned char digest[32];
  if (cupsHashData("sha2-256", text.data(), text.size(), digest, sizeof digest) !=
      static_cast<ssize_t>(sizeof digest)) {
    return false;
  }
  // Two digits for each of the 32 bytes and the closing NUL: 65 characters.
  char hex[2 * sizeof digest + 1];
  cupsHashString(digest, sizeof digest, hex, sizeof hex);
  return SameText(hash.substr(tilde + 1), hex);
}

std::optional<std::string> BasicPassword(const std::string& authorization) {
  constexpr const char* kScheme = "basic ";
  // The scheme and its space take 6 characters, so a field of that length or less has no
  // credentials. "Basic YWRtaW46cHc=" decodes to "admin:pw" and yields "pw".
  if (authorization.size() <= 6) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) {
      return std::nullopt;
    }
  }
  size_t start = 6;
  while (start < authorization.size() && authorization[start] == ' ') ++start;
  const std::string encoded = authorization.substr(start);
  // One character outside the Base64 alphabet refuses the whole field, rather than leaving it to
  // the decoder to deal with.
  for (char c : encoded) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') {
      return std::nullopt;
    }
  }
  std::vector<char> decoded(encoded.size() + 4);
  // Goes in as the buffer's size and comes back as the number of decoded bytes.
  int length = static_cast<int>(decoded.size());
  if (httpDecode64_2(decoded.data(), &length, encoded.c_str()) == nullptr || length <= 0) {
    return std::nullopt;
  }
  const std::string credentials(decoded.data(), static_cast<size_t>(length));
  // The first colon ends the user name, so a password may hold colons itself: "admin:a:b" gives
  // "a:b".
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return credentials.substr(colon + 1);
}

}  // namespace kelvra::app
