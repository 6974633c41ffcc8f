#pragma once

// Effects for the system-wide executor that touch nothing: each call is recorded as one line
// and answered from what the test set up. Profile ids become paths by the program's own rule,
// in the profiles directory "p". Copies share one record: the test keeps its copy and reads
// there what the executor's copy did.
//
//   stop_bridge                         start_bridge(usb 0 1, p/a.sonmerith, 7, true)
//   swap_profile(p/b.sonmerith, 3)      save_settings
//   set_live_param(Mute(false))         set_default_output(usb)
//   profile_path(a)  profile_file_exists(p/a.sonmerith)  current_default_output
//   load_settings    probe_driver                        recorded_restore_target

#include "executor/profile_file.hpp"
#include "sonmerith/audio/systemwide_effects.hpp"
#include "sonmerith/core/diagnostic.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace sonmerith::audio::test {

class FakeSystemwideEffects {
    struct World {
        core::SystemwideSettings stored;
        std::optional<std::string> default_output;
        std::optional<std::string> restore_target;
        std::set<std::string> existing_files;
        core::DriverStatus driver{true, true, "Sonmerith Audio — 2 ch"};
        std::vector<std::string> calls;
        std::vector<core::SystemwideSettings> saved;
        std::map<std::string, std::deque<SystemwideResult>> script;
    };
    std::shared_ptr<World> world_ = std::make_shared<World>();

public:
    // ---- What the test sets up -----------------------------------------------------------------

    core::SystemwideSettings& stored = world_->stored;              // what load_settings answers
    std::optional<std::string>& default_output = world_->default_output;  // changed by set_default_output
    std::optional<std::string>& restore_target = world_->restore_target;  // what recorded_restore_target answers
    std::set<std::string>& existing_files = world_->existing_files;  // paths profile_file_exists confirms
    core::DriverStatus& driver = world_->driver;

    // The next call of `operation` (its name as recorded) fails with `error`; calls after it
    // take the next scripted outcome, and succeed when none is left.
    void fail_next(const std::string& operation, SystemwideError error) {
        world_->script[operation].push_back(std::unexpected(std::move(error)));
    }
    void succeed_next(const std::string& operation) { world_->script[operation].emplace_back(); }

    // ---- What the executor did -----------------------------------------------------------------

    std::vector<std::string>& calls = world_->calls;               // every call, in order
    std::vector<core::SystemwideSettings>& saved = world_->saved;  // every settings save that succeeded

    // The calls that act on the world (bridge, default output, settings file), without the
    // questions the executor asks on its way.
    std::vector<std::string> actions() const {
        std::vector<std::string> acting;
        std::ranges::copy_if(calls, std::back_inserter(acting), [](const std::string& call) {
            static const std::vector<std::string> questions = {
                "profile_path",  "profile_file_exists",     "current_default_output",
                "load_settings", "recorded_restore_target", "probe_driver"};
            return std::ranges::none_of(questions, [&](const std::string& q) { return call.starts_with(q); });
        });
        return acting;
    }

    // ---- The effects -----------------------------------------------------------------------------

    SystemwideResult stop_bridge() { return answer("stop_bridge", "stop_bridge"); }

    core::DriverStatus probe_driver() {
        calls.emplace_back("probe_driver");
        return driver;
    }

    std::optional<std::string> profile_path(std::string_view id) {
        calls.push_back("profile_path(" + std::string(id) + ")");
        return profile_file_path("p", id, [](std::string_view) {});
    }

    SystemwideResult start_bridge(const core::OutputSel& output, const std::optional<std::string>& profile_path,
                                  std::int32_t intensity, bool switch_default) {
        return answer("start_bridge", "start_bridge(" + text(output) + ", " + profile_path.value_or("none") + ", " +
                                          std::to_string(intensity) + ", " + core::debug_form(switch_default) + ")");
    }

    SystemwideResult swap_profile(std::string_view path, std::int32_t intensity) {
        return answer("swap_profile", "swap_profile(" + std::string(path) + ", " + std::to_string(intensity) + ")");
    }

    core::SystemwideSettings load_settings() {
        calls.emplace_back("load_settings");
        return stored;
    }

    SystemwideResult save_settings(const core::SystemwideSettings& settings) {
        SystemwideResult result = answer("save_settings", "save_settings");
        if (result) saved.push_back(settings);
        return result;
    }

    SystemwideResult set_live_param(const LiveParam& param) {
        return answer("set_live_param", "set_live_param(" + debug_form(param) + ")");
    }

    SystemwideResult set_default_output(std::string_view uid) {
        SystemwideResult result = answer("set_default_output", "set_default_output(" + std::string(uid) + ")");
        if (result) default_output = std::string(uid);
        return result;
    }

    bool profile_file_exists(std::string_view path) {
        calls.push_back("profile_file_exists(" + std::string(path) + ")");
        return existing_files.contains(std::string(path));
    }

    std::optional<std::string> current_default_output() {
        calls.emplace_back("current_default_output");
        return default_output;
    }

    std::optional<std::string> recorded_restore_target() {
        calls.emplace_back("recorded_restore_target");
        return restore_target;
    }

    static std::string text(const core::OutputSel& output) {
        return output.device_uid + " " + std::to_string(output.ch_l) + " " + std::to_string(output.ch_r);
    }

private:
    SystemwideResult answer(const std::string& operation, std::string call) {
        calls.push_back(std::move(call));
        std::deque<SystemwideResult>& outcomes = world_->script[operation];
        if (outcomes.empty()) return {};
        SystemwideResult outcome = std::move(outcomes.front());
        outcomes.pop_front();
        return outcome;
    }
};

static_assert(SystemwideEffects<FakeSystemwideEffects>);

}  // namespace sonmerith::audio::test
