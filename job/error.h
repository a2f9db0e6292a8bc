// The job layer's errors: one line that names what was wrong (file, field, value), and the exit
// status a command gives for it: 2 for a refusal of what the user gave (UsageError), 1 for any
// other failure. Every front end shows what() as it stands.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvra::job {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, int status = 1)
      : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class UsageError : public Error {
 public:
  explicit UsageError(const std::string& message) : Error(message, 2) {}
};

}  // namespace kelvra::job
