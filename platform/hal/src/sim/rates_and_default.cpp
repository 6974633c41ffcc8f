// Nominal rates and the default output: the two pieces of state that listeners watch, that
// other processes see through the state file, and whose changes move things around (clocks
// re-anchor, default-output followers move to the new device).

#include "system_impl.hpp"

#include <algorithm>

namespace sonmerith::hal::sim {

using detail::Node;

namespace {

// An empty list of ranges accepts no rate.
bool accepts(const Node& n, double rate) {
    return std::any_of(n.description.accepted_rates.begin(), n.description.accepted_rates.end(),
                       [&](const RateRange& r) { return r.contains(rate); });
}

}  // namespace

// The caller holds the state lock. Given an aggregate, the change lands on its main sub-device.
void System::Impl::set_rate(Node& n, double rate) {
    Node& device = n.main != nullptr ? *n.main : n;
    const auto now = static_cast<double>(clock->now_ns());
    auto& timeline = device.timeline;
    // The position reached so far, worked out with the old anchor and rate, becomes the new
    // anchor, so the clock bends without a jump. From position 0 at 48000, one second gives an
    // anchor of 48000; at 96000 the next half second ends at 96000.
    timeline.anchor_position = timeline.position_at(now);
    timeline.anchor_ns = static_cast<std::uint64_t>(now);
    // The offset is in parts per million: 48000 with 50 ppm runs at 48002.4 frames per second.
    timeline.rate = rate * (1.0 + device.description.clock_ppm / 1e6);
    device.description.nominal_rate = rate;
    reschedule(device);
    for (auto& [id, other] : nodes) {
        // Aggregates on this clock carry a copy of its nominal rate, and are rescheduled because
        // they run on its timeline.
        if (other->main == &device) {
            other->description.nominal_rate = rate;
            reschedule(*other);
        }
    }
}

void System::Impl::apply_rate_and_notify(ObjectId device, double rate, bool persist) {
    std::vector<ObjectId> changed;
    std::string uid;
    {
        std::lock_guard lock(state);
        Node* n = live_node(device);
        // A delayed change looks its device up again by id, and does nothing when it is no longer
        // live.
        if (n == nullptr) return;
        Node& clocked = n->main != nullptr ? *n->main : *n;
        if (clocked.description.nominal_rate == rate) return;
        set_rate(clocked, rate);
        uid = clocked.description.uid;
        changed.push_back(clocked.id);
        for (auto& [id, other] : nodes) {
            if (other->main == &clocked) changed.push_back(id);
        }
    }
    // Off for a rate that came from the state file, which need not be written back.
    if (persist) {
        std::lock_guard lock(persist_mutex);
        if (state_file) state_file->store_nominal_rate(uid, rate);
    }
    for (ObjectId id : changed) notifier.post(id, {{selector::nominal_rate}});
}

// Decides under the state lock from copies, then acts without it, since applying a rate locks
// again.
Status System::Impl::write_nominal_rate(ObjectId device, double rate) {
    std::shared_ptr<PublishedDevice> published;
    RateBehaviour behaviour;
    double current = 0;
    ObjectId target = device;
    {
        std::lock_guard lock(state);
        Node* n = live_node(device);
        if (n == nullptr) return status::bad_object;
        if (n->main != nullptr) n = n->main;
        if (!accepts(*n, rate)) return status::illegal_operation;
        published = n->published;
        behaviour = n->description.rate_behaviour;
        current = n->description.nominal_rate;
        target = n->id;
    }
    // A published device decides for itself, and is asked even for the rate it already has.
    if (published != nullptr) return published->request_nominal_rate(rate);
    // The current rate succeeds whatever the policy, so a refusing device does not refuse what it
    // already runs at.
    if (rate == current) return status::ok;
    switch (behaviour.policy) {
        case RateBehaviour::Policy::apply: apply_rate_and_notify(target, rate, true); return status::ok;
        case RateBehaviour::Policy::apply_late: {
            // The caller is told ok now, while reads give the old rate until the scheduled change
            // runs.
            const auto due = clock->now_ns() + static_cast<std::uint64_t>(behaviour.delay.count());
            schedule(due, [this, target, rate] { apply_rate_and_notify(target, rate, true); });
            return status::ok;
        }
        case RateBehaviour::Policy::refuse: return behaviour.refusal;
        case RateBehaviour::Policy::ignore: return status::ok;
    }
    return status::ok;
}

Status System::Impl::change_default_output(ObjectId device, bool persist) {
    // Held to the end, so two changes of default cannot interleave while followers are being
    // moved.
    std::lock_guard followers(followers_mutex);
    Node* from = nullptr;
    Node* to = nullptr;
    std::string uid;
    bool changed = false;
    {
        std::lock_guard lock(state);
        if (device != no_object) {
            to = live_node(device);
            if (to == nullptr || !to->listed) return status::bad_object;
            if (to->description.output_channels() == 0) return status::illegal_operation;
            uid = to->description.uid;
        }
        // A choice made here outranks one still waiting for its device to appear.
        if (persist) stored_default_uid.reset();
        // Setting the present default again moves nobody and posts nothing.
        changed = default_output != device;
        if (changed) {
            from = node(default_output);
            default_output = device;
        }
    }
    // Outside the state lock, which move_followers takes itself.
    if (changed) move_followers(from, to);
    // Stored even when it is already this system's default: the state file may still name a
    // device that another process left as the default and that is not listed here.
    if (persist && to != nullptr) {
        std::lock_guard lock(persist_mutex);
        if (state_file) state_file->store_default_output(uid);
    }
    if (changed) notifier.post(system_object, {{selector::default_output}});
    return status::ok;
}

// followers_mutex held.
void System::Impl::move_followers(Node* from, Node* to) {
    if (player != nullptr) {
        if (player_node != nullptr) detach(*player_node, *player);
        player_node = to;
        if (to != nullptr) attach(*to, *player);
    }
    std::vector<detail::Unit*> moving;
    {
        std::lock_guard lock(state);
        for (auto& [id, u] : units) {
            // Only running default-output units are moved; a stopped one is left as it is.
            if (u->kind == UnitKind::default_output && u->running) moving.push_back(u.get());
        }
    }
    for (detail::Unit* u : moving) {
        // Leaves the old device before the unit's node changes, and is prepared for the new one
        // before joining its cycles. Without a new device the unit stays detached, with no_object
        // as its device.
        if (u->node != nullptr) detach(*u->node, *u->client);
        {
            std::lock_guard lock(state);
            u->node = to;
            u->device = to != nullptr ? to->id : no_object;
        }
        if (to != nullptr) {
            u->client->prepare(*to);
            attach(*to, *u->client);
        }
    }
    (void)from;
}

void System::Impl::refresh_persisted_state() {
    std::optional<detail::PersistedState> persisted;
    {
        std::lock_guard lock(persist_mutex);
        if (!state_file) return;
        persisted = state_file->read_if_changed();
    }
    if (!persisted) return;
    std::vector<std::pair<ObjectId, double>> rates;
    std::optional<ObjectId> wanted_default;
    {
        std::lock_guard lock(state);
        for (const auto& [id, n] : nodes) {
            if (!n->listed || n->gone || n->removed) continue;
            auto it = persisted->nominal_rates.find(n->description.uid);
            // Stored rates that the device would not accept, or that it already has, are passed
            // over.
            if (it != persisted->nominal_rates.end() && it->second != n->description.nominal_rate &&
                accepts(*n, it->second)) {
                rates.emplace_back(id, it->second);
            }
            if (persisted->default_output && *persisted->default_output == n->description.uid && default_output != id) {
                wanted_default = id;
            }
        }
        // A default output on a device not listed here waits for that device to appear.
        if (persisted->default_output) {
            const bool listed = std::any_of(nodes.begin(), nodes.end(), [&](const auto& entry) {
                const Node& n = *entry.second;
                return n.listed && !n.gone && !n.removed && n.description.uid == *persisted->default_output;
            });
            if (listed) {
                stored_default_uid.reset();
            } else {
                stored_default_uid = persisted->default_output;
            }
        }
    }
    // Applied after the state lock is released, because both calls take it again, and without
    // persisting, because the values came from the file.
    for (const auto& [id, rate] : rates) apply_rate_and_notify(id, rate, false);
    if (wanted_default) change_default_output(*wanted_default, false);
}

}  // namespace sonmerith::hal::sim
