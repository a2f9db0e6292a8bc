// The Security page (see web.h): sets the administrator's password, or changes it.
//
// The page and its form follow the one rule of app/web_auth.h (with a password set, only a
// request that carries it sees the form), and a change needs the form's session value too. With
// a password set, the form asks for it once more (the current password), as any change of a
// password does; the new one is typed twice. The password is hashed at once
// (papplSystemHashPassword), the hash stored in the state folder and given to PAPPL
// (system.h): no password is shown, logged or kept anywhere.
#include <pappl/pappl.h>

#include <exception>
#include <string>

#include "app/system.h"
#include "app/web_auth.h"
#include "app/web_parts.h"

namespace kelvra::app {

namespace {

// Longer passwords are refused rather than cut: a cut one would not be what was typed.
constexpr size_t kMaxPasswordLength = 256;

struct Outcome {
  bool changed = false;
  std::string words;
};

// Does what the form asks. REQUIRES: the request may change things and the form is valid.
Outcome Change(pappl_client_t* client, const Form& form) {
  pappl_system_t* system = papplClientGetSystem(client);
  if (HasPassword(system)) {
    char hash[256] = "";
    papplSystemGetPassword(system, hash, sizeof hash);
    if (!PasswordMatches(hash, form.Get("current"))) {
      return {false, "The current password is not right; nothing was changed."};
    }
  }
  const std::string password = form.Get("new");
  if (password.empty()) return {false, "The new password is empty; nothing was changed."};
  if (password.size() > kMaxPasswordLength) {
    return {false, "The new password is longer than " + std::to_string(kMaxPasswordLength) +
                       " characters; nothing was changed."};
  }
  if (password != form.Get("again")) {
    return {false, "The two new passwords are not the same; nothing was changed."};
  }
  char hash[256];
  if (papplSystemHashPassword(system, nullptr, password.c_str(), hash, sizeof hash) == nullptr) {
    return {false, "The password cannot be hashed; nothing was changed."};
  }
  try {
    StorePasswordHash(hash);
  } catch (const std::exception& e) {
    papplLog(system, PAPPL_LOGLEVEL_ERROR, "%s", e.what());
    return {false, "The password cannot be stored; nothing was changed."};
  }
  papplSystemSetPassword(system, hash);
  papplLog(system, PAPPL_LOGLEVEL_INFO, "The administrator's password was changed.");
  return {true, "The password is changed. Log in again with the new one."};
}

void PasswordRow(pappl_client_t* client, const char* name, const char* label,
                 const char* autocomplete) {
  papplClientHTMLPrintf(client,
                        "<tr><th><label for=\"%s\">%s:</label></th><td><input type=\"password\" "
                        "name=\"%s\" id=\"%s\" autocomplete=\"%s\" required></td></tr>\n",
                        name, label, name, name, autocomplete);
}

}  // namespace

bool SecurityPage(pappl_client_t* client, void* /*data*/) {
  if (!AuthorizeChange(client)) return true;
  pappl_system_t* system = papplClientGetSystem(client);
  Outcome outcome;
  if (papplClientGetMethod(client) == HTTP_STATE_POST) {
    const Form form(client);
    outcome = form.valid() ? Change(client, form)
                           : Outcome{false, "Invalid form submission; nothing was changed."};
  }
  const bool set = HasPassword(system);

  if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "text/html", 0, 0)) return true;
  papplClientHTMLHeader(client, "Security", 0);
  papplClientHTMLPuts(client,
                      "<div class=\"content\"><div class=\"row\"><div class=\"col-12\">\n"
                      "<h1 class=\"title\">Security</h1>\n");
  if (!outcome.words.empty()) {
    papplClientHTMLPuts(client, "<div class=\"banner\">");
    papplClientHTMLEscape(client, outcome.words.c_str(), 0);
    papplClientHTMLPuts(client, "</div>\n");
  }
  papplClientHTMLPuts(client,
                      set ? "<p>An administrator's password is set: every change of the printer's "
                            "settings asks for it.</p>\n"
                          : "<p>No administrator's password is set: whoever reaches this page may "
                            "change the printer's settings. Set one here.</p>\n");
  if (PasswordFromEnvironment()) {
    papplClientHTMLPuts(client,
                        "<p>The server's configuration gives a password at every start "
                        "(admin-password-file or KELVRA_APP_ADMIN_PASSWORD): a change made here "
                        "lasts until the server starts again.</p>\n");
  }
  if (!outcome.changed) {
    papplClientHTMLStartForm(client, kSecurityPath, false);
    papplClientHTMLPuts(client, "<table class=\"form\"><tbody>\n");
    if (set) PasswordRow(client, "current", "Current Password", "current-password");
    PasswordRow(client, "new", "New Password", "new-password");
    PasswordRow(client, "again", "New Password Again", "new-password");
    papplClientHTMLPrintf(client,
                          "<tr><th></th><td><input type=\"submit\" value=\"%s\"></td></tr>\n"
                          "</tbody></table></form>\n",
                          set ? "Change Password" : "Set Password");
  }
  papplClientHTMLPuts(client, "</div></div></div>\n");
  papplClientHTMLFooter(client);
  return true;
}

}  // namespace kelvra::app
