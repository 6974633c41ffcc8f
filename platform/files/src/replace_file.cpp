#include "sonmerith/files/replace_file.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sonmerith::files {
namespace {

// The longest name a Linux file system takes for one path component.
constexpr std::size_t kNameMax = 255;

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

// Writes, flushes and closes the freshly created temporary.
std::expected<void, ReplaceError> fill(Descriptor& file, int folder, const std::filesystem::path& name,
                                       const std::filesystem::path& temporary, std::string_view bytes,
                                       const ReplaceOptions& options) {
    const auto failed = [&temporary](ReplaceStep step, std::error_code code) {
        return std::unexpected(ReplaceError{step, code, temporary, {}});
    };
    if (options.keep_target_mode) {
        struct stat existing {};
        if (::fstatat(folder, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode) &&
            ::fchmod(file.get(), existing.st_mode & 07777) != 0) {
            return failed(ReplaceStep::Create, last_error());
        }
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
    const auto failed = [&temporary_name](ReplaceStep step, std::error_code code) {
        return std::unexpected(ReplaceError{step, code, temporary_name, {}});
    };
    const char* temporary = temporary_name.c_str();
    if (options.leftover == ReplaceOptions::Leftover::Remove && ::unlinkat(folder, temporary, 0) != 0 &&
        errno != ENOENT) {
        return failed(ReplaceStep::Create, last_error());
    }
    Descriptor file(::openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode));
    if (!file.valid()) return failed(ReplaceStep::Create, last_error());

    // From here on the temporary is ours: every failure removes it again.
    if (auto filled = fill(file, folder, name, temporary_name, bytes, options); !filled) {
        ::unlinkat(folder, temporary, 0);
        return filled;
    }
    if (::renameat(folder, temporary, folder, name.c_str()) != 0) {
        const std::error_code code = last_error();
        ::unlinkat(folder, temporary, 0);
        return std::unexpected(ReplaceError{ReplaceStep::Rename, code, temporary_name, name});
    }
    // The rename itself reaches the disk with the folder; a folder that cannot be synced (some
    // file systems refuse) still holds the complete new file.
    (void)::fsync(folder);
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
        if (!error.target.empty()) error.target = target;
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
