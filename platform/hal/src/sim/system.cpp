/*
 * Keeps a simulated rig of audio devices: it builds the rig, plays the part of the person who
 * unplugs or stalls a device, and injects faults into calls. Devices live as nodes in a map by
 * object id; an unplugged one stays there, flagged as gone, so its id can still be asked about or
 * replugged. A typical change looks up the node and alters it under `state`, then releases the
 * lock before it posts notifications or moves the default output. Delayed changes wait in `timed`:
 * the manual clock asks for the next event and runs it, while the real-time clock leaves them to a
 * timer thread.
 */
#include "system_impl.hpp"

#include "sonmerith/hal/sim/rig.hpp"

#include <algorithm>
#include <cmath>

namespace sonmerith::hal::sim {

using detail::Node;

// The clock mode decides who runs timed changes. The manual clock gets this object as its event
// source and calls next_event_time() and run_next_event(); the real-time clock needs a thread of
// its own.
System::Impl::Impl(System& owner, Options opts) : self(owner), options(std::move(opts)) {
    if (options.clock == ClockMode::manual) {
        clock = std::make_unique<detail::ManualClock>(*this, options.wake_grace);
    } else {
        auto real = std::make_unique<detail::RealTimeClock>();
        real_time = real.get();
        clock = std::move(real);
        // Started after `clock` and `real_time` are set, because timer_main() reads both.
        timer_thread = std::thread([this] { timer_main(); });
    }
    if (options.state_file) state_file.emplace(*options.state_file);
}

// Shuts down in three steps: flush the notifications, tell the threads to stop while holding
// `state`, then join them with the lock released.
System::Impl::~Impl() {
    notifier.flush();
    std::vector<std::thread> threads;
    {
        // The stop flags are set under the lock the timer thread waits with, so it cannot check
        // `stopping`, miss the change and then sleep through the wake-up.
        std::lock_guard lock(state);
        stopping = true;
        for (auto& [id, node] : nodes) {
            node->thread_exit = true;
            node->wake.notify_all();
            // The thread handles are moved out and joined further down: a thread that needs
            // `state` to finish would deadlock with a join made under this lock.
            if (node->thread.joinable()) threads.push_back(std::move(node->thread));
        }
    }
    timer_wake.notify_all();
    room_wake.notify_all();
    for (auto& thread : threads) thread.join();
    if (timer_thread.joinable()) timer_thread.join();
    if (room_thread.joinable()) room_thread.join();
}

System::System(Options options) : impl_(std::make_unique<Impl>(*this, std::move(options))) {}

System::~System() = default;

// The order matters: devices come first because paths and the default output are looked up by UID,
// and the state file is read after the rig's default is set, so that what another process stored
// can replace it.
std::shared_ptr<System> System::from_rig(const Rig& rig, Options options) {
    auto system = std::make_shared<System>(std::move(options));
    for (const auto& device : rig.devices) system->add_device(device);
    for (const auto& path : rig.acoustic_paths) {
        const auto from = system->find_device(path.from_uid);
        const auto to = system->find_device(path.to_uid);
        // A path that names a UID not found in the rig is left out without an error.
        if (from && to) {
            system->add_acoustic_path(
                {*from, path.output_channel, *to, path.input_channel, path.delay_frames, path.gain});
        }
    }
    if (rig.default_output_uid) {
        if (auto id = system->find_device(*rig.default_output_uid)) {
            // Passed as not to be persisted: the rig's own default is a starting point, not a
            // choice to share with other processes.
            system->impl_->change_default_output(*id, false);
        }
    }
    system->impl_->refresh_persisted_state();
    system->impl_->start_room();
    system->flush_notifications();
    return system;
}

// --- Lookup --------------------------------------------------------------------------------

Node* System::Impl::node(ObjectId id) const {
    auto it = nodes.find(id);
    return it == nodes.end() ? nullptr : it->second.get();
}

// node() also finds unplugged and removed devices, since they keep their entries; use this one
// where the device has to work.
Node* System::Impl::live_node(ObjectId id) const {
    Node* n = node(id);
    return (n != nullptr && n->alive && !n->gone && !n->removed) ? n : nullptr;
}

// The map is ordered by id and ids are handed out upwards, so this is the earliest added device
// that qualifies. Aggregates are passed over, and no_object means that none is left.
ObjectId System::Impl::first_output_device() const {
    for (const auto& [id, n] : nodes) {
        if (n->listed && n->alive && !n->gone && n->kind != Node::Kind::aggregate &&
            n->description.output_channels() > 0) {
            return id;
        }
    }
    return no_object;
}

// --- Rig -----------------------------------------------------------------------------------

ObjectId System::Impl::add_node(std::unique_ptr<Node> n) {
    const ObjectId id = next_object++;
    n->id = id;
    auto& d = n->description;
    n->inputs = d.inputs;
    // Brings the generators to one per input channel: missing ones become silence and surplus ones
    // are dropped.
    n->inputs.resize(d.input_channels(), Generator::silence());
    // The true rate differs from the nominal one by the clock error. At 48000 Hz and 50 ppm it is
    // 48000 * 1.00005 = 48002.4 frames per second.
    n->timeline.rate = d.nominal_rate * (1.0 + d.clock_ppm / 1e6);
    n->jitter_state = d.frames.seed();
    n->input.allocate(d.input_buffers, n->max_frames());
    n->mix.allocate(d.output_buffers, n->max_frames());
    // An aggregate gets a tape of zero channels, so it records nothing itself.
    n->tape.configure(n->kind == Node::Kind::aggregate ? 0 : d.output_channels(), d.record_frames);
    n->tape.set_recording(recording);
    n->alive = d.alive;
    // A node without parts becomes its own single part, so code that walks the parts needs no
    // special case. The raw pointer stays good when the unique_ptr moves into the map, as the node
    // itself does not move.
    if (n->parts.empty()) n->parts.push_back(detail::Part{n.get(), 0, 0, 0, 0, 0});
    nodes.emplace(id, std::move(n));
    return id;
}

// Inserts the node and decides under one lock whether it becomes the default output; the
// announcement and the switch follow with the lock released.
ObjectId System::Impl::added(std::unique_ptr<Node> n) {
    ObjectId id;
    bool becomes_default = false;
    {
        std::lock_guard lock(state);
        id = add_node(std::move(n));
        const Node& added_node = *node(id);
        // True when this is the device another process had stored as default before it was listed
        // here. It must be able to play now, by the same conditions as in first_output_device().
        const bool stored_default = stored_default_uid == added_node.description.uid && added_node.listed &&
                                    added_node.alive && added_node.kind != Node::Kind::aggregate &&
                                    added_node.description.output_channels() > 0;
        // Used up once met, so a later device with the same UID does not take the default output
        // again on its account.
        if (stored_default) stored_default_uid.reset();
        // Without a stored choice, the new device takes over just when there is no default and it
        // is itself the first usable output.
        becomes_default = stored_default || (default_output == no_object && first_output_device() == id);
    }
    // Posted before the default output changes, so the news of the device is queued ahead of the
    // news that it is the default.
    notifier.post(system_object, {{selector::devices}});
    // Not stored again: the state file already names it, or the system merely needed one.
    if (becomes_default) change_default_output(id, false);
    return id;
}

ObjectId System::add_device(DeviceDescription description) {
    auto n = std::make_unique<Node>();
    n->description = std::move(description);
    return impl_->added(std::move(n));
}

ObjectId System::publish_device(DeviceDescription description, std::shared_ptr<PublishedDevice> device) {
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::published;
    n->published = std::move(device);
    // With no clock error the node's timeline runs at exactly the nominal rate, whatever the
    // caller's description says.
    description.clock_ppm = 0;
    description.loopback = false;
    n->description = std::move(description);
    return impl_->added(std::move(n));
}

void System::apply_published_rate(ObjectId device, double rate) { impl_->apply_rate_and_notify(device, rate, true); }

void System::notify_published_change(ObjectId device, std::vector<PropertyAddress> addresses) {
    impl_->notifier.post(device, std::move(addresses));
}

// Takes `persist_mutex`, which guards the file object, so it cannot vanish under another holder of
// that lock.
void System::detach_state_file() {
    std::lock_guard lock(impl_->persist_mutex);
    impl_->state_file.reset();
}

// Does not ask whether the device is alive: one that is listed but dead is still found. An
// unplugged device is not, so after a replug the UID leads to the new node.
std::optional<ObjectId> System::find_device(std::string_view uid) const {
    std::lock_guard lock(impl_->state);
    for (const auto& [id, n] : impl_->nodes) {
        if (n->listed && !n->gone && !n->removed && n->description.uid == uid) return id;
    }
    return std::nullopt;
}

ObjectId System::default_output() const {
    // Looks at the state file first, so a default output chosen by another process shows in this
    // answer.
    impl_->refresh_persisted_state();
    std::lock_guard lock(impl_->state);
    return impl_->default_output;
}

double System::nominal_rate(ObjectId device) const {
    impl_->refresh_persisted_state();
    std::lock_guard lock(impl_->state);
    const Node* n = impl_->node(device);
    if (n == nullptr) return 0;
    // A node that hangs on a main device reports that device's rate, not its own. An unknown id
    // gives 0, but an unplugged device still has its last rate.
    return n->main != nullptr ? n->main->description.nominal_rate : n->description.nominal_rate;
}

// --- User actions ----------------------------------------------------------------------------

void System::unplug(ObjectId device) {
    bool was_default = false;
    ObjectId next_default = no_object;
    std::vector<ObjectId> dead{device};
    {
        std::lock_guard lock(impl_->state);
        Node* n = impl_->node(device);
        // A second unplug of the same device does nothing and posts nothing.
        if (n == nullptr || n->gone || n->removed) return;
        n->alive = false;
        n->listed = false;
        n->gone = true;
        impl_->wake_io(*n);
        // Nodes whose main device this was die with it, and each gets its own notification below.
        // They are not marked gone, so replug() refuses them.
        for (auto& [id, other] : impl_->nodes) {
            if (other->main == n && other->alive) {
                other->alive = false;
                impl_->wake_io(*other);
                dead.push_back(id);
            }
        }
        if (impl_->default_output == device) {
            was_default = true;
            // Asked after the flags above are set, so the search cannot return the device being
            // unplugged. It may give no_object.
            next_default = impl_->first_output_device();
        }
    }
    for (ObjectId id : dead) impl_->notifier.post(id, {{selector::alive}});
    impl_->notifier.post(system_object, {{selector::devices}});
    if (was_default) impl_->change_default_output(next_default, true);
}

// Brings the device back as a new node with a new id, as the old id stays dead. Gives no_object
// unless the old device was unplugged.
ObjectId System::replug(ObjectId unplugged) {
    auto n = std::make_unique<Node>();
    {
        std::lock_guard lock(impl_->state);
        const Node* old = impl_->node(unplugged);
        if (old == nullptr || !old->gone) return no_object;
        n->kind = old->kind;
        n->published = old->published;
        n->description = old->description;
        // Takes the generators as they are now, including those from set_input(); add_node() fills
        // the new node's inputs from the description.
        n->description.inputs = old->inputs;
        n->description.alive = true;
        n->lying = old->lying;
        n->reported_map = old->reported_map;
    }
    return impl_->added(std::move(n));
}

void System::change_rate_from_outside(ObjectId device, double rate) {
    impl_->apply_rate_and_notify(device, rate, true);
}

void System::set_default_output_from_outside(ObjectId device) { impl_->change_default_output(device, true); }

void System::stall(ObjectId device, bool stalled) {
    std::lock_guard lock(impl_->state);
    Node* n = impl_->node(device);
    if (n == nullptr || n->stalled == stalled) return;
    n->stalled = stalled;
    // Frames missed during the stall are skipped, not caught up in a burst. If the next cycle was
    // due at frame 4800 and the clock now stands at 9600.3, it moves to 9601; the maximum keeps it
    // from going back.
    if (!stalled && !n->running.empty()) {
        const auto now = impl_->clock->now_ns();
        const auto here = static_cast<std::int64_t>(std::ceil(n->clock().position_at(now)));
        n->next_position = std::max(n->next_position, here);
        impl_->reschedule(*n);
    }
    impl_->wake_io(*n);
}

// --- Signals -----------------------------------------------------------------------------------

void System::set_input(ObjectId device, std::uint32_t input_channel, Generator generator) {
    std::lock_guard lock(impl_->state);
    Node* n = impl_->node(device);
    if (n != nullptr && input_channel < n->inputs.size()) n->inputs[input_channel] = generator;
}

std::uint32_t System::add_acoustic_path(const AcousticPath& path) {
    std::lock_guard lock(impl_->state);
    const std::uint32_t id = impl_->next_path++;
    // The delay is given in frames, so the hearing device's present rate is kept with the path:
    // 480 frames mean 10 ms at 48000 Hz but 5 ms at 96000 Hz. An unknown device counts as 48000
    // Hz.
    const Node* heard = impl_->node(path.to);
    const double rate = heard != nullptr ? heard->description.nominal_rate : 48000.0;
    impl_->paths.push_back(detail::PathEntry{id, path, path, rate});
    impl_->place_paths();
    return id;
}

void System::remove_acoustic_path(std::uint32_t path_id) {
    std::lock_guard lock(impl_->state);
    std::erase_if(impl_->paths, [&](const detail::PathEntry& e) { return e.id == path_id; });
}

std::vector<float> System::recorded(ObjectId device, std::uint32_t output_channel) const {
    const Node* n = nullptr;
    {
        std::lock_guard lock(impl_->state);
        n = impl_->node(device);
    }
    // The tape has its own lock, so `state` is held for the lookup alone and copying a long
    // recording does not hold up the rest of the system.
    return n == nullptr ? std::vector<float>{} : n->tape.recorded(output_channel);
}

std::int64_t System::recording_start(ObjectId device) const {
    const Node* n = nullptr;
    {
        std::lock_guard lock(impl_->state);
        n = impl_->node(device);
    }
    return n == nullptr ? -1 : n->tape.recording_start();
}

void System::set_recording(bool on) {
    std::lock_guard lock(impl_->state);
    // Remembered as well as applied, because add_node() hands it to devices that are added later.
    impl_->recording = on;
    for (auto& [id, n] : impl_->nodes) n->tape.set_recording(on);
}

void System::clear_recordings() {
    std::lock_guard lock(impl_->state);
    for (auto& [id, n] : impl_->nodes) n->tape.clear_recording();
}

void System::start_test_player(std::vector<std::vector<float>> channels, bool loop) {
    // Has to come before the lock below: stop_test_player() takes the same mutex, which is not
    // recursive.
    stop_test_player();
    std::lock_guard followers(impl_->followers_mutex);
    impl_->player = std::make_unique<detail::PlayerClient>(std::move(channels), loop);
    Node* target = nullptr;
    {
        std::lock_guard lock(impl_->state);
        // Looked up under `state` but attached after its release, since attach() may wait for a
        // running cycle. Without a live default output the player exists unattached and its
        // position stays at 0.
        target = impl_->live_node(impl_->default_output);
    }
    impl_->player_node = target;
    if (target != nullptr) impl_->attach(*target, *impl_->player);
}

void System::stop_test_player() {
    std::lock_guard followers(impl_->followers_mutex);
    if (impl_->player == nullptr) return;
    // Detached before it is destroyed: detach() waits for a running cycle, which might still be
    // using the player.
    if (impl_->player_node != nullptr) impl_->detach(*impl_->player_node, *impl_->player);
    impl_->player_node = nullptr;
    impl_->player.reset();
}

std::uint64_t System::test_player_position() const {
    std::lock_guard followers(impl_->followers_mutex);
    return impl_->player == nullptr ? 0 : impl_->player->position();
}

// Adds its signal to the mix instead of overwriting it, so other clients of the device stay
// audible. Channels beyond those of the device are not played.
void detail::PlayerClient::run(const Cycle& cycle) {
    const std::uint64_t start = position_.load(std::memory_order_relaxed);
    const auto channels = std::min<std::size_t>(channels_.size(), cycle.mix->channel_count());
    for (std::uint32_t c = 0; c < channels; ++c) {
        float* out = cycle.mix->channel_start(c);
        const std::size_t stride = cycle.mix->stride(c);
        const auto& signal = channels_[c];
        for (std::uint32_t i = 0; i < cycle.frames; ++i) {
            const std::uint64_t index = start + i;
            if (index < signal.size()) {
                out[i * stride] += signal[index];
            } else if (loop_ && !signal.empty()) {
                // Each channel wraps at its own length. With 1000 samples and a start at 900,
                // frame 100 has index 1000 and plays sample 0 again. The check for an empty signal
                // prevents a division by zero.
                out[i * stride] += signal[index % signal.size()];
            }
        }
    }
    // Advances by the whole cycle even after a signal that does not loop has ended, so the
    // position counts frames run, not samples heard.
    position_.store(start + cycle.frames, std::memory_order_relaxed);
}

// --- Faults --------------------------------------------------------------------------------------

void System::inject(const Fault& fault) {
    std::lock_guard lock(impl_->state);
    impl_->faults.push_back(detail::FaultEntry{fault});
    // Mirrors the size of the list, so that strike() can leave without taking the lock when there
    // are no faults.
    impl_->fault_count.store(static_cast<int>(impl_->faults.size()), std::memory_order_release);
}

void System::clear_faults() {
    std::lock_guard lock(impl_->state);
    impl_->faults.clear();
    impl_->fault_count.store(0, std::memory_order_release);
}

void System::set_rate_behaviour(ObjectId device, RateBehaviour behaviour) {
    std::lock_guard lock(impl_->state);
    if (Node* n = impl_->node(device)) n->description.rate_behaviour = behaviour;
}

void System::lie_about_channel_map(ObjectId device, std::vector<std::int32_t> reported) {
    std::lock_guard lock(impl_->state);
    if (Node* n = impl_->node(device)) {
        // Read before the list is moved away in the next line. An empty list ends the lie.
        n->lying = !reported.empty();
        n->reported_map = std::move(reported);
    }
}

// Counts this call against the rules that match it and returns the fault to answer with, if one is
// due.
std::optional<Fault> System::Impl::strike(Call call, ObjectId object, const PropertyAddress* address) {
    if (fault_count.load(std::memory_order_acquire) == 0) return std::nullopt;
    std::lock_guard lock(state);
    std::optional<Fault> struck;
    for (auto& entry : faults) {
        const Fault& f = entry.fault;
        if (entry.spent || f.call != call) continue;
        if (f.object != any_object && f.object != object) continue;
        // A call without a property address matches just the rules that leave selector and scope
        // open.
        if (f.selector != any_selector && (address == nullptr || address->selector != f.selector)) {
            continue;
        }
        if (f.scope != any_scope && (address == nullptr || address->scope != f.scope)) continue;
        ++entry.seen;
        // With nth = 3, a one-time rule lets two matching calls pass, strikes the third and is
        // then spent; with `every` set it strikes the third and those after it.
        const bool fires = f.every ? entry.seen >= f.nth : entry.seen == f.nth;
        if (!f.every && entry.seen >= f.nth) entry.spent = true;
        // The earliest injected rule wins, but the loop goes on so that later rules count this
        // call too.
        if (fires && !struck) struck = f;
    }
    return struck;
}

// --- Time and notifications ------------------------------------------------------------------------

void System::advance(std::chrono::nanoseconds duration) { impl_->clock->sleep_for(duration); }

// Gives false at once on the real-time clock, which has no sleepers to wait for here.
bool System::await_sleepers(std::size_t count, std::chrono::milliseconds timeout) {
    auto* manual = dynamic_cast<detail::ManualClock*>(impl_->clock.get());
    return manual != nullptr && manual->await_sleepers(count, timeout);
}

void System::flush_notifications() { impl_->notifier.flush(); }

// Holds the manual clock for the lifetime of this object; on the real-time clock it has no effect.
System::ClockHold::ClockHold(System& system) : system_(system) {
    if (auto* manual = dynamic_cast<detail::ManualClock*>(system_.impl_->clock.get())) {
        manual->hold(true);
    }
}

System::ClockHold::~ClockHold() {
    if (auto* manual = dynamic_cast<detail::ManualClock*>(system_.impl_->clock.get())) {
        manual->hold(false);
    }
}

TimeSource& System::time() { return *impl_->clock; }

// Inserts behind changes with the same due time, so equal ones run in the order they were
// scheduled: with 10, 20, 20 waiting, a new 20 goes last and a 15 goes second.
void System::Impl::schedule(std::uint64_t due, std::function<void()> action) {
    {
        std::lock_guard lock(state);
        detail::TimedChange change{due, timed_sequence++, std::move(action)};
        auto at =
            std::upper_bound(timed.begin(), timed.end(), change,
                             [](const detail::TimedChange& a, const detail::TimedChange& b) { return a.due < b.due; });
        timed.insert(at, std::move(change));
    }
    // The timer thread may be asleep until a later change, so it has to look at the front again.
    timer_wake.notify_all();
}

// Sleeps until the front change is due or something wakes it, then checks afresh, which also
// covers spurious wake-ups. Changes still waiting at shutdown are dropped without being run.
void System::Impl::timer_main() {
    std::unique_lock lock(state);
    while (!stopping) {
        if (timed.empty()) {
            timer_wake.wait(lock);
            continue;
        }
        const auto due = timed.front().due;
        if (clock->now_ns() < due) {
            timer_wake.wait_until(lock, real_time->at(due));
            continue;
        }
        // Taken off the list before the lock is released, because the action may itself schedule a
        // change, which needs `state` and can move the list's elements.
        auto action = std::move(timed.front().action);
        timed.erase(timed.begin());
        lock.unlock();
        action();
        lock.lock();
    }
}

// The earlier of the first timed change and the next cycle of a schedulable device; empty when
// nothing is waiting.
std::optional<std::uint64_t> System::Impl::next_event_time() {
    std::lock_guard lock(state);
    std::optional<std::uint64_t> earliest;
    if (!timed.empty()) earliest = timed.front().due;
    for (const auto& [id, n] : nodes) {
        if (schedulable(*n) && (!earliest || n->next_due < *earliest)) earliest = n->next_due;
    }
    return earliest;
}

// Runs at most one event, the earliest one due, and does nothing if none is.
void System::Impl::run_next_event(std::uint64_t now) {
    std::unique_lock lock(state);
    Node* due_node = nullptr;
    for (const auto& [id, n] : nodes) {
        if (schedulable(*n) && n->next_due <= now && (due_node == nullptr || n->next_due < due_node->next_due)) {
            due_node = n.get();
        }
    }
    // On a tie the timed change goes first: with both due at 1000, the change takes effect before
    // the cycle runs. Between devices with equal times the lower id wins.
    if (!timed.empty() && timed.front().due <= now &&
        (due_node == nullptr || timed.front().due <= due_node->next_due)) {
        auto action = std::move(timed.front().action);
        timed.erase(timed.begin());
        lock.unlock();
        action();
        return;
    }
    // run_cycle() is entered without `state`, as the cycle takes the device's IO lock, which comes
    // earlier in the lock order.
    lock.unlock();
    if (due_node != nullptr) run_cycle(*due_node, now);
}

// --- Inspection ----------------------------------------------------------------------------------------

System::Counters System::counters(ObjectId device) const {
    std::lock_guard lock(impl_->state);
    const Node* n = impl_->node(device);
    if (n == nullptr) return {};
    return Counters{n->cycles, n->frames_total, n->next_position};
}

// Tells whether clients are attached, not whether cycles happen: a stalled device with a client
// still counts as running.
bool System::is_running(ObjectId device) const {
    std::lock_guard lock(impl_->state);
    const Node* n = impl_->node(device);
    return n != nullptr && !n->running.empty();
}

System::Leftovers System::leftovers() const {
    Leftovers left;
    {
        std::lock_guard lock(impl_->state);
        for (const auto& [id, n] : impl_->nodes) {
            if (n->removed) continue;  // a destroyed aggregate took its IO procs with it
            if (n->kind == Node::Kind::aggregate) left.aggregates.push_back(id);
            left.io_procs += n->procs.size();
            // An unplugged device is still counted, so IO procs left on it show up here.
            for (const auto& [proc_id, proc] : n->procs) left.running_io_procs += proc->attached ? 1 : 0;
        }
    }
    left.listeners = impl_->notifier.listeners();
    return left;
}

// Returns copies, so the result stays valid when aggregates change after the lock is released.
std::vector<AggregateDescription> System::aggregate_descriptions() const {
    std::lock_guard lock(impl_->state);
    std::vector<AggregateDescription> described;
    for (const auto& description : impl_->aggregates) described.push_back(*description);
    return described;
}

}  // namespace sonmerith::hal::sim
