#pragma once

// An owning C++ handle for a `splug_value_ref`: it holds one reference and releases it.

#include "sonmerith/pluginhost/plugin_values.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace sonmerith::pluginhost {

class Value {
public:
    Value() = default;
    // Takes over a reference the caller owns (from a create or copy function).
    static Value adopt(splug_value_ref ref) { return Value(ref); }
    // Adds a reference to one that is only lent.
    static Value retain(splug_value_ref ref) { return Value(splug_retain(ref)); }

    static Value string(std::string_view text) {
        return adopt(splug_string_create_with_length(text.data(), text.size()));
    }
    static Value integer(std::int64_t number) { return adopt(splug_number_create_integer(number)); }
    static Value real(double number) { return adopt(splug_number_create_real(number)); }
    static Value boolean(bool flag) { return adopt(splug_boolean(flag)); }

    Value(const Value& other) : ref_(splug_retain(other.ref_)) {}
    Value(Value&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    Value& operator=(Value other) noexcept {
        std::swap(ref_, other.ref_);
        return *this;
    }
    ~Value() { splug_release(ref_); }

    splug_value_ref get() const { return ref_; }
    // Gives up ownership: the caller now owns the reference.
    splug_value_ref release() { return std::exchange(ref_, nullptr); }
    explicit operator bool() const { return ref_ != nullptr; }

    splug_value_kind kind() const { return splug_value_kind_of(ref_); }
    // The text of a string or URL.
    std::optional<std::string> text() const {
        const char* bytes = splug_text(ref_);
        if (bytes == nullptr) return std::nullopt;
        return std::string(bytes, splug_text_length(ref_));
    }

private:
    explicit Value(splug_value_ref ref) : ref_(ref) {}
    splug_value_ref ref_ = nullptr;
};

}  // namespace sonmerith::pluginhost
