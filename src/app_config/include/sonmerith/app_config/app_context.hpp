#pragma once

// The program's configuration record: every value fixed at build time. Built once per process
// on the start-up thread, before the shell starts, and read-only afterwards.

#include "sonmerith/shell/app_config.hpp"

#include <expected>
#include <span>

namespace sonmerith::app_config {

// The opener's scope: the maker's site, the OPRA project's pages, the CC BY-SA 4.0 licence
// and the support address, each matched as a whole.
inline constexpr const char* opener_scope_expression =
    "^(?:https://sonmerith\\.example(/.*)?"
    "|https://github\\.com/opra-project/OPRA(/.*)?"
    "|https://creativecommons\\.org/licenses/by-sa/4\\.0(/.*)?"
    "|mailto:support@sonmerith\\.example)$";

// Builds the record around the stored page files, its grant naming the page operations window
// "main" may call from the app's own pages. Fails only when one of its fixed values does not
// parse, which the tests rule out.
std::expected<shell::AppConfig, shell::ShellError> build_app_context(std::span<const shell::StoredAsset> assets);

}  // namespace sonmerith::app_config
