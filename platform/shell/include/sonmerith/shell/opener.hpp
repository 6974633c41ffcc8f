#pragma once

// Handing addresses to the desktop: after the scope check, `xdg-open` (found on PATH) runs
// with the address as its one argument, never through a shell. Shared by both shells; the
// headless one records instead of launching unless a test asks for the real launcher.

#include "sonmerith/shell/app_config.hpp"
#include "sonmerith/shell/errors.hpp"

#include <expected>
#include <string_view>

namespace sonmerith::shell {

// Scope check only: opener_refused_text when the scope does not match the whole address.
std::expected<void, ShellError> check_opener_scope(const OpenerScope& scope, std::string_view address);

// Runs `xdg-open <address>` and waits for it; fails when it cannot start or exits non-zero.
// No scope check: call check_opener_scope first.
std::expected<void, ShellError> launch_xdg_open(std::string_view address);

}  // namespace sonmerith::shell
