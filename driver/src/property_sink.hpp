#pragma once

// Where a property's value goes: the caller's buffer for GetPropertyData, or nowhere when
// GetPropertyDataSize only asks for its size. One reading routine per property serves both, so
// the size and the value can never disagree.
//
// Real-time safe (no allocation, no lock), but the routines that feed it are not.

#include "sonmerith/pluginhost/plugin_interface.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <type_traits>

namespace sonmerith::driver {

class PropertySink {
public:
    static PropertySink ForSize() { return PropertySink(true, 0, nullptr); }
    static PropertySink ForData(std::uint32_t capacity, void* data) { return PropertySink(false, capacity, data); }

    // Only the size is wanted: qualifiers are not looked at and no reference is made.
    bool sizing() const { return sizing_; }
    std::uint32_t capacity() const { return capacity_; }
    // The bytes written (or, when sizing, the size of the value).
    std::uint32_t size() const { return size_; }

    // A single value: the buffer must hold all of it.
    template <typename T>
    splug_status Scalar(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        if (!sizing_) {
            if (capacity_ < sizeof(T)) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
            std::memcpy(data_, &value, sizeof(T));
        }
        size_ = sizeof(T);
        return SPLUG_OK;
    }

    // A list: as many whole items as fit, never an error.
    template <typename T>
    splug_status List(std::span<const T> items) {
        static_assert(std::is_trivially_copyable_v<T>);
        std::size_t count = items.size();
        if (!sizing_) {
            count = std::min<std::size_t>(count, capacity_ / sizeof(T));
            if (count != 0) std::memcpy(data_, items.data(), count * sizeof(T));
        }
        size_ = static_cast<std::uint32_t>(count * sizeof(T));
        return SPLUG_OK;
    }

    // A reference handed out as it is: a constant, or one the caller retained for the receiver.
    splug_status Reference(splug_value_ref ref) { return Scalar(ref); }

    // A new reference for the receiver, made only when the value is really wanted and the buffer
    // holds it. A failure to make it is SPLUG_ERROR_UNSPECIFIED.
    template <typename Make>
    splug_status NewReference(Make make) {
        if (sizing_) return Scalar(splug_value_ref{});
        if (capacity_ < sizeof(splug_value_ref)) return SPLUG_ERROR_BAD_PROPERTY_SIZE;
        const splug_value_ref ref = make();
        if (ref == nullptr) return SPLUG_ERROR_UNSPECIFIED;
        return Scalar(ref);
    }

    // The caller's value in the buffer, for conversions done in place; nothing when the buffer
    // is too small for it.
    template <typename T>
    std::optional<T> InPlace() const {
        if (sizing_ || capacity_ < sizeof(T)) return std::nullopt;
        T value;
        std::memcpy(&value, data_, sizeof(T));
        return value;
    }

private:
    PropertySink(bool sizing, std::uint32_t capacity, void* data) : sizing_(sizing), capacity_(capacity), data_(data) {}

    bool sizing_;
    std::uint32_t capacity_;
    void* data_;
    std::uint32_t size_ = 0;
};

// A request's qualifier as the caller passed it.
struct Qualifier {
    std::uint32_t size = 0;
    const void* data = nullptr;

    // The qualifier read as a T when it is exactly that size.
    template <typename T>
    std::optional<T> As() const {
        if (size != sizeof(T) || data == nullptr) return std::nullopt;
        T value;
        std::memcpy(&value, data, sizeof(T));
        return value;
    }
};

}  // namespace sonmerith::driver
