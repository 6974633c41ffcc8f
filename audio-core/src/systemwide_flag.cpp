#include "sonmerith/core/systemwide_flag.hpp"

#include <algorithm>

namespace sonmerith::core {

bool resolve_systemwide_flag(std::optional<std::string_view> value, bool fallback) {
    if (!value) return fallback;
    if (*value == "1") return true;
    constexpr std::string_view word = "true";
    return value->size() == word.size() && std::equal(word.begin(), word.end(), value->begin(), [](char w, char v) {
               return w == (v >= 'A' && v <= 'Z' ? static_cast<char>(v - 'A' + 'a') : v);
           });
}

}  // namespace sonmerith::core
