#pragma once

// The real-to-complex transform of length 2S that the convolver runs on, behind a small
// interface (KissFFT's kiss_fftr underneath), and the spectrum layout the kernels expect.
//
// Layout of a spectrum of S + 1 bins: bins 0 … S − 1 in chunks of eight, each chunk holding
// its eight real parts followed by its eight imaginary parts (one 64-byte line), then the
// real-valued bin S on its own line. Split real and imaginary parts let the complex
// multiply-accumulate run eight bins per vector instruction without shuffles.

#include <cstddef>
#include <memory>

namespace sonmerith::engine {

struct SpectrumShape {
    static constexpr std::size_t kChunk = 8;  // bins per chunk

    explicit SpectrumShape(std::size_t half_size)
        : bins(half_size), chunks((half_size + kChunk - 1) / kChunk), floats(chunks * 2 * kChunk + 16) {}

    std::size_t bins;    // S: the complex bins below the Nyquist bin
    std::size_t chunks;  // chunks holding bins 0 … S − 1
    std::size_t floats;  // floats per spectrum, a multiple of 16
    std::size_t nyquist() const { return chunks * 2 * kChunk; }
};

// Unnormalised forward and inverse transforms of length 2S (S ≥ 1). Each object owns its
// scratch space, so one object serves one thread; neither direction allocates.
class RealFft {
public:
    explicit RealFft(std::size_t half_size);
    ~RealFft();
    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;

    const SpectrumShape& shape() const { return shape_; }

    // 2S samples → spectrum in the layout above (padding lanes zero).
    void forward(const float* time, float* spectrum);
    // Spectrum → 2S samples, scaled by 2S relative to the forward input.
    void inverse(const float* spectrum, float* time);

private:
    struct Plans;
    SpectrumShape shape_;
    std::unique_ptr<Plans> plans_;
};

}  // namespace sonmerith::engine
