#pragma once

// The entries of the tray menu, from which the tray builds the native menu. Kinds in the
// order below; two items are equal when they are the same kind with equal fields.

#include "sonmerith/core/output_sel.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace sonmerith::tray {

enum class ToggleAction {
    Off,     // bypass the running correction
    On,      // end the bypass
    Engage,  // engage the last profile
};

enum class CheckKind { Dim, Mono };

struct MenuItem {
    // The first line: where correction stands. Not clickable.
    struct Status {
        std::string label;
        friend bool operator==(const Status&, const Status&) = default;
    };
    // A line of detail under the status. Not clickable.
    struct Info {
        std::string label;
        friend bool operator==(const Info&, const Info&) = default;
    };
    // Turns correction on or off.
    struct Toggle {
        std::string label;
        bool enabled = false;
        ToggleAction action = ToggleAction::Off;
        friend bool operator==(const Toggle&, const Toggle&) = default;
    };
    // Stands in for profile rows when there are no profiles. Not clickable.
    struct Hint {
        std::string label;
        friend bool operator==(const Hint&, const Hint&) = default;
    };
    struct Separator {
        friend bool operator==(const Separator&, const Separator&) = default;
    };
    // A section title. Not clickable.
    struct Header {
        std::string label;
        friend bool operator==(const Header&, const Header&) = default;
    };
    // Makes a profile active.
    struct Profile {
        std::string id;
        std::string label;
        bool checked = false;
        friend bool operator==(const Profile&, const Profile&) = default;
    };
    // Makes an output current.
    struct Output {
        core::OutputSel sel;
        std::string label;
        bool checked = false;
        friend bool operator==(const Output&, const Output&) = default;
    };
    // A submenu of the levels 1 to 10, `value` checked.
    struct Intensity {
        std::int32_t value = 0;
        bool enabled = false;
        friend bool operator==(const Intensity&, const Intensity&) = default;
    };
    // Dim or mono on and off.
    struct Check {
        std::string label;
        CheckKind kind = CheckKind::Dim;
        bool checked = false;
        bool enabled = false;
        friend bool operator==(const Check&, const Check&) = default;
    };
    // Shows the main window.
    struct Open {
        std::string label;
        friend bool operator==(const Open&, const Open&) = default;
    };
    // Ends the program; `detail` says what happens to the audio.
    struct Quit {
        std::string label;
        std::optional<std::string> detail;
        friend bool operator==(const Quit&, const Quit&) = default;
    };

    using Variant =
        std::variant<Status, Info, Toggle, Hint, Separator, Header, Profile, Output, Intensity, Check, Open, Quit>;

    template <typename Kind>
        requires std::constructible_from<Variant, Kind>
    MenuItem(Kind item) : value(std::move(item)) {}

    Variant value;

    friend bool operator==(const MenuItem&, const MenuItem&) = default;
};

}  // namespace sonmerith::tray
