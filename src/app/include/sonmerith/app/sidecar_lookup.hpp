#pragma once

// Where the sidecar executable is: one tree per processor under the resource directory R,
// R/"binaries"/{tree}/"sonmerith-engine" first, then R/"."/{tree}/"sonmerith-engine".

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace sonmerith::app {

inline constexpr std::string_view kSidecarExecutable = "sonmerith-engine";

// The processor this program was built for ("x86_64", "aarch64", …).
std::string_view build_architecture();

// Whether the process runs under processor translation: "/usr/sbin/sysctl -n
// sysctl.proc_translated" prints exactly "1" (trimmed). A tool that cannot run means no.
bool runs_translated();

// The executable, or the lookup's failure text (naming the four places it looked).
std::expected<std::filesystem::path, std::string> find_sidecar_executable(const std::filesystem::path& resource_dir,
                                                                          std::string_view architecture,
                                                                          bool translated);

// R: the "resources" directory beside the running executable, or why it cannot be found.
std::expected<std::filesystem::path, std::string> resource_dir();

}  // namespace sonmerith::app
