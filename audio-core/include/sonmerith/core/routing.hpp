#pragma once

// Where system-wide correction stands, and the one function that moves it.
//
//   Idle ──Enable(s)──▶ Engaging{s} ──EngageConfirmed──▶ Engaged{s}
//     ▲                                                     │ Disable / EngineDied
//     └──────────RevertConfirmed────── Reverting ◀──────────┘
//
// Every other event leaves the state as it is, its saved output included.

#include "sonmerith/core/json_write.hpp"

#include <optional>
#include <string>

namespace sonmerith::core {

class RoutingState {
public:
    enum class Kind { Idle, Engaging, Engaged, Reverting };

    // `saved_output`: the UID of the default output before correction, to give it back to.
    static RoutingState idle() { return RoutingState(Kind::Idle, std::nullopt); }
    static RoutingState engaging(std::optional<std::string> saved_output) {
        return RoutingState(Kind::Engaging, std::move(saved_output));
    }
    static RoutingState engaged(std::optional<std::string> saved_output) {
        return RoutingState(Kind::Engaged, std::move(saved_output));
    }
    static RoutingState reverting() { return RoutingState(Kind::Reverting, std::nullopt); }

    RoutingState() : RoutingState(Kind::Idle, std::nullopt) {}

    Kind kind() const { return kind_; }
    bool is(Kind kind) const { return kind_ == kind; }
    // Present only while engaging or engaged, and only when there was one to save.
    const std::optional<std::string>& saved_output() const { return saved_output_; }

    friend bool operator==(const RoutingState&, const RoutingState&) = default;

private:
    RoutingState(Kind kind, std::optional<std::string> saved_output)
        : kind_(kind), saved_output_(std::move(saved_output)) {}

    Kind kind_;
    std::optional<std::string> saved_output_;
};

// {"state": "idle"} / {"state": "engaged", "data": {"saved_output": uid or null}}. Never read.
JsonValue to_json(const RoutingState& routing);
// Idle, Reverting, Engaged { saved_output: Some("abc") }
std::string debug_form(const RoutingState& routing);

struct RoutingEvent {
    enum class Kind { Enable, EngageConfirmed, Disable, RevertConfirmed, EngineDied };

    static RoutingEvent enable(std::optional<std::string> saved_output) {
        return {Kind::Enable, std::move(saved_output)};
    }
    static RoutingEvent engage_confirmed() { return {Kind::EngageConfirmed, std::nullopt}; }
    static RoutingEvent disable() { return {Kind::Disable, std::nullopt}; }
    static RoutingEvent revert_confirmed() { return {Kind::RevertConfirmed, std::nullopt}; }
    static RoutingEvent engine_died() { return {Kind::EngineDied, std::nullopt}; }

    Kind kind;
    std::optional<std::string> saved_output;  // carried by Enable only
};

RoutingState route_next(const RoutingState& current, const RoutingEvent& event);

}  // namespace sonmerith::core
