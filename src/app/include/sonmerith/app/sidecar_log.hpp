#pragma once

// The sidecar's log, "engine-sidecar.log" in the data directory's "runtime" folder, with one
// older generation "engine-sidecar.log.1". A log over the limit is moved aside (replacing the
// older generation) when a child is spawned, and while a child runs by the write that takes it
// over the limit, so one chatty child cannot fill the disk.

#include "sonmerith/audio/line_sink.hpp"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>
#include <utility>

namespace sonmerith::app {

inline constexpr std::string_view kSidecarLogNotRegularLine =
    "[sonmerith] runtime/engine-sidecar.log is not a regular file \u2014 the sidecar's output is not logged";

class SidecarLog {
public:
    // Creates the folder (0777 before the mask), moves a log larger than `rotate_bytes` aside,
    // opens it for appending (0666 before the mask) and writes the spawn header. Null when any
    // of that fails: that child then has no log.
    //
    // Opening never waits: a log that is not a regular file (a named pipe with nobody reading
    // it would hold open() for ever; a device, a socket, a symbolic link, a folder) is refused, with
    // kSidecarLogNotRegularLine on `refused`, and that child has no log either.
    static std::unique_ptr<SidecarLog> open_for_spawn(const std::filesystem::path& runtime_dir, int port, int child_pid,
                                                      std::uintmax_t rotate_bytes, const audio::LineSink& refused = {});
    ~SidecarLog();
    SidecarLog(const SidecarLog&) = delete;
    SidecarLog& operator=(const SidecarLog&) = delete;

    // Appends `text` as it is; failures are ignored. When the log is then larger than the
    // limit it is moved aside and a new, empty one is opened; a log that cannot be moved aside
    // (or reopened) is closed, and later writes go nowhere.
    void write(std::string_view text);

private:
    SidecarLog(std::FILE* file, std::filesystem::path path, std::uintmax_t size, std::uintmax_t rotate_bytes,
               audio::LineSink refused)
        : file_(file), path_(std::move(path)), size_(size), rotate_bytes_(rotate_bytes), refused_(std::move(refused)) {}
    void rotate();

    std::FILE* file_;  // null once the log could not be rotated
    std::filesystem::path path_;
    std::uintmax_t size_;  // the file's length as this log has written it
    std::uintmax_t rotate_bytes_;
    audio::LineSink refused_;
};

}  // namespace sonmerith::app
