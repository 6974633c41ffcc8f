#pragma once

// The simulated audio system: a hal::Backend whose devices, clocks and signals are simulated.
//
// Objects. The system object (hal::system_object) lists the devices in the order they were
// added; ids start at 100 and are never reused. Each device answers uid, name,
// stream_configuration (input and output scope), nominal_rate (settable), available_rates,
// transport_type and alive; the system object answers devices and default_output (settable).
// An unplugged device keeps its id but answers only `alive` (0); everything else is
// status::bad_object.
//
// Clocks. Every device has its own timeline: position = frames since the system started, at
// nominal rate × (1 + ppm/1e6) against host time, re-anchored on a rate change. A device with
// running clients (IO procs, units, the test player, an aggregate) runs IO cycles: a cycle at
// position P with n frames runs at the host time of P, hands its clients the input frames
// [P − L, P − L + n) and output frames [P, P + n), where L is the largest cycle the device can
// ask for, and then mixes, records and plays what the clients wrote.
//   - Manual clock (tests): simulated time moves only when some thread sleeps through the
//     system's time source (System::advance, hal::sleep_for). The sleeping thread runs every
//     IO cycle and timed change that falls due, inline and in time order, and wakes other
//     sleepers at their deadlines, giving each a short real-time grace to go back to sleep
//     before time moves on. A thread that sleeps while no other does runs ahead at full
//     speed; hold_clock() and await_sleepers() keep background threads in step with the
//     test thread. Ten simulated minutes take well under a second. IO callbacks must not
//     sleep (the manual clock aborts the process when one does).
//   - Real-time clock (integration tests, running programs): one IO thread per running device
//     sleeps to each cycle's host time on the steady clock.
//
// Signals. Once a test asks for it (set_recording), every output channel is recorded
// (recorded()); a system records nothing by default, so a running program keeps no copy of
// what it plays. Input channels come from generators (DeviceDescription::inputs, set_input),
// from acoustic paths and from a device's own output when it is a loopback device. Acoustic
// path X.out k → Y.in j: Y's input sample at position q is gain × X's output sample at X's
// position at the same host time, minus delay_frames; for devices at the same rate and ppm
// that is exactly position q − delay_frames of X.
//
// Notifications. Listeners run on one notification thread, never inside the call that made
// the change; flush_notifications() waits until every queued notification has been handled.
//
// Concurrency. Control calls take the system's state lock briefly and never call out while
// holding it; an IO cycle holds only its device's IO lock while clients run, which is what
// makes stopping synchronous: a stop takes that lock. A callback may stop its own proc or
// unit (it leaves when the cycle ends) but must not start or stop clients of other devices.

#include "sonmerith/hal/backend.hpp"
#include "sonmerith/hal/sim/device_description.hpp"
#include "sonmerith/hal/sim/fault.hpp"
#include "sonmerith/hal/sim/published_device.hpp"
#include "sonmerith/hal/sim/room.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace sonmerith::hal::sim {

struct Rig;

// Device X's output channel → device Y's input channel.
struct AcousticPath {
    ObjectId from = no_object;
    std::uint32_t output_channel = 0;
    ObjectId to = no_object;
    std::uint32_t input_channel = 0;
    std::uint32_t delay_frames = 0;
    float gain = 1.0f;
};

enum class ClockMode { manual, real_time };

struct SystemOptions {
    ClockMode clock = ClockMode::manual;
    // When set, the default output and the nominal rates are kept in this file so that other
    // processes on the same rig see them (written atomically, re-read when it changes).
    std::optional<std::filesystem::path> state_file;
    // The level (dBFS RMS, before the preamp) of the hiss every microphone of the room hears
    // (room.hpp): a quiet room and a microphone's own noise. None: the microphones hear only
    // what reaches them.
    std::optional<double> room_noise_dbfs;
    // Manual clock: real time a woken sleeper gets to sleep again before time moves on.
    std::chrono::milliseconds wake_grace{20};
};

class System final : public Backend {
public:
    using Options = SystemOptions;

    explicit System(Options options = {});
    ~System() override;
    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // The system a running program uses: the rig from the JSON file named by
    // SONMERITH_SIM_AUDIO (its state file beside it, "<file>.state"), else the built-in rig
    // (state in ~/.local/state, the home alone deciding), on the real-time clock.
    static std::shared_ptr<System> for_running_program();
    // A system with the devices of a rig.
    static std::shared_ptr<System> from_rig(const Rig& rig, Options options = {});

    // --- Rig --------------------------------------------------------------------------------
    ObjectId add_device(DeviceDescription description);
    // A device whose inside is implemented elsewhere (see published_device.hpp).
    ObjectId publish_device(DeviceDescription description, std::shared_ptr<PublishedDevice> device);
    // The published device's rate has changed (after request_nominal_rate accepted it).
    void apply_published_rate(ObjectId device, double rate);
    // Tells listeners that properties of the device changed.
    void notify_published_change(ObjectId device, std::vector<PropertyAddress> addresses);
    // Stops keeping state in the state file (SystemOptions::state_file): from now on the default
    // output and the nominal rates change in this process only. A program that ends calls it
    // before it takes down the devices it hosts itself (the plug-in host's), so that their leaving
    // does not reach other processes as if the user had moved the default output.
    void detach_state_file();
    // The listed, alive device with this UID.
    std::optional<ObjectId> find_device(std::string_view uid) const;
    ObjectId default_output() const;
    double nominal_rate(ObjectId device) const;

    // --- User actions -----------------------------------------------------------------------
    // The device disappears: it leaves the device list, answers alive = 0, runs no more
    // cycles, and the default output moves to the first listed output device when it was the
    // default. Listeners of `alive`, of the device list and (when it moved) of the default
    // output fire.
    void unplug(ObjectId device);
    // The same device comes back under a new id (appended to the device list).
    ObjectId replug(ObjectId unplugged);
    // Someone else changed the device's rate: applied at once, listeners fire.
    void change_rate_from_outside(ObjectId device, double rate);
    // The user picked another default output.
    void set_default_output_from_outside(ObjectId device);
    // The room (room.hpp): a knock on every microphone, heard from now on through its preamp;
    // the preamp's gain; the microphones moved (nullopt: back where the rig's delays put them).
    // A system with a state file also takes these from it (a real-time one keeps watching it).
    void tap_microphones();
    void set_preamp_db(double db);
    void place_microphones(std::optional<MicrophonePlace> place);
    // What was done in the room so far (taps: those this system heard).
    RoomActs room() const;
    // A stalled device runs no cycles; when it resumes, it carries on from where its clock
    // is then (the frames in between are never delivered).
    void stall(ObjectId device, bool stalled = true);

    // --- Signals ----------------------------------------------------------------------------
    void set_input(ObjectId device, std::uint32_t input_channel, Generator generator);
    // The room moves it with the microphone and scales it by the preamp (room.hpp).
    std::uint32_t add_acoustic_path(const AcousticPath& path);
    // Every acoustic path as the room makes it now, in the order they were added.
    std::vector<AcousticPath> acoustic_paths() const;
    void remove_acoustic_path(std::uint32_t path_id);
    // Tests ask for recordings: from now on (on) every device, present and added later, keeps
    // what it plays for recorded(), up to its description's record_frames. Off by default.
    void set_recording(bool on = true);
    // What the device played on an output channel, from its first played cycle on (gaps are
    // zeros) while recording was on, up to the description's record_frames; empty when
    // recording was never on.
    std::vector<float> recorded(ObjectId device, std::uint32_t output_channel) const;
    // The device position of recorded(...)[0]; -1 while nothing was recorded.
    std::int64_t recording_start(ObjectId device) const;
    void clear_recordings();
    // A player like any application: plays `channels` (one vector per output channel, from
    // channel 0) to whatever device is the default output at the moment, moving when the
    // default changes; silence after the end, or from the start again when it loops. Replaces a
    // running player.
    void start_test_player(std::vector<std::vector<float>> channels, bool loop = false);
    void stop_test_player();
    // Frames the player has played so far.
    std::uint64_t test_player_position() const;

    // --- Faults -----------------------------------------------------------------------------
    void inject(const Fault& fault);
    void clear_faults();
    void set_rate_behaviour(ObjectId device, RateBehaviour behaviour);
    // Units on the device read back `reported` as their channel map, whatever was set; an
    // empty list stops the lie.
    void lie_about_channel_map(ObjectId device, std::vector<std::int32_t> reported);

    // --- Time and notifications ---------------------------------------------------------------
    // Sleeps `duration` through the system's time source (manual clock: advances time).
    void advance(std::chrono::nanoseconds duration);
    // Manual clock: waits (in real time, up to `timeout`) until `count` threads sleep on the
    // clock, so that a test advances time only once the threads it started are waiting on
    // it. False on a time-out or on the real-time clock. The default is generous: it returns
    // as soon as the threads sleep, and a sanitized build on two busy cores is slow to get
    // there.
    bool await_sleepers(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    void flush_notifications();

    // Manual clock: while a hold lives, only the thread that took it moves simulated time
    // (by sleeping or advancing); other threads' sleeps wait for it and wake in step with
    // it. Without a hold any sleeping thread moves time, so a thread that sleeps alone runs
    // ahead at full speed. Release the hold before blocking on anything other than the
    // clock (joining a thread that sleeps, say).
    class ClockHold {
    public:
        explicit ClockHold(System& system);
        ~ClockHold();
        ClockHold(const ClockHold&) = delete;
        ClockHold& operator=(const ClockHold&) = delete;

    private:
        System& system_;
    };
    ClockHold hold_clock() { return ClockHold(*this); }

    // --- Inspection ----------------------------------------------------------------------------
    struct Counters {
        std::uint64_t cycles = 0;
        std::uint64_t frames = 0;         // frames delivered over all cycles
        std::int64_t next_position = 0;   // position of the next cycle's first output frame
    };
    Counters counters(ObjectId device) const;
    // True while the device has running clients (whether or not it is stalled).
    bool is_running(ObjectId device) const;

    // What clients built through the Backend calls and have not taken down yet, so that a
    // test can tell that a component left nothing behind.
    struct Leftovers {
        std::vector<ObjectId> aggregates;  // not destroyed, oldest first
        std::size_t io_procs = 0;          // created and not destroyed (an aggregate's go with it)
        std::size_t running_io_procs = 0;  // of those, started and not stopped
        std::size_t listeners = 0;         // property listeners added and not removed
    };
    Leftovers leftovers() const;
    // Every aggregate that create_aggregate built, as it was described, oldest first.
    std::vector<AggregateDescription> aggregate_descriptions() const;
    // True on a thread while it is inside a client's IO proc (tests count what callbacks do).
    static bool in_io_proc_on_this_thread();

    // --- Backend ------------------------------------------------------------------------------
    bool has_property(ObjectId object, const PropertyAddress& address) override;
    Status is_property_settable(ObjectId object, const PropertyAddress& address, bool& settable) override;
    Status property_size(ObjectId object, const PropertyAddress& address, std::uint32_t& size) override;
    Status read_property(ObjectId object, const PropertyAddress& address, std::uint32_t& size, void* data) override;
    Status write_property(ObjectId object, const PropertyAddress& address, std::uint32_t size,
                          const void* data) override;
    Status add_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client) override;
    Status remove_listener(ObjectId object, const PropertyAddress& address, ListenerProc proc, void* client) override;
    Status create_io_proc(ObjectId device, IoProc proc, void* client, IoProcId& id) override;
    Status destroy_io_proc(ObjectId device, IoProcId id) override;
    Status start_io_proc(ObjectId device, IoProcId id) override;
    Status stop_io_proc(ObjectId device, IoProcId id) override;
    Status create_aggregate(const AggregateDescription& description, ObjectId& id) override;
    Status destroy_aggregate(ObjectId id) override;
    Status unit_create(UnitKind kind, UnitId& id) override;
    Status unit_dispose(UnitId unit) override;
    Status unit_property_size(UnitId unit, const PropertyAddress& address, std::uint32_t& size) override;
    Status unit_read_property(UnitId unit, const PropertyAddress& address, std::uint32_t& size, void* data) override;
    Status unit_write_property(UnitId unit, const PropertyAddress& address, std::uint32_t size,
                               const void* data) override;
    Status unit_set_input_callback(UnitId unit, RenderProc proc, void* client) override;
    Status unit_set_render_callback(UnitId unit, RenderProc proc, void* client) override;
    Status unit_initialize(UnitId unit) override;
    Status unit_uninitialize(UnitId unit) override;
    Status unit_start(UnitId unit) override;
    Status unit_stop(UnitId unit) override;
    Status unit_render(UnitId unit, std::uint32_t& flags, const TimeStamp& time, std::uint32_t bus,
                       std::uint32_t frames, BufferList buffers) override;
    TimeSource& time() override;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sonmerith::hal::sim
