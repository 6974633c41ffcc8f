#pragma once

// The plug-in's process-global state. There is exactly one driver per audio server process and
// nothing of it is ever freed, so its state lives here for the life of the process.
//
// Locks: gPlugIn_StateMutex guards every read-modify-write of the values below except the
// zero-time-stamp counter, which gDevice_IOMutex guards. No code path holds both. Values that a
// path reads without the state mutex are relaxed atomics: the acquired flag (the plug-in's own
// lists read it unlocked), the host reference (deferred work reads it) and the clock's values
// (GetZeroTimeStamp reads them under the IO mutex only).
//
// The loopback ring and its heads belong to the IO thread; StartIO resets them only while no
// IO runs (see loopback_ring.hpp).

#include "sonmerith/pluginhost/plugin_interface.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace sonmerith::driver {

inline std::mutex gPlugIn_StateMutex;
inline std::mutex gDevice_IOMutex;

inline std::uint32_t gPlugIn_RefCount = 0;
inline std::atomic<splug_host_ref> gPlugIn_Host{nullptr};

inline std::atomic<bool> gBox_Acquired{true};
// Owned reference; null until Initialize.
inline splug_value_ref gBox_Name = nullptr;

inline double gDevice_SampleRate = 44100.0;
inline std::atomic<double> gDevice_HostTicksPerFrame{0.0};
inline std::uint64_t gDevice_IOIsRunning = 0;
inline std::atomic<std::uint64_t> gDevice_AnchorHostTime{0};
inline std::atomic<std::uint64_t> gDevice_NumberTimeStamps{0};

inline bool gStream_Input_IsActive = true;
inline bool gStream_Output_IsActive = true;
inline float gVolume_Input_Master_Value = 0.0f;
inline float gVolume_Output_Master_Value = 0.0f;
inline bool gMute_Input_Master_Value = false;
inline bool gMute_Output_Master_Value = false;
inline std::uint32_t gDataSource_Input_Master_Value = 0;
inline std::uint32_t gDataSource_Output_Master_Value = 0;

// A state value read under the state mutex. Not real-time safe.
template <typename T>
T ReadState(const T& value) {
    std::lock_guard lock(gPlugIn_StateMutex);
    return value;
}

// Stores a state value under the state mutex and answers whether it changed. Not real-time safe.
template <typename T>
bool ChangeState(T& slot, const T& value) {
    std::lock_guard lock(gPlugIn_StateMutex);
    if (slot == value) return false;
    slot = value;
    return true;
}

}  // namespace sonmerith::driver
