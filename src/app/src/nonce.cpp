/*
 * Draws 16 bytes from OpenSSL's random generator and returns them as 32 lowercase hex digits, or
 * OpenSSL's reason on failure; the supervisor accepts only a health answer that repeats this text.
 */
#include "sonmerith/app/nonce.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>

namespace sonmerith::app {

std::expected<std::string, std::string> make_nonce() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        char reason[256] = {};
        ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
        return std::unexpected(std::string("random source failed: ") + reason);
    }
    constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(32);
    for (unsigned char byte : bytes) {
        // High half first: 0x3A becomes "3a".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0x0F]);
    }
    return text;
}

}  // namespace sonmerith::app
