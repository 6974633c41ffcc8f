// Aggregate devices: one device made of several, clocked by its main sub-device.

#include "system_impl.hpp"

namespace sonmerith::hal::sim {

using detail::Node;

// Builds a device out of other devices and takes it apart again. Creation looks up each sub-device
// under the state lock, strings their buffers together and takes rates and frame count from the
// main one. Destruction detaches the running clients, marks the node removed, then joins its
// thread. Both consult strike() first, so a fault can replace the work, and both post
// notifications only after releasing the state lock.
Status System::create_aggregate(const AggregateDescription& description, ObjectId& id) {
    if (auto fault = impl_->strike(Call::create_aggregate, no_object, nullptr)) {
        // Any other fault effect reports success while handing back no_object, with nothing built.
        if (fault->effect == Fault::Effect::fail) return fault->status;
        id = no_object;
        return status::ok;
    }
    if (description.sub_devices.empty()) return status::illegal_operation;
    auto n = std::make_unique<Node>();
    n->kind = Node::Kind::aggregate;
    auto& d = n->description;
    ObjectId new_id = no_object;
    {
        std::lock_guard lock(impl_->state);
        // Only listed, live devices match, so a private aggregate can be neither a sub-device nor
        // a UID clash.
        auto find = [&](const std::string& uid) -> Node* {
            for (const auto& [oid, other] : impl_->nodes) {
                if (other->listed && other->alive && !other->gone && !other->removed && other->description.uid == uid) {
                    return other.get();
                }
            }
            return nullptr;
        };
        if (find(description.uid) != nullptr) return status::illegal_operation;
        const std::string& main_uid =
            description.main_uid.empty() ? description.sub_devices.front().uid : description.main_uid;
        detail::Part part;
        for (const auto& sub : description.sub_devices) {
            Node* device = find(sub.uid);
            if (device == nullptr || device->kind == Node::Kind::aggregate) {
                return status::bad_device;
            }
            if (sub.uid == main_uid) n->main = device;
            // The part is stored before the offsets advance, so each records where its own
            // channels start: two stereo outputs get first_output_channel 0 and 2.
            part.node = device;
            n->parts.push_back(part);
            const auto& sd = device->description;
            part.first_input_channel += sd.input_channels();
            part.first_output_channel += sd.output_channels();
            part.first_input_buffer += static_cast<std::uint32_t>(sd.input_buffers.size());
            part.first_output_buffer += static_cast<std::uint32_t>(sd.output_buffers.size());
            d.input_buffers.insert(d.input_buffers.end(), sd.input_buffers.begin(), sd.input_buffers.end());
            d.output_buffers.insert(d.output_buffers.end(), sd.output_buffers.begin(), sd.output_buffers.end());
        }
        // Reached when main_uid names a device that is not among the sub-devices.
        if (n->main == nullptr) return status::illegal_operation;
        d.uid = description.uid;
        d.name = description.name;
        d.nominal_rate = n->main->description.nominal_rate;
        d.accepted_rates = n->main->description.accepted_rates;
        d.transport = transport::aggregate;
        d.frames = n->main->description.frames;
        d.record_frames = 0;
        n->listed = !description.is_private;
        // The node keeps a raw pointer to this copy; holding it by unique_ptr keeps the address
        // stable when the vector grows.
        impl_->aggregates.push_back(std::make_unique<AggregateDescription>(description));
        n->aggregate = impl_->aggregates.back().get();
        new_id = impl_->add_node(std::move(n));
    }
    if (!description.is_private) impl_->notifier.post(system_object, {{selector::devices}});
    id = new_id;
    return status::ok;
}

Status System::destroy_aggregate(ObjectId id) {
    if (auto fault = impl_->strike(Call::destroy_aggregate, id, nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    Node* n = nullptr;
    std::vector<detail::Client*> clients;
    std::vector<detail::Unit*> units_on_it;
    {
        std::lock_guard lock(impl_->state);
        n = impl_->node(id);
        if (n == nullptr || n->kind != Node::Kind::aggregate || n->removed) {
            return status::bad_object;
        }
        // Going on from inside the node's own cycle would end in a thread joining itself.
        if (n->in_cycle_on_this_thread()) return status::illegal_operation;
        clients = n->running;
        for (auto& [uid, u] : impl_->units) {
            if (u->node == n) units_on_it.push_back(u.get());
        }
    }
    for (detail::Client* client : clients) impl_->detach(*n, *client);
    std::thread thread;
    const bool was_listed = n->listed;
    {
        std::lock_guard lock(impl_->state);
        for (detail::Unit* u : units_on_it) {
            u->running = false;
            u->node = nullptr;
        }
        // The node is not erased here; this flag makes a second destroy return bad_object.
        n->removed = true;
        n->alive = false;
        n->listed = false;
        n->procs.clear();
        n->thread_exit = true;
        n->wake.notify_all();
        // Moved out so that the join happens without the state lock, which the thread may need in
        // order to finish.
        thread = std::move(n->thread);
    }
    if (thread.joinable()) thread.join();
    impl_->notifier.post(id, {{selector::alive}});
    if (was_listed) impl_->notifier.post(system_object, {{selector::devices}});
    return status::ok;
}

}  // namespace sonmerith::hal::sim
