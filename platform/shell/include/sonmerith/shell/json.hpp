#pragma once

// The shell speaks JSON with the page: arguments, answers, event payloads and channel messages
// are values of this type (keys keep their insertion order).

#include <nlohmann/json.hpp>

namespace sonmerith::shell {

using Json = nlohmann::ordered_json;

}  // namespace sonmerith::shell
