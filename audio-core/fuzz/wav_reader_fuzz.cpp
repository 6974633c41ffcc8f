// libFuzzer target for the WAV reader: any bytes must give an error or a sound decode, and
// never a read outside the buffer (AddressSanitizer watches that).
//   make fuzz                      (a minute per target)
//   build/fuzz/audio-core/fuzz_wav_reader -max_total_time=600 corpus/

#include "sonmerith/core/wav.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace sonmerith::core;
    const std::span<const std::uint8_t> bytes(data, size);

    const auto wav = read_wav(bytes);
    if (wav) {
        // Every sample came from at least two bytes of the buffer, in whole frames.
        if (wav->channels != 1 && wav->channels != 2) __builtin_trap();
        if (wav->samples.size() % wav->channels != 0) __builtin_trap();
        if (wav->samples.size() * 2 > size) __builtin_trap();
        if (wav->mono().size() != wav->samples.size() / wav->channels) __builtin_trap();
        (void)wav->channel(1);
    } else if (wav.error().kind() != WavError::Kind::Invalid) {
        __builtin_trap();
    }

    if (const auto chunk = find_chunk(bytes, "data")) {
        if (chunk->data_offset > size) __builtin_trap();
    }
    return 0;
}
