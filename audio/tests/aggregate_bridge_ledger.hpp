/*
 * Wraps the simulated system so that code under test runs on it as usual while creations and
 * removals are recorded. Each forwarding method returns the system's own status; the calls that
 * create or remove an aggregate, an IO proc or a listener then update a list, and only when that
 * status is ok. The order is system call first, bookkeeping second, and the mutex is not held
 * during the system call. The queries lock the same mutex, so a test may ask for counts while
 * other threads are still calling.
 */
#pragma once

// The simulated audio system seen through a ledger: every call is passed on unchanged, and
// the ledger keeps what is alive at the moment — aggregates, IO procs and listeners that were
// created and not yet removed — so that a test can tell that nothing was left behind.

#include "sonmerith/hal/backend.hpp"
#include "sonmerith/hal/sim/system.hpp"

#include <algorithm>
#include <memory>
#include <mutex>
#include <tuple>
#include <utility>
#include <vector>

namespace sonmerith::audio::test {

class PlatformLedger final : public hal::Backend {
public:
    // The system must not be null: the forwarding methods dereference it without a check.
    explicit PlatformLedger(std::shared_ptr<hal::sim::System> system) : system_(std::move(system)) {}

    std::size_t aggregates() const { return count(aggregates_); }
    std::size_t io_procs() const { return count(io_procs_); }
    std::size_t listeners() const { return count(listeners_); }
    // The aggregates alive now, oldest first.
    std::vector<hal::ObjectId> live_aggregates() const {
        std::lock_guard lock(mutex_);
        // The copy is made while the lock is held, so the caller's list does not change under
        // later creations.
        return aggregates_;
    }

    bool has_property(hal::ObjectId object, const hal::PropertyAddress& address) override {
        return system_->has_property(object, address);
    }
    hal::Status is_property_settable(hal::ObjectId object, const hal::PropertyAddress& address,
                                     bool& settable) override {
        return system_->is_property_settable(object, address, settable);
    }
    hal::Status property_size(hal::ObjectId object, const hal::PropertyAddress& address,
                              std::uint32_t& size) override {
        return system_->property_size(object, address, size);
    }
    hal::Status read_property(hal::ObjectId object, const hal::PropertyAddress& address, std::uint32_t& size,
                              void* data) override {
        return system_->read_property(object, address, size, data);
    }
    hal::Status write_property(hal::ObjectId object, const hal::PropertyAddress& address, std::uint32_t size,
                               const void* data) override {
        return system_->write_property(object, address, size, data);
    }
    hal::Status add_listener(hal::ObjectId object, const hal::PropertyAddress& address, hal::ListenerProc proc,
                             void* client) override {
        const hal::Status s = system_->add_listener(object, address, proc, client);
        // A refused registration leaves nothing to remove, so it is not noted. The client is part
        // of the entry: one proc registered for two clients counts as two listeners.
        if (s == hal::status::ok) note(listeners_, Listener{object, address.selector, proc, client});
        return s;
    }
    hal::Status remove_listener(hal::ObjectId object, const hal::PropertyAddress& address, hal::ListenerProc proc,
                                void* client) override {
        const hal::Status s = system_->remove_listener(object, address, proc, client);
        // Built from the same four values as in add_listener, or the entry would not be found.
        // After a failed removal it stays and keeps counting as left behind.
        if (s == hal::status::ok) forget(listeners_, Listener{object, address.selector, proc, client});
        return s;
    }
    hal::Status create_io_proc(hal::ObjectId device, hal::IoProc proc, void* client, hal::IoProcId& id) override {
        const hal::Status s = system_->create_io_proc(device, proc, client, id);
        // An ok status without an id gives the caller nothing to destroy, so it must not count as
        // alive.
        if (s == hal::status::ok && id != hal::no_io_proc) note(io_procs_, std::pair{device, id});
        return s;
    }
    hal::Status destroy_io_proc(hal::ObjectId device, hal::IoProcId id) override {
        const hal::Status s = system_->destroy_io_proc(device, id);
        if (s == hal::status::ok) forget(io_procs_, std::pair{device, id});
        return s;
    }
    // An IO proc counts from creation to destruction; starting and stopping it changes nothing in
    // the ledger.
    hal::Status start_io_proc(hal::ObjectId device, hal::IoProcId id) override {
        return system_->start_io_proc(device, id);
    }
    hal::Status stop_io_proc(hal::ObjectId device, hal::IoProcId id) override {
        return system_->stop_io_proc(device, id);
    }
    hal::Status create_aggregate(const hal::AggregateDescription& description, hal::ObjectId& id) override {
        const hal::Status s = system_->create_aggregate(description, id);
        if (s == hal::status::ok && id != hal::no_object) {
            // One lock covers both lists, so no reader sees the new id without its description.
            std::lock_guard lock(mutex_);
            aggregates_.push_back(id);
            descriptions_.push_back(description);
        }
        return s;
    }
    hal::Status destroy_aggregate(hal::ObjectId id) override {
        const hal::Status s = system_->destroy_aggregate(id);
        if (s == hal::status::ok) {
            // forget locks the mutex itself and releases it on return. It has to run before the
            // lock below, since a std::mutex must not be locked twice by one thread.
            forget(aggregates_, id);
            // An aggregate takes its IO procs with it.
            std::lock_guard lock(mutex_);
            // With procs p and q on aggregate 40 and r on device 7, destroying 40 leaves only r.
            // Without this step p and q would count as left behind although their device is gone.
            std::erase_if(io_procs_, [id](const auto& proc) { return proc.first == id; });
        }
        return s;
    }
    // What the bridge asked the platform to build, in order.
    std::vector<hal::AggregateDescription> descriptions() const {
        std::lock_guard lock(mutex_);
        return descriptions_;
    }

    // Units are forwarded without being recorded, so the counts say nothing about a unit that was
    // not disposed.
    hal::Status unit_create(hal::UnitKind kind, hal::UnitId& id) override { return system_->unit_create(kind, id); }
    hal::Status unit_dispose(hal::UnitId unit) override { return system_->unit_dispose(unit); }
    hal::Status unit_property_size(hal::UnitId unit, const hal::PropertyAddress& address,
                                   std::uint32_t& size) override {
        return system_->unit_property_size(unit, address, size);
    }
    hal::Status unit_read_property(hal::UnitId unit, const hal::PropertyAddress& address, std::uint32_t& size,
                                   void* data) override {
        return system_->unit_read_property(unit, address, size, data);
    }
    hal::Status unit_write_property(hal::UnitId unit, const hal::PropertyAddress& address, std::uint32_t size,
                                    const void* data) override {
        return system_->unit_write_property(unit, address, size, data);
    }
    hal::Status unit_set_input_callback(hal::UnitId unit, hal::RenderProc proc, void* client) override {
        return system_->unit_set_input_callback(unit, proc, client);
    }
    hal::Status unit_set_render_callback(hal::UnitId unit, hal::RenderProc proc, void* client) override {
        return system_->unit_set_render_callback(unit, proc, client);
    }
    hal::Status unit_initialize(hal::UnitId unit) override { return system_->unit_initialize(unit); }
    hal::Status unit_uninitialize(hal::UnitId unit) override { return system_->unit_uninitialize(unit); }
    hal::Status unit_start(hal::UnitId unit) override { return system_->unit_start(unit); }
    hal::Status unit_stop(hal::UnitId unit) override { return system_->unit_stop(unit); }
    hal::Status unit_render(hal::UnitId unit, std::uint32_t& flags, const hal::TimeStamp& time, std::uint32_t bus,
                            std::uint32_t frames, hal::BufferList buffers) override {
        return system_->unit_render(unit, flags, time, bus, frames, buffers);
    }
    // The system's own time source, so waits in the code under test follow the simulated clock.
    hal::TimeSource& time() override { return system_->time(); }

private:
    using Listener = std::tuple<hal::ObjectId, hal::Selector, hal::ListenerProc, void*>;

    template <typename T>
    std::size_t count(const std::vector<T>& entries) const {
        std::lock_guard lock(mutex_);
        return entries.size();
    }
    template <typename T>
    void note(std::vector<T>& entries, T entry) {
        std::lock_guard lock(mutex_);
        // An entry already present is not added again, so noting the same one twice still counts
        // as one and a single forget clears it.
        if (std::find(entries.begin(), entries.end(), entry) == entries.end()) entries.push_back(std::move(entry));
    }
    template <typename T>
    void forget(std::vector<T>& entries, const T& entry) {
        std::lock_guard lock(mutex_);
        // Erases by equality; an entry that was never noted is simply not found and the list stays
        // as it is.
        std::erase(entries, entry);
    }

    std::shared_ptr<hal::sim::System> system_;
    // Mutable because the const queries lock it too. It guards the four lists below.
    mutable std::mutex mutex_;
    std::vector<hal::ObjectId> aggregates_;
    // Grows with each recorded creation and is not shortened by destroy_aggregate: after creating
    // A, destroying A and creating B there are two descriptions but one live aggregate.
    std::vector<hal::AggregateDescription> descriptions_;
    std::vector<std::pair<hal::ObjectId, hal::IoProcId>> io_procs_;
    std::vector<Listener> listeners_;
};

}  // namespace sonmerith::audio::test
