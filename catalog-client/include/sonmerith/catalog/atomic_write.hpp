#pragma once

#include "sonmerith/catalog/errors.hpp"

#include <expected>
#include <filesystem>
#include <string_view>

namespace sonmerith::catalog {

// Writes `bytes` to a temporary file beside `target` (named by files::temporary_name_for, from
// the target's name or "catalog.tmp" when that is not text), flushes it to the disk and renames
// it onto the target, so a reader sees either the old file or the complete new one
// (sonmerith/files/replace_file.hpp). Missing parent directories are created. Any failure
// removes the temporary file and leaves the target as it was.
//
// The temporary is created exclusively and never through a symbolic link: whatever already
// stands at its name makes the write fail ("File exists") rather than be written through.
std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// The same for `relative` inside `root` (the catalog folder, created when missing): every
// folder between them is walked without following a symbolic link, so a link planted inside
// the folder fails the write ("Too many levels of symbolic links") instead of carrying it
// elsewhere. `relative` must name a file below `root` without "." or ".." components.
std::expected<void, IoError> write_atomic_within(const std::filesystem::path& root,
                                                 const std::filesystem::path& relative, std::string_view bytes);

}  // namespace sonmerith::catalog
