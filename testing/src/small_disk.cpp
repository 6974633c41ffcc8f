#include "sonmerith/testing/small_disk.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace sonmerith::testing {
namespace {

// What the holder tells the test once it has tried: the step it reached and the errno there.
enum class HolderStep : int { Mounted, Namespace, IdMap, Mount };
struct HolderReport {
    HolderStep step = HolderStep::Mounted;
    int error = 0;
};

// Only system calls from here on in the holder: it is forked from a process with threads.
bool write_whole(const char* file, const std::string& text) {
    const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    ::close(fd);
    errno = error;
    return written;
}

ssize_t read_retrying(int fd, void* into, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd, into, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

}  // namespace

TinyDisk::TinyDisk(std::size_t bytes) : own_folder_(std::in_place, "sonmerith-tiny-disk"), path_(own_folder_->path()) {
    mount(bytes);
}

TinyDisk::TinyDisk(std::filesystem::path folder, std::size_t bytes) : path_(std::move(folder)) {
    std::filesystem::create_directories(path_);
    mount(bytes);
}

void TinyDisk::mount(std::size_t bytes) {
    const std::string options = fmt::format("size={},mode=0755", bytes);
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
        mounted_ = true;
        return;
    }
    if (errno != EPERM) {
        ADD_FAILURE() << "cannot mount a tmpfs on " << path_ << ": " << std::strerror(errno);
        return;
    }
    mount_in_namespace(bytes);
}

// A user that may not mount asks the kernel for a user and mount namespace in a process of its
// own, which is root there: it mounts the disk on a folder of its own and holds it until the
// test closes the pipe. The test reaches the disk through that process's view of the file
// system, and the folder the test named becomes a link to it.
void TinyDisk::mount_in_namespace(std::size_t bytes) {
    mount_point_.emplace("sonmerith-tiny-disk-mount");
    const std::string target = mount_point_->path().string();
    const std::string options = fmt::format("size={},mode=0755", bytes);
    const std::string uid_map = fmt::format("{0} {0} 1\n", ::geteuid());
    const std::string gid_map = fmt::format("{0} {0} 1\n", ::getegid());
    int report_pipe[2];
    int hold_pipe[2];
    if (::pipe2(report_pipe, O_CLOEXEC) != 0 || ::pipe2(hold_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    const pid_t holder = ::fork();
    if (holder < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return;
    }
    if (holder == 0) {
        ::close(report_pipe[0]);
        ::close(hold_pipe[1]);
        HolderReport report;
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            report = {HolderStep::Namespace, errno};
        } else if (!write_whole("/proc/self/setgroups", "deny") || !write_whole("/proc/self/uid_map", uid_map) ||
                   !write_whole("/proc/self/gid_map", gid_map)) {
            report = {HolderStep::IdMap, errno};
        } else if (::mount("tmpfs", target.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
            report = {HolderStep::Mount, errno};
        }
        (void)!::write(report_pipe[1], &report, sizeof report);
        char byte;
        if (report.step == HolderStep::Mounted) (void)read_retrying(hold_pipe[0], &byte, 1);
        ::_exit(0);
    }
    ::close(report_pipe[1]);
    ::close(hold_pipe[0]);
    holder_ = holder;
    hold_fd_ = hold_pipe[1];
    HolderReport report;
    const ssize_t got = read_retrying(report_pipe[0], &report, sizeof report);
    ::close(report_pipe[0]);
    if (got != static_cast<ssize_t>(sizeof report)) {
        ADD_FAILURE() << "the process meant to mount a tmpfs ended without a word";
        return;
    }
    const char* step = report.step == HolderStep::Namespace ? "a user and mount namespace"
                       : report.step == HolderStep::IdMap   ? "its user and group in a user namespace"
                                                            : "a tmpfs in a user namespace";
    if (report.step != HolderStep::Mounted) {
        const bool kernel_says_no = report.step != HolderStep::Mount || report.error == EPERM || report.error == EACCES;
        const std::string why = fmt::format("cannot mount a tmpfs: not as this user ({}), nor {} of its own ({})",
                                            std::strerror(EPERM), step, std::strerror(report.error));
        if (kernel_says_no) {
            refused_ = why + "; the full-disk cases need root or user namespaces";
        } else {
            ADD_FAILURE() << why;
        }
        return;
    }
    // The folder keeps its contents, moved onto the disk, and its name, now a link to the disk.
    const std::filesystem::path disk = fmt::format("/proc/{}/root{}", holder_, target);
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(path_, error)) {
        std::filesystem::copy(entry.path(), disk / entry.path().filename(), std::filesystem::copy_options::recursive,
                              error);
        if (error) break;
    }
    if (!error) std::filesystem::remove_all(path_, error);
    if (!error) std::filesystem::create_directory_symlink(disk, path_, error);
    if (error) {
        ADD_FAILURE() << "cannot put the tmpfs at " << path_ << ": " << error.message();
        return;
    }
    mounted_ = true;
}

TinyDisk::~TinyDisk() {
    if (holder_ > 0) {
        // The link goes and the folder is back, empty; the disk ends with its holder.
        std::error_code ignored;
        if (std::filesystem::is_symlink(path_, ignored)) {
            std::filesystem::remove(path_, ignored);
            std::filesystem::create_directory(path_, ignored);
        }
        ::close(hold_fd_);
        while (::waitpid(holder_, nullptr, 0) < 0 && errno == EINTR) {
        }
    } else if (mounted_) {
        ::umount2(path_.c_str(), MNT_DETACH);
    }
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
    struct sigaction ignore{};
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
