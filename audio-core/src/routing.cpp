#include "sonmerith/core/routing.hpp"

#include "sonmerith/core/diagnostic.hpp"

namespace sonmerith::core {
namespace {

std::string_view json_name(RoutingState::Kind kind) {
    switch (kind) {
        case RoutingState::Kind::Idle: return "idle";
        case RoutingState::Kind::Engaging: return "engaging";
        case RoutingState::Kind::Engaged: return "engaged";
        case RoutingState::Kind::Reverting: return "reverting";
    }
    return "idle";
}

std::string_view variant_name(RoutingState::Kind kind) {
    switch (kind) {
        case RoutingState::Kind::Idle: return "Idle";
        case RoutingState::Kind::Engaging: return "Engaging";
        case RoutingState::Kind::Engaged: return "Engaged";
        case RoutingState::Kind::Reverting: return "Reverting";
    }
    return "Idle";
}

bool carries_saved_output(RoutingState::Kind kind) {
    return kind == RoutingState::Kind::Engaging || kind == RoutingState::Kind::Engaged;
}

}  // namespace

JsonValue to_json(const RoutingState& routing) {
    JsonValue json = JsonValue::object();
    json["state"] = json_name(routing.kind());
    if (carries_saved_output(routing.kind())) {
        JsonValue data = JsonValue::object();
        data["saved_output"] = json_value_of(routing.saved_output());
        json["data"] = std::move(data);
    }
    return json;
}

std::string debug_form(const RoutingState& routing) {
    DebugStruct form(variant_name(routing.kind()));
    if (carries_saved_output(routing.kind())) form.field("saved_output", routing.saved_output());
    return form.finish();
}

RoutingState route_next(const RoutingState& current, const RoutingEvent& event) {
    using State = RoutingState::Kind;
    using Event = RoutingEvent::Kind;
    switch (current.kind()) {
        case State::Idle:
            if (event.kind == Event::Enable) return RoutingState::engaging(event.saved_output);
            break;
        case State::Engaging:
            if (event.kind == Event::EngageConfirmed) return RoutingState::engaged(current.saved_output());
            break;
        case State::Engaged:
            if (event.kind == Event::Disable || event.kind == Event::EngineDied) return RoutingState::reverting();
            break;
        case State::Reverting:
            if (event.kind == Event::RevertConfirmed) return RoutingState::idle();
            break;
    }
    return current;
}

}  // namespace sonmerith::core
