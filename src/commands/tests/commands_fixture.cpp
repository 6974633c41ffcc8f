// The fixture's bodies that reach the table, the runtime and the shell: kept out of its header
// so that a change to those headers recompiles this file and the suites that name them, not
// every suite that uses the fixture.

#include "commands_fixture.hpp"

#include "sonmerith/audio/bridge_health.hpp"
#include "sonmerith/audio/direct_stop.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/headless/headless_shell.hpp"

#include <stdexcept>
#include <thread>

namespace sonmerith::commands::test {

// Sets up and takes down what a command test runs against, and waits for faults recorded on the
// bridge's threads. The constructor only clears process-wide audio state and writes the two
// profiles. Runtime, executor, context and shell wait for start(), which driver() and page() call
// first, so a test can still change `network` or arm a failure beforehand. Calls then go from the
// page through the shell to the table's handler.
CommandsTest::CommandsTest() {
    audio::reset_bridge_health();
    (void)audio::take_meters();
    clear_last_bridge_fault();
    std::filesystem::create_directories(profiles_dir);
    sonmerith::testing::write_gain_profile(profile_file("warm"), gain_ladder(1.0f / 20));
    sonmerith::testing::write_gain_profile(profile_file("bright"), gain_ladder(1.0f / 40));
}

CommandsTest::~CommandsTest() {
    // The shell goes first, because its handler's context was built over *runtime_. The systemwide
    // stop follows once neither can take another command, and `rig` is still alive because members
    // outlast this body.
    shell_.reset();
    runtime_.reset();
    audio::stop_systemwide();
    rig.settle();
    audio::reset_bridge_health();
    clear_last_bridge_fault();
}

void CommandsTest::start() {
    // shell_ also marks that all the rest exists, so a `network` changed after the first call is
    // no longer picked up.
    if (shell_) return;
    runtime_ = std::make_unique<runtime::Runtime>();
    shell_ =
        std::make_unique<shell::headless::HeadlessShell>(shell::AppConfig{}, std::vector<std::string>{"sonmerith"});
    context_ = std::make_shared<CommandContext>(CommandContext{*runtime_, shell_->state(),
                                                               [this] {
                                                                   std::optional<std::string> failure;
                                                                   {
                                                                       // The exchange empties the slot, so one armed text
                                                                       // fails one body and the next runs. The lock is
                                                                       // released before the throw.
                                                                       std::lock_guard lock(fail_mutex_);
                                                                       failure =
                                                                           std::exchange(fail_next_, std::nullopt);
                                                                   }
                                                                   if (failure) throw std::runtime_error(*failure);
                                                               },
                                                               shell_.get()});
    context_->network = network;
    // At intensity 5, warm plays 5/20 = 0.25 and bright 5/40 = 0.125.
    handle_ = std::make_shared<SystemwideHandle>(Executor::load(effects, 5, lines.sink()));
    shell::ShellHooks hooks;
    hooks.invoke = make_invoke_handler(context_);
    hooks.setup = [this](shell::Shell& shell) {
        shell.state().manage(engine_ready);
        shell.state().manage(engine_url);
        shell.state().manage(handle_);
    };
    shell_->start(std::move(hooks));
    page_ = shell_->driver().open_page("main");
}

shell::headless::Driver& CommandsTest::driver() {
    start();
    return shell_->driver();
}

shell::headless::Page& CommandsTest::page() {
    start();
    return *page_;
}

bool CommandsTest::await_bridge_fault() {
    const auto give_up = std::chrono::steady_clock::now() + 30s;  // generous: sanitized, busy cores
    while (!audio::systemwide_bridge_fault() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(1ms);
    }
    // Asks once more, so a fault recorded just as the deadline passed still counts.
    return audio::systemwide_bridge_fault().has_value();
}

}  // namespace sonmerith::commands::test
