/*
 * Exercises reading, writing and listening to properties on simulated devices and on the system
 * object. Most tests add devices, call the typed read helpers or the raw size and read calls, and
 * compare values and statuses. Listener tests write a property and then flush, because
 * notifications are delivered on another thread and their results may be checked only after that.
 * Strings are covered in every form a device can hand out, including null and unreadable ones.
 */
#include "sim_fixtures.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <semaphore>

namespace sonmerith::hal {
namespace {

using testing::device;
using testing::ListenerLog;

class Properties : public testing::SimTest {};

TEST_F(Properties, DeviceListAndDefaultOutputFollowTheRigInOrder) {
    // The microphone is added first and has no outputs, so the default check below shows that list
    // position alone does not decide.
    const ObjectId mic = system->add_device(device("mic", {1}, {}));
    const ObjectId out = system->add_device(device("out", {}, {2}));
    const ObjectId usb = system->add_device(device("usb", {2}, {4}));

    auto listed = read_array<ObjectId>(system_object, {selector::devices});
    ASSERT_TRUE(listed);
    EXPECT_EQ(*listed, (std::vector<ObjectId>{mic, out, usb}));
    // The first device with outputs became the default.
    EXPECT_EQ(read_value<ObjectId>(system_object, {selector::default_output}), out);
    EXPECT_EQ(write_value(system_object, {selector::default_output}, usb), status::ok);
    EXPECT_EQ(read_value<ObjectId>(system_object, {selector::default_output}), usb);
    // A device without outputs cannot be the default; an unknown id neither.
    EXPECT_EQ(write_value(system_object, {selector::default_output}, mic), status::illegal_operation);
    EXPECT_EQ(write_value(system_object, {selector::default_output}, ObjectId{9999}), status::bad_object);
    // The two refused writes must leave the earlier choice in place.
    EXPECT_EQ(read_value<ObjectId>(system_object, {selector::default_output}), usb);
}

TEST_F(Properties, ArraysReturnAsManyWholeEntriesAsFit) {
    system->add_device(device("a", {}, {2}));
    system->add_device(device("b", {}, {2}));
    system->add_device(device("c", {}, {2}));
    std::uint32_t size = 0;
    ASSERT_EQ(property_size(system_object, {selector::devices}, size), status::ok);
    // Three ids of four bytes each.
    EXPECT_EQ(size, 12u);
    ObjectId two[2] = {};
    std::uint32_t room = 10;  // two and a half entries
    ASSERT_EQ(read_property(system_object, {selector::devices}, room, two), status::ok);
    // room is used both ways: it goes in as the bytes available and comes back as the bytes
    // filled. Ten bytes hold two whole ids, so 8 is returned and the half entry is dropped.
    EXPECT_EQ(room, 8u);
}

TEST_F(Properties, StreamConfigurationIsABufferListPerScope) {
    const ObjectId id = system->add_device(device("usb", {2}, {2, 2}));
    auto outputs = read_stream_configuration(id, scope::output);
    ASSERT_TRUE(outputs);
    ASSERT_EQ(outputs->size(), 2u);
    EXPECT_EQ((*outputs)[0].channels, 2u);
    EXPECT_EQ((*outputs)[1].channels, 2u);
    EXPECT_EQ(read_channel_count(id, scope::output), 4u);
    EXPECT_EQ(read_channel_count(id, scope::input), 2u);
    std::uint32_t size = 0;
    ASSERT_EQ(property_size(id, {selector::stream_configuration, scope::output}, size), status::ok);
    // The size depends on the number of buffers, here two, and not on the four channels they hold
    // together.
    EXPECT_EQ(size, buffer_list_size(2));
    // Buffers belong to the input or output side, so the same selector in the global scope is
    // unknown.
    EXPECT_EQ(property_size(id, {selector::stream_configuration, scope::global}, size), status::unknown_property);
}

TEST_F(Properties, AScopeWithoutBuffersReadsAsAnEmptyList) {
    const ObjectId mic = system->add_device(device("mic", {1}, {}));
    auto outputs = read_stream_configuration(mic, scope::output);
    // Having no buffers is a successful answer with an empty list, not an error, and the channel
    // count follows as zero.
    ASSERT_TRUE(outputs);
    EXPECT_TRUE(outputs->empty());
    EXPECT_EQ(read_channel_count(mic, scope::output), 0u);
}

TEST_F(Properties, RatesTransportAndLiveness) {
    auto d = device("usb", {2}, {2});
    d.nominal_rate = 44100;
    // Each range has equal ends, so it admits a single rate.
    d.accepted_rates = {{44100, 44100}, {48000, 48000}, {96000, 96000}};
    d.transport = transport::virtual_device;
    const ObjectId id = system->add_device(d);
    EXPECT_EQ(read_value<double>(id, {selector::nominal_rate}), 44100.0);
    auto rates = read_array<RateRange>(id, {selector::available_rates});
    ASSERT_TRUE(rates);
    EXPECT_EQ(rates->size(), 3u);
    EXPECT_EQ(read_value<std::uint32_t>(id, {selector::transport_type}), transport::virtual_device);
    EXPECT_EQ(read_value<std::uint32_t>(id, {selector::alive}), 1u);

    // Exact sets: a rate near an accepted one is refused.
    EXPECT_EQ(write_value(id, {selector::nominal_rate}, 48000.5), status::illegal_operation);
    EXPECT_EQ(write_value(id, {selector::nominal_rate}, 96000.0), status::ok);
    EXPECT_EQ(read_value<double>(id, {selector::nominal_rate}), 96000.0);
    // The helper writes as many bytes as its argument's type has. A float has four where the rate
    // is a double of eight, so the write is refused for its size before the value matters.
    EXPECT_EQ(write_value(id, {selector::nominal_rate}, 1.0f), status::bad_size);
    bool settable = false;
    ASSERT_EQ(is_property_settable(id, {selector::nominal_rate}, settable), status::ok);
    EXPECT_TRUE(settable);
    ASSERT_EQ(is_property_settable(id, {selector::name}, settable), status::ok);
    EXPECT_FALSE(settable);
    // The property can be read but not set, so even a value of the right type is refused.
    EXPECT_EQ(write_value(id, {selector::transport_type}, transport::usb), status::illegal_operation);
}

struct StringCase {
    sim::StringBehaviour behaviour;
    // Expected results for one behaviour: whether the read succeeds, whether the string is null,
    // whether a direct pointer is offered and whether a copy works.
    bool read_ok;
    bool null;
    bool direct;
    bool copies;
};

class UidStrings : public Properties, public ::testing::WithParamInterface<StringCase> {};

TEST_P(UidStrings, UidReadsAsTheDeviceDescribesIt) {
    const auto& c = GetParam();
    auto d = device("dev.uid", {}, {2});
    d.uid_behaviour = c.behaviour;
    const ObjectId id = system->add_device(d);
    auto uid = read_string(id, {selector::uid});
    ASSERT_EQ(uid.has_value(), c.read_ok);
    // A failed read holds no string to look at, so the test ends here.
    if (!c.read_ok) {
        EXPECT_EQ(uid.error(), status::unknown_property);
        return;
    }
    EXPECT_EQ(uid->is_null(), c.null);
    EXPECT_EQ(uid->direct_utf8() != nullptr, c.direct);
    // The length is in UTF-16 units, so it is converted to the largest possible UTF-8 size, with
    // one more byte for the terminator. A null string has length 0 and takes the same path.
    std::vector<char> buffer(StringRef::max_utf8_size(uid->length()) + 1, '\0');
    EXPECT_EQ(uid->copy_utf8(buffer.data(), buffer.size()), c.copies);
    if (c.copies) {
        EXPECT_STREQ(buffer.data(), "dev.uid");
    }
    // The reader holds the only reference to the string it was handed.
    if (!c.null) {
        EXPECT_EQ(uid->use_count(), 1);
    }
}

// Null and unreadable differ: the first reads successfully and yields a null string, the second
// fails. copy_only and copy_fails both lack a direct pointer, and the copy tells them apart.
INSTANTIATE_TEST_SUITE_P(Behaviours, UidStrings,
                         ::testing::Values(StringCase{sim::StringBehaviour::direct, true, false, true, true},
                                           StringCase{sim::StringBehaviour::copy_only, true, false, false, true},
                                           StringCase{sim::StringBehaviour::copy_fails, true, false, false, false},
                                           StringCase{sim::StringBehaviour::null, true, true, false, false},
                                           StringCase{sim::StringBehaviour::unreadable, false, false, false, false}));

TEST_F(Properties, StringsKeepBytesThatAreNotText) {
    auto d = device("bad", {}, {2});
    // The literal is eight bytes: three letters, two for the accented one, a space and two stray
    // bytes that cannot occur in UTF-8.
    d.name = std::string("Caf\xC3\xA9 \xFF\xFE", 8);
    const ObjectId id = system->add_device(d);
    auto name = read_string(id, {selector::name});
    ASSERT_TRUE(name);
    // The bytes come back exactly as stored; nothing is replaced or dropped.
    EXPECT_EQ(name->bytes(), d.name);
    // "Café " is five UTF-16 units; each stray byte counts one.
    EXPECT_EQ(name->length(), 7u);
    char small[4];
    // Eight bytes and a terminator need nine, so a buffer of four is refused rather than filled
    // with a cut-off string.
    EXPECT_FALSE(name->copy_utf8(small, sizeof small));
}

TEST_F(Properties, ReadingAStringIntoTooSmallARoomFailsWithoutLeaking) {
    const ObjectId id = system->add_device(device("x", {}, {2}));
    // The array has eight bytes but room claims four, and it is room that the read goes by.
    std::uint32_t room = 4;
    char data[8] = {};
    EXPECT_EQ(read_property(id, {selector::uid}, room, data), status::bad_size);
}

TEST_F(Properties, UnknownObjectsAndSelectors) {
    const ObjectId id = system->add_device(device("x", {}, {2}));
    std::uint32_t size = 0;
    EXPECT_EQ(property_size(4242, {selector::uid}, size), status::bad_object);
    EXPECT_EQ(property_size(id, {fourcc("zzzz")}, size), status::unknown_property);
    EXPECT_FALSE(has_property(id, {fourcc("zzzz")}));
    EXPECT_TRUE(has_property(id, {selector::nominal_rate}));
    EXPECT_TRUE(has_property(system_object, {selector::default_output}));
    EXPECT_EQ(status_text(status::bad_object), "'!obj'");
    // The top byte of -50 is 0xFF and not printable, so the number is shown instead of four
    // characters.
    EXPECT_EQ(status_text(-50), "-50");
}

TEST_F(Properties, ListenersRunOnTheNotificationThreadNeverInsideTheSetter) {
    auto d = device("usb", {}, {2});
    const ObjectId id = system->add_device(d);
    // The listener waits for the setter to have returned; run inside the setter it would
    // time out instead.
    struct Gate {
        std::binary_semaphore setter_returned{0};
        std::atomic<bool> waited_ok{false};
        std::atomic<std::thread::id> thread{};
    } gate;
    // Kept in a variable because the same function has to be passed again to remove the listener.
    auto listener = [](ObjectId, std::span<const PropertyAddress>, void* client) -> Status {
        auto* g = static_cast<Gate*>(client);
        g->thread = std::this_thread::get_id();
        // The timeout turns a listener called inside the setter into a failed check instead of a
        // deadlock.
        g->waited_ok = g->setter_returned.try_acquire_for(std::chrono::seconds(30));
        return status::ok;
    };
    ASSERT_EQ(add_listener(id, {selector::nominal_rate}, listener, &gate), status::ok);
    ASSERT_EQ(write_value(id, {selector::nominal_rate}, 44100.0), status::ok);
    // This has to come before the flush: the listener waits for it, and the flush waits for the
    // listener.
    gate.setter_returned.release();
    system->flush_notifications();
    // Read after the flush, when the listener has finished with the gate.
    EXPECT_TRUE(gate.waited_ok);
    EXPECT_NE(gate.thread.load(), std::this_thread::get_id());
    EXPECT_EQ(remove_listener(id, {selector::nominal_rate}, listener, &gate), status::ok);
}

TEST_F(Properties, ListenersHearOnlyTheirAddressAndNotAfterRemoval) {
    const ObjectId a = system->add_device(device("a", {}, {2}));
    const ObjectId b = system->add_device(device("b", {}, {2}));
    // Done before any listener exists, so announcements still queued from adding the devices
    // cannot reach the log and upset its count.
    system->flush_notifications();  // the rig's own announcements
    ListenerLog log;
    ASSERT_EQ(add_listener(system_object, {selector::default_output}, ListenerLog::proc, &log), status::ok);
    ASSERT_EQ(add_listener(a, {selector::nominal_rate}, ListenerLog::proc, &log), status::ok);
    // Registering twice still calls once.
    ASSERT_EQ(add_listener(a, {selector::nominal_rate}, ListenerLog::proc, &log), status::ok);
    write_value(system_object, {selector::default_output}, b);
    write_value(b, {selector::nominal_rate}, 44100.0);  // not listened to
    write_value(a, {selector::nominal_rate}, 44100.0);
    write_value(a, {selector::nominal_rate}, 44100.0);  // no change, no notification
    system->flush_notifications();
    // Of the four writes two count: the new default and the first rate change on a. They are
    // logged in the order they were made.
    ASSERT_EQ(log.count(), 2u);
    EXPECT_EQ(log.calls[0].first, system_object);
    EXPECT_EQ(log.calls[0].second.selector, selector::default_output);
    EXPECT_EQ(log.calls[1].first, a);

    remove_listener(a, {selector::nominal_rate}, ListenerLog::proc, &log);
    // This is a real change, from 44100 back to 48000, so a listener still registered would have
    // been called.
    write_value(a, {selector::nominal_rate}, 48000.0);
    system->flush_notifications();
    EXPECT_EQ(log.count(), 2u);
    remove_listener(system_object, {selector::default_output}, ListenerLog::proc, &log);
}

}  // namespace
}  // namespace sonmerith::hal
