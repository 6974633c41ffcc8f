#pragma once

#include <string>
#include <string_view>

namespace sonmerith::catalog::detail {

// `text` in double quotes, with double quotes, backslashes and control characters escaped by a
// backslash, so a path sent by the mirror cannot break or forge a message line.
std::string quoted(std::string_view text);

}  // namespace sonmerith::catalog::detail
