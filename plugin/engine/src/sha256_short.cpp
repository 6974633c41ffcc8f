/*
 * Computes SHA-256 of one-block messages with the x86 SHA instructions. pad builds the 64-byte
 * block, start fills a Lane with the initial state and the first sixteen words, sixteen calls of
 * rounds carry out the 64 rounds, and finish adds the initial state back and writes the digest.
 * For a run of counters the block is padded once and only one word changes per message. Nothing on
 * the hashing path tests the processor, so callers must consult sha256_short_available first.
 */
#include "sha256_short.hpp"

#include <cpuid.h>
#include <immintrin.h>

#include <cstring>

// Only intrinsics in the target function below: it is compiled for the SHA extensions, and any
// inline library function instantiated there could be picked by the linker for other callers.

namespace sonmerith::engine {
namespace {

// Aligned because rounds reads four constants at a time with aligned loads, which fault on other
// addresses.
alignas(16) constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

alignas(16) constexpr std::uint32_t kInitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// One message's compression: its state as the instructions want it, (A, B, E, F) and
// (C, D, G, H), and the message schedule, words 4g … 4g + 3 in w[g % 4].
struct Lane {
    __m128i state0;
    __m128i state1;
    __m128i w[4];
};

__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void start(Lane& lane, const __m128i* words) {
    // Lanes are listed lowest first here: tmp is B, A, D, C and efgh is H, G, F, E. The two merges
    // below then give state0 = F, E, B, A and state1 = H, G, D, C, the order the round instruction
    // expects.
    const __m128i tmp = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(kInitialState)), 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(kInitialState + 4)), 0x1b);
    lane.state0 = _mm_alignr_epi8(tmp, efgh, 8);
    lane.state1 = _mm_blend_epi16(efgh, tmp, 0xf0);
    for (int i = 0; i < 4; ++i) lane.w[i] = words[i];
}

// Rounds 4g … 4g + 3, and the schedule's words as far as later rounds need them.
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void rounds(Lane& lane, int g) {
    __m128i words =
        _mm_add_epi32(lane.w[g % 4], _mm_load_si128(reinterpret_cast<const __m128i*>(kRoundConstants + 4 * g)));
    // Each instruction does two rounds and returns the new (A, B, E, F), while the old (A, B, E,
    // F) becomes the new (C, D, G, H). The two registers therefore trade roles here and trade back
    // in the second half, with no moves needed.
    lane.state1 = _mm_sha256rnds2_epu32(lane.state1, lane.state0, words);
    // Completes words 4g + 4 … 4g + 7, first needed as g = 3 prepares words 16 … 19 and last as g
    // = 14 prepares 60 … 63. w[next] already holds the msg1 result from two calls earlier; the
    // alignr supplies the words seven places back, and msg2 finishes the sum.
    if (g >= 3 && g < 15) {
        const int next = (g + 1) % 4;
        lane.w[next] = _mm_add_epi32(lane.w[next], _mm_alignr_epi8(lane.w[g % 4], lane.w[(g + 3) % 4], 4));
        lane.w[next] = _mm_sha256msg2_epu32(lane.w[next], lane.w[g % 4]);
    }
    // The instruction reads only the low two words, so the upper pair is moved down for the last
    // two of the four rounds.
    words = _mm_shuffle_epi32(words, 0x0e);
    lane.state0 = _mm_sha256rnds2_epu32(lane.state0, lane.state1, words);
    // Must follow the alignr above, which still needs these words unmodified. It starts the group
    // four after the one it overwrites, so it stops after g = 12, where group 11 begins turning
    // into group 15, the last.
    if (g >= 1 && g < 13) lane.w[(g + 3) % 4] = _mm_sha256msg1_epu32(lane.w[(g + 3) % 4], lane.w[g % 4]);
}

// The initial state added back, then (A, B, C, D) and (E, F, G, H), each word big-endian.
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void finish(Lane& lane, __m128i byte_swap,
                                                                              std::uint8_t* out) {
    // Packs the initial state exactly as start does, since the two must match lane for lane when
    // added.
    const __m128i tmp0 = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(kInitialState)), 0xb1);
    const __m128i efgh = _mm_shuffle_epi32(_mm_load_si128(reinterpret_cast<const __m128i*>(kInitialState + 4)), 0x1b);
    const __m128i state0 = _mm_add_epi32(lane.state0, _mm_alignr_epi8(tmp0, efgh, 8));
    const __m128i state1 = _mm_add_epi32(lane.state1, _mm_blend_epi16(efgh, tmp0, 0xf0));
    const __m128i tmp = _mm_shuffle_epi32(state0, 0x1b);
    const __m128i dchg = _mm_shuffle_epi32(state1, 0xb1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(_mm_blend_epi16(tmp, dchg, 0xf0), byte_swap));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_shuffle_epi8(_mm_alignr_epi8(dchg, tmp, 8), byte_swap));
}

__attribute__((target("sha,sse4.1,ssse3"))) void compress_one_block(const std::uint8_t* block, std::uint8_t* out) {
    // Reverses the bytes within each 32-bit word, as SHA-256 reads words big-endian: bytes 61 62
    // 63 64 load as 0x61626364.
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i words[4];
    for (int i = 0; i < 4; ++i) {
        words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byte_swap);
    }
    Lane lane;
    start(lane, words);
#pragma GCC unroll 16
    // Unrolled, g is a constant in each copy, so the index arithmetic and the schedule's
    // conditions can be settled at compile time.
    for (int g = 0; g < 16; ++g) rounds(lane, g);
    finish(lane, byte_swap, out);
}

// Blocks that differ only in word 9 (bytes 36 … 39, the counter), two at a time.
__attribute__((target("sha,sse4.1,ssse3"))) void compress_counter_blocks(const std::uint8_t* block,
                                                                         std::uint32_t first_counter, std::size_t count,
                                                                         std::uint8_t* out) {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i words[4];
    for (int i = 0; i < 4; ++i) {
        words[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * i)), byte_swap);
    }
    // Word 9 is the counter's little-endian bytes read big-endian.
    const auto word9 = [](std::uint32_t c) { return static_cast<int>(__builtin_bswap32(c)); };
    std::size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        // The counter wraps modulo 2^32, so 0xffffffff is followed by 0.
        const auto c = static_cast<std::uint32_t>(first_counter + i);
        // Word 9 is element 1 of words[2], since 4 · 2 + 1 = 9. Counter 1 is stored as bytes 01 00
        // 00 00 and so goes in as 0x01000000.
        __m128i a_words[4] = {words[0], words[1], _mm_insert_epi32(words[2], word9(c), 1), words[3]};
        __m128i b_words[4] = {words[0], words[1], _mm_insert_epi32(words[2], word9(c + 1), 1), words[3]};
        Lane a;
        Lane b;
        start(a, a_words);
        start(b, b_words);
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            rounds(a, g);
            rounds(b, g);
        }
        finish(a, byte_swap, out + 32 * i);
        finish(b, byte_swap, out + 32 * (i + 1));
    }
    // An odd count leaves one message to run alone; a count of zero reaches neither branch and
    // writes nothing.
    if (i < count) {
        __m128i last[4] = {words[0], words[1],
                           _mm_insert_epi32(words[2], word9(static_cast<std::uint32_t>(first_counter + i)), 1),
                           words[3]};
        Lane lane;
        start(lane, last);
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) rounds(lane, g);
        finish(lane, byte_swap, out + 32 * i);
    }
}

// The message, the 0x80 that ends it, zeros, and its length in bits (big-endian).
void pad(std::span<const std::uint8_t> message, std::uint8_t* block) {
    std::memset(block, 0, 64);
    // An empty span may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!message.empty()) std::memcpy(block, message.data(), message.size());
    // The end marker and the eight length bytes leave room for 55 message bytes (55 + 1 + 8 = 64).
    // The size is not checked here, so callers must keep to that limit.
    block[message.size()] = 0x80;
    const std::uint64_t bits = 8 * static_cast<std::uint64_t>(message.size());
    // Fills from the last byte backwards: 40 bytes are 320 bits, 0x140, so block[62] is 0x01 and
    // block[63] is 0x40.
    for (int i = 0; i < 8; ++i) block[63 - i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

bool processor_has_sha() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
    // Both flags are taken out now because the leaf 7 query below overwrites ecx.
    const bool sse41 = (ecx & bit_SSE4_1) != 0;
    const bool ssse3 = (ecx & bit_SSSE3) != 0;
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
    return sse41 && ssse3 && (ebx & bit_SHA) != 0;
}

}  // namespace

bool sha256_short_available() {
    // Queried on the first call only; initialisation of a local static is thread-safe.
    static const bool available = processor_has_sha();
    return available;
}

Sha256Digest sha256_short(std::span<const std::uint8_t> message) {
    alignas(16) std::uint8_t block[64];
    pad(message, block);
    Sha256Digest out{};
    compress_one_block(block, out.data());
    return out;
}

void sha256_counter_digests(const std::array<std::uint8_t, 36>& prefix, std::uint32_t first_counter, std::size_t count,
                            std::uint8_t* out) {
    // The last four bytes stay zero as the counter's place. Padding the full 40 bytes gives the
    // length that holds for every counter, and word 9 is replaced before each compression. out
    // needs room for 32 · count bytes.
    std::array<std::uint8_t, 40> message{};
    std::memcpy(message.data(), prefix.data(), prefix.size());
    alignas(16) std::uint8_t block[64];
    pad(message, block);
    compress_counter_blocks(block, first_counter, count, out);
}

}  // namespace sonmerith::engine
