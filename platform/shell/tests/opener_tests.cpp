// The address as the opener's scope judges it: escapes of unreserved characters decoded, dot
// segments resolved, and what cannot be judged refused.

#include "sonmerith/shell/app_config.hpp"
#include "sonmerith/shell/opener.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace sonmerith::shell {
namespace {

TEST(OpenerAddress, EscapesOfUnreservedCharactersAreDecodedAndDotSegmentsResolved) {
    const struct Case {
        const char* given;
        const char* normal;
    } cases[] = {
        // Already normal: unchanged.
        {"https://github.com/opra-project/OPRA", "https://github.com/opra-project/OPRA"},
        {"https://github.com/opra-project/OPRA/", "https://github.com/opra-project/OPRA/"},
        {"https://creativecommons.org/licenses/by-sa/4.0/deed.en",
         "https://creativecommons.org/licenses/by-sa/4.0/deed.en"},
        {"https://sonmerith.example/support/faq?topic=1", "https://sonmerith.example/support/faq?topic=1"},
        {"mailto:support@sonmerith.example", "mailto:support@sonmerith.example"},
        {"https://sonmerith.example", "https://sonmerith.example"},
        // Dots inside names are no dot segments.
        {"https://sonmerith.example/a..b/.c/...", "https://sonmerith.example/a..b/.c/..."},
        // Dot segments, plain and escaped in every case, resolve as a browser resolves them.
        {"https://github.com/opra-project/OPRA/../../attacker/repo", "https://github.com/attacker/repo"},
        {"https://github.com/opra-project/OPRA/%2e%2e/%2e%2e/attacker/repo", "https://github.com/attacker/repo"},
        {"https://github.com/opra-project/OPRA/%2E%2E/%2E%2E/attacker/repo", "https://github.com/attacker/repo"},
        {"https://github.com/opra-project/OPRA/%2e%2E/%2E%2e/attacker/repo", "https://github.com/attacker/repo"},
        {"https://github.com/opra-project/OPRA/.%2e/%2E./attacker/repo", "https://github.com/attacker/repo"},
        {"https://creativecommons.org/licenses/by-sa/4.0/../../by-nc/4.0",
         "https://creativecommons.org/licenses/by-nc/4.0"},
        {"https://github.com/opra-project/OPRA/./tree/%2e/main", "https://github.com/opra-project/OPRA/tree/main"},
        {"https://github.com/opra-project/OPRA/tree/..", "https://github.com/opra-project/OPRA/"},
        {"https://github.com/opra-project/OPRA/tree/.", "https://github.com/opra-project/OPRA/tree/"},
        {"https://sonmerith.example/../../../..", "https://sonmerith.example/"},
        // Other unreserved escapes decode too; the rest keep their escape, hex in upper case.
        {"https://github.com/opra-project/%4fPRA/%7euser", "https://github.com/opra-project/OPRA/~user"},
        {"https://github.com/opra-project/OPRA/a%2fb%3f", "https://github.com/opra-project/OPRA/a%2Fb%3F"},
        // An encoded slash is no separator: nothing climbs over it.
        {"https://github.com/opra-project%2fOPRA/x/..", "https://github.com/opra-project%2FOPRA/"},
        // Query and fragment are not the path: left as they are.
        {"https://sonmerith.example/?next=/../x#/../y", "https://sonmerith.example/?next=/../x#/../y"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> normal = normalised_address(c.given);
        ASSERT_TRUE(normal.has_value()) << c.given;
        EXPECT_EQ(*normal, c.normal) << c.given;
    }
}

TEST(OpenerAddress, WhatCannotBeJudgedIsRefused) {
    for (const char* address : {
             // Dot segments hidden behind an encoded slash or backslash.
             "https://github.com/opra-project/OPRA/..%2f..%2fattacker/repo",
             "https://github.com/opra-project/OPRA/..%2F..%2Fattacker/repo",
             "https://github.com/opra-project/OPRA/%2e%2e%2F%2E%2E%2Fattacker",
             "https://github.com/opra-project/OPRA/x%2F..",
             "https://github.com/opra-project/OPRA/..%5C..%5Cattacker",
             "https://github.com/opra-project/OPRA/.%2e%5cx",
             // Characters a browser would drop or read as a separator.
             "https://github.com/opra-project/OPRA/..\\..\\attacker/repo",
             "https://github.com/opra-project/OPRA/.\t./.\t./attacker/repo",
             "https://github.com/opra-project/OPRA/.\n./x",
             "https://github.com/opra-project/OPRA/ x",
             "https://github.com/opra-project/OPRA/\x7f",
             "https://github.com/opra-project/OPRA/\xc3\xa9",
             // Broken escapes.
             "https://github.com/opra-project/OPRA/%2",
             "https://github.com/opra-project/OPRA/%",
             "https://github.com/opra-project/OPRA/%g0",
             // An http(s) address without "//": a browser takes what follows for the host.
             "https:evil.test/..//sonmerith.example/",
             "https:/evil.test/..//sonmerith.example/",
             "HTTPS:evil.test/",
             "http:sonmerith.example/",
             // Without an authority, a path resolved to begin with "//" would be read as one.
             "mailto:/x/..//evil.test/",
             "x:a/%2e%2e//evil.test",
             // No scheme.
             "",
             "//github.com/opra-project/OPRA",
             "github.com/opra-project/OPRA",
             ":x",
             "1http://x",
         }) {
        EXPECT_EQ(normalised_address(address), std::nullopt) << address;
    }
}

TEST(OpenerAddress, TheScopeJudgesTheNormalFormAndNamesTheAddressAsGiven) {
    const auto scope = OpenerScope::parse("^https://example\\.test/open(/.*)?$");
    ASSERT_TRUE(scope.has_value());
    const struct {
        const char* given;
        const char* handed_on;
    } allowed[] = {
        {"https://example.test/open", "https://example.test/open"},
        {"https://example.test/open/a/../b", "https://example.test/open/b"},
        {"https://example.test/%6fpen/x", "https://example.test/open/x"},
        {"https://example.test/closed/../open/", "https://example.test/open/"},
    };
    for (const auto& c : allowed) {
        const auto judged = check_opener_scope(*scope, c.given);
        ASSERT_TRUE(judged.has_value()) << c.given;
        EXPECT_EQ(*judged, c.handed_on) << "what the scope judged is what goes on";
    }
    for (const char* address : {"https://example.test/open/../closed", "https://example.test/open/%2E%2e/closed",
                                "https://example.test/open/..%2Fclosed", "https://example.test/open/\\..\\closed"}) {
        const auto refused = check_opener_scope(*scope, address);
        ASSERT_FALSE(refused.has_value()) << address;
        EXPECT_EQ(refused.error().message, opener_refused_text(address));
    }
}

// Up to the bound an address in the scope is judged and allowed however it is made (a long path,
// many dot segments); one byte more is refused with the same text, and so is a mebibyte.
TEST(OpenerAddress, AddressesPastTheBoundAreRefused) {
    const auto scope = OpenerScope::parse("^https://example\\.test/open(/.*)?$");
    ASSERT_TRUE(scope.has_value());
    const std::string base = "https://example.test/open/";
    const std::string at_bound = base + std::string(kOpenerAddressLimit - base.size(), 'p');
    ASSERT_EQ(at_bound.size(), kOpenerAddressLimit);
    EXPECT_TRUE(check_opener_scope(*scope, at_bound).has_value());
    std::string climbing = base;
    while (climbing.size() + 5 <= kOpenerAddressLimit) climbing += "a/../";
    EXPECT_TRUE(check_opener_scope(*scope, climbing).has_value());
    for (const std::string& address : {at_bound + "p", base + std::string(std::size_t{1} << 20, 'p')}) {
        const auto refused = check_opener_scope(*scope, address);
        ASSERT_FALSE(refused.has_value()) << address.size();
        EXPECT_EQ(refused.error().message, opener_refused_text(address));
    }
}

}  // namespace
}  // namespace sonmerith::shell
