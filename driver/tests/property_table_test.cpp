// Every property of every object, driven from one table: whether it exists in each scope, whether
// it can be set, its size, its value in a freshly loaded plug-in, what a buffer one byte short
// gets, and that setting what cannot be set is refused. Then the errors for unknown objects,
// selectors an object does not have and null pointers.

#include "plugin_fixture.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sonmerith::driver_test {
namespace {

using pluginhost::Value;

enum class Kind {
    Scalar,     // one value: a buffer too small is '!siz'
    List,       // whole elements that fit, never an error
    Text,       // a string reference
    Url,        // a URL reference ending with `text`
    Qualified,  // needs a qualifier or an in-place value: only size and flags here
};

// What a property must answer. Only the fields that fit the kind matter; the factory functions
// below fill the rest with defaults.
struct Expected {
    Kind kind;
    std::vector<std::byte> bytes;  // Scalar and List
    std::size_t element = 4;       // List
    std::string text;              // Text and Url
    std::uint32_t size = 0;        // Qualified
};

// Takes the whole object representation, which is later compared byte by byte with the plug-in's
// answer. T has to be trivially copyable and without padding, since padding bytes have no reliable
// value.
template <typename T>
std::vector<std::byte> bytes_of(const T& value) {
    std::vector<std::byte> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

template <typename T>
Expected scalar(const T& value) {
    return {Kind::Scalar, bytes_of(value), 4, {}, 0};
}
Expected u32(std::uint32_t value) { return scalar(value); }
Expected code(const char (&text)[5]) { return u32(SPLUG_FOURCC(text[0], text[1], text[2], text[3])); }
Expected ids(std::vector<std::uint32_t> items) {
    std::vector<std::byte> bytes(items.size() * 4);
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!items.empty()) std::memcpy(bytes.data(), items.data(), bytes.size());
    return {Kind::List, bytes, 4, {}, 0};
}
template <typename T, std::size_t N>
Expected list(const std::array<T, N>& items) {
    return {Kind::List, bytes_of(items), sizeof(T), {}, 0};
}
Expected text(std::string value) { return {Kind::Text, {}, 4, std::move(value), 0}; }
Expected url_ending(std::string suffix) { return {Kind::Url, {}, 4, std::move(suffix), 0}; }
Expected qualified(std::uint32_t size) { return {Kind::Qualified, {}, 4, {}, size}; }

// Written out here rather than taken from the plug-in: interleaved stereo 32-bit float.
splug_stream_format format_at(double rate) { return {rate, four_cc("lpcm"), 9, 8, 1, 8, 2, 32, 0}; }
// One entry per supported rate, in the order the plug-in must list them; each range has equal ends
// because the rate is a single value.
std::array<splug_ranged_stream_format, 4> available_formats() {
    return {{{format_at(44100), {44100, 44100}},
             {format_at(48000), {48000, 48000}},
             {format_at(88200), {88200, 88200}},
             {format_at(96000), {96000, 96000}}}};
}
// A header with a count of 2, followed directly by that many descriptions. Built as one struct so
// that the comparison covers the layout in memory as well as the values.
Expected stereo_layout() {
    struct Layout {
        splug_channel_layout_header header;
        splug_channel_description left, right;
    } layout{{0, 0, 2}, {1, 0, {0, 0, 0}}, {2, 0, {0, 0, 0}}};
    // 12 bytes of header and twice 20 for the descriptions; padding would break the byte
    // comparison.
    static_assert(sizeof(Layout) == 52);
    return scalar(layout);
}

enum class Scopes { Any, InputOutput };
constexpr std::uint32_t kGlobal = SPLUG_SCOPE_GLOBAL;
constexpr std::uint32_t kInput = SPLUG_SCOPE_INPUT;
constexpr std::uint32_t kOutput = SPLUG_SCOPE_OUTPUT;
constexpr std::uint32_t kPlayThrough = SPLUG_SCOPE_PLAY_THROUGH;
constexpr std::array<std::uint32_t, 4> kAllScopes{kGlobal, kInput, kOutput, kPlayThrough};

// One property of one object. When the value differs by scope, as for the device's ownd and stm#,
// there is one row per scope, each with value_scope set.
struct Row {
    splug_object_id object;
    // At least four characters, because selector_of reads that many; shorter names carry their
    // trailing space, as in "pft ".
    const char* selector;
    bool settable;
    Expected value;
    Scopes scopes = Scopes::Any;
    // The scope this row's value is for; every scope when unset.
    std::optional<std::uint32_t> value_scope = std::nullopt;
};

std::uint32_t selector_of(const Row& row) {
    return SPLUG_FOURCC(row.selector[0], row.selector[1], row.selector[2], row.selector[3]);
}

// The rows that volume, mute and data source controls share. The scope argument is the code the
// control reports for itself, input or output; it has nothing to do with the scope of the query.
void add_control_rows(std::vector<Row>& rows, splug_object_id id, const char (&base)[5], const char (&cls)[5],
                      const char (&scope)[5]) {
    rows.push_back({id, "bcls", false, code(base)});
    rows.push_back({id, "clas", false, code(cls)});
    rows.push_back({id, "stdv", false, u32(3)});
    rows.push_back({id, "ownd", false, ids({})});
    rows.push_back({id, "cscp", false, code(scope)});
    rows.push_back({id, "celm", false, u32(0)});
}

// Both streams get the same rows and differ only in direction and terminal type: 1 and micr for
// the input, 0 and spkr for the output.
void add_stream_rows(std::vector<Row>& rows, splug_object_id id, bool input) {
    rows.push_back({id, "bcls", false, code("aobj")});
    rows.push_back({id, "clas", false, code("astr")});
    rows.push_back({id, "stdv", false, u32(3)});
    rows.push_back({id, "ownd", false, ids({})});
    rows.push_back({id, "sact", true, u32(1)});
    rows.push_back({id, "sdir", false, u32(input ? 1 : 0)});
    rows.push_back({id, "term", false, input ? code("micr") : code("spkr")});
    rows.push_back({id, "schn", false, u32(1)});
    rows.push_back({id, "ltnc", false, u32(0)});
    rows.push_back({id, "sfmt", true, scalar(format_at(44100))});
    rows.push_back({id, "pft ", true, scalar(format_at(44100))});
    rows.push_back({id, "sfma", false, list(available_formats())});
    rows.push_back({id, "pfta", false, list(available_formats())});
}

// The whole property table of a freshly loaded plug-in.
std::vector<Row> property_table() {
    // The values hold only for a plug-in that no test has written to. The data source controls 7
    // and 11 have rows further down although neither ownd nor ctrl of the device lists them, so
    // they are reached by id alone.
    std::vector<Row> rows{
        // The plug-in.
        {1, "bcls", false, code("aobj")},
        {1, "clas", false, code("aplg")},
        {1, "stdv", false, u32(0)},
        {1, "lmak", false, text("Sonmerith")},
        {1, "ownd", false, ids({2, 3})},
        {1, "box#", false, ids({2})},
        {1, "dev#", false, ids({3})},
        {1, "uidb", false, qualified(4)},
        {1, "uidd", false, qualified(4)},
        {1, "rsrc", false, text("")},
        // The box.
        {2, "bcls", false, code("aobj")},
        {2, "clas", false, code("abox")},
        {2, "stdv", false, u32(1)},
        {2, "lnam", true, text("Sonmerith")},
        {2, "lmod", false, text("Sonmerith Audio")},
        {2, "lmak", false, text("Sonmerith")},
        {2, "ownd", false, ids({})},
        {2, "iden", true, u32(0)},
        {2, "snum", false, text("00000001")},
        {2, "fwvn", false, text("1.0")},
        {2, "buid", false, text("sonmerith.box")},
        {2, "tran", false, code("virt")},
        {2, "bhau", false, u32(1)},
        {2, "bhvi", false, u32(0)},
        {2, "bhmi", false, u32(0)},
        {2, "bpro", false, u32(0)},
        {2, "bxon", true, u32(1)},
        {2, "bxof", false, u32(0)},
        {2, "bdv#", false, ids({3})},
        // The device.
        {3, "bcls", false, code("aobj")},
        {3, "clas", false, code("adev")},
        {3, "stdv", false, u32(1)},
        {3, "lnam", false, text("Sonmerith Audio")},
        {3, "lmak", false, text("Sonmerith")},
        {3, "ownd", false, ids({4, 5, 6, 8, 9, 10}), Scopes::Any, kGlobal},
        {3, "ownd", false, ids({4, 5, 6}), Scopes::Any, kInput},
        {3, "ownd", false, ids({8, 9, 10}), Scopes::Any, kOutput},
        {3, "ownd", false, ids({4, 5, 6, 8, 9, 10}), Scopes::Any, kPlayThrough},
        {3, "ctrl", false, ids({5, 6, 9, 10})},
        {3, "uid ", false, text("sonmerith.audio")},
        {3, "muid", false, text("sonmerith.audio.model")},
        {3, "tran", false, code("virt")},
        {3, "akin", false, ids({3})},
        {3, "clkd", false, u32(0)},
        {3, "livn", false, u32(1)},
        {3, "goin", false, u32(0)},
        {3, "dflt", false, u32(1), Scopes::InputOutput},
        {3, "sflt", false, u32(1), Scopes::InputOutput},
        {3, "ltnc", false, u32(0), Scopes::InputOutput},
        {3, "saft", false, u32(0), Scopes::InputOutput},
        {3, "stm#", false, ids({4, 8}), Scopes::Any, kGlobal},
        {3, "stm#", false, ids({4}), Scopes::Any, kInput},
        {3, "stm#", false, ids({8}), Scopes::Any, kOutput},
        {3, "stm#", false, ids({}), Scopes::Any, kPlayThrough},
        {3, "nsrt", true, scalar(44100.0)},
        {3, "nsr#", false,
         list(std::array<splug_value_range, 4>{{{44100, 44100}, {48000, 48000}, {88200, 88200}, {96000, 96000}}})},
        {3, "icon", false, url_ending("/SonmerithAudio.driver/Contents/Resources/DeviceIcon.icns")},
        {3, "hidn", false, u32(0)},
        {3, "dch2", false, scalar(std::array<std::uint32_t, 2>{1, 2}), Scopes::InputOutput},
        {3, "srnd", false, stereo_layout(), Scopes::InputOutput},
        {3, "ring", false, u32(16384)},
    };
    add_stream_rows(rows, 4, true);
    add_stream_rows(rows, 8, false);
    // The starting volume is scalar 0 and -96 dB, two readings of the same level. The conversions
    // lcsd and lcds take their input from the buffer, so here only their size and flags are
    // checked.
    for (const splug_object_id id : {5U, 9U}) {
        add_control_rows(rows, id, "levl", "vlme", id == 5 ? "inpt" : "outp");
        rows.push_back({id, "lcsv", true, scalar(0.0f)});
        rows.push_back({id, "lcdv", true, scalar(-96.0f)});
        rows.push_back({id, "lcdr", false, scalar(splug_value_range{-96.0, 6.0})});
        rows.push_back({id, "lcsd", false, qualified(4)});
        rows.push_back({id, "lcds", false, qualified(4)});
    }
    for (const splug_object_id id : {6U, 10U}) {
        add_control_rows(rows, id, "togl", "mute", id == 6 ? "inpt" : "outp");
        rows.push_back({id, "bcvl", true, u32(0)});
    }
    // Items are numbered 0 to 3 and item 0 is selected. The name property scin needs an item as
    // qualifier, so the table gives just the 8 bytes of a string reference.
    for (const splug_object_id id : {7U, 11U}) {
        add_control_rows(rows, id, "slct", "dsrc", id == 7 ? "inpt" : "outp");
        rows.push_back({id, "scai", false, ids({0, 1, 2, 3})});
        rows.push_back({id, "scci", true, u32(0)});
        rows.push_back({id, "scin", false, qualified(8)});
    }
    return rows;
}

// The size in bytes that data_size must report and that a full read must write. Text and URL count
// 8 whatever their length, because the answer is a reference and not the characters.
std::uint32_t expected_size(const Expected& e) {
    switch (e.kind) {
        case Kind::Scalar:
        case Kind::List: return static_cast<std::uint32_t>(e.bytes.size());
        case Kind::Text:
        case Kind::Url: return 8;
        case Kind::Qualified: return e.size;
    }
    return 0;
}

class PropertyTable : public ::testing::Test {
protected:
    LoadedPlugIn plugin_;
    pluginhost::Host& host_ = plugin_.host();

    // Reads through the plug-in's raw call table with no qualifier, so that the test chooses the
    // capacity. The buffer and written start with odd values: a read that claims success without
    // writing leaves 0xEE bytes or 0xFFFF behind and the comparison fails.
    splug_status get(splug_object_id object, const splug_property_address& where, std::uint32_t capacity,
                     std::vector<std::byte>& out, std::uint32_t& written) {
        out.assign(capacity, std::byte{0xEE});
        written = 0xFFFF;
        // For capacity 0 the vector may hand out a null pointer, which the plug-in refuses as
        // illegal; the spare byte gives it a valid address.
        std::byte spare{};
        return plugin_.calls().get_property_data(plugin_.driver(), object, 0, &where, 0, nullptr, capacity, &written,
                                                 capacity == 0 ? &spare : out.data());
    }

    // Reads the property twice: with exactly the room it needs, then with one byte less. Text and
    // URLs go through the host's read_value for the first pass, and qualified properties are left
    // to tests of their own further down.
    void check_value(const Row& row, std::uint32_t scope) {
        const splug_property_address where = address(selector_of(row), scope);
        const Expected& e = row.value;
        const std::uint32_t size = expected_size(e);
        if (e.kind == Kind::Text || e.kind == Kind::Url) {
            auto value = host_.read_value(row.object, where);
            ASSERT_TRUE(value) << pluginhost::status_text(value.error());
            EXPECT_EQ(value->kind(), e.kind == Kind::Text ? SPLUG_VALUE_STRING : SPLUG_VALUE_URL);
            const std::string got = value->text().value_or("<none>");
            if (e.kind == Kind::Text) {
                EXPECT_EQ(got, e.text);
            } else {
                // Only the two ends are fixed, since the directory between them belongs to this
                // run's copy of the bundle.
                EXPECT_TRUE(got.starts_with("file:///") && got.ends_with(e.text)) << got;
            }
        } else if (e.kind != Kind::Qualified) {
            std::vector<std::byte> out;
            std::uint32_t written = 0;
            ASSERT_EQ(get(row.object, where, size, out, written), SPLUG_OK);
            EXPECT_EQ(written, size);
            EXPECT_EQ(out, e.bytes);
        }

        // One byte short.
        if (size == 0 || e.kind == Kind::Qualified) return;
        std::vector<std::byte> out;
        std::uint32_t written = 0;
        const splug_status status = get(row.object, where, size - 1, out, written);
        if (e.kind == Kind::List) {
            // Integer division drops the partial element: four ids take 16 bytes, and 15 bytes
            // leave room for 15 / 4 = 3 of them, so 12 bytes. A list with one id gets 0 bytes and
            // still succeeds.
            const std::uint32_t fits = static_cast<std::uint32_t>((size - 1) / e.element * e.element);
            // Object 2 answers an error where other lists are cut short, so it is singled out by
            // id and selector.
            const bool box_device_list = row.object == 2 && std::string(row.selector) == "bdv#";
            if (box_device_list) {
                // The one list that wants room for its device.
                EXPECT_EQ(status, SPLUG_ERROR_BAD_PROPERTY_SIZE);
                return;
            }
            ASSERT_EQ(status, SPLUG_OK);
            EXPECT_EQ(written, fits);
            EXPECT_TRUE(std::equal(e.bytes.begin(), e.bytes.begin() + fits, out.begin()));
        } else {
            EXPECT_EQ(status, SPLUG_ERROR_BAD_PROPERTY_SIZE);
        }
    }
};

// Each row runs in every scope it applies to, on one plug-in. That works because nothing here
// changes a value: settable properties are not written, and the writes to the others are refused.
TEST_F(PropertyTable, EveryRowAnswersAsTheTableSays) {
    const std::vector<Row> rows = property_table();
    for (const Row& row : rows) {
        for (const std::uint32_t scope : kAllScopes) {
            // A row with its own scope is checked there alone; its sibling rows cover the other
            // scopes.
            if (row.value_scope && *row.value_scope != scope) continue;
            SCOPED_TRACE(::testing::Message() << "object " << row.object << " '" << row.selector << "' scope "
                                              << pluginhost::four_cc_text(scope));
            const splug_property_address where = address(selector_of(row), scope);
            // Only has_property is expected to say no in the wrong scope: for dflt in the global
            // scope it must be false, while flag, size and value must still be as in the table.
            const bool exists = row.scopes == Scopes::Any || scope == kInput || scope == kOutput;
            EXPECT_EQ(host_.has_property(row.object, where), exists);
            EXPECT_EQ(host_.is_settable(row.object, where), row.settable);
            EXPECT_EQ(host_.data_size(row.object, where), expected_size(row.value));
            check_value(row, scope);

            if (!row.settable) {
                // Zeros of the property's own size, so the refusal cannot be put down to a wrong
                // size. The minimum of 4 gives empty lists a real buffer too.
                std::vector<std::byte> data(std::max<std::uint32_t>(expected_size(row.value), 4));
                EXPECT_EQ(host_.set_raw(row.object, where, static_cast<std::uint32_t>(data.size()), data.data()),
                          SPLUG_ERROR_UNKNOWN_PROPERTY);
            }
        }
    }
    EXPECT_TRUE(host_.notifications().empty()) << "reading and refused writes notify nothing";
}

// Asks each object for every selector that only other objects have, so a handler that answers for
// a foreign property is caught. Apart from has_property, which says false, all the calls must
// agree on one error.
TEST_F(PropertyTable, SelectorsAnObjectDoesNotHaveAreUnknownToIt) {
    const std::vector<Row> rows = property_table();
    // Three selectors no object has: an arbitrary one, one of zero bytes, and bcls in capitals,
    // which shows that case matters.
    std::set<std::uint32_t> universe{four_cc("zzzz"), four_cc("\0\0\0\0"), four_cc("BCLS")};
    for (const Row& row : rows) universe.insert(selector_of(row));
    for (splug_object_id object = 1; object <= 11; ++object) {
        std::set<std::uint32_t> own;
        for (const Row& row : rows) {
            if (row.object == object) own.insert(selector_of(row));
        }
        for (const std::uint32_t selector : universe) {
            if (own.contains(selector)) continue;
            SCOPED_TRACE(::testing::Message() << "object " << object << " " << pluginhost::four_cc_text(selector));
            const splug_property_address where = address(selector);
            EXPECT_FALSE(host_.has_property(object, where));
            EXPECT_EQ(host_.is_settable(object, where), std::unexpected(SPLUG_ERROR_UNKNOWN_PROPERTY));
            EXPECT_EQ(host_.data_size(object, where), std::unexpected(SPLUG_ERROR_UNKNOWN_PROPERTY));
            EXPECT_EQ(host_.read<std::uint32_t>(object, where), std::unexpected(SPLUG_ERROR_UNKNOWN_PROPERTY));
            EXPECT_EQ(host_.write(object, where, std::uint32_t{1}), SPLUG_ERROR_UNKNOWN_PROPERTY);
        }
    }
}

TEST_F(PropertyTable, ObjectIdsThatNameNoObjectAreRefused) {
    // Objects run from 1 to 11, so 0 and 12 sit just outside both ends.
    for (const splug_object_id object : {0U, 12U, 99U, 0xFFFFFFFFU}) {
        SCOPED_TRACE(object);
        // Every object has bcls, so only the id can be the cause of a refusal.
        const splug_property_address where = address(four_cc("bcls"));
        EXPECT_FALSE(host_.has_property(object, where));
        EXPECT_EQ(host_.is_settable(object, where), std::unexpected(SPLUG_ERROR_BAD_OBJECT));
        EXPECT_EQ(host_.data_size(object, where), std::unexpected(SPLUG_ERROR_BAD_OBJECT));
        EXPECT_EQ(host_.read<std::uint32_t>(object, where), std::unexpected(SPLUG_ERROR_BAD_OBJECT));
        EXPECT_EQ(host_.write(object, where, std::uint32_t{1}), SPLUG_ERROR_BAD_OBJECT);
    }
}

// One pointer is null per call and the rest of the call is valid, so each check is reached by
// itself.
TEST_F(PropertyTable, NullPointersAreIllegal) {
    const auto& calls = plugin_.calls();
    const splug_driver_ref driver = plugin_.driver();
    const splug_property_address where = address(four_cc("bcls"));
    std::uint32_t value = 0;
    std::uint32_t size = 0;
    bool flag = false;
    EXPECT_FALSE(calls.has_property(driver, 3, 0, nullptr));
    EXPECT_EQ(calls.is_property_settable(driver, 3, 0, nullptr, &flag), kIllegal);
    EXPECT_EQ(calls.is_property_settable(driver, 3, 0, &where, nullptr), kIllegal);
    EXPECT_EQ(calls.get_property_data_size(driver, 3, 0, nullptr, 0, nullptr, &size), kIllegal);
    EXPECT_EQ(calls.get_property_data_size(driver, 3, 0, &where, 0, nullptr, nullptr), kIllegal);
    EXPECT_EQ(calls.get_property_data(driver, 3, 0, nullptr, 0, nullptr, 4, &size, &value), kIllegal);
    EXPECT_EQ(calls.get_property_data(driver, 3, 0, &where, 0, nullptr, 4, nullptr, &value), kIllegal);
    EXPECT_EQ(calls.get_property_data(driver, 3, 0, &where, 0, nullptr, 4, &size, nullptr), kIllegal);
    EXPECT_EQ(calls.set_property_data(driver, 3, 0, nullptr, 0, nullptr, 4, &value), kIllegal);
    // A settable property with its correct size of 8, so that only the null data can cause the
    // refusal.
    const splug_property_address rate = address(four_cc("nsrt"));
    EXPECT_EQ(calls.set_property_data(driver, 3, 0, &rate, 0, nullptr, 8, nullptr), kIllegal);
}

// ---- Properties that take a qualifier or convert in place --------------------------------------

TEST_F(PropertyTable, UIDsTranslateExactlyWithAStringQualifier) {
    // One translation request to the plug-in object. The expected object is compared only when the
    // status is SPLUG_OK.
    struct Case {
        const char* selector;
        std::optional<std::string> uid;  // nothing: a null reference
        std::uint32_t qualifier_size;
        std::uint32_t capacity;
        splug_status status;
        splug_object_id object;
    };
    // An unknown id is no error: the answer is object 0. The match respects case, and uidb and
    // uidd look only at their own kind, so the box's id gives 0 through uidd. A null reference is
    // reported as a bad size.
    const std::vector<Case> cases{
        {"uidd", "sonmerith.audio", 8, 4, SPLUG_OK, 3},
        {"uidd", "SONMERITH.AUDIO", 8, 4, SPLUG_OK, 0},
        {"uidd", "sonmerith.box", 8, 4, SPLUG_OK, 0},
        {"uidd", "sonmerith.audio", 8, 8, SPLUG_OK, 3},
        {"uidb", "sonmerith.box", 8, 4, SPLUG_OK, 2},
        {"uidb", "sonmerith.audio", 8, 4, SPLUG_OK, 0},
        {"uidd", "sonmerith.audio", 4, 4, SPLUG_ERROR_BAD_PROPERTY_SIZE, 0},
        {"uidd", "sonmerith.audio", 8, 3, SPLUG_ERROR_BAD_PROPERTY_SIZE, 0},
        {"uidb", std::nullopt, 8, 4, SPLUG_ERROR_BAD_PROPERTY_SIZE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.selector << " " << c.uid.value_or("null") << " " << c.qualifier_size << "/" << c.capacity);
        // Owns the string while the plug-in reads it. The qualifier passed below is the address of
        // ref, 8 bytes holding the reference, not the characters.
        Value uid = c.uid ? Value::string(*c.uid) : Value();
        const splug_value_ref ref = uid.get();
        const splug_property_address which =
            address(SPLUG_FOURCC(c.selector[0], c.selector[1], c.selector[2], c.selector[3]));
        // Two slots give the case with capacity 8 real room; written must still be 4.
        std::array<std::uint32_t, 2> out{0xEEEEEEEE, 0xEEEEEEEE};
        std::uint32_t written = 0;
        const splug_status status = plugin_.calls().get_property_data(plugin_.driver(), 1, 0, &which, c.qualifier_size,
                                                                      &ref, c.capacity, &written, out.data());
        ASSERT_EQ(status, c.status);
        if (status == SPLUG_OK) {
            EXPECT_EQ(written, 4U);
            EXPECT_EQ(out[0], c.object);
        }
    }
    // Without any qualifier.
    EXPECT_EQ(host_.read<std::uint32_t>(1, address(four_cc("uidd"))), std::unexpected(SPLUG_ERROR_BAD_PROPERTY_SIZE));
}

TEST_F(PropertyTable, DataSourceItemNamesNeedAnItemQualifier) {
    const auto name_of = [&](std::uint32_t item, std::uint32_t qualifier_size,
                             std::uint32_t capacity) -> std::expected<std::string, splug_status> {
        // Only the first qualifier_size bytes of the item are passed, so 2 offers half a
        // qualifier. Values above 4 would reach outside the span.
        const auto bytes = std::as_bytes(std::span(&item, 1)).first(qualifier_size);
        splug_value_ref ref = nullptr;
        std::uint32_t written = 0;
        const splug_property_address where = address(four_cc("scin"));
        const splug_status status = plugin_.calls().get_property_data(plugin_.driver(), 11, 0, &where, qualifier_size,
                                                                      bytes.data(), capacity, &written, &ref);
        if (status != SPLUG_OK) return std::unexpected(status);
        // Takes over the reference the plug-in returned and releases it at the end. ref stays
        // usable below because name keeps the string alive.
        Value name = Value::adopt(ref);
        EXPECT_EQ(written, 8U);
        EXPECT_EQ(splug_retain_count(ref), 1U) << "a new reference for the caller";
        return name.text().value_or("<not text>");
    };
    EXPECT_EQ(name_of(0, 4, 8), "Data Source Item 0");
    EXPECT_EQ(name_of(3, 4, 8), "Data Source Item 3");
    EXPECT_EQ(name_of(4, 4, 8), std::unexpected(SPLUG_ERROR_ILLEGAL_OPERATION));
    EXPECT_EQ(name_of(1, 2, 8), std::unexpected(SPLUG_ERROR_BAD_PROPERTY_SIZE));
    EXPECT_EQ(name_of(1, 4, 7), std::unexpected(SPLUG_ERROR_BAD_PROPERTY_SIZE));
}

// Covers scalar to decibels with lcsd and the way back with lcds. The squared scalar times 102
// minus 96 gives the decibels, so 0.5 becomes -70.5; in return (-70.5 + 96) / 102 is 0.25, whose
// root is 0.5. Input beyond either end is limited, and for lcsd that has to happen before
// squaring: -1.0 must answer -96, but squared it would give 6.
TEST_F(PropertyTable, VolumeConversionsWorkInPlaceAndClamp) {
    struct Case {
        const char* selector;
        float given;
        float answer;
    };
    const std::vector<Case> cases{
        {"lcsd", 0.0f, -96.0f},  {"lcsd", 1.0f, 6.0f},   {"lcsd", 0.5f, -70.5f}, {"lcsd", 2.0f, 6.0f},
        {"lcsd", -1.0f, -96.0f}, {"lcds", -96.0f, 0.0f}, {"lcds", 6.0f, 1.0f},   {"lcds", -70.5f, 0.5f},
        {"lcds", -120.0f, 0.0f}, {"lcds", 12.0f, 1.0f},
    };
    for (const splug_object_id control : {5U, 9U}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << control << " " << c.selector << " " << c.given);
            const splug_property_address where =
                address(SPLUG_FOURCC(c.selector[0], c.selector[1], c.selector[2], c.selector[3]));
            // Both input and output: the plug-in reads the float from the buffer and writes the
            // answer over it.
            float value = c.given;
            std::uint32_t written = 0;
            ASSERT_EQ(plugin_.calls().get_property_data(plugin_.driver(), control, 0, &where, 0, nullptr, 4, &written,
                                                        &value),
                      SPLUG_OK);
            EXPECT_EQ(written, 4U);
            EXPECT_FLOAT_EQ(value, c.answer);
        }
        float small = 0.5f;
        std::uint32_t written = 0;
        const splug_property_address where = address(four_cc("lcsd"));
        EXPECT_EQ(
            plugin_.calls().get_property_data(plugin_.driver(), control, 0, &where, 0, nullptr, 3, &written, &small),
            SPLUG_ERROR_BAD_PROPERTY_SIZE);
    }
}

TEST(PropertyIcon, IsWhatWhenTheBundleHasNoIcon) {
    // The copy loses its DeviceIcon.icns before the module loads; the other options keep their
    // defaults.
    LoadedPlugIn plugin({.with_icon = false});
    EXPECT_EQ(plugin.host().read_value(3, address(four_cc("icon"))), std::unexpected(SPLUG_ERROR_UNSPECIFIED));
    // The size of a reference does not depend on the file, so asking for it still succeeds.
    EXPECT_EQ(plugin.host().data_size(3, address(four_cc("icon"))), 8U);
}

}  // namespace
}  // namespace sonmerith::driver_test
