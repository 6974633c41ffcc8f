#pragma once

// The inside of one simulated audio device (a plain device, a published one or an aggregate):
// its description, timeline, clients and the IO cycle's working storage.

#include "buffer_set.hpp"
#include "tape.hpp"

#include "sonmerith/hal/aggregate_description.hpp"
#include "sonmerith/hal/callbacks.hpp"
#include "sonmerith/hal/sim/device_description.hpp"
#include "sonmerith/hal/sim/published_device.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sonmerith::hal::sim::detail {

// A device's clock: position = anchor_position + (host − anchor_ns) × rate / 1e9, where rate
// is the actual rate (nominal rate with the ppm offset).
struct Timeline {
    std::uint64_t anchor_ns = 0;
    double anchor_position = 0;
    double rate = 48000;

    double position_at(double host_ns) const {
        return anchor_position + (host_ns - static_cast<double>(anchor_ns)) * rate / 1e9;
    }
    double host_at(double position) const {
        return static_cast<double>(anchor_ns) + (position - anchor_position) * 1e9 / rate;
    }
    std::uint64_t due_ns(std::int64_t position) const {
        const double host = std::ceil(host_at(static_cast<double>(position)));
        return host <= 0 ? 0 : static_cast<std::uint64_t>(host);
    }
};

// What one IO cycle hands each client.
struct Cycle {
    ObjectId device = no_object;
    std::uint32_t frames = 0;
    TimeStamp now;
    TimeStamp input_time;
    TimeStamp output_time;
    ConstBufferList input;  // empty when the device delivers no input
    BufferSet* mix = nullptr;
};

// Something that takes part in a device's IO cycles.
class Client {
public:
    virtual ~Client() = default;
    virtual void run(const Cycle& cycle) = 0;
    // In the device's running list (changed with io and the state lock held).
    bool attached = false;
    // Stopped from inside a callback of the device's current cycle: leaves after the cycle.
    bool stop_requested = false;
};

class IoProcClient final : public Client {
public:
    IoProcClient(IoProcId proc_id, IoProc callback, void* client_data)
        : id(proc_id), proc(callback), client(client_data) {}
    void run(const Cycle& cycle) override;

    const IoProcId id;
    const IoProc proc;
    void* const client;
    BufferSet output;                   // this proc's own zeroed output, mixed in after the call
    std::vector<AudioBuffer> handed;    // the descriptors the proc sees (it may scribble on them)
};

class Node;

// One device inside an aggregate (a plain device is its own single part).
struct Part {
    Node* node = nullptr;
    std::int64_t offset = 0;  // part position = aggregate position + offset
    std::uint32_t first_input_channel = 0;
    std::uint32_t first_output_channel = 0;
    std::uint32_t first_input_buffer = 0;
    std::uint32_t first_output_buffer = 0;
};

// One input contribution of a cycle, taken under the state lock at the cycle's start.
struct Source {
    enum class Kind { generator, path, published, tap, hiss } kind = Kind::generator;
    std::uint32_t channel = 0;  // input channel of the cycle's buffer list
    Generator generator;
    std::int64_t first_position = 0;  // generator, tap: position of the first input frame
    std::int64_t tap_position = 0;    // tap: where the knock starts
                                      // hiss: the channel's own seed
    double nominal_rate = 48000;
    const Tape* tape = nullptr;       // path: the source device's tape
    std::uint32_t tape_channel = 0;
    double tape_first = 0;            // source position heard by the first input frame
    double tape_slope = 1;
    std::int64_t delay = 0;
    float gain = 1;
    const Part* part = nullptr;       // published: the part whose device fills its buffers
    TimeStamp input_time;
};

class Node {
public:
    enum class Kind { device, published, aggregate };

    ObjectId id = no_object;
    Kind kind = Kind::device;
    DeviceDescription description;  // aggregates: made up from the sub-devices
    std::shared_ptr<PublishedDevice> published;
    bool alive = true;
    bool listed = true;
    bool gone = false;     // unplugged: answers only `alive`
    bool removed = false;  // a destroyed aggregate: answers nothing
    bool lying = false;
    std::vector<std::int32_t> reported_map;
    std::vector<Generator> inputs;  // by input channel
    // The last knock on the device's microphones (state lock): where it starts and how loud.
    std::optional<std::int64_t> tap_position;
    float tap_gain = 1;

    Timeline timeline;        // aggregates use their main sub-device's
    Node* main = nullptr;     // aggregates
    std::vector<Part> parts;  // aggregates: the sub-devices; devices: themselves
    AggregateDescription* aggregate = nullptr;

    // Scheduling (state lock).
    std::int64_t next_position = 0;
    std::uint32_t next_frames = 0;
    std::uint64_t frame_index = 0;
    std::uint64_t jitter_state = 0;
    std::uint64_t next_due = 0;
    bool stalled = false;
    std::uint64_t cycles = 0;
    std::uint64_t frames_total = 0;

    // Clients. `running` changes only with both io and the state lock held, so a cycle
    // (which holds io) reads it without the state lock.
    std::map<IoProcId, std::unique_ptr<IoProcClient>> procs;
    std::vector<Client*> running;

    // The IO cycle.
    std::mutex io;
    std::atomic<std::thread::id> cycle_thread{};
    BufferSet input;
    BufferSet mix;
    std::vector<Source> sources;

    // Real-time clock: the device's IO thread.
    std::thread thread;
    std::condition_variable wake;
    bool thread_exit = false;

    Tape tape;

    std::uint32_t max_frames() const { return description.frames.largest(); }
    const Timeline& clock() const { return main != nullptr ? main->timeline : timeline; }
    bool in_cycle_on_this_thread() const {
        return cycle_thread.load(std::memory_order_acquire) == std::this_thread::get_id();
    }
};

}  // namespace sonmerith::hal::sim::detail
