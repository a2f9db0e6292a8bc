// CUPS's rules for running a filter (see filter_access.h).
#include "cups/filter_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kelvra::cups {
namespace {

std::string Mode(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Root's rule for one file or folder.
std::string CheckOwner(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return path + ": " + std::strerror(errno);
  if (st.st_uid != 0) {
    return path + " is owned by user " + std::to_string(st.st_uid) +
           ", not root; CUPS runs no filter that root does not own";
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return path + " is writable by group or others (mode " + Mode(st.st_mode) +
           "); CUPS runs no such filter";
  }
  return "";
}

// In a child that has become `user`: the first of the paths it cannot reach, execute (the
// filter) or read (the rest), written to the pipe as one line.
std::string CheckAsUser(const std::string& filter, const std::vector<std::string>& readable,
                        const char* user) {
  const passwd* pw = getpwnam(user);
  if (pw == nullptr) return "";  // no such user here: cupsd then runs filters as another one
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  int fds[2];
  if (pipe(fds) != 0) return std::string("cannot check the filter as user ") + user;
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::string("cannot check the filter as user ") + user;
  }
  if (pid == 0) {
    close(fds[0]);
    std::string why;
    if (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0) {
      why = std::string("cannot take on user ") + user;
    }
    auto reach = [&](const std::string& path, int mode, const char* verb) {
      if (!why.empty() || access(path.c_str(), mode) == 0) return;
      // Name the folder on the way that stops the user, when one does.
      std::string at;
      for (size_t slash = path.find('/', 1); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        const std::string folder = path.substr(0, slash);
        if (access(folder.c_str(), X_OK) != 0) {
          at = " (" + folder + " cannot be searched by that user)";
          break;
        }
      }
      why = std::string("user ") + user + " cannot " + verb + " " + path + at +
            "; CUPS runs filters as that user";
    };
    reach(filter, X_OK, "execute");
    for (const std::string& r : readable) reach(r, R_OK, "read");
    const ssize_t written = write(fds[1], why.data(), why.size());
    _exit(written == static_cast<ssize_t>(why.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string why;
  char buffer[512];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) why.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return why;
}

}  // namespace

std::string CheckFilterAccess(const std::string& filter, const std::string& folder,
                              const std::vector<std::string>& readable, const char* user) {
  struct stat st {};
  if (stat(filter.c_str(), &st) != 0) return filter + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return filter + " is not a regular file";
  if (geteuid() != 0) {
    // cupsd started by this user runs the filter as this user, without root's rules.
    if (access(filter.c_str(), X_OK) != 0) return filter + " is not executable";
    return "";
  }
  for (const std::string& path : {filter, folder}) {
    const std::string why = CheckOwner(path);
    if (!why.empty()) return why;
  }
  return CheckAsUser(filter, readable, user);
}

std::string MakeFilterRunnable(const std::string& filter) {
  if (geteuid() != 0) return "";  // nothing to give: cupsd of this user runs it as it is
  if (chown(filter.c_str(), 0, 0) != 0 || chmod(filter.c_str(), 0755) != 0) {
    return "cannot give " + filter + " to root with mode 0755: " + std::strerror(errno);
  }
  return "";
}

}  // namespace kelvra::cups
