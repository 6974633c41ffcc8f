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

// Writes `bytes` to the temporary file ".{name}.{pid}.{seq}.tmp" beside `target`, flushes it to
// the disk and renames it onto the target, so a reader sees either the old file or the complete
// new one (sonmerith/files/replace_file.hpp). Missing parent directories are created. Any
// failure removes the temporary file and leaves the target as it was.
//
// The temporary name is predictable, so it is created exclusively and never through a symbolic
// link: whatever already stands at that name makes the write fail ("File exists") rather than
// be written through.
std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same for `relative` inside `root` (the catalog folder, created when missing): every
// folder between them is walked without following a symbolic link, so a link planted inside
// the folder fails the write ("Too many levels of symbolic links") instead of carrying it
// elsewhere. `relative` must name a file below `root` without "." or ".." components.
std::expected<void, IoError> write_atomic_within(const std::filesystem::path& root,
                                                 const std::filesystem::path& relative, std::string_view bytes);

}  // namespace sonmerith::catalog
