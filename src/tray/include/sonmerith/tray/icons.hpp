#pragma once

// The six tray images, 32×32 8-bit RGBA PNGs drawn at build time by tools/draw_tray_icons.py
// and embedded in the program: a thick ring open on its right side around a vertical bar, on a
// transparent ground, in the colour of the state; the dot variants add an amber dot in the
// top-right corner with the glyph cut back around it.
//
//   Active #30D158   Off #F59F00   Engaging #8A93A6   Alert #EF4444
//   ActiveDot (green glyph, amber dot)   OffDot (amber glyph, amber dot, transparent gap)

#include "sonmerith/tray/menu_tray_state.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace sonmerith::tray {

// The PNG file of the icon, indexed by its position in TrayIcon.
std::span<const std::uint8_t> tray_icon_png(TrayIcon icon);
std::vector<std::uint8_t> tray_icon_bytes(TrayIcon icon);

}  // namespace sonmerith::tray
