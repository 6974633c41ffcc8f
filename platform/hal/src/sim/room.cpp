// The room around the microphones (room.hpp): where the acts land in the acoustic paths and in
// the microphones' input, and how they travel through the state file.

#include "system_impl.hpp"

#include "sonmerith/hal/sim/rig.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

namespace sonmerith::hal::sim {

using detail::Node;

namespace {

constexpr double kTapHz = 150.0;
constexpr double kTapDecaySeconds = 0.006;

// The damped sine's own first peak, so that the knock peaks at room_tap_peak.
double tap_shape_peak() {
    const double omega = 2.0 * std::numbers::pi * kTapHz;
    const double at = std::atan(omega * kTapDecaySeconds) / omega;
    return std::exp(-at / kTapDecaySeconds) * std::sin(omega * at);
}

double decibels_to_gain(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace

float room_tap_sample(std::int64_t frame, double rate) {
    if (frame < 0 || rate <= 0 || static_cast<double>(frame) >= room_tap_seconds * rate) return 0.0f;
    const double t = static_cast<double>(frame) / rate;
    const double shape = std::exp(-t / kTapDecaySeconds) * std::sin(2.0 * std::numbers::pi * kTapHz * t);
    return static_cast<float>(room_tap_peak * shape / tap_shape_peak());
}

std::optional<std::filesystem::path> running_program_state_file() {
    if (const char* rig = std::getenv("SONMERITH_SIM_AUDIO"); rig != nullptr && *rig && load_rig(rig)) {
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

// --- The paths -----------------------------------------------------------------------------

void System::Impl::place_path(detail::PathEntry& entry) {
    const AcousticPath& base = entry.base;
    AcousticPath placed = base;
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
            auto& side = other.base.output_channel % 2 == 0 ? left : right;
            const auto distance = static_cast<double>(other.base.delay_frames);
            if (!side || distance < *side) side = distance;
        }
        const double rig_x = left && right ? (*left - *right) / 2.0 : 0.0;
        const auto rig_distance = static_cast<double>(base.delay_frames);
        const double speaker_x = base.output_channel % 2 == 0 ? rig_x - rig_distance : rig_x + rig_distance;
        const double dx = speaker_x - room.place->right_cm * frames_per_cm;
        const double dy = room.place->forward_cm * frames_per_cm;
        // Not closer than a frame: a microphone on the speaker's cone still hears it once.
        const double distance = std::max(std::hypot(dx, dy), 1.0);
        placed.delay_frames = static_cast<std::uint32_t>(std::llround(distance));
        placed.gain = static_cast<float>(static_cast<double>(base.gain) * rig_distance / distance);
    }
    placed.gain = static_cast<float>(static_cast<double>(placed.gain) * decibels_to_gain(room.preamp_db));
    entry.path = placed;
}

void System::Impl::place_paths() {
    for (auto& entry : paths) place_path(entry);
}

void System::Impl::tap_microphones() {
    const auto now = static_cast<double>(clock->now_ns());
    const auto gain = static_cast<float>(decibels_to_gain(room.preamp_db));
    for (const auto& entry : paths) {
        Node* heard = live_node(entry.path.to);
        if (heard == nullptr || heard->kind == Node::Kind::aggregate) continue;
        // From the next frame the device takes in: never into input already delivered.
        heard->tap_position = static_cast<std::int64_t>(std::ceil(heard->clock().position_at(now)));
        heard->tap_gain = gain;
    }
}

void System::Impl::take_room_from_state_file(bool first_look) {
    std::optional<std::filesystem::path> path;
    {
        std::lock_guard lock(persist_mutex);
        if (state_file) path = state_file->path();
    }
    if (!path) return;
    const RoomActs acts = read_room(*path);
    std::lock_guard lock(state);
    // Taps stored before this system started were heard by the systems of their time.
    if (first_look) taps_seen = acts.taps;
    if (!file_room || file_room->preamp_db != acts.preamp_db || file_room->place != acts.place) {
        room.preamp_db = acts.preamp_db;
        room.place = acts.place;
        place_paths();
    }
    if (acts.taps > taps_seen) {
        ++room.taps;
        tap_microphones();
    }
    // Fewer taps than seen: the file was made anew, and counts from there.
    taps_seen = acts.taps;
    file_room = acts;
}

void System::Impl::room_main() {
    // A person's act lands within a poll: quick enough for a tap to show on a meter.
    constexpr auto poll = std::chrono::milliseconds(50);
    std::unique_lock lock(state);
    while (!stopping) {
        room_wake.wait_for(lock, poll);
        if (stopping) break;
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

void System::set_preamp_db(double db) {
    std::lock_guard lock(impl_->state);
    impl_->room.preamp_db = db;
    impl_->place_paths();
}

void System::place_microphones(std::optional<MicrophonePlace> place) {
    std::lock_guard lock(impl_->state);
    impl_->room.place = place;
    impl_->place_paths();
}

RoomActs System::room() const {
    std::lock_guard lock(impl_->state);
    return impl_->room;
}

std::vector<AcousticPath> System::acoustic_paths() const {
    std::lock_guard lock(impl_->state);
    std::vector<AcousticPath> placed;
    for (const auto& entry : impl_->paths) placed.push_back(entry.path);
    return placed;
}

}  // namespace sonmerith::hal::sim
