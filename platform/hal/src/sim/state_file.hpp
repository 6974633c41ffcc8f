#pragma once

// The small file in which a simulated rig keeps what other processes on the same rig must
// see: the default output and the nominal rates, by device UID. Every write reads the file
// again, changes one entry and replaces the file through a temporary file in the same
// directory and one rename, so a reader never sees half a file.
//
// Form: {"default_output": "<uid>", "nominal_rates": {"<uid>": 48000.0, ...},
//        "room": {"taps": 2, "preamp_db": 6.0, "microphone_cm": {"right": -10.0, "forward": 0.0},
//                 "playing": false, "listen": {"count": 1, "seconds": 3.0, "file": "/…/heard.wav"}}}
// ("room" only once a person acted on it, "microphone_cm" only once they moved the microphone).

#include "sonmerith/hal/sim/room.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace sonmerith::hal::sim::detail {

struct PersistedState {
    std::optional<std::string> default_output;
    std::map<std::string, double> nominal_rates;
    std::optional<RoomActs> room;
};

class StateFile {
public:
    explicit StateFile(std::filesystem::path path) : path_(std::move(path)) {}

    const std::filesystem::path& path() const { return path_; }
    // The file's state; empty when it is missing or unreadable.
    PersistedState read() const;
    // The state when the file changed since the last call (or on the first call).
    std::optional<PersistedState> read_if_changed();
    // Each store reads the file, changes its entry and writes the file back while it holds the
    // file's lock, as every process on the rig does: no writer undoes another's change.
    void store_default_output(const std::string& uid);
    void store_nominal_rate(const std::string& uid, double rate);
    bool store_room(const RoomActs& acts);
    bool change_room(const std::function<void(RoomActs&)>& change);

private:
    // Reads the file, lets `change` alter the state and writes it back, holding the writers' lock.
    bool update(const std::function<void(PersistedState&)>& change);
    bool write(const PersistedState& state);

    std::filesystem::path path_;
    std::optional<std::filesystem::file_time_type> seen_time_;
    std::uintmax_t seen_size_ = 0;
};

}  // namespace sonmerith::hal::sim::detail
