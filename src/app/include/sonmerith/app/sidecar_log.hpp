#pragma once

// The sidecar's log, "engine-sidecar.log" in the data directory's "runtime" folder, with one
// older generation "engine-sidecar.log.1". Rotation happens only when a child is spawned, so a
// log may grow past the limit while one child runs.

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

    // Appends `text` as it is; failures are ignored.
    void write(std::string_view text);

private:
    explicit SidecarLog(std::FILE* file) : file_(file) {}
    std::FILE* file_;
};

}  // namespace sonmerith::app
