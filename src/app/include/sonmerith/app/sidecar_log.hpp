#pragma once

// The sidecar's log, "engine-sidecar.log" in the data directory's "runtime" folder, with one
// older generation "engine-sidecar.log.1". A log over the limit is moved aside (replacing the
// older generation) when a child is spawned, and while a child runs by the write that takes it
// over the limit, so one chatty child cannot fill the disk.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace sonmerith::app {

class SidecarLog {
public:
    // Creates the folder (0777 before the mask), moves a log larger than `rotate_bytes` aside,
    // opens it for appending (0666 before the mask) and writes the spawn header. Null when any
    // of that fails: that child then has no log.
    static std::unique_ptr<SidecarLog> open_for_spawn(const std::filesystem::path& runtime_dir, int port, int child_pid,
                                                      std::uintmax_t rotate_bytes);
    ~SidecarLog();
    SidecarLog(const SidecarLog&) = delete;
    SidecarLog& operator=(const SidecarLog&) = delete;

    // Appends `text` as it is; failures are ignored. When the log is then larger than the
    // limit it is moved aside and a new, empty one is opened; a log that cannot be moved aside
    // (or reopened) is closed, and later writes go nowhere.
    void write(std::string_view text);

private:
    SidecarLog(std::FILE* file, std::filesystem::path path, std::uintmax_t size, std::uintmax_t rotate_bytes)
        : file_(file), path_(std::move(path)), size_(size), rotate_bytes_(rotate_bytes) {}
    void rotate();

    std::FILE* file_;  // null once the log could not be rotated
    std::filesystem::path path_;
    std::uintmax_t size_;  // the file's length as this log has written it
    std::uintmax_t rotate_bytes_;
};

}  // namespace sonmerith::app
