#pragma once

// Handing addresses to the desktop: after the scope check, `xdg-open` (found on PATH) runs
// with the address as its one argument, never through a shell. Shared by both shells; the
// headless one records instead of launching unless a test asks for the real launcher.

#include "sonmerith/shell/app_config.hpp"
#include "sonmerith/shell/errors.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::shell {

// The address as the scope judges it, the form a browser resolves it to: escapes of unreserved
// characters decoded ("%2e" and "%2E" → ".", "%7e" → "~"), every other escape kept with its hex
// digits in upper case ("%2f" → "%2F": an encoded slash never becomes a path separator), and
// the path's dot segments removed as a reference is resolved ("/a/b/../c" → "/a/c").
// Nothing when the address cannot be judged: no scheme, a character that has no place in an
// address (controls, spaces, backslashes, bytes beyond ASCII …), a "%" without two hex digits,
// or a path segment that still names "." or ".." once all its escapes are decoded
// ("..%2F..%2Fother" would climb on a server that decodes slashes).
std::optional<std::string> normalised_address(std::string_view address);

// Scope check only: opener_refused_text (naming the address as given) when the address cannot
// be normalised or the scope does not match the whole normalised address.
std::expected<void, ShellError> check_opener_scope(const OpenerScope& scope, std::string_view address);

// Runs `xdg-open <address>` and waits for it; fails when it cannot start or exits non-zero.
// No scope check: call check_opener_scope first.
std::expected<void, ShellError> launch_xdg_open(std::string_view address);

}  // namespace sonmerith::shell
