#pragma once

// A fixed-size array on a 64-byte boundary (one cache line, and the widest vector load), for the
// convolver's spectra and sample buffers: zero-initialised, or left as it comes for a buffer its
// owner writes whole before reading it. Large ones come straight from the system
// (page_memory.hpp). Sized once at load time; never resized on the audio thread.

#include "sonmerith/engine/page_memory.hpp"

#include <cstddef>
#include <cstring>
#include <memory>
#include <span>
#include <type_traits>
#include <utility>

namespace sonmerith::engine {

// Asks for a buffer whose contents are unspecified until written.
struct Uninitialised {
    explicit Uninitialised() = default;
};
inline constexpr Uninitialised uninitialised{};

template <typename T>
    requires std::is_trivially_copyable_v<T>
class AlignedBuffer {
public:
    static constexpr std::size_t kAlignment = page_memory::kAlignment;

    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t size) {
        if (!allocate(size)) clear();
    }
    AlignedBuffer(std::size_t size, Uninitialised) { allocate(size); }
    AlignedBuffer(AlignedBuffer&& other) noexcept
        : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}
    AlignedBuffer& operator=(AlignedBuffer&& other) noexcept {
        data_ = std::move(other.data_);
        size_ = std::exchange(other.size_, 0);
        return *this;
    }

    std::size_t size() const { return size_; }
    T* data() { return data_.get(); }
    const T* data() const { return data_.get(); }
    T& operator[](std::size_t i) { return data_.get()[i]; }
    const T& operator[](std::size_t i) const { return data_.get()[i]; }
    std::span<T> span() { return {data(), size_}; }
    std::span<const T> span() const { return {data(), size_}; }

    void clear() {
        if (size_ != 0) std::memset(data_.get(), 0, size_ * sizeof(T));
    }

private:
    struct Free {
        std::size_t bytes = 0;
        void operator()(T* p) const { page_memory::release(p, bytes); }
    };

    // True when the memory reads as zeros already.
    bool allocate(std::size_t size) {
        if (size == 0) return true;
        const page_memory::Block block = page_memory::allocate(size * sizeof(T));
        data_ = std::unique_ptr<T, Free>(static_cast<T*>(block.data), Free{size * sizeof(T)});
        size_ = size;
        return block.zeroed;
    }

    std::unique_ptr<T, Free> data_;
    std::size_t size_ = 0;
};

}  // namespace sonmerith::engine
