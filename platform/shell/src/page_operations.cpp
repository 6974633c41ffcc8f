/*
 * Answers the calls a page makes by an operation name with a dot in it. The name is first checked
 * against the configured grant for the window and origin, then matched in one chain of branches
 * that call into the Shell or the EventHub, and the outcome goes back through the responder
 * carried by the call. Refusals are JSON strings and successes are a value or null. Opening an
 * address differs in timing: the responder moves into a callback, so the answer may come after the
 * function has returned.
 */
#include "sonmerith/shell/page_operations.hpp"

#include "sonmerith/shell/shell.hpp"

namespace sonmerith::shell {
namespace {

// The text argument `key`, or the invalid-argument answer already given.
std::optional<std::string> text_argument(Invocation& call, std::string_view key) {
    const std::string name(key);
    // The order of these tests matters: `[]` on a mutable Json object inserts a missing key, and
    // on an array or a string it throws. A null counts as missing, so {"event":null} is answered
    // like {}.
    if (!call.args.is_object() || !call.args.contains(name) || call.args[name].is_null()) {
        call.reject_invalid_argument(key, missing_argument_reason);
        return std::nullopt;
    }
    if (!call.args[name].is_string()) {
        call.reject_invalid_argument(key, "expected a string");
        return std::nullopt;
    }
    return call.args[name].get<std::string>();
}

// A success without a value is answered with null, any other with the value itself. The void case
// has to be decided at compile time, because Json(*result) would not compile for it.
template <typename T>
void answer_unit(Invocation& call, const std::expected<T, ShellError>& result) {
    if (!result) {
        call.responder.reject(Json(result.error().message));
    } else if constexpr (std::is_void_v<T>) {
        call.responder.resolve(Json());
    } else {
        call.responder.resolve(Json(*result));
    }
}

}  // namespace

bool is_page_operation(std::string_view command) { return command.find('.') != std::string_view::npos; }

void answer_page_operation(Shell& shell, EventHub& events, Invocation call, PageOrigin origin) {
    const std::string& operation = call.command;
    // The grant is asked before the name is matched, so a page without permission gets the same
    // refusal for an operation that exists and for one that does not.
    if (!shell.config().grant.allows(operation, call.window_label, origin)) {
        call.responder.reject(Json(not_permitted_text(operation, call.window_label)));
        return;
    }
    if (operation == "app.version") {
        call.responder.resolve(Json(shell.config().version));
    } else if (operation == "autostart.enable") {
        answer_unit(call, shell.enable_launch_at_login());
    } else if (operation == "autostart.disable") {
        answer_unit(call, shell.disable_launch_at_login());
    } else if (operation == "autostart.is_enabled") {
        answer_unit(call, shell.launch_at_login_enabled());
    } else if (operation == "event.listen") {
        auto event = text_argument(call, "event");
        if (!event) return;
        if (!call.link) {
            call.responder.reject(Json(not_available_text(operation)));
            return;
        }
        const auto id = events.listen(call.link, std::move(*event));
        call.responder.resolve(Json(id));
        // Activation comes last, once the id has been handed to the responder.
        events.activate(id);
    } else if (operation == "event.unlisten") {
        // A listener id must be a non-negative JSON integer: 3 passes, while -1, 3.5, "3" and null
        // get "expected a listener id". An absent id gets the missing-argument reason.
        if (!call.args.is_object() || !call.args.contains("id") || !call.args["id"].is_number_unsigned()) {
            call.reject_invalid_argument("id", call.args.is_object() && call.args.contains("id")
                                                   ? "expected a listener id"
                                                   : missing_argument_reason);
            return;
        }
        events.unlisten(call.args["id"].get<std::uint64_t>());
        call.responder.resolve(Json());
    } else if (operation == "shell.open") {
        auto address = text_argument(call, "address");
        if (!address) return;
        // Answered when the opener has ended, from wherever that is seen; nothing waits for it.
        shell.open_url(*address,
                       [responder = std::move(call.responder)](std::expected<void, ShellError> opened) mutable {
                           if (opened) {
                               responder.resolve(Json());
                           } else {
                               responder.reject(Json(opened.error().message));
                           }
                       });
    } else {
        // Reached by a name the grant allows but no branch above handles.
        call.responder.reject(Json(not_available_text(operation)));
    }
}

}  // namespace sonmerith::shell
