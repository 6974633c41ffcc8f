#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace sonmerith::http {

// The bytes read as UTF-8 text: valid sequences are kept byte for byte, and each maximal
// ill-formed subsequence (a stray continuation byte, a truncated or overlong form, a surrogate,
// anything above U+10FFFF) becomes one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
std::string utf8_lossy(std::span<const std::uint8_t> bytes);

}  // namespace sonmerith::http
