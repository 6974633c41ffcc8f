#pragma once

// SHA-256 of a message short enough to fit one block once padded (at most 55 bytes), with the
// processor's SHA instructions: one compression and no library calls. The profile keystream
// hashes one such 40-byte message for every 32 bytes of taps, so this is where a load spends its
// time without them.

#include "sha256.hpp"

#include <array>
#include <span>

namespace sonmerith::engine {

inline constexpr std::size_t kSha256ShortMaxBytes = 55;

// Whether this processor has the SHA extensions (and the SSE4.1 they come with).
bool sha256_short_available();

// The digest of `message` (at most kSha256ShortMaxBytes). Call only where sha256_short_available().
Sha256Digest sha256_short(std::span<const std::uint8_t> message);

// The digests of prefix ‖ c for c = first_counter … first_counter + count − 1 (c as four
// little-endian bytes), 32 bytes each, into `out`. Two messages go through the rounds side by
// side, so that each waits on its own rounds only. Call only where sha256_short_available().
void sha256_counter_digests(const std::array<std::uint8_t, 36>& prefix, std::uint32_t first_counter, std::size_t count,
                            std::uint8_t* out);

}  // namespace sonmerith::engine
