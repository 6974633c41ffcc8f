#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::core {

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool is_valid_utf8(std::string_view bytes) noexcept;

// The value of an environment variable when it is set and is valid text (UTF-8); nothing when
// it is unset or its bytes are not valid text. Every reader of the system's environment
// variables goes through this, so "set but not text" behaves like "unset" everywhere.
std::optional<std::string> env_text(const char* name);

}  // namespace sonmerith::core
