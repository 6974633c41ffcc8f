// IO cycles: when a device runs them, what its clients get, and where their output goes.

#include "system_impl.hpp"

#include <algorithm>
#include <cmath>

namespace sonmerith::hal::sim {

using detail::Node;

namespace {

// Rounds the host time to whole nanoseconds and holds it at 0, because a position before the start
// of host time would wrap to a huge unsigned value.
TimeStamp stamp(const detail::Timeline& timeline, std::int64_t position) {
    const long long host = std::llround(timeline.host_at(static_cast<double>(position)));
    TimeStamp t;
    t.sample_time = static_cast<double>(position);
    t.host_time = host <= 0 ? 0 : static_cast<std::uint64_t>(host);
    t.flags = time_flags::sample_time_valid | time_flags::host_time_valid;
    return t;
}

// Moves only the sample time. The host time stays, since the shifted position names the same
// moment counted on another device's timeline.
TimeStamp shifted(TimeStamp t, std::int64_t offset) {
    t.sample_time += static_cast<double>(offset);
    return t;
}

void published_started(Node& n) {
    for (const auto& part : n.parts) {
        if (part.node->published != nullptr) part.node->published->io_started();
    }
}

void published_stopped(Node& n) {
    for (const auto& part : n.parts) {
        if (part.node->published != nullptr) part.node->published->io_stopped();
    }
}

}  // namespace

namespace {

// Kept per thread, so that a thread asking while a callback runs elsewhere still gets false.
thread_local bool inside_io_proc = false;

}  // namespace

bool System::in_io_proc_on_this_thread() { return inside_io_proc; }

// The proc works on `handed`, a copy of the buffer descriptors, so a callback that changes a
// pointer or byte size there does not affect `own`, which is what gets mixed. `handed` must
// already have as many entries as `output`. The zeroing also sets the byte sizes that add relies
// on, and makes a proc that writes nothing contribute silence.
void detail::IoProcClient::run(const Cycle& cycle) {
    output.zero(cycle.frames);
    const BufferList own = output.list();
    std::copy(own.begin(), own.end(), handed.begin());
    inside_io_proc = true;
    proc(cycle.device, cycle.now, cycle.input, cycle.input_time, BufferList(handed), cycle.output_time, client);
    inside_io_proc = false;
    cycle.mix->add(own, cycle.frames);
}

// Reads fields guarded by `state`, so the caller holds that lock.
bool System::Impl::schedulable(const Node& n) const {
    return n.alive && !n.gone && !n.removed && !n.stalled && !n.running.empty();
}

// Called with `state` held when a device gets its first client. It picks the first whole position
// not before `now`, and the max keeps positions from running backwards on a restart: with
// next_position at 1024 and the clock at 900, the next cycle still begins at 1024.
void System::Impl::start_clock(Node& n, std::uint64_t now) {
    const auto& timeline = n.clock();
    // Taking off 1e-6 stops a rounding error from skipping a frame: 480.0000001 gives 480, not
    // 481.
    const auto here = static_cast<std::int64_t>(std::ceil(timeline.position_at(static_cast<double>(now)) - 1e-6));
    n.next_position = std::max(n.next_position, here);
    n.next_frames = n.description.frames.frames_for(n.frame_index, n.jitter_state);
    n.next_due = timeline.due_ns(n.next_position);
    if (n.kind == Node::Kind::aggregate) {
        const double main_here = timeline.position_at(static_cast<double>(now));
        for (auto& part : n.parts) {
            // The distance from the aggregate's position to the part's at the same instant. With
            // the part at 5000 and the aggregate at 4800 it is 200, and adding it to an aggregate
            // position gives the part's own.
            part.offset = std::llround(part.node->clock().position_at(static_cast<double>(now)) - main_here);
        }
    }
}

// Keeps the next position but works out its due time afresh from the clock, then wakes the IO
// thread, which may still be waiting for the old time.
void System::Impl::reschedule(Node& n) {
    if (!n.running.empty()) n.next_due = n.clock().due_ns(n.next_position);
    wake_io(n);
}

void System::Impl::wake_io(Node& n) { n.wake.notify_all(); }

// Does nothing without a real-time clock or when the thread already runs, so each attach may call
// it. The caller holds `state`, which the new thread needs before it can look at the node.
void System::Impl::ensure_io_thread(Node& n) {
    if (real_time == nullptr || n.thread.joinable() || stopping) return;
    n.thread = std::thread([this, &n] { io_thread_main(&n); });
}

// Holds `state` except while waiting or running a cycle. Each wake-up goes back to the top and
// checks everything again, so a spurious wake or a changed due time does no harm.
void System::Impl::io_thread_main(Node* n) {
    std::unique_lock lock(state);
    while (!n->thread_exit && !stopping) {
        if (!schedulable(*n)) {
            n->wake.wait(lock);
            continue;
        }
        const auto due = n->next_due;
        if (clock->now_ns() < due) {
            n->wake.wait_until(lock, real_time->at(due));
            continue;
        }
        // run_cycle locks `io` and then `state`. Keeping `state` here would reverse that order and
        // deadlock against attach or detach.
        lock.unlock();
        run_cycle(*n, clock->now_ns());
        lock.lock();
    }
}

// Takes `io` before `state`, as detach and run_cycle do. Holding `io` means no cycle is under way,
// so the list of running clients does not change beneath run_cycle's loop from another thread.
void System::Impl::attach(Node& n, detail::Client& client) {
    if (n.in_cycle_on_this_thread()) {
        // From inside one of the device's own callbacks: the cycle holds io already.
        std::lock_guard lock(state);
        // Takes back a stop asked for earlier in the same cycle. A client stopped and then started
        // by a callback is still attached, so it simply stays on the list.
        client.stop_requested = false;
        if (client.attached) return;
        if (n.running.empty()) start_clock(n, clock->now_ns());
        n.running.push_back(&client);
        client.attached = true;
        return;
    }
    std::unique_lock io(n.io);
    bool first = false;
    {
        std::lock_guard lock(state);
        if (client.attached) return;
        first = n.running.empty();
        if (first) start_clock(n, clock->now_ns());
        n.running.push_back(&client);
        client.attached = true;
        ensure_io_thread(n);
    }
    // Runs without `state` but still under `io`, which keeps this start in order with the stops
    // that detach and run_cycle report under the same lock.
    if (first) published_started(n);
    io.unlock();
    wake_io(n);
}

// On any thread but the cycle's own, waiting for `io` lets a running cycle finish, so on return
// the client is no longer being called and may be destroyed. Detaching a client that is not
// attached has no effect.
void System::Impl::detach(Node& n, detail::Client& client) {
    if (n.in_cycle_on_this_thread()) {
        std::lock_guard lock(state);
        // This thread holds `io` already and run_cycle is walking the list, so the removal is left
        // to the end of the cycle. Until then the flag keeps the client from being called.
        if (client.attached) client.stop_requested = true;
        return;
    }
    std::unique_lock io(n.io);
    bool last = false;
    {
        std::lock_guard lock(state);
        if (!client.attached) return;
        std::erase(n.running, &client);
        client.attached = false;
        client.stop_requested = false;
        last = n.running.empty();
    }
    if (last) published_stopped(n);
}

// Runs with `state` held and copies the generators, gains and positions that the input needs, so
// that gather_input can mix without that lock. Parts that are dead, gone or removed add no source.
void System::Impl::snapshot_sources(Node& n, std::int64_t input_position, const TimeStamp& input_time) {
    n.sources.clear();
    for (const auto& part : n.parts) {
        const Node& device = *part.node;
        if (!device.alive || device.gone || device.removed) continue;
        // The first input frame in the part's own count: input position 1000 with an offset of 200
        // is 1200.
        const std::int64_t first = input_position + part.offset;
        // A published part supplies its input itself, so its generators, loopback and paths are
        // not looked at.
        if (device.published != nullptr) {
            detail::Source s;
            s.kind = detail::Source::Kind::published;
            s.part = &part;
            s.input_time = shifted(input_time, part.offset);
            n.sources.push_back(s);
            continue;
        }
        const std::uint32_t inputs = device.description.input_channels();
        for (std::uint32_t c = 0; c < inputs; ++c) {
            // `nothing` leaves no source behind, while `silence` does. The difference matters
            // because a single source is enough for clients to be handed an input list.
            if (device.inputs[c].kind == Generator::Kind::nothing) continue;
            detail::Source s;
            s.channel = part.first_input_channel + c;
            s.generator = device.inputs[c];
            s.first_position = first;
            s.nominal_rate = device.description.nominal_rate;
            n.sources.push_back(s);
        }
        if (device.description.loopback) {
            // Outputs pair with inputs of the same number as far as both exist: 2 inputs and 4
            // outputs loop back channels 0 and 1.
            const auto channels = std::min(inputs, device.description.output_channels());
            for (std::uint32_t c = 0; c < channels; ++c) {
                detail::Source s;
                s.kind = detail::Source::Kind::path;
                s.channel = part.first_input_channel + c;
                s.tape = &device.tape;
                s.tape_channel = c;
                s.tape_first = static_cast<double>(first);
                s.delay = device.description.loopback_delay;
                n.sources.push_back(s);
            }
        }
        for (const auto& entry : paths) {
            const AcousticPath& path = entry.path;
            if (path.to != device.id || path.input_channel >= inputs) continue;
            const Node* from = node(path.from);
            if (from == nullptr || from->removed) continue;
            const auto& heard_clock = device.clock();
            const auto& source_clock = from->clock();
            detail::Source s;
            s.kind = detail::Source::Kind::path;
            s.channel = part.first_input_channel + path.input_channel;
            s.tape = &from->tape;
            s.tape_channel = path.output_channel;
            // Goes through host time, the one scale both clocks share: first the moment the
            // listening device reaches `first`, then the source's position at that moment.
            s.tape_first = source_clock.position_at(heard_clock.host_at(static_cast<double>(first)));
            // Source frames that pass per listening frame. A source at 48000 heard at 24000 gives
            // 2, so each frame heard moves two frames along the tape.
            s.tape_slope = source_clock.rate / heard_clock.rate;
            s.delay = path.delay_frames;
            s.gain = path.gain;
            n.sources.push_back(s);
        }
        // The room at the device's microphones, once on each input channel that paths reach: its
        // hiss, and the last knock.
        if (device.tap_position || options.room_noise_dbfs) {
            for (std::size_t i = 0; i < paths.size(); ++i) {
                const AcousticPath& path = paths[i].path;
                if (path.to != device.id || path.input_channel >= inputs) continue;
                // Looks only at earlier entries, so paths into channels 0, 0 and 1 add room sound
                // for the first and third.
                const bool counted = std::any_of(paths.begin(), paths.begin() + static_cast<std::ptrdiff_t>(i),
                                                 [&](const detail::PathEntry& earlier) {
                                                     return earlier.path.to == device.id &&
                                                            earlier.path.input_channel == path.input_channel;
                                                 });
                if (counted) continue;
                detail::Source s;
                s.channel = part.first_input_channel + path.input_channel;
                s.first_position = first;
                s.nominal_rate = device.description.nominal_rate;
                // Decibels to a linear factor: 20 dB gives 10, and hiss at -60 dBFS then has a
                // gain of 0.001 * 10 = 0.01.
                const double preamp = std::pow(10.0, room.preamp_db / 20.0);
                if (options.room_noise_dbfs) {
                    s.kind = detail::Source::Kind::hiss;
                    // For hiss this field holds a number that tells channels apart, not a
                    // position. Device 3, channel 2 gives 3 * 64 + 2 = 194, and numbers stay
                    // distinct between devices while input channels stay below 64.
                    s.tap_position = static_cast<std::int64_t>(device.id) * 64 + path.input_channel;
                    s.gain = static_cast<float>(std::pow(10.0, *options.room_noise_dbfs / 20.0) * preamp);
                    n.sources.push_back(s);
                }
                // Reuses `s` after the hiss was pushed. The list has its own copy, so overwriting
                // kind, tap_position and gain leaves that entry alone.
                if (device.tap_position) {
                    s.kind = detail::Source::Kind::tap;
                    s.tap_position = *device.tap_position;
                    s.gain = device.tap_gain;
                    n.sources.push_back(s);
                }
            }
        }
    }
}

// Clears the input and then lets the sources write into it, the generated ones by adding, so
// several can share a channel. `delivered` ends up true if there is at least one source, even one
// that only gives silence.
void System::Impl::gather_input(Node& n, std::uint32_t frames, bool& delivered) {
    n.input.zero(frames);
    delivered = false;
    for (const auto& s : n.sources) {
        delivered = true;
        switch (s.kind) {
            case detail::Source::Kind::generator: {
                if (s.generator.kind == Generator::Kind::silence) break;
                float* out = n.input.channel_start(s.channel);
                const std::size_t stride = n.input.stride(s.channel);
                for (std::uint32_t i = 0; i < frames; ++i) {
                    out[i * stride] += s.generator.at(s.first_position + i, s.nominal_rate);
                }
                break;
            }
            case detail::Source::Kind::path:
                s.tape->listen(s.tape_channel, s.tape_first, s.tape_slope, s.delay, s.gain,
                               n.input.channel_start(s.channel), n.input.stride(s.channel), frames);
                break;
            case detail::Source::Kind::tap: {
                // Cuts the knock down to the frames of this cycle. With the cycle at 1000 for 512
                // frames, a knock at 1100 lasting 300 covers frames 100 up to 400. If the knock is
                // over or yet to come, `to` is not above `from` and the loop does not run.
                const std::int64_t from = std::max<std::int64_t>(0, s.tap_position - s.first_position);
                const auto length = static_cast<std::int64_t>(std::ceil(room_tap_seconds * s.nominal_rate));
                const std::int64_t to = std::min<std::int64_t>(frames, s.tap_position + length - s.first_position);
                float* out = n.input.channel_start(s.channel);
                const std::size_t stride = n.input.stride(s.channel);
                for (std::int64_t i = from; i < to; ++i) {
                    out[static_cast<std::size_t>(i) * stride] +=
                        s.gain * room_tap_sample(s.first_position + i - s.tap_position, s.nominal_rate);
                }
                break;
            }
            case detail::Source::Kind::hiss: {
                float* out = n.input.channel_start(s.channel);
                const std::size_t stride = n.input.stride(s.channel);
                for (std::uint32_t i = 0; i < frames; ++i) {
                    out[i * stride] += s.gain * room_hiss_sample(s.first_position + i, s.tap_position);
                }
                break;
            }
            case detail::Source::Kind::published: {
                // Only the part's own stretch of the aggregate's buffer list is passed on,
                // starting at its first buffer.
                const auto count = s.part->node->description.input_buffers.size();
                s.part->node->published->read_input(n.id, s.input_time,
                                                    n.input.list().subspan(s.part->first_input_buffer, count));
                break;
            }
        }
    }
}

// Runs once the clients have been mixed. Each part's share goes on its tape at the part's own
// position, so position 1000 with an offset of 200 is written at 1200. Loopback and acoustic paths
// read it from there in later cycles.
void System::Impl::deliver_output(Node& n, std::int64_t position, std::uint32_t frames, const TimeStamp& output_time) {
    for (const auto& part : n.parts) {
        Node& device = *part.node;
        if (device.gone || device.removed) continue;
        const std::uint32_t outputs = device.description.output_channels();
        for (std::uint32_t c = 0; c < outputs; ++c) {
            const std::uint32_t channel = part.first_output_channel + c;
            device.tape.write(c, position + part.offset, n.mix.channel_start(channel), n.mix.stride(channel), frames);
        }
        if (device.published != nullptr) {
            const auto count = device.description.output_buffers.size();
            const BufferList slice = n.mix.list().subspan(part.first_output_buffer, count);
            device.published->write_mix(n.id, shifted(output_time, part.offset),
                                        ConstBufferList(slice.data(), slice.size()));
        }
    }
}

// Runs at most one cycle, holding `io` throughout. `state` is held only to take the position and
// move the schedule on, and again to drop clients that asked to stop, so callbacks run without it
// and may start or stop clients.
void System::Impl::run_cycle(Node& n, std::uint64_t now) {
    std::unique_lock io(n.io);
    std::int64_t position = 0;
    std::uint32_t frames = 0;
    TimeStamp at;
    TimeStamp input_time;
    {
        std::lock_guard lock(state);
        // Checked again under the locks, since the device may have been stopped, removed or
        // rescheduled after the caller looked.
        if (!schedulable(n) || n.next_due > now) return;
        position = n.next_position;
        frames = n.next_frames;
        const auto& timeline = n.clock();
        at = stamp(timeline, position);
        // Input trails output by the largest cycle: position 4096 with a largest cycle of 1024
        // reads input from 3072.
        input_time = stamp(timeline, position - n.max_frames());
        snapshot_sources(n, position - n.max_frames(), input_time);
        ++n.frame_index;
        // The schedule moves on before the callbacks run, so 512 frames at 1000 make 1512 the next
        // position. frames_for may advance jitter_state, so it is called once for each cycle.
        n.next_position += frames;
        n.next_frames = n.description.frames.frames_for(n.frame_index, n.jitter_state);
        n.next_due = timeline.due_ns(n.next_position);
        ++n.cycles;
        n.frames_total += frames;
    }

    // Marks this thread as the one inside the cycle, so that attach and detach called from a
    // callback do not try to lock `io` a second time.
    n.cycle_thread.store(std::this_thread::get_id(), std::memory_order_release);
    bool delivered = false;
    gather_input(n, frames, delivered);
    n.mix.zero(frames);
    detail::Cycle cycle;
    cycle.device = n.id;
    cycle.frames = frames;
    cycle.now = at;
    cycle.input_time = input_time;
    cycle.output_time = at;
    // Without a source the cycle's input list is left as constructed, and clients can tell that
    // from an input of zeros.
    if (delivered) {
        const BufferList input = n.input.shape(frames);
        cycle.input = ConstBufferList(input.data(), input.size());
    }
    cycle.mix = &n.mix;
    // By index: a callback may start another client on this device, which appends.
    for (std::size_t i = 0; i < n.running.size(); ++i) {
        detail::Client* client = n.running[i];
        // Also skips a client that an earlier callback stopped in this same cycle.
        if (!client->stop_requested) client->run(cycle);
    }
    n.cycle_thread.store(std::thread::id{}, std::memory_order_release);

    bool last = false;
    {
        std::lock_guard lock(state);
        const bool leaving =
            std::any_of(n.running.begin(), n.running.end(), [](const detail::Client* c) { return c->stop_requested; });
        if (leaving) {
            // Clears both flags as it removes, so that a client that has left can be attached
            // again later.
            std::erase_if(n.running, [](detail::Client* c) {
                if (!c->stop_requested) return false;
                c->stop_requested = false;
                c->attached = false;
                return true;
            });
            last = n.running.empty();
        }
    }
    // The mix goes out even when the last client has just left, and published parts hear of the
    // stop only after they have received it.
    deliver_output(n, position, frames, at);
    if (last) published_stopped(n);
}

}  // namespace sonmerith::hal::sim
