/*
 * Enciphers or deciphers bytes by XOR with a stream of SHA-256 digests, each taken over the key, a
 * level index and a counter. The constructor fixes key and level; apply works out the counter from
 * the byte offset, so a block can be handled in separate pieces. XOR undoes itself, so the same
 * call serves both directions. Calls to apply share one scratch buffer, so two threads must not
 * use one keystream at once.
 */
#include "sonmerith/engine/profile_cipher.hpp"

#include "sha256.hpp"
#include "sha256_short.hpp"
#include "sonmerith/engine/profile_key_constant.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

namespace sonmerith::engine {
namespace {

void put_u32_le(std::uint8_t* out, std::uint32_t value) {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

}  // namespace

BlockKey derive_key() {
    Sha256 sha;
    return sha.digest(kProfileKeyConstant);
}

// With the processor's SHA instructions, each 40-byte message is one compression, a few
// hundred at a time; otherwise the library hashes key ‖ k once and continues from a copy for
// every counter.
struct BlockKeystream::Digests {
    std::array<std::uint8_t, 36> prefix{};  // key ‖ k
    std::optional<Sha256> library;
    std::array<std::uint8_t, 4096> stream{};
};

BlockKeystream::BlockKeystream(const BlockKey& key, std::uint32_t level_index) : digests_(std::make_unique<Digests>()) {
    std::memcpy(digests_->prefix.data(), key.data(), key.size());
    put_u32_le(digests_->prefix.data() + 32, level_index);
    // Whether `library` is set also tells apply which of the two hashing paths to take.
    if (!sha256_short_available()) {
        digests_->library.emplace();
        digests_->library->set_prefix(digests_->prefix);
    }
}

// Defined here because the owning pointer needs the complete Digests type to destroy it.
BlockKeystream::~BlockKeystream() = default;

// `offset` must be a multiple of 32, since each call starts at the first byte of a digest. `in`
// and `out` may be the same memory: each byte is read before its own place is written.
void BlockKeystream::apply(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t offset) {
    std::uint8_t* stream = digests_->stream.data();
    const std::size_t piece = digests_->stream.size();
    for (std::size_t done = 0; done < in.size(); done += piece) {
        const std::size_t n = std::min(piece, in.size() - done);
        // Rounded up: 100 bytes need 4 digests, and the last 28 bytes of the stream go unused.
        const std::size_t digests = (n + 31) / 32;
        // A piece is 4096 bytes, or 128 digests, so offset 4096 continues at counter 128.
        const auto counter = static_cast<std::uint32_t>((offset + done) / 32);
        if (digests_->library) {
            std::array<std::uint8_t, 4> counter_bytes{};
            for (std::size_t d = 0; d < digests; ++d) {
                put_u32_le(counter_bytes.data(), counter + static_cast<std::uint32_t>(d));
                const Sha256Digest digest = digests_->library->digest_after_prefix(counter_bytes);
                std::memcpy(stream + 32 * d, digest.data(), digest.size());
            }
        } else {
            sha256_counter_digests(digests_->prefix, counter, digests, stream);
        }
        for (std::size_t i = 0; i < n; ++i) out[done + i] = in[done + i] ^ stream[i];
    }
}

void xor_ctr_in_place(std::span<std::uint8_t> block, const BlockKey& key, std::uint32_t level_index) {
    BlockKeystream(key, level_index).apply(block, block.data(), 0);
}

std::vector<std::uint8_t> xor_ctr(std::span<const std::uint8_t> block, const BlockKey& key, std::uint32_t level_index) {
    std::vector<std::uint8_t> out(block.begin(), block.end());
    xor_ctr_in_place(out, key, level_index);
    return out;
}

}  // namespace sonmerith::engine
