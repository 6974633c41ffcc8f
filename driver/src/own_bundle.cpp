/*
 * Finds a resource file in the bundle this module was loaded from and makes a URL for it. The
 * module's own path leads to the contents directory, whose properties file must carry the expected
 * identifier before the resource is looked up. A check that fails on the way ends in null.
 */
#include "own_bundle.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

namespace sonmerith::driver {
namespace {

// Any address inside the module tells dladdr which file the module was loaded from.
const char kInsideTheModule = 0;

std::optional<std::filesystem::path> ModuleFile() {
    Dl_info info{};
    if (dladdr(&kInsideTheModule, &info) == 0 || info.dli_fname == nullptr) {
        return std::nullopt;
    }
    std::error_code error;
    // Resolves symbolic links, so the parent directories taken later are those of the real file; a
    // path that cannot be resolved sets error.
    auto path = std::filesystem::canonical(info.dli_fname, error);
    if (error) return std::nullopt;
    return path;
}

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The value of `key` in a properties file of "key = value" lines ('#' starts a comment line).
std::optional<std::string> PropertyValue(const std::filesystem::path& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = Trim(line);
        if (text.empty() || text.front() == '#') continue;
        // Only the first '=' splits the line, so "a = b=c" gives the value b=c. The first line
        // with the key wins.
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        if (Trim(text.substr(0, equals)) == key) return std::string(Trim(text.substr(equals + 1)));
    }
    return std::nullopt;
}

// A resource name must stay inside the resources directory.
bool IsPlainFileName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

}  // namespace

splug_value_ref CopyBundleResourceURL(std::string_view identifier, std::string_view resource) {
    if (!IsPlainFileName(resource)) return nullptr;
    const auto module = ModuleFile();
    if (!module) return nullptr;
    // For a module at Contents/X/module, two steps up give Contents, whatever X is called.
    const std::filesystem::path contents = module->parent_path().parent_path();
    if (contents.filename() != "Contents") return nullptr;
    // An unreadable file or an absent key gives nullopt, which differs from every string and so is
    // rejected as well.
    if (PropertyValue(contents / "bundle.properties", "identifier") != std::string(identifier)) {
        return nullptr;
    }
    const std::filesystem::path file = contents / "Resources" / std::string(resource);
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return nullptr;
    return splug_url_create_for_path(file.c_str());
}

}  // namespace sonmerith::driver
