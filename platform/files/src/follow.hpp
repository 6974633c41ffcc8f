#pragma once

// Where a name in a folder leads, for the writer and the reader alike, so that a file written
// through a link is read through the same link and nowhere else.

#include "sonmerith/files/descriptor.hpp"
#include "sonmerith/files/replace_file.hpp"

#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

namespace sonmerith::files::detail {

using files::Descriptor;

// The end of a name's chain of links: the target itself, or, when it is a symbolic link that
// may be followed, the entry the link leads to at the end of its chain.
struct Destination {
    Descriptor opened{-1};  // the final folder when it is not the caller's
    int folder = -1;
    std::filesystem::path where;  // that folder, relative to the caller's ("" when the same)
    std::filesystem::path name;   // the name in it
    bool followed = false;        // a link was followed to get there
    // What stands at the end, when anything does and it is not a link left in place.
    std::optional<struct stat> existing;
};

// A link or folder on the way that could not be followed: a loop, a chain too long, a folder
// that does not open. `path` is relative to the caller's folder.
struct FollowError {
    std::error_code code;
    std::filesystem::path path;
};

// Follows `name` in `folder` as `link` says: a link is followed to the end of its chain unless
// told to stay, or it lies in a sticky folder anyone may write to and belongs to a stranger
// (the kernel's protected_symlinks rule).
std::expected<void, FollowError> resolve(int folder, const std::filesystem::path& name, ReplaceOptions::Link link,
                                         Destination& to);

// The code for what is neither missing nor a regular file: EISDIR for a folder, else
// not_a_regular_file().
std::error_code not_regular_code(const struct stat& found);

}  // namespace sonmerith::files::detail
