#pragma once

// The tray menu as a pure function of one snapshot: no input or output, no lock, no clock,
// no failure; the same snapshot always gives the same items. The tray renders the items and
// re-renders only when they change.
//
// With the system-wide switch on, from top to bottom:
//
//   Status            Correction on / off / engaging… / reverting…
//   Info …            profile · output · intensity, or "You're hearing your raw room";
//                     then the mute, action-note and plug-in mismatch lines when present
//   Toggle            on, off or engage
//   Check Dim, Check Mono
//   ─── PROFILE       up to three profile rows, or the hint when there are no profiles
//   ─── OUTPUT        up to three output rows
//   Intensity
//   ─── Open ─── Quit
//
// With the switch off only Open, a separator and Quit remain.

#include "sonmerith/tray/menu_item.hpp"
#include "sonmerith/tray/menu_snapshot.hpp"

#include <vector>

namespace sonmerith::tray {

struct MenuModel {
    std::vector<MenuItem> items;  // top to bottom

    static MenuModel from(const MenuSnapshot& snapshot);
    // Shown before the first snapshot: "Starting…", Open and Quit.
    static MenuModel starting();

    friend bool operator==(const MenuModel&, const MenuModel&) = default;
};

}  // namespace sonmerith::tray
