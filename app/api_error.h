// A request of the HTTP API refused: the HTTP status to answer and the problem's detail.
#pragma once

#include <cups/http.h>

#include <stdexcept>
#include <string>

namespace kelvra::app {

class ApiError : public std::runtime_error {
 public:
  ApiError(http_status_t status, const std::string& detail)
      : std::runtime_error(detail), status_(status) {}
  http_status_t status() const { return status_; }

 private:
  http_status_t status_;
};

}  // namespace kelvra::app
