// The kelvra command's exit statuses, one for each way a command can end, and the kind of error
// each one is (the "kind" of an error object under --json).
//
//   0  done
//   1  refused input or a failed job: a document, device mode, store or job file that cannot
//      be used, or a printer that cannot be reached ("refused")
//   2  bad usage: an unknown command or option, a value out of its range ("usage")
//   3  kelvra print --check found something ("findings")
//   4  kelvra print --strict refused a job with findings; nothing was printed ("strict")
#pragma once

namespace kelvra::cli {

inline constexpr int kExitRefused = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitFindings = 3;
inline constexpr int kExitStrict = 4;

// "refused", "usage", "findings", "strict"; "refused" for any other status.
inline const char* ExitKind(int status) {
  switch (status) {
    case kExitUsage:
      return "usage";
    case kExitFindings:
      return "findings";
    case kExitStrict:
      return "strict";
    default:
      return "refused";
  }
}

// The exit statuses as `kelvra --help` lists them.
inline constexpr const char* kExitStatusHelp =
    "Exit status:\n"
    "  0  done\n"
    "  1  refused input or a failed job (a document, device mode, store or job file that cannot "
    "be used)\n"
    "  2  bad usage (an unknown command or option, a value out of its range)\n"
    "  3  print --check found something\n"
    "  4  print --strict refused a job with findings; nothing was printed\n"
    "Under --json an error is a JSON object on standard error: {\"error\": ..., \"kind\": "
    "\"refused\" | \"usage\" | \"findings\" | \"strict\"}.\n";

}  // namespace kelvra::cli
