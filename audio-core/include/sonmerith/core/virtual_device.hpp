#pragma once

// The identity of the virtual output device, shared by the plug-in that provides it and by
// the code that looks for it. Header-only and without dependencies, so that the plug-in can
// include it (target sonmerith_virtual_device) without linking anything of the core.
// Character arrays rather than string views: the plug-in builds constant C strings from them.

namespace sonmerith::core {

// The device's UID.
inline constexpr char kVirtualDeviceUid[] = "sonmerith.audio";
// The device's name as the system shows it.
inline constexpr char kVirtualDeviceName[] = "Sonmerith Audio";

}  // namespace sonmerith::core
