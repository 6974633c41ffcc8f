#pragma once

// The identity of the virtual output device. The plug-in publishes it under these names and the
// audio layer looks it up by them; both include this header so that they cannot drift apart.

namespace sonmerith::pluginhost {

// The device's UID.
inline constexpr char kVirtualDeviceUid[] = "sonmerith.audio";
// The device's name as the system shows it.
inline constexpr char kVirtualDeviceName[] = "Sonmerith Audio";

}  // namespace sonmerith::pluginhost
