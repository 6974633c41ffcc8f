#pragma once

// What the menu-bar icon says about correction. The tray chooses both from a menu snapshot;
// the menu model itself does not use them.

#include <string>

namespace sonmerith::tray {

enum class TrayState {
    Active,    // correction running
    Off,       // correction off or bypassed
    Engaging,  // routing in transition
    Alert,     // engaged, but the virtual output device or the chosen output is missing
};

// The position is the index of the icon image. The Dot variants are Active and Off with the
// mark that a host plug-in runs another profile.
enum class TrayIcon { Active, Off, Engaging, Alert, ActiveDot, OffDot };

// The variant name: "Active", "OffDot", …
std::string debug_form(TrayState state);
std::string debug_form(TrayIcon icon);

}  // namespace sonmerith::tray
