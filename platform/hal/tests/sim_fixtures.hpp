#pragma once

// Small rigs and recording callbacks shared by the simulated system's tests.

#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/system.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sonmerith::hal::testing {

inline sim::DeviceDescription device(std::string uid, std::vector<std::uint32_t> inputs,
                                     std::vector<std::uint32_t> outputs, std::uint32_t frames = 512) {
    sim::DeviceDescription d;
    d.name = uid + " device";
    d.uid = std::move(uid);
    d.input_buffers = std::move(inputs);
    d.output_buffers = std::move(outputs);
    d.frames = sim::FramesPerCallback::fixed(frames);
    return d;
}

// What an IO proc saw, cycle by cycle (manual clock: read after the advance returns).
struct ProcLog {
    struct Entry {
        TimeStamp now, input_time, output_time;
        std::uint32_t frames = 0;
        std::size_t input_buffers = 0;
        std::vector<float> first_input_channel;
    };
    std::vector<Entry> entries;
    // Written to output channel 0 of every cycle: a running ramp 1, 2, 3, ...
    bool write_ramp = false;
    float next_ramp = 1;

    static Status proc(ObjectId, const TimeStamp& now, ConstBufferList input, const TimeStamp& input_time,
                       BufferList output, const TimeStamp& output_time, void* client) {
        auto* log = static_cast<ProcLog*>(client);
        Entry e;
        e.now = now;
        e.input_time = input_time;
        e.output_time = output_time;
        e.input_buffers = input.size();
        if (!output.empty()) e.frames = output[0].frames();
        if (!input.empty()) {
            e.frames = input[0].frames();
            for (std::uint32_t i = 0; i < input[0].frames(); ++i) {
                e.first_input_channel.push_back(input[0].data[i * input[0].channels]);
            }
        }
        if (log->write_ramp && !output.empty()) {
            for (std::uint32_t i = 0; i < output[0].frames(); ++i) {
                output[0].data[i * output[0].channels] = log->next_ramp++;
            }
        }
        log->entries.push_back(std::move(e));
        return status::ok;
    }
};

// Counts listener calls and remembers on which thread they ran.
struct ListenerLog {
    std::mutex mutex;
    std::vector<std::pair<ObjectId, PropertyAddress>> calls;
    std::vector<std::thread::id> threads;

    static Status proc(ObjectId object, std::span<const PropertyAddress> addresses, void* client) {
        auto* log = static_cast<ListenerLog*>(client);
        std::lock_guard lock(log->mutex);
        for (const auto& a : addresses) log->calls.emplace_back(object, a);
        log->threads.push_back(std::this_thread::get_id());
        return status::ok;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return calls.size();
    }
};

// Every input sample an IO proc saw, with its position on the device's clock.
template <typename Check>
void for_each_input_sample(const ProcLog& log, Check check) {
    for (const auto& cycle : log.entries) {
        for (std::size_t i = 0; i < cycle.first_input_channel.size(); ++i) {
            check(static_cast<std::int64_t>(cycle.input_time.sample_time) + static_cast<std::int64_t>(i),
                  cycle.first_input_channel[i]);
        }
    }
}

// A fresh manual-clock system, installed for the test.
class SimTest : public ::testing::Test {
protected:
    std::shared_ptr<sim::System> system = std::make_shared<sim::System>();
    ScopedBackend installed{system};

    SimTest() { system->set_recording(); }

    IoProcId start_logging(ObjectId id, ProcLog& log) {
        IoProcId proc = no_io_proc;
        EXPECT_EQ(create_io_proc(id, ProcLog::proc, &log, proc), status::ok);
        EXPECT_EQ(start_io_proc(id, proc), status::ok);
        return proc;
    }

    // The sample a device played at a position (silence outside its recording).
    float played(ObjectId id, std::uint32_t channel, std::int64_t position) {
        const auto recording = system->recorded(id, channel);
        const auto index = position - system->recording_start(id);
        if (index < 0 || index >= static_cast<std::int64_t>(recording.size())) return 0.0f;
        return recording[static_cast<std::size_t>(index)];
    }
};

}  // namespace sonmerith::hal::testing
