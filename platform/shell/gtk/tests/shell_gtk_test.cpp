#include "../src/indicator_notice.hpp"
#include "../src/run_folders.hpp"
#include "gui_harness.hpp"

#include "sonmerith/testing/process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <thread>

namespace sonmerith::shell::gtk::test {
namespace {

using sonmerith::testing::require_tool;
using sonmerith::testing::run_process;

// The page's report for a start page, with extra commands handled by `other`. `after_loop` runs
// once the loop has ended, while the shell still lives: threads that use the shell stop there.
std::optional<Json> run_page(const std::string& page, InvokeHandler other = {}, std::function<void(Shell&)> setup = {},
                             std::chrono::seconds limit = std::chrono::seconds(60),
                             const std::function<void()>& after_loop = {}) {
    auto shell = make_shell(test_config(page));
    if (!shell) {
        if (after_loop) after_loop();
        return std::nullopt;
    }
    Shell* running = shell.get();
    std::optional<Json> report;
    ShellHooks hooks;
    hooks.invoke = report_handler(running, report, std::move(other));
    hooks.setup = [setup](Shell& s) {
        if (setup) setup(s);
        EXPECT_TRUE(s.show_window("main"));
    };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks), limit), 0);
    if (after_loop) after_loop();
    EXPECT_TRUE(report.has_value()) << "the page reported nothing";
    return report;
}

// A loopback HTTP server that answers "ok" to everyone (with the CORS header a page needs)
// and counts the requests it saw.
class LoopbackServer {
public:
    explicit LoopbackServer(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int yes = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd_, 16) == 0;
        if (listening_) thread_ = std::thread([this] { serve(); });
    }
    ~LoopbackServer() {
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        if (thread_.joinable()) thread_.join();
    }
    bool listening() const { return listening_; }
    std::vector<std::string> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        for (;;) {
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) return;
            char buffer[4096];
            const auto n = ::read(client, buffer, sizeof buffer);
            {
                std::lock_guard lock(mutex_);
                const std::string request(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
                requests_.push_back(request.substr(0, request.find('\r')));
            }
            static constexpr std::string_view reply =
                "HTTP/1.1 200 OK\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/plain\r\n"
                "Content-Length: 2\r\nConnection: close\r\n\r\nok";
            (void)::write(client, reply.data(), reply.size());
            ::close(client);
        }
    }
    int fd_ = -1;
    bool listening_ = false;
    std::thread thread_;
    std::mutex mutex_;
    std::vector<std::string> requests_;
};

TEST(ShellGtkIntegration, MainWindowStartsHiddenThenShowsCentredAndKeepsItsMinimum) {
    auto shell = make_shell(test_config());
    ASSERT_TRUE(shell);
    std::optional<WindowInfo> before, shown;
    std::optional<MinimumSize> minimum;
    ShellHooks hooks;
    hooks.run_event = [&](Shell& s, const RunEvent& event) {
        if (event.kind != RunEventKind::Ready) return;
        before = window_info(window_title);
        ASSERT_TRUE(s.show_window("main"));
        poll_on_ui(s, [&s, &shown, &minimum]() {
            auto info = window_info(window_title);
            if (!info || !info->viewable) return false;
            shown = info;
            // Read from the window's size hints: without a window manager, whether and when a
            // resize below them is applied is up to the toolkit's own configure bookkeeping.
            minimum = minimum_size(window_title);
            s.request_exit(0);
            return true;
        });
    };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks)), 0);
    // Hidden until shown: either not created on the display yet or not viewable.
    EXPECT_TRUE(!before || !before->viewable);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->width, 1280);
    EXPECT_EQ(shown->height, 820);
    EXPECT_EQ(shown->x, (1920 - 1280) / 2);
    EXPECT_EQ(shown->y, (1080 - 820) / 2);
    ASSERT_TRUE(minimum);
    EXPECT_EQ(minimum->width, 960);
    EXPECT_EQ(minimum->height, 600);
}

TEST(ShellGtkIntegration, ImportRouteServesTheImportPage) {
    auto report = run_page("import/?case=page");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["page"], "import");
    EXPECT_EQ((*report)["path"], "/import/");
}

struct LoggedLine {
    std::string domain;
    GLogLevelFlags level;
    std::string message;
    bool operator==(const LoggedLine&) const = default;
};
void PrintTo(const LoggedLine& line, std::ostream* out) {
    *out << "[" << line.domain << " " << line.level << "] " << line.message;
}
std::mutex log_mutex;
std::vector<LoggedLine> logged;

// Every line this process logs from now on is kept, then written as GLib writes it. GLib takes
// one writer per process, and only once.
void record_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_writer_func(
            [](GLogLevelFlags level, const GLogField* fields, gsize n, gpointer) {
                LoggedLine line{"", level, ""};
                for (gsize i = 0; i < n; ++i) {
                    const std::string_view key = fields[i].key;
                    const auto* value = static_cast<const char*>(fields[i].value);
                    if (key == "MESSAGE") line.message = value;
                    if (key == "GLIB_DOMAIN" && value != nullptr) line.domain = value;
                }
                {
                    std::lock_guard lock(log_mutex);
                    logged.push_back(line);
                }
                return g_log_writer_default(level, fields, n, nullptr);
            },
            nullptr, nullptr);
    });
}

std::vector<LoggedLine> logged_at(GLogLevelFlags level) {
    std::lock_guard lock(log_mutex);
    std::vector<LoggedLine> lines;
    for (const auto& line : logged) {
        if (line.level & level) lines.push_back(line);
    }
    return lines;
}

TEST(ShellGtkIntegration, UnknownRouteServesTheStartPageWithTheDebugLine) {
    g_setenv("G_MESSAGES_DEBUG", "all", TRUE);
    record_log();
    auto report = run_page("no/such/route?case=page");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["page"], "index");
    EXPECT_EQ((*report)["path"], "/no/such/route");
    const auto debug_lines = logged_at(G_LOG_LEVEL_DEBUG);
    EXPECT_TRUE(std::any_of(debug_lines.begin(), debug_lines.end(), [](const LoggedLine& line) {
        return line.message == "Asset `/no/such/route` not found; fallback to index.html";
    }));
}

TEST(ShellGtkIntegration, TheIndicatorLibrarysDeprecationNoticeAloneIsKeptFromTheTerminal) {
    record_log();
    {
        const IndicatorNoticeFilter filter;
        g_log(indicator_log_domain, G_LOG_LEVEL_WARNING, "%s", indicator_deprecation_notice);
        g_log(indicator_log_domain, G_LOG_LEVEL_WARNING, "%s", "another warning of the library");
        g_log("elsewhere", G_LOG_LEVEL_WARNING, "%s", indicator_deprecation_notice);
    }
    g_log(indicator_log_domain, G_LOG_LEVEL_WARNING, "%s", "a warning once the filter is gone");
    const std::vector<LoggedLine> expected = {
        {indicator_log_domain, G_LOG_LEVEL_WARNING, "another warning of the library"},
        {"elsewhere", G_LOG_LEVEL_WARNING, indicator_deprecation_notice},
        {indicator_log_domain, G_LOG_LEVEL_WARNING, "a warning once the filter is gone"},
    };
    EXPECT_EQ(logged_at(G_LOG_LEVEL_WARNING), expected);

    // A shell that makes its tray icon logs no warning at all, whichever library release it has.
    {
        std::lock_guard lock(log_mutex);
        logged.clear();
    }
    auto shell = make_shell(test_config());
    ASSERT_TRUE(shell);
    ShellHooks hooks;
    hooks.setup = [&](Shell& s) {
        TraySpec spec;
        spec.id = "sonmerith-tray";
        ASSERT_TRUE(s.create_tray(std::move(spec)));
        s.request_exit(0);
    };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks)), 0);
    EXPECT_EQ(logged_at(static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL)),
              std::vector<LoggedLine>{});
}

TEST(ShellGtkIntegration, InvokeAnswersAndRejectsWithTheFixedTexts) {
    auto report = run_page("?case=invoke", [](Invocation call) -> std::optional<Invocation> {
        if (call.command == "echo") {
            call.responder.resolve(call.args["text"]);
        } else if (call.command == "fail") {
            call.responder.reject(Json("it failed"));
        } else {
            return call;
        }
        return std::nullopt;
    });
    ASSERT_TRUE(report);
    auto settled = [](bool ok, Json value) { return Json{{"ok", ok}, {"value", std::move(value)}}; };
    EXPECT_EQ((*report)["echo"], settled(true, "hello \u2014 \"quoted\" </script>"));
    EXPECT_EQ((*report)["fail"], settled(false, "it failed"));
    EXPECT_EQ((*report)["unknown"], settled(false, "unknown command `no_such_command`"));
    EXPECT_EQ((*report)["version"], settled(true, "1.0.0"));
    EXPECT_EQ((*report)["close"], settled(false, "operation `window.close` is not permitted in window `main`"));
    EXPECT_EQ((*report)["title"], settled(false, "operation `window.title` is not available"));
    EXPECT_EQ((*report)["listen_without_event"], settled(false,
                                                         "command `event.listen`: argument `event` is invalid: missing "
                                                         "required value"));
    EXPECT_EQ((*report)["opener_refused"],
              settled(false, "address not allowed by the opener scope: https://elsewhere.example/"));
}

TEST(ShellGtkIntegration, ChannelMessagesFromAnotherThreadArriveInOrder) {
    std::vector<std::thread> senders;
    auto report = run_page("?case=channel", [&](Invocation call) -> std::optional<Invocation> {
        if (call.command != "stream") return call;
        auto channel = channel_argument(call, "on_message");
        if (!channel) {
            call.responder.reject(Json(channel.error()));
            return std::nullopt;
        }
        senders.emplace_back([channel = *channel, responder = std::move(call.responder)]() mutable {
            for (int n = 0; n < 200; ++n) EXPECT_TRUE(channel.send(Json{{"n", n}}));
            responder.resolve(Json("sent"));
        });
        return std::nullopt;
    });
    for (auto& sender : senders) sender.join();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["answer"], "sent");
    Json expected = Json::array();
    for (int n = 0; n < 200; ++n) expected.push_back(Json{{"n", n}});
    EXPECT_EQ((*report)["got"], expected);
}

// The level meters' traffic of a long while: every answer arrives whole and right, half of them
// answered on the UI thread (the same text every time, as the meters of a silent stream) and
// half from another thread (each naming its call, with 2 KiB of samples), while the page draws
// every frame and another thread keeps emitting events and posting tasks. Answers made as values
// of a script engine of the shell's own broke WebKit's allocator within a few thousand of these.
TEST(ShellGtkIntegration, TwentyThousandAnswersWhileThePageAnimatesAndEventsArrive) {
    constexpr int answers = 20000;
    const std::string note = "\u2014 \"quoted\" </script>";
    const std::string samples(2048, 's');
    const Json silent{{"in_l", 0}, {"in_r", 0}, {"out_l", 0}, {"out_r", 0}, {"note", note}};

    std::mutex later_mutex;
    std::condition_variable later_ready;
    std::deque<std::pair<Responder, Json>> later;
    bool later_done = false;
    std::thread answerer([&] {
        std::unique_lock lock(later_mutex);
        for (;;) {
            later_ready.wait(lock, [&] { return !later.empty() || later_done; });
            if (later.empty()) return;
            auto [responder, value] = std::move(later.front());
            later.pop_front();
            lock.unlock();
            responder.resolve(std::move(value));
            lock.lock();
        }
    });
    std::atomic<bool> flooding = true;
    std::atomic<int> posted_tasks_run = 0;
    std::thread emitter;
    auto report = run_page(
        fmt::format("?case=flood&answers={}&samples={}", answers, samples.size()),
        [&](Invocation call) -> std::optional<Invocation> {
            if (call.command == "meter") {
                call.responder.resolve(silent);
            } else if (call.command == "meter_later") {
                Json named{{"n", call.args["n"]}, {"in_l", 0.25}, {"note", note}, {"samples", samples}};
                {
                    std::lock_guard lock(later_mutex);
                    later.emplace_back(std::move(call.responder), std::move(named));
                }
                later_ready.notify_one();
            } else {
                return call;
            }
            return std::nullopt;
        },
        [&](Shell& s) {
            // A steady stream of events and posted tasks, a few hundred a second, for as long as
            // the flood lasts.
            emitter = std::thread([&s, &flooding, &posted_tasks_run] {
                for (int n = 0; flooding; ++n) {
                    (void)s.emit("tick", Json(n));
                    (void)s.post([&posted_tasks_run] { ++posted_tasks_run; });
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                }
            });
        },
        std::chrono::seconds(600),
        [&] {
            // The emitter and the answerer reach into the shell: they end before it does.
            flooding = false;
            if (emitter.joinable()) emitter.join();
            {
                std::lock_guard lock(later_mutex);
                later_done = true;
            }
            later_ready.notify_one();
            answerer.join();
        });
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["total"], answers);
    EXPECT_EQ((*report)["right"], answers);
    EXPECT_EQ((*report)["wrong"], Json::array());
    EXPECT_GT((*report)["ticks"].get<int>(), 0) << "no event reached the page during the flood";
    EXPECT_GT((*report)["frames"].get<int>(), 10) << "the page did not draw during the flood";
    EXPECT_GT(posted_tasks_run.load(), 0);
}

// Arguments are taken over without recursion and refused past 512 levels, with the key named;
// ten thousand levels (as deep as the page's JSON writer goes) neither end the program nor keep
// it from answering the next call. Fifty thousand: page_message_tests.cpp.
TEST(ShellGtkIntegration, ArgumentsNestedPastTheBoundAreRefusedWithTheirKey) {
    std::vector<Json> reached;
    auto report = run_page("?case=deep", [&](Invocation call) -> std::optional<Invocation> {
        if (call.command != "probe") return call;
        reached.push_back(call.args["flat"]);
        call.responder.resolve(Json("reached"));
        return std::nullopt;
    });
    ASSERT_TRUE(report);
    const Json refused =
        Json{{"ok", false}, {"value", "command `probe`: argument `deep` is invalid: nested deeper than 512 levels"}};
    EXPECT_EQ((*report)["at_bound"], (Json{{"ok", true}, {"value", "reached"}}));
    EXPECT_EQ((*report)["one_over"], refused);
    EXPECT_EQ((*report)["far_over"], refused);
    EXPECT_EQ((*report)["after"], (Json{{"ok", true}, {"value", "reached"}}));
    EXPECT_EQ(reached, (std::vector<Json>{1, 1}));
}

// Only the main frame's bridge reaches the native side: a frame of the app's own pages has the
// message handler, but what it posts (plain, or behind a guessed token) is never answered and
// never reaches a handler.
TEST(ShellGtkIntegration, OnlyTheMainFrameIsAnswered) {
    std::vector<Json> probes;
    auto report = run_page("?case=frame", [&](Invocation call) -> std::optional<Invocation> {
        if (call.command != "frame_probe") return call;
        probes.push_back(call.args["from"]);
        call.responder.resolve(Json("answered"));
        return std::nullopt;
    });
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["frame"]["bridge"], "undefined");
    EXPECT_EQ((*report)["frame"]["plain"], (Json{{"resolved", "undefined"}}));
    EXPECT_EQ((*report)["frame"]["guessed"], (Json{{"resolved", "undefined"}}));
    EXPECT_EQ((*report)["main"], (Json{{"ok", true}, {"value", "answered"}}));
    EXPECT_EQ(probes, (std::vector<Json>{"main"}));
}

// shell.open hands the address to an opener that takes its time (it waits for the test's word):
// the page is answered meanwhile, the open is answered once the opener has ended, and an opener
// that fails is reported as before.
TEST(ShellGtkIntegration, AnOpenerThatTakesItsTimeHoldsNothingUp) {
    const std::filesystem::path dir = std::filesystem::path(g_getenv("SONMERITH_GUI_TEST_DIR")) / "opener";
    std::filesystem::create_directories(dir);
    const std::filesystem::path log = dir / "opened.log";
    const std::filesystem::path word = dir / "may-end";
    ASSERT_EQ(::mkfifo(word.c_str(), 0600), 0);
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\n"
               << "printf '%s\\n' \"$1\" >> '" << log.string() << "'\n"
               << "case \"$1\" in *fail*) exit 3;; esac\n"
               << "read word < '" << word.string() << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path = dir.string() + ":" + g_getenv("PATH");
    g_setenv("PATH", path.c_str(), TRUE);
    std::thread release;
    auto report = run_page("?case=opener", [&](Invocation call) -> std::optional<Invocation> {
        if (call.command != "opener_may_end") return call;
        // Opening the pipe waits for the opener to be reading it, so not on the UI thread.
        release = std::thread([word, responder = std::move(call.responder)]() mutable {
            std::ofstream(word) << "go\n";
            responder.resolve(Json());
        });
        return std::nullopt;
    });
    if (release.joinable()) release.join();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["meanwhile"],
              Json::array({Json{{"ok", true}, {"value", "1.0.0"}}, Json{{"ok", true}, {"value", "1.0.0"}},
                           Json{{"ok", true}, {"value", "1.0.0"}}, Json{{"ok", true}, {"value", "1.0.0"}},
                           Json{{"ok", true}, {"value", "1.0.0"}}}));
    EXPECT_EQ((*report)["opened"], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ((*report)["failed"], (Json{{"ok", false}, {"value", "xdg-open failed (exit code 3)"}}));
    std::ifstream in(log);
    std::vector<std::string> opened;
    for (std::string line; std::getline(in, line);) opened.push_back(line);
    EXPECT_EQ(opened, (std::vector<std::string>{"https://sonmerith.example/guide", "https://sonmerith.example/fail"}));
}

// A link of a mebibyte in the opener's scope (a downloaded release note may carry one): the
// page's call is refused with the scope's text, nothing is started, and the page goes on being
// answered; an address exactly at the bound reaches the opener whole.
TEST(ShellGtkIntegration, AMebibyteAddressIsRefusedAndThePageGoesOn) {
    const std::filesystem::path dir = std::filesystem::path(g_getenv("SONMERITH_GUI_TEST_DIR")) / "opener";
    std::filesystem::create_directories(dir);
    const std::filesystem::path log = dir / "opened.log";
    {
        std::ofstream script(dir / "xdg-open");
        script << "#!/bin/sh\nprintf '%s %s\\n' \"$#\" \"${#1}\" >> '" << log.string() << "'\n";
    }
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    const std::string path = dir.string() + ":" + g_getenv("PATH");
    g_setenv("PATH", path.c_str(), TRUE);
    auto report = run_page(fmt::format("?case=long_address&bound={}", kOpenerAddressLimit));
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["refused_ok"], false);
    EXPECT_EQ((*report)["refused_text"], true) << (*report)["refused_seen"];
    EXPECT_EQ((*report)["at_bound"], (Json{{"ok", true}, {"value", nullptr}}));
    EXPECT_EQ((*report)["after"], (Json{{"ok", true}, {"value", "1.0.0"}}));
    std::ifstream in(log);
    std::vector<std::string> opened;
    for (std::string line; std::getline(in, line);) opened.push_back(line);
    EXPECT_EQ(opened, std::vector<std::string>{fmt::format("1 {}", kOpenerAddressLimit)});
}

TEST(ShellGtkIntegration, KeptStartupEventReachesALateListenerAndEventsKeepOrder) {
    std::vector<std::thread> emitters;
    Shell* shell_seen = nullptr;
    auto report = run_page(
        "?case=events",
        [&](Invocation call) -> std::optional<Invocation> {
            if (call.command != "tick") return call;
            call.responder.resolve(Json());
            emitters.emplace_back([shell = shell_seen] {
                for (int n = 1; n <= 3; ++n) EXPECT_TRUE(shell->emit("tick", Json(n)));
            });
            return std::nullopt;
        },
        [&](Shell& s) {
            shell_seen = &s;
            // Announced before the page exists: the page still hears the last one.
            EXPECT_TRUE(s.emit("engine-error", Json("no sidecar yet")));
            EXPECT_TRUE(s.emit("engine-ready", Json("http://127.0.0.1:8002")));
        });
    for (auto& emitter : emitters) emitter.join();
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["ready"], Json::array({"http://127.0.0.1:8002"}));
    EXPECT_EQ((*report)["ticks"], Json::array({1, 2, 3}));
}

TEST(ShellGtkIntegration, FetchReachesTheSidecarPortsOnly) {
    LoopbackServer sidecar(8002);
    LoopbackServer outside(8012);
    ASSERT_TRUE(sidecar.listening()) << "port 8002 is taken";
    ASSERT_TRUE(outside.listening()) << "port 8012 is taken";
    auto report = run_page("?case=fetch");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["allowed"], (Json{{"ok", true}, {"value", "ok"}}));
    EXPECT_EQ((*report)["blocked"]["ok"], false);
    EXPECT_EQ(sidecar.requests(), std::vector<std::string>{"GET /probe HTTP/1.1"});
    EXPECT_TRUE(outside.requests().empty());
}

TEST(ShellGtkIntegration, OtherOriginsAreNeverLoaded) {
    LoopbackServer other(8002);
    ASSERT_TRUE(other.listening()) << "port 8002 is taken";
    auto report = run_page("?case=away");
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["href"], "sonmerith://localhost/?case=away");
    EXPECT_TRUE(other.requests().empty());
}

TEST(ShellGtkIntegration, ScreenshotShowsThePageColours) {
    auto shell = make_shell(test_config());
    ASSERT_TRUE(shell);
    std::map<std::uint32_t, std::size_t> counts;
    std::atomic<bool> stop = false;
    std::thread camera;
    ShellHooks hooks;
    hooks.setup = [&](Shell& s) {
        EXPECT_TRUE(s.show_window("main"));
        // Screenshots are taken off the UI thread, which must stay free to draw the page.
        camera = std::thread([&s, &counts, &stop] {
            while (!stop) {
                counts = screen_colour_counts({0x2a2d38, 0x479aff});
                // Background above, swatch below: each fills about half of the 1280 × 820 view.
                if (counts[0x2a2d38] >= 300000 && counts[0x479aff] >= 300000) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            s.request_exit(0);
        });
    };
    const int code = run_with_watchdog(*shell, std::move(hooks));
    stop = true;
    if (camera.joinable()) camera.join();
    EXPECT_EQ(code, 0);
    EXPECT_GE(counts[0x2a2d38], 300000u);
    EXPECT_GE(counts[0x479aff], 300000u);
}

TEST(ShellGtkIntegration, TrayMenuIsExportedAndClicksReachTheHandler) {
    auto shell = make_shell(test_config());
    ASSERT_TRUE(shell);
    std::vector<std::string> clicks;
    std::string layout;
    std::atomic<bool> stop = false;
    std::thread bus;
    ShellHooks hooks;
    hooks.setup = [&](Shell& s) {
        TrayMenu menu;
        menu.items = {
            {TrayMenuItem::Kind::Normal, "sm:status", "Status: Off", false, false, {}},
            {TrayMenuItem::Kind::Separator, "", "", true, false, {}},
            {TrayMenuItem::Kind::Check, "sm:mono", "Mono", true, true, {}},
            {TrayMenuItem::Kind::Check, "sm:dim", "Dim", true, false, {}},
            {TrayMenuItem::Kind::Normal, "sm:open", "Open Sonmerith", true, false, {}},
        };
        auto built = build_tray_menu(std::move(menu));
        ASSERT_TRUE(built) << built.error().message;
        TraySpec spec;
        spec.id = "sonmerith-tray";
        spec.menu = *built;
        spec.on_click = [&](std::string_view id) {
            clicks.emplace_back(id);
            s.request_exit(0);
        };
        ASSERT_TRUE(s.create_tray(std::move(spec)));
        // The bus is asked from another thread: the UI thread must stay free to answer.
        bus = std::thread([&] {
            const auto gdbus = require_tool("gdbus").string();
            const std::string menu_path = "/org/ayatana/NotificationItem/sonmerith_tray/Menu";
            while (!stop) {
                auto result =
                    run_process({gdbus, "call", "--session", "--dest", "sonmerith.desktop", "--object-path", menu_path,
                                 "--method", "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "[]"});
                if (result.exit_code == 0 && result.out.find("Open Sonmerith") != std::string::npos) {
                    layout = result.out;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            std::smatch match;
            const std::regex open_item(R"(\((\d+), \{[^}]*'label': <'Open Sonmerith'>)");
            if (!std::regex_search(layout, match, open_item)) {
                ADD_FAILURE() << "no item for Open Sonmerith in " << layout;
                return;
            }
            auto clicked =
                run_process({gdbus, "call", "--session", "--dest", "sonmerith.desktop", "--object-path", menu_path,
                             "--method", "com.canonical.dbusmenu.Event", match[1], "clicked", "<0>", "0"});
            EXPECT_EQ(clicked.exit_code, 0) << clicked.err;
        });
    };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks)), 0);
    stop = true;
    bus.join();
    EXPECT_EQ(clicks, std::vector<std::string>{"sm:open"});
    auto item = [&](const std::string& label) {
        std::smatch match;
        const std::regex pattern(R"(\(\d+, \{([^}]*'label': <')" + label + R"('>[^}]*)\})");
        return std::regex_search(layout, match, pattern) ? match[1].str() : std::string();
    };
    EXPECT_NE(item("Status: Off").find("'enabled': <false>"), std::string::npos) << layout;
    EXPECT_NE(item("Mono").find("'toggle-state': <1>"), std::string::npos) << layout;
    EXPECT_NE(item("Mono").find("'toggle-type': <'checkmark'>"), std::string::npos) << layout;
    EXPECT_NE(item("Dim").find("'toggle-state': <0>"), std::string::npos) << layout;
    EXPECT_EQ(item("Open Sonmerith").find("'enabled': <false>"), std::string::npos) << layout;
}

// The web processes among this process's descendants, as WebKit names them ("WebKitWebProcess",
// cut to the kernel's fifteen characters).
std::vector<pid_t> web_processes() {
    std::map<pid_t, pid_t> parent_of;
    std::map<pid_t, std::string> name_of;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string pid_text = entry.path().filename().string();
        if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (name) state ppid …"; the name may hold spaces and parentheses.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size()) continue;
        const pid_t pid = std::stoi(pid_text);
        name_of[pid] = stat.substr(open + 1, close - open - 1);
        parent_of[pid] = std::atoi(stat.c_str() + close + 4);
    }
    std::vector<pid_t> found;
    for (const auto& [pid, name] : name_of) {
        if (!name.starts_with("WebKitWebProces")) continue;
        for (pid_t up = parent_of[pid]; up > 1; up = parent_of.contains(up) ? parent_of[up] : 0) {
            if (up == ::getpid()) {
                found.push_back(pid);
                break;
            }
        }
    }
    return found;
}

// What the window "main" shows in place of its page, when it does: the notice's text and its
// button.
struct StoppedNotice {
    std::string text;
    GtkWidget* button = nullptr;
};
std::optional<StoppedNotice> stopped_notice() {
    GList* windows = gtk_window_list_toplevels();
    std::optional<StoppedNotice> notice;
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (!GTK_IS_WINDOW(item->data) || gtk_window_get_title(GTK_WINDOW(item->data)) == nullptr ||
            std::string_view(gtk_window_get_title(GTK_WINDOW(item->data))) != window_title) {
            continue;
        }
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (child == nullptr || !GTK_IS_BOX(child)) continue;
        StoppedNotice found;
        GList* parts = gtk_container_get_children(GTK_CONTAINER(child));
        for (GList* part = parts; part != nullptr; part = part->next) {
            if (GTK_IS_LABEL(part->data)) found.text = gtk_label_get_text(GTK_LABEL(part->data));
            if (GTK_IS_BUTTON(part->data)) found.button = GTK_WIDGET(part->data);
        }
        g_list_free(parts);
        notice = found;
    }
    g_list_free(windows);
    return notice;
}

// The page process is killed under the window four times, each time once the page is up: three
// times the page is loaded again and comes back to what the native side holds (the kept start-up
// event, the state as it is now) with its answers flowing through the bridge; the fourth time in
// a row the window shows the notice instead, and its button brings the page back.
TEST(ShellGtkIntegration, AWindowWhosePageProcessEndsComesBackThenShowsANotice) {
    auto shell = make_shell(test_config("?case=revive"));
    ASSERT_TRUE(shell);
    Shell* running = shell.get();
    int native_state = 0;
    std::vector<Json> documents;
    std::vector<std::size_t> killed;
    std::optional<StoppedNotice> notice;
    std::size_t documents_at_notice = 0;
    ShellHooks hooks;
    hooks.setup = [&](Shell& s) {
        EXPECT_TRUE(s.emit("engine-ready", Json("http://127.0.0.1:8004")));
        EXPECT_TRUE(s.show_window("main"));
    };
    hooks.invoke = [&](Invocation call) -> std::optional<Invocation> {
        if (call.command == "native_state") {
            call.responder.resolve(Json(native_state));
            return std::nullopt;
        }
        if (call.command != "alive") return call;
        documents.push_back(call.args);
        call.responder.resolve(Json());
        if (documents.size() == 5) {
            running->request_exit(0);
            return std::nullopt;
        }
        // What the native side holds moves on while the page is away.
        ++native_state;
        const std::vector<pid_t> pids = web_processes();
        killed.push_back(pids.size());
        for (pid_t pid : pids) ::kill(pid, SIGKILL);
        if (documents.size() == 4) {
            poll_on_ui(*running, [&] {
                notice = stopped_notice();
                if (!notice) return false;
                documents_at_notice = documents.size();
                gtk_button_clicked(GTK_BUTTON(notice->button));
                return true;
            });
        }
        return std::nullopt;
    };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks)), 0);
    EXPECT_EQ(killed, (std::vector<std::size_t>{1, 1, 1, 1}));
    ASSERT_EQ(documents.size(), 5u);
    for (int n = 0; n < 5; ++n) {
        EXPECT_EQ(documents[n], (Json{{"ready", "http://127.0.0.1:8004"}, {"state", n}})) << n;
    }
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->text,
              "This window\u2019s page stopped working and did not come back after 3 tries.\n"
              "Sonmerith keeps running: correction, the tray and the analysis engine are not affected.");
    EXPECT_EQ(documents_at_notice, 4u) << "the page was loaded again past the bound";
}

// The tray's image lives in the run's one folder in the temporary folder, which holds only the
// image shown now however often it changes (beside the record of the run's process), and is gone
// once the loop has ended, before the shell itself goes.
TEST(ShellGtkIntegration, TheRunsFolderHoldsOnlyTheShownTrayImageAndGoesWithTheLoop) {
    const std::filesystem::path temporary = std::filesystem::path(g_getenv("SONMERITH_GUI_TEST_DIR")) / "tmp";
    std::filesystem::create_directories(temporary);
    g_setenv("TMPDIR", temporary.c_str(), TRUE);
    auto shell = make_shell(test_config());
    ASSERT_TRUE(shell);
    const auto png = [](guint32 rgba) {
        GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
        gdk_pixbuf_fill(image, rgba);
        gchar* bytes = nullptr;
        gsize size = 0;
        EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image, &bytes, &size, "png", nullptr, nullptr));
        g_object_unref(image);
        std::vector<std::uint8_t> file(reinterpret_cast<std::uint8_t*>(bytes),
                                       reinterpret_cast<std::uint8_t*>(bytes) + size);
        g_free(bytes);
        return file;
    };
    const std::vector<std::uint8_t> green = png(0x30d158ff), amber = png(0xf59f00ff);
    // The files under the temporary folder, with their contents.
    const auto files = [&] {
        std::map<std::string, std::vector<std::uint8_t>> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(temporary)) {
            if (!entry.is_regular_file() || entry.path().filename() == "owner") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            found[std::filesystem::relative(entry.path(), temporary).string()] =
                std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
        }
        return found;
    };
    std::vector<std::string> problems;
    std::set<std::string> folders;
    ShellHooks hooks;
    hooks.setup = [&](Shell& s) {
        TraySpec spec;
        spec.id = "sonmerith-tray";
        spec.icon_png = green;
        ASSERT_TRUE(s.create_tray(spec));
        for (int change = 1; change <= 300; ++change) {
            const auto& shown = change % 2 == 0 ? green : amber;
            ASSERT_TRUE(s.set_tray_icon(shown));
            const auto now = files();
            if (now.size() != 1 || now.begin()->second != shown) {
                problems.push_back(fmt::format("after change {}: {} files", change, now.size()));
            }
            for (const auto& [name, bytes] : now) folders.insert(std::filesystem::path(name).parent_path().string());
        }
        ASSERT_EQ(folders.size(), 1u);
        std::ifstream owner(temporary / *folders.begin() / "owner");
        std::string record;
        std::getline(owner, record);
        EXPECT_TRUE(std::regex_match(record, std::regex(fmt::format("{} [0-9]+", ::getpid())))) << record;
        s.request_exit(0);
    };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks)), 0);
    EXPECT_EQ(problems, std::vector<std::string>{});
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_TRUE(folders.begin()->starts_with("sonmerith-")) << *folders.begin();
    EXPECT_TRUE(std::filesystem::is_empty(temporary)) << "left behind: " << files().size() << " files";
}

// A run that was killed leaves its folder; the next run removes it, and only such folders: its
// process is gone (or its pid now names another process), and it holds what a run leaves.
TEST(ShellGtkIntegration, AKilledRunsFolderIsSweptByTheNextRunAndNoOtherFolderIs) {
    // The same folder as the case above: GLib keeps the first temporary folder it is told of.
    const std::filesystem::path temporary = std::filesystem::path(g_getenv("SONMERITH_GUI_TEST_DIR")) / "tmp";
    std::filesystem::create_directories(temporary);
    g_setenv("TMPDIR", temporary.c_str(), TRUE);
    const auto write = [](const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    };
    // A pid that ran and is gone, and this process's own record.
    const pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    const std::string live = sonmerith::shell::gtk::own_run_record();
    const std::string dead = fmt::format("{} 12345\n", gone);
    const std::string reused = fmt::format("{} 1\n", ::getpid());  // this pid, another start
    struct Folder {
        std::string name;
        std::map<std::string, std::string> files;
        bool swept;
    };
    const std::vector<Folder> folders = {
        {"sonmerith-Kill3d", {{"owner", dead}, {"tray-icon-7.png", "png"}}, true},
        {"sonmerith-Reus3d", {{"owner", reused}, {"tray-icon-1.png", "png"}}, true},
        {"sonmerith-L1veRn", {{"owner", live}, {"tray-icon-2.png", "png"}}, false},
        {"sonmerith-NoRec0", {{"tray-icon-2.png", "png"}}, false},
        {"sonmerith-Other0", {{"owner", dead}, {"notes.txt", "mine"}}, false},
        {"sonmerith-run.Abc123", {{"owner", dead}}, false},
        {"sonmerith-test-Abc123", {{"owner", dead}}, false},
    };
    for (const auto& folder : folders) {
        for (const auto& [name, text] : folder.files) write(temporary / folder.name / name, text);
    }
    write(temporary / "elsewhere" / "owner", dead);
    std::filesystem::create_directory_symlink(temporary / "elsewhere", temporary / "sonmerith-Link3d");
    // A live run this process cannot see: started in another PID namespace, its record names a
    // pid that here is gone, but it holds the lock on its owner file, from another process.
    const std::filesystem::path held = temporary / "sonmerith-Sandbx";
    write(held / "owner", dead);
    write(held / "tray-icon-3.png", "png");
    const std::string held_owner = (held / "owner").string();
    int locked[2];
    int release[2];
    // Closed on exec, so that no process the shell starts keeps the release pipe open.
    ASSERT_EQ(::pipe2(locked, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(release, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(locked[0]);
        ::close(release[1]);
        const int fd = ::open(held_owner.c_str(), O_RDWR | O_CLOEXEC);
        struct flock lock{};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        const char said = (fd >= 0 && ::fcntl(fd, F_OFD_SETLK, &lock) == 0) ? 'y' : 'n';
        (void)!::write(locked[1], &said, 1);
        char ignored = 0;
        (void)!::read(release[0], &ignored, 1);  // until the case closes its end
        ::_exit(0);
    }
    ASSERT_GT(holder, 0);
    ::close(locked[1]);
    ::close(release[0]);
    char said = 0;
    ASSERT_EQ(::read(locked[0], &said, 1), 1);
    ::close(locked[0]);
    ASSERT_EQ(said, 'y');

    {
        auto shell = make_shell(test_config());
        ASSERT_TRUE(shell);
        ShellHooks hooks;
        hooks.setup = [&](Shell& s) {
            TraySpec spec;
            spec.id = "sonmerith-tray";
            ASSERT_TRUE(s.create_tray(spec));
            GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
            gdk_pixbuf_fill(image, 0x30d158ff);
            gchar* bytes = nullptr;
            gsize size = 0;
            ASSERT_TRUE(gdk_pixbuf_save_to_buffer(image, &bytes, &size, "png", nullptr, nullptr));
            g_object_unref(image);
            const auto* png = reinterpret_cast<const std::uint8_t*>(bytes);
            EXPECT_TRUE(s.set_tray_icon(std::vector<std::uint8_t>(png, png + size)));
            g_free(bytes);
            // This run's own folder, its record made to name a gone process: only the lock the
            // run holds keeps it from a sweep.
            std::optional<std::filesystem::path> own;
            for (const auto& entry : std::filesystem::directory_iterator(temporary)) {
                const std::string name = entry.path().filename().string();
                const bool known = name == "elsewhere" || name == "sonmerith-Link3d" || entry.path() == held ||
                                   std::ranges::any_of(folders, [&](const Folder& f) { return f.name == name; });
                if (!known) own = entry.path();
            }
            EXPECT_TRUE(own);
            if (own) {
                std::ofstream(*own / "owner", std::ios::binary | std::ios::trunc) << dead;
                sonmerith::shell::gtk::sweep_killed_runs_folders(temporary);
                EXPECT_TRUE(std::filesystem::exists(*own / "owner")) << "the live run's folder was swept";
            }
            s.request_exit(0);
        };
        EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks)), 0);
    }

    for (const auto& folder : folders) {
        EXPECT_EQ(std::filesystem::exists(temporary / folder.name), !folder.swept) << folder.name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(temporary / "sonmerith-Link3d"));
    EXPECT_TRUE(std::filesystem::exists(temporary / "elsewhere" / "owner"));
    EXPECT_TRUE(std::filesystem::exists(held / "tray-icon-3.png")) << "a run holding its lock was swept";

    // Its process ends, the kernel drops the lock, and the next sweep removes the folder.
    ::close(release[1]);
    ASSERT_EQ(::waitpid(holder, nullptr, 0), holder);
    sonmerith::shell::gtk::sweep_killed_runs_folders(temporary);
    EXPECT_FALSE(std::filesystem::exists(held));
    for (const auto& entry : std::filesystem::directory_iterator(temporary)) std::filesystem::remove_all(entry.path());
}

// The image shown by the status icon the indicator falls back to: the status icon's window in
// the X11 system tray protocol, a toplevel with one image in it.
std::optional<GtkImageType> status_icon_image_kind() {
    GList* windows = gtk_window_list_toplevels();
    std::optional<GtkImageType> kind;
    for (GList* item = windows; item != nullptr; item = item->next) {
        if (std::string_view(G_OBJECT_TYPE_NAME(item->data)) != "GtkTrayIcon") continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
        if (child != nullptr && GTK_IS_IMAGE(child)) kind = gtk_image_get_storage_type(GTK_IMAGE(child));
    }
    g_list_free(windows);
    return kind;
}

// With no tray host on the bus the indicator falls back to a status icon showing the image file.
TEST(ShellGtkIntegration, TrayIconWithoutATrayHostFallsBackToTheImageFile) {
    auto shell = make_shell(test_config());
    ASSERT_TRUE(shell);
    std::optional<GtkImageType> shown;
    ShellHooks hooks;
    hooks.setup = [&](Shell& s) {
        GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 22, 22);
        gdk_pixbuf_fill(image, 0x2a2d38ff);
        gchar* bytes = nullptr;
        gsize size = 0;
        ASSERT_TRUE(gdk_pixbuf_save_to_buffer(image, &bytes, &size, "png", nullptr, nullptr));
        g_object_unref(image);
        TraySpec spec;
        spec.id = "sonmerith-tray";
        const auto* png = reinterpret_cast<const std::uint8_t*>(bytes);
        spec.icon_png.assign(png, png + size);
        g_free(bytes);
        ASSERT_TRUE(s.create_tray(spec));
        ASSERT_TRUE(s.set_tray_icon(spec.icon_png));  // a second image, in a second file
        poll_on_ui(s, [&] {
            shown = status_icon_image_kind();
            if (!shown || *shown == GTK_IMAGE_EMPTY) return false;
            s.request_exit(0);
            return true;
        });
    };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks)), 0);
    // Drawn from the file's pixels, not looked up by name in an icon theme.
    EXPECT_EQ(shown, GTK_IMAGE_SURFACE);
}

TEST(ShellGtkIntegration, SecondLaunchEndsWithZeroAndReachesTheFirst) {
    auto shell = make_shell(test_config());
    ASSERT_TRUE(shell);
    const char* second = g_getenv("SONMERITH_SECOND_INSTANCE");
    ASSERT_NE(second, nullptr);
    std::vector<std::string> handed;
    std::filesystem::path handed_dir;
    int second_code = -1;
    std::thread launcher;
    ShellHooks hooks;
    hooks.run_event = [&](Shell& s, const RunEvent& event) {
        if (event.kind != RunEventKind::Ready) return;
        launcher = std::thread([&, second] {
            second_code = run_process({second, "--hidden", "two words"}).exit_code;
            if (second_code != 0) s.request_exit(1);
        });
    };
    hooks.second_launch = [&](Shell& s, std::vector<std::string> arguments, std::filesystem::path dir) {
        handed = std::move(arguments);
        handed_dir = std::move(dir);
        s.request_exit(0);
    };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks)), 0);
    launcher.join();
    EXPECT_EQ(second_code, 0);
    EXPECT_EQ(handed, (std::vector<std::string>{second, "--hidden", "two words"}));
    EXPECT_EQ(handed_dir, std::filesystem::current_path());
}

TEST(ShellGtkIntegration, TerminationSignalRunsExit) {
    auto shell = make_shell(test_config());
    ASSERT_TRUE(shell);
    std::vector<std::pair<RunEventKind, int>> events;
    ShellHooks hooks;
    hooks.run_event = [&](Shell&, const RunEvent& event) {
        events.emplace_back(event.kind, event.exit_code);
        if (event.kind == RunEventKind::Ready) ::kill(::getpid(), SIGTERM);
    };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks)), 0);
    EXPECT_EQ(events, (std::vector<std::pair<RunEventKind, int>>{
                          {RunEventKind::Ready, 0}, {RunEventKind::ExitRequested, 0}, {RunEventKind::Exit, 0}}));
}

GtkFileChooser* open_file_chooser() {
    GList* all = gtk_window_list_toplevels();
    GtkFileChooser* found = nullptr;
    for (GList* it = all; it != nullptr; it = it->next) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(it->data) && gtk_widget_get_visible(GTK_WIDGET(it->data))) {
            found = GTK_FILE_CHOOSER(it->data);
        }
    }
    g_list_free(all);
    return found;
}

// Whether `widget` or anything inside it, the dialog's own parts included, is a label reading
// `text` inside the panel's path bar.
bool path_bar_shows(GtkWidget* widget, const std::string& text, bool in_path_bar = false) {
    in_path_bar = in_path_bar || std::string_view(G_OBJECT_TYPE_NAME(widget)) == "GtkPathBar";
    if (in_path_bar && GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget))) return true;
    if (!GTK_IS_CONTAINER(widget)) return false;
    struct Search {
        const std::string& text;
        bool in_path_bar;
        bool found = false;
    } search{text, in_path_bar};
    gtk_container_forall(
        GTK_CONTAINER(widget),
        [](GtkWidget* child, gpointer data) {
            auto* s = static_cast<Search*>(data);
            s->found = s->found || path_bar_shows(child, s->text, s->in_path_bar);
        },
        &search);
    return search.found;
}

TEST(ShellGtkIntegration, SavePanelOffersThePresetNameAndFilter) {
    auto shell = make_shell(test_config());
    ASSERT_TRUE(shell);
    const std::filesystem::path folder = std::filesystem::path(g_getenv("SONMERITH_GUI_TEST_DIR")) / "saved";
    std::filesystem::create_directories(folder);
    std::vector<std::optional<std::filesystem::path>> answers;
    std::string preset, filter_name;
    // Accept in the first panel, then cancel a second one opened from the first's answer.
    std::function<void(Shell&, bool)> ask = [&](Shell& s, bool accept) {
        SavePanelRequest request{"target.txt", SaveFilter{"Sonmerith", {"txt"}}};
        ASSERT_TRUE(s.show_save_panel(std::move(request), [&, accept](auto path) {
            answers.push_back(std::move(path));
            if (accept) {
                ask(s, false);
            } else {
                s.request_exit(0);
            }
        }));
        // As a person does: the panel is read, the folder chosen, and the answer given once the
        // panel shows that folder. Answering while the panel still looks the folder up cancels
        // the look-up, and GTK 3.24.49 (Debian 13) then leaks what its path bar had asked for.
        auto folder_chosen = std::make_shared<bool>(false);
        poll_on_ui(s, [&, accept, folder_chosen] {
            GtkFileChooser* chooser = open_file_chooser();
            if (chooser == nullptr) return false;
            if (!*folder_chosen) {
                gchar* name = gtk_file_chooser_get_current_name(chooser);
                preset = name != nullptr ? name : "";
                g_free(name);
                GtkFileFilter* filter = gtk_file_chooser_get_filter(chooser);
                filter_name = filter != nullptr ? gtk_file_filter_get_name(filter) : "";
                gtk_file_chooser_set_current_folder(chooser, folder.c_str());
                *folder_chosen = true;
            }
            if (!path_bar_shows(GTK_WIDGET(chooser), folder.filename().string())) return false;
            gtk_dialog_response(GTK_DIALOG(chooser), accept ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
            return true;
        });
    };
    ShellHooks hooks;
    hooks.setup = [&](Shell& s) { ask(s, true); };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks)), 0);
    EXPECT_EQ(preset, "target.txt");
    EXPECT_EQ(filter_name, "Sonmerith");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], folder / "target.txt");
    EXPECT_EQ(answers[1], std::nullopt);
}

TEST(ShellGtkIntegration, NoDisplayIsAFailureValue) {
    g_unsetenv("DISPLAY");
    g_unsetenv("WAYLAND_DISPLAY");
    auto shell = create_gtk_shell(test_config(), {"sonmerith"});
    ASSERT_FALSE(shell);
    EXPECT_EQ(shell.error().message, "cannot open the display (DISPLAY is not set)");
}

}  // namespace
}  // namespace sonmerith::shell::gtk::test
