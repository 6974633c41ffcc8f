// The built web pages in the real GTK shell under a virtual display, driven by keys as a keyboard
// sends them: XTest key events through the X server into the window's web view, never events
// made up inside the page. What the page then holds is read from the page itself. The shell is
// configured as the program configures it. Without an engine, the engine's address it is told is
// one the page's security policy refuses, so every request fails at once and the home page falls
// back to its welcome screen, with no port of the loopback held; the journeys that need the
// engine's answers (the capture wizard) run the test sidecar on the first sidecar port.

#include "gui_harness.hpp"
#include "sonmerith/app_config/app_context.hpp"
#include "sonmerith_app_pages.hpp"

#include <gtest/gtest.h>
// The X headers last: their macros (None, Bool, Status) would break the test framework's.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonmerith::shell::gtk::test {
namespace {

WebKitWebView* find_web_view(GtkWidget* widget) {
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child && !found; child = child->next) found = find_web_view(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
}

// The main window's web view: the one web view of the window with the program's title.
WebKitWebView* main_web_view() {
    WebKitWebView* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* window = windows; window && !found; window = window->next) {
        const char* title = gtk_window_get_title(GTK_WINDOW(window->data));
        if (title && std::string(title) == window_title) found = find_web_view(GTK_WIDGET(window->data));
    }
    g_list_free(windows);
    return found;
}

// A script's value in the main window's document, as a string (empty until it has answered).
// Each call starts one evaluation; the answer lands in `into` on the UI thread.
void evaluate(WebKitWebView* view, const std::string& script, std::shared_ptr<std::optional<std::string>> into) {
    struct Call {
        std::shared_ptr<std::optional<std::string>> into;
    };
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!value) {
                *call->into = std::string("error: ") + (error ? error->message : "none");
                if (error) g_error_free(error);
                return;
            }
            char* text = jsc_value_to_string(value);
            *call->into = text ? text : "";
            g_free(text);
            g_object_unref(value);
        },
        new Call{std::move(into)});
}

// Presses `key` (with Shift held when `shift`) through the X server: the events reach whichever
// window has the keyboard, as a keyboard's would.
void press(bool shift, KeySym key) {
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode code = XKeysymToKeycode(display, key);
    if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
    XFlush(display);
}

// One step of a journey: a script run over and over until `done` accepts its answer, then an
// action (keys, a click) before the next step.
struct Step {
    std::string what;
    std::string script;
    std::function<bool(const std::string&)> done;
    std::function<void(WebKitWebView*)> then;
};

// Whether nothing listens on 127.0.0.1:`port` (a bind there succeeds).
bool port_free(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

// The test sidecar on a free port of those the page's policy admits (8002 to 8011), with a HOME
// of its own; stopped (and waited for) when this goes.
class TestSidecar {
public:
    TestSidecar() {
        for (int candidate = 8002; candidate <= 8011 && port == 0; ++candidate)
            if (port_free(candidate)) port = candidate;
        if (port == 0) return;
        char home_template[] = "/tmp/sonmerith-keyboard-home.XXXXXX";
        if (mkdtemp(home_template) == nullptr) return;
        home_ = home_template;
        // The sidecar ends when its standard input closes: it reads from a pipe this end holds.
        int stdin_pipe[2];
        if (pipe(stdin_pipe) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(stdin_pipe[0], STDIN_FILENO);
            close(stdin_pipe[0]);
            close(stdin_pipe[1]);
            setenv("HOME", home_.c_str(), 1);
            setenv("SONMERITH_ENGINE_PORT", std::to_string(port).c_str(), 1);
            setenv("SONMERITH_TEST_SIDECAR_CONTROL", "1", 1);
            execlp("python3", "python3", SONMERITH_TEST_SIDECAR_SCRIPT, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(stdin_pipe[0]);
        stdin_ = stdin_pipe[1];
    }
    TestSidecar(const TestSidecar&) = delete;
    TestSidecar& operator=(const TestSidecar&) = delete;
    ~TestSidecar() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (!home_.empty()) std::system(("rm -rf '" + home_ + "'").c_str());
    }

    // Whether it accepts connections, waiting for its start (a few seconds at most).
    bool up() const {
        if (pid_ <= 0) return false;
        for (int attempt = 0; attempt < 400; ++attempt) {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            close(fd);
            if (connected) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) return false;
            const timespec pause{0, 25'000'000};
            nanosleep(&pause, nullptr);
        }
        return false;
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port); }

    // A room profile file named `name` in the sidecar's profiles folder, by the test profile writer.
    bool write_room_profile(const std::string& slug, const std::string& name) const {
        const std::string folder = home_ + "/Library/Application Support/Sonmerith/profiles";
        const std::string command = "mkdir -p '" + folder + "' && '" SONMERITH_WRITE_PROFILE_PROGRAM "' '" + folder +
                                    "' '" + slug + "' --room '" + name + "'";
        return std::system(command.c_str()) == 0;
    }

    int port = 0;

private:
    std::string home_;
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// Runs `steps` in order against the main window's page; answers the last answer of each step
// (an unfinished step's last answer, and nothing after it, when the watchdog ends the run).
// With `engine`, the page is told that engine's address.
std::vector<std::string> run_journey(std::vector<Step> steps, std::string engine = "http://127.0.0.1:1") {
    auto config = app_config::build_app_context(sonmerith::app::interim_pages());
    EXPECT_TRUE(config) << (config ? "" : config.error().message);
    if (!config) return {};
    auto shell = make_shell(std::move(*config));
    if (!shell) return {};
    Shell* running = shell.get();
    std::vector<std::string> answers;
    ShellHooks hooks;
    hooks.invoke = [engine](Invocation call) -> std::optional<Invocation> {
        if (call.command == "engine_ready") {
            call.responder.resolve(Json(true));
            return std::nullopt;
        }
        if (call.command == "get_engine_url") {
            // Without an engine, outside the policy's sidecar ports: the page's requests fail
            // without a server.
            call.responder.resolve(Json(engine));
            return std::nullopt;
        }
        return call;
    };
    hooks.run_event = [&, steps = std::move(steps)](Shell& s, const RunEvent& event) {
        if (event.kind != RunEventKind::Ready) return;
        EXPECT_TRUE(s.show_window("main"));
        auto at = std::make_shared<std::size_t>(0);
        auto answer = std::make_shared<std::optional<std::string>>();
        auto asked = std::make_shared<bool>(false);
        poll_on_ui(s, [&, steps, at, answer, asked]() {
            if (*at == steps.size()) {
                running->request_exit(0);
                return true;
            }
            WebKitWebView* view = main_web_view();
            if (!view) return false;
            const Step& step = steps[*at];
            if (*asked && !answer->has_value()) return false;  // the last evaluation is still out
            if (*asked) {
                if (answers.size() <= *at) answers.emplace_back();
                answers[*at] = **answer;
                if (step.done(**answer)) {
                    if (step.then) step.then(view);
                    ++*at;
                }
            }
            answer->reset();
            *asked = true;
            if (*at < steps.size()) evaluate(view, steps[*at].script, answer);
            return false;
        });
    };
    EXPECT_EQ(run_with_watchdog(*shell, std::move(hooks), std::chrono::seconds(90)), 0);
    return answers;
}

// The keyboard goes to the web view, as after a click into the window.
void give_keyboard_to(WebKitWebView* view) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(top));
    GdkWindow* window = gtk_widget_get_window(top);
    Display* display = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    // No window manager runs under the test's display: the shell's own window takes the focus.
    XSetInputFocus(display, gdk_x11_window_get_xid(window), RevertToParent, CurrentTime);
    gtk_widget_grab_focus(GTK_WIDGET(view));
}

// The main window at `width` × `height`: its web view follows.
void size_window(WebKitWebView* view, int width, int height) {
    gtk_window_resize(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(view))), width, height);
}

// Where the focus is and whether it is seen: the focused element's tag, name and box, the
// window's height and the bottom of any sticky bar at the top of the page, as JSON text.
constexpr const char* focus_place = R"JS(JSON.stringify((() => {
  const el = document.activeElement;
  const box = el && el !== document.body ? el.getBoundingClientRect() : null;
  const header = document.querySelector(".capture-header, .setup-guide-header");
  return {
    tag: el === document.body ? "body" : el?.tagName ?? null,
    name: el === document.body ? "" : (el?.getAttribute("aria-label") ?? el?.textContent?.trim().slice(0, 40) ?? ""),
    top: box ? Math.round(box.top) : null,
    bottom: box ? Math.round(box.bottom) : null,
    under: header ? Math.round(header.getBoundingClientRect().bottom) : 0,
    height: innerHeight,
    width: innerWidth,
  };
})()))JS";

// Whether a focus_place answer has a heading with the focus, wholly in view below the bars.
bool heading_in_view(const std::string& a) {
    const auto number = [&](const std::string& key) {
        const auto at = a.find("\"" + key + "\":");
        return at == std::string::npos ? -100000 : std::atoi(a.c_str() + at + key.size() + 3);
    };
    const bool heading = a.find(R"("tag":"H2")") != std::string::npos || a.find(R"("tag":"H1")") != std::string::npos;
    return heading && number("top") >= number("under") && number("bottom") <= number("height");
}

// What has the focus, and every key the page saw, as JSON text.
constexpr const char* focus_report = R"JS(JSON.stringify({
  dialog: document.activeElement?.closest("[role='dialog']")?.getAttribute("aria-label") ?? null,
  focused: document.activeElement === document.body ? "body" :
    (document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent?.trim().slice(0, 24) ?? null),
  last: (() => {
    const buttons = Array.from(document.activeElement?.closest("[role='dialog']")?.querySelectorAll("button") ?? []);
    return buttons.length > 1 && buttons.at(-1) === document.activeElement;
  })(),
  keys: window.__keysSeen ?? [],
  hasFocus: document.hasFocus(),
  controls: Array.from(document.querySelectorAll("button, a[href], input, [tabindex]")).map((b) => b.textContent.trim().slice(0, 12) + (b.disabled ? "(off)" : "") + (b.closest("[inert]") ? "(inert)" : "")),
}))JS";

TEST(ShellGtkKeyboard, ShiftTabFromADialogsFirstControlGoesRoundToItsLastAndTabBack) {
    const auto answers = run_journey({
        {"the welcome screen",
         "Array.from(document.querySelectorAll('button')).some((b) => b.textContent.includes('Create Your First "
         "Profile'))",
         [](const std::string& a) { return a == "true"; },
         {}},
        {"the new-profile dialog, with the focus on its Close",
         // Every key the page sees is kept, in the form the page sees it.
         "window.__keysSeen = [], addEventListener('keydown', (e) => "
         "window.__keysSeen.push([e.key, e.code, e.keyCode, e.shiftKey].join(' ')), true), "
         "Array.from(document.querySelectorAll('button')).find((b) => b.textContent.includes('Create Your First "
         "Profile')).click(), 'clicked'",
         [](const std::string& a) { return a == "clicked"; },
         {}},
        {"the focus on Close", focus_report,
         [](const std::string& a) {
             return a.find(R"("dialog":"Create New Profile","focused":"Close")") != std::string::npos;
         },
         [](WebKitWebView* view) {
             give_keyboard_to(view);
             press(true, XK_Tab);
         }},
        {"Shift+Tab's arrival",
         focus_report,
         [](const std::string& a) { return a.find(R"( Tab 9 true")") != std::string::npos; },
         {}},
        {"Tab from the last control", focus_report, [](const std::string&) { return true; },
         [](WebKitWebView*) { press(false, XK_Tab); }},
        {"Tab's arrival",
         focus_report,
         [](const std::string& a) { return a.find(R"( Tab 9 false")") != std::string::npos; },
         {}},
    });
    ASSERT_EQ(answers.size(), 6u) << (answers.empty() ? "" : answers.back());
    std::printf("after Shift+Tab: %s\nafter Tab: %s\n", answers[3].c_str(), answers[5].c_str());
    // Shift+Tab from Close, the first control, goes round to the last card, still in the dialog.
    EXPECT_NE(answers[3].find(R"("dialog":"Create New Profile")"), std::string::npos) << answers[3];
    EXPECT_NE(answers[3].find(R"("last":true)"), std::string::npos) << answers[3];
    EXPECT_NE(answers[5].find(R"("dialog":"Create New Profile","focused":"Close")"), std::string::npos) << answers[5];
}

TEST(ShellGtkKeyboard, AfterAPageChangeShiftTabReachesAControl) {
    const auto answers = run_journey({
        {"the welcome screen",
         "Array.from(document.querySelectorAll('button')).some((b) => b.textContent.includes('Create Your First "
         "Profile'))",
         [](const std::string& a) { return a == "true"; },
         {}},
        {"the new-profile dialog",
         "window.__keysSeen = [], addEventListener('keydown', (e) => "
         "window.__keysSeen.push([e.key, e.code, e.keyCode, e.shiftKey].join(' ')), true), "
         "Array.from(document.querySelectorAll('button')).find((b) => b.textContent.includes('Create Your First "
         "Profile')).click(), 'clicked'",
         [](const std::string& a) { return a == "clicked"; },
         {}},
        {"the focus on the Room card",
         "Array.from(document.querySelectorAll('[role=dialog] button')).find((b) => "
         "b.textContent.includes('Speaker correction'))?.focus(), document.activeElement?.textContent ?? ''",
         [](const std::string& a) { return a.find("Speaker correction") != std::string::npos; },
         [](WebKitWebView* view) {
             give_keyboard_to(view);
             press(false, XK_Return);
         }},
        {"the capture page", "location.pathname + ' ' + (document.querySelector('[role=dialog]') === null)",
         [](const std::string& a) { return a == "/capture true"; }, [](WebKitWebView*) { press(true, XK_Tab); }},
        {"Shift+Tab's arrival",
         focus_report,
         [](const std::string& a) { return a.find(R"( Tab 9 true")") != std::string::npos; },
         {}},
    });
    ASSERT_EQ(answers.size(), 5u) << (answers.empty() ? "" : answers.back());
    std::printf("after the page change and Shift+Tab: %s\n", answers[4].c_str());
    // The control that went with the page change took the focus with it: Shift+Tab from nowhere
    // reaches the page's last control, and the page keeps the keyboard.
    EXPECT_NE(answers[4].find(R"("focused":"Back to Control Surface")"), std::string::npos) << answers[4];
    EXPECT_NE(answers[4].find(R"("hasFocus":true)"), std::string::npos) << answers[4];
}

// The capture wizard's guide and first steps, at a window size: each page and step change (Next,
// Start setup, Start, Back) moves the focus to the new page's title, wholly in view and clear of
// the sticky bar at the top, and the guide's last line can be scrolled wholly into view.
void capture_guide_and_first_step(int width, int height) {
    TestSidecar sidecar;
    ASSERT_TRUE(sidecar.up()) << "the test sidecar did not start";
    const std::string guide_at = "document.querySelector('[data-testid=guide-progress]')?.textContent";
    // Ready once the button has kept the focus from one look to the next: the page may still
    // be moving the focus to what it has just drawn.
    const auto focus_button = [](const std::string& text) {
        return "(() => { const b = Array.from(document.querySelectorAll('button')).find((b) => b.textContent.trim() "
               "=== '" +
               text +
               "'); if (b !== undefined && document.activeElement === b) return 'ready'; b?.focus(); return "
               "'waiting'; })()";
    };
    const auto answers = run_journey(
        {
            {"the home page", "document.querySelectorAll('button').length > 0 ? 'drawn' : 'waiting'",
             [](const std::string& a) { return a == "drawn"; },
             [=](WebKitWebView* view) {
                 size_window(view, width, height);
                 give_keyboard_to(view);
             }},
            {"the window's size, with the keyboard",
             "String(innerWidth) + ' ' + document.hasFocus()",
             [=](const std::string& a) { return a == std::to_string(width) + " true"; },
             {}},
            {"to the capture wizard",
             "history.pushState(null, '', '/capture'), dispatchEvent(new PopStateEvent('popstate')), 'went'",
             [](const std::string& a) { return a == "went"; },
             {}},
            {"the guide's first page, Next \u2192 with the focus",
             "(" + guide_at + ") === '1 of 2' ? " + focus_button("Next \u2192") + " : 'waiting'",
             [](const std::string& a) { return a == "ready"; },
             [](WebKitWebView* view) {
                 give_keyboard_to(view);
                 press(false, XK_Return);
             }},
            {"the guide's second page", guide_at, [](const std::string& a) { return a == "2 of 2"; }, {}},
            {"the focus after Next \u2192", focus_place, [](const std::string&) { return true; }, {}},
            {"the guide's last line at full scroll",
             "scrollTo(0, document.documentElement.scrollHeight), JSON.stringify((() => { const r = "
             "Array.from(document.querySelectorAll('label')).find((l) => l.textContent.includes('show this "
             "again')).getBoundingClientRect(); return {bottom: Math.round(r.bottom), height: innerHeight}; })())",
             [](const std::string& a) { return a.find("bottom") != std::string::npos; },
             {}},
            {"Start setup \u2192 with the focus", focus_button("Start setup \u2192"),
             [](const std::string& a) { return a == "ready"; }, [](WebKitWebView*) { press(false, XK_Return); }},
            {"the first step",
             "document.querySelector('.capture-header') !== null ? 'there' : 'waiting'",
             [](const std::string& a) { return a == "there"; },
             {}},
            {"the focus on the first step", focus_place, [](const std::string&) { return true; }, {}},
            {"Start → with the focus", focus_button("Start →"), [](const std::string& a) { return a == "ready"; },
             [](WebKitWebView*) { press(false, XK_Return); }},
            {"the next step",
             "document.querySelector('h2')?.textContent ?? ''",
             [](const std::string& a) { return !a.empty() && a != "Place your mic"; },
             {}},
            {"the focus on the next step", focus_place, [](const std::string&) { return true; }, {}},
            {"← Back with the focus", focus_button("← Back"), [](const std::string& a) { return a == "ready"; },
             [](WebKitWebView*) { press(false, XK_Return); }},
            {"the step before",
             "document.querySelector('h2')?.textContent ?? ''",
             [](const std::string& a) { return a == "Place your mic"; },
             {}},
            {"the focus after ← Back", focus_place, [](const std::string&) { return true; }, {}},
        },
        sidecar.url());
    std::string seen;
    for (const auto& answer : answers) seen += answer + "\n";
    ASSERT_EQ(answers.size(), 16u) << seen;
    std::printf("after Next: %s\nlast line: %s\nafter Start setup: %s\n", answers[5].c_str(), answers[6].c_str(),
                answers[9].c_str());
    // The button under the focus changed its words; the focus goes to the new page's title.
    EXPECT_TRUE(heading_in_view(answers[5])) << answers[5];
    const auto last_line = answers[6];
    const int bottom = std::atoi(last_line.c_str() + last_line.find("\"bottom\":") + 9);
    const int window = std::atoi(last_line.c_str() + last_line.find("\"height\":") + 9);
    EXPECT_LE(bottom, window) << last_line;
    // The button went with the guide: the focus is on the first step's heading, not on nothing.
    EXPECT_TRUE(heading_in_view(answers[9])) << answers[9];
    // Start → and ← Back between the steps: the focus follows to each step's heading.
    std::printf("after Start: %s\nafter Back: %s\n", answers[12].c_str(), answers[15].c_str());
    EXPECT_TRUE(heading_in_view(answers[12])) << answers[12];
    EXPECT_TRUE(heading_in_view(answers[15])) << answers[15];
}

TEST(ShellGtkKeyboard, CaptureGuideAndStepChangesFocusTheNewTitleInViewAt1280x820) {
    capture_guide_and_first_step(1280, 820);
}

TEST(ShellGtkKeyboard, CaptureGuideAndStepChangesFocusTheNewTitleInViewAt960x600) {
    capture_guide_and_first_step(960, 600);
}

// A script that gives the focus to the control `selector` finds (with `text` in its words when
// given) and answers "ready" once it has kept it from one look to the next.
std::string focus_control(const std::string& selector, const std::string& text = "") {
    return "(() => { const b = Array.from(document.querySelectorAll(\"" + selector +
           "\")).find((b) => b.textContent.includes('" + text +
           "')); if (b !== undefined && document.activeElement === b) return 'ready'; b?.focus(); return 'waiting'; "
           "})()";
}

// The Control Surface with a profile, at a window size: the trim panel closes as Shift+Tab takes
// the focus out of it (it is no dialog); the new-profile chooser opened from the profile menu
// gives the focus back to the menu's button on Escape.
void control_surface_popovers(int width, int height) {
    TestSidecar sidecar;
    ASSERT_TRUE(sidecar.write_room_profile("room_a", "Room A"));
    ASSERT_TRUE(sidecar.up()) << "the test sidecar did not start";
    constexpr const char* where = R"JS(JSON.stringify({
  focused: document.activeElement === document.body ? "body" :
    (document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.className ?? ""),
  trim: document.querySelector("[aria-label='Bypass Trim']") !== null,
  dialogs: document.querySelectorAll("[role='dialog']").length,
}))JS";
    const auto answers = run_journey(
        {
            {"the Control Surface with Room A",
             "document.querySelector('.profile-button')?.textContent.includes('Room A') && "
             "document.querySelector('[aria-label=\"Bypass trim\"]') !== null ? 'drawn' : 'waiting'",
             [](const std::string& a) { return a == "drawn"; },
             [=](WebKitWebView* view) {
                 size_window(view, width, height);
                 give_keyboard_to(view);
             }},
            {"the window's size, with the keyboard",
             "String(innerWidth) + ' ' + document.hasFocus()",
             [=](const std::string& a) { return a == std::to_string(width) + " true"; },
             {}},
            {"Bypass trim with the focus", focus_control("[aria-label='Bypass trim']"),
             [](const std::string& a) { return a == "ready"; }, [](WebKitWebView*) { press(false, XK_Return); }},
            {"the trim panel open", where,
             [](const std::string& a) { return a.find(R"("trim":true)") != std::string::npos; },
             [](WebKitWebView*) { press(true, XK_Tab); }},
            {"after Shift+Tab from the trim button",
             where,
             [](const std::string& a) {
                 return a.find(R"("focused":"body")") == std::string::npos &&
                        a.find(R"("focused":"Bypass trim")") == std::string::npos;
             },
             {}},
            {"the profile button with the focus", focus_control(".profile-button"),
             [](const std::string& a) { return a == "ready"; }, [](WebKitWebView*) { press(false, XK_Return); }},
            {"+ New Profile with the focus", focus_control("[data-testid='profile-menu'] button", "+ New Profile"),
             [](const std::string& a) { return a == "ready"; }, [](WebKitWebView*) { press(false, XK_Return); }},
            {"the chooser", where, [](const std::string& a) { return a.find(R"("dialogs":1)") != std::string::npos; },
             [](WebKitWebView*) { press(false, XK_Escape); }},
            {"the chooser gone",
             where,
             [](const std::string& a) { return a.find(R"("dialogs":0)") != std::string::npos; },
             {}},
            {"the focus after the chooser", where, [](const std::string&) { return true; }, {}},
        },
        sidecar.url());
    std::string seen;
    for (const auto& answer : answers) seen += answer + "\n";
    ASSERT_EQ(answers.size(), 10u) << seen;
    std::printf("after Shift+Tab from the trim: %s\nafter the chooser: %s\n", answers[4].c_str(), answers[9].c_str());
    // The panel went with the focus, which is on the control before the trim button.
    EXPECT_NE(answers[4].find(R"("trim":false)"), std::string::npos) << answers[4];
    EXPECT_NE(answers[4].find(R"("dialogs":0)"), std::string::npos) << answers[4];
    EXPECT_NE(answers[9].find(R"("focused":"profile-button")"), std::string::npos) << answers[9];
}

TEST(ShellGtkKeyboard, ControlSurfacePopoversMenusAndTheChooserKeepTheFocusAt1280x820) {
    control_surface_popovers(1280, 820);
}

TEST(ShellGtkKeyboard, ControlSurfacePopoversMenusAndTheChooserKeepTheFocusAt960x600) {
    control_surface_popovers(960, 600);
}

// The Target Editor, at a window size: the chart's keyboard cursor is told in a polite live
// region; Escape from a value's editor leaves the focus on that value, never on nothing.
void target_editor_cursor_and_edit(int width, int height) {
    TestSidecar sidecar;
    ASSERT_TRUE(sidecar.up()) << "the test sidecar did not start";
    const std::string session = "5e551011-aaaa-bbbb-cccc-0123456789ab";
    constexpr const char* where = R"JS(JSON.stringify({
  focused: document.activeElement === document.body ? "body" :
    (document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.getAttribute("data-field") ?? ""),
  words: document.querySelector("[data-testid='cursor-words']")?.textContent ?? null,
  live: document.querySelector("[data-testid='cursor-words']")?.getAttribute("aria-live") ?? null,
  editing: document.querySelector(".target-popup-input") !== null,
  card: document.querySelector(".target-card-preview")?.textContent ?? "",
}))JS";
    const auto answers = run_journey(
        {
            {"the home page", "document.querySelectorAll('button').length > 0 ? 'drawn' : 'waiting'",
             [](const std::string& a) { return a == "drawn"; },
             [=](WebKitWebView* view) {
                 size_window(view, width, height);
                 give_keyboard_to(view);
             }},
            {"the session seeded",
             "window.__seeded = window.__seeded || fetch('" + sidecar.url() +
                 "/test/ui/seed', {method: 'POST', headers: {'Content-Type': 'application/json'}, body: "
                 "JSON.stringify({sessions: ['" +
                 session +
                 "']})}).then((r) => (window.__seedAnswer = String(r.ok)), (e) => (window.__seedAnswer = "
                 "String(e))), String(window.__seedAnswer) + ' ' + innerWidth + ' ' + document.hasFocus()",
             [=](const std::string& a) { return a == "true " + std::to_string(width) + " true"; },
             {}},
            {"to Generate",
             "history.pushState(null, '', '/generate?session=" + session +
                 "'), dispatchEvent(new PopStateEvent('popstate')), 'went'",
             [](const std::string& a) { return a == "went"; },
             {}},
            {"the Custom card opened",
             "document.body.textContent.includes('Detection confidence') ? "
             "(Array.from(document.querySelectorAll('.gen-card'))"
             ".find((c) => c.textContent.includes('Custom'))?.click(), 'opened') : 'waiting'",
             [](const std::string& a) { return a == "opened"; },
             {}},
            {"the chart with the focus",
             "document.querySelector('[data-testid=target-line]') === null ? 'waiting' : " +
                 focus_control("[aria-label='Target curve']"),
             [](const std::string& a) { return a == "ready"; },
             [](WebKitWebView*) {
                 press(false, XK_Right);
                 press(false, XK_Right);
                 press(false, XK_Up);
             }},
            {"the cursor on Warmth", where,
             [](const std::string& a) { return a.find("175 Hz · +0.5 dB") != std::string::npos; },
             [](WebKitWebView*) { press(false, XK_Return); }},
            {"the band's gain with the focus",
             "document.querySelector(\"[data-field='db']\") === null ? 'waiting' : " +
                 focus_control("[data-field='db']"),
             [](const std::string& a) { return a == "ready"; }, [](WebKitWebView*) { press(false, XK_Return); }},
            {"the gain's editor", where,
             [](const std::string& a) { return a.find(R"("editing":true)") != std::string::npos; },
             [](WebKitWebView*) { press(false, XK_Escape); }},
            {"the editor gone",
             where,
             [](const std::string& a) { return a.find(R"("editing":false)") != std::string::npos; },
             {}},
            {"the focus after Escape", where, [](const std::string&) { return true; }, {}},
        },
        sidecar.url());
    std::string seen;
    for (const auto& answer : answers) seen += answer + "\n";
    ASSERT_EQ(answers.size(), 10u) << seen;
    std::printf("the cursor: %s\nafter Escape: %s\n", answers[5].c_str(), answers[9].c_str());
    EXPECT_NE(answers[5].find(R"("live":"polite")"), std::string::npos) << answers[5];
    EXPECT_NE(answers[5].find("Warmth preview: 175 Hz, +0.5 dB, Q 0.70. Enter adds a band."), std::string::npos)
        << answers[5];
    EXPECT_NE(answers[9].find(R"("focused":"db")"), std::string::npos) << answers[9];
}

TEST(ShellGtkKeyboard, TargetEditorTellsItsCursorAndKeepsTheFocusOnAnEditedValueAt1280x820) {
    target_editor_cursor_and_edit(1280, 820);
}

TEST(ShellGtkKeyboard, TargetEditorTellsItsCursorAndKeepsTheFocusOnAnEditedValueAt960x600) {
    target_editor_cursor_and_edit(960, 600);
}

}  // namespace
}  // namespace sonmerith::shell::gtk::test
