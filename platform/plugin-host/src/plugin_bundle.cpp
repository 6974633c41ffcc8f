/*
 * Finds plug-in bundles in a folder and reads from each one's properties file which module to load
 * and which factory symbol to look up. Both names come from the bundle's text, so they are checked
 * before they become part of a path or a symbol name. Failures come back as a message that starts
 * with the bundle's path, which lets a caller report one bundle and go on with the next.
 */
#include "sonmerith/pluginhost/plugin_bundle.hpp"

#include "sonmerith/pluginhost/plugin_interface.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string_view>
#include <system_error>

namespace sonmerith::pluginhost {
namespace {

std::string_view trim(std::string_view text) {
    // The carriage return is in the set because getline leaves it on lines that end in CRLF.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The first line with a matching key wins, and only its first '=' splits it, so "a = b=c" gives
// "b=c" for "a". A file that can't be opened reads as having no such key.
std::optional<std::string> property(const std::filesystem::path& file, std::string_view key) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string_view text = trim(line);
        if (text.empty() || text.front() == '#') continue;
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        if (trim(text.substr(0, equals)) == key) return std::string(trim(text.substr(equals + 1)));
    }
    return std::nullopt;
}

// "443ABAB8-E7B3-491A-B985-BEB9187030DB": the key under which a bundle names its factory.
std::string plugin_type_text() {
    const splug_uuid type = SPLUG_UUID_PLUGIN_TYPE;
    std::string text;
    for (std::size_t i = 0; i < 16; ++i) {
        // A dash before bytes 4, 6, 8 and 10 groups the 32 digits as 8-4-4-4-12.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += fmt::format("{:02X}", type.bytes[i]);
    }
    return text;
}

// Keeps the module directly inside Contents/Linux: a slash could lead elsewhere, and an absolute
// name would replace the whole path when joined.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool c_identifier(std::string_view name) {
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    return !name.empty() && letter(name.front()) &&
           std::all_of(name.begin(), name.end(), [&](char c) { return letter(c) || digit(c); });
}

}  // namespace

std::expected<PlugInBundle, std::string> read_plugin_bundle(const std::filesystem::path& bundle) {
    const auto contents = bundle / "Contents";
    const auto properties = contents / "bundle.properties";
    std::error_code error;
    // With the error code, a path that can't be examined counts as no regular file instead of
    // throwing.
    if (!std::filesystem::is_regular_file(properties, error)) {
        return std::unexpected(fmt::format("{}: no Contents/bundle.properties", bundle.string()));
    }
    const auto executable = property(properties, "executable");
    if (!executable || !plain_file_name(*executable)) {
        return std::unexpected(fmt::format("{}: no executable, or not a plain file name", bundle.string()));
    }
    const auto factory = property(properties, "factory." + plugin_type_text());
    if (!factory || !c_identifier(*factory)) {
        return std::unexpected(fmt::format("{}: no factory for the plug-in type", bundle.string()));
    }
    const auto module = contents / "Linux" / *executable;
    if (!std::filesystem::is_regular_file(module, error)) {
        return std::unexpected(fmt::format("{}: the executable {} is missing", bundle.string(), *executable));
    }
    return PlugInBundle{bundle, module, *factory};
}

std::vector<std::filesystem::path> bundles_in(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> bundles;
    std::error_code error;
    // The error-code forms throughout: a folder that changes while it is read ends the scan.
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::error_code kind_error;
        // A separate error code, so an entry whose type can't be read is skipped without ending
        // the scan.
        if (it->path().extension() == ".driver" && it->is_directory(kind_error)) bundles.push_back(it->path());
    }
    // Directory order is unspecified; sorting makes the load order repeatable.
    std::sort(bundles.begin(), bundles.end());
    return bundles;
}

}  // namespace sonmerith::pluginhost
