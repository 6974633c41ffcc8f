#include "sonmerith/shell/opener.hpp"

#include "sonmerith/shell/child_runner.hpp"

#include <fmt/core.h>

#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace sonmerith::shell {

std::expected<void, ShellError> check_opener_scope(const OpenerScope& scope, std::string_view address) {
    if (!scope.allows(address)) return std::unexpected(ShellError{opener_refused_text(address)});
    return {};
}

void start_xdg_open(std::string_view address, OpenerDone done) {
    // The sink owns `done` once the child has started; until then it is kept here, so that a
    // failed start still answers.
    auto outcome = std::make_shared<OpenerDone>(std::move(done));
    // By argv, never through a shell: the address is one argument whatever it holds.
    auto started = spawn_child(ChildCommand{"xdg-open", {std::string(address)}, {}, {}}, [outcome](ChildEvent event) {
        const auto* ended = std::get_if<ChildTerminated>(&event);
        if (ended == nullptr || !*outcome) return;
        OpenerDone answer = std::exchange(*outcome, nullptr);
        if (ended->code == 0) {
            answer({});
        } else {
            answer(std::unexpected(
                ShellError{fmt::format("xdg-open failed ({})", ended->code ? fmt::format("exit code {}", *ended->code)
                                                                           : std::string("ended by a signal"))}));
        }
    });
    if (!started && *outcome) {
        OpenerDone answer = std::exchange(*outcome, nullptr);
        answer(std::unexpected(started.error()));
    }
}

}  // namespace sonmerith::shell
