/*
 * Feeds the WAV reader, chunk search and writer with data built in memory, so odd and broken
 * layouts are under the test's control. The small builders nest: sample and format payloads are
 * wrapped into chunks, which are appended after a RIFF header in the order the reader will meet
 * them. A table pairs such buffers with either an error text or the decoded samples, and one loop
 * runs it. The remaining tests cover cut-off files, exact sample values, chunk offsets, channel
 * splitting, error texts and the writer's bytes. Tests share no state, as each builds its own
 * buffers.
 */
#include "sonmerith/core/wav.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace sonmerith::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Little builders for hand-made files. Every buffer is exactly as long as its content, so
// AddressSanitizer catches a read one byte past the end.
void put_u16(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_u32(Bytes& b, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}
// Appends the id as given, with no padding or length check. A RIFF id is four bytes, so "fmt "
// needs its trailing space; without it the later fields would shift by one.
void put_id(Bytes& b, std::string_view id) { b.insert(b.end(), id.begin(), id.end()); }

Bytes header(std::string_view riff = "RIFF", std::string_view wave = "WAVE") {
    Bytes b;
    put_id(b, riff);
    put_u32(b, 0xFFFFFFFF);  // the RIFF size is never consulted
    put_id(b, wave);
    return b;
}

// A chunk header with a declared size, then `payload` (which may be shorter or longer than
// declared), then a pad byte when asked for.
void chunk(Bytes& b, std::string_view id, std::uint32_t declared, const Bytes& payload, bool pad = false) {
    // The declared size is written without regard to the payload, which is how the cases below
    // make chunks that claim too much or too little. The pad byte isn't counted in it.
    put_id(b, id);
    put_u32(b, declared);
    b.insert(b.end(), payload.begin(), payload.end());
    if (pad) b.push_back(0);
}
// For well-formed chunks: 3 payload bytes are declared as 3 and take 8 + 3 + 1 = 12 bytes with the
// pad, so the next chunk starts on an even offset.
void chunk(Bytes& b, std::string_view id, const Bytes& payload) {
    chunk(b, id, static_cast<std::uint32_t>(payload.size()), payload, payload.size() % 2 == 1);
}

Bytes fmt_payload(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
    Bytes b;
    put_u16(b, format);
    put_u16(b, channels);
    put_u32(b, rate);
    // Byte rate, then frame size: stereo 24-bit at 8000 Hz gives 48000 and 6. Widths that aren't
    // whole bytes are cut down, so 20 bits count as 2 bytes.
    put_u32(b, rate * channels * (bits / 8u));
    put_u16(b, static_cast<std::uint16_t>(channels * (bits / 8u)));
    put_u16(b, bits);
    return b;
}

Bytes pcm16(std::initializer_list<std::int16_t> values) {
    Bytes b;
    for (auto v : values) put_u16(b, static_cast<std::uint16_t>(v));
    return b;
}

// A plain mono 16-bit file at 8000 Hz holding the given samples.
Bytes mono16(std::initializer_list<std::int16_t> values) {
    Bytes b = header();
    chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
    chunk(b, "data", pcm16(values));
    return b;
}

struct Case {
    const char* name;
    Bytes bytes;
    // Holds the text after "Invalid WAV: ", which the test puts in front. When it is set, samples
    // and channels are not looked at.
    std::string error;              // empty: decodes
    std::vector<float> samples{};   // when it decodes
    std::uint16_t channels = 1;
};

std::vector<Case> malformed_cases() {
    std::vector<Case> cases;
    auto add = [&](const char* name, Bytes b, std::string error, std::vector<float> samples = {},
                   std::uint16_t channels = 1) {
        cases.push_back({name, std::move(b), std::move(error), std::move(samples), channels});
    };

    add("empty", {}, "File too small");
    {
        Bytes b = mono16({1, 2});  // 48 bytes
        b.resize(43);
        add("43 bytes", b, "File too small");
    }
    {
        Bytes b = mono16({});  // exactly 44 bytes
        add("44 bytes, empty data", b, "", {});
    }
    {
        // With 48 bytes the file clears the 44-byte minimum, so the tag is what gets it refused.
        Bytes b = header("RIFX");
        chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
        chunk(b, "data", pcm16({1, 2}));
        add("big-endian RIFX", b, "Not a WAV file");
    }
    {
        Bytes b = header("RIFF", "AVI ");
        chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
        chunk(b, "data", pcm16({1, 2}));
        add("not WAVE", b, "Not a WAV file");
    }
    {
        Bytes b = header();
        chunk(b, "LIST", Bytes(20, 'x'));
        chunk(b, "data", pcm16({1, 2}));
        add("no fmt", b, "No fmt chunk");
    }
    {
        Bytes b = header();
        // The data chunk comes first to lift the file to 62 bytes; with fmt alone it would stop at
        // 30 and be refused as too small. The 10 fmt payload bytes are fewer than the 16 the
        // reader needs.
        chunk(b, "data", pcm16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
        chunk(b, "fmt ", 16, Bytes(10, 1));
        add("fmt cut off by the end of the buffer", b, "Truncated fmt chunk");
    }
    {
        // A fmt chunk declaring 14 bytes: the reader takes 16 bytes from the buffer, so the bit
        // depth comes from the next chunk's id ("da" = 0x6164).
        Bytes b = header();
        Bytes f = fmt_payload(1, 1, 8000, 16);
        f.resize(14);
        chunk(b, "fmt ", 14, f);
        chunk(b, "data", pcm16({1, 2}));
        add("fmt shorter than 16 bytes", b, "Unsupported bit depth: format 1 / 24932 bits");
    }
    for (std::uint16_t format : {0, 2, 65534}) {
        Bytes b = header();
        chunk(b, "fmt ", fmt_payload(format, 1, 8000, 16));
        chunk(b, "data", pcm16({1, 2}));
        add("unsupported format", b, "Unsupported format: " + std::to_string(format) + " (need PCM=1 or float=3)");
    }
    for (std::uint16_t channels : {0, 3, 65535}) {
        Bytes b = header();
        chunk(b, "fmt ", fmt_payload(1, channels, 8000, 8));  // 8 bits: the channels come first
        chunk(b, "data", pcm16({1, 2}));
        add("unsupported channels", b, "Unsupported channels: " + std::to_string(channels));
    }
    for (auto [format, bits] :
         {std::pair<std::uint16_t, std::uint16_t>{1, 8}, {1, 0}, {1, 20}, {1, 64}, {3, 16}, {3, 64}, {3, 24}}) {
        Bytes b = header();
        chunk(b, "fmt ", fmt_payload(format, 1, 8000, bits));
        chunk(b, "data", pcm16({1, 2}));
        add("unsupported bit depth", b,
            "Unsupported bit depth: format " + std::to_string(format) + " / " + std::to_string(bits) + " bits");
    }
    {
        Bytes b = header();
        chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
        chunk(b, "LIST", Bytes(30, 0));
        add("no data", b, "No data chunk");
    }
    {
        // The first fmt chunk counts; the second is never looked at.
        Bytes b = header();
        chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
        chunk(b, "fmt ", fmt_payload(3, 2, 44100, 32));
        // 16384 / 32768 = 0.5. Under the second fmt these 4 bytes would be less than one 8-byte
        // stereo float frame, so using the wrong chunk would show.
        chunk(b, "data", pcm16({16384, -16384}));
        add("two fmt chunks", b, "", {0.5f, -0.5f});
    }
    {
        Bytes b = header();
        chunk(b, "data", pcm16({16384, -32768}));
        chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
        add("data before fmt", b, "", {0.5f, -1.0f});
    }
    {
        Bytes b = header();
        chunk(b, "LIST", Bytes{'a', 'b', 'c'});  // odd size, followed by its pad byte
        chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
        chunk(b, "data", pcm16({8192}));
        add("odd chunk with pad byte", b, "", {0.25f});
    }
    {
        // Without the pad byte the walk lands one byte late, inside the fmt header, and reads
        // 0x01000000 as a size: past the end.
        Bytes b = header();
        chunk(b, "LIST", 3, Bytes{'a', 'b', 'c'}, false);
        chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
        chunk(b, "data", pcm16({8192}));
        add("odd chunk without pad byte", b, "No fmt chunk");
    }
    {
        Bytes b = header();
        chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
        chunk(b, "data", 3, Bytes{0x00, 0x40, 0x7F}, true);  // odd data: the partial sample is dropped
        add("odd data size", b, "", {0.5f});
    }
    // Wrapped to 32 bits, the next offsets would be 20, 18, 12 and 0. The third is the JUNK header
    // itself, where a walk would go round forever.
    for (std::uint32_t size : {0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFF8u, 0xFFFFFFECu}) {
        // In 32-bit arithmetic 12 + 8 + size (+ pad) would wrap around to an early offset and
        // find a chunk there; in 64 bits the walk leaves the buffer.
        Bytes b = header();
        chunk(b, "JUNK", size, Bytes(4, 0));
        chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
        chunk(b, "data", pcm16({8192}));
        add("chunk size near 2^32 before fmt", b, "No fmt chunk");
    }
    {
        Bytes b = header();
        // The fmt fields are still read, since their 16 bytes are in the buffer, whatever the
        // chunk claims. It is the step to the next chunk that leaves the file, hence the complaint
        // about data and not fmt.
        chunk(b, "fmt ", 0xFFFFFFF0u, fmt_payload(1, 1, 8000, 16));
        chunk(b, "data", pcm16({8192}));
        add("fmt size near 2^32 hides the data", b, "No data chunk");
    }
    {
        Bytes b = header();
        chunk(b, "fmt ", fmt_payload(1, 2, 8000, 16));
        // Of the 6 bytes present one 4-byte stereo frame is complete, so the third sample is
        // dropped rather than returned without its partner.
        chunk(b, "data", 0xFFFFFFFFu, pcm16({8192, -8192, 16384}));
        add("data size near 2^32, truncated", b, "", {0.25f, -0.25f}, 2);
    }
    {
        Bytes b = header();
        chunk(b, "fmt ", fmt_payload(1, 2, 8000, 16));
        chunk(b, "data", 100, pcm16({8192, -8192, 16384, -16384, 1}));
        add("truncated data keeps whole frames", b, "", {0.25f, -0.25f, 0.5f, -0.5f}, 2);
    }
    {
        Bytes b = header();
        chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
        chunk(b, "data", 2, pcm16({8192, 16384, 100, 200}));  // declared size wins when smaller
        add("data shorter than the buffer", b, "", {0.25f});
    }
    return cases;
}

TEST(WavReader, MalformedFilesGiveTheirTextOrDecodeSafely) {
    // The size cases above lean on 44 bytes being the smallest complete file; this pins the
    // builders to it.
    ASSERT_EQ(mono16({}).size(), 44u);
    for (const auto& c : malformed_cases()) {
        SCOPED_TRACE(c.name);
        const auto wav = read_wav(c.bytes);
        if (!c.error.empty()) {
            ASSERT_FALSE(wav.has_value()) << "decoded " << wav->samples.size() << " samples";
            EXPECT_EQ(wav.error().kind(), WavError::Kind::Invalid);
            EXPECT_EQ(wav.error().message(), "Invalid WAV: " + c.error);
        } else {
            ASSERT_TRUE(wav.has_value()) << wav.error().message();
            EXPECT_EQ(wav->samples, c.samples);
            EXPECT_EQ(wav->channels, c.channels);
            EXPECT_EQ(wav->sample_rate, 8000u);
        }
    }
}

TEST(WavReader, EveryPrefixOfAFileIsReadSafely) {
    // Cutting a valid file anywhere must give an error or whole frames, never a read past it.
    Bytes b = header();
    chunk(b, "LIST", Bytes{'a', 'b', 'c'});
    chunk(b, "fmt ", fmt_payload(1, 2, 8000, 24));
    chunk(b, "data", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    // The data payload starts at byte 56 and a frame is 6 bytes, so a cut at 61 holds no whole
    // frame and one at 62 holds the first. n == b.size() covers the uncut file.
    for (std::size_t n = 0; n <= b.size(); ++n) {
        const Bytes prefix(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        const auto wav = read_wav(prefix);
        if (wav) {
            EXPECT_EQ(wav->samples.size() % 2, 0u) << n;
        }
    }
    EXPECT_EQ(read_wav(b)->samples.size(), 4u);
}

TEST(WavReader, IntegerExtremesMapToTheDocumentedFloats) {
    Bytes b = header();
    chunk(b, "fmt ", fmt_payload(1, 1, 48000, 24));
    // Little-endian 24-bit values -8388608, 8388607, 1 and -1. The last shows that the sign must
    // be extended from bit 23: read as unsigned, FF FF FF would come out near 2.0.
    chunk(b, "data", Bytes{0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0xFF});
    const auto wav = read_wav(b);
    ASSERT_TRUE(wav.has_value()) << wav.error().message();
    EXPECT_EQ(wav->samples, (std::vector<float>{-1.0f, 1.0f - 0x1p-23f, 0x1p-23f, -0x1p-23f}));

    const auto w16 = read_wav(mono16({-32768, 32767, 1}));
    ASSERT_TRUE(w16.has_value());
    EXPECT_EQ(w16->samples, (std::vector<float>{-1.0f, 32767.0f / 32768.0f, 0x1p-15f}));

    Bytes b32 = header();
    chunk(b32, "fmt ", fmt_payload(1, 1, 48000, 32));
    Bytes d;
    for (std::uint32_t v : {0x80000000u, 0x7FFFFFFFu, 0x00000001u}) put_u32(d, v);
    chunk(b32, "data", d);
    const auto w32 = read_wav(b32);
    ASSERT_TRUE(w32.has_value());
    // The integer is rounded to a float first: 2^31 − 1 becomes 2^31, that is 1.0.
    EXPECT_EQ(w32->samples, (std::vector<float>{-1.0f, 1.0f, 0x1p-31f}));
}

TEST(WavReader, FloatSamplesPassThroughBitForBit) {
    const float nan = std::bit_cast<float>(0x7FC01234u);
    // -3.5 and infinity lie outside [-1, 1], so clamping in the reader would show.
    const std::vector<float> values{0.25f, -3.5f, std::numeric_limits<float>::infinity(), nan, -0.0f};
    Bytes d;
    for (float v : values) put_u32(d, std::bit_cast<std::uint32_t>(v));
    Bytes b = header();
    chunk(b, "fmt ", fmt_payload(3, 1, 96000, 32));
    chunk(b, "data", d);
    const auto wav = read_wav(b);
    ASSERT_TRUE(wav.has_value()) << wav.error().message();
    ASSERT_EQ(wav->samples.size(), values.size());
    // Bits are compared, not floats: NaN is unequal to itself, and -0.0 == 0.0 would hide a lost
    // sign.
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(std::bit_cast<std::uint32_t>(wav->samples[i]), std::bit_cast<std::uint32_t>(values[i]));
    EXPECT_EQ(wav->sample_rate, 96000u);
}

TEST(WavChunks, TheWalkStartsAfterTheRiffHeaderAndHonoursPadding) {
    Bytes b = header();
    chunk(b, "LIST", Bytes{'a', 'b', 'c'});
    chunk(b, "fmt ", fmt_payload(1, 1, 8000, 16));
    chunk(b, "data", pcm16({1}));
    // Locations give the payload's offset and the declared size. LIST's header sits at 12 and its
    // payload at 20; 3 bytes and a pad end at 24, so fmt's payload is at 32, and data's is at 32 +
    // 16 + 8 = 56.
    EXPECT_EQ(find_chunk(b, "LIST"), (ChunkLocation{20, 3}));
    EXPECT_EQ(find_chunk(b, "fmt "), (ChunkLocation{32, 16}));
    EXPECT_EQ(find_chunk(b, "data"), (ChunkLocation{56, 2}));
    EXPECT_EQ(find_chunk(b, "fact"), std::nullopt);
    EXPECT_EQ(find_chunk(b, "RIFF"), std::nullopt);  // offsets 0..11 are not chunks

    // A chunk header needs 8 bytes of buffer; anything shorter is never read.
    for (std::size_t n = 0; n < 20; ++n) {
        const Bytes prefix(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(find_chunk(prefix, "LIST"), std::nullopt) << n;
    }
    // At 20 bytes the chunk header is complete but none of its payload is there, and the location
    // is still returned. A caller has to check the size against the buffer before reading.
    EXPECT_EQ(find_chunk(Bytes(b.begin(), b.begin() + 20), "LIST"), (ChunkLocation{20, 3}));
}

TEST(WavChannels, ChannelSplitsInterleavedFrames) {
    Wav stereo{{1, 2, 3, 4, 5, 6, 7}, 48000, 2};
    // mono() takes the first channel and does not mix: a mix of the first frame would be 1.5. The
    // seventh value has no partner and is dropped.
    EXPECT_EQ(stereo.mono(), (std::vector<float>{1, 3, 5}));
    EXPECT_EQ(stereo.channel(1), (std::vector<float>{2, 4, 6}));
    // A channel index past the last gives an empty vector, not an error.
    EXPECT_TRUE(stereo.channel(2).empty());
    Wav mono{{1, 2, 3}, 48000, 1};
    EXPECT_EQ(mono.mono(), (std::vector<float>{1, 2, 3}));
    EXPECT_TRUE(mono.channel(1).empty());
    EXPECT_TRUE(Wav{}.mono().empty());  // no channels at all
}

TEST(WavError, DisplaysItsKind) {
    struct ErrorCase {
        WavError error;
        WavError::Kind kind;
        std::string display;
    };
    // Forty zero bytes are both too short and without a RIFF tag; the expected text shows that the
    // length is checked first.
    const Bytes forty_bytes(40, 0);
    for (const auto& c : std::vector<ErrorCase>{
             {WavError::invalid("File too small"), WavError::Kind::Invalid, "Invalid WAV: File too small"},
             {read_wav(forty_bytes).error(), WavError::Kind::Invalid, "Invalid WAV: File too small"},
             {WavError::io(std::make_error_code(std::errc::no_such_file_or_directory)), WavError::Kind::Io,
              "IO error: No such file or directory"},
         }) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.display;
        EXPECT_EQ(display(c.error), c.display);
        EXPECT_EQ(c.error.message(), c.display);
    }
}

TEST(WavWriter, WritesTheFixedHeaderAndLittleEndianFloats) {
    // The RIFF size leaves out its own 8-byte header: 44 - 8 = 36 for an empty file, 52 - 8 = 44
    // for the two samples further down. The byte rate is 48000 * 4 = 192000 = 0x2EE00, stored as
    // 00 EE 02 00.
    const Bytes empty = write_wav_f32_mono({}, 48000);
    const Bytes expected_header{'R',  'I',  'F', 'F', 36,  0,   0,   0,   'W', 'A', 'V',  'E',  'f', 'm',
                                't',  ' ',  16,  0,   0,   0,   3,   0,   1,   0,   0x80, 0xBB, 0,   0,     // 48000
                                0x00, 0xEE, 2,   0,     // 192000
                                4,    0,    32,  0,   'd', 'a', 't', 'a', 0,   0,   0,    0};
    EXPECT_EQ(empty, expected_header);

    const Bytes two = write_wav_f32_mono(std::vector<float>{1.0f, -2.0f}, 44100);
    ASSERT_EQ(two.size(), 52u);
    EXPECT_EQ(Bytes(two.begin() + 4, two.begin() + 8), (Bytes{44, 0, 0, 0}));
    // 1.0f is 0x3F800000 and -2.0f is 0xC0000000, stored low byte first after the data size of 8.
    EXPECT_EQ(Bytes(two.begin() + 40, two.end()), (Bytes{8, 0, 0, 0, 0x00, 0x00, 0x80, 0x3F, 0x00, 0x00, 0x00, 0xC0}));

    const auto back = read_wav(empty);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->samples.empty());
    EXPECT_EQ(back->channels, 1);
    EXPECT_EQ(back->sample_rate, 48000u);
}

}  // namespace
}  // namespace sonmerith::core
