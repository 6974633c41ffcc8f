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
//   ArgumentDecoder decoder(call);
//   decoder.required("intensity", args.intensity).optional("for_profile", args.for_profile);
//   if (decoder.failure()) …
//
//   decoder.required("duration_s", seconds).refuse_unless("duration_s", seconds <= 60, "…");
//   decoder.required("input_id", id).channel("on_event", channel);  // a channel from the page

#include "sonmerith/core/json_read.hpp"
#include "sonmerith/shell/invoke.hpp"
#include "sonmerith/shell/json.hpp"

#include <cstddef>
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
std::optional<std::int32_t> saturated_level(const std::optional<std::uint32_t>& level);

class ArgumentDecoder {
public:
    explicit ArgumentDecoder(const shell::Json& args) : args_(args) {}
    // The decoder reads the arguments where they are: never a temporary that dies before it.
    explicit ArgumentDecoder(shell::Json&&) = delete;
    // Over an invocation: its channels can be read too.
    explicit ArgumentDecoder(const shell::Invocation& call) : args_(call.args), call_(&call) {}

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

    // A channel the page created for this call (the shell's channel_argument), refused with the
    // shell's own reason. A decoder over bare JSON has no page: every channel is refused as the
    // shell refuses one sent without a page.
    ArgumentDecoder& channel(std::string_view key, std::optional<shell::PageChannel>& out);

    // The first argument that could not be read; none when all could.
    const std::optional<BadArgument>& failure() const { return failure_; }

private:
    const shell::Json* find(std::string_view key) const;
    void fail(std::string_view key, std::string reason);
    static std::string missing_reason();

    const shell::Json& args_;
    const shell::Invocation* call_ = nullptr;
    std::optional<BadArgument> failure_;
};

// ---- Args ---------------------------------------------------------------------------------------
//
// Every row reads its arguments into an Args struct through its decode(), in the order the
// row names them:
//
//   struct ProbeArgs {
//       std::string input_id;
//       std::string output_id;
//       void decode(ArgumentDecoder& d) { d.required("input_id", input_id).required("output_id", output_id); }
//   };

// A row that takes no arguments: whatever the page sent is ignored.
struct NoArgs {
    void decode(ArgumentDecoder&) {}
};

// An argument's key as a template argument: One<"mono", bool>.
template <std::size_t N>
struct ArgumentKey {
    char text[N]{};
    constexpr ArgumentKey(const char (&key)[N]) {  // NOLINT(google-explicit-constructor)
        for (std::size_t i = 0; i < N; ++i) text[i] = key[i];
    }
    constexpr std::string_view view() const { return {text, N - 1}; }
};

// A row of one required argument.
template <ArgumentKey Key, typename T>
struct One {
    T value{};
    void decode(ArgumentDecoder& decoder) { decoder.required(Key.view(), value); }
};

}  // namespace sonmerith::commands
