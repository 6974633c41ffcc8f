#pragma once

// The plug-in's bundle: the directory tree the module was installed in,
//   <bundle>/Contents/bundle.properties   identifier, executable and factory
//   <bundle>/Contents/Linux/<module>
//   <bundle>/Contents/Resources/...        resources such as the device icon
// found from the module's own file. Not real-time safe: it reads the file system.

#include "sonmerith/pluginhost/plugin_values.h"

#include <string_view>

namespace sonmerith::driver {

inline constexpr char kBundleIdentifier[] = "sonmerith.driver";

// A new file URL reference to `resource` in the bundle whose identifier is `identifier`, or null
// when the module is not in such a bundle or the resource does not exist.
splug_value_ref CopyBundleResourceURL(std::string_view identifier, std::string_view resource);

}  // namespace sonmerith::driver
