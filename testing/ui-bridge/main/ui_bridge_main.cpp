// The browser-test bridge: the real program (its command table, its sidecar supervision with
// the test sidecar) on the headless shell, reachable from a browser over HTTP on 127.0.0.1.
//
//   ui-bridge [--port N] [--resources DIR] [--hidden] [--mirror-url URL] [--manifest-url URL] [--extra-ca FILE]
//
// The network options are the command harness's: where catalog_refresh and
// fetch_update_manifest go and one more authority they trust (each needs a value).
// Prints "LISTENING {port}" once it serves. Ends on POST /__bridge/quit or when its standard
// input closes. Test-only: it is never part of a deliverable.
//
// Routes:
//   GET  /…                          the embedded pages, resolved as the shell resolves them, with
//                                    the shell's content security policy for this origin; the
//                                    bridge's own /__bridge/minimal.html is served the same way
//   POST /__bridge/invoke            {"document","command","args"[,"seq"]} → {"ok","value"}; a
//                                    page's calls start in the order of their "seq"
//                                    (call_order.hpp)
//   POST /__bridge/lost              {"document","seq"}: a call the page could not send
//   POST /__bridge/leaving           {"document","through"}: the page is leaving; its calls up to
//                                    "through" may never come
//   GET  /__bridge/stream?document=D events and channel messages of document D (text/event-stream)
//   GET  /__bridge/invocations       every call so far
//   GET  /__bridge/shell             recorded shell operations (see shell_record)
//   GET  /__bridge/tray              the tray icon: {"exists","id","menu","icon"}
//   POST /__bridge/tray/click        {"id"} → {"ok"} or {"ok":false,"error"}: the user clicks an item
//   POST /__bridge/save-panel        {"script"} queues what the next save panel does (see
//                                    save_panel_script)
//   POST /__bridge/rig               rig controls (rig_controls.hpp)
//   POST /__bridge/hold, /release    {"command"}: that command's calls wait until it is released
//   GET  /__bridge/hold              the held commands (hold_routes.hpp)
//   GET  /__bridge/pending           what is still under way: the calls not yet answered, the
//                                    open event streams and the server's workers
//                                    (calls_under_way.hpp)
//   POST /__bridge/quit

#include "call_order.hpp"
#include "calls_under_way.hpp"
#include "command_hold.hpp"
#include "counted_workers.hpp"
#include "hold_routes.hpp"
#include "page_relay.hpp"
#include "rig_controls.hpp"

#include "sonmerith/app/program.hpp"
#include "sonmerith/app_config/app_context.hpp"
#include "sonmerith/audio/data_dir.hpp"
#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/pluginhost/running_platform.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/headless/headless_shell.hpp"
#include "sonmerith/shell/launch_at_login.hpp"
#include "sonmerith/shell/pages/page_server.hpp"
#include "sonmerith/testing/command_harness.hpp"
#include "sonmerith/tray/icons.hpp"
#include "sonmerith/tray/menu_tray_state.hpp"
#include "sonmerith/tray/tray.hpp"
#include "sonmerith_app_pages.hpp"
#include "sonmerith_ui_bridge_pages.hpp"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace {

using sonmerith::shell::Json;
using namespace std::chrono_literals;

std::string policy_for(const std::string& origin) {
    // The shell's policy names its own scheme; here the pages come from the bridge's origin.
    std::string policy = sonmerith::shell::pages::content_security_policy();
    const std::string scheme = std::string(sonmerith::shell::page_scheme) + ":";
    for (std::size_t at = policy.find(scheme); at != std::string::npos; at = policy.find(scheme, at + origin.size())) {
        policy.replace(at, scheme.size(), origin);
    }
    return policy;
}

// Sends `body` as it is. httplib compresses a body of a bare compressible type for a client that
// accepts it, and browsers accept brotli, whose encoder takes seconds over a position capture's
// answer (megabytes of samples) on a loopback where compression gains nothing. It leaves a
// type with parameters alone; JSON is UTF-8 in any case. The body is set whole rather than
// through a provider, so an answer released while the bridge quits still goes out.
void send_as_is(httplib::Response& res, std::string body) {
    res.body = std::move(body);
    res.set_header("Content-Type", "application/json; charset=utf-8");
}

struct Options {
    int port = 0;
    std::string resources = SONMERITH_UI_BRIDGE_RESOURCES;
    // The program starts as the login entry starts it: "--hidden", tray only.
    bool hidden = false;
    sonmerith::testing::HarnessOptions network;
};

// The bridge's own options; the network ones go to the command harness's parser, so that both
// test programs take them by the same rules.
std::expected<Options, std::string> parse(int argc, char** argv) {
    Options options;
    std::vector<std::string_view> network;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = std::atoi(argv[++i]);
        } else if (arg == "--resources" && i + 1 < argc) {
            options.resources = argv[++i];
        } else if (arg == "--hidden") {
            options.hidden = true;
        } else if (arg == "--mirror-url" || arg == "--manifest-url" || arg == "--extra-ca") {
            network.push_back(arg);
            if (i + 1 < argc) network.push_back(argv[++i]);
        } else {
            return std::unexpected("unknown option " + std::string(arg));
        }
    }
    auto parsed = sonmerith::testing::parse_harness_options(network);
    if (!parsed) return std::unexpected(parsed.error());
    options.network = std::move(*parsed);
    return options;
}

sonmerith::commands::NetworkSettings network_settings(const sonmerith::testing::HarnessOptions& options) {
    auto settings = sonmerith::commands::NetworkSettings::built_in();
    if (options.mirror_url) settings.mirror_url = *options.mirror_url;
    if (options.manifest_url) settings.manifest_url = *options.manifest_url;
    if (options.extra_ca) settings.extra_ca_file = *options.extra_ca;
    return settings;
}

// ---- The tray ----------------------------------------------------------------------------------

Json menu_items(const std::vector<sonmerith::shell::TrayMenuItem>& items) {
    using Kind = sonmerith::shell::TrayMenuItem::Kind;
    Json out = Json::array();
    for (const auto& item : items) {
        const char* kind = item.kind == Kind::Check       ? "check"
                           : item.kind == Kind::Separator ? "separator"
                           : item.kind == Kind::Submenu   ? "submenu"
                                                          : "normal";
        out.push_back(Json{{"id", item.id},
                           {"label", item.text},
                           {"kind", kind},
                           {"enabled", item.enabled},
                           {"checked", item.checked},
                           {"children", menu_items(item.children)}});
    }
    return out;
}

// Which of the tray's images the icon shows ("Off", "ActiveDot", …), "none" before there is
// one, "unknown" for bytes that are none of them.
std::string icon_name(const std::vector<std::uint8_t>& png) {
    using sonmerith::tray::TrayIcon;
    if (png.empty()) return "none";
    for (const TrayIcon icon : {TrayIcon::Active, TrayIcon::Off, TrayIcon::Engaging, TrayIcon::Alert,
                                TrayIcon::ActiveDot, TrayIcon::OffDot}) {
        if (sonmerith::tray::tray_icon_bytes(icon) == png) return sonmerith::tray::debug_form(icon);
    }
    return "unknown";
}

Json tray_record(sonmerith::shell::headless::Driver& driver) {
    const auto menu = driver.tray_menu();
    return Json{{"exists", driver.tray_exists()},
                {"id", driver.tray_id()},
                {"menu", menu ? menu_items(menu->items) : Json::array()},
                {"icon", icon_name(driver.tray_icon())}};
}

// ---- The save panel ----------------------------------------------------------------------------

// {"script": {"choose": PATH}} · {"script": "cancel"} · {"script": "drop"} (torn down
// unanswered). PATH is relative to the test HOME or absolute inside it: a test steers where
// the program writes, never outside its own folder.
std::expected<sonmerith::shell::headless::SavePanelScript, std::string> save_panel_script(const Json& body) {
    namespace headless = sonmerith::shell::headless;
    const Json script = body.is_object() ? body.value("script", Json()) : Json();
    if (script == "cancel") return headless::SavePanelCancels{};
    if (script == "drop") return headless::SavePanelNeverAnswers{};
    if (!script.is_object() || !script.contains("choose") || !script["choose"].is_string()) {
        return std::unexpected("\"script\" must be {\"choose\": path}, \"cancel\" or \"drop\"");
    }
    const char* home_text = std::getenv("HOME");
    if (home_text == nullptr || *home_text == '\0') return std::unexpected("HOME is not set");
    const std::filesystem::path home = std::filesystem::path(home_text).lexically_normal();
    const std::filesystem::path chosen = (home / script["choose"].get<std::string>()).lexically_normal();
    const auto inside = chosen.lexically_relative(home);
    if (inside.empty() || *inside.begin() == ".." || inside == ".") {
        return std::unexpected("the chosen path must lie inside HOME");
    }
    return headless::SavePanelChooses{chosen};
}

// ---- The recorded shell ------------------------------------------------------------------------

struct TrayClicks {
    std::mutex mutex;
    Json clicks = Json::array();  // {"id", "delivered"}
};

Json launch_at_login_record(sonmerith::shell::headless::Driver& driver) {
    using Op = sonmerith::shell::headless::LaunchAtLoginCall::Operation;
    Json calls = Json::array();
    for (const auto& call : driver.launch_at_login_calls()) {
        const char* name = call.operation == Op::Enable    ? "enable"
                           : call.operation == Op::Disable ? "disable"
                                                           : "query";
        calls.push_back(Json{{"operation", name}, {"ok", call.ok}});
    }
    // Read past the shell, so that looking does not add a query to the record.
    const sonmerith::shell::LaunchAtLogin entry("/usr/bin/sonmerith", "Sonmerith");
    const auto enabled = entry.is_enabled();
    return Json{{"enabled", enabled ? Json(*enabled) : Json(nullptr)},
                {"entry", sonmerith::shell::LaunchAtLogin::entry_path().string()},
                {"calls", calls}};
}

// {"opened", "emitted", "main_visible", "tray_clicks", "launch_at_login", "save_panels"}.
Json shell_record(sonmerith::shell::headless::Driver& driver, TrayClicks& tray_clicks) {
    Json emitted = Json::array();
    for (const auto& [event, payload] : driver.emitted())
        emitted.push_back(Json{{"event", event}, {"payload", payload}});
    Json panels = Json::array();
    for (const auto& request : driver.save_panel_requests()) {
        panels.push_back(Json{
            {"name", request.preset_name},
            {"filter", request.filter ? Json{{"name", request.filter->name}, {"extensions", request.filter->extensions}}
                                      : Json(nullptr)}});
    }
    Json clicks;
    {
        std::lock_guard lock(tray_clicks.mutex);
        clicks = tray_clicks.clicks;
    }
    return Json{{"opened", driver.opened_urls()},
                {"emitted", emitted},
                {"main_visible", driver.window_visible("main")},
                {"tray_clicks", clicks},
                {"launch_at_login", launch_at_login_record(driver)},
                {"save_panels", panels}};
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr
            << "ui-bridge: " << options.error()
            << "\nusage: ui-bridge [--port N] [--resources DIR] [--hidden] [--mirror-url URL] [--manifest-url URL] "
               "[--extra-ca FILE]\n";
        return 2;
    }

    // Before the server: its workers may wait on it until they are joined.
    sonmerith::uibridge::CommandHold hold;
    sonmerith::uibridge::CallsUnderWay under_way;
    sonmerith::uibridge::CallOrder order;
    httplib::Server server;
    // The server owns its task queue; the record is read only while it serves.
    sonmerith::uibridge::CountedWorkers* workers = nullptr;
    server.new_task_queue = [&workers] {
        workers = new sonmerith::uibridge::CountedWorkers(CPPHTTPLIB_THREAD_POOL_COUNT);
        return workers;
    };
    // One request per connection: an idle kept-alive connection would hold a worker for nothing.
    server.set_keep_alive_max_count(1);
    const int port = options->port == 0 ? server.bind_to_any_port("127.0.0.1") : options->port;
    if (port <= 0 || (options->port != 0 && !server.bind_to_port("127.0.0.1", port))) {
        std::cerr << "ui-bridge: cannot listen on 127.0.0.1\n";
        return 1;
    }
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    // The test sidecar answers the pages of this origin (it inherits the program's environment).
    ::setenv("SONMERITH_TEST_SIDECAR_ORIGINS", origin.c_str(), 1);
    if (auto settled = sonmerith::app::settle_systemwide_switch(); !settled) {
        std::cerr << "ui-bridge: " << settled.error() << "\n";
        return 1;
    }

    const auto assets = sonmerith::app::interim_pages();
    auto platform = sonmerith::pluginhost::open_running_audio_platform();
    platform->system().set_recording();  // the rig's output_rms reads what the outputs played
    auto config = sonmerith::app_config::build_app_context(assets);
    if (!config) {
        std::cerr << "ui-bridge: " << config.error().message << "\n";
        return 1;
    }
    std::vector<std::string> arguments{"sonmerith"};
    if (options->hidden) arguments.emplace_back("--hidden");
    auto shell = std::make_unique<sonmerith::shell::headless::HeadlessShell>(std::move(*config), std::move(arguments));
    auto runtime = std::make_unique<sonmerith::runtime::Runtime>();
    sonmerith::app::ProgramOptions program_options;
    program_options.resource_dir = [dir = options->resources]() -> std::expected<std::filesystem::path, std::string> {
        return std::filesystem::path(dir);
    };
    program_options.network = network_settings(options->network);
    // The program's own tray on the headless shell, kept until the process ends (as in the
    // program, its watcher is never stopped).
    program_options.tray_setup = [](sonmerith::shell::Shell& desktop) {
        static std::unique_ptr<sonmerith::tray::Tray> tray;
        tray = sonmerith::tray::install_tray(
            desktop, {.data_dir = sonmerith::audio::sonmerith_base_dir(),
                      .show_main_window = [&desktop] { sonmerith::app::show_main_window(desktop); }});
    };
    auto program = std::make_unique<sonmerith::app::Program>(std::move(program_options), *shell, *runtime);
    shell->start(program->hooks());
    auto& driver = shell->driver();
    auto relay = std::make_unique<sonmerith::uibridge::PageRelay>(driver.open_page("main", true));

    // The program's pages first, then the bridge's own (all under /__bridge/, a prefix the
    // program's pages never use), so the benchmark's reference page is served the same way.
    std::vector<sonmerith::shell::StoredAsset> page_table(assets.begin(), assets.end());
    const auto own_pages = sonmerith::uibridge::bridge_pages();
    page_table.insert(page_table.end(), own_pages.begin(), own_pages.end());
    const sonmerith::shell::pages::PageServer pages(
        page_table, [](std::string_view line) { std::cout << "[ui-bridge] " << line << std::endl; });
    const std::string policy = policy_for(origin);

    server.Post("/__bridge/invoke", [&](const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("command") || !body["command"].is_string()) {
            res.status = 400;
            send_as_is(res, R"({"error":"invoke needs a command"})");
            return;
        }
        const std::string document = body.value("document", std::string("default"));
        const std::string command = body["command"].get<std::string>();
        const Json args = body.value("args", Json::object());
        // A page's calls carry their number (call_order.hpp); a test's own calls do not.
        const std::uint64_t number =
            body.contains("seq") && body["seq"].is_number_unsigned() ? body["seq"].get<std::uint64_t>() : 0;
        auto call = under_way.begin(document, command, args);
        bool started = number == 0;
        const auto start = [&] {
            if (!started) order.started(document, number);
            started = true;
        };
        if (number != 0) order.wait_turn(document, number);
        // A held command waits here, on this worker, before the program sees it; the page's
        // next calls go on meanwhile.
        const auto turn = hold.wait_turn(command, [&] {
            call.stage("held");
            start();
        });
        call.stage("program");
        const Json answer = relay->invoke(document, command, args, start);
        start();
        send_as_is(res, answer.dump());
    });
    // {"document","seq"} for a lost call, {"document","through"} for a page that is leaving.
    const auto order_notice = [&](const char* number_key,
                                  void (sonmerith::uibridge::CallOrder::*note)(const std::string&, std::uint64_t)) {
        return [&order, number_key, note](const httplib::Request& req, httplib::Response& res) {
            const Json body = Json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body.contains("document") || !body["document"].is_string() ||
                !body.contains(number_key) || !body[number_key].is_number_unsigned()) {
                res.status = 400;
                send_as_is(res, Json{{"error", std::string("a document and a ") + number_key + " are needed"}}.dump());
                return;
            }
            (order.*note)(body["document"].get<std::string>(), body[number_key].get<std::uint64_t>());
            send_as_is(res, "{}");
        };
    };
    server.Post("/__bridge/lost", order_notice("seq", &sonmerith::uibridge::CallOrder::lost));
    server.Post("/__bridge/leaving", order_notice("through", &sonmerith::uibridge::CallOrder::leaving));
    server.Get("/__bridge/stream", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string document = req.has_param("document") ? req.get_param_value("document") : "default";
        // This stream's own place in the document's queue: each item goes out once.
        auto next = std::make_shared<std::size_t>(0);
        auto open = under_way.open_stream(document);
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider("text/event-stream",
                                         [&, document, next, open](std::size_t, httplib::DataSink& sink) {
                                             const auto items = relay->items_from(document, *next, 500ms);
                                             *next += items.size();
                                             std::string out;
                                             for (const auto& item : items)
                                                 out.append("data: ").append(*item).append("\n\n");
                                             if (out.empty()) out = ": idle\n\n";
                                             return sink.write(out.data(), out.size());
                                         });
    });
    server.Get("/__bridge/invocations",
               [&](const httplib::Request&, httplib::Response& res) { send_as_is(res, relay->invocations().dump()); });
    TrayClicks tray_clicks;
    server.Get("/__bridge/shell", [&](const httplib::Request&, httplib::Response& res) {
        send_as_is(res, shell_record(driver, tray_clicks).dump());
    });
    server.Get("/__bridge/tray",
               [&](const httplib::Request&, httplib::Response& res) { send_as_is(res, tray_record(driver).dump()); });
    server.Post("/__bridge/tray/click", [&](const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("id") || !body["id"].is_string()) {
            res.status = 400;
            send_as_is(res, Json{{"ok", false}, {"error", "a click needs an item \"id\""}}.dump());
            return;
        }
        const std::string id = body["id"].get<std::string>();
        const bool delivered = driver.click_tray_item(id);
        {
            std::lock_guard lock(tray_clicks.mutex);
            tray_clicks.clicks.push_back(Json{{"id", id}, {"delivered", delivered}});
        }
        const Json answer = delivered
                                ? Json{{"ok", true}}
                                : Json{{"ok", false},
                                       {"error",
                                        "the menu has no item that takes a click under that id (unknown, disabled, "
                                        "a separator or a submenu)"}};
        send_as_is(res, answer.dump());
    });
    server.Post("/__bridge/save-panel", [&](const httplib::Request& req, httplib::Response& res) {
        const auto script = save_panel_script(Json::parse(req.body, nullptr, false));
        if (!script) {
            res.status = 400;
            send_as_is(res, Json{{"ok", false}, {"error", script.error()}}.dump());
            return;
        }
        Json answer{{"ok", true}};
        if (const auto* chooses = std::get_if<sonmerith::shell::headless::SavePanelChooses>(&*script)) {
            answer["path"] = chooses->path.string();
        }
        driver.script_save_panel(*script);
        send_as_is(res, answer.dump());
    });
    server.Post("/__bridge/rig", [&](const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body, nullptr, false);
        const Json answer = body.is_object() ? sonmerith::uibridge::rig_action(platform->system(), body)
                                             : Json{{"ok", false}, {"error", "the body is not a JSON object"}};
        res.status = answer["ok"].get<bool>() ? 200 : 400;
        send_as_is(res, answer.dump());
    });
    sonmerith::uibridge::mount_hold_routes(server, hold);
    server.Get("/__bridge/pending", [&](const httplib::Request&, httplib::Response& res) {
        Json record = under_way.snapshot();
        record["workers"] =
            Json{{"threads", workers->threads()}, {"busy", workers->busy()}, {"queued", workers->queued()}};
        send_as_is(res, record.dump());
    });
    server.Post("/__bridge/quit", [&](const httplib::Request&, httplib::Response& res) {
        send_as_is(res, "{}");
        std::thread([&] { sonmerith::uibridge::stop_serving(server, hold); }).detach();
    });
    server.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
        const auto served = pages.serve(req.path);
        if (!served) {
            res.status = 500;
            res.set_content(served.error().message, "text/plain");
            return;
        }
        res.set_header("Content-Security-Policy", policy);
        res.set_header("Cache-Control", "no-store");
        // Through a sized provider, so the server sends the page as it is instead of
        // compressing every script again on each request.
        auto body = std::make_shared<std::string>(std::move(served->body));
        res.set_content_provider(body->size(), served->mime_type,
                                 [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     return sink.write(body->data() + offset, length);
                                 });
    });

    // Standard input closing ends the bridge, so a test that dies never leaves it behind.
    std::thread([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
        }
        sonmerith::uibridge::stop_serving(server, hold);
    }).detach();

    std::cout << "LISTENING " << port << std::endl;
    server.listen_after_bind();

    driver.quit();
    const int code = shell->wait();
    relay.reset();
    // As the program does, the process ends with its loop: the tray's watcher and the start-up
    // threads are not waited for (the watcher would finish its current sleep first).
    program->detach_threads();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}
