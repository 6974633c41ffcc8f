// sox as the judge of the WAV reader and writer: files that sox writes decode to the samples
// sox itself reports, and files the writer produces read back through sox unchanged.

#include "sonmerith/core/wav.hpp"

#include "sonmerith/testing/process.hpp"
#include "sonmerith/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace sonmerith::core {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ASSERT_TRUE needs a function that returns void, and it leaves this function, not the test. After
// a failed write the calling test is marked as failed but goes on to its next step.
void write_file(const std::filesystem::path& path, const void* data, std::size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    ASSERT_TRUE(out.good()) << path;
}

// Stream-buffer iterators hand over the raw bytes without skipping whitespace. A file that can't
// be opened yields an empty vector.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string sox() { return testing::require_tool("sox").string(); }

// The samples sox decodes from a file, as exact 64-bit floats (sox's own scaling of its 32-bit
// internal samples, without the rounding of its 32-bit float output).
std::vector<double> sox_samples(const std::filesystem::path& wav) {
    // The "-" target sends the samples to stdout, and the raw type adds no header, so r.out holds
    // nothing but interleaved 8-byte floats. They are little-endian by -L, and the memcpy below
    // takes them in the host's byte order.
    const auto r =
        testing::run_process({sox(), wav.string(), "-t", "raw", "-e", "floating-point", "-b", "64", "-L", "-"});
    // A fatal ASSERT won't compile in a function that returns a value. After a failed run the
    // samples that did arrive are still returned, so callers compare the count before they index.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<double> v(r.out.size() / sizeof(double));
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes. The empty file at the end of the last test comes through here.
    if (!v.empty()) std::memcpy(v.data(), r.out.data(), v.size() * sizeof(double));
    return v;
}

// `what` is one of the single-field options of sox --i, such as -r for the rate. sox ends its
// answer with a newline, so the trimming loop lets callers compare with a plain "44100".
std::string sox_info(const std::filesystem::path& wav, const char* what) {
    auto r = testing::run_process({sox(), "--i", what, wav.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    while (!r.out.empty() && (r.out.back() == '\n' || r.out.back() == ' ')) r.out.pop_back();
    return r.out;
}

// Raw little-endian signed integers of `bits` bits: the full-scale extremes, zero, ±1 and
// random values.
Bytes raw_integers(int bits, std::size_t count, std::vector<std::int64_t>* values) {
    // For 16 bits this gives -32768 and 32767. The shift is done in 64 bits because 2^31, needed
    // for 32 bits, does not fit a 32-bit int.
    const std::int64_t lo = -(std::int64_t{1} << (bits - 1)), hi = -lo - 1;
    // Seeding with the width makes runs repeatable and gives both 24-bit cases the same values.
    std::mt19937_64 rng(static_cast<unsigned>(bits));
    std::uniform_int_distribution<std::int64_t> dist(lo, hi);
    *values = {lo, hi, 0, 1, -1, lo + 1, hi - 1};
    while (values->size() < count) values->push_back(dist(rng));
    // Each value goes out low byte first from its two's complement form: at 24 bits, lo = -8388608
    // becomes 00 00 80 and -1 becomes FF FF FF.
    Bytes raw;
    for (auto v : *values)
        for (int b = 0; b < bits; b += 8) raw.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> b));
    return raw;
}

struct IntegerCase {
    int bits;
    int channels;
    int rate;
    const char* type;  // sox's output type: wav for 16 bits, wavpcm forces plain PCM above
};

TEST(WavSox, IntegerFilesDecodeToTheSamplesSoxReports) {
    const IntegerCase cases[] = {
        {16, 2, 44100, "wav"},    {16, 1, 48000, "wav"},    {24, 1, 96000, "wavpcm"},
        {24, 2, 48000, "wavpcm"}, {32, 2, 48000, "wavpcm"},
    };
    testing::TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, " << c.channels << " channels");
        std::vector<std::int64_t> values;
        // 2000 samples make whole frames for one or two channels; an odd count would leave half a
        // stereo frame at the end.
        const Bytes raw = raw_integers(c.bits, 2000, &values);
        write_file(dir / "in.raw", raw.data(), raw.size());
        const auto wav_path = dir / "out.wav";
        const auto made =
            testing::run_process({sox(), "-t", "raw", "-e", "signed-integer", "-b", std::to_string(c.bits), "-L", "-r",
                                  std::to_string(c.rate), "-c", std::to_string(c.channels), (dir / "in.raw").string(),
                                  "-t", c.type, wav_path.string()});
        ASSERT_EQ(made.exit_code, 0) << made.err;

        const Bytes file = read_file(wav_path);
        const auto fmt_chunk = find_chunk(file, "fmt ");
        ASSERT_TRUE(fmt_chunk.has_value());
        // This is the low byte of the format tag. The extensible tag 65534 is 0xFFFE and would
        // show 254 here, so the check separates a wrong sox type in the table from a reader fault.
        ASSERT_EQ(file[fmt_chunk->data_offset], 1) << "sox should have written plain PCM";

        const auto wav = read_wav(file);
        ASSERT_TRUE(wav.has_value()) << wav.error().message();
        EXPECT_EQ(wav->channels, c.channels);
        EXPECT_EQ(wav->sample_rate, static_cast<std::uint32_t>(c.rate));

        const auto reported = sox_samples(wav_path);
        ASSERT_EQ(wav->samples.size(), reported.size());
        ASSERT_EQ(wav->samples.size(), values.size());
        // 2^(1 - bits): 1/32768 for 16 bits, which takes -32768 to -1.0. A power of two changes
        // only the exponent, so the one rounding is in the cast of the integer to float.
        const float scale = std::ldexp(1.0f, 1 - c.bits);
        for (std::size_t i = 0; i < reported.size(); ++i) {
            // sox's value is exact; ours is the integer rounded to a float and scaled.
            ASSERT_EQ(wav->samples[i], static_cast<float>(reported[i])) << "sample " << i;
            ASSERT_EQ(wav->samples[i], static_cast<float>(values[i]) * scale) << "sample " << i;
        }
        // raw_integers puts the lowest integer first, and it maps to exactly -1.0 at each width.
        EXPECT_EQ(wav->samples[0], -1.0f);
    }
}

TEST(WavSox, FloatFileWithAFactChunkDecodesExactly) {
    // Multiples of 2^-24 inside [-1, 1): exact both as floats and in sox's integer pipeline.
    std::mt19937 rng(5);
    // Integers up to 2^24 in magnitude fit a float's 24-bit significand, so the cast below doesn't
    // round. In sox's 32-bit samples one step of 2^-24 is 128 units of 2^-31, so nothing is lost
    // there either.
    std::uniform_int_distribution<std::int32_t> dist(-(1 << 24), (1 << 24) - 1);
    std::vector<float> values{-1.0f, 0.0f, 0.5f, 1.0f - 0x1p-24f};
    while (values.size() < 3000) values.push_back(static_cast<float>(dist(rng)) * 0x1p-24f);

    testing::TempDir dir;
    write_file(dir / "in.raw", values.data(), values.size() * sizeof(float));
    const auto wav_path = dir / "float.wav";
    const auto made = testing::run_process({sox(),
                                            "-t",
                                            "raw",
                                            "-e",
                                            "floating-point",
                                            "-b",
                                            "32",
                                            "-L",
                                            "-r",
                                            "48000",
                                            "-c",
                                            "2",
                                            (dir / "in.raw").string(),
                                            "-t",
                                            "wav",
                                            "-e",
                                            "floating-point",
                                            "-b",
                                            "32",
                                            wav_path.string()});
    ASSERT_EQ(made.exit_code, 0) << made.err;

    const Bytes file = read_file(wav_path);
    ASSERT_TRUE(find_chunk(file, "fact").has_value()) << "sox writes a fact chunk for float";
    const auto fmt_chunk = find_chunk(file, "fmt ");
    ASSERT_TRUE(fmt_chunk.has_value());
    // 16 bytes of basic fields plus a 2-byte extension size. The reader has to step by the
    // declared size, not by a fixed 16, to reach the chunks after it.
    EXPECT_EQ(fmt_chunk->size, 18u);
    EXPECT_EQ(file[fmt_chunk->data_offset], 3);

    const auto wav = read_wav(file);
    ASSERT_TRUE(wav.has_value()) << wav.error().message();
    EXPECT_EQ(wav->channels, 2);
    EXPECT_EQ(wav->sample_rate, 48000u);
    EXPECT_EQ(wav->samples, values);
    const auto reported = sox_samples(wav_path);
    ASSERT_EQ(reported.size(), values.size());
    for (std::size_t i = 0; i < reported.size(); ++i)
        ASSERT_EQ(wav->samples[i], static_cast<float>(reported[i])) << "sample " << i;
    EXPECT_EQ(wav->channel(1)[0], values[1]);
}

TEST(WavSox, ExtensibleFilesAreRefused) {
    testing::TempDir dir;
    const auto wav_path = dir / "ext.wav";
    // For 24 bits sox's plain "wav" type writes the extensible format.
    const auto made = testing::run_process({sox(), "-n", "-r", "48000", "-c", "1", "-b", "24", "-t", "wav",
                                            wav_path.string(), "synth", "0.01", "sine", "997"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto wav = read_wav(read_file(wav_path));
    ASSERT_FALSE(wav.has_value());
    EXPECT_EQ(wav.error().message(), "Invalid WAV: Unsupported format: 65534 (need PCM=1 or float=3)");
}

TEST(WavSox, WrittenFilesReadBackThroughSox) {
    std::vector<float> samples{-1.0f, 0.0f, 0.75f, 0.25f, -0.125f};
    std::mt19937 rng(11);
    std::uniform_int_distribution<std::int32_t> dist(-(1 << 24), (1 << 24) - 1);
    while (samples.size() < 4801) samples.push_back(static_cast<float>(dist(rng)) * 0x1p-24f);

    testing::TempDir dir;
    const auto path = dir / "written.wav";
    const Bytes file = write_wav_f32_mono(samples, 44100);
    write_file(path, file.data(), file.size());
    EXPECT_EQ(sox_info(path, "-r"), "44100");
    EXPECT_EQ(sox_info(path, "-c"), "1");
    EXPECT_EQ(sox_info(path, "-s"), std::to_string(samples.size()));
    EXPECT_EQ(sox_info(path, "-e"), "Floating Point PCM");
    EXPECT_EQ(sox_info(path, "-b"), "32");
    const auto reported = sox_samples(path);
    ASSERT_EQ(reported.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ(static_cast<float>(reported[i]), samples[i]) << "sample " << i;

    const auto empty_path = dir / "empty.wav";
    // With no samples the file is just its header, and sox must still accept it. sox_samples
    // checks the exit code itself, so an empty result can't hide a failed run.
    const Bytes empty = write_wav_f32_mono({}, 8000);
    write_file(empty_path, empty.data(), empty.size());
    EXPECT_EQ(sox_info(empty_path, "-s"), "0");
    EXPECT_EQ(sox_info(empty_path, "-r"), "8000");
    EXPECT_TRUE(sox_samples(empty_path).empty());
}

}  // namespace
}  // namespace sonmerith::core
