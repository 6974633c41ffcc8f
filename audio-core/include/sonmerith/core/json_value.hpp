#pragma once

// The JSON value of the whole program: records read and written by the core, the page's
// messages in the shell, the sidecar's answers. Its objects keep their members in the order
// they were added and find them by a hash index (json_object_map.hpp), so that any object read
// from outside costs time in proportion to its size.
//
// Header-only (target `sonmerith_json_value`), so that the shell, which knows nothing else of
// the core, speaks to the page in the same type the commands read.

#include "sonmerith/core/json_object_map.hpp"

#include <nlohmann/json.hpp>

namespace sonmerith::core {

using JsonValue = nlohmann::basic_json<JsonObjectMap>;

}  // namespace sonmerith::core
