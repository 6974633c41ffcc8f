// Setting properties: what is accepted, what is stored (in the plug-in and in the host's
// storage) and what the host is told, step by step on one plug-in.

#include "plugin_fixture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace sonmerith::driver_test {
namespace {

using pluginhost::Notification;
using pluginhost::Value;

struct Expectation {
    splug_object_id object;
    std::vector<std::uint32_t> selectors;
};

// Keeps the order of the notifications and of the selectors inside each. Scope and element are
// checked here and then dropped, so the step tables list selectors alone.
std::vector<Expectation> as_expectations(const std::vector<Notification>& notifications) {
    std::vector<Expectation> out;
    for (const Notification& n : notifications) {
        Expectation e{n.object, {}};
        for (const auto& a : n.addresses) {
            EXPECT_EQ(a.scope, SPLUG_SCOPE_GLOBAL);
            EXPECT_EQ(a.element, SPLUG_ELEMENT_MAIN);
            e.selectors.push_back(a.selector);
        }
        out.push_back(e);
    }
    return out;
}

// Order counts: a notification of lcdv before lcsv would not match {lcsv, lcdv}.
bool operator==(const Expectation& a, const Expectation& b) {
    return a.object == b.object && a.selectors == b.selectors;
}

// GoogleTest finds this operator when a comparison fails and prints selectors as four characters
// instead of numbers.
std::ostream& operator<<(std::ostream& out, const Expectation& e) {
    out << "{" << e.object << ":";
    for (const auto s : e.selectors) out << " " << pluginhost::four_cc_text(s);
    return out << "}";
}

// The argument's type fixes the byte count, which the size cases rely on: raw(0.5f) gives 4 bytes,
// while raw(0.5) is a double and gives 8.
template <typename T>
std::vector<std::byte> raw(const T& value) {
    std::vector<std::byte> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// Steps run in order on the same plug-in, so the outcome of one can depend on what earlier ones
// stored.
struct Step {
    const char* what;
    splug_object_id object;
    std::uint32_t selector;
    std::vector<std::byte> data;
    splug_status status;
    // Everything the host heard once the deferred work that is due has run.
    std::vector<Expectation> notified;
};

class PropertyChange : public ::testing::Test {
protected:
    LoadedPlugIn plugin_;
    // Refers into plugin_, which therefore has to be declared first.
    pluginhost::Host& host_ = plugin_.host();

    void run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(step.what);
            host_.clear_notifications();
            EXPECT_EQ(host_.set_raw(step.object, address(step.selector), static_cast<std::uint32_t>(step.data.size()),
                                    step.data.data()),
                      step.status);
            // Lets queued notifications arrive before the comparison. The clock is moved by hand,
            // so work due at a later time stays pending.
            host_.wait_until_idle();
            EXPECT_EQ(as_expectations(host_.notifications()), step.notified);
        }
    }

    // Takes the selector as a literal of four characters plus the terminator; another length does
    // not compile. A failed read is recorded and answered with a zero value, so the test goes on.
    template <typename T>
    T value(splug_object_id object, const char (&selector)[5]) {
        const auto got =
            host_.read<T>(object, address(SPLUG_FOURCC(selector[0], selector[1], selector[2], selector[3])));
        EXPECT_TRUE(got) << selector;
        return got.value_or(T{});
    }
};

TEST_F(PropertyChange, ControlsStoreTheirValuesAndNotifyOnlyChanges) {
    const std::uint32_t lcsv = four_cc("lcsv");
    const std::uint32_t lcdv = four_cc("lcdv");
    const std::uint32_t bcvl = four_cc("bcvl");
    const std::uint32_t scci = four_cc("scci");
    const std::uint32_t sact = four_cc("sact");
    // The repeats show that notification follows the stored value, not the write: mute set to 7 is
    // stored as 1, so writing 1 afterwards is no change. Scalar and decibel volume are two views
    // of one value, so setting either announces both.
    run({
        {"volume to 0.5", 5, lcsv, raw(0.5f), SPLUG_OK, {{5, {lcsv, lcdv}}}},
        {"the same volume again", 5, lcsv, raw(0.5f), SPLUG_OK, {}},
        {"volume of the wrong size", 5, lcsv, raw(0.5), SPLUG_ERROR_BAD_PROPERTY_SIZE, {}},
        {"volume not a number", 5, lcsv, raw(std::nanf("")), SPLUG_ERROR_ILLEGAL_OPERATION, {}},
        {"output volume above 1", 9, lcsv, raw(3.0f), SPLUG_OK, {{9, {lcsv, lcdv}}}},
        {"output volume to -100 dB", 9, lcdv, raw(-100.0f), SPLUG_OK, {{9, {lcsv, lcdv}}}},
        {"input mute on", 6, bcvl, raw(std::uint32_t{7}), SPLUG_OK, {{6, {bcvl}}}},
        {"input mute on again", 6, bcvl, raw(std::uint32_t{1}), SPLUG_OK, {}},
        {"mute of the wrong size", 10, bcvl, raw(std::uint16_t{1}), SPLUG_ERROR_BAD_PROPERTY_SIZE, {}},
        {"data source item 2", 7, scci, raw(std::uint32_t{2}), SPLUG_OK, {{7, {scci}}}},
        {"data source item 4", 11, scci, raw(std::uint32_t{4}), SPLUG_ERROR_ILLEGAL_OPERATION, {}},
        {"output stream inactive", 8, sact, raw(std::uint32_t{0}), SPLUG_OK, {{8, {sact}}}},
        {"output stream inactive again", 8, sact, raw(std::uint32_t{0}), SPLUG_OK, {}},
        {"stream flag of the wrong size", 4, sact, raw(std::uint64_t{0}), SPLUG_ERROR_BAD_PROPERTY_SIZE, {}},
    });
    EXPECT_FLOAT_EQ(value<float>(5, "lcsv"), 0.5f);
    // The scalar is squared before it is spread over the 102 dB from -96 to 6: 0.5 squared is
    // 0.25, times 102 is 25.5, minus 96 is -70.5.
    EXPECT_FLOAT_EQ(value<float>(5, "lcdv"), 0.25f * 102.0f - 96.0f);
    // The -100 dB written last was accepted and limited to the bottom of the range, -96 dB, which
    // is scalar 0.
    EXPECT_FLOAT_EQ(value<float>(9, "lcsv"), 0.0f);
    EXPECT_FLOAT_EQ(value<float>(9, "lcdv"), -96.0f);
    EXPECT_EQ(value<std::uint32_t>(6, "bcvl"), 1U);
    // Objects 10, 11 and 4 received only refused writes and still hold their initial values.
    EXPECT_EQ(value<std::uint32_t>(10, "bcvl"), 0U);
    EXPECT_EQ(value<std::uint32_t>(7, "scci"), 2U);
    EXPECT_EQ(value<std::uint32_t>(11, "scci"), 0U);
    EXPECT_EQ(value<std::uint32_t>(8, "sact"), 0U);
    EXPECT_EQ(value<std::uint32_t>(4, "sact"), 1U);
}

TEST_F(PropertyChange, BoxNameIsKeptAndStored) {
    const std::uint32_t lnam = four_cc("lnam");
    Value desk = Value::string("Desk");
    Value number = Value::integer(3);
    // Has the size of a reference, so the refusal comes from the null itself and not from the size
    // check.
    splug_value_ref null_ref = nullptr;
    // raw copies the reference, not the text, so desk and number must outlive the run.
    run({
        {"a new name", 2, lnam, raw(desk.get()), SPLUG_OK, {{2, {lnam}}}},
        {"a name of the wrong size", 2, lnam, raw(std::uint32_t{0}), SPLUG_ERROR_BAD_PROPERTY_SIZE, {}},
        {"a null name", 2, lnam, raw(null_ref), SPLUG_ERROR_ILLEGAL_OPERATION, {}},
        {"a number as name", 2, lnam, raw(number.get()), SPLUG_ERROR_ILLEGAL_OPERATION, {}},
        {"the device's name", 3, lnam, raw(desk.get()), SPLUG_ERROR_UNKNOWN_PROPERTY, {}},
    });
    EXPECT_EQ(read_text(host_, 2, lnam), "Desk");
    EXPECT_EQ(host_.storage().get("box name").text(), "Desk");
    // The refused write to the device passed the same string, so a reference kept there would push
    // the count past three.
    EXPECT_EQ(splug_retain_count(desk.get()), 3U) << "held here, by the plug-in and by the storage";
}

TEST_F(PropertyChange, ReleasingTheBoxEmptiesTheDeviceListsAndIsStored) {
    const std::uint32_t bxon = four_cc("bxon");
    const std::uint32_t bdv = four_cc("bdv#");
    const std::uint32_t dev = four_cc("dev#");
    // The plug-in's device list is notified later, from the host's queue.
    run({
        {"release the box", 2, bxon, raw(std::uint32_t{0}), SPLUG_OK, {{2, {bxon, bdv}}, {1, {dev}}}},
        {"release it again", 2, bxon, raw(std::uint32_t{0}), SPLUG_OK, {}},
        {"a flag of the wrong size", 2, bxon, raw(std::uint8_t{1}), SPLUG_ERROR_BAD_PROPERTY_SIZE, {}},
    });

    bool stored = true;
    EXPECT_TRUE(splug_boolean_get(host_.storage().get("box acquired").get(), &stored));
    EXPECT_FALSE(stored);
    EXPECT_EQ(host_.read_list<splug_object_id>(1, address(four_cc("dev#"))), std::vector<splug_object_id>{});
    // The box stays owned while it is released; only the device leaves the list.
    EXPECT_EQ(host_.read_list<splug_object_id>(1, address(four_cc("ownd"))), std::vector<splug_object_id>{2});
    EXPECT_EQ(host_.data_size(2, address(bdv)), 0U);
    // Preset to 9 so that the 0 checked below must come from the plug-in.
    std::uint32_t written = 9;
    std::uint32_t spare = 0;
    const splug_property_address where = address(bdv);
    // Capacity is 0 but the data pointer is real, because a null one is refused as illegal.
    EXPECT_EQ(plugin_.calls().get_property_data(plugin_.driver(), 2, 0, &where, 0, nullptr, 0, &written, &spare),
              SPLUG_OK)
        << "an empty list fits any buffer";
    EXPECT_EQ(written, 0U);

    run({{"acquire it again", 2, bxon, raw(std::uint32_t{5}), SPLUG_OK, {{2, {bxon, bdv}}, {1, {dev}}}}});
    EXPECT_EQ(host_.read_list<splug_object_id>(1, address(four_cc("dev#"))), std::vector<splug_object_id>{3});
    EXPECT_TRUE(splug_boolean_get(host_.storage().get("box acquired").get(), &stored));
    EXPECT_TRUE(stored);
}

TEST_F(PropertyChange, IdentifyLogsANoticeAndNotifiesTwoSecondsLater) {
    const std::uint32_t iden = four_cc("iden");
    const std::string notice = "The identify property has been set on the Box implemented by the Ravelin driver.";
    // Both writes log, the refused one too, but neither step hears a notification: the clock
    // stands still, so the delayed one is not due.
    run({
        {"identify with the wrong size", 2, iden, raw(std::uint16_t{1}), SPLUG_ERROR_BAD_PROPERTY_SIZE, {}},
        {"identify", 2, iden, raw(std::uint32_t{1}), SPLUG_OK, {}},
    });
    const auto lines = host_.log_lines();
    ASSERT_EQ(lines.size(), 2U) << "the notice goes out whatever the size";
    for (const auto& line : lines) {
        EXPECT_EQ(line.level, SPLUG_LOG_NOTICE);
        EXPECT_EQ(line.text, notice);
    }

    host_.clear_notifications();
    // Stops 1000 ns short of two seconds. With 125/3 ns per tick that is 47,999,976 ticks, and the
    // last 1000 ns are exactly 24 more, so no rounding blurs the boundary.
    plugin_.clock().advance_nanoseconds(1'999'999'000);
    host_.wait_until_idle();
    EXPECT_TRUE(host_.notifications().empty());
    plugin_.clock().advance_nanoseconds(1'000);
    host_.wait_until_idle();
    EXPECT_EQ(as_expectations(host_.notifications()), (std::vector<Expectation>{{2, {iden}}}));
    EXPECT_EQ(value<std::uint32_t>(2, "iden"), 0U) << "the value is not kept";
}

TEST_F(PropertyChange, StreamFormatsOnlyChangeTheRateAndOnlyThroughTheHost) {
    // The defaults describe 32-bit stereo float, 2 channels of 4 bytes making 8 per frame; the
    // 16-bit case passes 2 times 2, so 4.
    const auto format = [](double rate, std::uint32_t flags = 9, std::uint32_t bits = 32, std::uint32_t bytes = 8) {
        return splug_stream_format{rate, four_cc("lpcm"), flags, bytes, 1, bytes, 2, bits, 0};
    };
    splug_stream_format with_reserved = format(48000);
    with_reserved.reserved = 77;
    const std::uint32_t sfmt = four_cc("sfmt");
    const std::uint32_t pft = four_cc("pft ");
    const auto truncated = [&] {
        auto bytes = raw(format(48000));
        bytes.pop_back();
        return bytes;
    }();
    // Success here means only that the request was taken. The rate already in use asks for
    // nothing, so just the 48 kHz step leads to a configuration change.
    run({
        {"16-bit integers", 4, sfmt, raw(format(48000, 4 | 8, 16, 4)), SPLUG_ERROR_UNSUPPORTED_FORMAT, {}},
        {"an unsupported rate", 8, pft, raw(format(32000)), SPLUG_ERROR_ILLEGAL_OPERATION, {}},
        {"a short format", 8, sfmt, truncated, SPLUG_ERROR_BAD_PROPERTY_SIZE, {}},
        {"the current rate", 8, sfmt, raw(format(44100)), SPLUG_OK, {}},
        {"48 kHz on the input's physical format", 4, pft, raw(with_reserved), SPLUG_OK, {}},
    });
    const auto changes = host_.configuration_changes();
    ASSERT_EQ(changes.size(), 1U);
    EXPECT_EQ(changes[0].action, 48000U);
    EXPECT_EQ(value<double>(3, "nsrt"), 48000.0);
    EXPECT_EQ(value<splug_stream_format>(4, "sfmt").sample_rate, 48000.0);
    EXPECT_EQ(value<splug_stream_format>(8, "pft ").sample_rate, 48000.0) << "both streams follow";
}

TEST_F(PropertyChange, NominalRateNeedsEightBytes) {
    // A float has 4 bytes where the rate is a double of 8.
    run({{"a 32-bit rate", 3, four_cc("nsrt"), raw(48000.0f), SPLUG_ERROR_BAD_PROPERTY_SIZE, {}}});
    host_.wait_until_idle();
    EXPECT_TRUE(host_.configuration_changes().empty());
}

}  // namespace
}  // namespace sonmerith::driver_test
