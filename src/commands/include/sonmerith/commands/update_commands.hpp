#pragma once

// fetch_update_manifest: the update manifest's text, downloaded and never parsed here (the page
// decides what it means).
//
// One GET with one time-out over the whole exchange (8 s in the program) and a body of at most
// kManifestBodyCap bytes; the body becomes text with every ill-formed UTF-8 sequence replaced by
// U+FFFD. Failures are the HTTP client's texts, unchanged and without a prefix:
//   "{url}: status code {n}" for a status of 400 or above,
//   "response too big for into_string" past the cap,
//   "{url}: timed out after {n} ms", "{url}: {transport's description}".
// A body that fails to run on the pool answers the runtime's description alone.

#include "sonmerith/commands/argument_decoder.hpp"
#include "sonmerith/commands/command_table.hpp"
#include "sonmerith/commands/network_settings.hpp"

#include <cstdint>
#include <expected>
#include <string>

namespace sonmerith::commands {

inline constexpr std::uint64_t kManifestBodyCap = 10485760;

std::expected<std::string, std::string> fetch_update_manifest(const NetworkSettings& network);

// The row's body, on the blocking pool; whatever the page sent is ignored.
std::expected<std::string, std::string> run_fetch_update_manifest(const CommandContext& context, NoArgs);

}  // namespace sonmerith::commands
