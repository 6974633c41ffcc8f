#pragma once

// An output unit inside the simulated system and the client through which it takes part in
// its device's IO cycles.

#include "node.hpp"

#include "sonmerith/hal/unit_types.hpp"

#include <memory>
#include <vector>

namespace sonmerith::hal::sim::detail {

class UnitClient;

struct Unit {
    UnitId id = no_unit;
    UnitKind kind = UnitKind::device_output;
    ObjectId device = no_object;  // set by the program (device_output) or the default output
    bool output_enabled = true;
    bool input_enabled = false;
    StreamFormat render_format = float_format(48000, 2, false);   // input scope, element 0
    StreamFormat capture_format = float_format(48000, 2, false);  // output scope, element 1
    std::vector<std::int32_t> output_map;  // empty: channel i feeds channel i
    std::vector<std::int32_t> input_map;
    RenderProc input_proc = nullptr;
    void* input_client = nullptr;
    RenderProc render_proc = nullptr;
    void* render_client = nullptr;
    bool initialized = false;
    bool running = false;
    Node* node = nullptr;  // where it runs while running
    std::unique_ptr<UnitClient> client;
};

class UnitClient final : public Client {
public:
    explicit UnitClient(Unit& unit) : unit_(unit) {}

    // Sizes the buffers for the node's largest cycle (control thread, before attaching).
    void prepare(const Node& node);
    void run(const Cycle& cycle) override;
    // unit_render from inside the input callback.
    Status render(std::uint32_t bus, std::uint32_t frames, BufferList buffers);
    const Unit& unit() const { return unit_; }

private:
    void capture(const Cycle& cycle);
    void play(const Cycle& cycle);

    Unit& unit_;
    std::uint32_t max_frames_ = 0;
    std::vector<float> captured_;  // capture channels, channel after channel
    std::vector<float> interleaved_;
    std::vector<AudioBuffer> own_buffers_;
    BufferSet rendered_;
    std::vector<AudioBuffer> handed_;  // the descriptors the render callback sees
    std::uint32_t delivered_ = 0;
};

// The unit whose input callback runs on this thread, if any.
UnitClient*& rendering_unit();

}  // namespace sonmerith::hal::sim::detail
