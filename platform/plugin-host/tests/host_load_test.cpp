// Loading a plug-in module: each failing step says what failed.

#include "sonmerith/pluginhost/host.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace sonmerith::pluginhost {
namespace {

TEST(HostLoad, NamesTheModuleAndTheStepThatFailed) {
    ManualHostClock clock;
    PlugInStorage storage;
    testing::TempDir dir;

    const auto missing = Host::load(dir / "absent.so", "Factory", clock, storage);
    ASSERT_FALSE(missing);
    // Only the start of the message is compared, up to and including the full path.
    EXPECT_TRUE(missing.error().starts_with("cannot load plug-in " + (dir / "absent.so").string())) << missing.error();

    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before load opens it.
    std::ofstream(dir / "garbage.so") << "not a shared object";
    const auto garbage = Host::load(dir / "garbage.so", "Factory", clock, storage);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().starts_with("cannot load plug-in")) << garbage.error();

    // A real shared object without the factory.
    const auto no_factory = Host::load("libm.so.6", "NoSuchFactory_Create", clock, storage);
    ASSERT_FALSE(no_factory);
    // Here the module itself opens, so the error comes from the factory lookup; the whole message
    // is compared, with the module named just as it was passed.
    EXPECT_EQ(no_factory.error(), "plug-in libm.so.6 has no factory NoSuchFactory_Create");
}

}  // namespace
}  // namespace sonmerith::pluginhost
