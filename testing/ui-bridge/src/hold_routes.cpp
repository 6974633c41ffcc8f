/*
 * Turns HTTP requests into operations on a CommandHold and their results into JSON answers. A POST
 * without a usable command name gets 400, one the hold refuses gets 409 with the hold's own error
 * text, and the rest get 200. The handlers keep a reference to the hold, so it must outlive their
 * use by the server.
 */
#include "hold_routes.hpp"

#include "sonmerith/shell/json.hpp"

#include <optional>
#include <string>

namespace sonmerith::uibridge {

namespace {

using shell::Json;

std::optional<std::string> command_of(const httplib::Request& req) {
    // With exceptions turned off, malformed text parses to a discarded value; that is not an
    // object, so it ends as nullopt just like a body of the wrong shape.
    const Json body = Json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("command") || !body["command"].is_string()) return std::nullopt;
    std::string command = body["command"].get<std::string>();
    if (command.empty()) return std::nullopt;
    return command;
}

void answer(httplib::Response& res, int status, const Json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

void refuse(httplib::Response& res, int status, const std::string& error) {
    answer(res, status, Json{{"ok", false}, {"error", error}});
}

}  // namespace

void mount_hold_routes(httplib::Server& server, CommandHold& hold) {
    server.Post("/__bridge/hold", [&hold](const httplib::Request& req, httplib::Response& res) {
        const auto command = command_of(req);
        if (!command) return refuse(res, 400, "the body must be {\"command\": name}");
        if (const auto held = hold.hold(*command); !held) return refuse(res, 409, held.error());
        answer(res, 200, Json{{"ok", true}});
    });
    server.Post("/__bridge/release", [&hold](const httplib::Request& req, httplib::Response& res) {
        const auto command = command_of(req);
        if (!command) return refuse(res, 400, "the body must be {\"command\": name}");
        const auto released = hold.release(*command);
        if (!released) return refuse(res, 409, released.error());
        answer(res, 200, Json{{"ok", true}, {"released", *released}});
    });
    server.Get("/__bridge/hold", [&hold](const httplib::Request&, httplib::Response& res) {
        Json held = Json::array();
        for (const auto& entry : hold.held())
            held.push_back(Json{{"command", entry.command}, {"waiting", entry.waiting}});
        answer(res, 200, Json{{"held", held}});
    });
}

void stop_serving(httplib::Server& server, CommandHold& hold) {
    // Closing first also shuts out new holds: a hold request that arrives between these two steps
    // gets 409 and cannot make a worker wait while the server is stopping.
    hold.close();
    server.stop();
}

}  // namespace sonmerith::uibridge
