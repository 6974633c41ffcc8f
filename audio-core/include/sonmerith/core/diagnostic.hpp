#pragma once

// Diagnostic forms: how values appear in diagnostic lines and inside error texts.
//
//   debug_quoted("no \"output\"")          → "no \"output\""   (quotes included)
//   debug_form(std::optional<int>{3})      → Some(3)
//   debug_form(std::optional<int>{})       → None
//   DebugStruct("OutputSel").field("device_uid", uid).field("ch_l", 0).finish()
//                                          → OutputSel { device_uid: "abc", ch_l: 0 }
//   debug_tuple("Device", debug_quoted(d)) → Device("…")
//
// Every type with a diagnostic form offers `std::string debug_form(const T&)` in its own
// namespace, so that DebugStruct and the optional form find it.

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace sonmerith::core {

// The text between double quotes, with a backslash before `"` and `\`; tab, line feed,
// carriage return and NUL as \t \n \r \0; every other character that is not printable as
// \u{hex} (lower case); printable characters, ASCII or not, as they are. Bytes that are not
// valid UTF-8 are shown as U+FFFD.
std::string debug_quoted(std::string_view text);

inline std::string debug_form(std::string_view text) { return debug_quoted(text); }
inline std::string debug_form(const std::string& text) { return debug_quoted(text); }
inline std::string debug_form(const char* text) { return debug_quoted(text); }
inline std::string debug_form(bool value) { return value ? "true" : "false"; }

template <std::integral Int>
    requires(!std::same_as<Int, bool> && !std::same_as<Int, char>)
std::string debug_form(Int value) {
    return std::to_string(value);
}

// `Name(inner)`, for a variant that carries one value already in diagnostic form.
inline std::string debug_tuple(std::string_view name, std::string_view inner) {
    return std::string(name) + "(" + std::string(inner) + ")";
}

template <typename T>
std::string debug_form(const std::optional<T>& value) {
    return value ? debug_tuple("Some", debug_form(*value)) : std::string("None");
}

// `Name { a: 1, b: "x" }`; a struct without fields is its name alone.
class DebugStruct {
public:
    explicit DebugStruct(std::string_view name) : text_(name) {}

    template <typename T>
    DebugStruct& field(std::string_view name, const T& value) {
        return raw_field(name, debug_form(value));
    }

    // A field whose value is already in diagnostic form.
    DebugStruct& raw_field(std::string_view name, std::string_view rendered) {
        text_ += fields_ == 0 ? " { " : ", ";
        text_ += name;
        text_ += ": ";
        text_ += rendered;
        ++fields_;
        return *this;
    }

    std::string finish() const { return fields_ == 0 ? text_ : text_ + " }"; }

private:
    std::string text_;
    int fields_ = 0;
};

}  // namespace sonmerith::core
