// libFuzzer target for the command decoder: one command line as the page would send it — a
// command name, a line feed, the arguments as JSON text — goes through the command table's
// dispatcher. Every row reads its arguments and answers; no body ever runs (the hook before each
// body fails it), so nothing touches a device, a file or the network. Whatever the line, the
// call is answered exactly once, in time, and an invalid-argument answer names this command.
//   make fuzz                                   (a minute per target)
//   build/fuzz/src/commands/fuzz_command_decoder -max_total_time=600
//       -dict=src/commands/fuzz/command_decoder.dict corpus/ src/commands/fuzz/seeds/
//   (one command line)

#include "sonmerith/commands/app_state.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/errors.hpp"
#include "sonmerith/shell/invoke.hpp"
#include "sonmerith/shell/state.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {

using sonmerith::shell::Answer;
using sonmerith::shell::Json;

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "command decoder fuzz: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    __builtin_trap();
}

// The page's side: records every answer by call id; channel messages are taken and dropped.
class RecordingPage : public sonmerith::shell::PageLink {
public:
    void answer(std::uint64_t call_id, Answer answer) override {
        std::lock_guard lock(mutex_);
        // Calls are waited for one after the other: an answer to one already taken is a second.
        if (call_id <= taken_up_to_ || !answers_.emplace(call_id, std::move(answer)).second) {
            fail("answered twice", std::to_string(call_id));
        }
        changed_.notify_all();
    }
    std::expected<void, sonmerith::shell::ShellError> channel_message(std::uint64_t, Json) override { return {}; }
    void event(std::uint64_t, std::string_view, const Json&) override {}

    // Takes the call's answer once it has come.
    Answer take(std::uint64_t call_id) {
        std::unique_lock lock(mutex_);
        // A safety net, far beyond anything a decode takes: a call left unanswered is a finding.
        if (!changed_.wait_for(lock, std::chrono::seconds(20), [&] { return answers_.contains(call_id); })) {
            fail("no answer", std::to_string(call_id));
        }
        auto node = answers_.extract(call_id);
        taken_up_to_ = call_id;
        return std::move(node.mapped());
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::uint64_t, Answer> answers_;  // come and not yet taken
    std::uint64_t taken_up_to_ = 0;
};

struct Harness {
    sonmerith::runtime::Runtime runtime{{.task_threads = 2, .blocking_threads = 4, .long_threads = 2}};
    sonmerith::shell::StateRegistry state;
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    sonmerith::shell::InvokeHandler handler;
    std::uint64_t next_call = 1;

    Harness() {
        state.manage(std::make_shared<sonmerith::commands::EngineReady>());
        state.manage(std::make_shared<sonmerith::commands::EngineUrl>());
        // No system-wide state: those rows answer once their arguments have read.
        auto context = std::make_shared<sonmerith::commands::CommandContext>(sonmerith::commands::CommandContext{
            runtime, state, [] { throw std::runtime_error("bodies do not run under the fuzzer"); }, nullptr});
        context->network.mirror_url = "https://127.0.0.1:9";
        context->network.manifest_url = "https://127.0.0.1:9/latest.json";
        handler = sonmerith::commands::make_invoke_handler(std::move(context));
    }
};

Harness& harness() {
    static Harness* const instance = new Harness();  // lives as long as the fuzzing process
    return *instance;
}

bool in_table(std::string_view name) {
    const auto& table = sonmerith::commands::command_table();
    return std::ranges::any_of(table, [&](const auto& row) { return row.name == name; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const auto feed = line.find('\n');
    if (feed == std::string_view::npos) return 0;
    std::string command(line.substr(0, feed));
    Json args = Json::parse(line.substr(feed + 1), nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return -1;  // not JSON: the page's bridge never sends it

    Harness& h = harness();
    const std::uint64_t id = h.next_call++;
    sonmerith::shell::Invocation call{command, std::move(args), "main",
                                      sonmerith::shell::Responder(h.page, id, command), h.page};
    if (auto unhandled = h.handler(std::move(call))) {
        if (in_table(command)) fail("a row gave its call back", command);
        unhandled->responder.reject(Json(sonmerith::shell::not_found_text(command)));
    } else if (!in_table(command)) {
        fail("a name outside the table was taken", command);
    }

    const Answer answer = h.page->take(id);
    if (answer.value.is_string()) {
        const auto& text = answer.value.get_ref<const std::string&>();
        if (text == sonmerith::shell::unanswered_text(command)) fail("a row dropped its call", command);
        // An invalid-argument text names this command.
        if (text.starts_with("command `") && text.find("argument `") != std::string::npos &&
            !text.starts_with("command `" + command + "`: argument `")) {
            fail("an invalid-argument text names another command", text);
        }
    }
    return 0;
}
