#include "sonmerith/pluginhost/sim_publication.hpp"

#include "sonmerith/pluginhost/device_link.hpp"
#include "sonmerith/pluginhost/four_cc.hpp"

#include "stream_places.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace sonmerith::pluginhost {
namespace {

constexpr std::uint32_t kDeviceList = four_cc("dev#");
constexpr std::uint32_t kDeviceUID = four_cc("uid ");
constexpr std::uint32_t kName = four_cc("lnam");
constexpr std::uint32_t kNominalSampleRate = four_cc("nsrt");
constexpr std::uint32_t kAvailableSampleRates = four_cc("nsr#");
constexpr std::uint32_t kTransportType = four_cc("tran");

// The system counts as one client of the plug-in's device, whatever runs on it.
constexpr std::uint32_t kSystemClient = 1;
// Frames one IO operation carries at most; longer cycles are split.
constexpr std::uint32_t kScratchFrames = 8192;
// Input frames kept for the device's other readers. The plug-in hands each input frame out
// once, and the device's own cycle and the aggregates over it read nearly the same positions.
constexpr std::int64_t kInputHistoryFrames = 16384;
static_assert((kInputHistoryFrames & (kInputHistoryFrames - 1)) == 0, "a power of two");

std::optional<std::string> read_text(const Host& host, splug_object_id object, std::uint32_t selector) {
    const auto value = host.read_value(object, global_address(selector));
    if (!value || value->kind() != SPLUG_VALUE_STRING) return std::nullopt;
    return value->text();
}

}  // namespace

std::optional<std::chrono::steady_clock::time_point> TimeSourceClock::real_time_at(std::uint64_t) const {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(5);
}

// One published device: the system's view of it on one side, the plug-in's on the other.
class SimPublication::PublishedPlugInDevice final : public hal::sim::PublishedDevice, public IoOwner {
public:
    PublishedPlugInDevice(Host& host, splug_object_id device) : host_(&host), link_(host, device) {
        link_.read_layout();
    }

    splug_object_id plugin_device() const { return link_.device(); }
    hal::ObjectId system_id = hal::no_object;

    // The host is going away: everything after this is a no-op.
    void detach() {
        std::scoped_lock lock(control_mutex_, mutex_);
        if (host_ != nullptr && running_) link_.stop_io(kSystemClient);
        running_ = false;
        host_ = nullptr;
    }

    // ---- The system's side ----------------------------------------------------------------

    // Not under the IO lock, so that a request never costs a cycle its audio.
    hal::Status request_nominal_rate(double rate) override {
        std::lock_guard lock(control_mutex_);
        if (host_ == nullptr) return hal::status::bad_object;
        // The plug-in defers the change to the host; nothing calls back into the system here.
        return host_->write(link_.device(), global_address(kNominalSampleRate), rate);
    }

    // Every node that runs the device starts and stops it: the device itself and each
    // aggregate containing it. The plug-in's IO runs while any of them does.
    void io_started() override {
        std::lock_guard lock(mutex_);
        if (host_ == nullptr) return;
        if (++starters_ > 1 && running_) return;
        if (link_.start_io(kSystemClient) != SPLUG_OK) return;
        link_.read_layout();
        scratch_.assign(std::size_t{kScratchFrames} * std::max(link_.input_channels(), link_.output_channels()), 0.0f);
        input_history_.assign(std::size_t{kInputHistoryFrames} * link_.input_channels(), 0.0f);
        running_ = true;
        forget_streams();
    }

    void io_stopped() override {
        std::lock_guard lock(mutex_);
        if (starters_ > 0) --starters_;
        if (host_ == nullptr || !running_ || starters_ > 0) return;
        link_.stop_io(kSystemClient);
        running_ = false;
    }

    // Real-time: no allocation; a configuration change in progress makes the cycle silent.
    // Whichever reader reaches a position first reads it from the plug-in; the others get it
    // from the history.
    void read_input(hal::ObjectId reader, const hal::TimeStamp& input_time, hal::BufferList input) override {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || host_ == nullptr || !running_ || input.empty()) return;
        const auto zero = link_.zero_time_stamp();
        if (!zero) return;
        const std::uint32_t frames = input.front().frames();
        double& next = readers_.place(reader, link_.sample_time_at(*zero, input_time.host_time));
        // Positions are whole frames; one out of int64 range could only come from a broken
        // zero time stamp.
        if (!(std::abs(next) < 0x1p62)) return;
        const auto first = static_cast<std::int64_t>(next);
        next += frames;
        const std::int64_t end = first + frames;
        if (!fetched_ || first > fetched_end_ || end - fetched_end_ > kInputHistoryFrames) {
            // Nothing read yet, or a gap: the plug-in's next frames go here.
            fetched_end_ = first;
            fetched_ = true;
        }
        while (fetched_end_ < end) {
            const auto chunk = static_cast<std::uint32_t>(std::min<std::int64_t>(end - fetched_end_, kScratchFrames));
            const splug_io_cycle_info cycle =
                link_.cycle_info(counter_, chunk, *zero, static_cast<double>(fetched_end_));
            link_.read_input(cycle, scratch_.data());
            keep_input(fetched_end_, chunk);
            fetched_end_ += chunk;
        }
        serve_input(first, frames, input);
    }

    // Real-time: no allocation; a configuration change in progress drops the cycle's mix.
    void write_mix(hal::ObjectId writer, const hal::TimeStamp& output_time, hal::ConstBufferList mix) override {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || host_ == nullptr || !running_ || mix.empty()) return;
        const auto zero = link_.zero_time_stamp();
        if (!zero) return;
        const std::uint32_t channels = link_.output_channels();
        const std::uint32_t frames = mix.front().frames();
        // The plug-in sums what several writers put at the same positions.
        double& next = writers_.place(writer, link_.sample_time_at(*zero, output_time.host_time));
        for (std::uint32_t done = 0; done < frames;) {
            const std::uint32_t chunk = std::min(frames - done, kScratchFrames);
            gather(mix, channels, done, chunk, scratch_.data());
            const splug_io_cycle_info cycle = link_.cycle_info(counter_++, chunk, *zero, next);
            link_.write_mix(cycle, scratch_.data());
            done += chunk;
            next += chunk;
        }
    }

    // ---- The host's side --------------------------------------------------------------------

    splug_status with_io_stopped(const std::function<splug_status()>& change) override {
        std::lock_guard lock(mutex_);
        if (host_ == nullptr) return change();
        if (running_) link_.stop_io(kSystemClient);
        const splug_status status = change();
        if (running_) link_.start_io(kSystemClient);
        link_.read_layout();
        forget_streams();
        return status;
    }

    double nominal_rate() {
        std::lock_guard lock(mutex_);
        return link_.sample_rate();
    }

private:
    void forget_streams() {
        readers_.forget();
        writers_.forget();
        fetched_ = false;
    }

    // Interleaved frames [0, chunk) of the scratch buffer → the history at `position`.
    void keep_input(std::int64_t position, std::uint32_t chunk) {
        const std::uint32_t channels = link_.input_channels();
        for (std::uint32_t i = 0; i < chunk; ++i) {
            std::copy_n(scratch_.data() + std::size_t{i} * channels, channels, history_frame(position + i));
        }
    }

    // Positions [first, first + frames) of the history → the buffers; positions the history
    // no longer holds stay silent.
    void serve_input(std::int64_t first, std::uint32_t frames, hal::BufferList input) {
        const std::uint32_t channels = link_.input_channels();
        const std::int64_t oldest = fetched_end_ - kInputHistoryFrames;
        for (std::uint32_t done = 0; done < frames;) {
            const std::int64_t position = first + done;
            const std::int64_t ring_left = kInputHistoryFrames - (position & (kInputHistoryFrames - 1));
            const auto chunk = static_cast<std::uint32_t>(std::min<std::int64_t>(frames - done, ring_left));
            if (position >= oldest) scatter(history_frame(position), channels, done, chunk, input);
            done += chunk;
        }
    }

    float* history_frame(std::int64_t position) {
        const auto index = static_cast<std::size_t>(position & (kInputHistoryFrames - 1));
        return input_history_.data() + index * link_.input_channels();
    }

    // Interleaved frames [0, chunk) of `from` → frames [offset, offset + chunk) of the buffers.
    static void scatter(const float* from, std::uint32_t channels, std::uint32_t offset, std::uint32_t chunk,
                        hal::BufferList buffers) {
        std::uint32_t channel = 0;
        for (hal::AudioBuffer& buffer : buffers) {
            for (std::uint32_t c = 0; c < buffer.channels && buffer.data != nullptr; ++c, ++channel) {
                if (channel >= channels) return;
                for (std::uint32_t i = 0; i < chunk; ++i) {
                    buffer.data[std::size_t{offset + i} * buffer.channels + c] =
                        from[std::size_t{i} * channels + channel];
                }
            }
        }
    }

    // Frames [offset, offset + chunk) of the buffers → interleaved frames [0, chunk) of `to`.
    static void gather(hal::ConstBufferList buffers, std::uint32_t channels, std::uint32_t offset, std::uint32_t chunk,
                       float* to) {
        std::fill_n(to, std::size_t{chunk} * channels, 0.0f);
        std::uint32_t channel = 0;
        for (const hal::AudioBuffer& buffer : buffers) {
            for (std::uint32_t c = 0; c < buffer.channels && buffer.data != nullptr; ++c, ++channel) {
                if (channel >= channels) return;
                for (std::uint32_t i = 0; i < chunk; ++i) {
                    to[std::size_t{i} * channels + channel] =
                        buffer.data[std::size_t{offset + i} * buffer.channels + c];
                }
            }
        }
    }

    // control_mutex_ keeps the host while a rate request uses it; mutex_ guards everything
    // else. Taken in this order.
    std::mutex control_mutex_;
    std::mutex mutex_;
    Host* host_;
    DeviceLink link_;
    bool running_ = false;
    std::vector<float> scratch_;
    std::uint64_t counter_ = 0;
    int starters_ = 0;
    StreamPlaces readers_;
    StreamPlaces writers_;
    // The input read from the plug-in, by position: frame x at history frame x mod
    // kInputHistoryFrames. Positions [0, fetched_end_) have been read when fetched_.
    std::vector<float> input_history_;
    bool fetched_ = false;
    std::int64_t fetched_end_ = 0;
};

SimPublication::SimPublication(Host& host, std::shared_ptr<hal::sim::System> system)
    : host_(host), system_(std::move(system)) {}

std::expected<std::unique_ptr<SimPublication>, std::string> SimPublication::publish(
    Host& host, std::shared_ptr<hal::sim::System> system) {
    const auto devices = host.read_list<splug_object_id>(SPLUG_OBJECT_PLUGIN, global_address(kDeviceList));
    if (!devices) {
        return std::unexpected(fmt::format("cannot list the plug-in's devices ({})", status_text(devices.error())));
    }
    std::unique_ptr<SimPublication> publication(new SimPublication(host, std::move(system)));
    for (const splug_object_id device : *devices) {
        const auto uid = read_text(host, device, kDeviceUID);
        const auto name = read_text(host, device, kName);
        const auto rate = host.read<double>(device, global_address(kNominalSampleRate));
        const auto ranges = host.read_list<splug_value_range>(device, global_address(kAvailableSampleRates));
        const auto transport = host.read<std::uint32_t>(device, global_address(kTransportType));
        if (!uid || !name || !rate || !ranges) {
            return std::unexpected(fmt::format("the plug-in's device {} lacks a UID, a name or its rates", device));
        }
        auto published = std::make_shared<PublishedPlugInDevice>(host, device);
        DeviceLink layout(host, device);
        layout.read_layout();

        hal::sim::DeviceDescription description;
        description.uid = *uid;
        description.name = *name;
        if (layout.input_channels() != 0) description.input_buffers = {layout.input_channels()};
        if (layout.output_channels() != 0) description.output_buffers = {layout.output_channels()};
        description.nominal_rate = *rate;
        description.accepted_rates.clear();
        for (const splug_value_range& range : *ranges) {
            description.accepted_rates.push_back({range.minimum, range.maximum});
        }
        description.transport = transport.value_or(hal::transport::unknown);

        published->system_id = publication->system_->publish_device(std::move(description), published);
        host.set_io_owner(device, published.get());
        publication->devices_.push_back(std::move(published));
    }

    hal::sim::System& target = *publication->system_;
    SimPublication* self = publication.get();
    publication->listener_tokens_.push_back(host.add_properties_listener(
        [self, &target](splug_object_id object, std::span<const splug_property_address> addresses) {
            const hal::ObjectId id = self->system_id(object);
            if (id == hal::no_object) return;
            std::vector<hal::PropertyAddress> forwarded;
            for (const splug_property_address& a : addresses) {
                forwarded.push_back({a.selector, a.scope, a.element});
            }
            target.notify_published_change(id, std::move(forwarded));
        }));
    publication->listener_tokens_.push_back(
        host.add_configuration_listener([self, &target](const ConfigurationChange& change) {
            if (change.result != SPLUG_OK) return;
            for (const auto& device : self->devices_) {
                if (device->plugin_device() == change.device) {
                    target.apply_published_rate(device->system_id, device->nominal_rate());
                }
            }
        }));
    return publication;
}

SimPublication::~SimPublication() {
    for (const std::size_t token : listener_tokens_) host_.remove_listener(token);
    for (const auto& device : devices_) {
        host_.set_io_owner(device->plugin_device(), nullptr);
        system_->unplug(device->system_id);
        device->detach();
    }
}

hal::ObjectId SimPublication::system_id(splug_object_id plugin_device) const {
    for (const auto& device : devices_) {
        if (device->plugin_device() == plugin_device) return device->system_id;
    }
    return hal::no_object;
}

}  // namespace sonmerith::pluginhost
