// The real `sonmerith` executable as a user starts it.

#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/scoped_env.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace sonmerith::app::test {
namespace {

using sonmerith::testing::ScopedEnv;

TEST(ProgramBinaryIntegration, WithoutADisplayItCannotBeBuiltAndExitsWith101) {
    sonmerith::testing::TempDir dir("sonmerith-nodisplay");
    std::filesystem::create_directories(dir / "home");
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv home("HOME", (dir / "home").string());
    ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
    const auto result = sonmerith::testing::run_process({SONMERITH_PROGRAM});
    EXPECT_EQ(result.exit_code, 101);
    const auto at = result.err.find("error while building Sonmerith: ");
    ASSERT_NE(at, std::string::npos) << result.err;
    // The reason follows on the same line.
    const auto end = result.err.find('\n', at);
    EXPECT_GT(end, at + std::string("error while building Sonmerith: ").size()) << result.err;
    EXPECT_EQ(result.out.find("engine sidecar spawned"), std::string::npos);
}

}  // namespace
}  // namespace sonmerith::app::test
