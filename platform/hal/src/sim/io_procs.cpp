// Device IO procs: created on a device, started and stopped as clients of its IO cycles.

#include "system_impl.hpp"

namespace sonmerith::hal::sim {

using detail::Node;

namespace {

// Takes `state` only for the lookup. The caller uses both pointers after the lock is released, and
// `proc` lasts until destroy_io_proc erases it. A device that is no longer alive is still found
// unless it is removed.
Status find_proc(System::Impl& impl, ObjectId device, IoProcId id, Node*& n, detail::IoProcClient*& proc) {
    std::lock_guard lock(impl.state);
    n = impl.node(device);
    if (n == nullptr || n->removed) return status::bad_device;
    auto it = n->procs.find(id);
    if (it == n->procs.end()) return status::bad_io_proc;
    proc = it->second.get();
    return status::ok;
}

}  // namespace

Status System::create_io_proc(ObjectId device, IoProc proc, void* client, IoProcId& id) {
    // An injected fault replaces the whole call: it either returns its status or reports ok with
    // no proc made.
    if (auto fault = impl_->strike(Call::create_io_proc, device, nullptr)) {
        if (fault->effect == Fault::Effect::fail) return fault->status;
        id = no_io_proc;
        return status::ok;
    }
    if (proc == nullptr) return status::illegal_operation;
    std::lock_guard lock(impl_->state);
    Node* n = impl_->live_node(device);
    if (n == nullptr) return status::bad_device;
    const IoProcId new_id = impl_->next_proc++;
    auto entry = std::make_unique<detail::IoProcClient>(new_id, proc, client);
    // Sized for the largest cycle now so that run need not allocate. `handed` gets one entry for
    // each output buffer because run copies into it without a check.
    entry->output.allocate(n->description.output_buffers, n->max_frames());
    entry->handed.resize(n->description.output_buffers.size());
    n->procs.emplace(new_id, std::move(entry));
    id = new_id;
    return status::ok;
}

Status System::destroy_io_proc(ObjectId device, IoProcId id) {
    if (auto fault = impl_->strike(Call::destroy_io_proc, device, nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    Node* n = nullptr;
    detail::IoProcClient* proc = nullptr;
    if (const Status s = find_proc(*impl_, device, id, n, proc); s != status::ok) return s;
    // Within a cycle detach only asks for a stop, so the running list would still point at the
    // proc after it was erased.
    if (n->in_cycle_on_this_thread()) return status::illegal_operation;
    // Comes before the erase, because it waits for a cycle in progress, and before taking `state`,
    // which it locks itself.
    impl_->detach(*n, *proc);
    std::lock_guard lock(impl_->state);
    n->procs.erase(id);
    return status::ok;
}

Status System::start_io_proc(ObjectId device, IoProcId id) {
    if (auto fault = impl_->strike(Call::start_io_proc, device, nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    Node* n = nullptr;
    detail::IoProcClient* proc = nullptr;
    if (const Status s = find_proc(*impl_, device, id, n, proc); s != status::ok) return s;
    {
        // Starting needs a live device, while stopping and destroying do not. The lock ends with
        // this block because attach takes `io` before `state`.
        std::lock_guard lock(impl_->state);
        if (!n->alive || n->gone) return status::bad_device;
    }
    impl_->attach(*n, *proc);
    return status::ok;
}

Status System::stop_io_proc(ObjectId device, IoProcId id) {
    if (auto fault = impl_->strike(Call::stop_io_proc, device, nullptr)) {
        return fault->effect == Fault::Effect::fail ? fault->status : status::ok;
    }
    Node* n = nullptr;
    detail::IoProcClient* proc = nullptr;
    if (const Status s = find_proc(*impl_, device, id, n, proc); s != status::ok) return s;
    // From a callback this returns at once and the proc leaves when the cycle ends; from another
    // thread it waits for the cycle.
    impl_->detach(*n, *proc);
    return status::ok;
}

}  // namespace sonmerith::hal::sim
