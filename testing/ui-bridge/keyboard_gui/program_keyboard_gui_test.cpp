// The built web pages in the real GTK shell under a virtual display, driven by keys as a keyboard
// sends them: XTest key events through the X server into the window's web view, never events
// made up inside the page. What the page then holds is read from the page itself. The shell is
// configured as the program configures it; the engine's address it is told is one the page's
// security policy refuses, so every request fails at once and the home page falls back to its
// welcome screen, with no sidecar and no port of the loopback held.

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

#include <cstdio>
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

// Runs `steps` in order against the main window's page; answers the last answer of each step
// (an unfinished step's last answer, and nothing after it, when the watchdog ends the run).
std::vector<std::string> run_journey(std::vector<Step> steps) {
    auto config = app_config::build_app_context(sonmerith::app::interim_pages());
    EXPECT_TRUE(config) << (config ? "" : config.error().message);
    if (!config) return {};
    auto shell = make_shell(std::move(*config));
    if (!shell) return {};
    Shell* running = shell.get();
    std::vector<std::string> answers;
    ShellHooks hooks;
    hooks.invoke = [](Invocation call) -> std::optional<Invocation> {
        if (call.command == "engine_ready") {
            call.responder.resolve(Json(true));
            return std::nullopt;
        }
        if (call.command == "get_engine_url") {
            // Outside the policy's sidecar ports: the page's requests fail without a server.
            call.responder.resolve(Json("http://127.0.0.1:1"));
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

}  // namespace
}  // namespace sonmerith::shell::gtk::test
