#include "sonmerith/shell/opener.hpp"

#include <fmt/core.h>

#include <spawn.h>
#include <sys/wait.h>
#include <cerrno>
#include <cstring>
#include <string>

extern char** environ;

namespace sonmerith::shell {

std::expected<void, ShellError> check_opener_scope(const OpenerScope& scope, std::string_view address) {
    if (!scope.allows(address)) return std::unexpected(ShellError{opener_refused_text(address)});
    return {};
}

std::expected<void, ShellError> launch_xdg_open(std::string_view address) {
    // By argv, never through a shell: the address is one argument whatever it holds.
    std::string program = "xdg-open";
    std::string argument(address);
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    if (const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ); error != 0) {
        return std::unexpected(ShellError{fmt::format("failed to start xdg-open: {}", std::strerror(error))});
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::unexpected(ShellError{fmt::format("waiting for xdg-open: {}", std::strerror(errno))});
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::unexpected(ShellError{
            fmt::format("xdg-open failed ({})", WIFEXITED(status) ? fmt::format("exit code {}", WEXITSTATUS(status))
                                                                  : std::string("ended by a signal"))});
    }
    return {};
}

}  // namespace sonmerith::shell
