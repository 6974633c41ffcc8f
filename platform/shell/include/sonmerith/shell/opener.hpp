#pragma once

// Handing addresses to the desktop: after the scope check, `xdg-open` (found on PATH) runs
// with the address as its one argument, never through a shell, through the child runner, so
// that nobody waits for it: an opener that starts a browser in the foreground may take as long
// as the browser runs. Shared by both shells; the headless one records instead of launching
// unless a test asks for the real launcher.

#include "sonmerith/shell/app_config.hpp"
#include "sonmerith/shell/errors.hpp"

#include <cstddef>
#include <expected>
#include <functional>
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
// a path segment that still names "." or ".." once all its escapes are decoded
// ("..%2F..%2Fother" would climb on a server that decodes slashes), an http or https address
// without "//" after its scheme (a browser reads "https:evil.test/x" as host evil.test), or an
// address without an authority whose path begins with "//" once resolved (rebuilt, it would
// read as one: "x:/a/..//host" is not "x://host").
std::optional<std::string> normalised_address(std::string_view address);

// Receives the outcome of one open: success once the opener ended with 0, or why not.
using OpenerDone = std::move_only_function<void(std::expected<void, ShellError>)>;

// The longest address the opener takes, in bytes. A real page's address is a few hundred; the
// bound keeps what a page may hand over (a release note's link comes from a downloaded
// document) well under what one argument of a program may hold on Linux (128 KiB).
inline constexpr std::size_t kOpenerAddressLimit = 65536;

// Scope check only: the normalised address the scope allowed, which is the one to hand on;
// opener_refused_text (naming the address as given) when the address is longer than
// kOpenerAddressLimit, cannot be normalised, or the scope does not match the whole normalised
// address.
std::expected<std::string, ShellError> check_opener_scope(const OpenerScope& scope, std::string_view address);

// Starts `xdg-open <address>` and returns at once. `done` is called exactly once: before this
// returns when it cannot start ("failed to start xdg-open: {why}"), else on the child's reader
// thread when it has ended: success for exit code 0, "xdg-open failed (exit code {n})" or
// "xdg-open failed (ended by a signal)" otherwise. No scope check: call check_opener_scope
// first and hand this the address it answered.
void start_xdg_open(std::string_view address, OpenerDone done);

}  // namespace sonmerith::shell
