#pragma once

// Helpers shared by the catalog client's tests: an in-memory mirror, a note recorder, a manual
// clock, file helpers and a builder of mirror files served by the HTTPS test server.

#include "sonmerith/catalog/asset_pass.hpp"
#include "sonmerith/catalog/digest.hpp"
#include "sonmerith/catalog/refresh_log.hpp"
#include "sonmerith/catalog/transport.hpp"
#include "sonmerith/testing/process.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace sonmerith::catalog::test {

namespace fs = std::filesystem;

// A mirror held in memory: each path answers its bytes or its failure message; any other path
// answers as a missing file would. Every request is recorded.
class MemoryMirror final : public CatalogTransport {
public:
    std::map<std::string, std::expected<std::string, TransportError>, std::less<>> files;
    std::vector<std::string> requests;
    std::function<void(std::string_view)> before_answer;  // e.g. to move a manual clock

    std::expected<std::string, TransportError> get(std::string_view path) override {
        requests.emplace_back(path);
        if (before_answer) before_answer(path);
        if (auto found = files.find(path); found != files.end()) return found->second;
        return std::unexpected(TransportError::http_error(path, 404));
    }
};

class RecordingLog final : public RefreshLog {
public:
    std::vector<std::string> notes;
    void note(std::string_view message) override { notes.emplace_back(message); }
};

// A monotonic clock that moves only when told to.
class ManualClock {
public:
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    void advance(std::chrono::steady_clock::duration by) { now += by; }
    MonotonicNow reader() {
        return [this] { return now; };
    }
};

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Every entry below `root` as "relative/path" (directories end in "/") with file contents, so a
// test can compare a whole directory before and after.
inline std::map<std::string, std::string> directory_state(const fs::path& root) {
    std::map<std::string, std::string> state;
    if (!fs::exists(root)) return state;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
            state[name + "/"] = "";
        } else {
            state[name] = read_file(entry.path());
        }
    }
    return state;
}

// The SHA-256 of `bytes` as the sha256sum tool computes it: an oracle independent of ours.
inline std::string sha256sum_of(std::string_view bytes) {
    auto result = testing::run_process({testing::require_tool("sha256sum").string(), "-"}, std::string(bytes));
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out.substr(0, 64);
}

// An asset path of the catalog's layout for an image with these contents.
inline std::string asset_path_for(std::string_view contents, std::string_view extension) {
    const auto digest = sha256_hex(contents);
    return fmt::format("assets/{}/{}/{}.{}", digest.substr(0, 2), digest.substr(2, 2), digest, extension);
}

// One snapshot line of a product with the given line art (empty texts are left out).
inline std::string product_line(std::string_view name, std::string_view svg, std::string_view png) {
    nlohmann::ordered_json data{{"name", name}};
    if (!svg.empty()) data["line_art_svg"] = svg;
    if (!png.empty()) data["line_art_96x64_png"] = png;
    return nlohmann::ordered_json{{"type", "product"}, {"data", data}}.dump();
}

inline std::string index_json(std::string_view version, std::string_view path, std::string_view sha256,
                              std::uint64_t bytes) {
    return nlohmann::ordered_json{
        {"schema_version", 1}, {"latest", {{"version", version}, {"path", path}, {"sha256", sha256}, {"bytes", bytes}}}}
        .dump();
}

}  // namespace sonmerith::catalog::test
