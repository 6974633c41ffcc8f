#pragma once

// A plug-in bundle as the audio server finds it in its plug-ins folder:
//
//   <name>.driver/Contents/bundle.properties   "key = value" lines ('#' starts a comment):
//                                              executable = <module file name>
//                                              factory.<plug-in type UUID> = <factory symbol>
//   <name>.driver/Contents/Linux/<executable>  the module
//
// Only what the bundle names is loaded: the executable must be a plain file name inside
// Contents/Linux, the factory a C identifier.

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace sonmerith::pluginhost {

struct PlugInBundle {
    std::filesystem::path bundle;
    std::filesystem::path module;  // <bundle>/Contents/Linux/<executable>
    std::string factory_symbol;    // the factory for the audio server plug-in type
};

// The bundle's module and factory; the error text names the bundle and what is wrong with it.
std::expected<PlugInBundle, std::string> read_plugin_bundle(const std::filesystem::path& bundle);

// The "*.driver" directories directly inside `folder`, sorted by name; none when the folder is
// missing or unreadable.
std::vector<std::filesystem::path> bundles_in(const std::filesystem::path& folder);

}  // namespace sonmerith::pluginhost
