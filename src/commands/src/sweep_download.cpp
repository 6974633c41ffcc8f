/*
 * Builds the address of a capture sweep and downloads its bytes into memory, with failures
 * returned as device errors that name the address.
 */
#include "sonmerith/commands/sweep_download.hpp"

#include "sonmerith/core/float_text.hpp"
#include "sonmerith/http/client.hpp"

#include <fmt/format.h>

namespace sonmerith::commands {

std::string sweep_url(std::string_view base, float duration_s, float start_hz, float end_hz) {
    // The path brings its own leading slash, so base should end without one.
    return fmt::format("{}/api/v1/capture/sweep?duration_s={}&start_hz={}&end_hz={}", base,
                       core::plain_decimal_text(duration_s), core::plain_decimal_text(start_hz),
                       core::plain_decimal_text(end_hz));
}

std::expected<std::vector<std::uint8_t>, core::AudioError> fetch_sweep(std::string_view url,
                                                                       std::chrono::milliseconds timeout) {
    // The sidecar is on the loopback address over plain HTTP; the system's store is all the
    // client needs.
    static const http::Client client;
    // One client serves all calls; the timeout and the body cap are set per request.
    auto response = client.get(url, http::Limits{timeout, kSweepBodyCap});
    if (!response)
        return std::unexpected(
            core::AudioError::device(fmt::format("fetch sweep ({}): {}", url, response.error().text())));
    // The move is spelled out because a member of a local is not moved implicitly.
    return std::move(response->body);
}

}  // namespace sonmerith::commands
