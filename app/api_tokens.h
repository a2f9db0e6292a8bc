// The HTTP API's tokens: who may print and change things through the API.
//
// A token is made on the API Tokens page by whoever may change the printer's settings
// (app/web_auth.h), under a name of the maker's choosing, and shown once, when it is made:
//
//   "kelvra_" + 43 characters of base64url (32 random bytes)
//
// The application keeps only its SHA-256 (lower-case hex), beside the token's id (8 hex
// characters), name and the times it was made and last used, in <state>/api-tokens.json (mode
// 0600, written whole or not at all). A request shows its token as "Authorization: Bearer
// TOKEN"; Find compares the token's hash with every stored hash (in constant time), notes the use
// and names the token. Revoking a token removes it at once: a request carrying it is refused
// from then on. No token, nor any part of one, is ever written to the log.
//
// Any thread; the store serialises itself.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::app {

struct TokenInfo {
  std::string id;
  std::string name;
  time_t created = 0;
  time_t lastUsed = 0;  // 0: never
};

// Reads the stored tokens; a missing file is no tokens, a damaged one is named in the log and
// keeps every request out until it is mended. REQUIRES: once, after the state folder is set.
void LoadTokens();

// Makes a token under the name (1 to 64 characters, no control characters) and stores its hash;
// the token itself, which is never shown again. Throws job::Error when the name is refused or
// the store cannot be written.
std::string MakeToken(const std::string& name, TokenInfo* info);
// Removes the token; false when there is none of that id.
bool RevokeToken(const std::string& id);
std::vector<TokenInfo> ListTokens();

// The token of the value of an Authorization field "Bearer TOKEN" that is one of ours, with its
// last use noted; nothing for any other value.
std::optional<TokenInfo> FindToken(const std::string& authorization);

// Writes text to path for this user alone (mode 0600), whole or not at all: a temporary beside
// it, synced and renamed; a link at the temporary's name is not followed. False when any step
// fails (nothing is then left under either name). The API's stored files all go through it.
bool WritePrivateFile(const std::string& path, const std::string& text);

// The SHA-256 of text in lower-case hex. Pure.
std::string Sha256Hex(const std::string& text);

}  // namespace kelvra::app
