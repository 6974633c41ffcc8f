#include "follow.hpp"

#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <string>

namespace sonmerith::files {
namespace {

class FilesCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "sonmerith.files"; }
    std::string message(int) const override { return "Not a regular file"; }
};

}  // namespace

const std::error_category& files_category() {
    static const FilesCategory category;
    return category;
}

std::error_code not_a_regular_file() { return {1, files_category()}; }

namespace detail {
namespace {

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMostLinks = 40;

// Whether the link may be followed: not when it lies in a folder anyone may write to that
// keeps its entries to their owners (sticky, as /tmp) and belongs to someone who is neither us
// nor the folder's owner, as the kernel's protected_symlinks rule has it for open(). Such a
// link is replaced like a file instead, which that folder refuses, and never read through.
bool may_follow(int folder, const struct stat& link) {
    struct stat holder{};
    if (::fstat(folder, &holder) != 0) return false;
    const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == holder.st_uid;
}

}  // namespace

std::error_code not_regular_code(const struct stat& found) {
    return S_ISDIR(found.st_mode) ? std::error_code(EISDIR, std::system_category()) : not_a_regular_file();
}

std::expected<void, FollowError> resolve(int folder, const std::filesystem::path& name, ReplaceOptions::Link link,
                                         Destination& to) {
    to.folder = folder;
    to.name = name;
    for (int links = 0;; ++links) {
        struct stat found{};
        if (::fstatat(to.folder, to.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing there yet (a new file, or a link whose file is still to be made); any other
            // trouble is met again, and named, by the steps that follow.
            return {};
        }
        if (!S_ISLNK(found.st_mode) || link == ReplaceOptions::Link::Replace || !may_follow(to.folder, found)) {
            to.existing = found;
            return {};
        }
        const auto failed = [&to](int code) {
            return std::unexpected(FollowError{{code, std::system_category()}, to.where / to.name});
        };
        if (links == kMostLinks) return failed(ELOOP);
        char text[PATH_MAX];
        const ssize_t length = ::readlinkat(to.folder, to.name.c_str(), text, sizeof text);
        if (length < 0) return failed(errno);
        if (static_cast<std::size_t>(length) == sizeof text) return failed(ENAMETOOLONG);
        const std::filesystem::path leads_to(std::string(text, static_cast<std::size_t>(length)));
        to.followed = true;

        // A relative link is read from the folder that holds it.
        if (leads_to.has_parent_path()) {
            const int next = ::openat(to.folder, leads_to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const int code = errno;
            const std::filesystem::path next_where = to.where / leads_to.parent_path();
            if (next < 0) return std::unexpected(FollowError{{code, std::system_category()}, next_where});
            to.opened.reset(next);
            to.folder = next;
            to.where = next_where;
        }
        to.name = leads_to.filename();
    }
}

}  // namespace detail
}  // namespace sonmerith::files
