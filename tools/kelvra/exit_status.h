// The kelvra command's exit statuses, one for each way a command can end, and the kind of error
// each one is (the "kind" of an error object under --json). kelvra --help and the manual page
// list them from kExitStatuses.
#pragma once

#include <string>

namespace kelvra::cli {

inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFindings = 3;
inline constexpr int kExitStrict = 4;

struct ExitStatus {
  int status;
  const char* kind;  // under --json; null for success
  const char* text;
};

inline constexpr ExitStatus kExitStatuses[] = {
    {0, nullptr, "done"},
    {kExitRefused, "refused",
     "refused input or a failed job: a document, device mode, store or job file that cannot be "
     "used, a printer that cannot be reached; one line on standard error names what was wrong"},
    {kExitUsage, "usage", "bad usage: an unknown command or option, or a value out of range"},
    {kExitFindings, "findings", "kelvra print --check found something that would go wrong"},
    {kExitStrict, "strict",
     "kelvra print --strict refused a job with findings; nothing was printed"},
};

// Under --json an error is this object, one line on standard error.
inline constexpr const char* kJsonErrorHelp =
    "Under --json an error is a JSON object on standard error: {\"error\": the message, "
    "\"kind\": \"refused\", \"usage\", \"findings\" or \"strict\"}.";

// The kind of an exit status; "refused" for any status not listed.
inline const char* ExitKind(int status) {
  for (const ExitStatus& e : kExitStatuses) {
    if (e.status == status && e.kind != nullptr) return e.kind;
  }
  return "refused";
}

// The statuses as `kelvra --help` ends with them.
inline std::string ExitStatusHelp() {
  std::string text = "Exit status:\n";
  for (const ExitStatus& e : kExitStatuses) {
    text += "  " + std::to_string(e.status) + "  " + e.text + "\n";
  }
  return text + kJsonErrorHelp + "\n";
}

}  // namespace kelvra::cli
