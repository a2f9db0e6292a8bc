// Whether CUPS will run a filter: the rules the scheduler applies before it starts one, checked
// (and, where we may, set) before a queue is made to depend on it.
//
// cupsd, running as root, refuses a filter file that is not owned by root or that group or others
// may write, and the same of the folder it finds the filter in (its filter folder; for a symbolic
// link there, the file is the link's target and the folder is still the filter folder). It starts
// filters as its unprivileged user (lp), who must be able to reach and execute the file along its
// whole path and read the libraries and modules it loads. CheckFilterAccess names the first rule
// a filter breaks, in one plain line; the user check runs in a child process that takes on that
// user's identity, so it sees exactly what the scheduler's filter will see. MakeFilterRunnable
// gives the file to root with mode 0755 (only root may do that).
//
// Plain functions, no state. The user check forks: call it from a process with one thread.
#pragma once

#include <string>
#include <vector>

namespace kelvra::cups {

// CUPS's unprivileged user on Debian and in CUPS's own default configuration.
inline constexpr const char* kCupsUser = "lp";

// Empty when `filter`, found by CUPS in `folder`, passes; else the reason, e.g.
// "/b/bin/rastertokelvra is writable by group or others (mode 0775); CUPS runs no such filter".
// `readable` lists files the filter loads, which `user` must be able to read. The rules are
// checked only when this process runs as root (otherwise cupsd runs filters as the user who
// started it, without them).
std::string CheckFilterAccess(const std::string& filter, const std::string& folder,
                              const std::vector<std::string>& readable,
                              const char* user = kCupsUser);

// As root: chown root:root and chmod 0755 the filter. Empty on success, else the reason.
std::string MakeFilterRunnable(const std::string& filter);

}  // namespace kelvra::cups
