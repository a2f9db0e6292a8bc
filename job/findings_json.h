// The pre-flight findings as JSON, as `kelvra print --json` and the application's HTTP API give
// them: per finding its page, kind, what, where (mm from the plate's top-left, to a tenth), dots,
// amount, hint and message, and for the colour findings the page's dots per ink.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "job/preflight.h"

namespace kelvra::job {

nlohmann::json FindingsJson(const std::vector<Finding>& findings);

}  // namespace kelvra::job
