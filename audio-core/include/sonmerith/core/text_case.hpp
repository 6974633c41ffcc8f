#pragma once

// Full Unicode case mapping (not per byte, not per ASCII letter): "İ" lowercases to "i̇" and
// "ß" uppercases to "SS", so the result may be longer or shorter than the input. Bytes that
// are not valid UTF-8 become U+FFFD.

#include <string>
#include <string_view>

namespace sonmerith::core {

std::string lowercase(std::string_view text);
std::string uppercase(std::string_view text);

// The first character in upper case (full mapping, possibly several characters) followed by
// the rest in lower case: "hEADPHONES" → "Headphones", "ßx" → "SSx".
std::string capitalize(std::string_view text);

}  // namespace sonmerith::core
