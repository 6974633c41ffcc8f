#pragma once

// The command layer as the page reaches it: the headless shell's invoke, the table's handler,
// the runtime, and the one executor over NativeEffects on the simulated audio system with the
// real plug-in as the virtual device (manual clock: sound flows only while a test listens).
//
// Two profiles whose levels are pure gains, so that the level an output plays tells which
// profile runs at which intensity:
//   warm    intensity n plays n/20   (5 → 0.25)
//   bright  intensity n plays n/40

#include "sonmerith/audio/line_sink.hpp"
#include "sonmerith/audio/native_effects.hpp"
#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/commands/network_settings.hpp"
#include "sonmerith/commands/systemwide_handle.hpp"
#include "sonmerith/core/systemwide_state.hpp"
#include "sonmerith/shell/errors.hpp"
#include "sonmerith/shell/headless/driver.hpp"
#include "sonmerith/testing/captured_lines.hpp"
#include "sonmerith/testing/held_on_another_thread.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/systemwide_rig.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sonmerith::runtime {
class Runtime;
}
namespace sonmerith::shell::headless {
class HeadlessShell;
}
namespace sonmerith::commands {
struct CommandContext;
}

namespace sonmerith::commands::test {

using namespace std::chrono_literals;
using shell::Json;

inline constexpr float kToneLevel = 0.5f;
inline constexpr double kTolerance = 0.02;

// The USB interface's second output pair, as the page sends an output.
inline const shell::Json kUsb34 = shell::Json{{"device_uid", "usb"}, {"ch_l", 2}, {"ch_r", 3}};

using sonmerith::testing::ScopedEnv;

using sonmerith::testing::CapturedLines;
using sonmerith::testing::HeldOnAnotherThread;

using sonmerith::testing::gain_ladder;

// Marks the executor's lock poisoned: a holder fails while holding it.
inline void poison(const SystemwideHandle& handle) {
    try {
        auto guard = handle.mutex().lock_anyway();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

class CommandsTest : public ::testing::Test {
public:  // the table-driven cases reach the rig and the directories
    CommandsTest();
    ~CommandsTest() override;

    // Loads the executor (intensity 5, as the set-up step does) and starts the shell with the
    // table's handler and the state registered; later calls reuse them.
    void start();

    // The next body on the pool throws `text` before it runs.
    void fail_next_body(std::string text) {
        std::lock_guard lock(fail_mutex_);
        fail_next_ = std::move(text);
    }
    const SystemwideHandle& handle() { return *handle_; }
    // The shell's test side and the page (the shell started).
    shell::headless::Driver& driver();
    shell::headless::Page& page();

    // Invokes as the page would and waits for the answer.
    shell::Answer invoke(const std::string& command, Json args = Json::object()) {
        start();
        auto answer = page_->invoke(command, std::move(args));
        EXPECT_TRUE(answer) << command << " was not answered";
        return answer ? *answer : shell::Answer{false, Json("no answer")};
    }
    // The answer's value, failing the test when it is an error.
    Json ok(const std::string& command, Json args = Json::object()) {
        shell::Answer answer = invoke(command, std::move(args));
        EXPECT_TRUE(answer.ok) << command << " failed: " << answer.value.dump();
        return answer.value;
    }
    // The error's value, failing the test when the call succeeded.
    Json err(const std::string& command, Json args = Json::object()) {
        shell::Answer answer = invoke(command, std::move(args));
        EXPECT_FALSE(answer.ok) << command << " answered " << answer.value.dump();
        return answer.value;
    }

    std::filesystem::path profile_file(std::string_view id) const {
        return profiles_dir / (std::string(id) + ".sonmerith");
    }

    std::optional<core::SystemwideSettings> saved_settings() const {
        std::ifstream in(data_dir / "systemwide.json", std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        auto parsed = core::parse_settings_file(text.str());
        if (!parsed) return std::nullopt;
        return *parsed;
    }

    // Waits (in real time, bounded) until the bridge's own threads have recorded a fault: a
    // rate-rebuild thread sleeping alone on the manual clock runs ahead at full speed.
    bool await_bridge_fault();

    // The level one output channel played over the last quarter second of `duration`, as a
    // fraction of the tone's level.
    double gain_on(hal::ObjectId device, std::uint32_t channel, std::chrono::milliseconds duration = 600ms) {
        return rig.listen(duration).rms(device, channel, 12000) / sonmerith::testing::sine_rms(kToneLevel);
    }

    ScopedEnv switch_on{"SONMERITH_SYSTEMWIDE", "1"};
    ScopedEnv legacy_unset{"SONMERITH_SYSTEMWIDE_LEGACY", std::nullopt};
    sonmerith::testing::SystemwideSimRig rig;
    sonmerith::testing::TempDir home{"sonmerith-commands"};
    std::filesystem::path data_dir = home / "Sonmerith";
    std::filesystem::path profiles_dir = home / "profiles";
    CapturedLines lines;
    audio::NativeEffects effects{data_dir, profiles_dir, lines.sink()};
    std::shared_ptr<EngineReady> engine_ready = std::make_shared<EngineReady>();
    std::shared_ptr<EngineUrl> engine_url = std::make_shared<EngineUrl>();
    // Where the network commands go: a loopback port where nothing listens, unless a test sets
    // up a server before its first call. The suites never reach the build's own hosts.
    NetworkSettings network = [] {
        NetworkSettings settings;
        settings.mirror_url = "https://127.0.0.1:9";
        settings.manifest_url = "https://127.0.0.1:9/latest.json";
        return settings;
    }();

private:
    std::mutex fail_mutex_;
    std::optional<std::string> fail_next_;
    std::shared_ptr<SystemwideHandle> handle_;
    std::unique_ptr<runtime::Runtime> runtime_;
    std::shared_ptr<CommandContext> context_;
    std::unique_ptr<shell::headless::HeadlessShell> shell_;
    std::shared_ptr<shell::headless::Page> page_;
};

}  // namespace sonmerith::commands::test
