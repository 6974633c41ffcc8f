/*
 * Runs the whole program on one UI thread fed by a task queue, and records what it does so that a
 * test thread can inspect it. Program calls arrive through the HeadlessShell methods and test
 * actions through the Driver methods of Impl; both meet in the state that Impl holds. queue_mutex
 * covers the loop and its queue, mutex covers the recorded desktop, and hooks and callbacks run
 * with neither held, because they may call straight back in. A page posts its invocation to the UI
 * thread, where it is refused, answered as a page operation or handed to the program, and the
 * answer wakes the waiting test.
 */
#include "sonmerith/shell/headless/headless_shell.hpp"

#include "sonmerith/shell/headless/driver.hpp"
#include "sonmerith/shell/opener.hpp"
#include "sonmerith/shell/page_message.hpp"
#include "sonmerith/shell/page_operations.hpp"

#include <fmt/core.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace sonmerith::shell::headless {
namespace {

// A safety net for the driver's waits, not a timing judgement: far longer than anything the
// program does in reaction to one action.
constexpr auto wait_limit = std::chrono::seconds(30);

void report_ui_failure(const char* what) {
    std::fputs(fmt::format("[sonmerith shell] UI task failed: {}\n", what).c_str(), stderr);
}

// Keeps a throwing hook or task from ending the UI thread: an exception that left the thread
// function would terminate the process. The failure goes to stderr and the loop carries on with
// the next task.
template <typename F>
void run_guarded(F&& task) noexcept {
    try {
        task();
    } catch (const std::exception& error) {
        report_ui_failure(error.what());
    } catch (...) {
        report_ui_failure("unknown exception");
    }
}

// A window is never erased from the map. Closing it only clears `exists`, so its spec can still be
// read afterwards while every lookup by label treats it as gone.
struct WindowState {
    WindowSpec spec;
    bool exists = true;
    bool visible = false;
    bool focused = false;
};

class RecordingPage;

}  // namespace

// Both sides of the shell in one object: the Driver interface for the test, and the state that the
// HeadlessShell methods change. Code that needs both locks takes them one after the other, never
// nested, so there is no lock order to respect; keep it that way.
struct HeadlessShell::Impl final : Driver {
    HeadlessShell& shell;
    AppConfig config;
    std::vector<std::string> arguments;
    HeadlessOptions options;
    StateRegistry states;
    EventHub events;
    // Must stay declared after `config` and `options`: members are initialised in declaration
    // order, and this one is built from those two members, the constructor's parameters having
    // been moved from by then.
    LaunchAtLogin autostart;
    // Set by start() before the thread exists and read only on the UI thread afterwards, which is
    // why no lock covers it.
    ShellHooks hooks;

    // The UI thread and its queue.
    std::mutex queue_mutex;
    // Only the loop waits on this, so notify_one is enough.
    std::condition_variable queue_changed;
    std::deque<std::move_only_function<void()>> queue;
    bool started = false;
    bool stopping = false;  // Exit delivered: the loop ends after the current task
    bool ended = false;     // posts fail from here on
    bool exiting = false;   // an exit is under way
    int exit_code = 0;
    // One-shot: the next HeadlessShell::post takes the message and clears it. Posts through
    // post_internal leave it alone.
    std::optional<std::string> failing_post;
    std::thread ui;
    // Written by the loop before its first task. Until then it holds the id of no thread, so
    // on_ui_thread() answers false and require_ui refuses everywhere.
    std::thread::id ui_id;

    // What the program did, as the desktop would show it. Guarded by `mutex`; `changed` is
    // notified on every change so that the driver's waits wake.
    mutable std::mutex mutex;
    std::condition_variable changed;
    // The transparent comparator lets the shell methods look up a string_view without building a
    // string.
    std::map<std::string, WindowState, std::less<>> windows;
    ActivationPolicy policy = ActivationPolicy::Regular;
    std::vector<std::pair<std::string, Json>> emits;
    bool tray = false;
    std::string tray_identifier;
    TrayMenuHandle menu;
    std::vector<std::uint8_t> icon;
    std::function<void(std::string_view)> on_click;
    std::deque<SavePanelScript> save_scripts;
    std::vector<SavePanelRequest> save_requests;
    SavePanelAnswer pending_save;  // empty: no panel open
    std::vector<std::string> urls;
    std::vector<LaunchAtLoginCall> autostart_calls;
    std::vector<RunEvent> runs;

    Impl(HeadlessShell& owner, AppConfig configuration, std::vector<std::string> args, HeadlessOptions opts)
        : shell(owner),
          config(std::move(configuration)),
          arguments(std::move(args)),
          options(std::move(opts)),
          autostart(options.program, config.product_name) {
        // Every configured window exists from construction on, hidden and unfocused, even before
        // start(). With two specs of the same label the first one stays, since emplace does not
        // replace.
        for (const auto& spec : config.windows) windows.emplace(spec.label, WindowState{spec});
    }

    // ---- the loop ------------------------------------------------------------------------

    // Posts without consuming a scripted failure (the driver's own actions).
    bool post_internal(std::move_only_function<void()> task) {
        std::lock_guard lock(queue_mutex);
        if (ended) return false;
        queue.push_back(std::move(task));
        queue_changed.notify_one();
        return true;
    }

    void loop() {
        ui_id = std::this_thread::get_id();
        for (;;) {
            std::move_only_function<void()> task;
            {
                std::unique_lock lock(queue_mutex);
                // The predicate also covers tasks queued before the wait began, whose notification
                // nobody was there to hear.
                queue_changed.wait(lock, [&] { return stopping || !queue.empty(); });
                // Checked before the queue, so an exit overtakes whatever was posted behind it.
                // Setting `ended` under the same lock means that no post can slip in after the
                // loop has decided to leave.
                if (stopping) {
                    ended = true;
                    break;
                }
                task = std::move(queue.front());
                queue.pop_front();
            }
            // Runs without queue_mutex, so a task can post further tasks; they go to the back of
            // the queue.
            run_guarded(task);
        }
        // Tasks left behind are dropped here, on the UI thread: what they hold (a responder,
        // a save panel's answer) is released as the desktop would release it.
        std::deque<std::move_only_function<void()>> left;
        {
            std::lock_guard lock(queue_mutex);
            // Swapped out so that the tasks are destroyed with the lock released. A destructor
            // that posts again then gets a refusal instead of locking a mutex its own thread
            // already holds.
            left.swap(queue);
        }
        left.clear();
        SavePanelAnswer panel;
        {
            std::lock_guard lock(mutex);
            // Same pattern as for the queue: the answer is taken out under the lock and destroyed
            // after it, as releasing it may run program code.
            panel = std::exchange(pending_save, nullptr);
        }
        panel = nullptr;
    }

    // The event is recorded before the hook sees it, so a test finds it in run_events() even when
    // the hook throws or is not set.
    void deliver_run_event(RunEvent event) {
        {
            std::lock_guard lock(mutex);
            runs.push_back(event);
        }
        changed.notify_all();
        if (hooks.run_event) run_guarded([&] { hooks.run_event(shell, event); });
    }

    // Exit is itself a task, so work queued earlier still runs first. The first exit to run
    // decides the code: with request_exit(3) followed by quit(), the second task finds `exiting`
    // set and returns, and wait() answers 3.
    void begin_exit(int code) {
        post_internal([this, code] {
            if (exiting) return;
            exiting = true;
            // Both events go out before `stopping` is set, so the hooks still run on a live loop.
            // Tasks they post are accepted but then dropped, because the loop ends right after
            // this task.
            deliver_run_event({RunEventKind::ExitRequested, code});
            deliver_run_event({RunEventKind::Exit, code});
            std::lock_guard lock(queue_mutex);
            exit_code = code;
            stopping = true;
            queue_changed.notify_one();
        });
    }

    // ---- Driver --------------------------------------------------------------------------

    std::shared_ptr<Page> open_page(std::string label, bool app_origin) override;

    // Runs the task on the UI thread and returns when it is done, so the task may capture the
    // caller's locals by reference. After the loop has ended it returns without running the task,
    // and callers report the result they started with, such as `closed` being false.
    void run_on_ui(std::function<void()> task) override {
        // Already on the UI thread the task runs in place: queueing it and waiting would block the
        // very thread that has to run it. An exception then reaches the caller rather than
        // run_guarded.
        if (std::this_thread::get_id() == ui_id) {
            task();
            return;
        }
        std::promise<void> done;
        auto finished = done.get_future();
        if (!post_internal([&] {
                run_guarded(task);
                // Reached even when the task throws, because run_guarded swallows the exception;
                // otherwise the waiting thread would never wake.
                done.set_value();
            })) {
            return;
        }
        finished.wait();
    }

    void fail_next_post(std::string message) override {
        std::lock_guard lock(queue_mutex);
        failing_post = std::move(message);
    }

    bool window_visible(const std::string& label) const override {
        std::lock_guard lock(mutex);
        auto found = windows.find(label);
        return found != windows.end() && found->second.exists && found->second.visible;
    }
    bool window_focused(const std::string& label) const override {
        std::lock_guard lock(mutex);
        auto found = windows.find(label);
        return found != windows.end() && found->second.exists && found->second.focused;
    }
    bool window_exists(const std::string& label) const override {
        std::lock_guard lock(mutex);
        auto found = windows.find(label);
        return found != windows.end() && found->second.exists;
    }
    std::optional<WindowSpec> window_spec(const std::string& label) const override {
        std::lock_guard lock(mutex);
        auto found = windows.find(label);
        if (found == windows.end()) return std::nullopt;
        return found->second.spec;
    }
    // Plays the user closing a window. The program's hook is asked first and may set
    // prevent_close, for instance to hide the window instead; then the window goes on existing and
    // the answer is false. A label that is unknown or already closed is also false, without
    // calling the hook.
    bool request_close(const std::string& label) override {
        bool closed = false;
        run_on_ui([&] {
            if (!window_exists(label)) return;
            WindowEvent event{label, WindowEventKind::CloseRequested, false};
            if (hooks.window_event) run_guarded([&] { hooks.window_event(shell, event); });
            if (!event.prevent_close) {
                std::lock_guard lock(mutex);
                // The lookup cannot miss: the label was found above, and entries are never erased,
                // even if the hook changed the window meanwhile.
                auto& window = windows.find(label)->second;
                window.exists = false;
                window.visible = false;
                window.focused = false;
                closed = true;
            }
            changed.notify_all();
        });
        return closed;
    }
    ActivationPolicy activation_policy() const override {
        std::lock_guard lock(mutex);
        return policy;
    }
    std::vector<std::pair<std::string, Json>> emitted() const override {
        std::lock_guard lock(mutex);
        return emits;
    }
    bool tray_exists() const override {
        std::lock_guard lock(mutex);
        return tray;
    }
    std::string tray_id() const override {
        std::lock_guard lock(mutex);
        return tray_identifier;
    }
    TrayMenuHandle tray_menu() const override {
        std::lock_guard lock(mutex);
        return menu;
    }
    std::vector<std::uint8_t> tray_icon() const override {
        std::lock_guard lock(mutex);
        return icon;
    }
    // True means that the item could be clicked, not that a handler did anything: an enabled item
    // counts as delivered even with no on_click set. Unknown ids, disabled items, separators and
    // submenus answer false.
    bool click_tray_item(const std::string& id) override {
        bool delivered = false;
        run_on_ui([&] {
            TrayMenuHandle current;
            std::function<void(std::string_view)> handler;
            {
                // Menu and handler are copied out so that the handler runs unlocked; it may well
                // call set_tray_menu, which takes the same mutex. The held handle also keeps this
                // menu usable for the lookup if it is replaced.
                std::lock_guard lock(mutex);
                current = menu;
                handler = on_click;
            }
            if (!current) return;
            const TrayMenuItem* item = find_tray_item(*current, id);
            using Kind = TrayMenuItem::Kind;
            if (!item || !item->enabled || item->kind == Kind::Separator || item->kind == Kind::Submenu) {
                return;
            }
            delivered = true;
            if (handler) run_guarded([&] { handler(id); });
        });
        return delivered;
    }
    void script_save_panel(SavePanelScript script) override {
        std::lock_guard lock(mutex);
        save_scripts.push_back(std::move(script));
    }
    std::vector<SavePanelRequest> save_panel_requests() const override {
        std::lock_guard lock(mutex);
        return save_requests;
    }
    // Counts every request since construction, not those since the call. After two panels, a count
    // of 2 returns at once and the third needs a count of 3. False means that the wait limit
    // passed.
    bool wait_save_panel_requests(std::size_t count) override {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, wait_limit, [&] { return save_requests.size() >= count; });
    }
    // Answers the panel left open by show_save_panel when no script was queued. It is false when
    // no panel is open or the loop has ended.
    bool answer_save_panel(std::optional<std::filesystem::path> path) override {
        SavePanelAnswer answer;
        {
            std::lock_guard lock(mutex);
            // Taking the answer out closes the panel at once, so a new one can open before the
            // posted answer has run, and a second call here finds nothing to answer.
            answer = std::exchange(pending_save, nullptr);
        }
        if (!answer) return false;
        auto shared = std::make_shared<SavePanelAnswer>(std::move(answer));
        return post_internal([shared, path = std::move(path)]() mutable { (*shared)(std::move(path)); });
    }
    std::vector<std::string> opened_urls() const override {
        std::lock_guard lock(mutex);
        return urls;
    }
    std::vector<LaunchAtLoginCall> launch_at_login_calls() const override {
        std::lock_guard lock(mutex);
        return autostart_calls;
    }
    // Notes whether the operation worked, not what it found: a query that answers "not enabled" is
    // recorded as succeeded, since has_value() is true for an expected holding false. The result
    // is passed on unchanged.
    template <typename Result>
    Result record_autostart(LaunchAtLoginCall::Operation operation, Result result) {
        {
            std::lock_guard lock(mutex);
            autostart_calls.push_back(LaunchAtLoginCall{operation, result.has_value()});
        }
        changed.notify_all();
        return result;
    }
    void second_launch(std::vector<std::string> args, std::filesystem::path working_dir) override {
        run_on_ui([&] {
            if (hooks.second_launch) {
                run_guarded([&] { hooks.second_launch(shell, args, working_dir); });
            }
        });
    }
    void reopen() override {
        run_on_ui([&] { deliver_run_event({RunEventKind::Reopen, 0}); });
    }
    void quit() override { begin_exit(0); }
    std::vector<RunEvent> run_events() const override {
        std::lock_guard lock(mutex);
        return runs;
    }

    // ---- checks --------------------------------------------------------------------------
    std::expected<void, ShellError> require_ui(std::string_view operation) const {
        if (std::this_thread::get_id() != ui_id) {
            return std::unexpected(ShellError{fmt::format("{} must be called on the UI thread", operation)});
        }
        return {};
    }
};

namespace {

// A page as the test holds it. Calls go out through the UI queue; answers, channel messages and
// events come back through PageLink from whichever thread delivers them, and are stored under
// their ids for the waits to find. It must be owned by a shared_ptr, since its tasks and
// responders share ownership of it.
class RecordingPage final : public Page, public PageLink, public std::enable_shared_from_this<RecordingPage> {
public:
    RecordingPage(HeadlessShell::Impl& shell, std::string label, bool app_origin)
        : shell_(shell), label_(std::move(label)), app_origin_(app_origin) {}

    // ---- PageLink: what the shell delivers -----------------------------------------------
    void answer(std::uint64_t call_id, Answer answer) override {
        {
            std::lock_guard lock(mutex_);
            answers_[call_id] = std::move(answer);
        }
        changed_.notify_all();
    }
    std::expected<void, ShellError> channel_message(std::uint64_t channel_id, Json message) override {
        std::shared_ptr<const DeliverySink> sink;
        {
            std::lock_guard lock(mutex_);
            if (closed_) return std::unexpected(ShellError{"the page is gone"});
            // The sink is copied under the lock and called outside it, so it may call back into
            // this page. The shared pointer keeps it alive even if deliver_to replaces it during
            // the call.
            sink = sink_;
            if (!sink) channels_[channel_id].push_back(std::move(message));  // else it goes to the sink
        }
        if (sink) {
            (*sink)(Delivery{Delivery::Kind::Channel, channel_id, std::move(message)});
        } else {
            changed_.notify_all();
        }
        return {};
    }
    void event(std::uint64_t listener_id, std::string_view, const Json& payload) override {
        std::shared_ptr<const DeliverySink> sink;
        {
            std::lock_guard lock(mutex_);
            // An event racing with close() is dropped silently, whereas channel_message reports
            // the closed page to its sender.
            if (closed_) return;
            sink = sink_;
            if (!sink) events_[listener_id].push_back(payload);
        }
        if (sink) {
            (*sink)(Delivery{Delivery::Kind::Event, listener_id, payload});
        } else {
            changed_.notify_all();
        }
    }

    // ---- Page: what the test does --------------------------------------------------------
    std::uint64_t call(std::string command, Json args) override {
        std::uint64_t id;
        {
            std::lock_guard lock(mutex_);
            id = next_call_++;
        }
        // Keeps the page alive until the queued task has run or been dropped, even if the test
        // lets go of it first.
        auto self = shared_from_this();
        const bool posted =
            shell_.post_internal([this, self, id, command = std::move(command), args = std::move(args)]() mutable {
                deliver(id, std::move(command), std::move(args));
            });
        // With the loop gone nobody would answer, so the page answers itself and the caller does
        // not sit out the wait limit.
        if (!posted) answer(id, Answer{false, Json(std::string(event_loop_ended_text))});
        return id;
    }
    std::optional<Answer> wait_answer(std::uint64_t call_id) override {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, wait_limit, [&] { return answers_.contains(call_id); })) {
            return std::nullopt;
        }
        return answers_[call_id];
    }
    // Call it from the test's thread. On the UI thread it would block the loop that has to produce
    // the answer, and come back empty after the wait limit.
    std::optional<Answer> invoke(std::string command, Json args) override {
        return wait_answer(call(std::move(command), std::move(args)));
    }
    std::uint64_t new_channel() override {
        std::lock_guard lock(mutex_);
        const auto id = next_channel_++;
        channels_[id];
        return id;
    }
    std::vector<Json> channel_messages(std::uint64_t channel_id) const override {
        std::lock_guard lock(mutex_);
        auto found = channels_.find(channel_id);
        return found == channels_.end() ? std::vector<Json>{} : found->second;
    }
    // Returns what has arrived when the count is reached or the limit passes, so the list can be
    // shorter than `count`, or longer if more came in at once. Check its size.
    std::vector<Json> wait_channel_messages(std::uint64_t channel_id, std::size_t count) override {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait_limit, [&] { return channels_[channel_id].size() >= count; });
        return channels_[channel_id];
    }
    // Goes through the ordinary invocation path, so a page without the app origin is refused here
    // as well. Anything but a successful answer holding an unsigned number gives nullopt.
    std::optional<std::uint64_t> listen(std::string event_name) override {
        auto answered = invoke("event.listen", Json{{"event", std::move(event_name)}});
        if (!answered || !answered->ok || !answered->value.is_number_unsigned()) return std::nullopt;
        return answered->value.get<std::uint64_t>();
    }
    std::vector<Json> events(std::uint64_t listener_id) const override {
        std::lock_guard lock(mutex_);
        auto found = events_.find(listener_id);
        return found == events_.end() ? std::vector<Json>{} : found->second;
    }
    std::vector<Json> wait_events(std::uint64_t listener_id, std::size_t count) override {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, wait_limit, [&] { return events_[listener_id].size() >= count; });
        return events_[listener_id];
    }
    // Marked closed before the hub forgets it, so a delivery already on its way is turned down.
    // The lock is released first, so the hub is never entered with it held.
    void close() override {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        shell_.events.forget_page(this);
    }
    // An empty sink switches back to recording. What was recorded earlier stays in the lists and
    // is not replayed to the new sink.
    void deliver_to(DeliverySink sink) override {
        std::lock_guard lock(mutex_);
        sink_ = sink ? std::make_shared<const DeliverySink>(std::move(sink)) : nullptr;
    }

private:
    // On the UI thread: what the shell does with an invocation from this page.
    void deliver(std::uint64_t id, std::string command, Json args) {
        // The command is copied, not moved, because the refusals and the page operation check
        // below still need it.
        Invocation invocation{command, std::move(args), label_, Responder(shared_from_this(), id, command),
                              shared_from_this()};
        if (!app_origin_) {
            // Documents from elsewhere reach neither the commands nor the shell.
            invocation.responder.reject(Json(not_permitted_text(command, label_)));
            return;
        }
        // As the desktop shell refuses it: nothing past here walks arguments nested without end.
        if (auto refused = too_deep_argument_refusal(command, invocation.args)) {
            invocation.responder.reject(Json(std::move(*refused)));
            return;
        }
        if (is_page_operation(command)) {
            answer_page_operation(shell_.shell, shell_.events, std::move(invocation), PageOrigin::AppPages);
            return;
        }
        if (!shell_.hooks.invoke) {
            invocation.responder.reject(Json(not_found_text(command)));
            return;
        }
        // The program hands the invocation back when it does not know the command. It comes back
        // with its responder, which is what lets the shell reject it here.
        std::optional<Invocation> back = shell_.hooks.invoke(std::move(invocation));
        if (back) back->responder.reject(Json(not_found_text(back->command)));
    }

    HeadlessShell::Impl& shell_;
    std::string label_;
    bool app_origin_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool closed_ = false;
    std::uint64_t next_call_ = 1;
    std::uint64_t next_channel_ = 1;
    std::map<std::uint64_t, Answer> answers_;
    std::map<std::uint64_t, std::vector<Json>> channels_;
    std::map<std::uint64_t, std::vector<Json>> events_;
    std::shared_ptr<const DeliverySink> sink_;  // once set, deliveries go there instead
};

}  // namespace

std::shared_ptr<Page> HeadlessShell::Impl::open_page(std::string label, bool app_origin) {
    return std::make_shared<RecordingPage>(*this, std::move(label), app_origin);
}

// ---- HeadlessShell ------------------------------------------------------------------------

HeadlessShell::HeadlessShell(AppConfig config, std::vector<std::string> arguments, HeadlessOptions options)
    : impl_(std::make_unique<Impl>(*this, std::move(config), std::move(arguments), std::move(options))) {}

// After wait() or run() the thread is joined already and nothing happens. If an exit is under way,
// its code stands, since begin_exit ignores later ones.
HeadlessShell::~HeadlessShell() {
    if (impl_->ui.joinable()) {
        impl_->begin_exit(0);
        impl_->ui.join();
    }
}

Driver& HeadlessShell::driver() { return *impl_; }

// Call it once, before wait(). The set-up task is queued before the thread is created, so it runs
// ahead of anything posted by the hooks or by a test after start() returns.
void HeadlessShell::start(ShellHooks hooks) {
    impl_->hooks = std::move(hooks);
    {
        std::lock_guard lock(impl_->queue_mutex);
        impl_->started = true;
    }
    // Captured by reference below; this holds because start() does not return before the value is
    // set.
    std::promise<void> set_up;
    auto done = set_up.get_future();
    impl_->post_internal([this, &set_up] {
        // Guarded, so Ready still follows and start() still returns when set-up throws. An exit
        // requested during set-up is queued behind this task and so comes after Ready.
        if (impl_->hooks.setup) run_guarded([&] { impl_->hooks.setup(*this); });
        impl_->deliver_run_event({RunEventKind::Ready, 0});
        set_up.set_value();
    });
    impl_->ui = std::thread([this] { impl_->loop(); });
    done.wait();
}

// Joining comes first: the UI thread writes exit_code, and the join makes that write visible here.
// Later calls skip the join and answer the same code.
int HeadlessShell::wait() {
    if (impl_->ui.joinable()) impl_->ui.join();
    return impl_->exit_code;
}

int HeadlessShell::run(ShellHooks hooks) {
    start(std::move(hooks));
    return wait();
}

void HeadlessShell::request_exit(int code) { impl_->begin_exit(code); }

// Repeats the queueing of post_internal rather than calling it, so that the scripted failure and
// the queue are handled under one lock. A scripted failure wins even over an ended loop, and the
// task is then discarded.
std::expected<void, ShellError> HeadlessShell::post(std::move_only_function<void()> task) {
    std::lock_guard lock(impl_->queue_mutex);
    if (impl_->failing_post) {
        auto message = std::move(*impl_->failing_post);
        impl_->failing_post.reset();
        return std::unexpected(ShellError{std::move(message)});
    }
    if (impl_->ended) return std::unexpected(ShellError{std::string(event_loop_ended_text)});
    impl_->queue.push_back(std::move(task));
    impl_->queue_changed.notify_one();
    return {};
}

bool HeadlessShell::on_ui_thread() const { return std::this_thread::get_id() == impl_->ui_id; }
const std::vector<std::string>& HeadlessShell::arguments() const { return impl_->arguments; }
const AppConfig& HeadlessShell::config() const { return impl_->config; }
StateRegistry& HeadlessShell::state() { return impl_->states; }

namespace {

// Shared path of the window operations: thread check, lookup, change under the lock, then waking
// the driver's waits. `change` runs with the mutex held, so it must touch nothing but the window
// it is given.
template <typename Change>
std::expected<void, ShellError> change_window(HeadlessShell::Impl& impl, std::string_view operation,
                                              std::string_view label, Change&& change) {
    if (auto ui = impl.require_ui(operation); !ui) return ui;
    {
        std::lock_guard lock(impl.mutex);
        auto found = impl.windows.find(label);
        if (found == impl.windows.end() || !found->second.exists) {
            return std::unexpected(ShellError{window_not_found_text(label)});
        }
        change(found->second);
    }
    impl.changed.notify_all();
    return {};
}

}  // namespace

std::expected<void, ShellError> HeadlessShell::show_window(std::string_view label) {
    return change_window(*impl_, "show_window", label, [](WindowState& w) { w.visible = true; });
}
std::expected<void, ShellError> HeadlessShell::hide_window(std::string_view label) {
    // A hidden window cannot keep the focus, so showing it again does not bring the focus back.
    return change_window(*impl_, "hide_window", label, [](WindowState& w) {
        w.visible = false;
        w.focused = false;
    });
}
std::expected<void, ShellError> HeadlessShell::focus_window(std::string_view label) {
    // Focusing a hidden window does not show it: show first, as the program does.
    return change_window(*impl_, "focus_window", label, [](WindowState& w) { w.focused = w.visible; });
}
bool HeadlessShell::has_window(std::string_view label) const {
    std::lock_guard lock(impl_->mutex);
    auto found = impl_->windows.find(label);
    return found != impl_->windows.end() && found->second.exists;
}

std::expected<void, ShellError> HeadlessShell::set_activation_policy(ActivationPolicy policy) {
    if (auto ui = impl_->require_ui("set_activation_policy"); !ui) return ui;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->policy = policy;
    }
    impl_->changed.notify_all();
    return {};
}

// Has no UI thread check, unlike the window and tray calls. The event is recorded even when no
// page listens to it, so emitted() shows everything the program sent while the loop lived.
std::expected<void, ShellError> HeadlessShell::emit(std::string_view event, Json payload) {
    {
        std::lock_guard lock(impl_->queue_mutex);
        if (impl_->ended) return std::unexpected(ShellError{std::string(event_loop_ended_text)});
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->emits.emplace_back(std::string(event), payload);
    }
    impl_->changed.notify_all();
    impl_->events.emit(event, payload);
    return {};
}

// Works once per shell: nothing removes the tray again, so a second call is an error and leaves
// the first tray untouched. The click handler is fixed here, while the menu and icon can be
// replaced later.
std::expected<void, ShellError> HeadlessShell::create_tray(TraySpec spec) {
    if (auto ui = impl_->require_ui("create_tray"); !ui) return ui;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->tray) return std::unexpected(ShellError{"the tray icon exists already"});
        impl_->tray = true;
        impl_->tray_identifier = std::move(spec.id);
        impl_->menu = std::move(spec.menu);
        impl_->icon = std::move(spec.icon_png);
        impl_->on_click = std::move(spec.on_click);
    }
    impl_->changed.notify_all();
    return {};
}

std::expected<void, ShellError> HeadlessShell::set_tray_menu(TrayMenuHandle menu) {
    if (auto ui = impl_->require_ui("set_tray_menu"); !ui) return ui;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->tray) return std::unexpected(ShellError{"there is no tray icon"});
        impl_->menu = std::move(menu);
    }
    impl_->changed.notify_all();
    return {};
}

std::expected<void, ShellError> HeadlessShell::set_tray_icon(std::vector<std::uint8_t> png) {
    if (auto ui = impl_->require_ui("set_tray_icon"); !ui) return ui;
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->tray) return std::unexpected(ShellError{"there is no tray icon"});
        impl_->icon = std::move(png);
    }
    impl_->changed.notify_all();
    return {};
}

// A queued script answers the panel; without one the panel stays open until the driver calls
// answer_save_panel. Scripts are used up in order, one per panel.
std::expected<void, ShellError> HeadlessShell::show_save_panel(SavePanelRequest request, SavePanelAnswer answer) {
    if (auto ui = impl_->require_ui("show_save_panel"); !ui) return ui;
    std::optional<SavePanelScript> script;
    {
        std::lock_guard lock(impl_->mutex);
        // Only an unscripted panel blocks the next one. A refused request is not recorded and does
        // not use up a script.
        if (impl_->pending_save) return std::unexpected(ShellError{"a save panel is open already"});
        impl_->save_requests.push_back(std::move(request));
        if (!impl_->save_scripts.empty()) {
            script = std::move(impl_->save_scripts.front());
            impl_->save_scripts.pop_front();
        } else {
            impl_->pending_save = std::move(answer);
        }
    }
    impl_->changed.notify_all();
    if (!script) return {};
    // The panel answers later, never inside this call, as a real one does.
    auto shared = std::make_shared<SavePanelAnswer>(std::move(answer));
    if (auto* chooses = std::get_if<SavePanelChooses>(&*script)) {
        impl_->post_internal([shared, path = chooses->path]() mutable { (*shared)(path); });
    } else if (std::holds_alternative<SavePanelCancels>(*script)) {
        impl_->post_internal([shared]() mutable { (*shared)(std::nullopt); });
    } else {
        // The remaining kind of script lets go of the answer without ever calling it, on the UI
        // thread, so a test can see how the program copes with an answer that never comes.
        impl_->post_internal([shared]() mutable { shared.reset(); });
    }
    return {};
}

// A refused address is not recorded and `done` gets the error. Without `real_opener`, `done` is
// called inside this call in both cases, on the caller's thread, so the caller must not hold a
// lock that `done` needs.
void HeadlessShell::open_url(std::string_view address, OpenerDone done) {
    auto allowed = check_opener_scope(impl_->config.opener_scope, address);
    if (!allowed) {
        done(std::unexpected(std::move(allowed.error())));
        return;
    }
    {
        std::lock_guard lock(impl_->mutex);
        // What is recorded is the result of the scope check, the same value that goes to xdg-open,
        // not the address as passed in.
        impl_->urls.push_back(*allowed);
    }
    impl_->changed.notify_all();
    if (impl_->options.real_opener) {
        start_xdg_open(*allowed, std::move(done));
        return;
    }
    done({});
}

// The three launch-at-login calls act on the real LaunchAtLogin object and only then note the
// outcome, so a test sees its actual errors.
std::expected<void, ShellError> HeadlessShell::enable_launch_at_login() {
    return impl_->record_autostart(LaunchAtLoginCall::Operation::Enable, impl_->autostart.enable());
}
std::expected<void, ShellError> HeadlessShell::disable_launch_at_login() {
    return impl_->record_autostart(LaunchAtLoginCall::Operation::Disable, impl_->autostart.disable());
}
std::expected<bool, ShellError> HeadlessShell::launch_at_login_enabled() {
    return impl_->record_autostart(LaunchAtLoginCall::Operation::Query, impl_->autostart.is_enabled());
}

}  // namespace sonmerith::shell::headless
