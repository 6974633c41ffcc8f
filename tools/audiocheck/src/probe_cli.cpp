/*
 * Maps a default output UID, or its absence, to text and exit codes without reading the audio
 * system.
 */
#include "sonmerith/audiocheck/probe_cli.hpp"

#include "sonmerith/core/virtual_device.hpp"

namespace sonmerith::audiocheck {

DefaultOutputAnswer format_default(const std::optional<std::string>& default_output_uid) {
    if (!default_output_uid) return {std::string(), 1};
    return {*default_output_uid, 0};
}

std::int32_t stranded_output_code(const std::optional<std::string>& default_output_uid, bool main_program_running) {
    // An absent UID compares unequal too, so it answers 1.
    if (default_output_uid != core::kVirtualDeviceUid) return 1;
    return main_program_running ? 1 : 0;
}

}  // namespace sonmerith::audiocheck
