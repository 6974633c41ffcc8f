#include "sonmerith/shell/launch_at_login.hpp"

#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

namespace sonmerith::shell {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(LaunchAtLogin, EntryValidatesAndStartsTheProgramHidden) {
    testing::TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    const fs::path program = "/opt/Sonmerith Apps/100% $HOME \"x\"/sonmerith";
    LaunchAtLogin login(program, "Sonmerith");

    EXPECT_EQ(login.is_enabled(), false);
    ASSERT_TRUE(login.enable().has_value());
    const fs::path entry = config.path() / "autostart" / "sonmerith.desktop";
    EXPECT_EQ(LaunchAtLogin::entry_path(), entry);
    ASSERT_TRUE(fs::is_regular_file(entry));
    EXPECT_EQ(login.is_enabled(), true);

    const auto validate = testing::require_tool("desktop-file-validate");
    const auto judged = testing::run_process({validate.string(), entry.string()});
    EXPECT_EQ(judged.exit_code, 0) << judged.out << judged.err;
    EXPECT_EQ(judged.out + judged.err, "");

    auto exec = read_exec_arguments(entry);
    ASSERT_TRUE(exec.has_value()) << exec.error().message;
    EXPECT_EQ(*exec, (std::vector<std::string>{program.string(), "--hidden"}));

    // Enabling twice leaves one entry, no temporary files behind.
    ASSERT_TRUE(login.enable().has_value());
    EXPECT_EQ(std::distance(fs::directory_iterator(entry.parent_path()), fs::directory_iterator()), 1);

    ASSERT_TRUE(login.disable().has_value());
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(login.is_enabled(), false);
    EXPECT_TRUE(login.disable().has_value());  // nothing to remove is fine
}

TEST(LaunchAtLogin, WithoutAnAbsoluteConfigHomeTheEntryGoesUnderHome) {
    testing::TempDir home;
    ScopedEnv home_env("HOME", home.path().string());
    for (std::optional<std::string> xdg :
         {std::optional<std::string>{}, std::optional<std::string>{""}, std::optional<std::string>{"relative/dir"}}) {
        ScopedEnv xdg_env("XDG_CONFIG_HOME", xdg);
        EXPECT_EQ(LaunchAtLogin::entry_path(), home.path() / ".config" / "autostart" / "sonmerith.desktop");
    }
}

TEST(LaunchAtLogin, EntrySwitchedOffInTheSessionCountsAsDisabled) {
    testing::TempDir config;
    ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
    LaunchAtLogin login("/usr/bin/sonmerith", "Sonmerith");
    ASSERT_TRUE(login.enable().has_value());
    std::ofstream(LaunchAtLogin::entry_path(), std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(login.is_enabled(), false);
}

TEST(LaunchAtLogin, ExecQuotingFollowsTheDesktopEntryRules) {
    struct Case {
        std::string argument;
        std::string quoted;
    };
    const Case cases[] = {
        {"/usr/bin/sonmerith", "/usr/bin/sonmerith"},
        {"--hidden", "--hidden"},
        {"/opt/My Apps/sonmerith", "\"/opt/My Apps/sonmerith\""},
        {"a\"b", "\"a\\\"b\""},
        {"cost$HOME", "\"cost\\$HOME\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"tick`x`", "\"tick\\`x\\`\""},
        {"50%", "50%%"},
        {"it's", "\"it's\""},
        {"", "\"\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quote_exec_argument(c.argument), c.quoted) << c.argument;
        auto back = split_exec_line(c.quoted + " --hidden");
        ASSERT_TRUE(back.has_value()) << c.quoted;
        EXPECT_EQ(*back, (std::vector<std::string>{c.argument, "--hidden"})) << c.quoted;
    }
    EXPECT_FALSE(split_exec_line("\"unterminated").has_value());
    EXPECT_FALSE(split_exec_line("bare$dollar").has_value());
}

}  // namespace
}  // namespace sonmerith::shell
