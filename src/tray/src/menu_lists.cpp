/*
 * Chooses the profile and output rows of the menu and their order: the current one first, then the
 * recent ones in their stored order without repeats, up to kMenuRowsPerSection.
 */
#include "sonmerith/tray/menu_lists.hpp"

#include <algorithm>

namespace sonmerith::tray {
namespace {

// The list is searched again for each candidate, so repeats among the candidates are dropped too:
// "b" pinned with candidates a, b, a gives b, a.
template <typename T>
void add_unlisted(std::vector<T>& list, const std::vector<T>& candidates) {
    for (const T& candidate : candidates) {
        if (list.size() >= kMenuRowsPerSection) return;
        if (std::find(list.begin(), list.end(), candidate) == list.end()) list.push_back(candidate);
    }
}

}  // namespace

std::vector<std::string> pin_then_fill(const std::optional<std::string>& pinned,
                                       const std::vector<std::string>& candidates) {
    std::vector<std::string> ids;
    // Pinned before the fill, so a long list of candidates cannot push it out.
    if (pinned) ids.push_back(*pinned);
    add_unlisted(ids, candidates);
    return ids;
}

std::vector<std::string> recent_profiles_on_disk(const core::SystemwideState& state,
                                                 const std::vector<std::string>& profiles_on_disk) {
    std::vector<std::string> on_disk;
    for (const std::string& id : state.recent_profiles.items) {
        if (std::find(profiles_on_disk.begin(), profiles_on_disk.end(), id) != profiles_on_disk.end()) {
            on_disk.push_back(id);
        }
    }
    // Only the recent profiles were checked against the disk; the active one is listed even when
    // its file is not there.
    return pin_then_fill(state.active_profile, on_disk);
}

std::vector<core::OutputSel> recent_outputs(const core::SystemwideState& state) {
    std::vector<core::OutputSel> outputs;
    if (state.current_output) outputs.push_back(*state.current_output);
    // Recent outputs are listed as stored, with no check here that the device is connected.
    add_unlisted(outputs, state.recent_outputs.items);
    return outputs;
}

}  // namespace sonmerith::tray
