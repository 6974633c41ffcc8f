#pragma once

// A fixed-size, zero-initialised array on a 64-byte boundary (one cache line, and the widest
// vector load), for the convolver's spectra and sample buffers. Sized once at load time; never
// resized on the audio thread.

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

namespace sonmerith::engine {

template <typename T>
    requires std::is_trivially_copyable_v<T>
class AlignedBuffer {
public:
    static constexpr std::size_t kAlignment = 64;

    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t size)
        : data_(size == 0 ? nullptr
                          : static_cast<T*>(::operator new[](size * sizeof(T), std::align_val_t{kAlignment}))),
          size_(size) {
        clear();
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
        void operator()(T* p) const { ::operator delete[](p, std::align_val_t{kAlignment}); }
    };
    std::unique_ptr<T, Free> data_;
    std::size_t size_ = 0;
};

}  // namespace sonmerith::engine
