/*
 * Chooses which sidecar tree to run from the names found in one directory: the tree the
 * architecture prefers, or the x86_64 one as a fallback where aarch64 was preferred. A tree counts
 * only when it is listed and the caller's callback confirms it, so the choice itself never touches
 * the file system.
 */
#include "sonmerith/app/sidecar_executable.hpp"

#include <algorithm>

namespace sonmerith::app {
namespace {

bool listed(std::span<const std::string> entries, std::string_view name) {
    return std::find(entries.begin(), entries.end(), name) != entries.end();
}

}  // namespace

// A translated x86_64 process runs on an aarch64 machine, so it prefers aarch64, as does
// "unknown".
std::string_view sidecar_binary(std::string_view architecture, bool translated) {
    return architecture == "x86_64" && !translated ? kSidecarTreeX86_64 : kSidecarTreeAarch64;
}

std::optional<std::string_view> resolve_sidecar_with(
    std::span<const std::string> entries, std::string_view architecture, bool translated,
    const std::function<bool(std::string_view tree)>& holds_executable) {
    const std::string_view preferred = sidecar_binary(architecture, translated);
    if (listed(entries, preferred) && holds_executable(preferred)) return preferred;
    // An Intel machine cannot run the aarch64 tree.
    if (preferred == kSidecarTreeX86_64) return std::nullopt;
    if (listed(entries, kSidecarTreeX86_64) && holds_executable(kSidecarTreeX86_64)) return kSidecarTreeX86_64;
    return std::nullopt;
}

}  // namespace sonmerith::app
