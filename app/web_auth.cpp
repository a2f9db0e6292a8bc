// The administrator's login of the web interface (see web_auth.h).
#include "app/web_auth.h"

#include <cups/cups.h>

#include <cctype>
#include <string>
#include <vector>

namespace kelvra::app {

namespace {

// Compares without stopping at the first difference, so the time taken tells nothing of where
// a guess went wrong.
bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

http_status_t CheckLogin(pappl_client_t* client, const char* /*group*/, gid_t /*groupId*/,
                         void* /*data*/) {
  char hash[256] = "";
  papplSystemGetPassword(papplClientGetSystem(client), hash, sizeof hash);
  if (hash[0] == 0) return HTTP_STATUS_CONTINUE;
  http_t* http = papplClientGetHTTP(client);
  if (papplClientGetRequest(client) != nullptr && httpAddrLocalhost(httpGetAddress(http))) {
    return HTTP_STATUS_CONTINUE;
  }
  const char* field = httpGetField(http, HTTP_FIELD_AUTHORIZATION);
  const std::optional<std::string> password = BasicPassword(field == nullptr ? "" : field);
  if (password && PasswordMatches(hash, *password)) {
    papplClientSetUsername(client, "admin");
    return HTTP_STATUS_CONTINUE;
  }
  return HTTP_STATUS_UNAUTHORIZED;
}

}  // namespace

void UseCheckedLogin(pappl_system_t* system) {
  papplSystemSetAuthCallback(system, "Basic", CheckLogin, nullptr);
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
  char hex[2 * sizeof digest + 1];
  cupsHashString(digest, sizeof digest, hex, sizeof hex);
  return SameText(hash.substr(tilde + 1), hex);
}

std::optional<std::string> BasicPassword(const std::string& authorization) {
  constexpr const char* kScheme = "basic ";
  if (authorization.size() <= 6) return std::nullopt;
  for (size_t i = 0; i < 6; ++i) {
    if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) {
      return std::nullopt;
    }
  }
  size_t start = 6;
  while (start < authorization.size() && authorization[start] == ' ') ++start;
  const std::string encoded = authorization.substr(start);
  for (char c : encoded) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '/' && c != '=') {
      return std::nullopt;
    }
  }
  std::vector<char> decoded(encoded.size() + 4);
  int length = static_cast<int>(decoded.size());
  if (httpDecode64_2(decoded.data(), &length, encoded.c_str()) == nullptr || length <= 0) {
    return std::nullopt;
  }
  const std::string credentials(decoded.data(), static_cast<size_t>(length));
  const size_t colon = credentials.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return credentials.substr(colon + 1);
}

}  // namespace kelvra::app
