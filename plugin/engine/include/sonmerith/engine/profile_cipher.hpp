#pragma once

// The keystream that protects a profile's filter blocks.
//
// The block key is the SHA-256 digest of a 28-byte constant built into the reader. Block k is
// XORed with the concatenated digests SHA-256(key ‖ k ‖ c) for c = 0, 1, 2, …, k and c as
// unsigned 32-bit little-endian integers; every block starts again at c = 0. Enciphering and
// deciphering are the same operation.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace sonmerith::engine {

using BlockKey = std::array<std::uint8_t, 32>;

BlockKey derive_key();

// Block k's keystream, 32 bytes per counter value, for deciphering a block piece by piece.
class BlockKeystream {
public:
    BlockKeystream(const BlockKey& key, std::uint32_t level_index);
    ~BlockKeystream();
    BlockKeystream(const BlockKeystream&) = delete;
    BlockKeystream& operator=(const BlockKeystream&) = delete;

    // out[i] = in[i] XOR keystream[offset + i] for i < in.size(); `offset` is a multiple of 32.
    // `out` may be `in`.
    void apply(std::span<const std::uint8_t> in, std::uint8_t* out, std::uint64_t offset);

private:
    struct Digests;
    std::unique_ptr<Digests> digests_;
};

// The deciphered (or enciphered) copy of one block.
std::vector<std::uint8_t> xor_ctr(std::span<const std::uint8_t> block, const BlockKey& key, std::uint32_t level_index);

// The same in place, reusing one digest context for the whole block.
void xor_ctr_in_place(std::span<std::uint8_t> block, const BlockKey& key, std::uint32_t level_index);

}  // namespace sonmerith::engine
