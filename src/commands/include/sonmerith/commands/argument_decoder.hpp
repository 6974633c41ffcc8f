#pragma once

// Reading a command's arguments from the JSON object the page sent.
//
// Arguments are read in the order the command's row names them, and only the first that
// cannot be read is reported (its key and why); later ones are not looked at. Keys the
// command does not take are ignored.
//
//   required  absent or null → missing; otherwise the value must read
//   optional  absent or null → not given
//
// Values read strictly: integers refuse float literals (5.0, 1e2) and numbers outside their
// width (−1 for an unsigned one); a float that does not fit its width (1e39 as f32) is
// refused rather than becoming infinite; booleans refuse "true"; an OutputSel is the object
// {device_uid, ch_l, ch_r} or the array [uid, l, r].
//
//   SetIntensityArgs args;
//   ArgumentDecoder decoder(call.args);
//   decoder.required("intensity", args.intensity).optional("for_profile", args.for_profile);
//   if (decoder.failure()) …
//
//   decoder.required("duration_s", seconds).refuse_unless("duration_s", seconds <= 60, "…");

#include "sonmerith/core/json_read.hpp"
#include "sonmerith/shell/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sonmerith::commands {

struct BadArgument {
    std::string key;
    std::string reason;
    friend bool operator==(const BadArgument&, const BadArgument&) = default;
};

// One value: the core's strict readers, with floats refused when they do not fit.
template <typename T>
core::JsonStatus decode_value(const shell::Json& json, T& out) {
    using core::read_json;  // records' readers are found beside their types
    return read_json(json, out);
}
core::JsonStatus decode_value(const shell::Json& json, float& out);
core::JsonStatus decode_value(const shell::Json& json, double& out);

// An unsigned 32-bit level for an executor that takes signed 32-bit ones: larger values
// saturate at the largest signed value (which the executor then limits to 10), never wrap.
std::int32_t saturated_level(std::uint32_t level);

class ArgumentDecoder {
public:
    explicit ArgumentDecoder(const shell::Json& args) : args_(args) {}

    template <typename T>
    ArgumentDecoder& required(std::string_view key, T& out) {
        if (failure_) return *this;
        const shell::Json* value = find(key);
        if (value == nullptr || value->is_null()) {
            fail(key, missing_reason());
        } else if (auto read = decode_value(*value, out); !read) {
            fail(key, read.error().message);
        }
        return *this;
    }

    template <typename T>
    ArgumentDecoder& optional(std::string_view key, std::optional<T>& out) {
        if (failure_) return *this;
        const shell::Json* value = find(key);
        if (value == nullptr || value->is_null()) {
            out.reset();
            return *this;
        }
        T read_value{};
        if (auto read = decode_value(*value, read_value); !read) {
            fail(key, read.error().message);
        } else {
            out = std::move(read_value);
        }
        return *this;
    }

    // A value that read but lies outside what the command takes (`within` false): refused as
    // "invalid value: {the value as sent}, expected {expected}", like one that did not read.
    // Looks at nothing after an earlier failure.
    ArgumentDecoder& refuse_unless(std::string_view key, bool within, std::string_view expected);

    // The first argument that could not be read; none when all could.
    const std::optional<BadArgument>& failure() const { return failure_; }

private:
    const shell::Json* find(std::string_view key) const;
    void fail(std::string_view key, std::string reason);
    static std::string missing_reason();

    const shell::Json& args_;
    std::optional<BadArgument> failure_;
};

}  // namespace sonmerith::commands
