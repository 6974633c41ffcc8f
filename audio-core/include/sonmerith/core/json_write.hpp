#pragma once

// Writing records as JSON.
//
// A record's writer builds a JsonValue whose keys follow the record's declaration order, and
// json_text turns it into text:
//
//   JsonValue to_json(const OutputSel& sel) {
//       JsonValue j = JsonValue::object();
//       j["device_uid"] = sel.device_uid;
//       j["ch_l"] = sel.ch_l;
//       j["ch_r"] = sel.ch_r;
//       return j;
//   }
//   to_json_text(sel)                      → {"device_uid":"abc","ch_l":0,"ch_r":1}
//   to_json_text(sel, JsonStyle::Pretty)   → two-space indentation, no final newline
//
// Floats always go through json_float: a value that is not finite is written as null, and a
// 32-bit float is written with the shortest text of the 32-bit value (0.1f → 0.1). Floats are
// printed with std::to_chars and always read back as floats (5.0, never 5). Text is written
// with the JSON escapes; characters outside ASCII are written as they are.

#include "sonmerith/core/json_value.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sonmerith::core {

enum class JsonStyle { Compact, Pretty };

std::string json_text(const JsonValue& value, JsonStyle style = JsonStyle::Compact);

JsonValue json_float(double x);
JsonValue json_float(float x);

// Any writable value: floats through json_float, text, booleans and integers as they are,
// records through their own `to_json`.
template <typename T>
JsonValue json_value_of(const T& value) {
    if constexpr (std::is_floating_point_v<T>) {
        return json_float(value);
    } else if constexpr (std::is_integral_v<T> || std::is_convertible_v<const T&, std::string_view>) {
        return JsonValue(value);
    } else {
        return to_json(value);
    }
}

// An absent value as null.
template <typename T>
JsonValue json_value_of(const std::optional<T>& value) {
    return value ? json_value_of(*value) : JsonValue(nullptr);
}

template <typename T>
JsonValue json_value_of(const std::vector<T>& values) {
    JsonValue array = JsonValue::array();
    for (const auto& value : values) array.push_back(json_value_of(value));
    return array;
}

template <typename T>
std::string to_json_text(const T& value, JsonStyle style = JsonStyle::Compact) {
    return json_text(to_json(value), style);
}

}  // namespace sonmerith::core
