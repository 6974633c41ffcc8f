#include "sonmerith/testing/small_disk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace sonmerith::testing {

TinyDisk::TinyDisk(std::size_t bytes) : own_folder_(std::in_place, "sonmerith-tiny-disk"), path_(own_folder_->path()) {
    mount(bytes);
}

TinyDisk::TinyDisk(std::filesystem::path folder, std::size_t bytes) : path_(std::move(folder)) {
    std::filesystem::create_directories(path_);
    mount(bytes);
}

void TinyDisk::mount(std::size_t bytes) {
    const std::string options = fmt::format("size={},mode=0755", bytes);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        ADD_FAILURE() << "cannot mount a tmpfs on " << path_ << ": " << std::strerror(errno)
                      << " (the full-disk cases need root)";
        return;
    }
    mounted_ = true;
}

TinyDisk::~TinyDisk() {
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
}

void TinyDisk::fill() const {
    const int fd = ::open((path() / "filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::vector<char> block(4096, 'f');
    for (std::size_t size = block.size(); size > 0; size /= 2) {
        while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
    }
    ::close(fd);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, &signal_before_);
    ::getrlimit(RLIMIT_FSIZE, &before_);
    rlimit limited = before_;
    limited.rlim_cur = bytes;  // only the soft limit, so that it can be raised again
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0) << std::strerror(errno);
}

FileSizeLimit::~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &signal_before_, nullptr);
}

}  // namespace sonmerith::testing
