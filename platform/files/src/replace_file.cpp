#include "sonmerith/files/replace_file.hpp"

#include "follow.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <utility>

namespace sonmerith::files {
namespace {

using detail::Descriptor;
using detail::Destination;

// The longest name a Linux file system takes for one path component.
constexpr std::size_t kNameMax = 255;

std::atomic<std::uint64_t> TEMPORARY_SEQ{0};

std::error_code last_error() { return {errno, std::system_category()}; }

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

// 48 bits nobody can guess, as 12 hex digits.
std::string random_digits() {
    std::uint64_t random = 0;
    if (::getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // Unpredictable enough without the random source: creation is exclusive all the same.
        random = (static_cast<std::uint64_t>(::getpid()) << 32) ^ TEMPORARY_SEQ.fetch_add(1) ^
                 static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&random));
    }
    return fmt::format("{:012x}", random & 0xffffffffffffULL);
}

// "." + name + tail, the name shortened so that the whole is no longer than a name may be.
std::string hidden_name(const std::filesystem::path& name, std::string_view tail) {
    std::string stem = name.native();
    const std::size_t room = kNameMax - tail.size() - 1;  // the leading dot
    if (stem.size() > room) stem.resize(room);
    return "." + stem + std::string(tail);
}

// ".{name}.{12 random hex digits}.tmp": what nobody could have guessed and planted.
std::string unique_temporary_name(const std::filesystem::path& name) {
    return hidden_name(name, fmt::format(".{}.tmp", random_digits()));
}

// The permission bits the temporary is created with. A file kept with its target's bits is
// created with no more than the owner's part of them, so that nobody else can open it before
// it has its owner and final bits (an opened file stays readable after a narrowing chmod); a
// new file gets `mode` before the umask from the start.
mode_t creation_mode(const Destination& to, const ReplaceOptions& options) {
    if (options.keep_target_mode && to.existing && S_ISREG(to.existing->st_mode)) {
        return to.existing->st_mode & 0600;
    }
    return options.mode;
}

// Writes, flushes and closes the freshly created temporary.
std::expected<void, ReplaceError> fill(Descriptor& file, const Destination& to, const std::filesystem::path& temporary,
                                       std::string_view bytes, const ReplaceOptions& options) {
    const auto failed = [&temporary](ReplaceStep step, std::error_code code) {
        return std::unexpected(ReplaceError{step, code, temporary, {}});
    };
    if (options.keep_target_mode && to.existing && S_ISREG(to.existing->st_mode)) {
        // The owner, where we may give it, and then the permission bits, which widen what the
        // file was created with only now that it has its owner; never a set-id or sticky bit,
        // which would make the new bytes run with another's rights.
        const struct stat& existing = *to.existing;
        if (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()) {
            (void)::fchown(file.get(), existing.st_uid, existing.st_gid);
        }
        if (::fchmod(file.get(), existing.st_mode & 0777) != 0) return failed(ReplaceStep::Create, last_error());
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
    if (auto resolved = detail::resolve(folder, name, options.link, to); !resolved) {
        return std::unexpected(
            ReplaceError{ReplaceStep::OpenFolder, resolved.error().code, std::move(resolved.error().path), {}});
    }
    std::filesystem::path temporary_path = to.where / temporary_name;
    // Only a plain file is replaced (or a link left in place): a device, a pipe or a folder at
    // the end of the chain is someone else's, and stays as it is.
    if (to.existing && !S_ISREG(to.existing->st_mode) && !S_ISLNK(to.existing->st_mode)) {
        return std::unexpected(ReplaceError{ReplaceStep::Rename, detail::not_regular_code(*to.existing), temporary_path,
                                            to.where / to.name});
    }
    const auto failed = [&temporary_path](ReplaceStep step, std::error_code code) {
        return std::unexpected(ReplaceError{step, code, temporary_path, {}});
    };
    std::string temporary = temporary_name.native();
    Descriptor file(-1);
    if (to.followed) {
        // A folder a link leads to is not ours to tidy: the temporary gets a name nobody can
        // have planted, and whatever stands there already stays.
        for (int attempt = 0; attempt < 100 && !file.valid(); ++attempt) {
            temporary = unique_temporary_name(to.name);
            file.reset(::openat(to.folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                creation_mode(to, options)));
            if (!file.valid() && errno != EEXIST) break;
        }
        const int code = errno;
        temporary_path = to.where / temporary;
        if (!file.valid()) return failed(ReplaceStep::Create, {code, std::system_category()});
    } else {
        if (options.leftover == ReplaceOptions::Leftover::Remove && ::unlinkat(to.folder, temporary.c_str(), 0) != 0 &&
            errno != ENOENT) {
            return failed(ReplaceStep::Create, last_error());
        }
        file.reset(::openat(to.folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            creation_mode(to, options)));
    }
    if (!file.valid()) return failed(ReplaceStep::Create, last_error());

    // From here on the temporary is ours: every failure removes it again.
    if (auto filled = fill(file, to, temporary_path, bytes, options); !filled) {
        ::unlinkat(to.folder, temporary.c_str(), 0);
        return filled;
    }
    if (::renameat(to.folder, temporary.c_str(), to.folder, to.name.c_str()) != 0) {
        const std::error_code code = last_error();
        ::unlinkat(to.folder, temporary.c_str(), 0);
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
    return hidden_name(name, fmt::format(".{}.{}.{}.tmp", ::getpid(), TEMPORARY_SEQ.fetch_add(1), random_digits()));
}

}  // namespace sonmerith::files
