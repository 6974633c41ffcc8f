/*
 * Hashes bytes held in memory with OpenSSL's SHA-256 and returns the digest as lower-case hex
 * text.
 */
#include "sonmerith/catalog/digest.hpp"

#include <openssl/evp.h>

#include <array>

namespace sonmerith::catalog {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (unsigned int i = 0; i < length; ++i) {
        // The high four bits come first: byte 0x3f gives "3", then "f".
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 0xf];
    }
    return text;
}

}  // namespace sonmerith::catalog
