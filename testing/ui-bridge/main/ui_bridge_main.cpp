// The browser-test bridge: the real program (its command table, its sidecar supervision with
// the test sidecar) on the headless shell, reachable from a browser over HTTP on 127.0.0.1.
//
//   ui-bridge [--port N] [--resources DIR]
//
// Prints "LISTENING {port}" once it serves. Ends on POST /__bridge/quit or when its standard
// input closes. Test-only: it is never part of a deliverable.
//
// Routes:
//   GET  /…                          the embedded pages, resolved as the shell resolves them, with
//                                    the shell's content security policy for this origin
//   POST /__bridge/invoke            {"document","command","args"} → {"ok","value"}
//   GET  /__bridge/stream?document=D events and channel messages of document D (text/event-stream)
//   GET  /__bridge/invocations       every call so far
//   GET  /__bridge/shell             recorded shell operations: opened addresses, run events
//   POST /__bridge/rig               rig controls (see rig_action)
//   POST /__bridge/quit

#include "page_relay.hpp"

#include "sonmerith/app/program.hpp"
#include "sonmerith/app_config/app_context.hpp"
#include "sonmerith/hal/sim/system.hpp"
#include "sonmerith/pluginhost/running_platform.hpp"
#include "sonmerith/runtime/runtime.hpp"
#include "sonmerith/shell/headless/headless_shell.hpp"
#include "sonmerith/shell/pages/page_server.hpp"
#include "sonmerith_app_pages.hpp"

#include <httplib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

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

// A rig control: {"action": …} → {"ok": true, …} or {"ok": false, "error": text}.
//   unplug {uid} · outside_rate {uid, rate} · outside_default {uid}
//   tone {frequency, seconds, amplitude}: a test player plays a sine to the default output
//   stop_tone · running {uid} → {"running"} · output_rms {uid, channel, frames} → {"rms"} over
//   the last `frames` frames the device played on that channel
Json rig_action(sonmerith::hal::sim::System& system, const Json& body) {
    const std::string action = body.value("action", std::string());
    auto fail = [](std::string text) { return Json{{"ok", false}, {"error", std::move(text)}}; };
    std::optional<sonmerith::hal::ObjectId> device;
    if (body.contains("uid") && body["uid"].is_string()) device = system.find_device(body["uid"].get<std::string>());
    if (action == "tone") {
        const double frequency = body.value("frequency", 1000.0);
        const double seconds = body.value("seconds", 5.0);
        const double amplitude = body.value("amplitude", 0.5);
        const double rate = 48000.0;
        const auto frames = static_cast<std::size_t>(std::max(0.0, seconds) * rate);
        std::vector<float> sine(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            sine[i] = static_cast<float>(amplitude * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / rate));
        }
        system.start_test_player({sine, sine});
        return Json{{"ok", true}};
    }
    if (action == "stop_tone") {
        system.stop_test_player();
        return Json{{"ok", true}};
    }
    if (!device) return fail("no device with that \"uid\"");
    if (action == "unplug") {
        system.unplug(*device);
    } else if (action == "outside_default") {
        system.set_default_output_from_outside(*device);
    } else if (action == "outside_rate") {
        if (!body.contains("rate") || !body["rate"].is_number()) return fail("\"rate\" must be a number");
        system.change_rate_from_outside(*device, body["rate"].get<double>());
    } else if (action == "running") {
        return Json{{"ok", true}, {"running", system.is_running(*device)}};
    } else if (action == "output_rms") {
        const auto played = system.recorded(*device, body.value("channel", 0u));
        const std::size_t frames = std::min<std::size_t>(played.size(), body.value("frames", 4800u));
        double sum = 0;
        for (std::size_t i = played.size() - frames; i < played.size(); ++i) sum += double(played[i]) * played[i];
        return Json{{"ok", true}, {"rms", frames == 0 ? 0.0 : std::sqrt(sum / double(frames))}};
    } else {
        return fail("unknown rig action");
    }
    system.flush_notifications();
    return Json{{"ok", true}};
}

struct Options {
    int port = 0;
    std::string resources = SONMERITH_UI_BRIDGE_RESOURCES;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--port" && i + 1 < argc) {
            options.port = std::atoi(argv[++i]);
        } else if (arg == "--resources" && i + 1 < argc) {
            options.resources = argv[++i];
        } else {
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: ui-bridge [--port N] [--resources DIR]\n";
        return 2;
    }

    httplib::Server server;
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
    auto config = sonmerith::app_config::build_app_context(assets);
    if (!config) {
        std::cerr << "ui-bridge: " << config.error().message << "\n";
        return 1;
    }
    auto shell = std::make_unique<sonmerith::shell::headless::HeadlessShell>(std::move(*config),
                                                                             std::vector<std::string>{"sonmerith"});
    auto runtime = std::make_unique<sonmerith::runtime::Runtime>();
    sonmerith::app::ProgramOptions program_options;
    program_options.resource_dir = [dir = options->resources]() -> std::expected<std::filesystem::path, std::string> {
        return std::filesystem::path(dir);
    };
    auto program = std::make_unique<sonmerith::app::Program>(std::move(program_options), *shell, *runtime);
    shell->start(program->hooks());
    auto& driver = shell->driver();
    auto relay = std::make_unique<sonmerith::uibridge::PageRelay>(driver.open_page("main", true));

    const sonmerith::shell::pages::PageServer pages(assets, [](std::string_view line) {
        std::cout << "[ui-bridge] " << line << std::endl;
    });
    const std::string policy = policy_for(origin);

    server.Post("/__bridge/invoke", [&](const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body, nullptr, false);
        if (!body.is_object() || !body.contains("command") || !body["command"].is_string()) {
            res.status = 400;
            res.set_content(R"({"error":"invoke needs a command"})", "application/json");
            return;
        }
        const std::string document = body.value("document", std::string("default"));
        const Json answer = relay->invoke(document, body["command"].get<std::string>(), body.value("args", Json::object()));
        res.set_content(answer.dump(), "application/json");
    });
    server.Get("/__bridge/stream", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string document = req.has_param("document") ? req.get_param_value("document") : "default";
        auto last = std::make_shared<std::uint64_t>(0);
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider("text/event-stream", [&, document, last](std::size_t, httplib::DataSink& sink) {
            const auto items = relay->items_after(document, *last, 500ms);
            std::string out;
            for (const auto& item : items) {
                out += "data: " + item.item.dump() + "\n\n";
                *last = item.seq;
            }
            if (out.empty()) out = ": idle\n\n";
            return sink.write(out.data(), out.size());
        });
    });
    server.Get("/__bridge/invocations", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(relay->invocations().dump(), "application/json");
    });
    server.Get("/__bridge/shell", [&](const httplib::Request&, httplib::Response& res) {
        Json emitted = Json::array();
        for (const auto& [event, payload] : driver.emitted()) emitted.push_back(Json{{"event", event}, {"payload", payload}});
        res.set_content(Json{{"opened", driver.opened_urls()}, {"emitted", emitted},
                             {"main_visible", driver.window_visible("main")}}.dump(),
                        "application/json");
    });
    server.Post("/__bridge/rig", [&](const httplib::Request& req, httplib::Response& res) {
        const Json body = Json::parse(req.body, nullptr, false);
        const Json answer = body.is_object() ? rig_action(platform->system(), body)
                                             : Json{{"ok", false}, {"error", "the body is not a JSON object"}};
        res.status = answer["ok"].get<bool>() ? 200 : 400;
        res.set_content(answer.dump(), "application/json");
    });
    server.Post("/__bridge/quit", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content("{}", "application/json");
        std::thread([&] { server.stop(); }).detach();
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
        server.stop();
    }).detach();

    std::cout << "LISTENING " << port << std::endl;
    server.listen_after_bind();

    driver.quit();
    const int code = shell->wait();
    relay.reset();
    program.reset();
    shell.reset();
    runtime.reset();
    platform.reset();
    return code;
}
