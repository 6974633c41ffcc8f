#pragma once

// The test sweeps of the position capture and the centering pings come from the analysis
// sidecar: one GET each, just before they play, answered with a 48 kHz WAV file.
//
//   {base}/api/v1/capture/sweep?duration_s={d}&start_hz={s}&end_hz={e}
//
// each number the shortest plain decimal text of its 32-bit value (0.3, 100, 22000, 25). One
// time-out covers the whole exchange; no retry, no cache. The body may hold kSweepBodyCap
// bytes at most.
//
// Failures, as AudioError Device: "fetch sweep ({address}): {client's description}" (for a
// status of 400 or more the description is "{address}: status code {n}", for a body over the
// cap "response too big for into_string"), or "read sweep body: {…}" when the body breaks off.

#include "sonmerith/core/audio_error.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::commands {

inline constexpr std::chrono::seconds kSweepTimeout{15};

// The longest sweep the pages ask for is 25 s, played at 48000 Hz; the widest file the WAV
// reader takes holds two channels of 32-bit samples, so that sweep is at most
// 25 × 48000 × 2 × 4 = 9,600,000 bytes plus its header. 32 MiB (33,554,432 bytes) is three and
// a half times that (87 s of such a file, 174 s of a mono one) and still bounds what a broken
// or hostile sidecar can make the program hold.
inline constexpr std::uint64_t kSweepBodyCap = std::uint64_t{32} << 20;

std::string sweep_url(std::string_view base, float duration_s, float start_hz, float end_hz);

std::expected<std::vector<std::uint8_t>, core::AudioError> fetch_sweep(
    std::string_view url, std::chrono::milliseconds timeout = kSweepTimeout);

}  // namespace sonmerith::commands
