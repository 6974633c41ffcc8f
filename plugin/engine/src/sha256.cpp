/*
 * Hashes messages through OpenSSL while reusing its contexts. context_ is the working context that
 * digest and digest_after_prefix both overwrite, so calls on one object must not overlap. prefix_
 * holds the state after taking in the prefix; it is copied into context_ and never finalised, so
 * it serves any number of suffixes. Without an earlier set_prefix, digest_after_prefix throws
 * std::bad_alloc.
 */
#include "sha256.hpp"

#include <openssl/evp.h>

#include <new>

namespace sonmerith::engine {

Sha256::Sha256() : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr)), context_(EVP_MD_CTX_new()) {
    // Both fail only when libcrypto cannot allocate; treat it like any other allocation failure.
    if (md_ == nullptr || context_ == nullptr) {
        // A throwing constructor skips the destructor, so whichever allocation succeeded is
        // released here; both calls accept null.
        EVP_MD_free(md_);
        EVP_MD_CTX_free(context_);
        throw std::bad_alloc();
    }
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(prefix_);
    EVP_MD_CTX_free(context_);
    EVP_MD_free(md_);
}

Sha256Digest Sha256::digest(std::span<const std::uint8_t> message) {
    Sha256Digest out{};
    unsigned int length = 0;
    if (EVP_DigestInit_ex2(context_, md_, nullptr) != 1 ||
        EVP_DigestUpdate(context_, message.data(), message.size()) != 1 ||
        EVP_DigestFinal_ex(context_, out.data(), &length) != 1 || length != out.size()) {
        throw std::bad_alloc();
    }
    return out;
}

void Sha256::set_prefix(std::span<const std::uint8_t> prefix) {
    if (prefix_ == nullptr) prefix_ = EVP_MD_CTX_new();
    // Initialising again makes a second call replace the earlier prefix instead of extending it.
    if (prefix_ == nullptr || EVP_DigestInit_ex2(prefix_, md_, nullptr) != 1 ||
        EVP_DigestUpdate(prefix_, prefix.data(), prefix.size()) != 1) {
        throw std::bad_alloc();
    }
}

Sha256Digest Sha256::digest_after_prefix(std::span<const std::uint8_t> suffix) {
    Sha256Digest out{};
    unsigned int length = 0;
    if (prefix_ == nullptr || EVP_MD_CTX_copy_ex(context_, prefix_) != 1 ||
        EVP_DigestUpdate(context_, suffix.data(), suffix.size()) != 1 ||
        EVP_DigestFinal_ex(context_, out.data(), &length) != 1 || length != out.size()) {
        throw std::bad_alloc();
    }
    return out;
}

}  // namespace sonmerith::engine
