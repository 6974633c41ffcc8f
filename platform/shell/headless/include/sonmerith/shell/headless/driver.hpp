#pragma once

// The test side of the headless shell. Every member may be called from the test's thread while
// the shell runs; actions that the desktop would deliver on the UI thread (clicks, closes,
// second launches, reopen, invocations) are posted there. The `wait_…` members wait for what
// the program does in reaction, up to a generous safety limit, and fail the wait (nothing, or
// false) when it passes: a hang shows as a failed assertion, never as a timing judgement.

#include "sonmerith/shell/invoke.hpp"
#include "sonmerith/shell/json.hpp"
#include "sonmerith/shell/save_panel.hpp"
#include "sonmerith/shell/tray.hpp"
#include "sonmerith/shell/window.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sonmerith::shell::headless {

// One page loaded in a window: calls into the shell and records what comes back.
class Page {
public:
    virtual ~Page() = default;
    // Invokes `command` with `args` from this page; answers the call's id.
    virtual std::uint64_t call(std::string command, Json args = Json::object()) = 0;
    // The call's answer once it has come.
    virtual std::optional<Answer> wait_answer(std::uint64_t call_id) = 0;
    // Invokes and waits in one.
    virtual std::optional<Answer> invoke(std::string command, Json args = Json::object()) = 0;
    // A new channel of this page, and the argument value that passes it to a command.
    virtual std::uint64_t new_channel() = 0;
    static Json channel_argument(std::uint64_t channel_id) { return Json{{"sonmerith_channel", channel_id}}; }
    // Messages on a channel so far; the wait returns once at least `count` have arrived.
    virtual std::vector<Json> channel_messages(std::uint64_t channel_id) const = 0;
    virtual std::vector<Json> wait_channel_messages(std::uint64_t channel_id, std::size_t count) = 0;
    // Listens through the page operation "event.listen"; answers the listener id.
    virtual std::optional<std::uint64_t> listen(std::string event) = 0;
    virtual std::vector<Json> events(std::uint64_t listener_id) const = 0;
    virtual std::vector<Json> wait_events(std::uint64_t listener_id, std::size_t count) = 0;
    // The page goes away: its channels refuse further messages, its listeners are dropped.
    virtual void close() = 0;

    // One channel message or event as it reaches the page.
    struct Delivery {
        enum class Kind { Channel, Event } kind = Kind::Channel;
        std::uint64_t id = 0;  // the channel or the listener
        Json payload;
    };
    using DeliverySink = std::function<void(Delivery)>;
    // From now on every channel message and event is handed to `sink` once, on the thread that
    // delivers it and outside the page's lock, instead of being kept: a page that lives long
    // and hears much (a meter 25 times a second) then holds no history, and nobody has to copy
    // one to find what is new. What was kept before stays readable; nothing more is added to
    // it. The sink must not throw.
    virtual void deliver_to(DeliverySink sink) = 0;
};

// What the next save panel does.
struct SavePanelChooses {
    std::filesystem::path path;
};
struct SavePanelCancels {};
struct SavePanelNeverAnswers {};  // torn down: the answer is dropped uncalled
using SavePanelScript = std::variant<SavePanelChooses, SavePanelCancels, SavePanelNeverAnswers>;

// One call the program made to the launch-at-login facility, and whether it succeeded.
struct LaunchAtLoginCall {
    enum class Operation { Enable, Disable, Query };
    Operation operation = Operation::Query;
    bool ok = false;
};

class Driver {
public:
    virtual ~Driver() = default;

    // --- Pages ----------------------------------------------------------------------------
    // A page in window `label`; `app_origin` false stands for a document from elsewhere.
    virtual std::shared_ptr<Page> open_page(std::string label = "main", bool app_origin = true) = 0;

    // --- UI thread ------------------------------------------------------------------------
    // Runs `task` on the UI thread and waits for it.
    virtual void run_on_ui(std::function<void()> task) = 0;
    // The next post (from anyone) fails with `message` instead of running.
    virtual void fail_next_post(std::string message) = 0;

    // --- Windows --------------------------------------------------------------------------
    virtual bool window_visible(const std::string& label) const = 0;
    virtual bool window_focused(const std::string& label) const = 0;
    virtual bool window_exists(const std::string& label) const = 0;
    virtual std::optional<WindowSpec> window_spec(const std::string& label) const = 0;
    // The user closes the window: the window-event handler decides; answers whether the
    // window was closed (not prevented).
    virtual bool request_close(const std::string& label) = 0;
    virtual ActivationPolicy activation_policy() const = 0;

    // --- Events ---------------------------------------------------------------------------
    virtual std::vector<std::pair<std::string, Json>> emitted() const = 0;

    // --- Tray -----------------------------------------------------------------------------
    virtual bool tray_exists() const = 0;
    virtual std::string tray_id() const = 0;
    virtual TrayMenuHandle tray_menu() const = 0;
    virtual std::vector<std::uint8_t> tray_icon() const = 0;
    // The user clicks item `id` of the current menu; refused (false) for an unknown, disabled,
    // separator or submenu item, as the desktop would not deliver it.
    virtual bool click_tray_item(const std::string& id) = 0;

    // --- Save panel -----------------------------------------------------------------------
    // Queues what the next panels do; a panel with nothing queued stays open until
    // answer_save_panel.
    virtual void script_save_panel(SavePanelScript script) = 0;
    virtual std::vector<SavePanelRequest> save_panel_requests() const = 0;
    virtual bool wait_save_panel_requests(std::size_t count) = 0;
    virtual bool answer_save_panel(std::optional<std::filesystem::path> path) = 0;

    // --- Opener ---------------------------------------------------------------------------
    // Each address the scope allowed, as handed to the opener: its normalised form.
    virtual std::vector<std::string> opened_urls() const = 0;

    // --- Launch at login ------------------------------------------------------------------
    // Every enable, disable and query so far, in order (the entry itself is a real file).
    virtual std::vector<LaunchAtLoginCall> launch_at_login_calls() const = 0;

    // --- Launch, run events ---------------------------------------------------------------
    virtual void second_launch(std::vector<std::string> arguments, std::filesystem::path working_dir) = 0;
    virtual void reopen() = 0;
    // A quit from the desktop (the tray's quit, SIGTERM): ends the loop with code 0.
    virtual void quit() = 0;
    virtual std::vector<RunEvent> run_events() const = 0;
};

}  // namespace sonmerith::shell::headless
