#pragma once

// Disks that cannot take a save, for the cases judged by the files left behind.
//
//   TinyDisk        a real tmpfs of a few KiB on a fresh folder for one test; fill() leaves it
//                   with no free byte, so that a write fails with "No space left on device" as
//                   on a full disk. Root mounts it on the folder. Any other user gets it from a
//                   process of its own in a user and mount namespace of its own, which mounts it
//                   and holds it for the test: the folder becomes a link to the disk as that
//                   process sees it (/proc/<pid>/root/…), so the test itself keeps its own
//                   rights. Where the kernel grants neither, the test skips and says why
//                   (SONMERITH_REQUIRE_TINY_DISK); any other failed mount fails the test.
//   FileSizeLimit   while it lives, no file of this process may grow past `bytes`
//                   (RLIMIT_FSIZE), and SIGXFSZ is ignored, so that a write past the limit fails
//                   with "File too large" instead of ending the process. Any user may do this.

#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::testing {

class TinyDisk {
public:
    // On a fresh temporary folder, removed afterwards.
    explicit TinyDisk(std::size_t bytes = 64 * 1024);
    // On `folder` (created when missing), e.g. a data directory a fixture already names; the
    // folder is left, empty, when the disk goes.
    explicit TinyDisk(std::filesystem::path folder, std::size_t bytes = 64 * 1024);
    ~TinyDisk();
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why this machine lets the test mount no disk at all, as the one line it skips with; empty
    // when it does.
    const std::string& refused() const { return refused_; }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path() / name; }

    // Takes every free byte with the file "filler" in the disk's root.
    void fill() const;

private:
    void mount(std::size_t bytes);
    void mount_in_namespace(std::size_t bytes);

    std::optional<TempDir> own_folder_;
    std::filesystem::path path_;
    bool mounted_ = false;
    std::string refused_;
    // Without root: where the holder mounts the disk, the holder, and the pipe whose closing
    // lets it end (and the disk with it).
    std::optional<TempDir> mount_point_;
    pid_t holder_ = -1;
    int hold_fd_ = -1;
};

// In a test body: skips the test where the machine lets it mount no disk (saying why), and
// fails it where the disk was not mounted for any other reason.
#define SONMERITH_REQUIRE_TINY_DISK(disk)                                \
    do {                                                                 \
        if (!(disk).refused().empty()) GTEST_SKIP() << (disk).refused(); \
        ASSERT_TRUE((disk).mounted());                                   \
    } while (false)

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    struct sigaction signal_before_{};
};

}  // namespace sonmerith::testing
