#pragma once

// Which of the analysis sidecar's per-processor trees the application starts. Pure: the caller
// lists the resource directory, names the processor the program was built for, says whether
// the process runs under processor translation, and supplies the test for an executable.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sonmerith::app {

inline constexpr std::string_view kSidecarTreeX86_64 = "sonmerith-engine-x86_64-apple-darwin";
inline constexpr std::string_view kSidecarTreeAarch64 = "sonmerith-engine-aarch64-apple-darwin";

// The x86_64 tree for an Intel build ("x86_64", exactly) that is not translated; the aarch64
// tree otherwise (Apple silicon, or an Intel build translated on Apple silicon).
std::string_view sidecar_binary(std::string_view architecture, bool translated);

// The preferred tree when it is listed and holds its executable. Where Apple silicon runs the
// program, the x86_64 tree is the fall-back (it runs under translation); an untranslated Intel
// build has none. Names match byte for byte; `holds_executable` is asked at most twice, and
// only about listed names.
std::optional<std::string_view> resolve_sidecar_with(
    std::span<const std::string> entries, std::string_view architecture, bool translated,
    const std::function<bool(std::string_view tree)>& holds_executable);

}  // namespace sonmerith::app
