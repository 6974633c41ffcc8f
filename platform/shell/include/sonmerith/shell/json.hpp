#pragma once

// The shell speaks JSON with the page: arguments, answers, event payloads and channel messages
// are values of this type, the program's one JSON value (keys keep their insertion order and
// are found through a hash index, so a message of many keys reads in time linear in its size).

#include "sonmerith/core/json_value.hpp"

namespace sonmerith::shell {

using Json = core::JsonValue;

}  // namespace sonmerith::shell
