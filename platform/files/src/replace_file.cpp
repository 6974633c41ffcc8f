#include "sonmerith/files/replace_file.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

namespace sonmerith::files {
namespace {

// The longest name a Linux file system takes for one path component.
constexpr std::size_t kNameMax = 255;

// As many links as the kernel follows in one path before it gives up with ELOOP.
constexpr int kMostLinks = 40;

std::atomic<std::uint64_t> TEMPORARY_SEQ{0};

std::error_code last_error() { return {errno, std::system_category()}; }

// An open descriptor, closed once unless handed back by release().
class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(last_error());
        }
        // A write that takes nothing and reports nothing would loop for ever.
        if (written == 0) return std::unexpected(std::make_error_code(std::errc::no_space_on_device));
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// Where the bytes go: the target itself, or, when it is a symbolic link, the file the link
// leads to at the end of its chain, so that a user's link (a settings file kept with their
// other dotfiles) stays a link and its file gets the contents.
struct Destination {
    Descriptor opened{-1};  // the final folder when it is not the caller's
    int folder = -1;
    std::filesystem::path where;  // that folder, relative to the caller's ("" when the same)
    std::filesystem::path name;   // the name in it
    std::optional<struct stat> existing;  // what stands there now, when it is a regular file
};

// Whether the link may be followed: not when it lies in a folder anyone may write to that
// keeps its entries to their owners (sticky, as /tmp) and belongs to someone who is neither us
// nor the folder's owner, as the kernel's protected_symlinks rule has it for open(). Such a
// link is replaced like a file instead, which that folder refuses.
bool may_follow(int folder, const struct stat& link) {
    struct stat holder {};
    if (::fstat(folder, &holder) != 0) return false;
    const bool shared = (holder.st_mode & S_ISVTX) != 0 && (holder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == holder.st_uid;
}

std::expected<void, ReplaceError> resolve(int folder, const std::filesystem::path& name, ReplaceOptions::Link link,
                                          Destination& to) {
    to.folder = folder;
    to.name = name;
    for (int links = 0;; ++links) {
        struct stat found {};
        if (::fstatat(to.folder, to.name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) {
            // Nothing there yet (a new file, or a link whose file is still to be made); any other
            // trouble is met again, and named, by the steps that follow.
            return {};
        }
        if (!S_ISLNK(found.st_mode)) {
            if (S_ISREG(found.st_mode)) to.existing = found;
            return {};
        }
        if (link == ReplaceOptions::Link::Replace || !may_follow(to.folder, found)) return {};
        const auto failed = [&to](int code) {
            return std::unexpected(
                ReplaceError{ReplaceStep::OpenFolder, {code, std::system_category()}, to.where / to.name, {}});
        };
        if (links == kMostLinks) return failed(ELOOP);
        char text[PATH_MAX];
        const ssize_t length = ::readlinkat(to.folder, to.name.c_str(), text, sizeof text);
        if (length < 0) return failed(errno);
        if (static_cast<std::size_t>(length) == sizeof text) return failed(ENAMETOOLONG);
        const std::filesystem::path leads_to(std::string(text, static_cast<std::size_t>(length)));

        // A relative link is read from the folder that holds it.
        if (leads_to.has_parent_path()) {
            const int next = ::openat(to.folder, leads_to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            const std::filesystem::path next_where = to.where / leads_to.parent_path();
            if (next < 0) {
                const int code = errno;
                return std::unexpected(
                    ReplaceError{ReplaceStep::OpenFolder, {code, std::system_category()}, next_where, {}});
            }
            to.opened.reset(next);
            to.folder = next;
            to.where = next_where;
        }
        to.name = leads_to.filename();
    }
}

// Writes, flushes and closes the freshly created temporary.
std::expected<void, ReplaceError> fill(Descriptor& file, const Destination& to, const std::filesystem::path& temporary,
                                       std::string_view bytes, const ReplaceOptions& options) {
    const auto failed = [&temporary](ReplaceStep step, std::error_code code) {
        return std::unexpected(ReplaceError{step, code, temporary, {}});
    };
    if (options.keep_target_mode && to.existing) {
        // The owner first, where we may give it (changing it would clear a set-id bit the
        // mode then puts back); the mode always.
        const struct stat& existing = *to.existing;
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            (void)::fchown(file.get(), existing.st_uid, existing.st_gid);
        }
        if (::fchmod(file.get(), existing.st_mode & 07777) != 0) return failed(ReplaceStep::Create, last_error());
    }
    if (auto written = write_all(file.get(), bytes); !written) return failed(ReplaceStep::Write, written.error());
    if (::fsync(file.get()) != 0) return failed(ReplaceStep::Sync, last_error());
    // Some file systems report a failed write only when the file is closed.
    if (::close(file.release()) != 0) return failed(ReplaceStep::Write, last_error());
    return {};
}

}  // namespace

std::expected<void, ReplaceError> replace_file_at(int folder, const std::filesystem::path& name,
                                                  const std::filesystem::path& temporary_name, std::string_view bytes,
                                                  const ReplaceOptions& options) {
    Destination to;
    if (auto resolved = resolve(folder, name, options.link, to); !resolved) return resolved;
    const std::filesystem::path temporary_path = to.where / temporary_name;
    const auto failed = [&temporary_path](ReplaceStep step, std::error_code code) {
        return std::unexpected(ReplaceError{step, code, temporary_path, {}});
    };
    const char* temporary = temporary_name.c_str();
    if (options.leftover == ReplaceOptions::Leftover::Remove && ::unlinkat(to.folder, temporary, 0) != 0 &&
        errno != ENOENT) {
        return failed(ReplaceStep::Create, last_error());
    }
    Descriptor file(::openat(to.folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
    if (!file.valid()) return failed(ReplaceStep::Create, last_error());

    // From here on the temporary is ours: every failure removes it again.
    if (auto filled = fill(file, to, temporary_path, bytes, options); !filled) {
        ::unlinkat(to.folder, temporary, 0);
        return filled;
    }
    if (::renameat(to.folder, temporary, to.folder, to.name.c_str()) != 0) {
        const std::error_code code = last_error();
        ::unlinkat(to.folder, temporary, 0);
        return std::unexpected(ReplaceError{ReplaceStep::Rename, code, temporary_path, to.where / to.name});
    }
    // The rename itself reaches the disk with the folder; a folder that cannot be synced (some
    // file systems refuse) still holds the complete new file.
    (void)::fsync(to.folder);
    return {};
}

std::expected<void, ReplaceError> replace_file(const std::filesystem::path& target,
                                               const std::filesystem::path& temporary_name, std::string_view bytes,
                                               const ReplaceOptions& options) {
    const std::filesystem::path parent = target.parent_path().empty() ? "." : target.parent_path();
    Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return std::unexpected(ReplaceError{ReplaceStep::OpenFolder, last_error(), parent, {}});
    auto replaced = replace_file_at(folder.get(), target.filename(), temporary_name, bytes, options);
    if (!replaced) {
        ReplaceError error = std::move(replaced.error());
        error.path = parent / error.path;
        if (!error.target.empty()) error.target = error.target == target.filename() ? target : parent / error.target;
        return std::unexpected(std::move(error));
    }
    return {};
}

std::string temporary_name_for(const std::filesystem::path& name) {
    const std::string tail = fmt::format(".{}.{}.tmp", ::getpid(), TEMPORARY_SEQ.fetch_add(1));
    std::string stem = name.native();
    const std::size_t room = kNameMax - tail.size() - 1;  // the leading dot
    if (stem.size() > room) stem.resize(room);
    return "." + stem + tail;
}

}  // namespace sonmerith::files
