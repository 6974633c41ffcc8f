#pragma once

#include "sonmerith/catalog/errors.hpp"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string_view>

namespace sonmerith::catalog {

// Process-wide sequence number of `write_atomic`'s temporary files.
extern std::atomic<std::uint64_t> WRITE_SEQ;

// Writes `bytes` to the temporary file ".{name}.{pid}.{seq}.tmp" beside `target` and renames it
// onto the target, so a reader sees either the old file or the complete new one. Missing parent
// directories are created. A failed rename removes the temporary file; a failed write leaves
// what it wrote of it.
std::expected<void, IoError> write_atomic(const std::filesystem::path& target,
                                          std::string_view bytes);

}  // namespace sonmerith::catalog
