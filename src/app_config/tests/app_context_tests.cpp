#include "sonmerith/app_config/app_context.hpp"

#include "sonmerith/shell/headless/driver.hpp"
#include "sonmerith/shell/headless/headless_shell.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

namespace sonmerith::app_config {
namespace {

namespace fs = std::filesystem;
using shell::Json;

// Sets an environment variable for the life of the object, then puts back what was there. The
// environment belongs to the whole process, so nested uses of one variable must end in reverse
// order, as locals in a scope do.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // Copied into a string before setenv runs, because the pointer from getenv may not survive
        // a change to the variable.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // An optional tells "not set" from "set to nothing": a variable that was empty comes back
        // empty, while one that did not exist is removed.
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    // Not owned: the name must outlive the object, which string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// Builds the record without any page files, as no test here reads page content. The error message
// is evaluated only when the check fails, so a success never touches error().
shell::AppConfig config() {
    auto built = build_app_context({});
    EXPECT_TRUE(built.has_value()) << built.error().message;
    return std::move(*built);
}

TEST(AppContext, IdentityWindowAndIcons) {
    const auto c = config();
    EXPECT_EQ(c.product_name, "Sonmerith");
    EXPECT_EQ(c.version, "1.0.0");
    EXPECT_EQ(c.identifier, "sonmerith.desktop");
    EXPECT_EQ(c.package_version, (shell::SemanticVersion{1, 0, 0, "", ""}));
    EXPECT_EQ(c.package_description, "Sonmerith \u2014 Professional Room Calibration");
    EXPECT_EQ(c.package_internal_name, "sonmerith");
    EXPECT_EQ(c.start_page, "index.html");
    EXPECT_EQ(c.dev_server_url, "http://localhost:3007/");
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& main = c.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.title, "Sonmerith \u2014 Room Calibration");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(std::pair(main.width, main.height), std::pair(1280u, 820u));
    EXPECT_EQ(std::pair(main.min_width, main.min_height), std::pair(960u, 600u));
    // The record leaves the window hidden; showing it is left to the start-up, which knows whether
    // "--hidden" was given.
    EXPECT_FALSE(main.visible);
    EXPECT_TRUE(main.centred);
    EXPECT_EQ(c.packaging_icons,
              (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                        "icons/icon.icns", "icons/icon.ico"}));
    // 32 × 32 pixels of 4 bytes each make 4096.
    EXPECT_EQ(c.window_icon_rgba.size(), 4096u);
}

TEST(AppContext, GrantHoldsTheNinetyTwoOperationsForMainOnly) {
    const auto c = config();
    const auto rows = c.grant.rows();
    EXPECT_EQ(rows.size(), 92u);
    // A set drops duplicates, so comparing its size with the row count exposes an operation that
    // is listed twice and hides the loss of another.
    std::set<std::string> names;
    for (const auto& row : rows) {
        names.insert(row.operation);
        ASSERT_EQ(row.windows.size(), 1u);
        EXPECT_EQ(row.windows[0].text(), "main");
        EXPECT_EQ(row.origin, shell::PageOrigin::AppPages);
    }
    EXPECT_EQ(names.size(), 92u);  // no row twice
    // What the pages call is granted; running programs is not, nor changing the window.
    for (const char* granted : {"app.version", "autostart.enable", "autostart.disable", "autostart.is_enabled",
                                "event.listen", "event.unlisten", "shell.open"}) {
        // The three calls differ in one part at a time: first the row as granted, then another
        // window, then another origin. Each part must be enough to refuse on its own.
        EXPECT_TRUE(c.grant.allows(granted, "main", shell::PageOrigin::AppPages)) << granted;
        EXPECT_FALSE(c.grant.allows(granted, "other", shell::PageOrigin::AppPages)) << granted;
        EXPECT_FALSE(c.grant.allows(granted, "main", shell::PageOrigin::Remote)) << granted;
    }
    for (const char* refused : {"shell.spawn", "shell.stdin_write", "shell.execute", "window.close", "window.hide",
                                "window.set_position", "window.set_title", "window.create"}) {
        EXPECT_FALSE(c.grant.allows(refused, "main", shell::PageOrigin::AppPages)) << refused;
    }
}

TEST(AppContext, OpenerScopeMatchesWholeAddresses) {
    const auto c = config();
    const char* accepted[] = {
        "https://sonmerith.example",
        "https://sonmerith.example/",
        "https://sonmerith.example/support/faq?topic=1",
        "https://github.com/opra-project/OPRA",
        "https://github.com/opra-project/OPRA/",
        "https://github.com/opra-project/OPRA/tree/main/database",
        "https://creativecommons.org/licenses/by-sa/4.0",
        "https://creativecommons.org/licenses/by-sa/4.0/",
        "https://creativecommons.org/licenses/by-sa/4.0/legalcode",
        "mailto:support@sonmerith.example",
    };
    // After the host or the fixed path the expression takes either the end or a slash, so "?x=1",
    // "#top", ":8443" and a longer host name all fail. The "X" spellings show that dots are
    // literal, and the entry with a line break shows that the end of a line does not pass for the
    // end of the address.
    const char* refused[] = {
        "https://sonmerith.example?x=1",
        "https://sonmerith.example#top",
        "https://sonmerith.example.evil.test/",
        "https://sonmerith.examplex",
        "https://sonmerith.example:8443/",
        "https://sonmerithXexample/",
        "http://sonmerith.example/",
        "file:///etc/passwd",
        "https://evil.test/https://sonmerith.example",
        "https://github.com/opra-project/OPRA-fork",
        "https://github.com/opra-project/OPRAX/",
        "https://github.com/opra-project",
        "https://github.com/other/OPRA",
        "https://creativecommons.org/licenses/by-sa/3.0/",
        "https://creativecommons.org/licenses/by-sa/4.01",
        "https://creativecommons.org/licenses/by-sa/4X0",
        "https://creativecommons.org/licenses/by/4.0/",
        "mailto:support@sonmerith.example?subject=hi",
        "mailto:support@sonmerith.example,evil@evil.test",
        "mailto:other@sonmerith.example",
        "https://sonmerith.example\nhttps://evil.test",
        "",
    };
    for (const char* address : accepted) EXPECT_TRUE(c.opener_scope.allows(address)) << address;
    for (const char* address : refused) EXPECT_FALSE(c.opener_scope.allows(address)) << address;
}

// A started headless shell on the real record, with a page of the app's own open in window "main".
// The shell must stay declared before the driver, because members are initialised in that order
// and the driver is a reference into the shell. A copied or moved object would keep referring to
// the first one's driver.
struct Program {
    shell::headless::HeadlessShell shell;
    shell::headless::Driver& driver = shell.driver();
    std::shared_ptr<shell::headless::Page> page;
    explicit Program(shell::headless::HeadlessOptions options = {}) : shell(config(), {"sonmerith"}, options) {
        shell.start({});
        page = driver.open_page("main");
    }
};

// The scope is a pattern over text, and "OPRA/../../x" as plain text matches its "OPRA(/.*)?"
// part. Resolved, the two ".." remove "OPRA" and "opra-project" and leave "/x", so the decision
// must rest on the resolved form. The list repeats this with escaped dots in both cases, escaped
// slashes, backslashes, and tabs between the dots.
TEST(AppContext, DotSegmentsCannotLeaveTheOpenersScope) {
    Program program;
    const std::vector<std::string> refused = {
        "https://github.com/opra-project/OPRA/../../attacker/repo",
        "https://github.com/opra-project/OPRA/%2e%2e/%2e%2e/attacker/repo",
        "https://github.com/opra-project/OPRA/%2E%2E/%2E%2E/attacker/repo",
        "https://github.com/opra-project/OPRA/%2e%2E/%2E%2e/attacker/repo",
        "https://github.com/opra-project/OPRA/.%2e/%2E./attacker/repo",
        "https://github.com/opra-project/OPRA/tree/../..",
        "https://github.com/opra-project/OPRA/..%2f..%2fattacker/repo",
        "https://github.com/opra-project/OPRA/..%2F..%2Fattacker/repo",
        "https://github.com/opra-project/OPRA/..\\..\\attacker/repo",
        "https://github.com/opra-project/OPRA/.\t./.\t./attacker/repo",
        "https://github.com/opra-project%2fOPRA",
        "https://creativecommons.org/licenses/by-sa/4.0/../../by-nc/4.0",
        "https://creativecommons.org/licenses/by-sa/4.0/%2E%2e/%2e%2E/by-nc/4.0",
        "https://creativecommons.org/licenses/by-sa/4.0/.%2E/.%2e/by-nc/4.0",
        "https://creativecommons.org/licenses/by-sa/4.0/..%2F..%2Fby-nc/4.0",
    };
    // Still in the scope, resolved or not.
    const std::vector<std::string> opened = {
        "https://github.com/opra-project/OPRA",
        "https://github.com/opra-project/OPRA/tree/main/database",
        "https://github.com/opra-project/OPRA/tree/main/../main/README.md",
        "https://github.com/opra-project/OPRA/blob/main/a%2Fb",
        "https://creativecommons.org/licenses/by-sa/4.0/",
        "https://creativecommons.org/licenses/by-sa/4.0/deed.en",
        "https://creativecommons.org/licenses/by-sa/4.0/./legalcode",
        "https://sonmerith.example/manual",
        "https://sonmerith.example/releases/1.2.0/notes..txt",
        "mailto:support@sonmerith.example",
    };
    for (const auto& address : refused) {
        auto answer = program.page->invoke("shell.open", Json{{"address", address}});
        // Stops the test when no answer came, since the next lines dereference it. A refusal is
        // still an answer, with ok false.
        ASSERT_TRUE(answer.has_value()) << address;
        EXPECT_FALSE(answer->ok) << address;
        // The expected text is built from the address as the page spelled it, not from a resolved
        // form.
        EXPECT_EQ(answer->value, Json(shell::opener_refused_text(address)));
    }
    // These guard against refusing too much. "tree/main/../main" stays below the project, "a%2Fb"
    // holds an escaped slash but no dot segment, and "notes..txt" merely contains two dots inside
    // a name.
    for (const auto& address : opened) {
        auto answer = program.page->invoke("shell.open", Json{{"address", address}});
        ASSERT_TRUE(answer.has_value()) << address;
        EXPECT_TRUE(answer->ok) << address << " → " << answer->value;
    }
    // The desktop gets each address as it was judged, dot segments resolved; the refused ones
    // never reach it.
    const std::vector<std::string> handed_on = {
        "https://github.com/opra-project/OPRA",
        "https://github.com/opra-project/OPRA/tree/main/database",
        "https://github.com/opra-project/OPRA/tree/main/README.md",
        "https://github.com/opra-project/OPRA/blob/main/a%2Fb",
        "https://creativecommons.org/licenses/by-sa/4.0/",
        "https://creativecommons.org/licenses/by-sa/4.0/deed.en",
        "https://creativecommons.org/licenses/by-sa/4.0/legalcode",
        "https://sonmerith.example/manual",
        "https://sonmerith.example/releases/1.2.0/notes..txt",
        "mailto:support@sonmerith.example",
    };
    // Comparing the whole list also checks the order, and would show any refused address from the
    // first loop as an extra entry.
    EXPECT_EQ(program.driver.opened_urls(), handed_on);
}

// An http(s) address without "//" after its scheme is read by every browser with the host that
// follows the colon, whatever dot segments come after it: resolving "/evil.test/..//host" to
// "//host" and reading that back as an authority would judge one site and open another. Such
// addresses are refused, in every spelling; what is allowed reaches the desktop exactly as the
// scope judged it.
TEST(AppContext, AnAddressIsOpenedAsItWasJudged) {
    Program program;
    // The last two https entries name a host that is in the scope, and are refused all the same:
    // the missing "//" is enough, whatever the host.
    const std::vector<std::string> refused = {
        // Bare, one slash, escaped dots in both cases, a "." before the "..".
        "https:evil.test/..//sonmerith.example/",
        "https:/evil.test/..//sonmerith.example/",
        "https:evil.test/%2e%2e//sonmerith.example/x",
        "https:evil.test/%2E%2E//sonmerith.example/x",
        "https:evil.test/.%2e//sonmerith.example/",
        "https:/evil.test/%2e%2e//sonmerith.example/x",
        "https:evil.test/./..//github.com/opra-project/OPRA",
        "https:/evil.test/./..//github.com/opra-project/OPRA",
        "https:evil.test/%2e/%2e%2e//github.com/opra-project/OPRA",
        "https:/evil.test/%2E/%2E%2E//github.com/opra-project/OPRA",
        "https:evil.test/x/../..//creativecommons.org/licenses/by-sa/4.0/",
        "HTTPS:evil.test/..//sonmerith.example/",
        "https:sonmerith.example/manual",
        "https:/sonmerith.example/manual",
        // No authority, and a path that would become one.
        "mailto:/x/..//support@sonmerith.example",
    };
    for (const auto& address : refused) {
        auto answer = program.page->invoke("shell.open", Json{{"address", address}});
        ASSERT_TRUE(answer.has_value()) << address;
        EXPECT_FALSE(answer->ok) << address << " was opened as " << answer->value;
        EXPECT_EQ(answer->value, Json(shell::opener_refused_text(address)));
    }
    // Checked before anything allowed is opened, so the comparison at the end of the test starts
    // from an empty record.
    EXPECT_EQ(program.driver.opened_urls(), std::vector<std::string>{}) << "nothing refused reaches the desktop";

    // Pairs of the address given and the one that must arrive. In the fourth, "%4f" becomes "O",
    // the "." goes, "%2E%2E" cancels "tree" and "%7e" becomes "~", which leaves "OPRA/~user". In
    // the third, ".." cancels "x" and the double slash stays; it follows a host, so what comes
    // after it is still path.
    const struct {
        std::string given;
        std::string handed_on;
    } allowed[] = {
        {"https://sonmerith.example/manual", "https://sonmerith.example/manual"},
        {"https://sonmerith.example/x/../manual", "https://sonmerith.example/manual"},
        {"https://sonmerith.example/x/%2e%2e//evil.test/", "https://sonmerith.example//evil.test/"},
        {"https://github.com/opra-project/%4fPRA/./tree/%2E%2E/%7euser", "https://github.com/opra-project/OPRA/~user"},
        {"https://creativecommons.org/licenses/by-sa/4.0/a/../deed.en",
         "https://creativecommons.org/licenses/by-sa/4.0/deed.en"},
        {"mailto:support@sonmerith.example", "mailto:support@sonmerith.example"},
    };
    std::vector<std::string> expected;
    for (const auto& c : allowed) {
        auto answer = program.page->invoke("shell.open", Json{{"address", c.given}});
        ASSERT_TRUE(answer.has_value()) << c.given;
        EXPECT_TRUE(answer->ok) << c.given << " → " << answer->value;
        expected.push_back(c.handed_on);
    }
    EXPECT_EQ(program.driver.opened_urls(), expected);
}

// Runs the real opener against a script named xdg-open that logs its argument count and first
// argument. That shows what another program receives, which the driver's own record cannot.
TEST(AppContext, AcceptedAddressesReachXdgOpenByArgv) {
    testing::TempDir bin;
    const fs::path log = bin / "opened.log";
    {
        // The inner block closes the stream before the script is used: its text must be on disk,
        // and Linux refuses to execute a file that is still open for writing.
        std::ofstream script(bin / "xdg-open");
        script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << log.string() << "'\n";
    }
    // A file made by a stream is not executable, so the run permission has to be added.
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    // The folder goes in front so that the script is found before any installed xdg-open, and the
    // old value stays behind it for other tools. Declared after the folder, this restores PATH
    // before the folder is deleted.
    ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));

    Program program({.program = "/usr/bin/sonmerith", .real_opener = true});
    const std::vector<std::string> addresses = {
        "https://sonmerith.example/manual",
        "https://sonmerith.example?x=$(touch /tmp/owned)",
        "https://github.com/opra-project/OPRA/tree/main",
        "mailto:support@sonmerith.example?subject=x",
        "mailto:support@sonmerith.example",
        "https://creativecommons.org/licenses/by-sa/4.0/deed.en",
        "https:evil.test/..//sonmerith.example/",
        "https:/evil.test/%2e%2e//sonmerith.example/x",
    };
    std::vector<std::string> expected_log;
    for (const auto& address : addresses) {
        auto answer = program.page->invoke("shell.open", Json{{"address", address}});
        ASSERT_TRUE(answer.has_value());
        // The scope itself decides what is expected here, so this loop checks only that the opener
        // agrees with it. The fixed count after the loop keeps the test from passing with a scope
        // that refuses everything.
        if (program.shell.config().opener_scope.allows(address)) {
            EXPECT_TRUE(answer->ok) << answer->value;
            // The leading 1 is the script's argument count: the address arrived whole, as a single
            // argument.
            expected_log.push_back("1|" + address);
        } else {
            EXPECT_FALSE(answer->ok) << address;
            EXPECT_EQ(answer->value, Json(shell::opener_refused_text(address)));
        }
    }
    // What xdg-open gets for an address with dot segments is the form the scope judged.
    auto resolved = program.page->invoke("shell.open",
                                         Json{{"address", "https://github.com/opra-project/OPRA/%2e/tree/x/../main"}});
    ASSERT_TRUE(resolved.has_value());
    EXPECT_TRUE(resolved->ok) << resolved->value;
    // "%2e" is a "." and disappears, and ".." cancels "x", so "OPRA/%2e/tree/x/../main" arrives as
    // "OPRA/tree/main".
    expected_log.push_back("1|https://github.com/opra-project/OPRA/tree/main");
    // Four of the eight addresses are in the scope, and the resolved one makes five.
    ASSERT_EQ(expected_log.size(), 5u);
    // Read without waiting, so the test relies on the script having written its line by the time
    // each call has answered.
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines, expected_log);
}

TEST(AppContext, PagesGetTheVersionAndLaunchAtLoginButCannotCloseTheWindow) {
    testing::TempDir config_home;
    // Set before the program is built, so that the launch-at-login entry lands in the temporary
    // folder and not in the account of whoever runs the tests.
    ScopedEnv xdg("XDG_CONFIG_HOME", config_home.path().string());
    Program program;

    auto version = program.page->invoke("app.version");
    ASSERT_TRUE(version.has_value());
    EXPECT_TRUE(version->ok);
    EXPECT_EQ(version->value, "1.0.0");

    for (const char* operation : {"window.close", "window.hide", "window.set_title", "shell.spawn"}) {
        auto refused = program.page->invoke(operation);
        ASSERT_TRUE(refused.has_value());
        EXPECT_FALSE(refused->ok);
        // The text names the operation and the window, which tells a refusal by the grant from an
        // operation that ran and failed.
        EXPECT_EQ(refused->value, Json(shell::not_permitted_text(operation, "main")));
    }
    // Asked after the refused "window.close", to show that the call had no effect besides its
    // answer.
    EXPECT_TRUE(program.driver.window_exists("main"));

    auto enabled = program.page->invoke("autostart.enable");
    ASSERT_TRUE(enabled && enabled->ok);
    const fs::path entry = config_home / "autostart" / "sonmerith.desktop";
    EXPECT_TRUE(fs::is_regular_file(entry));
    auto exec = shell::read_exec_arguments(entry);
    ASSERT_TRUE(exec.has_value());
    // The entry starts the program with "--hidden", the exact argument that keeps the window from
    // showing at login.
    EXPECT_EQ(*exec, (std::vector<std::string>{"/usr/bin/sonmerith", "--hidden"}));
    EXPECT_EQ(program.page->invoke("autostart.is_enabled")->value, true);
    ASSERT_TRUE(program.page->invoke("autostart.disable")->ok);
    EXPECT_EQ(program.page->invoke("autostart.is_enabled")->value, false);
    // Disabling removes the file itself, so the two is_enabled answers agree with what is on disk.
    EXPECT_FALSE(fs::exists(entry));

    // A document from elsewhere in the same window gets nothing.
    auto remote = program.driver.open_page("main", false);
    // The same operation succeeded for the app's own page in this window, so the page's origin is
    // the only thing left to refuse it.
    auto remote_version = remote->invoke("app.version");
    ASSERT_TRUE(remote_version.has_value());
    EXPECT_FALSE(remote_version->ok);
}

}  // namespace
}  // namespace sonmerith::app_config
