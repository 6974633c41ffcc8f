#pragma once

// Whether the host plug-ins run another correction profile than the application, read from the
// sidecar's presence report once per watcher pass and debounced so that one odd answer neither
// raises nor clears the mark:
//
//   mismatch        shown from its second sighting on (unanswered readings in between do not
//                   reset the count); `since` is the first confirmed time and survives a
//                   change of label
//   no mismatch     clears at once
//   no answer       a shown mismatch survives two in a row and is cleared by the third
//
// No failure is reported: every problem with the request or the answer is "no answer".

#include "sonmerith/tray/tray_context.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace sonmerith::tray {

struct NoAnswer {
    friend bool operator==(const NoAnswer&, const NoAnswer&) = default;
};
struct NoMismatch {
    friend bool operator==(const NoMismatch&, const NoMismatch&) = default;
};
struct Mismatch {
    std::string label;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
};
using MismatchReading = std::variant<NoAnswer, NoMismatch, Mismatch>;

// The reading of a presence report's body: "app"."active_profile" (empty when missing or not
// text) against each "plugins"[i]."active_profile" that is text. A body that is not JSON is no
// answer.
MismatchReading presence_reading(std::string_view body);

// GET "{base}/api/v1/presence" within 0.4 s. No answer, without any request, until the sidecar
// has proved itself; no answer on a transport failure or a status of 400 or above.
MismatchReading read_plugin_mismatch(const TrayContext& context);

// Folds one reading into MISMATCH (times from the platform's time source).
void track_plugin_mismatch(const MismatchReading& reading);

// Milliseconds since the mismatch was confirmed; none when none is.
std::optional<std::uint64_t> mismatch_for_ms();

}  // namespace sonmerith::tray
