// The room around the microphones (room.hpp): where the acts land in the acoustic paths and in
// the microphones' input, and how they travel through the state file.

#include "system_impl.hpp"

#include "sonmerith/files/replace_file.hpp"
#include "sonmerith/hal/sim/rig.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace sonmerith::hal::sim {

using detail::Node;

namespace {

constexpr double kTapHz = 150.0;
// Time constant of the fade: after 6 ms the envelope is down to 1/e, about 0.37.
constexpr double kTapDecaySeconds = 0.006;

// The damped sine's own first peak, so that the knock peaks at room_tap_peak.
double tap_shape_peak() {
    // The slope of exp(-t/τ)·sin(ωt) is zero where tan(ωt) = ωτ, which gives the time below. Here
    // ωτ is about 5.65, so the peak falls near 1.48 ms and is about 0.769 high.
    const double omega = 2.0 * std::numbers::pi * kTapHz;
    const double at = std::atan(omega * kTapDecaySeconds) / omega;
    return std::exp(-at / kTapDecaySeconds) * std::sin(omega * at);
}

double decibels_to_gain(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

// Counts frames from the start of the knock. Frames before it or past its length are silent, so a
// caller may ask for any frame, and testing the rate first keeps a zero out of the division.
float room_tap_sample(std::int64_t frame, double rate) {
    if (frame < 0 || rate <= 0 || static_cast<double>(frame) >= room_tap_seconds * rate) return 0.0f;
    const double t = static_cast<double>(frame) / rate;
    const double shape = std::exp(-t / kTapDecaySeconds) * std::sin(2.0 * std::numbers::pi * kTapHz * t);
    return static_cast<float>(room_tap_peak * shape / tap_shape_peak());
}

// Computes the noise from position and seed alone, with no generator state, so a position yields
// the same sample whatever the order or block size in which it is asked for.
float room_hiss_sample(std::int64_t position, std::int64_t seed) {
    // SplitMix64 of the pair: uniform in [−1, 1), scaled by √3 to 1 RMS.
    std::uint64_t z = static_cast<std::uint64_t>(position) * 0x9E3779B97F4A7C15ull + static_cast<std::uint64_t>(seed);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The top 53 bits fit a double exactly; dividing by 2^53 gives [0, 1), and doubling less one
    // gives [−1, 1).
    const double uniform = static_cast<double>(z >> 11) / static_cast<double>(1ull << 53) * 2.0 - 1.0;
    return static_cast<float>(uniform * std::numbers::sqrt3);
}

// Makes one second of three equal tones, the same in both channels. At a whole-number rate each
// tone completes whole cycles in that second, so its end meets its start without a jump when
// repeated. Each amplitude is about 0.050, so the sum stays within about 0.15.
std::vector<std::vector<float>> room_music(double rate) {
    const auto frames = static_cast<std::size_t>(std::llround(rate));
    const double level = std::pow(10.0, -26.0 / 20.0);
    std::vector<float> second(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        double sample = 0;
        for (const double hz : {100.0, 1000.0, 8000.0}) sample += level * std::sin(2.0 * std::numbers::pi * hz * t);
        second[i] = static_cast<float>(sample);
    }
    return {second, second};
}

std::optional<std::filesystem::path> running_program_state_file() {
    // A rig counts only if it loads; otherwise the choice falls through to HOME. An empty variable
    // is treated like an unset one.
    if (const char* rig = std::getenv("SONMERITH_SIM_AUDIO"); rig != nullptr && *rig && load_rig(rig)) {
        // concat adds no separator: room.json becomes room.json.state, beside the rig.
        return std::filesystem::path(rig).concat(".state");
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || !*home) return std::nullopt;
    return std::filesystem::path(home) / ".local" / "state" / "sonmerith-sim-audio.state.json";
}

RoomActs read_room(const std::filesystem::path& state_file) {
    return detail::StateFile(state_file).read().room.value_or(RoomActs{});
}

bool store_room(const std::filesystem::path& state_file, const RoomActs& acts) {
    return detail::StateFile(state_file).store_room(acts);
}

bool change_room(const std::filesystem::path& state_file, const std::function<void(RoomActs&)>& change) {
    return detail::StateFile(state_file).change_room(change);
}

// --- The paths -----------------------------------------------------------------------------

void System::Impl::place_path(detail::PathEntry& entry) {
    // Starts from the base path at each call, not from the last placed one, so repeated moves and
    // preamp changes do not pile up. The caller holds the state lock.
    const AcousticPath& base = entry.base;
    AcousticPath placed = base;
    // A path without delay has no distance to scale, so it takes just the preamp gain below.
    if (room.place && base.delay_frames > 0) {
        // Distances in frames of the hearing device's rate when the path was added.
        const double frames_per_cm = entry.base_rate / (speed_of_sound_m_s * 100.0);
        // The rig's place of this microphone: from its nearest speaker on either side.
        std::optional<double> left;
        std::optional<double> right;
        for (const auto& other : paths) {
            if (other.base.to != base.to || other.base.input_channel != base.input_channel ||
                other.base.delay_frames == 0) {
                continue;
            }
            // Even output channels count as left, odd ones as right.
            auto& side = other.base.output_channel % 2 == 0 ? left : right;
            const auto distance = static_cast<double>(other.base.delay_frames);
            if (!side || distance < *side) side = distance;
        }
        // Positions are in frames on the line through the speakers, zero at the sweet spot. With a
        // left delay of 100 and a right one of 148, the microphone sits at -24 and the speakers at
        // -124 and +124. If a side is missing, the microphone is taken to sit at zero.
        const double rig_x = left && right ? (*left - *right) / 2.0 : 0.0;
        const auto rig_distance = static_cast<double>(base.delay_frames);
        const double speaker_x = base.output_channel % 2 == 0 ? rig_x - rig_distance : rig_x + rig_distance;
        const double dx = speaker_x - room.place->right_cm * frames_per_cm;
        // hypot drops the sign, so the same distance in front or behind gives the same path.
        const double dy = room.place->forward_cm * frames_per_cm;
        // Not closer than a frame: a microphone on the speaker's cone still hears it once.
        const double distance = std::max(std::hypot(dx, dy), 1.0);
        placed.delay_frames = static_cast<std::uint32_t>(std::llround(distance));
        // Level falls as one over distance. In the example above, moving to the sweet spot makes
        // both distances 124: the left gain is scaled by 100/124, about 0.81, the right by
        // 148/124, about 1.19.
        placed.gain = static_cast<float>(static_cast<double>(base.gain) * rig_distance / distance);
    }
    placed.gain = static_cast<float>(static_cast<double>(placed.gain) * decibels_to_gain(room.preamp_db));
    entry.path = placed;
}

// Needed after any change to the place or the preamp. The order of entries does not matter,
// because place_path reads the other entries' bases and writes just its own placed path.
void System::Impl::place_paths() {
    for (auto& entry : paths) place_path(entry);
}

void System::Impl::tap_microphones() {
    const auto now = static_cast<double>(clock->now_ns());
    const auto gain = static_cast<float>(decibels_to_gain(room.preamp_db));
    // Several paths may lead to one microphone; they share the same now, so the later ones set the
    // same frame again and the knock is not doubled.
    for (const auto& entry : paths) {
        Node* heard = live_node(entry.path.to);
        if (heard == nullptr || heard->kind == Node::Kind::aggregate) continue;
        // From the next frame the device takes in: never into input already delivered.
        heard->tap_position = static_cast<std::int64_t>(std::ceil(heard->clock().position_at(now)));
        heard->tap_gain = gain;
    }
}

// Compares the state file with what was last read from it and carries out the differences. The
// file is read with neither mutex held, so slow disk access does not hold up the rest of the
// system.
void System::Impl::take_room_from_state_file(bool first_look) {
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(persist_mutex);
        if (state_file) path = state_file->path();
    }
    if (!path) return;
    const RoomActs acts = read_room(*path);
    std::optional<bool> play;
    bool listening = false;
    {
        std::lock_guard lock(state);
        // Taps and listens stored before this system started were answered in their time.
        if (first_look) {
            taps_seen = acts.taps;
            listens_seen = acts.listens;
        }
        // Compares with the file's last contents, not with room. If the program itself sets 6 dB
        // while the file stays at 0, later looks find the file unchanged and leave the 6 dB alone.
        if (!file_room || file_room->preamp_db != acts.preamp_db || file_room->place != acts.place) {
            room.preamp_db = acts.preamp_db;
            room.place = acts.place;
            place_paths();
        }
        // However many taps were added since the last look, they make one knock: a count going
        // from 3 to 5 taps once.
        if (acts.taps > taps_seen) {
            ++room.taps;
            tap_microphones();
        }
        // On the first look just a playing file causes an action; a stopped one needs none.
        if ((!file_room && acts.playing) || (file_room && file_room->playing != acts.playing)) {
            play = acts.playing;
            room.playing = acts.playing;
        }
        // Must be worked out before listens_seen is overwritten below.
        listening = acts.listens > listens_seen && !acts.listen_file.empty();
        // Fewer than seen: the file was made anew, and counts from there.
        taps_seen = acts.taps;
        listens_seen = acts.listens;
        file_room = acts;
    }
    // Done after the state lock is released, because listen takes that lock itself and blocks for
    // the whole recording.
    if (play) {
        if (*play) {
            self.start_test_player(room_music(48000), true);
        } else {
            self.stop_test_player();
        }
    }
    if (listening) {
        listen(std::clamp(acts.listen_seconds, 0.0, room_longest_listen_seconds), acts.listen_file);
    }
}

namespace {

// A WAV file of 32-bit float samples, interleaved.
std::string float_wav(const std::vector<std::vector<float>>& channels, std::uint32_t rate) {
    const auto count = static_cast<std::uint32_t>(channels.size());
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    const auto data_bytes = static_cast<std::uint32_t>(frames * count * 4);
    std::string bytes;
    // Copies bytes as they lie in memory; WAV fields are little-endian, so this relies on a
    // little-endian host.
    const auto put = [&](const void* value, std::size_t size) { bytes.append(static_cast<const char*>(value), size); };
    const auto u32 = [&](std::uint32_t v) { put(&v, 4); };
    const auto u16 = [&](std::uint16_t v) { put(&v, 2); };
    bytes += "RIFF";
    // The size after this field: 4 bytes of WAVE, 24 of the format chunk and 8 of the data header,
    // plus the samples. The whole header is thus 44 bytes.
    u32(36 + data_bytes);
    bytes += "WAVEfmt ";
    u32(16);
    // Format tag 3 means IEEE float samples.
    u16(3);
    u16(static_cast<std::uint16_t>(count));
    u32(rate);
    u32(rate * count * 4);
    u16(static_cast<std::uint16_t>(count * 4));
    u16(32);
    bytes += "data";
    u32(data_bytes);
    for (std::size_t i = 0; i < frames; ++i) {
        // Indexes each channel up to the first one's length, so the channels must be equally long;
        // listen pads them before the call.
        for (const auto& channel : channels) put(&channel[i], 4);
    }
    return bytes;
}

}  // namespace

// Records all outputs for the given time, then writes the device that played the most energy. It
// blocks its caller, so the room thread takes no other acts meanwhile.
bool System::Impl::listen(double seconds, const std::filesystem::path& file) {
    self.set_recording(true);
    self.clear_recordings();
    {
        std::unique_lock lock(state);
        const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!stopping && std::chrono::steady_clock::now() < until) room_wake.wait_until(lock, until);
        if (stopping) return false;
    }
    std::vector<std::pair<ObjectId, std::uint32_t>> speakers;
    std::uint32_t rate = 48000;
    {
        // Copies the ids and channel counts out, so the recordings can be fetched without holding
        // the lock.
        std::lock_guard lock(state);
        for (const auto& [id, n] : nodes) {
            if (n->listed && n->alive && !n->gone && n->kind != Node::Kind::aggregate &&
                n->description.transport != transport::virtual_device && n->description.output_channels() > 0) {
                speakers.emplace_back(id, n->description.output_channels());
            }
        }
    }
    std::vector<std::vector<float>> loudest;
    // Below any real energy, so a silent device is still chosen over none; on a tie the first one
    // stays.
    double loudest_energy = -1;
    for (const auto& [id, channels] : speakers) {
        std::vector<std::vector<float>> heard;
        double energy = 0;
        for (std::uint32_t c = 0; c < channels; ++c) {
            heard.push_back(self.recorded(id, c));
            for (const float sample : heard.back()) energy += static_cast<double>(sample) * sample;
        }
        if (energy > loudest_energy) {
            loudest_energy = energy;
            loudest = std::move(heard);
            rate = static_cast<std::uint32_t>(self.nominal_rate(id));
        }
    }
    // The channels of one device start together; a channel never played is silence as long.
    std::size_t frames = 0;
    for (const auto& channel : loudest) frames = std::max(frames, channel.size());
    for (auto& channel : loudest) channel.resize(frames, 0.0f);
    self.set_recording(false);
    self.clear_recordings();
    // run_room_command polls for this name and reads the file once it exists, so the samples go
    // through a temporary name first.
    return files::replace_file(file, files::temporary_name_for(file.filename()), float_wav(loudest, rate)).has_value();
}

void System::Impl::start_room() {
    // Runs before the thread exists, so the seen counts are set before the first poll, and before
    // persist_mutex is locked below, since the call locks it too.
    take_room_from_state_file(true);
    std::lock_guard lock(persist_mutex);
    if (state_file && real_time != nullptr && !room_thread.joinable()) {
        room_thread = std::thread([this] { room_main(); });
    }
}

void System::Impl::room_main() {
    // A person's act lands within a poll: quick enough for a tap to show on a meter.
    constexpr auto poll = std::chrono::milliseconds(50);
    std::unique_lock lock(state);
    while (!stopping) {
        room_wake.wait_for(lock, poll);
        if (stopping) break;
        // The call locks state itself, so it must be free here; stopping is tested again once it
        // is retaken.
        lock.unlock();
        take_room_from_state_file(false);
        lock.lock();
    }
}

// --- The public calls ----------------------------------------------------------------------

void System::tap_microphones() {
    std::lock_guard lock(impl_->state);
    ++impl_->room.taps;
    impl_->tap_microphones();
}

// Changes the running system and leaves the state file as it is; the value holds until the file's
// own preamp or place changes.
void System::set_preamp_db(double db) {
    std::lock_guard lock(impl_->state);
    impl_->room.preamp_db = db;
    impl_->place_paths();
}

// An empty place puts the microphones back where the rig has them.
void System::place_microphones(std::optional<MicrophonePlace> place) {
    std::lock_guard lock(impl_->state);
    impl_->room.place = place;
    impl_->place_paths();
}

RoomActs System::room() const {
    std::lock_guard lock(impl_->state);
    return impl_->room;
}

// Returns the paths as placed, with move and preamp applied, not the rig's bases.
std::vector<AcousticPath> System::acoustic_paths() const {
    std::lock_guard lock(impl_->state);
    std::vector<AcousticPath> placed;
    for (const auto& entry : impl_->paths) placed.push_back(entry.path);
    return placed;
}

}  // namespace sonmerith::hal::sim
