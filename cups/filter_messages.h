// What the CUPS filter tells the user when a job fails: one line for CUPS's "ERROR:" that says
// what the user can do, where the failure deep inside says only what broke. The failure is
// matched with the state of the machine at that moment, not with the words of the error:
//   - memory that could not be had (std::bad_alloc): the job needs more memory than the filter
//     is allowed;
//   - an output whose reader has gone (standard output reports an error or hang-up): the printer
//     or its connection closed the output before the job was sent whole;
//   - a temporary folder ($TMPDIR, else /tmp) with less than kLowSpaceBytes free, or no free
//     file entry: free space in that folder;
//   - anything else: the failure's own words.
// Newlines in the result are replaced by spaces, so it is one line.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace kelvra::cups {

inline constexpr uint64_t kLowSpaceBytes = 4 * 1024 * 1024;

// The line for the failure (without "ERROR: "). `outputFd` is the job's output.
std::string FailureMessage(const std::exception& failure, int outputFd = 1);

}  // namespace kelvra::cups
