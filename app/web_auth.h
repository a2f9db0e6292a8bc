// The administrator's login of the web interface.
//
// PAPPL 1.3's own login (its password form and cookie) lets in any password: it checks a typed
// password by hashing it with the whole stored hash as the salt, and that result always begins
// with the stored hash, which is all it compares. So the application asks for the password with
// HTTP Basic authentication through PAPPL's authentication callback instead: with a callback set,
// papplClientHTMLAuthorize, which every settings page calls (PAPPL's and ours), hands each
// request to it. The callback checks the password itself against the hash PAPPL holds
// (papplSystemSetPassword), which papplSystemHashPassword writes as
//
//   SALT "~" HEX        HEX = lower-case hex of SHA-256(SALT ":" PASSWORD)
//
// Who is let in:
//   - everyone, while no password is set (the application listens on loopback by default);
//   - IPP requests from this machine, as PAPPL grants them without a callback;
//   - any other request whose Basic credentials carry the password (the user name is not looked
//     at); else it gets "401 Unauthorized" and the browser asks for the password.
// Basic credentials cross the connection as they are: the application offers them over TLS when
// it listens beyond loopback.
//
// The callback runs on PAPPL's client threads; the pure functions on any thread.
#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <string>

namespace kelvra::app {

// Sets the callback. REQUIRES: before papplSystemRun.
void UseCheckedLogin(pappl_system_t* system);

// True when the password hashes to the hash (of the form above); false for any other hash.
bool PasswordMatches(const std::string& hash, const std::string& password);
// The password of an Authorization field "Basic BASE64(USER:PASSWORD)"; nothing for another
// scheme or a value that does not decode to USER:PASSWORD.
std::optional<std::string> BasicPassword(const std::string& authorization);

}  // namespace kelvra::app
