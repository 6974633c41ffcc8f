/*
 * Builds the configuration and shell the GUI tests run, keeps a run from hanging, and observes the
 * result from outside through X command-line tools. A test usually passes a configuration to
 * make_shell and its hooks to run_with_watchdog, which blocks until the loop ends. In between, a
 * page's "report" call, or a probe repeated by a timer, stores what the test wants and requests
 * the exit. The window and screenshot helpers start xwininfo, xprop or xwd as separate processes
 * and parse their output, so they see what the X server holds, not the toolkit's own state.
 */
#include "gui_harness.hpp"

#include "sonmerith/testing/process.hpp"
#include "sonmerith_shell_test_pages.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <thread>

namespace sonmerith::shell::gtk::test {

AppConfig test_config(std::string page) {
    auto main_only = [] { return std::vector<LabelPattern>{LabelPattern::parse("main").value()}; };
    std::vector<GrantRow> rows;
    // `window.close` is left out on purpose: the invoke test expects it to be refused as not
    // permitted. `window.title` is granted, yet that test expects "not available", so the two
    // refusals stay distinguishable.
    for (const char* operation : {"app.version", "autostart.enable", "autostart.disable", "autostart.is_enabled",
                                  "event.listen", "event.unlisten", "shell.open", "window.title"}) {
        rows.push_back(GrantRow{operation, PageOrigin::AppPages, main_only()});
    }
    WindowSpec main;
    main.label = "main";
    main.title = window_title;
    main.page = std::move(page);
    return AppConfig{
        .product_name = "Sonmerith",
        .version = "1.0.0",
        .identifier = "sonmerith.desktop",
        .package_name = "Sonmerith",
        .package_version = parse_semantic_version("1.0.0").value(),
        .package_description = "Sonmerith \u2014 Professional Room Calibration",
        .package_internal_name = "sonmerith",
        .package_authors = "Sonmerith",
        .dev_server_url = "http://localhost:3007/",
        .start_page = "index.html",
        .assets = sonmerith::testing::shell_test_pages(),
        .windows = {main},
        .opener_scope = OpenerScope::parse("^(?:https://sonmerith\\.example(/.*)?)$").value(),
        .packaging_icons = {},
        .window_icon_rgba = {},
        .grant = Grant(std::move(rows)),
    };
}

std::unique_ptr<Shell> make_shell(AppConfig config, std::vector<std::string> arguments) {
    auto shell = create_gtk_shell(std::move(config), std::move(arguments));
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. The caller gets
    // null on failure and has to check it before use.
    EXPECT_TRUE(shell) << (shell ? "" : shell.error().message);
    return shell ? std::move(*shell) : nullptr;
}

int run_with_watchdog(Shell& shell, ShellHooks hooks, std::chrono::seconds limit) {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    // A guard against a hang, not a measurement: the test fails when it fires.
    std::thread watchdog([&] {
        std::unique_lock lock(mutex);
        // The predicate is tested before waiting, so a run that ends before this thread gets here
        // is not missed. False comes back only when the limit has passed with `done` still unset.
        if (!ended.wait_for(lock, limit, [&] { return done; })) {
            ADD_FAILURE() << "the shell did not finish within " << limit.count() << " s";
            shell.request_exit(99);
        }
    });
    const int code = shell.run(std::move(hooks));
    {
        // Setting `done` under the mutex keeps the change from falling between the watchdog's test
        // of the predicate and its going to sleep, where the notification would be lost.
        std::lock_guard lock(mutex);
        done = true;
    }
    ended.notify_all();
    // The watchdog uses the shell and this function's locals by reference, so it must end before
    // they do.
    watchdog.join();
    return code;
}

InvokeHandler report_handler(Shell*& shell, std::optional<Json>& report, InvokeHandler other) {
    // `shell` and `report` are held by reference: both must outlive the handler, and the pointer
    // is read at the time of the call. An empty result means the call was taken; returning the
    // call leaves it unhandled.
    return [&shell, &report, other](Invocation call) -> std::optional<Invocation> {
        if (call.command == "report") {
            report = call.args;
            call.responder.resolve(Json());
            shell->request_exit(0);
            return std::nullopt;
        }
        if (other) return other(std::move(call));
        return call;
    };
}

std::optional<WindowInfo> window_info(const std::string& title) {
    const auto result =
        sonmerith::testing::run_process({sonmerith::testing::require_tool("xwininfo").string(), "-name", title});
    if (result.exit_code != 0) return std::nullopt;
    // Takes the first line where the key is directly followed by a colon, so "Width: 1280" gives
    // 1280. A missing key gives -1 rather than a failure.
    auto number = [&](const char* key) {
        std::smatch match;
        const std::regex pattern(std::string(key) + R"(:\s+(-?\d+))");
        return std::regex_search(result.out, match, pattern) ? std::stoi(match[1]) : -1;
    };
    WindowInfo info;
    info.x = number("Absolute upper-left X");
    info.y = number("Absolute upper-left Y");
    info.width = number("Width");
    info.height = number("Height");
    info.viewable = result.out.find("Map State: IsViewable") != std::string::npos;
    return info;
}

std::optional<MinimumSize> minimum_size(const std::string& title) {
    // xprop's own -name looks at WM_NAME only, which cannot hold the title's dash; the window
    // is found by xwininfo, which also reads the UTF-8 name.
    const auto found =
        sonmerith::testing::run_process({sonmerith::testing::require_tool("xwininfo").string(), "-name", title});
    std::smatch id;
    static const std::regex id_pattern(R"(Window id: (0x[0-9a-fA-F]+))");
    // The match holds iterators into `found.out`, so that string has to stay alive and unchanged
    // until the id is used below.
    if (found.exit_code != 0 || !std::regex_search(found.out, id, id_pattern)) return std::nullopt;
    const auto hints = sonmerith::testing::run_process(
        {sonmerith::testing::require_tool("xprop").string(), "-id", id[1].str(), "WM_NORMAL_HINTS"});
    std::smatch size;
    static const std::regex size_pattern(R"(program specified minimum size: (\d+) by (\d+))");
    if (hints.exit_code != 0 || !std::regex_search(hints.out, size, size_pattern)) return std::nullopt;
    return MinimumSize{std::stoi(size[1]), std::stoi(size[2])};
}

std::map<std::uint32_t, std::size_t> screen_colour_counts(const std::vector<std::uint32_t>& colours) {
    std::map<std::uint32_t, std::size_t> counts;
    // Starting at zero gives each requested colour an entry even when it is absent from the
    // screen; the pixel loop counts just the colours that have one.
    for (auto colour : colours) counts[colour] = 0;
    const std::string file = std::string(g_getenv("SONMERITH_GUI_TEST_DIR")) + "/screen.xwd";
    const auto result = sonmerith::testing::run_process(
        {sonmerith::testing::require_tool("xwd").string(), "-root", "-silent", "-out", file});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    std::ifstream in(file, std::ios::binary);
    const std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // `index` counts 32-bit words, so field(4) reads bytes 16 to 19. It checks no bounds itself.
    auto field = [&](std::size_t index) -> std::uint32_t {  // the header is big-endian
        const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + index * 4;
        return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
               std::uint32_t{p[3]};
    };
    // Must come before the first field() call: the highest word read is 19, which ends at byte 80.
    if (data.size() < 100) {
        ADD_FAILURE() << "no screenshot";
        return counts;
    }
    const std::uint32_t header_size = field(0), width = field(4), height = field(5), byte_order = field(7),
                        bits_per_pixel = field(11), bytes_per_line = field(12), ncolors = field(19);
    // Xvfb stores depth 24 in three or four bytes per pixel, red in the high byte of the value.
    const std::uint32_t bytes_per_pixel = bits_per_pixel / 8;
    EXPECT_TRUE(bytes_per_pixel == 3 || bytes_per_pixel == 4) << bits_per_pixel;
    EXPECT_EQ(field(14), 0xFF0000u);  // red mask
    // The pixels follow the header and a colour table of 12 bytes an entry: a header of 107 bytes
    // with 256 entries puts them at 107 + 3072 = 3179.
    const std::size_t pixels = header_size + std::size_t{ncolors} * 12;
    if ((bytes_per_pixel != 3 && bytes_per_pixel != 4) || data.size() < pixels + std::size_t{bytes_per_line} * height) {
        ADD_FAILURE() << "unexpected screenshot layout";
        return counts;
    }
    for (std::uint32_t row = 0; row < height; ++row) {
        for (std::uint32_t column = 0; column < width; ++column) {
            // Rows are stepped by bytes_per_line, since a row may carry padding after its last
            // pixel.
            const auto* p = reinterpret_cast<const unsigned char*>(data.data()) + pixels +
                            std::size_t{row} * bytes_per_line + std::size_t{column} * bytes_per_pixel;
            std::uint32_t value = 0;
            for (std::uint32_t k = 0; k < bytes_per_pixel; ++k) {
                // Reads from the most significant byte down. With LSB first, the bytes 38 2d 2a 00
                // are taken at index 3, 2, 1, 0 and give 0x002a2d38.
                const std::uint32_t index = byte_order == 0 ? bytes_per_pixel - 1 - k : k;  // 0: LSB first
                value = (value << 8) | p[index];
            }
            // The mask drops the fourth byte of a 32-bit pixel, which is no part of the colour.
            if (auto found = counts.find(value & 0xFFFFFFu); found != counts.end()) ++found->second;
        }
    }
    return counts;
}

void poll_on_ui(Shell& shell, std::function<bool()> probe) {
    struct Poll {
        std::function<bool()> probe;
    };
    // Returns at once; the first probe comes about 50 ms later, from the default main context.
    // GLib takes a plain function pointer, so the probe travels in a heap object that the destroy
    // callback frees once the source is removed. Whatever the probe captures by reference must
    // live until then.
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 50,
        [](gpointer data) -> gboolean {
            return static_cast<Poll*>(data)->probe() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        new Poll{std::move(probe)}, [](gpointer data) { delete static_cast<Poll*>(data); });
    (void)shell;
}

}  // namespace sonmerith::shell::gtk::test
