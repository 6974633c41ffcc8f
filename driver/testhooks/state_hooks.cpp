// Built only into the test variant of the plug-in module: entry points that put counters where
// no test could bring them through the interface in reasonable time (2³² AddRef calls, 2⁶⁴
// StartIO calls).

#include "plugin_state.hpp"

#include <cstdint>
#include <mutex>

extern "C" __attribute__((visibility("default"))) void SonmerithAudioTest_SetRefCount(std::uint32_t count) {
    std::lock_guard lock(sonmerith::driver::gPlugIn_StateMutex);
    sonmerith::driver::gPlugIn_RefCount = count;
}

extern "C" __attribute__((visibility("default"))) void SonmerithAudioTest_SetIOClientCount(std::uint64_t count) {
    std::lock_guard lock(sonmerith::driver::gPlugIn_StateMutex);
    sonmerith::driver::gDevice_IOIsRunning = count;
}
