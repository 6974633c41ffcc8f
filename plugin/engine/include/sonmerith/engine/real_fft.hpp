#pragma once

// The real-to-complex transform of length 2S that the convolver runs on, and the spectrum
// layout the kernels expect.
//
// Layout of a spectrum of S + 1 bins: bins 0 … S − 1 in chunks of eight, each chunk holding
// its eight real parts followed by its eight imaginary parts (one 64-byte line), then the
// real-valued bin S on its own line. Split real and imaginary parts let the complex
// multiply-accumulate run eight bins per vector instruction without shuffles, and the
// transforms read and write them without reordering.
//
// Sizes that are powers of two run vectorised (real_fft_kernels.inc), as wide as the chosen
// kernels and the size allow; any other size is evaluated directly, as a plain sum.

#include "sonmerith/engine/aligned_buffer.hpp"
#include "sonmerith/engine/spectral_kernels.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace sonmerith::engine {

struct FftPlan;
struct FftKernels;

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
// scratch space, so one object serves one thread; neither direction allocates. A copy shares
// the original's tables (which never change) and has scratch space of its own, for another
// thread.
class RealFft {
public:
    explicit RealFft(std::size_t half_size, const SpectralKernels& kernels = best_kernels());
    ~RealFft();
    RealFft(const RealFft& other);
    // A copy whose scratch space is left as it comes rather than zero-filled: the transforms
    // never read scratch they have not written, and work off the audio thread need not have its
    // pages present beforehand.
    RealFft(const RealFft& other, Uninitialised);
    RealFft& operator=(const RealFft& other);
    RealFft(RealFft&&) noexcept;
    RealFft& operator=(RealFft&&) noexcept;

    const SpectrumShape& shape() const { return shape_; }
    // Which code runs: the vector kernels' name ("avx2+fma", "sse2"), "scalar", or "direct".
    const char* path() const;

    // 2S samples → spectrum in the layout above (padding lanes zero).
    void forward(const float* time, float* spectrum);
    // Spectrum → 2S samples, scaled by 2S relative to the forward input. The imaginary parts
    // of bins 0 and S are taken as zero.
    void inverse(const float* spectrum, float* time);

private:
    struct Tables;
    void direct_forward(const float* time, float* spectrum) const;
    void direct_inverse(const float* spectrum, float* time) const;

    SpectrumShape shape_;
    const FftKernels* kernels_ = nullptr;  // null: the direct sums
    std::shared_ptr<const Tables> tables_;
    AlignedBuffer<float> work_;
};

}  // namespace sonmerith::engine
