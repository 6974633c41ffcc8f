/*
 * Checks small value types and helpers of the shell through their results: message texts, version
 * parsing, window permissions, address scopes, tray menus, a store keyed by type, and the
 * program's own path. The parsers and the menu builder hand back either a value or an error, so
 * the tests establish which one they hold before reading it. A parsed pattern or scope is then
 * asked whether it allows a given input, and a built menu is searched by item id. Most cases sit
 * in tables whose rows pair an input with the exact outcome, so a change of wording or offset
 * shows up here as well as a change of decision.
 */
#include "sonmerith/shell/app_config.hpp"
#include "sonmerith/shell/errors.hpp"
#include "sonmerith/shell/tray.hpp"

#include <gtest/gtest.h>

#include <string>

namespace sonmerith::shell {
namespace {

TEST(ShellTexts, NamesCommandKeyAndWindow) {
    EXPECT_EQ(not_found_text("systemwide_Status"), "unknown command `systemwide_Status`");
    // The reason constant supplies the words after "is invalid: ", here "missing required value";
    // the function adds the command and argument names around it.
    EXPECT_EQ(invalid_argument_text("systemwide_select_output", "output", missing_argument_reason),
              "command `systemwide_select_output`: argument `output` is invalid: missing required value");
    // Operation first, window second. Both are string literals, so swapping them would still
    // compile and only the text would reveal it.
    EXPECT_EQ(not_permitted_text("window.close", "main"), "operation `window.close` is not permitted in window `main`");
    EXPECT_EQ(unanswered_text("list_audio_devices"), "command `list_audio_devices` ended without an answer");
}

TEST(SemanticVersion, StrictForm) {
    auto version = parse_semantic_version("1.0.0");
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(*version, (SemanticVersion{1, 0, 0, "", ""}));
    // The separators are dropped: "-rc.1" is kept as "rc.1" and "+build.7" as "build.7". The minor
    // number 10 shows that a component may have several digits, while "01" in the list below is
    // refused for its leading zero.
    auto full = parse_semantic_version("2.10.3-rc.1+build.7");
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(*full, (SemanticVersion{2, 10, 3, "rc.1", "build.7"}));
    // Covers too few and too many components, an empty or non-numeric component, a "-" or "+" with
    // nothing after it, an empty identifier between two dots ("a..b"), and leading space, which is
    // not trimmed.
    for (const char* bad :
         {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0+", "1..0", " 1.0.0", "1.0.0-a..b"}) {
        EXPECT_FALSE(parse_semantic_version(bad).has_value()) << bad;
    }
}

TEST(Grant, ChecksOperationWindowAndOrigin) {
    auto main = LabelPattern::parse("main");
    auto any_tool = LabelPattern::parse("tool-*");
    // Both patterns are dereferenced when the grant is built, so a failed parse has to end the
    // test here.
    ASSERT_TRUE(main && any_tool);
    // Each entry ties one operation to one origin and its own list of window patterns. A request
    // passes when a single entry agrees on all three.
    Grant grant(
        {{"app.version", PageOrigin::AppPages, {*main}}, {"event.listen", PageOrigin::AppPages, {*main, *any_tool}}});
    EXPECT_TRUE(grant.allows("app.version", "main", PageOrigin::AppPages));
    EXPECT_FALSE(grant.allows("app.version", "main", PageOrigin::Remote));
    // A pattern without a star matches the whole label, so "main" is no prefix for "mainx"; the
    // next line shows that case counts too.
    EXPECT_FALSE(grant.allows("app.version", "mainx", PageOrigin::AppPages));
    EXPECT_FALSE(grant.allows("app.version", "Main", PageOrigin::AppPages));
    EXPECT_FALSE(grant.allows("window.close", "main", PageOrigin::AppPages));
    EXPECT_TRUE(grant.allows("event.listen", "tool-1", PageOrigin::AppPages));
    // Patterns do not carry over between entries: "tool-1" fits `tool-*`, but that pattern is
    // listed for `event.listen` alone.
    EXPECT_FALSE(grant.allows("app.version", "tool-1", PageOrigin::AppPages));
}

TEST(OpenerScopeRecord, MustBeAnchoredAndMatchesWhole) {
    EXPECT_FALSE(OpenerScope::parse("https://a\\.example").has_value());
    // Anchored at both ends, yet still refused, because the group is never closed.
    EXPECT_FALSE(OpenerScope::parse("^https://(a$").has_value());
    auto scope = OpenerScope::parse("^https://a\\.example(/.*)?$");
    ASSERT_TRUE(scope.has_value());
    EXPECT_TRUE(scope->allows("https://a.example"));
    EXPECT_TRUE(scope->allows("https://a.example/x"));
    // The optional tail has to begin with a slash, so a further letter after the host is no match.
    // The next line checks that `\\.` stands for a real dot and not for any character.
    EXPECT_FALSE(scope->allows("https://a.examplex"));
    EXPECT_FALSE(scope->allows("https://aXexample"));
    // A default-built scope holds no expression and refuses even the address allowed above.
    EXPECT_FALSE(OpenerScope{}.allows("https://a.example"));
}

// Each expression form the scope knows, against addresses as a whole-text regular expression
// match would judge them.
TEST(OpenerScopeRecord, MatchesEachAlternativeAsAWholeTextMatchWould) {
    // The tail's `.*` does not cross a line break: "\n", "\r" and the UTF-8 bytes E2 80 A8
    // (U+2028) in the path are refused, while the two-byte letter C3 A9 passes. A query directly
    // after the host, "?x=1", fails because the tail must start with a slash.
    const struct Case {
        const char* expression;
        const char* address;
        bool allowed;
    } cases[] = {
        // One alternative with the slash tail.
        {"^https://a\\.example(/.*)?$", "https://a.example/", true},
        {"^https://a\\.example(/.*)?$", "https://a.example//x/../y?q=1#f", true},
        {"^https://a\\.example(/.*)?$", "https://a.example?x=1", false},
        {"^https://a\\.example(/.*)?$", "https://a.example.evil.test/", false},
        {"^https://a\\.example(/.*)?$", "https://a.example/x\ny", false},
        {"^https://a\\.example(/.*)?$", "https://a.example/x\ry", false},
        {"^https://a\\.example(/.*)?$", "https://a.example/x\xE2\x80\xA8y", false},
        {"^https://a\\.example(/.*)?$", "https://a.example/\xC3\xA9", true},
        {"^https://a\\.example(/.*)?$", "http://a.example/", false},
        {"^https://a\\.example(/.*)?$", "", false},
        // The same tail as a non-capturing group.
        {"^https://a\\.example(?:/.*)?$", "https://a.example/x", true},
        {"^https://a\\.example(?:/.*)?$", "https://a.examplex", false},
        // Alternatives in one group: each whole, the first that matches wins, none leaks into
        // another ("|" is no part of a literal).
        {"^(?:https://a\\.example(/.*)?|mailto:me@a\\.example)$", "mailto:me@a.example", true},
        {"^(?:https://a\\.example(/.*)?|mailto:me@a\\.example)$", "mailto:me@a.example/x", false},
        {"^(?:https://a\\.example(/.*)?|mailto:me@a\\.example)$", "mailto:me@a.example?subject=x", false},
        {"^(?:https://a\\.example(/.*)?|mailto:me@a\\.example)$", "https://a.example/mailto:me@a.example", true},
        {"^(?:https://a\\.example(/.*)?|mailto:me@a\\.example)$", "https://a.example|mailto:me@a.example", false},
        {"^(?:x/4\\.0(/.*)?|y)$", "x/4.0", true},
        {"^(?:x/4\\.0(/.*)?|y)$", "x/4X0", false},
        {"^(?:x/4\\.0(/.*)?|y)$", "x/4.01", false},
        {"^(?:x/4\\.0(/.*)?|y)$", "y", true},
        {"^(?:x/4\\.0(/.*)?|y)$", "yy", false},
        // Escaped metacharacters stand for themselves.
        {"^a\\?b\\+c\\(d\\)\\|e\\$$", "a?b+c(d)|e$", true},
        {"^a\\?b\\+c\\(d\\)\\|e\\$$", "ab+c(d)|e$", false},
    };
    for (const Case& c : cases) {
        const auto scope = OpenerScope::parse(c.expression);
        // The streamed text is evaluated only when the assertion fails, so `error()` is not called
        // on a scope that parsed.
        ASSERT_TRUE(scope.has_value()) << c.expression << ": " << scope.error().message;
        EXPECT_EQ(scope->allows(c.address), c.allowed) << c.expression << " on " << c.address;
    }
}

// Forms beyond the ones above are refused when the scope is built, never matched loosely.
TEST(OpenerScopeRecord, RefusesEveryOtherForm) {
    const struct Case {
        const char* expression;
        const char* error;
    } cases[] = {
        {"", "the opener scope must be anchored with ^ and $"},
        {"^a", "the opener scope must be anchored with ^ and $"},
        {"a$", "the opener scope must be anchored with ^ and $"},
        {"^$", "bad opener scope: an empty alternative at offset 1"},
        {"^https://(a$", "bad opener scope: an unsupported form at offset 9"},
        {"^https://a.example$", "bad opener scope: an unsupported form at offset 10"},
        {"^a*$", "bad opener scope: an unsupported form at offset 2"},
        {"^a\\d$", "bad opener scope: an unsupported escape at offset 2"},
        {"^a\\$", "bad opener scope: a backslash with nothing after it at offset 2"},
        {"^(/.*)?$", "bad opener scope: an empty alternative at offset 7"},
        {"^a(/.*)?b$", "bad opener scope: an unsupported form at offset 2"},
        {"^(?:a|)$", "bad opener scope: an empty alternative at offset 6"},
        {"^(?:a)(/.*)?$", "bad opener scope: an unsupported form at offset 1"},
        {"^(?:a(/.+)?)$", "bad opener scope: an unsupported form at offset 5"},
        {"^[a]$", "bad opener scope: an unsupported form at offset 1"},
    };
    for (const Case& c : cases) {
        const auto scope = OpenerScope::parse(c.expression);
        ASSERT_FALSE(scope.has_value()) << c.expression;
        EXPECT_EQ(scope.error().message, c.error) << c.expression;
    }
}

// However long the address, the match takes no stack per character: a mebibyte in the scope and
// out of it, and a mebibyte of slashes.
TEST(OpenerScopeRecord, AMebibyteAddressIsJudgedWithoutRecursion) {
    const auto scope = OpenerScope::parse("^(?:https://a\\.example(/.*)?|mailto:me@a\\.example)$");
    ASSERT_TRUE(scope.has_value());
    // 1 << 20 is 1,048,576 characters.
    const std::string path(std::size_t{1} << 20, 'p');
    EXPECT_TRUE(scope->allows("https://a.example/" + path));
    EXPECT_TRUE(scope->allows("https://a.example" + std::string(std::size_t{1} << 20, '/')));
    // The newline is the last character, so the verdict turns on the far end of the address.
    EXPECT_FALSE(scope->allows("https://a.example/" + path + "\n"));
    EXPECT_FALSE(scope->allows("https://b.example/" + path));
}

TEST(TrayMenuRecord, RefusesFaultyMenus) {
    using Kind = TrayMenuItem::Kind;
    // Items start out enabled and carry the label "text", which is what the message for an item
    // without an id quotes.
    const auto item = [](Kind kind, std::string id, bool checked = false, std::vector<TrayMenuItem> children = {}) {
        return TrayMenuItem{kind, std::move(id), "text", true, checked, std::move(children)};
    };
    // Takes its item by value, so the change stays in the copy it returns.
    const auto disabled = [](TrayMenuItem menu_item) {
        menu_item.enabled = false;
        return menu_item;
    };
    struct Case {
        TrayMenu menu;
        std::string error;  // empty: accepted
    };
    // Ids are compared across levels: a submenu `sm:a` clashes with its own child `sm:a`. Sharing
    // is open to disabled normal items but not to disabled check items, and a separator may have
    // an empty id where a normal item may not.
    const Case cases[] = {
        {{{item(Kind::Normal, "sm:open"), item(Kind::Separator, ""), item(Kind::Normal, "sm:quit")}}, ""},
        {{{item(Kind::Submenu, "sm:intensity", false,
                {item(Kind::Check, "sm:intensity:1", true), item(Kind::Check, "sm:intensity:2")})}},
         ""},
        {{{item(Kind::Normal, "sm:open"), item(Kind::Normal, "sm:open")}}, "menu item id `sm:open` is used twice"},
        // Lines that cannot be clicked may share an id; a clickable item never shares one.
        {{{disabled(item(Kind::Normal, "sm:detail")), disabled(item(Kind::Normal, "sm:detail"))}}, ""},
        {{{disabled(item(Kind::Normal, "sm:detail")), item(Kind::Normal, "sm:detail")}},
         "menu item id `sm:detail` is used twice"},
        {{{disabled(item(Kind::Check, "sm:dim")), disabled(item(Kind::Check, "sm:dim"))}},
         "menu item id `sm:dim` is used twice"},
        {{{item(Kind::Submenu, "sm:a", false, {item(Kind::Normal, "sm:a")})}}, "menu item id `sm:a` is used twice"},
        {{{item(Kind::Normal, "")}}, "menu item \"text\" has no id"},
        {{{item(Kind::Normal, "sm:dim", true)}}, "menu item `sm:dim` has a check mark but is no check item"},
        {{{item(Kind::Normal, "sm:x", false, {item(Kind::Normal, "sm:y")})}},
         "menu item `sm:x` holds items but is no submenu"},
    };
    for (const auto& c : cases) {
        auto built = build_tray_menu(c.menu);
        if (c.error.empty()) {
            ASSERT_TRUE(built.has_value()) << built.error().message;
        } else {
            ASSERT_FALSE(built.has_value()) << c.error;
            EXPECT_EQ(built.error().message, c.error);
        }
    }
    // Relies on the submenu row being second in the table; a row inserted above it would make the
    // lookup below fail.
    auto built = build_tray_menu(cases[1].menu);
    ASSERT_TRUE(built.has_value());
    // The item sits inside the submenu, so finding it proves that the search goes below the top
    // level and that the check mark survived the build.
    const auto* found = find_tray_item(**built, "sm:intensity:1");
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->checked);
    EXPECT_EQ(find_tray_item(**built, "sm:missing"), nullptr);
}

}  // namespace
}  // namespace sonmerith::shell

#include "sonmerith/shell/launch_at_login.hpp"
#include "sonmerith/shell/state.hpp"

namespace sonmerith::shell {
namespace {

// Two distinct types, because the registry finds a state by its type alone; each gets a slot of
// its own.
struct EngineUrlState {
    std::string url;
};
struct OtherState {
    int n = 0;
};

TEST(StateRegistry, LooksUpByTypeAndRegistersOnce) {
    StateRegistry states;
    EXPECT_EQ(states.get<EngineUrlState>(), nullptr);
    EXPECT_TRUE(states.manage(EngineUrlState{"http://127.0.0.1:8002"}));
    // A second state of a type already held is refused and the first one stays, as the port 8002
    // read back below confirms.
    EXPECT_FALSE(states.manage(EngineUrlState{"http://127.0.0.1:9999"}));
    auto shared = std::make_shared<OtherState>(OtherState{4});
    // A shared pointer is filed under the type it points to, so `get<OtherState>()` finds it.
    EXPECT_TRUE(states.manage(shared));
    ASSERT_NE(states.get<EngineUrlState>(), nullptr);
    EXPECT_EQ(states.get<EngineUrlState>()->url, "http://127.0.0.1:8002");
    EXPECT_EQ(states.get<OtherState>(), shared);  // shared, not copied
}

TEST(CurrentExecutable, IsThisTestProgram) {
    auto path = current_executable();
    ASSERT_TRUE(path.has_value());
    EXPECT_TRUE(path->is_absolute());
    // The name is compared exactly, so renaming the test program means changing this string too.
    EXPECT_EQ(path->filename(), "sonmerith_shell_tests");
}

}  // namespace
}  // namespace sonmerith::shell
