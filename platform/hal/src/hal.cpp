#include "sonmerith/hal/hal.hpp"

#include "sonmerith/hal/sim/system.hpp"

#include <atomic>
#include <mutex>

namespace sonmerith::hal {

namespace {

// The owner lives under the mutex; calls read the raw pointer without locking so that
// unit_render and the clock stay usable from real-time threads.
std::mutex installed_mutex;
std::shared_ptr<Backend> installed;
std::atomic<Backend*> current{nullptr};

}  // namespace

Backend& backend() {
    if (Backend* b = current.load(std::memory_order_acquire); b != nullptr) return *b;
    std::lock_guard lock(installed_mutex);
    if (installed == nullptr) {
        installed = sim::System::for_running_program();
        current.store(installed.get(), std::memory_order_release);
    }
    return *installed;
}

std::shared_ptr<Backend> install_backend(std::shared_ptr<Backend> next) {
    std::lock_guard lock(installed_mutex);
    current.store(next.get(), std::memory_order_release);
    std::swap(installed, next);
    return next;
}

std::expected<StringRef, Status> read_string(ObjectId object, const PropertyAddress& address) {
    StringRef::Handle handle = nullptr;
    auto size = static_cast<std::uint32_t>(sizeof(handle));
    const Status s = read_property(object, address, size, &handle);
    StringRef string = StringRef::adopt(s == status::ok ? handle : nullptr);
    if (s != status::ok) return std::unexpected(s);
    return string;
}

std::expected<std::vector<AudioBuffer>, Status> read_stream_configuration(ObjectId device, Scope scope) {
    const PropertyAddress address{selector::stream_configuration, scope, main_element};
    std::uint32_t size = 0;
    if (const Status s = property_size(device, address, size); s != status::ok) {
        return std::unexpected(s);
    }
    if (size < sizeof(BufferListHeader)) return std::unexpected(status::bad_size);
    std::vector<std::byte> bytes(size);
    if (const Status s = read_property(device, address, size, bytes.data()); s != status::ok) {
        return std::unexpected(s);
    }
    BufferListHeader header;
    std::memcpy(&header, bytes.data(), sizeof(header));
    // In 64 bits: a count near 2^32 must not wrap into a size that looks big enough.
    const std::uint64_t needed = sizeof(BufferListHeader) + std::uint64_t{header.count} * sizeof(AudioBuffer);
    if (size < needed) return std::unexpected(status::bad_size);
    std::vector<AudioBuffer> buffers(header.count);
    if (!buffers.empty()) {  // an empty vector's data() may be null, which memcpy must not get
        std::memcpy(buffers.data(), bytes.data() + sizeof(header), header.count * sizeof(AudioBuffer));
    }
    return buffers;
}

std::expected<std::uint32_t, Status> read_channel_count(ObjectId device, Scope scope) {
    auto buffers = read_stream_configuration(device, scope);
    if (!buffers) return std::unexpected(buffers.error());
    std::uint32_t channels = 0;
    for (const auto& buffer : *buffers) channels += buffer.channels;
    return channels;
}

}  // namespace sonmerith::hal
