/*
 * Builds profile files in memory, most of them spoilt in one chosen way, and checks what the
 * reader makes of them, from bytes, from disk and through an engine. The layout relied on is a
 * 12-byte header, the JSON metadata, a table of ten gains, one block of left and right taps per
 * level, and a SHA-256 digest of everything before it. Size is checked first and the digest next,
 * so a file meant to fail a later check has to carry a correct digest. The table from
 * check_cases() serves two tests, one calling the parser directly and one loading through the
 * engine.
 */
#include "sonmerith/engine/profile.hpp"
#include "sonmerith/engine/profile_cipher.hpp"
#include "sonmerith/engine/profile_key_constant.hpp"
#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/temp_dir.hpp"
#include "test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace sonmerith::engine {
namespace {

using testing::ProfileFile;
using testing::ProfileMetadataFields;

// Two lowercase digits per byte, keeping a leading zero, which is the form sha256sum prints, so
// the strings can be compared directly.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    for (auto b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

// The digest sha256sum prints for `bytes`.
std::string sha256sum_of(const testing::TempDir& dir, std::span<const std::uint8_t> bytes) {
    // Every call overwrites the same file. Running the system's own tool gives a digest that owes
    // nothing to the engine's hashing code.
    const auto path = dir / "message.bin";
    testing::write_bytes(path, bytes);
    const auto result = testing::run_process({testing::require_tool("sha256sum").string(), path.string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The tool prints the digest and then the file's name; 32 bytes in hex are the first 64
    // characters.
    return result.out.substr(0, 64);
}

// The seed is fixed, so two calls with the same counts give the same taps. With the defaults one
// block is 2 channels × 16 taps × 4 bytes = 128 bytes, and the three blocks together are 384.
ProfileFile small_profile(std::uint32_t levels = 3, std::uint32_t taps = 16) {
    ProfileMetadataFields fields;
    return testing::make_profile(fields, test::random_levels(levels, taps, 11));
}

// Replaces only the JSON; gains and blocks stay those of small_profile(). For a file that is meant
// to load, `levels` and `taps` must agree with the num_levels and num_taps written in `json`,
// because the reader sizes the blocks by the JSON.
ProfileFile with_metadata(std::string json, std::uint32_t levels = 3, std::uint32_t taps = 16) {
    ProfileFile file = small_profile(levels, taps);
    file.metadata = std::move(json);
    return file;
}

ProfileResult parse(const ProfileFile& file) { return parse_sonmerith(testing::profile_bytes(file)); }

// Folds every outcome into one string, so a single comparison catches a file that loaded, an error
// of another kind and a wrong text. The markers in angle brackets match none of the expected
// texts.
std::string invalid_text(const ProfileResult& result) {
    if (result) return "<loaded>";
    if (result.error().kind() != ProfileError::Kind::Invalid) return "<not Invalid>";
    return result.error().detail();
}

// Floats are compared exactly. 0.3f and 0.1f are not the decimals 0.3 and 0.1, so the JSON must
// carry enough digits to give the same float back. The 300 taps and 3 levels expected below are
// not set in `fields`; they follow from `levels`.
TEST(ProfileReader, ReadsBackEveryFieldTheWriterWrote) {
    ProfileMetadataFields fields;
    fields.room_name = "Salon — rear";
    fields.target_curve = "B&K 1974";
    fields.sample_rate = 44100;
    fields.deployment_profile = "mixing";
    fields.level_labels = {"Gentle", "Medium", "Full"};
    fields.level_descriptions = {"a", "b", "c"};
    fields.base_headroom_db = 6.5f;
    fields.bypass_attenuation_db = -3.25f;
    fields.display_before = DisplayCurve{{20.0f, 1000.0f, 20000.0f}, {-3.0f, 0.5f, 1.0f}, "L"};
    fields.effective_target = DisplayCurve{{20.0f, 20000.0f}, {0.1f, -0.1f}, std::nullopt};
    fields.room_blend = 0.3f;
    fields.headphone_name = "HD 600";
    fields.custom_target_slug = "my-target";
    fields.levels = {{1, -1.5f}, {2, -2.5f}, {3, -3.5f}};
    const auto levels = test::random_levels(3, 300, 5);
    // The table has ten slots however many levels exist. The 7s fill slots no level uses; they are
    // within the allowed range, and only the first three gains are expected back.
    const std::array<float, 10> gains{-1.5f, -2.5f, -3.5f, 7, 7, 7, 7, 7, 7, 7};

    testing::TempDir dir;
    const auto path = dir / "p.sonmerith";
    testing::write_profile(path, testing::make_profile(fields, levels, gains));
    const auto profile = load_sonmerith(path);
    ASSERT_TRUE(profile) << profile.error().detail();

    const SonmerithMetadata& meta = profile->metadata;
    EXPECT_EQ(meta.room_name, fields.room_name);
    EXPECT_EQ(meta.target_curve, fields.target_curve);
    EXPECT_EQ(meta.sample_rate, 44100u);
    EXPECT_EQ(meta.num_taps, 300u);
    EXPECT_EQ(meta.num_levels, 3u);
    EXPECT_EQ(meta.deployment_profile, "mixing");
    EXPECT_EQ(meta.base_headroom_db, 6.5f);
    EXPECT_EQ(meta.bypass_attenuation_db, -3.25f);
    EXPECT_EQ(meta.display_before, (DisplayCurve{{20.0f, 1000.0f, 20000.0f}, {-3.0f, 0.5f, 1.0f}, "L"}));
    EXPECT_EQ(meta.effective_target, (DisplayCurve{{20.0f, 20000.0f}, {0.1f, -0.1f}, std::nullopt}));
    EXPECT_EQ(meta.room_blend, 0.3f);
    EXPECT_EQ(meta.headphone_name, "HD 600");
    EXPECT_EQ(meta.custom_target_slug, "my-target");
    // These records come from the JSON, whereas makeup_gain_db below comes from the binary gain
    // table.
    EXPECT_EQ(meta.levels, (std::vector<LevelRecord>{{1, -1.5f}, {2, -2.5f}, {3, -3.5f}}));
    ASSERT_EQ(profile->levels.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(profile->levels[k].label, fields.level_labels[k]);
        EXPECT_EQ(profile->levels[k].description, fields.level_descriptions[k]);
        EXPECT_EQ(profile->levels[k].left, levels[k].left);
        EXPECT_EQ(profile->levels[k].right, levels[k].right);
        EXPECT_EQ(profile->levels[k].makeup_gain_db, gains[k]);
    }
}

TEST(ProfileReader, DigestAndKeystreamAgreeWithSha256sum) {
    testing::TempDir dir;
    const auto bytes = testing::profile_bytes(small_profile());
    const std::span<const std::uint8_t> all(bytes);
    // The digest is the last 32 bytes and covers all the bytes ahead of it, header included.
    EXPECT_EQ(sha256sum_of(dir, all.first(all.size() - 32)), hex(all.last(32)));

    const BlockKey key = derive_key();
    EXPECT_EQ(hex(key), sha256sum_of(dir, kProfileKeyConstant));

    // Block 3 XORed onto zeros is the keystream itself: digests of key ‖ 3 ‖ c, c = 0, 1.
    const std::vector<std::uint8_t> zeros(40, 0);
    // Forty bytes need more than one 32-byte digest, so the step from counter 0 to counter 1 is
    // tested along with the cut at the end.
    const auto stream = xor_ctr(zeros, key, 3);
    ASSERT_EQ(stream.size(), 40u);
    for (std::uint32_t c = 0; c < 2; ++c) {
        // The message is 40 bytes: the 32-byte key, then the block number and the counter as four
        // bytes each, lowest byte first, so 3 becomes 03 00 00 00.
        std::vector<std::uint8_t> message(key.begin(), key.end());
        for (std::uint32_t v : {3u, c}) {
            for (int s = 0; s < 32; s += 8) message.push_back(static_cast<std::uint8_t>(v >> s));
        }
        const std::size_t n = c == 0 ? 32 : 8;  // the last digest is cut to the block's end
        // For c = 1 this compares stream bytes 32 to 39 with the first 16 hex digits of the second
        // digest.
        EXPECT_EQ(hex(std::span(stream).subspan(32 * c, n)), sha256sum_of(dir, message).substr(0, 2 * n));
    }
}

TEST(ProfileReader, AnyFlippedByteBeforeTheDigestIsAChecksumMismatch) {
    const auto good = testing::profile_bytes(small_profile());
    // Positions 0 and 5 lie in the magic and the version, yet the expected error is the
    // checksum's, which shows that the digest is checked before the header is interpreted. The
    // last position, size − 33, is the final byte the digest covers.
    for (std::size_t position : {std::size_t{0}, std::size_t{5}, std::size_t{20}, good.size() / 2, good.size() - 33}) {
        auto bad = good;
        bad[position] ^= 0x01;
        const auto result = parse_sonmerith(bad);
        ASSERT_FALSE(result) << position;
        EXPECT_EQ(result.error().kind(), ProfileError::Kind::ChecksumMismatch) << position;
    }
    // Damage to the stored digest itself is reported in the same way as damage to the contents.
    auto bad_digest = good;
    bad_digest.back() ^= 0x80;
    EXPECT_EQ(parse_sonmerith(bad_digest).error().kind(), ProfileError::Kind::ChecksumMismatch);
}

// The detail after "Bad metadata JSON: " is the JSON library's own description, without its
// bracketed identifier; its wording changes between library versions (Debian 12 and 13 differ).
std::string json_library_says_of_an_empty_document() {
    try {
        const auto document = nlohmann::json::parse(std::string_view{});
        return "(the library accepted an empty document: " + document.dump() + ")";
    } catch (const nlohmann::json::exception& error) {
        // The library's text opens with an identifier in square brackets. Cutting after the first
        // "] " leaves the description, and a text without that mark is returned whole.
        const std::string text = error.what();
        const auto end = text.find("] ");
        return end == std::string::npos ? text : text.substr(end + 2);
    }
}

TEST(ProfileReader, SizeLimitsOfTheSmallestFile) {
    // Zeros would also fail the digest and the magic, so this text shows that the size check runs
    // before both.
    std::vector<std::uint8_t> tiny(83, 0);
    EXPECT_EQ(invalid_text(parse_sonmerith(tiny)), "File too small");

    // 84 bytes: header, empty metadata, gain table, digest. The empty document is not JSON.
    ProfileFile file;
    // 12 bytes of header, no metadata, 10 × 4 bytes of gains and 32 of digest make 84. This is the
    // first size to pass the size check, so the refusal moves on to the metadata.
    const auto bytes = testing::profile_bytes(file);
    ASSERT_EQ(bytes.size(), 84u);
    const std::string text = invalid_text(parse_sonmerith(bytes));
    EXPECT_EQ(text, "Bad metadata JSON: " + json_library_says_of_an_empty_document());
}

// A complete file and the detail text the reader must give for it; `name` only labels a failure.
struct CheckCase {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string expected;
};

// Lists the reader's checks roughly in the order they run. Cases named "x before y" break two
// rules at once and expect the text of the earlier check, which pins the order. `f` starts again
// from small_profile() for each new fault, so none leaks into the next case.
std::vector<CheckCase> check_cases() {
    std::vector<CheckCase> cases;
    // The bytes are made at the moment of the call, digest included, so `f` may be changed
    // afterwards and the file still gets past the checksum.
    auto add = [&](std::string name, const ProfileFile& file, std::string expected) {
        cases.push_back({std::move(name), testing::profile_bytes(file), std::move(expected)});
    };
    // `extra` follows valid counts. When it repeats a key, as in the num_levels 0 case, the object
    // holds that key twice and the expected text shows that the later value counts.
    auto meta = [](const std::string& extra) { return R"({"num_taps":16,"num_levels":3)" + extra + "}"; };

    ProfileFile f = small_profile();
    f.magic = {'S', 'N', 'M', 'X'};
    add("magic", f, "Bad magic bytes");

    f = small_profile();
    f.version = 2;
    add("version", f, "Unsupported version: 2 (expected 1)");

    f = small_profile();
    f.version = 0;
    f.metadata_length = 1u << 30;
    add("version before metadata length", f, "Unsupported version: 0 (expected 1)");

    f = small_profile();
    // After the real metadata come 40 + 384 + 32 = 456 bytes. The length claims 40 + 768 + 1 = 809
    // more than the metadata has, which is past the end of the file even with the digest counted.
    f.metadata_length = static_cast<std::uint32_t>(f.metadata.size() + 40 + 2 * 3 * 8 * 16 + 1);
    add("metadata length", f, "Metadata length overflow");

    // 0xC3 opens a two-byte UTF-8 sequence, but 0x28 is an ordinary "(" and cannot continue it.
    add("utf-8", with_metadata("{\"room_name\":\"\xC3\x28\"}"), "Metadata not valid UTF-8");
    // This is valid JSON without any keys, so defaults apply. Those of sample_rate and num_levels
    // pass their checks; num_taps defaults to 0 and is the first to be refused.
    add("array document", with_metadata("[16, 3]"), "num_taps 0 out of range (1..=65536)");
    add("sample_rate 0", with_metadata(meta(R"(,"sample_rate":0)")), "sample_rate 0 out of range (1..=384000)");
    add("sample_rate high", with_metadata(meta(R"(,"sample_rate":384001)")),
        "sample_rate 384001 out of range (1..=384000)");
    add("sample_rate before num_levels", with_metadata(R"({"sample_rate":0,"num_levels":0})"),
        "sample_rate 0 out of range (1..=384000)");
    add("num_levels 0", with_metadata(meta(R"(,"num_levels":0)")), "num_levels 0 out of range (1..=10)");
    add("num_levels 11", with_metadata(meta(R"(,"num_levels":11)")), "num_levels 11 out of range (1..=10)");
    add("num_levels before num_taps", with_metadata(R"({"num_levels":11,"num_taps":0})"),
        "num_levels 11 out of range (1..=10)");
    add("num_taps high", with_metadata(meta(R"(,"num_taps":65537)")), "num_taps 65537 out of range (1..=65536)");
    // 4294967296 is 2^32, whose low 32 bits are zero. The count is narrowed before its range is
    // checked, so the text names 0 and not the number in the JSON.
    add("num_taps low bits", with_metadata(meta(R"(,"num_taps":4294967296)")), "num_taps 0 out of range (1..=65536)");
    add("headroom negative", with_metadata(meta(R"(,"base_headroom_db":-0.5)")),
        "base_headroom_db -0.5 out of range (0..=24)");
    add("headroom high", with_metadata(meta(R"(,"base_headroom_db":24.5)")),
        "base_headroom_db 24.5 out of range (0..=24)");
    // 1e39 fits a double but is beyond the largest float, about 3.4e38, so it turns into infinity
    // and fails the upper bound.
    add("headroom infinite", with_metadata(meta(R"(,"base_headroom_db":1e39)")),
        "base_headroom_db inf out of range (0..=24)");
    add("attenuation", with_metadata(meta(R"(,"bypass_attenuation_db":-24.5)")),
        "bypass_attenuation_db -24.5 out of range (±24)");
    add("headroom before attenuation", with_metadata(meta(R"(,"base_headroom_db":30,"bypass_attenuation_db":30)")),
        "base_headroom_db 30 out of range (0..=24)");

    add("sample_rate 2^32", with_metadata(meta(R"(,"sample_rate":4294967296)")),
        "sample_rate 0 out of range (1..=384000)");

    // Only half of the gain table is present, and no blocks.
    f = small_profile();
    // Without levels the body ends with the 40-byte gain table, and taking 20 bytes off leaves
    // five gains. The seal is put on after the cut, otherwise the checksum would refuse the file
    // first.
    f.levels.clear();
    auto body = testing::profile_body(f);
    body.resize(body.size() - 20);
    cases.push_back({"gain table", testing::seal(std::move(body)), "Gain table extends past data"});

    f = small_profile();
    f.gains[1] = 40.0f;
    add("makeup gain high", f, "makeup gain 40 dB out of range (-24..=12)");
    f = small_profile();
    f.gains[0] = -24.5f;
    add("makeup gain low", f, "makeup gain -24.5 dB out of range (-24..=12)");
    f = small_profile();
    // NaN compares false with both bounds, so testing only for "below −24" or "above 12" would let
    // it pass.
    f.gains[2] = std::numeric_limits<float>::quiet_NaN();
    add("makeup gain nan", f, "makeup gain nan dB out of range (-24..=12)");
    f = small_profile();
    // 13 dB is also out of range, but the metadata's ranges are checked before the gain table.
    f.gains[0] = 13.0f;
    f.metadata = meta(R"(,"base_headroom_db":25)");
    add("headroom before gains", f, "base_headroom_db 25 out of range (0..=24)");

    f = small_profile();
    // Blocks are numbered from 0, so this is block 2. The digest follows it with 32 bytes, more
    // than the four that are gone, and the refusal shows that they are not counted as taps.
    f.levels.back().right.pop_back();  // the last block is four bytes short
    add("last block short", f, "FIR block 2 extends past data");

    f = small_profile();
    f.levels[1].right[7] = std::numeric_limits<float>::infinity();
    add("infinite tap", f, "FIR block 1 has non-finite taps");
    f = small_profile();
    // The later block is spoilt as well, and the lowest block number must still be the one
    // reported.
    f.levels[2].left[0] = std::numeric_limits<float>::quiet_NaN();
    f.levels[1].right[0] = std::numeric_limits<float>::quiet_NaN();
    add("first bad block wins", f, "FIR block 1 has non-finite taps");
    return cases;
}

TEST(ProfileReader, ChecksRunInOrderWithTheirTexts) {
    for (const auto& c : check_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(invalid_text(parse_sonmerith(c.bytes)), c.expected);
    }
}

TEST(ProfileErrors, KindsAndDisplays) {
    struct Case {
        ProfileError error;
        ProfileError::Kind kind;
        std::string display;
    };
    // An Io error shows the system's message behind "IO error: ", while an Invalid one shows its
    // detail unchanged.
    for (const auto& c : std::vector<Case>{
             {ProfileError::invalid("Bad magic bytes"), ProfileError::Kind::Invalid, "Bad magic bytes"},
             {ProfileError::invalid("FIR block 1 has non-finite taps"), ProfileError::Kind::Invalid,
              "FIR block 1 has non-finite taps"},
             {ProfileError::checksum_mismatch(), ProfileError::Kind::ChecksumMismatch, "Checksum mismatch"},
             {ProfileError::io(std::make_error_code(std::errc::no_such_file_or_directory)), ProfileError::Kind::Io,
              "IO error: No such file or directory"},
         }) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.display;
        EXPECT_EQ(display(c.error), c.display);
    }

    struct LoadCase {
        LoadError error;
        LoadError::Kind kind;
        std::string display;
    };
    // An Unreadable error adds nothing of its own: its text is that of the ProfileError inside it.
    for (const auto& c : std::vector<LoadCase>{
             {LoadError::path_not_text(), LoadError::Kind::PathNotText, "profile path is not valid UTF-8"},
             {LoadError::unreadable(ProfileError::invalid("File too small")), LoadError::Kind::Unreadable,
              "File too small"},
             {LoadError::unreadable(ProfileError::checksum_mismatch()), LoadError::Kind::Unreadable,
              "Checksum mismatch"},
             {LoadError::too_many_taps(262148, 48000, 192000), LoadError::Kind::TooManyTaps,
              "262148 taps per channel at 192000 Hz (designed at 48000 Hz) exceed the limit of 262144"},
         }) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.display;
        EXPECT_EQ(display(c.error), c.display);
    }
}

// An engine that refuses a profile says which check failed, for every check of the reader and
// for its own two.
TEST(ProfileReader, ARefusedEngineLoadTellsWhy) {
    testing::TempDir dir;
    struct Case {
        std::string name;
        std::filesystem::path path;
        float device_rate;
        LoadError expected;
    };
    std::vector<Case> cases;
    for (const auto& c : check_cases()) {
        // Each pass adds one case, so the number of cases so far gives every file its own name.
        const auto path = dir / fmt::format("{}.sonmerith", cases.size());
        testing::write_bytes(path, c.bytes);
        cases.push_back({c.name, path, 48000.0f, LoadError::unreadable(ProfileError::invalid(c.expected))});
    }
    const auto good = testing::profile_bytes(small_profile());
    testing::write_bytes(dir / "tiny.sonmerith", std::span(good).first(83));
    cases.push_back(
        {"83 bytes", dir / "tiny.sonmerith", 48000.0f, LoadError::unreadable(ProfileError::invalid("File too small"))});
    // Byte 20 lies behind the 12-byte header, inside the metadata.
    auto flipped = good;
    flipped[20] ^= 0x01;
    testing::write_bytes(dir / "flipped.sonmerith", flipped);
    cases.push_back({"flipped byte", dir / "flipped.sonmerith", 48000.0f,
                     LoadError::unreadable(ProfileError::checksum_mismatch())});
    // The comparison below is an exact one, and two error codes are equal only if both number and
    // category agree, hence the system category.
    cases.push_back({"missing", dir / "absent.sonmerith", 48000.0f,
                     LoadError::unreadable(ProfileError::io(std::error_code(ENOENT, std::system_category())))});
    // The byte 0xFF occurs in no valid UTF-8. No file is written at this path, yet an Io error is
    // not what is expected: the path's text is checked before anything is opened.
    cases.push_back({"path not text", dir / "bad\xff.sonmerith", 48000.0f, LoadError::path_not_text()});
    // Four times the rate makes 65,505 taps into 262,020, which is still under the limit of
    // 262,144. The count in the expected error is 128 higher, 262,148, and that is what exceeds
    // it.
    testing::write_bytes(dir / "long.sonmerith", testing::profile_bytes(small_profile(1, 65505)));
    cases.push_back(
        {"too many taps", dir / "long.sonmerith", 192000.0f, LoadError::too_many_taps(262148, 48000, 192000)});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new engine for each case, so the null profile at the end shows that the refused load
        // left nothing behind.
        Engine engine(c.device_rate);
        const auto loaded = engine.load_profile(c.path.native());
        ASSERT_FALSE(loaded);
        EXPECT_EQ(loaded.error(), c.expected) << display(loaded.error());
        EXPECT_EQ(display(loaded.error()), display(c.expected));
        EXPECT_EQ(engine.profile(), nullptr);
    }
}

TEST(ProfileReader, CountsTakeOnlyNonNegativeIntegers) {
    struct Case {
        std::string extra;
        std::uint32_t sample_rate;
    };
    // A fraction, a negative number and a string all leave the default of 48000 in place. An
    // integer too large for 32 bits is cut instead: 4295011396 is 2^32 + 44100 and is read as
    // 44100.
    for (const auto& c : std::vector<Case>{{R"(,"sample_rate":48000.0)", 48000},
                                           {R"(,"sample_rate":-1)", 48000},
                                           {R"(,"sample_rate":"44100")", 48000},
                                           {R"(,"sample_rate":4295011396)", 44100},
                                           {R"(,"sample_rate":96000)", 96000}}) {
        SCOPED_TRACE(c.extra);
        const auto result = parse(with_metadata(R"({"num_taps":16,"num_levels":3)" + c.extra + "}"));
        ASSERT_TRUE(result) << invalid_text(result);
        EXPECT_EQ(result->metadata.sample_rate, c.sample_rate);
    }
}

TEST(ProfileReader, OnlyTheLevelsInUseHaveTheirGainsChecked) {
    ProfileFile file = small_profile();
    // Slots 5 and 9 lie beyond the three levels, so neither 40 dB nor infinity there may stop the
    // load.
    file.gains[5] = 40.0f;
    file.gains[9] = std::numeric_limits<float>::infinity();
    const auto result = parse(file);
    ASSERT_TRUE(result) << invalid_text(result);
    EXPECT_EQ(result->levels.size(), 3u);
}

TEST(ProfileReader, AttenuationAtItsLimitIsAccepted) {
    // The bound is inclusive, and a JSON integer is accepted where a float is meant.
    const auto result = parse(with_metadata(R"({"num_taps":16,"num_levels":3,"bypass_attenuation_db":-24})"));
    ASSERT_TRUE(result) << invalid_text(result);
    EXPECT_EQ(result->metadata.bypass_attenuation_db, -24.0f);
}

// An entry of the wrong type gives an empty string. An entry past the end of the array gives
// "Level N", counted from 1, for a label and an empty string for a description.
TEST(ProfileReader, LabelsAndDescriptionsFallBackPerLevel) {
    const auto result = parse(with_metadata(
        R"({"num_taps":16,"num_levels":3,"level_labels":["One",7],"level_descriptions":[null,"second"]})"));
    ASSERT_TRUE(result) << invalid_text(result);
    EXPECT_EQ(result->levels[0].label, "One");
    EXPECT_EQ(result->levels[1].label, "");
    EXPECT_EQ(result->levels[2].label, "Level 3");
    EXPECT_EQ(result->levels[0].description, "");
    EXPECT_EQ(result->levels[1].description, "second");
    EXPECT_EQ(result->levels[2].description, "");

    const auto single = parse(with_metadata(R"({"num_taps":16,"num_levels":3,"level_labels":["Only"]})"));
    ASSERT_TRUE(single);
    EXPECT_EQ(single->levels[1].label, "Level 2");
    EXPECT_EQ(single->levels[2].label, "Level 3");
}

// A value of the wrong type does not refuse the file; it is treated as if the key were missing.
// Optional fields stay unset and the others take their default, such as "tracking" for the
// deployment profile.
TEST(ProfileReader, KeysOfAnotherTypeTakeTheirDefaults) {
    const auto result = parse(
        with_metadata(R"({"num_taps":16,"num_levels":3,"room_name":5,"deployment_profile":null,"base_headroom_db":"6",)"
                      R"("room_blend":"x","headphone_name":3,"levels":{"level":1}})"));
    ASSERT_TRUE(result) << invalid_text(result);
    EXPECT_EQ(result->metadata.room_name, "");
    EXPECT_EQ(result->metadata.deployment_profile, "tracking");
    EXPECT_EQ(result->metadata.base_headroom_db, 0.0f);
    EXPECT_FALSE(result->metadata.room_blend);
    EXPECT_FALSE(result->metadata.headphone_name);
    EXPECT_TRUE(result->metadata.levels.empty());
}

// Skipped are 3.0, the record without a level, 2^63, which is too large for a signed 64-bit
// integer, and the bare 7. What stays is cut to 32 bits, so 4294967298 = 2^32 + 2 becomes level 2
// and −1 becomes 0xFFFFFFFF. A gain that is not a number reads as 0.
TEST(ProfileReader, LevelRecordsSkipElementsWithoutAnIntegerLevel) {
    const auto result = parse(
        with_metadata(R"({"num_taps":16,"num_levels":3,"levels":[{"level":1,"makeup_gain_db":-2},{"level":3.0},)"
                      R"({"makeup_gain_db":1},{"level":9223372036854775808},{"level":4294967298,"makeup_gain_db":"x"},)"
                      R"({"level":-1,"makeup_gain_db":0.5},7]})"));
    ASSERT_TRUE(result) << invalid_text(result);
    EXPECT_EQ(result->metadata.levels, (std::vector<LevelRecord>{{1, -2.0f}, {2, 0.0f}, {0xFFFFFFFFu, 0.5f}}));
}

TEST(ProfileReader, DisplayCurvesThatDoNotParseAreAbsent) {
    struct Case {
        std::string json;
        std::optional<DisplayCurve> expected;
    };
    // A curve may be an object or an array in the order frequencies, magnitudes, channels, with
    // the channels optional. Unknown keys are ignored. Lists that are empty or of unequal length,
    // a repeated key, a wrong type or a wrong number of array elements make the whole curve
    // absent, while the profile still loads.
    const std::vector<Case> cases{
        {R"({"frequencies":[1,2],"magnitude_db":[3,4]})", DisplayCurve{{1, 2}, {3, 4}, std::nullopt}},
        {R"({"frequencies":[1],"magnitude_db":[3],"channels":"LR","other":1})", DisplayCurve{{1}, {3}, "LR"}},
        {R"([[1,2],[3,4]])", DisplayCurve{{1, 2}, {3, 4}, std::nullopt}},
        {R"([[1],[3],"L"])", DisplayCurve{{1}, {3}, "L"}},
        {R"([[1],[3],null])", DisplayCurve{{1}, {3}, std::nullopt}},
        {R"({"frequencies":[1,2,3,4,5],"magnitude_db":[1,2,3,4]})", std::nullopt},
        {R"({"frequencies":[],"magnitude_db":[]})", std::nullopt},
        {R"({"frequencies":[1,"2"],"magnitude_db":[3,4]})", std::nullopt},
        {R"({"frequencies":[1]})", std::nullopt},
        {R"({"frequencies":[1],"magnitude_db":[3],"channels":2})", std::nullopt},
        {R"({"frequencies":[1],"magnitude_db":[3],"frequencies":[1]})", std::nullopt},
        {R"([[1],[3],"L",4])", std::nullopt},
        {R"([[1]])", std::nullopt},
        {R"("curve")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The same JSON is used for both curve keys, so the two must follow the same rules.
        const auto result = parse(with_metadata(R"({"num_taps":16,"num_levels":3,"display_before":)" + c.json +
                                                R"(,"effective_target":)" + c.json + "}"));
        ASSERT_TRUE(result) << invalid_text(result);
        EXPECT_EQ(result->metadata.display_before, c.expected);
        EXPECT_EQ(result->metadata.effective_target, c.expected);
    }
}

TEST(ProfileReader, BytesAfterTheLastBlockAreIgnored) {
    ProfileFile file = small_profile();
    // These bytes sit between the last block and the digest, so the digest covers them although
    // the reader makes no use of them.
    file.trailing = "anything at all";
    const auto result = parse(file);
    ASSERT_TRUE(result) << invalid_text(result);
    EXPECT_EQ(result->levels[2].right, file.levels[2].right);
}

TEST(ProfileReader, AMissingFileIsAnIoError) {
    testing::TempDir dir;
    const auto result = load_sonmerith(dir / "absent.sonmerith");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ProfileError::Kind::Io);
    // Comparing with std::errc goes by the portable meaning of the error, whatever category the
    // code has.
    EXPECT_EQ(result.error().io_error(), std::errc::no_such_file_or_directory);
}

// The largest valid profile (ten levels of 65,536 taps, the rest of the bound in bytes after the
// blocks) loads; one byte more is refused before it is read, naming its size, and so is a
// sparse file of 3 GiB, which would otherwise take seconds and gigabytes to be refused.
TEST(ProfileReader, AFileLargerThanTheLargestValidProfileIsRefusedNamingItsSize) {
    testing::TempDir dir;
    // The blocks alone are 10 × 65,536 × 2 × 4 = 5,242,880 bytes. With the 84 fixed bytes, the
    // bound of 9,437,268 leaves 4,194,304 for metadata and trailing bytes.
    ProfileFile largest = testing::make_profile(ProfileMetadataFields{}, test::random_levels(10, 65536, 3));
    const std::size_t unpadded = testing::profile_bytes(largest).size();
    // Guards the subtraction below: the sizes are unsigned, so a file already over the bound would
    // wrap to an enormous padding.
    ASSERT_LT(unpadded, kLargestProfileFile);
    largest.trailing = std::string(kLargestProfileFile - unpadded, 'p');
    testing::write_profile(dir / "largest.sonmerith", largest);
    const auto loaded = load_sonmerith_in_place(dir / "largest.sonmerith");
    ASSERT_TRUE(loaded) << display(loaded.error());
    EXPECT_EQ(loaded->profile.levels.size(), 10u);

    largest.trailing += 'p';
    testing::write_profile(dir / "larger.sonmerith", largest);
    {
        const int fd = ::open((dir / "huge.sonmerith").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // Extending an empty file sets its size without writing data, so the 3 GiB take up almost
        // no disk space.
        ASSERT_EQ(::ftruncate(fd, off_t{3} << 30), 0);
        ::close(fd);
    }
    const struct {
        const char* name;
        std::uint64_t size;
    } cases[] = {{"larger.sonmerith", kLargestProfileFile + 1}, {"huge.sonmerith", std::uint64_t{3} << 30}};
    for (const auto& c : cases) {
        const auto result = load_sonmerith(dir / c.name);
        EXPECT_EQ(invalid_text(result),
                  fmt::format("File too large: {} bytes (at most {})", c.size, kLargestProfileFile));
        // The copying and the in-place reader must refuse with the very same error.
        EXPECT_EQ(result.error(), load_sonmerith_in_place(dir / c.name).error());
    }
    EXPECT_EQ(kLargestProfileFile, 9437268u);
}

// What is not a regular file is never read and never waited on: a named pipe nobody writes to,
// the zero device (which never ends) behind a link, a folder.
TEST(ProfileReader, OnlyARegularFileIsReadAndNothingWaits) {
    testing::TempDir dir;
    // Opening a pipe for reading normally blocks until a writer appears, so a reader that waited
    // would show up here as a test that hangs, not as a failed expectation.
    ASSERT_EQ(::mkfifo((dir / "pipe.sonmerith").c_str(), 0600), 0);
    // The link is followed before the kind of file is judged, so a link's target is what has to be
    // regular.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.sonmerith");
    std::filesystem::create_directories(dir / "folder.sonmerith");
    const struct {
        const char* name;
        const char* reason;
    } cases[] = {{"pipe.sonmerith", "IO error: Not a regular file"},
                 {"zero.sonmerith", "IO error: Not a regular file"},
                 {"folder.sonmerith", "IO error: Is a directory"}};
    for (const auto& c : cases) {
        const auto result = load_sonmerith(dir / c.name);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().kind(), ProfileError::Kind::Io) << c.name;
        EXPECT_EQ(display(result.error()), c.reason) << c.name;
    }
}

// The engine's loader keeps the taps where they were deciphered, in the buffer the file was read
// into: wherever the metadata's length puts the blocks, they come out on a cache line's start,
// with the same taps, texts and gains as the copying reader's, from a file and from memory.
TEST(ProfileReader, TapsLoadedInPlaceAreTheFileTapsOnACacheLineForEveryMetadataLength) {
    testing::TempDir dir;
    const auto levels = test::random_levels(2, 40, 23);
    // Each added letter makes the JSON one byte longer, so 64 consecutive lengths put the blocks
    // at every possible offset from a 64-byte cache line.
    for (std::size_t extra = 0; extra < 64; ++extra) {
        ProfileMetadataFields fields;
        fields.room_name = std::string(extra, 'r');
        fields.level_labels = {"Low", "High"};
        const ProfileFile file = testing::make_profile(fields, levels);
        const auto path = dir / fmt::format("p{}.sonmerith", extra);
        testing::write_profile(path, file);

        const auto copied = load_sonmerith(path);
        ASSERT_TRUE(copied) << invalid_text(copied);
        const auto in_place = load_sonmerith_in_place(path);
        ASSERT_TRUE(in_place) << "room name of " << extra << " bytes";
        const std::uint8_t* first = in_place->file.data();
        const std::uint8_t* end = first + in_place->file.size();
        ASSERT_EQ(in_place->left.size(), 2u);
        ASSERT_EQ(in_place->right.size(), 2u);
        // The in-place result returns its taps as views beside the profile, whose own tap vectors
        // are empty. Clearing the copy's taps leaves everything else to be compared in one step.
        SonmerithProfile without_taps = *copied;
        for (std::size_t k = 0; k < 2; ++k) {
            for (const auto& [taps, written] :
                 {std::pair{in_place->left[k], levels[k].left}, std::pair{in_place->right[k], levels[k].right}}) {
                EXPECT_EQ(std::vector<float>(taps.begin(), taps.end()), written) << extra << " bytes, level " << k;
                const auto* at = reinterpret_cast<const std::uint8_t*>(taps.data());
                // The view must lie wholly within the file's buffer, which it could not do if the
                // taps had been copied elsewhere.
                EXPECT_TRUE(at >= first && at + taps.size_bytes() <= end) << "copied out of the file's buffer";
            }
            // A block here is 2 × 40 × 4 = 320 bytes, five whole lines, so once one block is
            // aligned the next one is too. One channel is 160 bytes, two and a half lines, so only
            // the left channel is held to this rule.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(in_place->left[k].data()) % 64, 0u) << extra << " bytes";
            EXPECT_EQ(copied->levels[k].left, levels[k].left);
            EXPECT_EQ(copied->levels[k].right, levels[k].right);
            without_taps.levels[k].left.clear();
            without_taps.levels[k].right.clear();
        }
        EXPECT_EQ(in_place->profile, without_taps);
        EXPECT_EQ(parse_sonmerith(testing::profile_bytes(file)), copied) << "from memory, " << extra << " bytes";
    }
}

TEST(ProfileReader, ReadF32IsLittleEndian) {
    // -1.75f has the bits 0xBFE00000, stored as 00 00 E0 BF. The 0xAA in front makes the read
    // start at an odd offset and would spoil the value if the offset were ignored.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(-1.75f);
    const std::vector<std::uint8_t> bytes{0xAA, static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
                                          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
    EXPECT_EQ(read_f32(bytes, 1), -1.75f);
}

}  // namespace
}  // namespace sonmerith::engine
