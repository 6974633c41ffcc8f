#pragma once

// The room around a simulated system's microphones: what a person does there (knocks on a
// microphone, turns its preamp, moves it) and how the room answers.
//
// A microphone is a device's input channel that acoustic paths reach. The room places the
// speakers of each microphone on one line through it: a path from an even output channel comes
// from the left, one from an odd channel from the right, each as far away as its delay says
// (sound at 343 m/s, frames at the hearing device's rate when the path was added). The sweet
// spot is midway between the nearest left and the nearest right speaker; the rig's own delays
// tell where the microphone stands until a person moves it. Moved to (right, forward) from the
// sweet spot, each path's delay follows its new distance, rounded to whole frames, and its gain
// falls with the distance (gain × rig distance ÷ new distance, as a free field). Paths without
// delay (a wire, not air) keep their place. The preamp scales everything the microphone hears
// through the air and its taps; a tap is a short damped knock (room_tap_sample) from the moment
// of the tap on.
//
// Music and ears: while `playing`, an application plays a loop of three tones (100 Hz, 1 kHz
// and 8 kHz, each peaking at −26 dBFS: −24.2 dBFS RMS together) to the default output, following
// it as it moves; each new `listens` records `listen_seconds` of what the speakers (every output
// device but virtual ones) play and writes the loudest of them to `listen_file` as a 32-bit
// float WAV file.
//
// A running program's system keeps the acts in its state file ("room" beside the default
// output), so another process (sonmerith-simroom) acts on the room and the program's system,
// watching the file, answers within a poll.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::hal::sim {

inline constexpr double speed_of_sound_m_s = 343.0;

// Where the microphones stand, in centimetres from the sweet spot: right of it (left is
// negative) and in front of it, away from the line of the speakers.
struct MicrophonePlace {
    double right_cm = 0;
    double forward_cm = 0;
    friend bool operator==(const MicrophonePlace&, const MicrophonePlace&) = default;
};

struct RoomActs {
    // Taps so far: a system that sees the count grow hears a knock on its microphones.
    std::uint64_t taps = 0;
    double preamp_db = 0;
    // Unset: where the rig's delays put the microphones.
    std::optional<MicrophonePlace> place;
    bool playing = false;
    std::uint64_t listens = 0;
    double listen_seconds = 0;
    std::string listen_file;
    friend bool operator==(const RoomActs&, const RoomActs&) = default;
};

// The knock: frames since the tap → sample at full preamp; zero outside [0, room_tap_frames).
inline constexpr double room_tap_seconds = 0.05;
inline constexpr double room_tap_peak = 0.8;
float room_tap_sample(std::int64_t frame, double rate);
// The hiss of a room (SystemOptions::room_noise_dbfs) at 0 dBFS RMS: white noise that depends
// only on the frame's position and the channel's seed, so that every cycle reads the same room.
float room_hiss_sample(std::int64_t position, std::int64_t seed);

// The music `playing` plays, one second of it per channel (two channels), looped.
std::vector<std::vector<float>> room_music(double rate);
inline constexpr double room_longest_listen_seconds = 60;

// The state file of the system a running program makes here (System::for_running_program):
// beside the rig named by SONMERITH_SIM_AUDIO when it reads, else under HOME; none without a
// HOME.
std::optional<std::filesystem::path> running_program_state_file();

// The acts a state file holds (none when it is missing or holds none).
RoomActs read_room(const std::filesystem::path& state_file);
// Replaces the file's acts, keeping the rest of its state; false when it could not be written.
bool store_room(const std::filesystem::path& state_file, const RoomActs& acts);
// Reads the file's acts, lets `change` alter them and writes them back, the file held meanwhile
// against every other writer (the running program stores its default output and rates in it),
// so that neither undoes what the other wrote; false when it could not be written.
bool change_room(const std::filesystem::path& state_file, const std::function<void(RoomActs&)>& change);

}  // namespace sonmerith::hal::sim
