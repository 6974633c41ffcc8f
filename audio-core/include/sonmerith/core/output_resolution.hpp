#pragma once

// On which output a profile should play: its remembered output when that exists now, else a
// proposed fallback, else a request to choose.

#include "sonmerith/core/json_write.hpp"
#include "sonmerith/core/output_sel.hpp"

#include <optional>
#include <variant>
#include <vector>

namespace sonmerith::core {

struct OutputResolution {
    struct Resolved {
        OutputSel output;
        friend bool operator==(const Resolved&, const Resolved&) = default;
    };
    struct Unavailable {
        OutputSel requested;                // the remembered output
        std::optional<OutputSel> fallback;  // proposed instead
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    struct NeedsSelection {
        friend bool operator==(const NeedsSelection&, const NeedsSelection&) = default;
    };

    std::variant<Resolved, Unavailable, NeedsSelection> value;

    // The output to use: the resolved one, or the fallback when there is one.
    std::optional<OutputSel> chosen() const;

    friend bool operator==(const OutputResolution&, const OutputResolution&) = default;
};

// {"kind":"resolved","device_uid",…,"ch_l",…,"ch_r",…}
// {"kind":"unavailable","requested":{…},"fallback":{…} or null}
// {"kind":"needs_selection"}
JsonValue to_json(const OutputResolution& resolution);
// Resolved(OutputSel { … }), Unavailable { requested: OutputSel { … }, fallback: None },
// NeedsSelection
std::string debug_form(const OutputResolution& resolution);

// A complete saved output that exists now resolves to itself; one that does not is
// unavailable, with `current` (when it exists now) or else the first available output as the
// fallback, and no fallback when nothing is available. An incomplete saved output resolves
// to `current` when that exists now, else a selection is needed.
OutputResolution resolve_output(const ProfileOutput& saved, const std::vector<OutputSel>& available,
                                const std::optional<OutputSel>& current);

}  // namespace sonmerith::core
