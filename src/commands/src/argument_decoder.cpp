/*
 * Turns the page's JSON arguments into typed values and notes why one was refused. refuse_unless
 * and channel do nothing once failure_ is set, so a row can chain its reads to the end and look at
 * the outcome once; the first reason is the one that stands.
 */
#include "sonmerith/commands/argument_decoder.hpp"

#include "sonmerith/shell/errors.hpp"

#include <cmath>
#include <expected>
#include <limits>
#include <utility>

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
    // Written only after both checks, so a refused value leaves the caller's default in place.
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
    // A plain cast would wrap: 3000000000 would become -1294967296, where this answers 2147483647.
    constexpr auto largest = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(level > largest ? largest : level);
}

std::optional<std::int32_t> saturated_level(const std::optional<std::uint32_t>& level) {
    // An absent level stays absent and is not mistaken for level 0.
    if (!level) return std::nullopt;
    return saturated_level(*level);
}

const shell::Json* ArgumentDecoder::find(std::string_view key) const {
    // Arguments that are not an object hold no key, so each lookup answers a null pointer, as for
    // a missing key.
    if (!args_.is_object()) return nullptr;
    const auto found = args_.find(std::string(key));
    return found == args_.end() ? nullptr : &*found;
}

ArgumentDecoder& ArgumentDecoder::refuse_unless(std::string_view key, bool within, std::string_view expected) {
    if (failure_ || within) return *this;
    const shell::Json* value = find(key);
    // A missing key is described as null, the same as one sent with that value.
    const std::string given = value != nullptr ? core::describe_json_value(*value) : std::string("null");
    fail(key, core::invalid_value(given, expected).message);
    return *this;
}

ArgumentDecoder& ArgumentDecoder::channel(std::string_view key, std::optional<shell::PageChannel>& out) {
    if (failure_) return *this;
    // Without an invocation, a bare one carrying just this key is built, so that the shell's own
    // reading judges the channel either way.
    std::expected<shell::PageChannel, std::string> read = [&] {
        if (call_ != nullptr) return shell::channel_argument(*call_, key);
        shell::Invocation bare;
        if (const shell::Json* value = find(key)) bare.args[std::string(key)] = *value;
        return shell::channel_argument(bare, key);
    }();
    if (read) {
        out = std::move(*read);
        return *this;
    }
    // The shell writes the whole invalid-argument text; the reason is what follows its prefix,
    // so that the text answered later is the shell's, byte for byte.
    const std::string prefix = shell::invalid_argument_text(call_ != nullptr ? call_->command : "", key, "");
    const std::string& text = read.error();
    // A text without the expected prefix is kept whole, so no part of the reason is lost.
    fail(key, text.starts_with(prefix) ? text.substr(prefix.size()) : text);
    return *this;
}

void ArgumentDecoder::fail(std::string_view key, std::string reason) {
    failure_ = BadArgument{std::string(key), std::move(reason)};
}

std::string ArgumentDecoder::missing_reason() { return std::string(shell::missing_argument_reason); }

}  // namespace sonmerith::commands
