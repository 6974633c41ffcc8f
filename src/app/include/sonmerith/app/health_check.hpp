#pragma once

// One GET "{base}/health" with a time-out for the whole request (connection included).

#include "sonmerith/shell/json.hpp"

#include <chrono>
#include <string>
#include <variant>

namespace sonmerith::app {

// A 2xx answer whose body is JSON.
struct HealthJson {
    shell::Json value;
};
// An HTTP answer without such a value: an error status, or a body that is not JSON.
struct HealthAnsweredWithoutValue {};
// No HTTP answer at all: refused, timed out, any other transport failure.
struct HealthNoAnswer {};

using HealthOutcome = std::variant<HealthJson, HealthAnsweredWithoutValue, HealthNoAnswer>;

HealthOutcome fetch_health(const std::string& base, std::chrono::milliseconds timeout);

}  // namespace sonmerith::app
