#pragma once

// Display words for the tray menu, built from ids rather than from device names so that a
// row reads the same whether or not its device is plugged in.

#include "sonmerith/core/output_sel.hpp"

#include <string>
#include <string_view>

namespace sonmerith::tray {

// Splits at "-" and "_" (empty pieces dropped) and joins the pieces with one space. A piece
// with at least two letters, all of them upper case, stays as it is ("USB"); any other piece
// gets its first character in upper case (full mapping) and the rest in lower case.
//   living_room-x2 → Living Room X2    USB-DAC → USB DAC    my__eq → My Eq
// Bytes that are not valid UTF-8 come out as U+FFFD, so the label is always valid text.
std::string humanize_slug(std::string_view slug);

// The humanized device UID; any pair other than channels 0 and 1 adds the 1-based channels:
// "Usb Dac (3 & 4)".
std::string output_label(const core::OutputSel& sel);

}  // namespace sonmerith::tray
