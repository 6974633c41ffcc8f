/*
 * Puts the default output right at launch and then, if wanted, engages the last profile. Devices
 * and the last active profile are read first; healing and engaging then share one hold of the
 * executor's lock. Neither failure is returned: each becomes a line for the error sink, and the
 * launch goes on.
 */
#include "sonmerith/commands/systemwide_startup.hpp"

#include "sonmerith/audio/device_list.hpp"
#include "sonmerith/commands/last_active.hpp"
#include "sonmerith/core/output_sel.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace sonmerith::commands {
namespace {

audio::LineSink line_writer(std::FILE* stream) {
    // The sink keeps the bare stream pointer, so the stream must stay open for as long as the sink
    // is used.
    return [stream](std::string_view line) {
        std::string whole(line);
        whole.push_back('\n');
        // One write per line, so that lines of several threads never interleave.
        (void)std::fwrite(whole.data(), 1, whole.size(), stream);
        (void)std::fflush(stream);
    };
}

}  // namespace

StartupLines standard_startup_lines() { return {line_writer(stdout), line_writer(stderr)}; }

void systemwide_startup(const SystemwideHandle& handle, const std::filesystem::path& data_dir,
                        const StartupLines& lines) {
    std::vector<std::string> output_uids;
    std::vector<core::OutputSel> pairs;
    // A list that cannot be read leaves both empty: nothing to heal to, nothing to engage on.
    if (auto devices = audio::list_audio_devices()) {
        for (const core::AudioDevice& device : devices->outputs) output_uids.push_back(device.id);
        for (const core::OutputOption& option : core::expand_output_options(devices->outputs)) {
            pairs.push_back(option.sel());
        }
    }
    std::optional<std::string> last_active = read_app_last_active(data_dir);

    // A poisoned lock does not stop the startup, since this form of locking does not refuse.
    ExecutorGuard guard = lock_anyway(handle);
    Executor& executor = *guard;

    const auto healed = executor.self_heal(output_uids);
    // Three outcomes: an error is reported, true is announced, and false, meaning nothing was
    // reset, stays silent.
    if (!healed) {
        lines.err("[sonmerith systemwide] startup self-heal failed: " + audio::display(healed.error()));
    } else if (*healed) {
        lines.out("[sonmerith systemwide] startup self-heal: default output reset off Sonmerith Audio");
    }

    // Healing above ran whatever the switch says; engaging needs both the switch and the stored
    // auto_activate.
    if (!systemwide_flag_on() || !executor.controller().state().auto_activate) return;
    const auto engaged = executor.engage_last(std::move(last_active), pairs);
    if (!engaged) {
        lines.err("[sonmerith systemwide] auto-engage failed (staying idle): " + audio::display(engaged.error()));
    } else if (*engaged) {
        lines.out("[sonmerith systemwide] auto-engaged on launch");
    }
}

}  // namespace sonmerith::commands
