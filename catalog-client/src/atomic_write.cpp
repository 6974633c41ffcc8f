#include "sonmerith/catalog/atomic_write.hpp"

#include "sonmerith/core/env.hpp"
#include "sonmerith/files/descriptor.hpp"
#include "sonmerith/files/replace_file.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

namespace sonmerith::catalog {

namespace {

IoError last_error() { return IoError::from(std::error_code(errno, std::system_category())); }

// The target's own name, or "catalog.tmp" when it has none that is text.
std::filesystem::path temporary_stem(const std::filesystem::path& target) {
    const auto name = target.filename();
    const std::string& text = name.native();
    if (text.empty() || text == "." || text == ".." || !core::is_valid_utf8(text)) {
        return "catalog.tmp";
    }
    return name;
}

IoError refused(std::string message) {
    return IoError{std::make_error_code(std::errc::invalid_argument), std::move(message)};
}

using files::Descriptor;

// Opens the folder `name` inside `parent`, creating it when missing. The kernel refuses a
// symbolic link there as it refuses anything else that is not a folder (ENOTDIR); a link is
// reported as the link it is (ELOOP).
std::expected<Descriptor, IoError> open_folder_within(int parent, const char* name) {
    if (::mkdirat(parent, name, 0777) != 0 && errno != EEXIST) return std::unexpected(last_error());
    Descriptor folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.valid()) return folder;
    auto error = last_error();
    struct stat entry{};
    if (error.code == std::errc::not_a_directory && ::fstatat(parent, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(entry.st_mode)) {
        error = IoError::from(std::make_error_code(std::errc::too_many_symbolic_link_levels));
    }
    return std::unexpected(error);
}

// Writes through a temporary file in the open `folder` and renames it onto `target_name`.
std::expected<void, IoError> replace_in(int folder, const std::filesystem::path& target_name, std::string_view bytes) {
    // The library's name: no two writers share it, nobody can guess it, and a long file name
    // is shortened to fit. Whatever stands at it is not ours; a link at the file's own name is
    // replaced, never followed out of the catalog.
    auto replaced =
        files::replace_file_at(folder, target_name, files::temporary_name_for(temporary_stem(target_name)), bytes,
                               files::ReplaceOptions{.leftover = files::ReplaceOptions::Leftover::Fail,
                                                     .link = files::ReplaceOptions::Link::Replace});
    if (!replaced) return std::unexpected(IoError::from(replaced.error().code));
    return {};
}

std::expected<Descriptor, IoError> open_root(const std::filesystem::path& root) {
    // The root is the caller's own choice of folder and may itself be reached through links.
    const auto folder = root.empty() ? std::filesystem::path(".") : root;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return std::unexpected(IoError::from(error));
    Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(last_error());
    return fd;
}

}  // namespace

std::expected<void, IoError> write_atomic(const std::filesystem::path& target, std::string_view bytes) {
    if (target.empty() || target == target.root_path()) {
        return std::unexpected(refused(fmt::format("path has no parent dir: {}", target.string())));
    }
    auto folder = open_root(target.parent_path());
    if (!folder) return std::unexpected(folder.error());
    return replace_in(folder->get(), target.filename(), bytes);
}

std::expected<void, IoError> write_atomic_within(const std::filesystem::path& root,
                                                 const std::filesystem::path& relative, std::string_view bytes) {
    const auto name = relative.filename();
    bool plain = !relative.empty() && relative.is_relative() && !name.empty();
    for (const auto& component : relative) {
        plain = plain && !component.empty() && component != "." && component != "..";
    }
    if (!plain) {
        return std::unexpected(refused(fmt::format("not a file inside {}: {}", root.string(), relative.string())));
    }
    auto folder = open_root(root);
    if (!folder) return std::unexpected(folder.error());
    for (const auto& component : relative.parent_path()) {
        auto inner = open_folder_within(folder->get(), component.c_str());
        if (!inner) return std::unexpected(inner.error());
        *folder = std::move(*inner);
    }
    return replace_in(folder->get(), name, bytes);
}

}  // namespace sonmerith::catalog
