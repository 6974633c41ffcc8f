#pragma once

// SHA-256 through OpenSSL's libcrypto, with one digest context kept for many messages: the
// profile keystream hashes hundreds of thousands of short messages per load, and setting up a
// context per message would cost more than the hashing.

#include <array>
#include <cstdint>
#include <span>

struct evp_md_ctx_st;
struct evp_md_st;

namespace sonmerith::engine {

using Sha256Digest = std::array<std::uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    Sha256Digest digest(std::span<const std::uint8_t> message);

    // The digest of `prefix` followed by `suffix`, for many suffixes after one prefix: the
    // prefix is taken in once, by set_prefix.
    void set_prefix(std::span<const std::uint8_t> prefix);
    Sha256Digest digest_after_prefix(std::span<const std::uint8_t> suffix);

private:
    evp_md_st* md_;
    evp_md_ctx_st* context_;
    evp_md_ctx_st* prefix_ = nullptr;
};

}  // namespace sonmerith::engine
