#include "state_file.hpp"

#include "sonmerith/files/descriptor.hpp"
#include "sonmerith/files/read_file.hpp"
#include "sonmerith/files/replace_file.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

namespace sonmerith::hal::sim::detail {
namespace {

// A default output and a rate per device: far below this on any rig.
constexpr std::uint64_t kLargestStateFile = 16 << 20;

// Held while a writer reads the file, changes it and replaces it. The lock is on the file's
// folder, which stays while the file itself is replaced by each write, so every writer meets the
// same lock; it goes with the descriptor, also when a writer dies holding it. Without a folder
// there is nothing to lock, and the write that follows reports the failure.
class WriterLock {
public:
    explicit WriterLock(const std::filesystem::path& state_file) : folder_(open_folder(state_file.parent_path())) {
        if (!folder_.valid()) return;
        while (::flock(folder_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }

private:
    static int open_folder(const std::filesystem::path& folder) {
        // The folder is made here, at the first write, not by a reader.
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
        return ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }

    files::Descriptor folder_;
};

}  // namespace

PersistedState StateFile::read() const {
    PersistedState state;
    // Read through a link as it is written through one, never waiting on a pipe; a file this
    // program could not have written is no state.
    const auto text = files::read_file(path_, {.largest = kLargestStateFile});
    if (!text) return state;
    const auto json = nlohmann::json::parse(*text, nullptr, false);
    if (!json.is_object()) return state;
    if (auto it = json.find("default_output"); it != json.end() && it->is_string()) {
        state.default_output = it->get<std::string>();
    }
    if (auto it = json.find("nominal_rates"); it != json.end() && it->is_object()) {
        for (const auto& [uid, rate] : it->items()) {
            if (rate.is_number()) state.nominal_rates[uid] = rate.get<double>();
        }
    }
    if (auto it = json.find("room"); it != json.end() && it->is_object()) {
        RoomActs room;
        if (auto taps = it->find("taps"); taps != it->end() && taps->is_number_unsigned()) {
            room.taps = taps->get<std::uint64_t>();
        }
        if (auto preamp = it->find("preamp_db"); preamp != it->end() && preamp->is_number()) {
            room.preamp_db = preamp->get<double>();
        }
        if (auto place = it->find("microphone_cm"); place != it->end() && place->is_object()) {
            MicrophonePlace at;
            if (auto right = place->find("right"); right != place->end() && right->is_number()) {
                at.right_cm = right->get<double>();
            }
            if (auto forward = place->find("forward"); forward != place->end() && forward->is_number()) {
                at.forward_cm = forward->get<double>();
            }
            room.place = at;
        }
        if (auto playing = it->find("playing"); playing != it->end() && playing->is_boolean()) {
            room.playing = playing->get<bool>();
        }
        if (auto listen = it->find("listen"); listen != it->end() && listen->is_object()) {
            if (auto count = listen->find("count"); count != listen->end() && count->is_number_unsigned()) {
                room.listens = count->get<std::uint64_t>();
            }
            if (auto seconds = listen->find("seconds"); seconds != listen->end() && seconds->is_number()) {
                room.listen_seconds = seconds->get<double>();
            }
            if (auto file = listen->find("file"); file != listen->end() && file->is_string()) {
                room.listen_file = file->get<std::string>();
            }
        }
        state.room = room;
    }
    return state;
}

std::optional<PersistedState> StateFile::read_if_changed() {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path_, error);
    if (error) return std::nullopt;
    const auto size = std::filesystem::file_size(path_, error);
    if (error) return std::nullopt;
    if (seen_time_ && *seen_time_ == time && seen_size_ == size) return std::nullopt;
    seen_time_ = time;
    seen_size_ = size;
    return read();
}

void StateFile::store_default_output(const std::string& uid) {
    update([&](PersistedState& state) { state.default_output = uid; });
}

void StateFile::store_nominal_rate(const std::string& uid, double rate) {
    update([&](PersistedState& state) { state.nominal_rates[uid] = rate; });
}

bool StateFile::store_room(const RoomActs& acts) {
    return update([&](PersistedState& state) { state.room = acts; });
}

bool StateFile::change_room(const std::function<void(RoomActs&)>& change) {
    return update([&](PersistedState& state) {
        RoomActs room = state.room.value_or(RoomActs{});
        change(room);
        state.room = room;
    });
}

bool StateFile::update(const std::function<void(PersistedState&)>& change) {
    const WriterLock held(path_);
    PersistedState state = read();
    change(state);
    return write(state);
}

bool StateFile::write(const PersistedState& state) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    if (state.default_output) json["default_output"] = *state.default_output;
    json["nominal_rates"] = nlohmann::ordered_json::object();
    for (const auto& [uid, rate] : state.nominal_rates) json["nominal_rates"][uid] = rate;
    // Kept through every write, so that the program storing its default output does not undo
    // what a person did in the room.
    if (state.room) {
        auto& room = json["room"];
        room["taps"] = state.room->taps;
        room["preamp_db"] = state.room->preamp_db;
        if (state.room->place) {
            room["microphone_cm"] = {{"right", state.room->place->right_cm},
                                     {"forward", state.room->place->forward_cm}};
        }
        room["playing"] = state.room->playing;
        if (state.room->listens > 0) {
            room["listen"] = {{"count", state.room->listens},
                              {"seconds", state.room->listen_seconds},
                              {"file", state.room->listen_file}};
        }
    }

    // Replaced whole, so that another system on the rig reads the old or the new state; a
    // failure keeps the old one. The writer's lock has made the folder.
    return files::replace_file(path_, files::temporary_name_for(path_.filename()), json.dump(2) + "\n").has_value();
}

}  // namespace sonmerith::hal::sim::detail
