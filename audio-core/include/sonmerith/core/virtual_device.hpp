#pragma once

// The identity of the virtual output device, shared by the plug-in that provides it and by
// the code that looks for it. Header-only and without dependencies, so that the plug-in can
// include it without linking anything.

#include <string_view>

namespace sonmerith::core {

inline constexpr std::string_view kVirtualDeviceUid = "sonmerith.audio";
inline constexpr std::string_view kVirtualDeviceName = "Sonmerith Audio";

}  // namespace sonmerith::core
