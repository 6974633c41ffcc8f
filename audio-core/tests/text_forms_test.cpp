/*
 * Checks the text helpers behind diagnostics and labels: quoting and debug forms, Unicode case
 * mapping, and float formatting. Each is a pure function compared with exact text. The debug forms
 * build on the quoting, so a change to an escape also alters how optionals and structs print.
 */
#include "sonmerith/core/diagnostic.hpp"
#include "sonmerith/core/float_text.hpp"
#include "sonmerith/core/text_case.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonmerith::core {
namespace {

TEST(DebugQuoted, EscapesAsDiagnosticsShowThem) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"no output", R"("no output")"},
        {"", R"("")"},
        {"say \"hi\"\\", R"("say \"hi\"\\")"},
        {"a\tb\nc\rd", R"("a\tb\nc\rd")"},
        {std::string("nul\0end", 7), R"("nul\0end")"},
        {"bell\x07", R"("bell\u{7}")"},
        {"del\x7f", R"("del\u{7f}")"},
        {"zero\u200bwidth", R"("zero\u{200b}width")"},
        {"nb\u00a0sp", R"("nb\u{a0}sp")"},
        {"line\u2028sep", R"("line\u{2028}sep")"},
        {"it's", R"("it's")"},
        {"Café — ünïcode 音", R"("Café — ünïcode 音")"},
        {"bad\xff", "\"bad\uFFFD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.text;
}

TEST(DebugForm, OptionalsAndStructs) {
    EXPECT_EQ(debug_form(std::optional<std::string>("a\"b")), R"(Some("a\"b"))");
    EXPECT_EQ(debug_form(std::optional<std::string>()), "None");
    EXPECT_EQ(debug_form(std::optional<std::uint32_t>(7)), "Some(7)");
    EXPECT_EQ(DebugStruct("Name").field("a", 1).field("b", std::string("x")).finish(), R"(Name { a: 1, b: "x" })");
    EXPECT_EQ(DebugStruct("Unit").finish(), "Unit");
    // The tuple form inserts its argument unchanged, so the caller quotes it first; struct fields
    // are formatted for the caller.
    EXPECT_EQ(debug_tuple("Device", debug_quoted("x")), R"(Device("x"))");
}

// Mapping can change the length of a text, so it can't be done in place byte by byte. Capitalizing
// fully uppercases the first character, "ß" to "SS", and lowercases the rest.
TEST(TextCase, FullUnicodeMapping) {
    EXPECT_EQ(lowercase("MacBook Pro"), "macbook pro");
    EXPECT_EQ(lowercase("İSTANBUL"), "i̇stanbul");  // dotted capital I becomes two characters
    EXPECT_EQ(lowercase("ΟΔΟΣ"), "οδος");            // final sigma
    EXPECT_EQ(lowercase("ÄÖÜ KLANG"), "äöü klang");
    EXPECT_EQ(uppercase("straße"), "STRASSE");
    EXPECT_EQ(capitalize("hEADPHONES"), "Headphones");
    EXPECT_EQ(capitalize("ßx"), "SSx");
    EXPECT_EQ(capitalize("émile"), "Émile");
    EXPECT_EQ(capitalize(""), "");
    EXPECT_EQ(lowercase("a\xff"), "a\uFFFD");
}

TEST(FloatText, ShortestAndPlainDecimal) {
    // The float and double forms must stay separate: 0.3f widened to double would print as
    // 0.30000001192092896.
    EXPECT_EQ(shortest_float_text(0.3f), "0.3");
    EXPECT_EQ(shortest_float_text(0.3), "0.3");
    EXPECT_EQ(shortest_float_text(1e20), "1e+20");
    EXPECT_EQ(plain_decimal_text(0.3f), "0.3");
    EXPECT_EQ(plain_decimal_text(100.0f), "100");
    EXPECT_EQ(plain_decimal_text(22000.0f), "22000");
    EXPECT_EQ(plain_decimal_text(1e-7f), "0.0000001");
    // Shortest digits that read back, not the exact binary value 100000002004087734272.
    EXPECT_EQ(plain_decimal_text(1e20f), "100000000000000000000");
    EXPECT_EQ(std::stof(plain_decimal_text(1e20f)), 1e20f);
    EXPECT_EQ(plain_decimal_text(1e30), "1000000000000000000000000000000");
    EXPECT_EQ(plain_decimal_text(0.0f), "0");
    EXPECT_EQ(plain_decimal_text(123.456f), "123.456");
    EXPECT_EQ(plain_decimal_text(-0.00125), "-0.00125");
    EXPECT_EQ(plain_decimal_text(-2.5), "-2.5");
}

}  // namespace
}  // namespace sonmerith::core
