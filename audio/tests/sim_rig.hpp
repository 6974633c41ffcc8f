#pragma once

// A simulated audio system on the manual clock, installed as the audio platform for one test.

#include "sonmerith/hal/hal.hpp"
#include "sonmerith/hal/sim/system.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace sonmerith::audio::test {

inline hal::sim::DeviceDescription sim_device(std::string uid, std::string name, std::vector<std::uint32_t> inputs,
                                              std::vector<std::uint32_t> outputs) {
    hal::sim::DeviceDescription d;
    d.uid = std::move(uid);
    d.name = std::move(name);
    d.input_buffers = std::move(inputs);
    d.output_buffers = std::move(outputs);
    return d;
}

class SimRig : public ::testing::Test {
protected:
    std::shared_ptr<hal::sim::System> system = std::make_shared<hal::sim::System>();
    hal::ScopedBackend installed{system};

    SimRig() { system->set_recording(); }

    hal::ObjectId add(hal::sim::DeviceDescription description) { return system->add_device(std::move(description)); }

    // Simulated time since the system started.
    std::chrono::nanoseconds now() { return system->time().now(); }
};

}  // namespace sonmerith::audio::test
