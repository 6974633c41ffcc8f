#pragma once

// Four-character codes in C++: selectors, classes, scopes and statuses written as text.

#include "sonmerith/pluginhost/plugin_interface.h"

#include <cstdint>
#include <string>

namespace sonmerith::pluginhost {

// four_cc("bcls") is the code of the four characters, first character in the highest byte.
consteval std::uint32_t four_cc(const char (&code)[5]) { return SPLUG_FOURCC(code[0], code[1], code[2], code[3]); }

// The code as text: 'bcls' when all four bytes are printable, else the number in hex.
std::string four_cc_text(std::uint32_t code);
// A status for messages: 0 is "ok", otherwise as four_cc_text.
std::string status_text(splug_status status);

}  // namespace sonmerith::pluginhost
