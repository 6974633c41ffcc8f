#pragma once

// The one table of the program's commands behind the shell's invoke, and its dispatcher.
// Every row is listed in src/command_table.cpp, grouped by family; README.md beside this
// module lists them with their arguments, answers and error forms.
//
// Each row: name → its Args (decoded in one style, argument_decoder.hpp) → body → answer, or
// the error in its family's form. The dispatcher matches names exactly, byte for byte; a name
// outside the table is given back unhandled and the shell answers its not-found error.
//
//   at once    engine_ready, get_engine_url, systemwide_enabled, systemwide_meters: answered
//              on the invoking thread, without waiting on any lock but the address's
//   in task    cancel_capture: one runtime task, never the blocking pool
//   pool       every other row: one runtime task decodes the arguments (a bad one answers the
//              shell's invalid-argument error naming key and command, and nothing runs), looks
//              up what the body needs, hands the body to the blocking pool and answers what it
//              returns. A body that fails to run answers its family's form: the system-wide
//              family "systemwide task failed to run: {runtime's description}", the measurement
//              family {"kind":"device","detail":"audio task failed to run: …"}, the catalog
//              {"kind":"internal","message":"the catalog refresh task failed to run: …"}, the
//              file save "Save task failed to run: …", the update manifest the description alone.

#include "sonmerith/commands/network_settings.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/invoke.hpp"
#include "sonmerith/shell/shell.hpp"
#include "sonmerith/shell/state.hpp"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace sonmerith::commands {

// What the rows reach besides their arguments. The state registry holds EngineReady,
// EngineUrl and SystemwideHandle (registered by the set-up step before the first call).
struct CommandContext {
    runtime::Runtime& runtime;
    shell::StateRegistry& state;
    // Runs on the blocking pool right before each body; empty in the program. A test harness
    // uses it to make a body fail to run.
    std::function<void()> before_body;
    // The desktop shell, for the rows that need its UI thread (the save panel); such a row
    // fails as the shell would refuse it when there is none.
    shell::Shell* desktop = nullptr;
    // Where catalog_refresh and fetch_update_manifest go and whom they trust: the build's
    // addresses in the program; tests and the harness point them at loopback servers.
    NetworkSettings network = NetworkSettings::built_in();
};

// InTask: a task that answers without the blocking pool (cancel_capture).
enum class Runs { AtOnce, OnPool, InTask };

struct CommandRow {
    std::string_view name;
    Runs runs;
    // Takes the invocation and answers it, now or from a task.
    std::function<void(const std::shared_ptr<const CommandContext>&, shell::Invocation)> run;
};

// Every row, in the table's order.
const std::vector<CommandRow>& command_table();

// The names of every row, in the table's order: the commands the page may invoke.
std::vector<std::string_view> command_names();

// The system-wide family's answer to a body that failed to run.
std::string systemwide_task_failed_text(std::string_view description);

// The invoke handler over the table. The context lives as long as any call in flight.
shell::InvokeHandler make_invoke_handler(std::shared_ptr<const CommandContext> context);

}  // namespace sonmerith::commands
