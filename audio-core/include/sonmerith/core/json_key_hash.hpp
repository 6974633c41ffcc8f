#pragma once

// The hash by which a JSON object finds its members. Keys come from outside (the catalog
// mirror, the page, the sidecar), so the hash is keyed with a secret drawn once per process:
// without it, a sender could pick many keys that land on one slot and turn every insert into a
// scan of the whole object. SipHash-1-3, the keyed hash hash tables use for this.

#include <sys/random.h>

#include <chrono>
#include <cstdint>
#include <string_view>

namespace sonmerith::core {

struct SipHashKey {
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
};

// SipHash with `Compression` rounds per 8-byte word and `Final` rounds at the end (SipHash-2-4
// is the reference's, SipHash-1-3 the faster variant keyed tables use).
template <int Compression, int Final>
constexpr std::uint64_t siphash(SipHashKey key, std::string_view bytes) noexcept {
    const auto rotl = [](std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); };
    std::uint64_t v0 = 0x736f6d6570736575ULL ^ key.k0;
    std::uint64_t v1 = 0x646f72616e646f6dULL ^ key.k1;
    std::uint64_t v2 = 0x6c7967656e657261ULL ^ key.k0;
    std::uint64_t v3 = 0x7465646279746573ULL ^ key.k1;
    const auto rounds = [&](int count) {
        for (int i = 0; i < count; ++i) {
            v0 += v1;
            v1 = rotl(v1, 13);
            v1 ^= v0;
            v0 = rotl(v0, 32);
            v2 += v3;
            v3 = rotl(v3, 16);
            v3 ^= v2;
            v0 += v3;
            v3 = rotl(v3, 21);
            v3 ^= v0;
            v2 += v1;
            v1 = rotl(v1, 17);
            v1 ^= v2;
            v2 = rotl(v2, 32);
        }
    };
    // Little-endian words, whatever the machine's byte order.
    const auto word = [&](std::size_t at, std::size_t count) {
        std::uint64_t m = 0;
        for (std::size_t i = 0; i < count; ++i) {
            m |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        }
        return m;
    };
    const std::size_t whole = bytes.size() & ~std::size_t{7};
    for (std::size_t at = 0; at < whole; at += 8) {
        const std::uint64_t m = word(at, 8);
        v3 ^= m;
        rounds(Compression);
        v0 ^= m;
    }
    const std::uint64_t last = (static_cast<std::uint64_t>(bytes.size()) << 56) | word(whole, bytes.size() - whole);
    v3 ^= last;
    rounds(Compression);
    v0 ^= last;
    v2 ^= 0xff;
    rounds(Final);
    return v0 ^ v1 ^ v2 ^ v3;
}

// This process's secret, drawn from the kernel on first use. Should the kernel give nothing
// (no entropy yet this early in a boot), the clock and the program's randomised addresses
// still make it differ from run to run.
inline SipHashKey json_key_hash_secret() noexcept {
    static const SipHashKey secret = [] {
        SipHashKey key;
        if (::getrandom(&key, sizeof key, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof key)) return key;
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        key.k0 ^= now ^ reinterpret_cast<std::uintptr_t>(&key);
        key.k1 ^= siphash<1, 3>({now, reinterpret_cast<std::uintptr_t>(&json_key_hash_secret)}, "json key hash");
        return key;
    }();
    return secret;
}

inline std::uint64_t json_key_hash(std::string_view key) noexcept { return siphash<1, 3>(json_key_hash_secret(), key); }

}  // namespace sonmerith::core
