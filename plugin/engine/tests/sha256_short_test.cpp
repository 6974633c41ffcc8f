// The SHA-instruction digest of short messages against the library's.

#include "sha256_short.hpp"
#include "sha256.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace sonmerith::engine {
namespace {

TEST(Sha256Short, AgreesWithTheLibraryForEveryLengthUpToOneBlock) {
    if (!sha256_short_available()) GTEST_SKIP() << "no SHA instructions on this processor";
    // One library object digests all the messages in turn, so state left over from one digest
    // would show up as a mismatch in the next.
    Sha256 library;
    std::mt19937 rng(5);
    for (std::size_t length = 0; length <= kSha256ShortMaxBytes; ++length) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<std::uint8_t> message(length);
            for (auto& byte : message) byte = static_cast<std::uint8_t>(rng());
            // The second trial at each length replaces the random bytes with all ones, a pattern
            // that random messages of more than a few bytes would hardly ever produce.
            if (trial == 1) std::fill(message.begin(), message.end(), 0xff);
            ASSERT_EQ(sha256_short(message), library.digest(message)) << "length " << length << ", trial " << trial;
        }
    }
}

TEST(Sha256Short, TheEmptyMessageHasItsWellKnownDigest) {
    if (!sha256_short_available()) GTEST_SKIP() << "no SHA instructions on this processor";
    // With no message bytes, the single block hashed holds nothing but padding and a zero length.
    const Sha256Digest digest = sha256_short({});
    // e3b0c442 98fc1c14 9afbf4c8 996fb924 27ae41e4 649b934c a495991b 7852b855
    EXPECT_EQ(digest[0], 0xe3);
    EXPECT_EQ(digest[1], 0xb0);
    EXPECT_EQ(digest[30], 0xb8);
    EXPECT_EQ(digest[31], 0x55);
}

TEST(Sha256Short, CounterDigestsAreThoseOfPrefixAndCounter) {
    if (!sha256_short_available()) GTEST_SKIP() << "no SHA instructions on this processor";
    Sha256 library;
    std::array<std::uint8_t, 36> prefix{};
    // The bytes wrap modulo 256 (i = 6 gives 233, i = 7 gives 14) and all 36 differ, so a prefix
    // byte read from the wrong place changes the digest.
    for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<std::uint8_t>(37 * i + 11);
    for (std::size_t count : {1u, 2u, 7u}) {
        // Starting at 254 with seven digests carries into the second counter byte at 256. Starting
        // at 0xfffffffe runs through 0xffffffff and goes on from 0.
        for (std::uint32_t first : {0u, 254u, 0xfffffffeu}) {
            std::vector<std::uint8_t> out(32 * count);
            sha256_counter_digests(prefix, first, count, out.data());
            for (std::size_t d = 0; d < count; ++d) {
                std::vector<std::uint8_t> message(prefix.begin(), prefix.end());
                // The cast keeps the low 32 bits, so the expected counter wraps just as the
                // digests under test must.
                const auto c = static_cast<std::uint32_t>(first + d);
                // The counter follows the prefix low byte first: 256 becomes 00 01 00 00, which
                // makes a message of 40 bytes.
                for (int s = 0; s < 32; s += 8) message.push_back(static_cast<std::uint8_t>(c >> s));
                const Sha256Digest expected = library.digest(message);
                ASSERT_TRUE(
                    std::equal(expected.begin(), expected.end(), out.begin() + 32 * static_cast<std::ptrdiff_t>(d)))
                    << "count " << count << ", counter " << c;
            }
        }
    }
}

// The library's form for processors without the instructions: one prefix, many suffixes.
TEST(Sha256Short, ALibraryDigestAfterAPrefixIsTheDigestOfBoth) {
    Sha256 whole;
    Sha256 prefixed;
    const auto prefix = test::random_taps(9, 1);  // 36 bytes, as the keystream's key ‖ k
    const std::span<const std::uint8_t> prefix_bytes(reinterpret_cast<const std::uint8_t*>(prefix.data()), 36);
    // The prefix is set once and must survive each later call, as the loop asks for four digests
    // without setting it again. The full messages go through a separate object, so they can't
    // disturb it.
    prefixed.set_prefix(prefix_bytes);
    for (std::uint32_t counter : {0u, 1u, 255u, 70000u}) {
        std::vector<std::uint8_t> message(prefix_bytes.begin(), prefix_bytes.end());
        // Low byte first again: 70000 gives 70 11 01 00 in hex. The last byte can be a constant 0
        // because the counters here stay below 2^24.
        const std::vector<std::uint8_t> suffix{static_cast<std::uint8_t>(counter),
                                               static_cast<std::uint8_t>(counter >> 8),
                                               static_cast<std::uint8_t>(counter >> 16), 0};
        message.insert(message.end(), suffix.begin(), suffix.end());
        EXPECT_EQ(prefixed.digest_after_prefix(suffix), whole.digest(message)) << counter;
    }
}

}  // namespace
}  // namespace sonmerith::engine
