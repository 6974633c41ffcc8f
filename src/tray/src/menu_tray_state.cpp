/*
 * Turns the tray's state and icon into the fixed words that the watcher's log line prints. Neither
 * switch has a default label; a value outside the enumerators drops past the switch and reads as
 * "Off".
 */
#include "sonmerith/tray/menu_tray_state.hpp"

namespace sonmerith::tray {

std::string debug_form(TrayState state) {
    switch (state) {
        case TrayState::Active: return "Active";
        case TrayState::Off: return "Off";
        case TrayState::Engaging: return "Engaging";
        case TrayState::Alert: return "Alert";
    }
    return "Off";
}

std::string debug_form(TrayIcon icon) {
    switch (icon) {
        case TrayIcon::Active: return "Active";
        case TrayIcon::Off: return "Off";
        case TrayIcon::Engaging: return "Engaging";
        case TrayIcon::Alert: return "Alert";
        case TrayIcon::ActiveDot: return "ActiveDot";
        case TrayIcon::OffDot: return "OffDot";
    }
    return "Off";
}

}  // namespace sonmerith::tray
