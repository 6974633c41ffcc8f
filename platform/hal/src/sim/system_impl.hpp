#pragma once

// The simulated system's shared state and the operations its source files share.
//
// Locks, in the order they may be taken:
//   followers_mutex  (moves of the default-output followers; never taken by IO cycles)
//   Node::io         (held by a device's IO cycle while its clients run; one at a time)
//   state            (everything else below; held briefly, never while calling out)
//   Tape / Notifier / ManualClock mutexes (leaves)

#include "clocks.hpp"
#include "node.hpp"
#include "notifier.hpp"
#include "state_file.hpp"
#include "unit.hpp"

#include "sonmerith/hal/sim/system.hpp"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sonmerith::hal::sim {

namespace detail {

// The test player: an application that plays to the default output.
class PlayerClient final : public Client {
public:
    PlayerClient(std::vector<std::vector<float>> channels, bool loop) : channels_(std::move(channels)), loop_(loop) {}
    void run(const Cycle& cycle) override;
    std::uint64_t position() const { return position_.load(std::memory_order_relaxed); }

private:
    std::vector<std::vector<float>> channels_;
    bool loop_ = false;
    std::atomic<std::uint64_t> position_{0};
};

struct PathEntry {
    std::uint32_t id;
    AcousticPath path;  // as the room makes it now
    AcousticPath base;  // as it was added: the rig's place, preamp at 0 dB
    double base_rate = 48000;  // the hearing device's rate then, which turns frames into distance
};

struct FaultEntry {
    Fault fault;
    std::uint32_t seen = 0;
    bool spent = false;
};

struct TimedChange {
    std::uint64_t due;
    std::uint64_t sequence;
    std::function<void()> action;
};

}  // namespace detail

struct System::Impl final : detail::EventSource {
    explicit Impl(System& self, Options options);
    ~Impl() override;

    System& self;
    const Options options;
    std::unique_ptr<TimeSource> clock;
    detail::RealTimeClock* real_time = nullptr;  // set on the real-time clock
    detail::Notifier notifier;

    mutable std::mutex state;
    std::map<ObjectId, std::unique_ptr<detail::Node>> nodes;
    ObjectId next_object = 100;
    ObjectId default_output = no_object;
    std::map<UnitId, std::unique_ptr<detail::Unit>> units;
    UnitId next_unit = 1;
    IoProcId next_proc = 1;
    std::vector<detail::PathEntry> paths;
    std::uint32_t next_path = 1;
    std::vector<detail::FaultEntry> faults;
    std::atomic<int> fault_count{0};
    std::vector<detail::TimedChange> timed;  // kept sorted by (due, sequence)
    std::uint64_t timed_sequence = 0;
    std::vector<std::unique_ptr<AggregateDescription>> aggregates;

    // Followers of the default output: the test player and running default-output units.
    std::mutex followers_mutex;
    std::unique_ptr<detail::PlayerClient> player;
    detail::Node* player_node = nullptr;

    std::mutex persist_mutex;  // guards state_file
    std::optional<detail::StateFile> state_file;
    // The default output another process stored for a device this system does not list (yet):
    // a device published later — the plug-in host's virtual device — becomes the default output
    // when it appears, as it was when that process left. A default output chosen here since then
    // outranks it. Guarded by `state`.
    std::optional<std::string> stored_default_uid;
    // Whether devices keep what they play for recorded() (System::set_recording). Guarded by
    // `state`.
    bool recording = false;

    // The room (room.hpp). Guarded by `state`.
    RoomActs room;
    // Real-time clock with a state file: a thread that takes over the room acts another
    // process stores there.
    std::thread room_thread;
    std::condition_variable room_wake;
    std::uint64_t taps_seen = 0;          // the file's tap count already answered
    std::optional<RoomActs> file_room;   // the file's acts at the last look
    std::uint64_t listens_seen = 0;

    // Real-time clock: timed changes run on their own thread.
    std::thread timer_thread;
    std::condition_variable timer_wake;
    bool stopping = false;

    // --- EventSource (manual clock) ---
    std::optional<std::uint64_t> next_event_time() override;
    void run_next_event(std::uint64_t now) override;

    // --- Lookup (state held) ---
    detail::Node* node(ObjectId id) const;
    detail::Node* live_node(ObjectId id) const;  // exists, alive and not removed

    // --- Faults (state not held) ---
    // The injected answer for this call, if a rule strikes it.
    std::optional<Fault> strike(Call call, ObjectId object, const PropertyAddress* address);

    // --- Clients and cycles ---
    // Adds / removes a running client, starting or stopping the device's clock; waits for a
    // running cycle of the device unless called from inside it.
    void attach(detail::Node& node, detail::Client& client);
    void detach(detail::Node& node, detail::Client& client);
    bool schedulable(const detail::Node& node) const;  // state held
    void start_clock(detail::Node& node, std::uint64_t now);  // state held
    void reschedule(detail::Node& node);  // state held; after a timeline change
    void run_cycle(detail::Node& node, std::uint64_t now);
    void gather_input(detail::Node& node, std::uint32_t frames, bool& delivered);
    void deliver_output(detail::Node& node, std::int64_t position, std::uint32_t frames, const TimeStamp& output_time);
    void snapshot_sources(detail::Node& node, std::int64_t input_position,
                          const TimeStamp& input_time);  // state held
    void io_thread_main(detail::Node* node);
    void ensure_io_thread(detail::Node& node);  // state held
    void wake_io(detail::Node& node);

    // --- Nodes ---
    ObjectId add_node(std::unique_ptr<detail::Node> node);  // state held
    // Adds the node, announces it, and makes it the default output when there is none.
    ObjectId added(std::unique_ptr<detail::Node> node);
    void set_rate(detail::Node& node, double rate);  // state held; re-anchors
    void apply_rate_and_notify(ObjectId device, double rate, bool persist);
    Status write_nominal_rate(ObjectId device, double rate);
    void schedule(std::uint64_t due, std::function<void()> action);
    void timer_main();

    // --- Default output ---
    Status change_default_output(ObjectId device, bool persist);
    void move_followers(detail::Node* from, detail::Node* to);
    ObjectId first_output_device() const;  // state held
    // Takes over what another process stored in the state file since the last look.
    void refresh_persisted_state();

    // --- The room (room.cpp) ---
    void place_path(detail::PathEntry& entry);  // state held; the path where the room puts it now
    void place_paths();                         // state held
    void tap_microphones();                     // state held
    // The acts from the state file: the place and the preamp, and a tap for each new tap
    // (none for those counted before the first look).
    void take_room_from_state_file(bool first_look);
    // Takes the file's acts as they are and, on the real-time clock, starts watching it.
    void start_room();
    void room_main();
    // Records what the speakers play for `seconds` and writes the loudest to `file` (room
    // thread; false when stopped meanwhile).
    bool listen(double seconds, const std::filesystem::path& file);

    // --- Units ---
    detail::Unit* unit(UnitId id) const;  // state held
    ObjectId unit_fault_object(UnitId id) const;
};

}  // namespace sonmerith::hal::sim
