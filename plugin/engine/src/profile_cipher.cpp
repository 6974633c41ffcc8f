#include "sonmerith/engine/profile_cipher.hpp"

#include "sha256.hpp"
#include "sonmerith/engine/profile_key_constant.hpp"

#include <algorithm>
#include <cstring>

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

void xor_ctr_in_place(std::span<std::uint8_t> block, const BlockKey& key, std::uint32_t level_index) {
    Sha256 sha;
    std::array<std::uint8_t, 40> message{};
    std::memcpy(message.data(), key.data(), key.size());
    put_u32_le(message.data() + 32, level_index);

    std::uint32_t counter = 0;
    for (std::size_t offset = 0; offset < block.size(); offset += 32, ++counter) {
        put_u32_le(message.data() + 36, counter);
        const Sha256Digest stream = sha.digest(message);
        const std::size_t n = std::min<std::size_t>(32, block.size() - offset);
        for (std::size_t i = 0; i < n; ++i) block[offset + i] ^= stream[i];
    }
}

std::vector<std::uint8_t> xor_ctr(std::span<const std::uint8_t> block, const BlockKey& key, std::uint32_t level_index) {
    std::vector<std::uint8_t> out(block.begin(), block.end());
    xor_ctr_in_place(out, key, level_index);
    return out;
}

}  // namespace sonmerith::engine
