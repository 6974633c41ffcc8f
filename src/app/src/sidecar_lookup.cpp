/*
 * Finds the engine sidecar's executable, first under "binaries" in the resource directory, then in
 * that directory itself. Each place is listed and the choice between its trees left to
 * resolve_sidecar_with, so a fallback tree in the first place wins over a preferred one in the
 * second. The architecture and the translation flag are parameters, so the search does not depend
 * on the machine it runs on.
 */
#include "sonmerith/app/sidecar_lookup.hpp"

#include "sonmerith/app/console.hpp"
#include "sonmerith/app/sidecar_executable.hpp"
#include "sonmerith/shell/child_runner.hpp"

#include <fmt/format.h>

#include <future>
#include <system_error>
#include <vector>

namespace sonmerith::app {
namespace fs = std::filesystem;

std::string_view build_architecture() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    return "unknown";
#endif
}

// Asks sysctl in a child process and blocks until that ends. Only output that trims to exactly "1"
// means true; a failed spawn or empty output gives false.
bool runs_translated() {
    std::string output;
    std::promise<void> ended;
    auto child =
        shell::spawn_child(shell::ChildCommand{"/usr/sbin/sysctl", {"-n", "sysctl.proc_translated"}, {}, std::nullopt},
                           [&output, &ended](shell::ChildEvent event) {
                               if (auto* line = std::get_if<shell::ChildStdoutLine>(&event)) {
                                   output += line->bytes;
                                   output.push_back('\n');
                               } else if (std::holds_alternative<shell::ChildTerminated>(event)) {
                                   ended.set_value();
                               }
                           });
    if (!child) return false;
    (*child)->close_stdin();
    // The callback holds references to `output` and `ended`, so this function must not return
    // before the termination event. The wait also orders the callback's appends before the read
    // below.
    ended.get_future().wait();
    std::string text = lenient_text(output);
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return false;
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1) == "1";
}

namespace {

std::optional<fs::path> choose_in(const fs::path& dir, std::string_view architecture, bool translated) {
    std::error_code error;
    std::vector<std::string> names;
    // A directory that is missing or fails midway sets `error`, which ends the loop without
    // throwing. The result is then nullopt, and the caller moves on to its next place.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    if (error) return std::nullopt;
    auto chosen = resolve_sidecar_with(names, architecture, translated, [&dir](std::string_view tree) {
        std::error_code ignored;
        // A tree without the executable, or one that cannot be examined, counts as not holding it.
        return fs::is_regular_file(dir / tree / kSidecarExecutable, ignored);
    });
    if (!chosen) return std::nullopt;
    return dir / *chosen / kSidecarExecutable;
}

}  // namespace

std::expected<fs::path, std::string> find_sidecar_executable(const fs::path& resource_dir,
                                                             std::string_view architecture, bool translated) {
    const fs::path binaries = resource_dir / "binaries";
    const fs::path beside = resource_dir / ".";
    if (auto found = choose_in(binaries, architecture, translated)) return *found;
    if (auto found = choose_in(beside, architecture, translated)) return *found;
    const std::string paths =
        fmt::format("{}, {}, {}, {}", (binaries / kSidecarTreeAarch64 / kSidecarExecutable).string(),
                    (binaries / kSidecarTreeX86_64 / kSidecarExecutable).string(),
                    (beside / kSidecarTreeAarch64 / kSidecarExecutable).string(),
                    (beside / kSidecarTreeX86_64 / kSidecarExecutable).string());
    return std::unexpected(
        fmt::format("No usable engine sidecar tree found (each sidecar is a DIRECTORY holding the `{}` executable). "
                    "Looked for: {}. This Mac's arch policy prefers `{}` (compiled arch {}, Rosetta-translated: {}).",
                    kSidecarExecutable, paths, sidecar_binary(architecture, translated), architecture,
                    translated ? "true" : "false"));
}

std::expected<fs::path, std::string> resource_dir() {
    std::error_code error;
    // The link names the running binary itself, so the result does not depend on the working
    // directory: /opt/a/bin/app gives /opt/a/bin/resources.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error) return std::unexpected(fmt::format("Failed to resolve resource dir: {}", error.message()));
    return executable.parent_path() / "resources";
}

}  // namespace sonmerith::app
