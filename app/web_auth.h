// Who may change what in the printer application: one rule, checked in one place.
//
// Reading the printer's status and printing are open to every client, as for any printer. A
// change (a settings page, a printer-home action, Set-Printer-Attributes and PAPPL's other
// administrative IPP operations, plates, deleting a printer) is let in when:
//   - with the administrator's password set: the request carries it as HTTP Basic credentials
//     (the user name is not looked at), whether it comes over the network, over loopback or
//     over the control socket; else "401 Unauthorized" and the browser asks for it;
//   - without a password: over TCP, always (the port is open to whoever reaches it, which by
//     default is only this machine); over the control socket, only from the user the server
//     runs as.
// Over the control socket the peer is checked by its credentials (SO_PEERCRED), and the socket
// itself is owner-only (mode 0700) from its creation (our PAPPL patch binds it so), so no other
// user can reach it. PAPPL's own IPP handlers and pages ask the callback for requests on the
// control socket too (our PAPPL patch: PAPPL alone lets every socket request in), so the
// sub-commands (`kelvra-app modify`, `pause`, `default`, `add`, ...) follow the same rule: with
// a password set they must give it when the server asks (AnswerPasswordRequests).
//
// PAPPL 1.3's own login (its password form and cookie) lets in any password: it checks a typed
// password by hashing it with the whole stored hash as the salt, and that result always begins
// with the stored hash, which is all it compares. So the password is checked here, against the
// hash PAPPL holds (papplSystemSetPassword), which papplSystemHashPassword writes as
//
//   SALT "~" HEX        HEX = lower-case hex of SHA-256(SALT ":" PASSWORD)
//
// Basic credentials cross the connection as they are: the application offers them over TLS when
// it listens beyond loopback.
//
// The callback and MayChange run on PAPPL's client threads; the pure functions on any thread.
#pragma once

#include <pappl/pappl.h>

#include <optional>
#include <string>
#include <vector>

namespace kelvra::app {

// Sets PAPPL's authentication callback to the rule. REQUIRES: before papplSystemRun.
void UseCheckedLogin(pappl_system_t* system);

// Whether the system has an administrator's password.
bool HasPassword(pappl_system_t* system);

// The rule for one request: HTTP_STATUS_CONTINUE when it may change things, else the status to
// answer (HTTP_STATUS_UNAUTHORIZED, or HTTP_STATUS_FORBIDDEN for another user on the control
// socket). Answers nothing itself.
http_status_t MayChange(pappl_client_t* client);
// MayChange, answering a refused request with its status; true when the change may go on.
bool AuthorizeChange(pappl_client_t* client);

// In a sub-command (anything but `kelvra-app server`), answers the server's request for the
// password with KELVRA_APP_ADMIN_PASSWORD when it is set, once per connection (a second request
// means it was refused); without it CUPS asks on the terminal, as it does for any server.
// REQUIRES: args are main's arguments (args[1] the sub-command); before papplMainloop.
void AnswerPasswordRequests(const std::vector<std::string>& args);

// True when the password hashes to the hash (of the form above); false for any other hash.
bool PasswordMatches(const std::string& hash, const std::string& password);
// The password of an Authorization field "Basic BASE64(USER:PASSWORD)"; nothing for another
// scheme or a value that does not decode to USER:PASSWORD.
std::optional<std::string> BasicPassword(const std::string& authorization);

}  // namespace kelvra::app
