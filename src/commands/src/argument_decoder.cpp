#include "sonmerith/commands/argument_decoder.hpp"

#include "sonmerith/shell/errors.hpp"

#include <cmath>
#include <limits>

namespace sonmerith::commands {
namespace {

core::JsonStatus does_not_fit(const shell::Json& json, std::string_view width) {
    return std::unexpected(core::invalid_value(core::describe_json_value(json), width));
}

}  // namespace

core::JsonStatus decode_value(const shell::Json& json, float& out) {
    float value = 0;
    if (auto read = core::read_json(json, value); !read) return read;
    // Narrowing turns what lies beyond the 32-bit range into infinity: that is not the number
    // the page sent.
    if (!std::isfinite(value)) return does_not_fit(json, "f32");
    out = value;
    return {};
}

core::JsonStatus decode_value(const shell::Json& json, double& out) {
    double value = 0;
    if (auto read = core::read_json(json, value); !read) return read;
    if (!std::isfinite(value)) return does_not_fit(json, "f64");
    out = value;
    return {};
}

std::int32_t saturated_level(std::uint32_t level) {
    constexpr auto largest = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(level > largest ? largest : level);
}

const shell::Json* ArgumentDecoder::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    const auto found = args_.find(std::string(key));
    return found == args_.end() ? nullptr : &*found;
}

ArgumentDecoder& ArgumentDecoder::refuse_unless(std::string_view key, bool within, std::string_view expected) {
    if (failure_ || within) return *this;
    const shell::Json* value = find(key);
    const std::string given = value != nullptr ? core::describe_json_value(*value) : std::string("null");
    fail(key, core::invalid_value(given, expected).message);
    return *this;
}

void ArgumentDecoder::fail(std::string_view key, std::string reason) {
    failure_ = BadArgument{std::string(key), std::move(reason)};
}

std::string ArgumentDecoder::missing_reason() { return std::string(shell::missing_argument_reason); }

}  // namespace sonmerith::commands
