#pragma once

// Reading a file the program keeps (settings, records, the catalog's files, profiles), the
// reader's half of replace_file.hpp:
//
//   1. a name that is a symbolic link is followed exactly as replace_file follows it with the
//      same Link option (to the end of its chain, never a stranger's link in a sticky folder
//      anyone may write to), so that what is written through a link is what is read;
//   2. the file is opened without blocking (O_NONBLOCK: a named pipe nobody writes to would
//      hold open() for ever) and without following a link the rule above left in place;
//   3. it must be a regular file no larger than the caller's bound, checked on the open file
//      before a byte is read: a device (the zero device never ends), a pipe, a folder or an
//      oversized file fails with its reason, which callers answer as for an unreadable file;
//   4. a file that grows past the bound while it is read fails the same way.

#include "sonmerith/files/replace_file.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace sonmerith::files {

struct ReadError {
    // ENOENT and the other open errors; "Not a regular file" (files_category) for a device, a
    // pipe or a socket; EISDIR for a folder; EFBIG ("File too large") past the bound.
    std::error_code code;
    // The file, or the link or folder on the way that could not be followed.
    std::filesystem::path path;
    // EFBIG: the file's size in bytes, and the bound it exceeded.
    std::uint64_t size = 0;
    std::uint64_t largest = 0;

    // The system's text for `code`, e.g. "No such file or directory".
    std::string reason() const { return code.message(); }
    bool too_large() const { return code == std::errc::file_too_large; }
};

struct ReadOptions {
    // The largest file taken, in bytes.
    std::uint64_t largest = 0;
    // How a link at the name is treated: as the writer of the file treats it.
    ReplaceOptions::Link link = ReplaceOptions::Link::Follow;
};

// An open regular file, checked as above, positioned at its start; closed with the object.
class OpenedFile {
public:
    OpenedFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
    OpenedFile(OpenedFile&& other) noexcept;
    OpenedFile& operator=(OpenedFile&& other) noexcept;
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    ~OpenedFile();

    int fd() const { return fd_; }
    // Its size when it was opened.
    std::uint64_t size() const { return size_; }

private:
    int fd_;
    std::uint64_t size_;
};

std::expected<OpenedFile, ReadError> open_for_reading(const std::filesystem::path& path, const ReadOptions& options);

// The whole file, as open_for_reading opens it.
std::expected<std::string, ReadError> read_file(const std::filesystem::path& path, const ReadOptions& options);

}  // namespace sonmerith::files
