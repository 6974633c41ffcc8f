/*
 * Checks how a sidecar tree is picked from a list of directory names. sidecar_binary turns the
 * architecture text and the translation flag into the preferred tree; resolve_sidecar_with then
 * matches trees against the listed entries and asks a predicate whether a match holds its
 * executable. When the x86_64 tree is preferred there is no fallback, while a preferred aarch64
 * tree falls back to the x86_64 one. The entries and the predicate's answers come from a table, so
 * no real directories are read.
 */
#include "sonmerith/app/sidecar_executable.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::app {
namespace {

// Owning copies of the tree names: the table below builds vectors, sets and names such as kArm +
// "-old" from them, which a string_view does not do directly.
const std::string kX86{kSidecarTreeX86_64};
const std::string kArm{kSidecarTreeAarch64};

TEST(SidecarExecutable, TreeNamesAreFixed) {
    EXPECT_EQ(kSidecarTreeX86_64, "sonmerith-engine-x86_64-apple-darwin");
    EXPECT_EQ(kSidecarTreeX86_64.size(), 36u);
    EXPECT_EQ(kSidecarTreeAarch64, "sonmerith-engine-aarch64-apple-darwin");
    EXPECT_EQ(kSidecarTreeAarch64.size(), 37u);
}

TEST(SidecarExecutable, OnlyAnUntranslatedIntelBuildPrefersTheIntelTree) {
    EXPECT_EQ(sidecar_binary("x86_64", false), kX86);
    // The same architecture text gives the other tree once the process runs translated, because
    // the machine underneath can then run the aarch64 engine itself.
    EXPECT_EQ(sidecar_binary("x86_64", true), kArm);
    EXPECT_EQ(sidecar_binary("aarch64", false), kArm);
    EXPECT_EQ(sidecar_binary("aarch64", true), kArm);
    EXPECT_EQ(sidecar_binary("X86_64", false), kArm);  // only the exact text counts
    EXPECT_EQ(sidecar_binary("x86_64 ", false), kArm);
    EXPECT_EQ(sidecar_binary("", false), kArm);
}

TEST(SidecarExecutable, ResolutionFollowsListAndExecutables) {
    struct Case {
        const char* name;
        std::vector<std::string> entries;
        std::string_view architecture;
        bool translated;
        std::set<std::string> with_executable;
        std::optional<std::string_view> expected;
        std::vector<std::string> asked;  // the predicate's calls, in order
    };
    const std::string upper_x86 = "SONMERITH-ENGINE-X86_64-APPLE-DARWIN";
    // The order of the entries carries no weight: {kX86, kArm} on aarch64 still asks about kArm
    // first and then kX86. A tree that is not listed is never asked about, even when the predicate
    // would say yes to it.
    const Case cases[] = {
        {"empty list", {}, "aarch64", false, {kX86, kArm}, std::nullopt, {}},
        {"intel build", {kArm, kX86}, "x86_64", false, {kX86, kArm}, kSidecarTreeX86_64, {kX86}},
        {"intel build, intel tree lacks its executable: aarch64 never tried",
         {kX86, kArm},
         "x86_64",
         false,
         {kArm},
         std::nullopt,
         {kX86}},
        {"intel build without the intel tree", {kArm}, "x86_64", false, {kArm}, std::nullopt, {}},
        {"apple silicon", {kX86, kArm}, "aarch64", false, {kX86, kArm}, kSidecarTreeAarch64, {kArm}},
        {"apple silicon falls back to the intel tree",
         {kX86, kArm},
         "aarch64",
         false,
         {kX86},
         kSidecarTreeX86_64,
         {kArm, kX86}},
        {"translated intel build falls back to the intel tree",
         {kArm, kX86},
         "x86_64",
         true,
         {kX86},
         kSidecarTreeX86_64,
         {kArm, kX86}},
        {"translated intel build prefers aarch64",
         {kArm, kX86},
         "x86_64",
         true,
         {kX86, kArm},
         kSidecarTreeAarch64,
         {kArm}},
        {"apple silicon, aarch64 tree not listed", {kX86}, "aarch64", false, {kX86, kArm}, kSidecarTreeX86_64, {kX86}},
        {"apple silicon, neither holds an executable", {kArm, kX86}, "aarch64", false, {}, std::nullopt, {kArm, kX86}},
        {"case and prefix differences do not match",
         {upper_x86, kArm + "-old", kX86 + ".bak", "sonmerith-engine-aarch64"},
         "aarch64",
         false,
         {upper_x86, kArm + "-old", kX86 + ".bak", "sonmerith-engine-aarch64"},
         std::nullopt,
         {}},
        {"other entries are ignored",
         {"README", "icons", kArm, "lib"},
         "aarch64",
         false,
         {kArm},
         kSidecarTreeAarch64,
         {kArm}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> asked;
        // The predicate notes each tree before it answers, so a needless or misordered question
        // fails the case even if the result is right.
        const auto result = resolve_sidecar_with(c.entries, c.architecture, c.translated, [&](std::string_view tree) {
            asked.emplace_back(tree);
            return c.with_executable.contains(std::string(tree));
        });
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(asked, c.asked);
    }
}

}  // namespace
}  // namespace sonmerith::app
