#include "sonmerith/catalog/atomic_write.hpp"

#include "sonmerith/core/env.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace sonmerith::catalog {

std::atomic<std::uint64_t> WRITE_SEQ{0};

namespace {

IoError last_error() { return IoError::from(std::error_code(errno, std::system_category())); }

// The target's own name, or "catalog.tmp" when it has none that is text.
std::string temporary_stem(const std::filesystem::path& target) {
    const auto name = target.filename();
    const std::string& text = name.native();
    if (text.empty() || text == "." || text == ".." || !core::is_valid_utf8(text)) {
        return "catalog.tmp";
    }
    return text;
}

std::expected<void, IoError> write_whole_file(const std::filesystem::path& path,
                                              std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(last_error());
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            auto error = last_error();
            ::close(fd);
            return std::unexpected(error);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    // Some file systems report a failed write only when the file is closed.
    if (::close(fd) != 0) return std::unexpected(last_error());
    return {};
}

}  // namespace

std::expected<void, IoError> write_atomic(const std::filesystem::path& target,
                                          std::string_view bytes) {
    if (target.empty() || target == target.root_path()) {
        return std::unexpected(IoError{std::make_error_code(std::errc::invalid_argument),
                                       fmt::format("path has no parent dir: {}", target.string())});
    }
    const auto directory = target.parent_path();
    if (!directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error) return std::unexpected(IoError::from(error));
    }

    const std::uint64_t seq = WRITE_SEQ.fetch_add(1);
    const auto temporary =
        directory / fmt::format(".{}.{}.{}.tmp", temporary_stem(target), ::getpid(), seq);

    if (auto written = write_whole_file(temporary, bytes); !written) return written;

    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        auto error = last_error();
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    }
    return {};
}

}  // namespace sonmerith::catalog
