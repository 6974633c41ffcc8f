#pragma once

// The state machine of system-wide correction. Each request changes the routing, the
// persisted state and the current intensity at once and answers the steps the executor must
// carry out on the real audio system, in order. The executor owns the controller, calls it
// under its lock, and reports back with confirm_engaged / confirm_reverted when the steps are
// done. A request that does not fit the routing state answers no actions and changes
// nothing. The controller never fails, touches no device, file or clock, and has no rollback
// of its own: the executor keeps a copy to put back when an Engage fails.
//
// Action lists hold at most three actions; Revert comes before Engage and Persist is last.

#include "sonmerith/core/output_resolution.hpp"
#include "sonmerith/core/output_sel.hpp"
#include "sonmerith/core/profile_meta.hpp"
#include "sonmerith/core/routing.hpp"
#include "sonmerith/core/systemwide_state.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sonmerith::core {

struct SystemwideAction {
    // Start the bridge on this output with this profile at this intensity.
    struct Engage {
        OutputSel output;
        std::optional<std::string> profile;
        std::uint32_t intensity = 0;
        friend bool operator==(const Engage&, const Engage&) = default;
    };
    // Stop the bridge and give the system default output back.
    struct Revert {
        friend bool operator==(const Revert&, const Revert&) = default;
    };
    // Load another profile into the running bridge on the same output.
    struct HotSwap {
        std::string profile;
        std::uint32_t intensity = 0;
        friend bool operator==(const HotSwap&, const HotSwap&) = default;
    };
    // Save the settings file.
    struct Persist {
        friend bool operator==(const Persist&, const Persist&) = default;
    };

    using Variant = std::variant<Engage, Revert, HotSwap, Persist>;

    template <typename Alternative>
        requires std::constructible_from<Variant, Alternative>
    SystemwideAction(Alternative action) : value(std::move(action)) {}

    Variant value;

    friend bool operator==(const SystemwideAction&, const SystemwideAction&) = default;
};

using SystemwideActions = std::vector<SystemwideAction>;

class SystemwideController {
public:
    // Routing Idle; the intensity clamped to 1..10.
    SystemwideController(SystemwideState state, std::int32_t intensity);

    const RoutingState& routing() const { return routing_; }
    const SystemwideState& state() const { return state_; }
    // The executor's own changes to the persisted preferences go here directly.
    SystemwideState& state() { return state_; }
    // The level put into Engage and HotSwap; never written into state().intensity.
    std::uint32_t intensity() const { return intensity_; }

    // From Idle only: switches on, makes `profile` (also when absent) and `output` current,
    // and starts engaging, remembering `saved_output` to give the default back to.
    // [Engage, Persist].
    SystemwideActions enable(std::optional<std::string> profile, OutputSel output, std::int32_t intensity,
                             std::optional<std::string> saved_output);

    // From Engaged only: switches off and starts reverting. [Revert, Persist].
    SystemwideActions disable();
    // As disable, for a bridge that died.
    SystemwideActions engine_died();

    void confirm_engaged();   // Engaging → Engaged
    void confirm_reverted();  // Reverting → Idle

    // In every state: makes `output` current. While engaged the bridge restarts on it:
    // [Revert, Engage, Persist]; otherwise [Persist].
    SystemwideActions select_output(OutputSel output, std::int32_t intensity);

    struct ProfileSelection {
        OutputResolution resolution;  // as resolve_output gave it
        SystemwideActions actions;
    };

    // Makes the profile active on its remembered output (or the proposed fallback). While
    // engaged: a hot swap when the output stays the same and a profile was active, else a
    // restart; nothing at all when no output can be chosen.
    ProfileSelection select_profile(std::string profile_id, const ProfileOutput& saved,
                                    const std::vector<OutputSel>& available, std::int32_t intensity);

    // The first profile of the kind that fits the output class, recently used profiles first;
    // none for Other.
    std::optional<std::string> suggest_default_profile(OutputClass output_class,
                                                       const std::vector<ProfileMeta>& profiles) const;

private:
    SystemwideActions start_reverting(RoutingEvent event);

    RoutingState routing_;
    SystemwideState state_;
    std::uint32_t intensity_;
};

}  // namespace sonmerith::core
