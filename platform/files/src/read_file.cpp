/*
 * Opens a file only when it is regular and within a byte bound, and reads it whole into a string.
 * open_for_reading lets detail::resolve follow the links, then judges type and size on the open
 * descriptor, which the returned OpenedFile owns. read_file builds on it and applies the bound
 * again to the bytes that arrive.
 */
#include "sonmerith/files/read_file.hpp"

#include "follow.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace sonmerith::files {

OpenedFile::OpenedFile(OpenedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

// The descriptor held so far is closed first; without the self check, a self-move would close the
// file it should keep.
OpenedFile& OpenedFile::operator=(OpenedFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

OpenedFile::~OpenedFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<OpenedFile, ReadError> open_for_reading(const std::filesystem::path& path, const ReadOptions& options) {
    const std::filesystem::path parent = path.parent_path().empty() ? "." : path.parent_path();
    const auto failed = [](std::error_code code, std::filesystem::path where) {
        return std::unexpected(ReadError{code, std::move(where)});
    };
    const auto last_error = [] { return std::error_code(errno, std::system_category()); };
    detail::Descriptor folder(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.valid()) return failed(last_error(), parent);
    // `to.folder` is either borrowed from `folder` or owned by `to.opened`, so both must live
    // until the openat below.
    detail::Destination to;
    if (auto resolved = detail::resolve(folder.get(), path.filename(), options.link, to); !resolved) {
        // The error's path is relative to the parent: data/a.json linked to missing/b.json gives
        // "missing", reported as data/missing.
        return failed(resolved.error().code, parent / resolved.error().path);
    }
    // The link the rule leaves in place is not opened through; nor does a pipe without a
    // writer hold the open.
    detail::Descriptor file(
        ::openat(to.folder, to.name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!file.valid()) return failed(last_error(), path);
    // Asked of the descriptor, not the name, so an entry swapped after resolve() is judged as what
    // was really opened.
    struct stat found{};
    if (::fstat(file.get(), &found) != 0) return failed(last_error(), path);
    if (!S_ISREG(found.st_mode)) return failed(detail::not_regular_code(found), path);
    const auto size = static_cast<std::uint64_t>(found.st_size);
    if (size > options.largest) {
        return std::unexpected(ReadError{std::make_error_code(std::errc::file_too_large), path, size, options.largest});
    }
    return OpenedFile(file.release(), size);
}

std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, const ReadOptions& options) {
    auto opened = open_for_reading(path, options);
    if (!opened) return std::unexpected(std::move(opened.error()));
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(opened->size()));
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(opened->fd(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(ReadError{{errno, std::system_category()}, path});
        if (n == 0) return bytes;
        // The file may have grown since its size was taken: with `largest` 4096 and 4090 bytes
        // held, 6 more pass, 7 fail with size 4097.
        if (bytes.size() + static_cast<std::size_t>(n) > options.largest) {
            return std::unexpected(ReadError{std::make_error_code(std::errc::file_too_large), path,
                                             bytes.size() + static_cast<std::size_t>(n), options.largest});
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace sonmerith::files
