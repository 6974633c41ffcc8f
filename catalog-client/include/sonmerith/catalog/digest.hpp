#pragma once

#include <string>
#include <string_view>

namespace sonmerith::catalog {

// The SHA-256 digest of `bytes` as 64 lowercase hexadecimal characters.
std::string sha256_hex(std::string_view bytes);

}  // namespace sonmerith::catalog
