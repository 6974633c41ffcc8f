#pragma once

// Disks that cannot take a save, for the cases judged by the files left behind.
//
//   TinyDisk        a real tmpfs of a few KiB mounted on a fresh folder for one test; fill()
//                   leaves it with no free byte, so that a write fails with "No space left on
//                   device" as on a full disk. Mounting needs root, as the test runs have; a
//                   mount that fails fails the test.
//   FileSizeLimit   while it lives, no file of this process may grow past `bytes`
//                   (RLIMIT_FSIZE), and SIGXFSZ is ignored, so that a write past the limit fails
//                   with "File too large" instead of ending the process. Any user may do this.

#include "sonmerith/testing/temp_dir.hpp"

#include <sys/resource.h>

#include <csignal>
#include <cstddef>
#include <filesystem>
#include <optional>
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
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path() / name; }

    // Takes every free byte with the file "filler" in the disk's root.
    void fill() const;

private:
    void mount(std::size_t bytes);

    std::optional<TempDir> own_folder_;
    std::filesystem::path path_;
    bool mounted_ = false;
};

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit before_{};
    struct sigaction signal_before_ {};
};

}  // namespace sonmerith::testing
